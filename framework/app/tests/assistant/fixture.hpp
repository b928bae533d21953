#pragma once

// A small application with an in-app assistant, for the assistant's suites: notes kept in
// memory with a live list, a lookup that fails with a validation bag, a delete under the user's
// confirmation, a call that waits until it is released, and a loopback model server that speaks
// Anthropic Messages (streamed) and OpenAI chat completions (with tool calls).

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavro/app.hpp"
#include "tavro/app/prepared.hpp"
#include "tavro/assistant/assistants.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_ai/client.hpp"

namespace tavro::test::assistant_fixture {

void reset_notes();
[[nodiscard]] std::size_t note_count();
[[nodiscard]] int slow_runs();
void release_slow();

// The fixture App with `settings` as its assistant and `ai` (when given) bound as the model.
App fixture_app(tavro::assistant::Assistant settings, std::optional<tavro_ai::Ai> ai);

// The default assistant settings: every notes.* command, notes.delete under confirmation.
tavro::assistant::Assistant default_settings();

// A prepared fixture on a runtime of its own, with the registry and the event bus at hand.
struct Running {
  explicit Running(tavro::assistant::Assistant settings = default_settings(),
                   std::optional<tavro_ai::Ai> ai = std::nullopt);
  ~Running();
  rt::Runtime runtime{2, 2};
  std::optional<app::Prepared> prepared;
  std::shared_ptr<tavro::assistant::Assistants> assistants;
  event::EventBus bus = event::EventBus::with_batch_window({});
  // Makes `client` a connected page, so events for it are kept.
  void watch(const std::string& client) { (void)bus.subscriber(client); }
  // The events sent to `client` so far, decoded ("tavro:assistant" payloads as JSON).
  [[nodiscard]] std::vector<nlohmann::json> events(const std::string& client,
                                                   std::string_view name = "tavro:assistant");
};

// Keeps every event it is sent, as JSON, with the instant it arrived.
struct RecordingSink final : tavro::assistant::Sink {
  std::mutex mutex;
  std::vector<std::pair<nlohmann::json, std::chrono::steady_clock::time_point>> seen;
  void send(tavro::assistant::AssistantEvent event) override {
    const std::lock_guard lock(mutex);
    seen.emplace_back(nlohmann::json::from_msgpack(tavro::assistant::encode_event(event)),
                      std::chrono::steady_clock::now());
  }
  std::vector<nlohmann::json> events() {
    const std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [e, at] : seen) out.push_back(e);
    return out;
  }
  void clear() {
    const std::lock_guard lock(mutex);
    seen.clear();
  }
};

// A loopback model server. Each request is answered by the next scripted handler.
class ModelServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  ModelServer();
  ~ModelServer();
  void then(Handler handler);
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<nlohmann::json> requests() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Handler> script_;
  std::size_t next_ = 0;
  std::vector<nlohmann::json> requests_;
};

// An Anthropic Messages event stream: the text in the given pieces, then the end with usage.
[[nodiscard]] std::string anthropic_stream(const std::vector<std::string>& pieces);
// An Anthropic reply (not streamed) calling one tool.
[[nodiscard]] std::string anthropic_tool_use(const std::string& id, const std::string& name,
                                             const nlohmann::json& input);
// An OpenAI chat completion: text, or tool calls.
[[nodiscard]] std::string openai_text(const std::string& text);
[[nodiscard]] std::string openai_tool_calls(
    const std::vector<std::pair<std::string, nlohmann::json>>& calls);

// An AI client over real HTTP to the loopback server.
[[nodiscard]] tavro_ai::Ai loopback_ai(const ModelServer& server, tavro_ai::Provider provider,
                                       std::string key = "sk-loopback-secret");

}  // namespace tavro::test::assistant_fixture
