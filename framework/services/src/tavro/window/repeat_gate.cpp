/*
 * Tracks whether the popover shows and answers each tray click with close, open or nothing; a hide
 * instant left by a focus loss lasts until the next event.
 */
#include "tavro/window/repeat_gate.hpp"

namespace tavro::window {

GateAnswer RepeatGate::click(Clock::time_point now) {
  if (open_) {
    open_ = false;
    hidden_at_.reset();
    return GateAnswer::Close;
  }
  const auto hidden = hidden_at_;
  hidden_at_.reset();
  // After a hide at 0 ms, a click at 299 ms is a Repeat and one at 300 ms opens.
  if (hidden && (now < *hidden || now - *hidden < repeat_window)) return GateAnswer::Repeat;
  open_ = true;
  return GateAnswer::Open;
}

void RepeatGate::opened() {
  open_ = true;
  hidden_at_.reset();
}

void RepeatGate::closed() {
  open_ = false;
  hidden_at_.reset();
}

void RepeatGate::hid_on_blur(Clock::time_point at) {
  open_ = false;
  hidden_at_ = at;
}

}  // namespace tavro::window
