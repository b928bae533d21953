/*
 * Encodes assistant events as MessagePack maps and sends them to one window, joining streamed text
 * so that it goes out in fewer events. The first piece given to told leaves at once and starts a
 * gathering time; later pieces wait until it ends, or until send or flush_for_stop pushes them
 * out. mutex_ guards the stream's state, while order_ keeps deliveries in the order in which that
 * state changed.
 */
#include "tavro/assistant/output.hpp"

#include <functional>
#include <utility>

#include "tavro/codec/json_value.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"

namespace tavro::assistant {

namespace {

using codec::msgpack::Writer;

// UTF-16 code units of the bytes before `offset`, or none when `offset` is inside a character
// or past the end.
std::optional<std::uint64_t> utf16_offset(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  if (offset > text.size()) return std::nullopt;
  // A byte of the form 10xxxxxx continues a character, so the offset would split it. An offset
  // equal to the size is allowed, as it marks the end.
  if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      units += 1;
    } else if (b < 0xC0) {
      // Continuation bytes add nothing, as the lead byte has counted the whole character. Leads of
      // two and three byte characters count one unit, those of four bytes two, a surrogate pair.
      // For "aé😀", offset 3 gives 2, offset 7 gives 4, and offset 2 gives none.
      continue;
    } else if (b < 0xF0) {
      units += 1;
    } else {
      units += 2;
    }
  }
  return units;
}

void entry(Writer& w, std::string_view key, std::string_view value) {
  w.write_str(key);
  w.write_str(value);
}

void write_citation(Writer& w, const AnswerCitation& c) {
  // The header must equal the number of pairs written after it; MessagePack maps have no end mark,
  // so a wrong count would shift everything that follows.
  w.write_map_header(c.title ? 4 : 3);
  entry(w, "url", c.url);
  if (c.title) entry(w, "title", *c.title);
  w.write_str("start");
  w.write_uint(c.start);
  w.write_str("end");
  w.write_uint(c.end);
}

// Visitor with one overload per event type, so an alternative without one does not compile. It
// borrows the writer, which must outlive it.
struct Encoder {
  Writer& w;

  void operator()(const events::Tool& e) const {
    w.write_map_header(e.link ? 5 : 4);
    entry(w, "type", "tool");
    entry(w, "tool", e.tool);
    entry(w, "phase", e.finished ? "finished" : "started");
    w.write_str("ok");
    if (e.ok) {
      w.write_bool(*e.ok);
    } else {
      // The key is written even while the outcome is unknown, so the map keeps its count.
      w.write_nil();
    }
    if (e.link) entry(w, "link", *e.link);
  }
  void operator()(const events::Confirm& e) const {
    w.write_map_header(5);
    entry(w, "type", "confirm");
    entry(w, "id", e.id);
    entry(w, "tool", e.tool);
    entry(w, "description", e.description);
    w.write_str("arguments");
    codec::msgpack::write_json(w, e.arguments);
  }
  void operator()(const events::Text& e) const {
    w.write_map_header(3);
    entry(w, "type", "text");
    w.write_str("step");
    w.write_uint(e.step);
    entry(w, "text", e.text);
  }
  void operator()(const events::Answer& e) const {
    w.write_map_header(e.citations.empty() ? 2 : 3);
    entry(w, "type", "answer");
    entry(w, "text", e.text);
    if (e.citations.empty()) return;
    w.write_str("citations");
    w.write_array_header(e.citations.size());
    for (const auto& c : e.citations) write_citation(w, c);
  }
  void operator()(const events::Failed& e) const {
    w.write_map_header(2);
    entry(w, "type", "error");
    entry(w, "message", e.message);
  }
  void operator()(const events::Stopped&) const {
    w.write_map_header(1);
    entry(w, "type", "stopped");
  }
  void operator()(const events::Script& e) const {
    // Absent fields are left out here, not sent as nil: ok and output without code make 3 + 0 + 1
    // + 1 = 5 pairs.
    const std::size_t n = 3 + (e.code ? 1 : 0) + (e.ok ? 1 : 0) + (e.output ? 1 : 0);
    w.write_map_header(n);
    entry(w, "type", "script");
    entry(w, "id", e.id);
    entry(w, "phase", e.finished ? "finished" : "started");
    if (e.code) entry(w, "code", *e.code);
    if (e.ok) {
      w.write_str("ok");
      w.write_bool(*e.ok);
    }
    if (e.output) entry(w, "output", *e.output);
  }
};

