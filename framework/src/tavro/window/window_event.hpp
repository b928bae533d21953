#pragma once

// The payload of the event "tavro:window", which tells the pages how a window looks now: a map
// of seven entries in this order, sizes as 64-bit floats.

#include <string>

#include "tavro/codec/describe.hpp"
#include "tavro/error.hpp"

namespace tavro::window {

struct WindowEvent {
  std::string label;  // "" for a window without one
  double width = 0;   // content size in logical points, whole physical pixels (whole_pixels)
  double height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;  // the window that most recently gained focus
  bool visible = false;
  friend bool operator==(const WindowEvent&, const WindowEvent&) = default;
};
constexpr auto describe(codec::type_t<WindowEvent>) {
  using namespace codec;
  return record<WindowEvent>(
      "WindowEvent", field<&WindowEvent::label>("label"), field<&WindowEvent::width>("width"),
      field<&WindowEvent::height>("height"), field<&WindowEvent::maximized>("maximized"),
      field<&WindowEvent::fullscreen>("fullscreen"), field<&WindowEvent::focused>("focused"),
      field<&WindowEvent::visible>("visible"));
}

// The MessagePack form of the payload (the same bytes `EventBus::emit` writes for it).
[[nodiscard]] Bytes encode_window_event(const WindowEvent& event);

}  // namespace tavro::window
