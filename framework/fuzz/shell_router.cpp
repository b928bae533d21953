// Sends arbitrary requests of a page through the router, as the web view would: paths,
// headers and MessagePack bodies. Every request must be answered once, a reserved path
// without the token must be refused, and an answer of the protocol must carry its status
// header.
//
// Input: one flag byte (bit 0 OPTIONS, bit 1 the right token, bit 2 a request id), then the
// path up to a line feed, then the client id up to a line feed, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/injector.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro_test/echo.hpp"

namespace {

using namespace tavro;
using namespace tavro::shell;

constexpr std::string_view token = "fuzz-token";

// The event poll ends at once: a fuzz run never waits out 20 s.
rt::Task<void> no_wait(std::chrono::steady_clock::duration) {
  co_return;
}

struct Shell {
  Shell() {
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<tavro_test::Echo>());
    runner =
        std::make_shared<Runner>(Ctx::seal({}), registry, event::EventBus::with_batch_window({}));
    runner->runtime = rt.executor();
    runner->security.token = std::string(token);
    runner->poll_sleep = no_wait;
    auto window = std::make_shared<WindowRef>();
    window->label = "main";
    window->window_key = 1;
    injector = std::make_unique<Injector>(runner, window);
  }

  rt::Runtime rt{2};
  std::shared_ptr<Runner> runner;
  std::unique_ptr<Injector> injector;
};

std::string_view take_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const auto line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Shell shell;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Request request;
  request.method = (flags & 1) != 0 ? "OPTIONS" : "POST";
  request.uri = std::string(take_line(rest));
  const std::string client(take_line(rest));
  if ((flags & 2) != 0) request.headers.emplace_back("x-tavro-token", std::string(token));
  if (!client.empty()) request.headers.emplace_back("x-tavro-client-id", client);
  if ((flags & 4) != 0) request.headers.emplace_back("x-tavro-request-id", "1");
  request.body.assign(rest.begin(), rest.end());

  const std::string path = request.path();
  const bool options = request.method == "OPTIONS";
  const bool has_token = (flags & 2) != 0;
  const Reply reply = shell.injector->inject(std::move(request));

  const bool reserved = path.starts_with("/__");
  if (options && reply.status != 204) std::abort();
  if (!options && reserved && !has_token && reply.status != 403) std::abort();
  if (reply.status != 204 && reserved && reply.header("x-tavro-status")
      && reply.header("content-type") == std::nullopt) {
    std::abort();
  }
  return 0;
}
