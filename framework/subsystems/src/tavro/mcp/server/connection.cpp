/*
 * Keeps one client's session state and pairs the server's own questions with the client's answers.
 * request files a ReplySlot under a new id, queues the line and waits; deliver, called for an
 * incoming answer, takes the slot out and fills it. close ends the watches and wakes the requests
 * still waiting. Getters of guarded state return copies, so no reference into it outlives its
 * lock.
 */
#include "tavro/mcp/server/connection.hpp"

#include <fmt/format.h>

#include <utility>

#include "tavro/live.hpp"
#include "tavro/mcp/line.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/security.hpp"

namespace tavro::mcp::server {

void ReplySlot::deliver(Json message) {
  {
    std::lock_guard lock(mutex_);
    // The first answer wins; a second one, or one that comes after closing, is dropped.
    if (value_ || closed_) return;
    value_ = std::move(message);
  }
  // Notified after the lock is released, so the woken waiter does not run straight into a held
  // mutex.
  signal_.notify_all();
}

void ReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    // An answer already delivered is not lost, since wait looks at the value before this flag.
    closed_ = true;
  }
  signal_.notify_all();
}

// Meant for one waiter, because the answer is moved out of the slot.
rt::Task<std::optional<Json>> ReplySlot::wait(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (value_) co_return std::move(*value_);
      if (closed_) co_return std::nullopt;
      // Read under the same lock as the value. A delivery between the unlock and the wait moves
      // the epoch past `seen`, so its wake-up is not missed.
      seen = signal_.epoch();
    }
    if (!co_await signal_.wait_until(deadline, seen)) co_return std::nullopt;
  }
}

namespace {

// The acknowledgement's line, built outside the coroutine (the co_await rule of
// tavro/rt/blocking.hpp).
std::string acknowledgement(Json id, Json notifications) {
  // The listen request's own id is sent back as the subscription id, so the client can tell which
  // request is meant.
  Json params{{"_meta", {{"io.modelcontextprotocol/subscriptionId", std::move(id)}}},
              {"notifications", std::move(notifications)}};
  return write_message(Json{{"jsonrpc", "2.0"},
                            {"method", "notifications/subscriptions/acknowledged"},
                            {"params", std::move(params)}});
}

}  // namespace

// The random label is the owner name under which this connection's live subscriptions are ended,
// which keeps connections apart.
Connection::Connection(std::shared_ptr<McpServer> server)
    : label_("mcp-" + security::random_token()), server_(std::move(server)) {}

std::optional<std::string> Connection::version() const {
  std::lock_guard lock(version_mutex_);
  return version_;
}

bool Connection::can_elicit() const {
  std::lock_guard lock(elicit_mutex_);
  return can_elicit_;
}

void Connection::initialized(std::string version, std::optional<std::string> client,
                             bool can_elicit) {
  {
    std::lock_guard lock(version_mutex_);
    version_ = std::move(version);
  }
  {
    std::lock_guard lock(client_mutex_);
    client_ = std::move(client);
  }
  std::lock_guard lock(elicit_mutex_);
  can_elicit_ = can_elicit;
}

// A name in "_meta" that is not a string counts as absent, while an empty string is used as given.
std::string Connection::client_name(const Json* meta) const {
  if (meta != nullptr && meta->is_object()) {
    const auto info = meta->find("io.modelcontextprotocol/clientInfo");
    if (info != meta->end() && info->is_object()) {
      const auto name = info->find("name");
      if (name != info->end() && name->is_string()) return name->get<std::string>();
    }
  }
  std::lock_guard lock(client_mutex_);
  return client_.value_or("agent");
}

void Connection::set_stream(std::optional<Outgoing> stream) {
  std::lock_guard lock(stream_mutex_);
  stream_ = std::move(stream);
}

// Leaves no sender behind, so later requests find no output and report that they cannot ask.
std::optional<Outgoing> Connection::take_stream() {
  std::lock_guard lock(stream_mutex_);
  return std::exchange(stream_, std::nullopt);
}