// Takes the callback by value, so the coroutine keeps its own copy while it sleeps.
rt::Task<void> gather(std::function<void()> end) {
  co_await rt::sleep(Stream::kGather);
  end();
}

}  // namespace

std::optional<AnswerCitation> AnswerCitation::of(std::string_view answer,
                                                 const tavro_ai::Citation& citation) {
  const auto start = utf16_offset(answer, citation.start);
  const auto end = utf16_offset(answer, citation.end);
  // A citation is dropped when either offset cannot be converted.
  if (!start || !end) return std::nullopt;
  return AnswerCitation{citation.url, citation.title, *start, *end};
}

Bytes encode_event(const AssistantEvent& event) {
  Bytes out;
  Writer w(out);
  std::visit(Encoder{w}, event);
  return out;
}

void WindowSink::send(AssistantEvent event) {
  bus_.emit_encoded_to(label_, event::names::assistant, encode_event(event));
}

Stream::Timer Stream::runtime_timer() {
  return [](std::function<void()> end) {
    auto executor = rt::current_executor();
    // False means the callback will not be called, and open_window then ends the gathering itself.
    if (!executor) return false;
    (void)rt::spawn(*executor, gather(std::move(end)));
    return true;
  };
}

// Expects the lock held and releases it on each path.
void Stream::deliver(std::unique_lock<std::mutex>& lock, std::optional<Piece> first,
                     std::optional<AssistantEvent> then) {
  if (!first && !then) {
    lock.unlock();
    return;
  }
  // Taken before the state is unlocked, so a thread that changes the state next cannot overtake
  // this delivery. The sink then runs without mutex_ held.
  const std::lock_guard order(order_);
  lock.unlock();
  if (first) sink_->send(events::Text{first->step, std::move(first->text)});
  if (then) sink_->send(std::move(*then));
}

// Call it without mutex_ held, since the path without a timer locks it. The callback holds a
// shared pointer, which keeps the stream alive until the time is up.
void Stream::open_window() {
  if (timer_ && timer_([self = shared_from_this()] { self->window_ended(); })) return;
  std::unique_lock lock(mutex_);
  gathering_ = false;
  deliver(lock, std::exchange(pending_, std::nullopt));
}

void Stream::window_ended() {
  std::unique_lock lock(mutex_);
  // A quiet period ends the gathering, so the next piece goes out at once. Otherwise the held text
  // is sent and another period begins.
  if (!pending_) {
    gathering_ = false;
    return;
  }
  deliver(lock, std::exchange(pending_, std::nullopt));
  open_window();
}

void Stream::send(AssistantEvent event) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  // Held text goes first, so a tool call or answer never appears before text that was told
  // earlier.
  deliver(lock, std::exchange(pending_, std::nullopt), std::move(event));
}

void Stream::asked(std::string question) {
  const std::lock_guard lock(mutex_);
  asked_ = std::move(question);
}

void Stream::told(std::uint32_t step, std::string_view piece) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  if (told_ && told_->step == step) {
    if (told_->text.size() + piece.size() <= kMaxTold) told_->text.append(piece);
  } else {
    // A new step starts afresh, so the record of a stopped turn holds text from the latest step
    // only.
    told_ = Piece{step, std::string(piece.substr(0, kMaxTold))};
  }
  std::optional<Piece> earlier;
  // One text event carries one step, so text held for another step goes out before this piece.
  if (pending_ && pending_->step != step) earlier = std::exchange(pending_, std::nullopt);
  if (gathering_) {
    if (pending_) {
      pending_->text.append(piece);
    } else {
      pending_ = Piece{step, std::string(piece)};
    }
    deliver(lock, std::move(earlier));
    return;
  }
  // Set before deliver unlocks, so a piece arriving meanwhile is held instead of opening a second
  // period. Of "He", "llo" and " you" told in quick succession, "He" goes at once and "llo you"
  // follows when the time ends.
  gathering_ = true;
  deliver(lock, std::move(earlier), events::Text{step, std::string(piece)});
  open_window();
}

bool Stream::open() const {
  const std::lock_guard lock(mutex_);
  return !stopped_;
}

Stream::Record Stream::flush_for_stop() {
  std::unique_lock lock(mutex_);
  // Set under the lock before the last flush, so later calls to send and told return early and the
  // held text is the last the stream delivers.
  stopped_ = true;
  Record record;
  record.asked = asked_;
  if (told_) record.told = told_->text;
  deliver(lock, std::exchange(pending_, std::nullopt));
  return record;
}

}  // namespace tavro::assistant
