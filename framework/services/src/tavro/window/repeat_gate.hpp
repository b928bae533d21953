#pragma once

// The tray popover's open flag and the click gate around it. A click on the tray icon while the
// popover shows takes the focus from it, so the popover hides itself on focus loss an instant
// before the click arrives; the gate makes that click do nothing instead of reopening the
// popover at once. The caller passes the instant of every event, so the rule needs no clock of
// its own (tests pass made-up instants).
//
// Main-thread state of the event loop; not thread-safe.

#include <chrono>
#include <optional>

namespace tavro::window {

enum class GateAnswer { Close = 0, Open = 1, Repeat = 2 };

class RepeatGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds repeat_window{300};

  // A click on the tray icon:
  // 1. open: mark closed, forget the hide time, Close;
  // 2. else take and forget the hide time; with one that lies less than 300 ms before `now`
  //    (or after it), Repeat (the popover stays closed);
  // 3. else mark open, Open.
  [[nodiscard]] GateAnswer click(Clock::time_point now);

  // The popover was shown (a show or focus command, a show request): open, no hide time.
  void opened();
  // The popover was hidden on request (a close, hide or minimize): closed, no hide time.
  void closed();
  // The popover hid itself because it lost the focus at `at`: closed, and the instant kept for
  // the next click.
  void hid_on_blur(Clock::time_point at);

  [[nodiscard]] bool is_open() const noexcept { return open_; }

 private:
  bool open_ = false;
  std::optional<Clock::time_point> hidden_at_;
};

}  // namespace tavro::window
