/*
 * Provides a stateless command whose `call` hands its argument bytes straight back as the outcome,
 * without decoding them.
 */
#include "echo.hpp"

namespace tavro_test {

std::string_view Echo::name() const {
  return "echo";
}

asio::awaitable<tavro::middleware::Outcome> Echo::call(tavro::Ctx, tavro::Bytes args) const {
  co_return args;
}

tavro::command::CommandSig Echo::sig(tavro::types::Collection&) const {
  return {"echo", {}, tavro::types::nothing()};
}

}  // namespace tavro_test
