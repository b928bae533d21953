#pragma once

// Calling one route group directly, the way the router does: a Runner around a sealed container
// with the services a test binds, an optional calling window, and the request body. The route
// runs as a task on a small runtime of its own and the test waits for its reply.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/platform/dialogs.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::test {

using Serve = rt::Task<shell::Reply> (*)(shell::RouteCall);

class Facade {
 public:
  explicit Facade(Container services = {})
      : runner_(std::make_shared<shell::Runner>(Ctx::seal(std::move(services)), nullptr,
                                                event::EventBus::with_batch_window({}))) {}

  // The calling window: none unless set.
  void window(shell::WindowRef window) {
    window_ = std::make_shared<const shell::WindowRef>(std::move(window));
  }

  shell::Reply call(Serve serve, std::string_view op, Bytes body = {}) {
    shell::Request request;
    request.method = "POST";
    request.body = std::move(body);
    return rt::block_on(runtime_,
                        serve(shell::RouteCall{request, runner_, window_, op, "__default"}));
  }

  [[nodiscard]] const Ctx& ctx() const { return runner_->ctx; }
  // The security settings the router and the system facade read (the access policy).
  [[nodiscard]] security::Policy& policy() { return runner_->security; }

 private:
  rt::Runtime runtime_{2, 2};
  std::shared_ptr<shell::Runner> runner_;
  std::shared_ptr<const shell::WindowRef> window_;
};

// A JSON value as the page's codec sends it.
inline Bytes mp(const nlohmann::json& value) {
  return nlohmann::json::to_msgpack(value);
}

// The value a success reply carries.
inline nlohmann::json body_of(const shell::Reply& reply) {
  return nlohmann::json::from_msgpack(reply.body);
}

inline std::string text_of(const shell::Reply& reply) {
  return {reply.body.begin(), reply.body.end()};
}

// The 500 form without a kind, with the message.
inline void expect_plain_error(const shell::Reply& reply, std::string_view message) {
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("x-tavro-status"), "error");
  EXPECT_FALSE(reply.header("x-tavro-error-kind").has_value());
  EXPECT_EQ(text_of(reply), message);
}

inline void expect_ok(const shell::Reply& reply) {
  EXPECT_EQ(reply.status, 200) << text_of(reply);
  EXPECT_EQ(reply.header("content-type"), "application/msgpack");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(reply.header("x-tavro-status"), "ok");
}

// ---- fakes of the desktop services --------------------------------------------------------

class FakeOpener final : public platform::Opener {
 public:
  std::optional<std::string> fails_with;
  std::vector<std::string> opened;
  rt::Task<std::expected<void, std::string>> open(std::string target) override {
    if (fails_with) co_return std::unexpected(*fails_with);
    opened.push_back(std::move(target));
    co_return std::expected<void, std::string>{};
  }
};

// Answers each dialog with the next scripted choice (empty: the user cancelled).
class FakeDialogs final : public platform::Dialogs {
 public:
  std::vector<std::filesystem::path> open_choice;
  std::optional<std::filesystem::path> save_choice;
  std::vector<platform::OpenPanel> open_panels;
  std::vector<platform::SavePanel> save_panels;
  rt::Task<std::expected<std::vector<std::filesystem::path>, std::string>> open(
      platform::OpenPanel panel) override {
    open_panels.push_back(std::move(panel));
    co_return open_choice;
  }
  rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> save(
      platform::SavePanel panel) override {
    save_panels.push_back(std::move(panel));
    co_return save_choice;
  }
};

}  // namespace tavro::test
