#pragma once

// What the assistant shows the user: events named "tavro:assistant" for the one window a
// conversation belongs to. `Sink` is where they go; `WindowSink` emits them to a window through
// the event bus; `Stream` coalesces streamed answer text in front of it (one "text" event per
// 50 ms at most, the first piece of a quiet stream at once) and keeps what was asked and told,
// so that a stop can record it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/error.hpp"
#include "tavro/event.hpp"
#include "tavro_ai/response.hpp"

namespace tavro::assistant {

// A source the answer cites; offsets in UTF-16 code units of the answer text, end exclusive.
struct AnswerCitation {
  std::string url;
  std::optional<std::string> title;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // The citation with the client's byte offsets converted; none when an offset falls inside a
  // character or beyond the text.
  [[nodiscard]] static std::optional<AnswerCitation> of(std::string_view answer,
                                                        const tavro_ai::Citation& citation);
  friend bool operator==(const AnswerCitation&, const AnswerCitation&) = default;
};

namespace events {

struct Tool {
  std::string tool;
  bool finished = false;
  std::optional<bool> ok;  // written as nil while started
  std::optional<std::string> link;
};
struct Confirm {
  std::string id;
  std::string tool;
  std::string description;
  nlohmann::json arguments;
};
struct Text {
  std::uint32_t step = 0;
  std::string text;
};
struct Answer {
  std::string text;
  std::vector<AnswerCitation> citations;
};
struct Failed {
  std::string message;
};
struct Stopped {};
struct Script {
  std::string id;
  bool finished = false;
  std::optional<std::string> code;
  std::optional<bool> ok;
  std::optional<std::string> output;
};

}  // namespace events

using AssistantEvent = std::variant<events::Tool, events::Confirm, events::Text, events::Answer,
                                    events::Failed, events::Stopped, events::Script>;

// The event's MessagePack map, "type" first.
[[nodiscard]] Bytes encode_event(const AssistantEvent& event);

class Sink {
 public:
  virtual ~Sink() = default;
  // Never fails towards the sender.
  virtual void send(AssistantEvent event) = 0;
  // Whether what is sent still reaches anybody: false once the turn it serves was stopped.
  [[nodiscard]] virtual bool open() const { return true; }
};

// Emits to one window's page as "tavro:assistant".
class WindowSink final : public Sink {
 public:
  WindowSink(std::string label, event::EventBus bus)
      : label_(std::move(label)), bus_(std::move(bus)) {}
  void send(AssistantEvent event) override;

 private:
  std::string label_;
  event::EventBus bus_;
};

// One per turn: sends streamed text on to the window, at most one "text" event per gathering
// window, and sends any text still held before every other event.
//
// A piece that arrives while the stream is quiet goes out at once and opens a window of
// kGather; pieces of the same step arriving within it are held and go out together when it
// ends, which opens the next window; a window that ends with nothing held leaves the stream
// quiet again. A piece of another step sends the held text of the earlier step at once. Events
// reach the sink in the order the stream took them, whichever thread hands them in. After
// `flush_for_stop` the stream takes nothing more: what a stopped turn still says is dropped.
class Stream final : public Sink, public std::enable_shared_from_this<Stream> {
 public:
  // The shortest time between two "text" events of the gathering.
  static constexpr auto kGather = std::chrono::milliseconds(50);
  // The most text of one step kept for a stop to record; beyond it the rest is not kept.
  static constexpr std::size_t kMaxTold = 1 << 20;

  // Calls `end` once a gathering window has passed; false when it cannot (no async runtime on
  // this thread), and the stream then sends every piece as it comes.
  using Timer = std::function<bool(std::function<void()> end)>;
  // A task on the calling thread's async runtime that sleeps kGather.
  [[nodiscard]] static Timer runtime_timer();

  explicit Stream(std::shared_ptr<Sink> sink, Timer timer = runtime_timer())
      : sink_(std::move(sink)), timer_(std::move(timer)) {}

  void send(AssistantEvent event) override;
  [[nodiscard]] bool open() const override;
  // One piece of the answer text of `step`.
  void told(std::uint32_t step, std::string_view piece);
  void asked(std::string question);

  // For a stop: sends the held text, then gives the question and the text told so far.
  struct Record {
    std::optional<std::string> asked;
    std::optional<std::string> told;
  };
  [[nodiscard]] Record flush_for_stop();

 private:
  struct Piece {
    std::uint32_t step = 0;
    std::string text;
  };
  // Sends `first` (as a "text" event) and then `then` in the order the stream took them: takes
  // the sending order before it lets go of `lock`.
  void deliver(std::unique_lock<std::mutex>& lock, std::optional<Piece> first,
               std::optional<AssistantEvent> then = std::nullopt);
  // Opens a gathering window; when no timer can run, sends what is held and stays quiet.
  void open_window();
  // A gathering window's end.
  void window_ended();

  std::shared_ptr<Sink> sink_;
  Timer timer_;
  mutable std::mutex mutex_;
  std::mutex order_;  // held while sending, taken before `mutex_` is let go
  std::optional<std::string> asked_;
  std::optional<Piece> pending_;
  std::optional<Piece> told_;
  bool gathering_ = false;  // a window is open and its timer runs
  bool stopped_ = false;
};

}  // namespace tavro::assistant
