/*
 * Fans named, already encoded events out to per-page queues, drains each queue through a long
 * poll, and writes the framework's own payloads as MessagePack maps. An emit appends to a queue
 * and then notifies its signal; serve_events checks the queue, waits on that signal and finally
 * takes everything queued as one batch. Copies of a bus share one State, whose registry lock makes
 * the choice between subscribers and backlog atomic. The payload writers declare a map's size
 * before its entries, so a header count and the fields after it must change together.
 */
#include "tavro/event.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "tavro/rt/time.hpp"

namespace tavro::event {

namespace msgpack = codec::msgpack;

// ---- Subscriber ------------------------------------------------------------------------------

void push_bounded(std::vector<QueuedEvent>& list, QueuedEvent event) {
  // At the limit of 8,192 the first 4,096 go and the push leaves 4,097, so the shift of the
  // remaining elements happens once per 4,096 pushes instead of on each one.
  if (list.size() >= queue_limit) {
    const auto older_half = static_cast<std::ptrdiff_t>(list.size() / 2);
    list.erase(list.begin(), list.begin() + older_half);
  }
  list.push_back(std::move(event));
}

void Subscriber::push(QueuedEvent event) {
  std::lock_guard lock(queue_mu_);
  push_bounded(queue_, std::move(event));
}

std::size_t Subscriber::len() const {
  std::lock_guard lock(queue_mu_);
  return queue_.size();
}

std::vector<QueuedEvent> Subscriber::take() {
  std::vector<QueuedEvent> taken;
  std::lock_guard lock(queue_mu_);
  // Swapping with a local vector keeps the lock short: the caller encodes the batch without
  // blocking emits.
  taken.swap(queue_);
  return taken;
}

// Replaces the queue outright, so events already in it would be lost; subscriber() calls this only
// on a new object that no emit can reach yet.
void Subscriber::adopt(std::vector<QueuedEvent> events) {
  std::lock_guard lock(queue_mu_);
  queue_ = std::move(events);
}

void Subscriber::touch(Instant now) {
  std::lock_guard lock(seen_mu_);
  last_seen_ = now;
}

Instant Subscriber::last_seen() const {
  std::lock_guard lock(seen_mu_);
  return last_seen_;
}

// ---- EventBus --------------------------------------------------------------------------------

struct EventBus::State {
  Duration batch_window{};
  Clock clock;

  std::mutex registry_mu;  // first
  // std::less<> so that lookups by string_view need no copy of the key.
  std::map<std::string, std::shared_ptr<Subscriber>, std::less<>> subscribers;

  std::mutex backlog_mu;  // second, taken only under registry_mu
  std::vector<QueuedEvent> backlog;

