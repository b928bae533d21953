#pragma once

// The page-facing event bus and its long poll.
//
// An event is a name and a payload already encoded as MessagePack. Every loaded page has one
// Subscriber, keyed by its client id ("__default" for requests that carry none), and collects
// its events with serve_events, one long poll after another. emit sends to every subscriber,
// or keeps the event in the backlog while there is none; the first page that connects to an
// otherwise empty bus takes the backlog. emit_to sends to one page and is dropped when that page
// has no subscriber.
//
// Limits: a queue, and the backlog, hold at most 8,192 events; an event arriving at a full list
// first drops its older half. A page that has not polled for 120 s is no longer connected and is
// forgotten at the next subscriber lookup of any page.
//
// Locks: the registry lock, then the backlog lock, then a subscriber's queue lock, always in
// this order; a subscriber's last-seen lock is taken under the registry lock or alone. No lock
// is held across an await.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"
#include "tavro/error.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/signal.hpp"

namespace tavro::event {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
// Where the bus reads "now" for liveness; steady_clock::now unless a test gives its own.
using Clock = std::function<Instant()>;

inline constexpr std::size_t queue_limit = 8192;
inline constexpr std::chrono::seconds live_for{120};
inline constexpr std::chrono::seconds poll_wait{20};
// The client key of requests that carry no client id.
inline constexpr std::string_view default_client = "__default";

// One queued event. One emit shares the same name and payload among all queues.
struct QueuedEvent {
  std::shared_ptr<const std::string> name;
  std::shared_ptr<const Bytes> payload;  // one complete MessagePack value
};

// The queue and wake-up of one polling page.
class Subscriber {
 public:
  explicit Subscriber(Instant now) : last_seen_(now) {}
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Appends one event, dropping the older half first when the queue is full. Does not signal.
  void push(QueuedEvent event);
  [[nodiscard]] std::size_t len() const;
  // The whole queue, leaving an empty one in its place.
  [[nodiscard]] std::vector<QueuedEvent> take();

  // Notified once per event pushed by an emit; a waiter reads epoch() before looking at the
  // queue so that a push between the look and the wait still wakes it.
  [[nodiscard]] const rt::Signal& signal() const { return signal_; }

  void touch(Instant now);
  [[nodiscard]] Instant last_seen() const;

 private:
  friend class EventBus;
  void adopt(std::vector<QueuedEvent> events);

  mutable std::mutex queue_mu_;
  std::vector<QueuedEvent> queue_;
  rt::Signal signal_;
  mutable std::mutex seen_mu_;
  Instant last_seen_;
};

// Appends `event` to `list`, first dropping its older half (count ÷ 2, rounded down) when it
// already holds queue_limit or more.
void push_bounded(std::vector<QueuedEvent>& list, QueuedEvent event);

// A cheap handle to one bus; copies share it. Thread-safe.
class EventBus {
 public:
  // An empty bus whose polls wait `batch_window` after the first event before they answer
  // (zero: they answer at once).
  static EventBus with_batch_window(Duration batch_window, Clock clock = {});

  // Encodes the payload as MessagePack (records as maps keyed by field name) and sends it to
  // every subscriber, or to the backlog when there is none. Encode when the payload cannot be
  // encoded; nothing is queued then.
  template <class T>
  std::expected<void, Error> emit(std::string_view name, const T& payload) const {
    auto bytes = encode(payload);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    emit_shared(make_event(name, std::move(*bytes)));
    return {};
  }

  // The same, for the one page of `client`; dropped silently when it has no subscriber.
  template <class T>
  std::expected<void, Error> emit_to(std::string_view client, std::string_view name,
                                     const T& payload) const {
    auto bytes = encode(payload);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    emit_encoded_to(client, name, std::move(*bytes));
    return {};
  }

  // Sends already-encoded bytes to every subscriber, or to the backlog when there is none.
  void emit_encoded(std::string_view name, Bytes payload) const {
    emit_shared(make_event(name, std::move(payload)));
  }

  // Sends already-encoded bytes to the subscriber of `client` only; no subscriber: dropped.
  void emit_encoded_to(std::string_view client, std::string_view name, Bytes payload) const;

  // The subscriber of `client`, created when absent. Forgets every subscriber idle for 120 s or
  // more first; marks this one seen; a subscriber created on an otherwise empty bus takes the
  // backlog.
  [[nodiscard]] std::shared_ptr<Subscriber> subscriber(std::string_view client) const;

  // A subscriber of `client` exists and was seen less than 120 s ago.
  [[nodiscard]] bool is_connected(std::string_view client) const;

  [[nodiscard]] Duration batch_window() const;
  [[nodiscard]] Instant now() const;

  struct State;

