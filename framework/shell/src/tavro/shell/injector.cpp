/*
 * Feeds requests to the window's scheme handler, with the callback form underneath and a promise
 * turning it into a future or a blocking call.
 */
#include "tavro/shell/injector.hpp"

namespace tavro::shell {

void Injector::send(Request request, Responder responder) const {
  handler_(std::move(request), std::move(responder));
}

std::future<Reply> Injector::send(Request request) const {
  // Shared because a promise can't be copied, while the callback may need to be.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  handler_(std::move(request), [promise](Reply reply) { promise->set_value(std::move(reply)); });
  return future;
}

Reply Injector::inject(Request request) const {
  return send(std::move(request)).get();
}

}  // namespace tavro::shell