  [[nodiscard]] Instant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

namespace {
// The comparison is strict: a page seen at 0 s is live at 119 s and gone at exactly 120 s.
bool live_at(const Subscriber& s, Instant now) {
  return now - s.last_seen() < live_for;
}
}  // namespace

EventBus EventBus::with_batch_window(Duration batch_window, Clock clock) {
  auto state = std::make_shared<State>();
  state->batch_window = batch_window;
  state->clock = std::move(clock);
  return EventBus(std::move(state));
}

QueuedEvent EventBus::make_event(std::string_view name, Bytes payload) {
  // The bytes may sit in queues for a long time, so spare capacity left by encoding is given back
  // first.
  payload.shrink_to_fit();
  return QueuedEvent{std::make_shared<const std::string>(name),
                     std::make_shared<const Bytes>(std::move(payload))};
}

void EventBus::emit_shared(QueuedEvent event) const {
  // Held for the whole fan-out. Otherwise a page could register between the empty check and the
  // backlog push, and the event would stay in the backlog unseen by that page. It also gives
  // concurrent broadcasts the same order in every queue.
  std::lock_guard registry(state_->registry_mu);
  if (!state_->subscribers.empty()) {
    for (const auto& [key, sub] : state_->subscribers) {
      sub->push(event);
      sub->signal().notify_all();
    }
    return;
  }
  std::lock_guard backlog(state_->backlog_mu);
  push_bounded(state_->backlog, std::move(event));
}

void EventBus::emit_encoded_to(std::string_view client, std::string_view name,
                               Bytes payload) const {
  // The shared pointer keeps the subscriber alive after the registry lock is released, even if a
  // lookup forgets it meanwhile.
  std::shared_ptr<Subscriber> sub;
  {
    std::lock_guard registry(state_->registry_mu);
    if (auto it = state_->subscribers.find(client); it != state_->subscribers.end()) {
      sub = it->second;
    }
  }
  if (!sub) return;
  sub->push(make_event(name, std::move(payload)));
  sub->signal().notify_all();
}

std::shared_ptr<Subscriber> EventBus::subscriber(std::string_view client) const {
  const Instant now = state_->now();
  std::lock_guard registry(state_->registry_mu);
  // Sweeping comes before the lookup, so a page returning after 120 s gets a new subscriber
  // without its old queue. If it was the only one, the map is now empty and it takes the backlog
  // below.
  std::erase_if(state_->subscribers,
                [&](const auto& entry) { return !live_at(*entry.second, now); });
  if (auto it = state_->subscribers.find(client); it != state_->subscribers.end()) {
    it->second->touch(now);
    return it->second;
  }
  auto sub = std::make_shared<Subscriber>(now);
  if (state_->subscribers.empty()) {
    std::vector<QueuedEvent> backlog;
    {
      std::lock_guard lock(state_->backlog_mu);
      backlog.swap(state_->backlog);
    }
    // Adopted before the emplace and under the registry lock, so backlog events precede anything
    // emitted later.
    sub->adopt(std::move(backlog));
  }
  state_->subscribers.emplace(std::string(client), sub);
  return sub;
}

bool EventBus::is_connected(std::string_view client) const {
  const Instant now = state_->now();
  std::lock_guard registry(state_->registry_mu);
  auto it = state_->subscribers.find(client);
  return it != state_->subscribers.end() && live_at(*it->second, now);
}

Duration EventBus::batch_window() const {
  return state_->batch_window;
}

Instant EventBus::now() const {
  return state_->now();
}

// ---- the long poll ---------------------------------------------------------------------------

Bytes encode_batch(const std::vector<QueuedEvent>& events) {
  // An upper bound that avoids regrowth: 5 bytes for the largest array header, then per event 1
  // for the pair header and up to 5 for the name's header. One event with a 4-byte name and a
  // 1-byte payload reserves 16.
  std::size_t size = 5;
  for (const auto& e : events) size += 1 + 5 + e.name->size() + e.payload->size();
  Bytes out;
  out.reserve(size);
  msgpack::Writer w(out);
  w.write_array_header(events.size());
  for (const auto& e : events) {
    w.write_array_header(2);
    w.write_str(*e.name);
    // The payload is already one complete value, so appending it raw to the writer's buffer fills
    // the pair's second element.
    out.insert(out.end(), e.payload->begin(), e.payload->end());
  }
  return out;
}

// The bus and client are taken by value so that the coroutine frame owns them across its
// suspensions.
rt::Task<Bytes> serve_events(EventBus bus, std::string client, Duration wait) {
  auto sub = bus.subscriber(client);
  for (;;) {
    // Read the epoch before looking at the queue: a push in between still ends the wait.
    const auto seen = sub->signal().epoch();
    if (sub->len() > 0) break;
    const auto deadline = rt::detail::deadline_after(wait);
    const bool woken = co_await sub->signal().wait_until(deadline, seen);
    if (!woken) {
      // Idle time counts from the end of the wait, not from the request's arrival.
      sub->touch(bus.now());
      co_return Bytes{0x90};
    }
    // Woken but perhaps empty again (another poll of this key took the events): wait afresh.
  }
  // Events stay queued during the window, so later ones join the batch and a cancelled sleep loses
  // none; take() must remain after the last await. A concurrent poll of the same client may empty
  // the queue first, which yields an empty batch.
  if (bus.batch_window() > Duration::zero()) co_await rt::sleep(bus.batch_window());
  auto events = sub->take();
  sub->touch(bus.now());
  co_return encode_batch(events);
}

// ---- framework events ------------------------------------------------------------------------

std::string live_event_name(std::string_view subscription_id) {
  std::string name(names::live_prefix);
  name += subscription_id;
  return name;
}

namespace {

void put_optional(msgpack::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  w.write_str(key);
  w.write_str(*v);
}

// Gives the number of entries put_optional will write: with only version and progress set it is 2,
// and the update header says 3 with "phase".
std::size_t count(const auto&... optionals) {
  return (std::size_t{optionals.has_value()} + ...);
}

// The entries count includes the "type" pair written here.
void tag(msgpack::Writer& w, std::size_t entries, std::string_view type) {
  w.write_map_header(entries);
  w.write_str("type");
  w.write_str(type);
}

}  // namespace

void write_dynamic(msgpack::Writer& w, const UpdateEvent& e) {
  w.write_map_header(1 + count(e.version, e.notes, e.progress, e.message, e.restart));
  w.write_str("phase");
  w.write_str(e.phase);
  put_optional(w, "version", e.version);
  put_optional(w, "notes", e.notes);
  if (e.progress) {
    w.write_str("progress");
    w.write_uint(*e.progress);
  }
  put_optional(w, "message", e.message);
  put_optional(w, "restart", e.restart);
}

void write_dynamic(msgpack::Writer& w, const MicrophoneLevel& e) {
  tag(w, 2, "level");
  w.write_str("level");
  w.write_f32(e.level);
}

void write_dynamic(msgpack::Writer& w, const MicrophoneFailed& e) {
  tag(w, 2, "failed");
  w.write_str("message");
  w.write_str(e.message);
}

namespace {

struct AssistantWriter {
  msgpack::Writer& w;