 private:
  explicit EventBus(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <class T>
  static std::expected<Bytes, Error> encode(const T& payload) {
    Bytes bytes;
    if (auto written = codec::msgpack::write(payload, bytes); !written) {
      return std::unexpected(Error::from_encode(written.error()));
    }
    return bytes;
  }
  static QueuedEvent make_event(std::string_view name, Bytes payload);
  void emit_shared(QueuedEvent event) const;

  std::shared_ptr<State> state_;
};

// The body of one poll answer: a MessagePack array of [name, payload] pairs in queue order, the
// payload bytes copied unchanged. The empty batch is the one byte 0x90.
[[nodiscard]] Bytes encode_batch(const std::vector<QueuedEvent>& events);

// One long poll of the page `client`: answers at once with what is queued, else waits for an
// event up to `wait` (20 s) and answers the empty batch when none came. Never fails. Abandoned
// at its wait (the task is cancelled), it leaves the queued events for the next poll.
rt::Task<Bytes> serve_events(EventBus bus, std::string client, Duration wait = poll_wait);

// ---- the framework's own events --------------------------------------------------------------

namespace names {
inline constexpr std::string_view update = "tavro:update";
inline constexpr std::string_view microphone = "tavro:microphone";
inline constexpr std::string_view assistant = "tavro:assistant";
inline constexpr std::string_view open_documents = "tavro:open-documents";  // list of ChosenFile
inline constexpr std::string_view file_drop = "tavro:file-drop";            // list of ChosenFile
inline constexpr std::string_view quick_look = "tavro:quick-look";
inline constexpr std::string_view menu = "tavro:menu";                        // text: the item id
inline constexpr std::string_view second_instance = "tavro:second-instance";  // text: the URL
inline constexpr std::string_view deep_link = "tavro:deep-link";              // text: the URL
inline constexpr std::string_view about = "tavro:about";
inline constexpr std::string_view window = "tavro:window";
inline constexpr std::string_view mcp = "tavro:mcp";
// "tavro:live:" followed by the subscription id.
inline constexpr std::string_view live_prefix = "tavro:live:";
}  // namespace names

[[nodiscard]] std::string live_event_name(std::string_view subscription_id);

// Payloads. Each is written as a map keyed by field name in the order declared; the writers
// below leave out the fields the event omits when they have no value.

// "tavro:update": "phase", then "version", "notes", "progress", "message", "restart", each only
// when it has a value.
struct UpdateEvent {
  std::string phase;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::uint8_t> progress;
  std::optional<std::string> message;
  std::optional<std::string> restart;
};
void write_dynamic(codec::msgpack::Writer& w, const UpdateEvent& e);

// "tavro:microphone", tagged by "type": "level" {level: float 32}, "stopped" {file: the
// recording's ChosenFile}, "failed" {message}.
struct MicrophoneLevel {
  float level = 0;
};
struct MicrophoneFailed {
  std::string message;
};
void write_dynamic(codec::msgpack::Writer& w, const MicrophoneLevel& e);
void write_dynamic(codec::msgpack::Writer& w, const MicrophoneFailed& e);
template <class File>
struct MicrophoneStopped {
  File file;
};
template <class File>
void write_dynamic(codec::msgpack::Writer& w, const MicrophoneStopped<File>& e) {
  w.write_map_header(2);
  w.write_str("type");
  w.write_str("stopped");
  w.write_str("file");
  codec::msgpack::detail::write_value(w, e.file);
}

// "tavro:assistant", tagged by "type", keys in the order listed.
namespace assistant {
struct Answer {
  std::string text;
  std::vector<codec::msgpack::Value> citations;  // "citations" written only when not empty
};
struct Confirm {
  std::string id;
  std::string tool;
  std::string description;
};
struct Stopped {};
struct Tool {
  std::string tool;
  std::string phase;
  bool ok = false;
};
struct Text {
  std::uint32_t step = 0;
  std::string text;
};
struct Failure {  // "error"
  std::string message;
};
struct Script {
  std::string id;
  std::string phase;
  std::string code;
  std::optional<bool> ok;
  std::optional<std::string> output;
  std::optional<std::string> link;
};
}  // namespace assistant
using AssistantEvent =
    std::variant<assistant::Answer, assistant::Confirm, assistant::Stopped, assistant::Tool,
                 assistant::Text, assistant::Failure, assistant::Script>;
struct AssistantPayload {
  AssistantEvent event;
};
void write_dynamic(codec::msgpack::Writer& w, const AssistantPayload& p);

// "tavro:quick-look": {open, route (text or nil)}.
struct QuickLookEvent {
  bool open = false;
  std::optional<std::string> route;
};
// "tavro:about": optional texts are nil when absent.
struct AboutEvent {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::string> website;
  std::optional<std::string> repository;
  std::optional<std::string> author;
  std::optional<std::string> author_url;
  std::optional<std::string> icon;
};
// "tavro:window": a window's frame and state.
struct WindowEvent {
  std::string label;
  double width = 0;
  double height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
};
// "tavro:mcp": one agent call starting or finishing; ok is nil until it has finished.
struct McpEvent {
  std::string tool;
  std::string client;
  std::string phase;  // "started" or "finished"
  std::optional<bool> ok;
};

constexpr auto describe(codec::type_t<QuickLookEvent>) {
  using namespace codec;
  return record<QuickLookEvent>("QuickLookEvent", field<&QuickLookEvent::open>("open"),
                                field<&QuickLookEvent::route>("route"));
}
constexpr auto describe(codec::type_t<AboutEvent>) {
  using namespace codec;
  using A = AboutEvent;
  return record<A>("AboutEvent", field<&A::name>("name"), field<&A::version>("version"),
                   field<&A::description>("description"), field<&A::website>("website"),
                   field<&A::repository>("repository"), field<&A::author>("author"),
                   field<&A::author_url>("author_url"), field<&A::icon>("icon"));
}
constexpr auto describe(codec::type_t<WindowEvent>) {
  using namespace codec;
  using W = WindowEvent;
  return record<W>("WindowEvent", field<&W::label>("label"), field<&W::width>("width"),
                   field<&W::height>("height"), field<&W::maximized>("maximized"),
                   field<&W::fullscreen>("fullscreen"), field<&W::focused>("focused"),
                   field<&W::visible>("visible"));
}
constexpr auto describe(codec::type_t<McpEvent>) {
  using namespace codec;
  return record<McpEvent>("McpEvent", field<&McpEvent::tool>("tool"),
                          field<&McpEvent::client>("client"), field<&McpEvent::phase>("phase"),
                          field<&McpEvent::ok>("ok"));
}

}  // namespace tavro::event
