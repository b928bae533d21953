#pragma once

// One MCP client's session: the version and client name agreed at `initialize`, whether it can
// answer elicitation requests, the sender of its outgoing line channel, the server's own
// requests that wait for its answer, and what it watches. Each field has its own mutex; none is
// held across an await and never two at once.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/channel.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp {
class McpServer;
}

namespace tavro::mcp::server {

using Json = nlohmann::json;
using Outgoing = rt::Sender<std::string>;

// How long a server request waits for the client's answer.
inline constexpr std::chrono::seconds kAnswerWait{600};

// A one-shot hand-over of the client's answer to the waiting request.
class ReplySlot {
 public:
  void deliver(Json message);
  void close();
  // The answer, or none at the deadline or when the slot was closed.
  rt::Task<std::optional<Json>> wait(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::optional<Json> value_;
  bool closed_ = false;
  rt::Signal signal_;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<McpServer> server);

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] McpServer& server() const { return *server_; }
  [[nodiscard]] const std::shared_ptr<McpServer>& server_ref() const { return server_; }

  [[nodiscard]] std::optional<std::string> version() const;
  [[nodiscard]] bool can_elicit() const;
  // What `initialize` agreed: the version, the client's name, whether it can elicit.
  void initialized(std::string version, std::optional<std::string> client, bool can_elicit);

  // The client of one request: the name in its "_meta" clientInfo, else the name given at
  // `initialize`, else "agent".
  [[nodiscard]] std::string client_name(const Json* meta) const;

  void set_stream(std::optional<Outgoing> stream);
  [[nodiscard]] std::optional<Outgoing> take_stream();
  [[nodiscard]] std::optional<Outgoing> stream() const;

  enum class Asked { answered, no_answer, cannot_ask };
  struct RequestOutcome {
    Asked asked = Asked::cannot_ask;
    Json answer;  // the whole answering message when answered
  };
  // Sends a request of the server ("tavro-N") and waits for the answer.
  rt::Task<RequestOutcome> request(std::string method, Json params);
  // Hands the client's answer to the waiting request of that id; false when none waits.
  bool deliver(const std::string& id, Json message);

  // Ends the watches and abandons the waiting requests; the transport then takes the stream.
  void close();
  // Ends the watches under a key ("uri:…", or a listen request's id text).
  void unwatch(const std::string& key);
  [[nodiscard]] bool watches(const std::string& key) const;
  // Records the live subscriptions a key opened; a list it replaces is ended as `unwatch` ends it.
  void record(const std::string& key, std::vector<std::string> subscriptions);
  // Queues "notifications/subscriptions/acknowledged" of the listen request `id` on `out`; a
  // closed channel drops it.
  static rt::Task<void> acknowledge(Outgoing out, Json id, Json notifications);

 private:
  void end(const std::vector<std::string>& subscriptions) const;

  std::string label_;
  std::shared_ptr<McpServer> server_;
  mutable std::mutex version_mutex_;
  std::optional<std::string> version_;
  mutable std::mutex client_mutex_;
  std::optional<std::string> client_;
  mutable std::mutex elicit_mutex_;
  bool can_elicit_ = false;
  mutable std::mutex stream_mutex_;
  std::optional<Outgoing> stream_;
  mutable std::mutex pending_mutex_;
  std::map<std::string, std::shared_ptr<ReplySlot>> pending_;
  std::atomic<std::uint64_t> next_request_{1};
  mutable std::mutex watches_mutex_;
  std::map<std::string, std::vector<std::string>> watches_;
  bool closed_ = false;  // behind watches_mutex_
};

}  // namespace tavro::mcp::server
