/*
 * Turns one scheme call into one coroutine: the call operator picks an executor and spawns
 * `request_task`, which awaits `route_inner` and passes its reply on.
 */
#include "tavro/shell/handler.hpp"

#include "tavro/error.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/router.hpp"

namespace tavro::shell {

void ProtocolHandler::operator()(Request request, Responder responder) const {
  std::optional<rt::Executor> ex = runner_->runtime;
  if (!ex) ex = rt::current_executor();
  // Thrown before the spawn, so the responder is dropped uncalled.
  if (!ex) throw error::Fatal("the scheme handler runs outside any async runtime");
  // Detached: nobody awaits the request's task and nothing outside can cancel it.
  (void)rt::spawn(*ex,
                  router::request_task(std::move(request), runner_, window_, std::move(responder)));
}

ProtocolHandler protocol_handler(std::shared_ptr<Runner> runner,
                                 std::shared_ptr<const WindowRef> window) {
  return ProtocolHandler(std::move(runner), std::move(window));
}

}  // namespace tavro::shell

namespace tavro::shell::router {

// The parameters are taken by value so that the coroutine frame owns them; references would dangle
// once the handler has returned.
rt::Task<void> request_task(Request request, std::shared_ptr<Runner> runner,
                            std::shared_ptr<const WindowRef> window, Responder responder) {
  Reply reply = co_await route_inner(std::move(request), runner, window);
  responder(std::move(reply));
}

}  // namespace tavro::shell::router