// The returned copy is a sender of its own and keeps the channel open while it lives.
std::optional<Outgoing> Connection::stream() const {
  std::lock_guard lock(stream_mutex_);
  return stream_;
}

rt::Task<Connection::RequestOutcome> Connection::request(std::string method, Json params) {
  // Without an agreed version, elicitation support or an output, the outcome is the default
  // cannot_ask and nothing is sent.
  if (!version() || !can_elicit()) co_return RequestOutcome{};
  auto out = stream();
  if (!out) co_return RequestOutcome{};
  const std::string id = fmt::format("tavro-{}", next_request_.fetch_add(1));
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(pending_mutex_);
    // Filed before the line is sent, because the answer can arrive before this coroutine runs
    // again.
    pending_[id] = slot;
  }
  const Json message{
      {"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
  auto line = write_message(message);
  const bool queued = co_await out->send(std::move(line));
  if (!queued) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    co_return RequestOutcome{};
  }
  out.reset();  // a waiting request does not keep the output open by itself
  auto answer = co_await slot->wait(std::chrono::steady_clock::now() + kAnswerWait);
  {
    std::lock_guard lock(pending_mutex_);
    // Needed when the deadline passed; after an answer or a close the entry is already gone and
    // this does nothing.
    pending_.erase(id);
  }
  // The deadline and a closed connection both end here.
  if (!answer) co_return RequestOutcome{Asked::no_answer, nullptr};
  co_return RequestOutcome{Asked::answered, std::move(*answer)};
}

bool Connection::deliver(const std::string& id, Json message) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    // Taken out under the lock, so a second answer with the same id finds nothing and returns
    // false.
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->deliver(std::move(message));
  return true;
}

void Connection::close() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(watches_mutex_);
    // Set under the lock that also covers the copying of the keys: a watch recorded earlier is in
    // the list, and one recorded later is ended by record itself. The keys are copied because
    // unwatch takes this mutex again.
    closed_ = true;
    for (const auto& [key, ids] : watches_) keys.push_back(key);
  }
  for (const auto& key : keys) unwatch(key);
  std::map<std::string, std::shared_ptr<ReplySlot>> abandoned;
  {
    std::lock_guard lock(pending_mutex_);
    // Swapped out so that the slots are closed without holding the mutex their requests need when
    // they wake.
    abandoned.swap(pending_);
  }
  for (auto& [id, slot] : abandoned) slot->close();
}

// An unknown key does nothing. The entry is removed first and its subscriptions are ended after
// the lock is released.
void Connection::unwatch(const std::string& key) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(watches_mutex_);
    const auto it = watches_.find(key);
    if (it == watches_.end()) return;
    ids = std::move(it->second);
    watches_.erase(it);
  }
  end(ids);
}

void Connection::end(const std::vector<std::string>& subscriptions) const {
  // Ending the live subscriptions closes their notice channels, and with them the forwarders.
  if (auto live = server_->caller()->ctx.resolve<live::LiveRegistry>()) {
    for (const auto& id : subscriptions) (void)live->unsubscribe(label_, id);
  }
}

bool Connection::watches(const std::string& key) const {
  std::lock_guard lock(watches_mutex_);
  return watches_.contains(key);
}

void Connection::record(const std::string& key, std::vector<std::string> subscriptions) {
  std::vector<std::string> ended;
  {
    std::lock_guard lock(watches_mutex_);
    if (closed_) {
      // Watches opened while the connection closed end at once: nothing would end them later,
      // and their forwarders would keep the connection's output open.
      ended = std::move(subscriptions);
    } else {
      // A new key starts as an empty list, so nothing is ended. If the key held "s1" and "s2" is
      // recorded, "s2" stays and "s1" is ended below.
      ended = std::exchange(watches_[key], std::move(subscriptions));
    }
  }
  end(ended);
}

rt::Task<void> Connection::acknowledge(Outgoing out, Json id, Json notifications) {
  auto line = acknowledgement(std::move(id), std::move(notifications));
  (void)co_await out.send(std::move(line));
}

}  // namespace tavro::mcp::server
