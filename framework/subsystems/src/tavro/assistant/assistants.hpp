#pragma once

// The in-app assistants of the application's windows: bound only when the application
// configures an assistant. App::prepare hands them, once, the container, the final command
// registry and the tool list. Per window (the page's client key) they keep the conversation, the
// running turn, the page's selection and the tool calls waiting for the user's yes.
//
// Bounds: a conversation keeps its latest kMaxHistory messages and at most kMaxHistoryBytes of
// text (older exchanges drop out first), so a long conversation cannot grow without end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/agent/agent.hpp"
#include "tavro/agent/catalog.hpp"
#include "tavro/assistant/context.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro/assistant/settings.hpp"
#include "tavro/cache.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/mcp/prompt.hpp"
#include "tavro/policy.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_ai/message.hpp"

namespace tavro::assistant {

inline constexpr std::string_view kBusy = "The assistant is still answering in this window.";
inline constexpr std::size_t kMaxHistory = 40;
inline constexpr std::size_t kMaxHistoryBytes = 512 * 1024;

// The rights of the window a request comes from.
struct WindowRights {
  security::WindowScope scope;
  bool read_only = false;
};

// Where the model comes from.
enum class Source : std::uint8_t { backend, keychain, environment, none };
[[nodiscard]] std::string_view source_name(Source source);

// The caller identity of one turn or request, with the assistant's tools.
struct Calling {
  std::shared_ptr<const agent::Caller> caller;
  std::vector<agent::Tool> tools;
};

// Whether the caller's window may use the tool: one that only reads in a window that only
// reads, and an ability the window allows.
[[nodiscard]] bool window_may_use(const agent::Caller& caller, const agent::Tool& tool);

// The AI client bound in the container, if any.
[[nodiscard]] std::shared_ptr<tavro_ai::Ai> model(const Ctx& ctx);

class Assistants : public std::enable_shared_from_this<Assistants> {
 public:
  explicit Assistants(Assistant settings);

  struct Wiring {
    WeakCtx ctx;
    std::shared_ptr<const command::CommandRegistry> registry;
    std::vector<agent::Tool> tools;
  };
  // The first hand-over is kept; later ones are dropped.
  void wire(Wiring wiring);
  [[nodiscard]] std::optional<Wiring> wiring() const;

  [[nodiscard]] const Assistant& settings() const { return settings_; }
  // The private counters of the assistants' rate limits, shared by every window.
  [[nodiscard]] const std::shared_ptr<cache::Cache>& limits() const { return limits_; }

  // Begins a turn for `window` and runs it in the background; the busy text when one runs.
  std::expected<void, std::string> start(std::string window, event::EventBus bus,
                                         std::optional<WindowRights> rights, std::string text,
                                         std::optional<std::string> route);
  [[nodiscard]] std::expected<std::uint64_t, std::string> begin(const std::string& window,
                                                                std::shared_ptr<Stream> stream);
  void end(const std::string& window, std::uint64_t turn);
  // Stops the window's running turn and withdraws its waiting confirmations; whether a turn ran.
  bool stop(const std::string& window);
  // Stops the window's turn and forgets its conversation and selection.
  void reset(const std::string& window);
  // Every window's running turn stopped (the application is closing its windows).
  void stop_all();

  bool answer(const std::string& window, std::string_view id, bool accept);
  std::expected<void, std::string> select(const std::string& window,
                                          std::optional<std::string> route, std::string_view kind,
                                          std::vector<Json> ids);
  [[nodiscard]] Source source() const;
  [[nodiscard]] std::optional<Calling> caller(const std::optional<WindowRights>& rights) const;
  // The grant's starter prompts the calling window may use, in the grant's order and in the
  // window's locale: a prompt naming abilities stays only when the allow list matches each and
  // the window holds each. None while the assistant is not running.
  [[nodiscard]] std::vector<mcp::Prompt> prompts_in(
      const std::optional<WindowRights>& rights) const;
  // The window context note for a question.
  [[nodiscard]] std::optional<std::string> note(const Ctx& ctx, const std::string& window,
                                                const std::optional<std::string>& route,
                                                const Calling& calling);

  // A confirmation asked of `window`'s user: its id and where the answer arrives.
  [[nodiscard]] std::pair<std::string, rt::Receiver<bool>> ask(const std::string& window);
  void withdraw(const std::string& id);

  // The window's history and used tokens.
  [[nodiscard]] std::pair<std::vector<tavro_ai::Message>, std::uint64_t> history(
      const std::string& window) const;
  // Appends one exchange (creating the conversation when it was removed meanwhile).
  void record(const std::string& window, std::string question, std::string answer,
              std::uint64_t tokens);
  [[nodiscard]] bool streaming_refused() const { return streaming_refused_.load(); }
  // Sets the streaming-refused mark; true only for the caller that set it.
  bool refuse_streaming() { return !streaming_refused_.exchange(true); }

  // Whether the window has a turn running (for tests and the window's close).
  [[nodiscard]] bool is_running(const std::string& window) const;
  [[nodiscard]] std::size_t pending_count() const;

 private:
  struct Conversation {
    std::vector<tavro_ai::Message> messages;
    std::uint64_t used = 0;
    std::shared_ptr<Stream> running;
    std::uint64_t turn = 0;
    std::optional<rt::AbortHandle> abort;
  };
  struct Pending {
    std::string window;
    rt::Sender<bool> reply;
  };
  static void append(Conversation& conversation, std::string question, std::string answer);

  Assistant settings_;
  std::shared_ptr<cache::Cache> limits_;

  mutable std::mutex wiring_mutex_;
  std::optional<Wiring> wiring_;

  mutable std::mutex conversations_mutex_;
  std::map<std::string, Conversation, std::less<>> conversations_;
  mutable std::mutex selections_mutex_;
  std::map<std::string, Selection> selections_;
  mutable std::mutex pending_mutex_;
  std::map<std::string, Pending, std::less<>> pending_;

  std::atomic<std::uint64_t> turns_{0};
  std::atomic<bool> streaming_refused_{false};
};

}  // namespace tavro::assistant
