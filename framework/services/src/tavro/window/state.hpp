#pragma once

// The main window's saved state: one line of five fields in the file "window-state" of the
// application's data folder, read once before the main window is built and written at a few
// moments of its life (focus changes, close, quit).
//
//   width height x y maximized
//
// Width and height are the content size in logical points (shortest decimal form: "1180",
// "1180.5"); x and y the outer top-left corner in physical pixels as signed 32-bit integers, "-"
// when the toolkit could not tell the position; maximized "1" or "0" (read back as true unless
// it is exactly "0"). Fields are separated by white space when read; further fields are ignored.
//
// Everything here is plain file and text work with no locks; the window layer calls it on the
// main thread, a single writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::window {

struct WindowState {
  std::optional<std::int32_t> x;  // physical pixels; none when unknown
  std::optional<std::int32_t> y;
  double width = 0;  // logical points
  double height = 0;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The state a file's text describes; none when a field is missing or does not parse. A width or
// height that is not a positive finite number is refused too (a window cannot have that size).
[[nodiscard]] std::optional<WindowState> parse_window_state(std::string_view text);

// The file's line, without a line end.
[[nodiscard]] std::string format_window_state(const WindowState& state);

// The saved state of the application with this display name (the file "window-state" in
// `platform::app_dir(name)`); none when the folder is unknown, the file cannot be read or is not
// UTF-8 text, or its content does not parse.
[[nodiscard]] std::optional<WindowState> read_window_state(std::string_view name);

// Replaces the saved state, creating the data folder first. The file is replaced whole through
// a temporary file and a rename, so a crash never leaves half a line. Failures (no folder, a
// folder or file that cannot be written) are ignored: the state is a convenience.
void write_window_state(std::string_view name, const WindowState& state);

}  // namespace tavro::window
