#pragma once

// A headless window for the router suites: a runtime, a Runner with a small command table, a
// window and the injector that sends its page's requests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/shell/injector.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro_test/hex.hpp"

namespace shell_test {

using namespace tavro;
using namespace tavro::shell;
using tavro::test::hex;

inline constexpr std::string_view kToken = "t0k3n";

// What a test command does.
enum class Does : std::uint8_t {
  echo,           // answers its argument bytes
  fail,           // a Kind error "busy"
  field_errors,   // a Command error whose text is a JSON object of field errors
  empty_object,   // a Command error whose text is "{}"
  panic,          // throws std::runtime_error("boom")
  panic_no_text,  // throws an int
  wait,           // waits for the gate, then answers nil
};

// The gate that `wait` commands wait on; started counts the calls that are waiting.
struct Gate {
  rt::Signal signal;
  std::atomic<int> started{0};
};

class TestCommand final : public command::Command {
 public:
  TestCommand(std::string name, Does does, std::shared_ptr<Gate> gate = nullptr,
              std::optional<std::string> ability = std::nullopt, bool live = false)
      : name_(std::move(name)),
        does_(does),
        gate_(std::move(gate)),
        ability_(std::move(ability)),
        live_(live) {}

  std::string_view name() const override { return name_; }
  std::optional<std::string_view> ability() const override {
    if (!ability_) return std::nullopt;
    return std::string_view(*ability_);
  }
  bool is_live() const override { return live_; }
  asio::awaitable<middleware::Outcome> call(Ctx, Bytes args) const override {
    switch (does_) {
      case Does::echo:
        co_return args;
      case Does::fail:
        co_return std::unexpected(Error::kind("busy", "try later"));
      case Does::field_errors:
        co_return std::unexpected(Error::command(R"({"field":"message"})"));
      case Does::empty_object:
        co_return std::unexpected(Error::command("{}"));
      case Does::panic:
        throw std::runtime_error("boom");
      case Does::panic_no_text:
        throw 7;
      case Does::wait: {
        const auto seen = gate_->signal.epoch();
        gate_->started.fetch_add(1);
        (void)co_await gate_->signal.wait_until(std::chrono::steady_clock::time_point::max(), seen);
        co_return Bytes{0xc0};
      }
    }
    co_return Bytes{};
  }
  command::CommandSig sig(types::Collection&) const override {
    return {name_, {}, types::nothing()};
  }

 private:
  std::string name_;
  Does does_;
  std::shared_ptr<Gate> gate_;
  std::optional<std::string> ability_;
  bool live_;
};

// Builds the command table of a page.
inline std::shared_ptr<command::CommandRegistry> test_commands(const std::shared_ptr<Gate>& gate) {
  auto r = std::make_shared<command::CommandRegistry>();
  r->register_command(std::make_unique<TestCommand>("echo", Does::echo));
  r->register_command(std::make_unique<TestCommand>("fail", Does::fail));
  r->register_command(std::make_unique<TestCommand>("fields", Does::field_errors));
  r->register_command(std::make_unique<TestCommand>("empty", Does::empty_object));
  r->register_command(std::make_unique<TestCommand>("panic", Does::panic));
  r->register_command(std::make_unique<TestCommand>("panic_int", Does::panic_no_text));
  r->register_command(std::make_unique<TestCommand>("wait", Does::wait, gate));
  r->register_command(
      std::make_unique<TestCommand>("view", Does::echo, nullptr, "view", /*live=*/true));
  r->register_command(std::make_unique<TestCommand>("edit", Does::echo, nullptr, "edit"));
  r->register_command(std::make_unique<TestCommand>("secret", Does::echo, nullptr, "vault"));
  return r;
}

struct WindowOptions {
  std::string label = "main";
  std::uint64_t key = 1;
  bool read_only = false;
  security::WindowScope scope;
};

// A runtime and a Runner, with any number of windows.
class Page {
 public:
  explicit Page(Container container = {},
                event::EventBus bus = event::EventBus::with_batch_window({}))
      : rt_(3) {
    auto registry = test_commands(gate);
    registry->finalize();
    commands = registry;
    runner = std::make_shared<Runner>(Ctx::seal(std::move(container)), registry, std::move(bus));
    runner->runtime = rt_.executor();
    runner->security.token = std::string(kToken);
    runner->security.frontend_abilities = {"view", "edit"};
  }
  ~Page() { rt_.shutdown(); }

  [[nodiscard]] Injector window(WindowOptions options = {}) const {
    auto w = std::make_shared<WindowRef>();
    w->label = std::move(options.label);
    w->window_key = options.key;
    w->read_only = options.read_only;
    w->scope = std::move(options.scope);
    return Injector(runner, std::move(w));
  }
  Injector window_ref(std::shared_ptr<const WindowRef> w) const {
    return Injector(runner, std::move(w));
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<const command::CommandRegistry> commands;
  std::shared_ptr<Runner> runner;

 private:
  rt::Runtime rt_;
};

// A request of the page: the token and the client id unless told otherwise.
struct Req {
  std::string method = "POST";
  std::string path;
  Bytes body = {};
  std::optional<std::string> token = std::string(kToken);
  std::optional<std::string> client = std::string("page-1");
  std::optional<std::string> request_id = std::nullopt;

  [[nodiscard]] Request build() const {
    Request r;
    r.method = method;
    r.uri = path;
    if (token) r.headers.emplace_back("X-Tavro-Token", *token);
    if (client) r.headers.emplace_back("x-tavro-client-id", *client);
    if (request_id) r.headers.emplace_back("x-tavro-request-id", *request_id);
    r.body = body;
    return r;
  }
};

inline std::string text(const Reply& r) {
  return {r.body.begin(), r.body.end()};
}

using Headers = std::vector<std::pair<std::string, std::string>>;

}  // namespace shell_test