  void field(std::string_view key, std::string_view text) const {
    w.write_str(key);
    w.write_str(text);
  }
  // A raw char pointer passed as text would select this overload, since its conversion to bool
  // outranks the one to string_view.
  void field(std::string_view key, bool b) const {
    w.write_str(key);
    w.write_bool(b);
  }
  template <class V>
  void field(std::string_view key, const std::optional<V>& v) const {
    // Unlike put_optional, the key is written even without a value, so the entry count stays
    // fixed: Script always has 7.
    w.write_str(key);
    if (v) {
      msgpack::detail::write_value(w, *v);
    } else {
      w.write_nil();
    }
  }

  void operator()(const assistant::Answer& a) const {
    tag(w, a.citations.empty() ? 2 : 3, "answer");
    field("text", a.text);
    if (!a.citations.empty()) {
      w.write_str("citations");
      msgpack::detail::write_value(w, a.citations);
    }
  }
  void operator()(const assistant::Confirm& c) const {
    tag(w, 4, "confirm");
    field("id", c.id);
    field("tool", c.tool);
    field("description", c.description);
  }
  void operator()(const assistant::Stopped&) const { tag(w, 1, "stopped"); }
  void operator()(const assistant::Tool& t) const {
    tag(w, 4, "tool");
    field("tool", t.tool);
    field("phase", t.phase);
    field("ok", t.ok);
  }
  void operator()(const assistant::Text& t) const {
    tag(w, 3, "text");
    w.write_str("step");
    w.write_uint(t.step);
    field("text", t.text);
  }
  void operator()(const assistant::Failure& f) const {
    tag(w, 2, "error");
    field("message", f.message);
  }
  void operator()(const assistant::Script& s) const {
    tag(w, 7, "script");
    field("id", s.id);
    field("phase", s.phase);
    field("code", s.code);
    field("ok", s.ok);
    field("output", s.output);
    field("link", s.link);
  }
};

}  // namespace

void write_dynamic(msgpack::Writer& w, const AssistantPayload& p) {
  std::visit(AssistantWriter{w}, p.event);
}

}  // namespace tavro::event
