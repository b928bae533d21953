/*
 * Turns the window state into one line of text and back, and moves that line to and from the
 * application's data folder. Reading goes from the folder through a UTF-8 check to the parser, and
 * a failure on the way gives none, not a half-filled state. Writing creates the folder, formats
 * the line and hands it over for an atomic replacement.
 */
#include "tavro/window/state.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tavro/platform/files.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/text.hpp"

namespace tavro::window {
namespace {

constexpr std::string_view kFileName = "window-state";

// A 64-bit float as the file writes it: an optional sign, digits with an optional fraction and
// exponent (also "inf" and "nan", which the size check below refuses).
std::optional<double> parse_double(std::string_view field) {
  // std::from_chars takes no leading plus, so it is removed here; the check after it keeps "+-5"
  // from passing as -5.
  if (field.starts_with('+')) {
    field.remove_prefix(1);
    if (field.starts_with('-') || field.starts_with('+')) return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::general);
  // The end must be reached too, or "12px" would be read as 12.
  if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Reads an x or y field into `out`: "-" is an unknown position (none); otherwise a signed 32-bit
// decimal integer, "+" or "-" allowed in front. False when the field is neither.
bool parse_position(std::string_view field, std::optional<std::int32_t>& out) {
  // Cleared first, so that "-" and a refused field both leave no position behind.
  out.reset();
  if (field == "-") return true;
  if (field.starts_with('+')) {
    field.remove_prefix(1);
    if (field.starts_with('-') || field.starts_with('+')) return false;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A lone "+" is empty by now and is refused, as is 2147483648, which overflows 32 bits.
  if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) return false;
  out = value;
  return true;
}

bool usable_size(double v) {
  return std::isfinite(v) && v > 0;
}

std::string position_text(const std::optional<std::int32_t>& v) {
  return v ? fmt::format("{}", *v) : std::string("-");
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
  std::string_view fields[5];
  for (auto& field : fields) {
    // The loop relies on next_word moving `text` past the word it returns.
    field = text::next_word(text);
    if (field.empty()) return std::nullopt;
  }
  const auto width = parse_double(fields[0]);
  const auto height = parse_double(fields[1]);
  WindowState state;
  if (!width || !height || !parse_position(fields[2], state.x)
      || !parse_position(fields[3], state.y)) {
    return std::nullopt;
  }
  if (!usable_size(*width) || !usable_size(*height)) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.maximized = fields[4] != "0";
  return state;
}

std::string format_window_state(const WindowState& state) {
  // fmt writes a double in the shortest form that reads back to the same value, so 1180.0 becomes
  // "1180" and a size does not drift over repeated saves.
  return fmt::format("{} {} {} {} {}", state.width, state.height, position_text(state.x),
                     position_text(state.y), state.maximized ? "1" : "0");
}

std::optional<WindowState> read_window_state(std::string_view name) {
  const auto dir = platform::app_dir(name);
  if (!dir) return std::nullopt;
  const auto content = platform::read_file(*dir / kFileName);
  if (!content || !text::valid_utf8(*content)) return std::nullopt;
  return parse_window_state(*content);
}

void write_window_state(std::string_view name, const WindowState& state) {
  const auto dir = platform::app_dir(name);
  if (!dir) return;
  // With an error code the call reports a failure here instead of throwing; a folder that already
  // exists is not an error.
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return;
  (void)platform::write_file_atomically(*dir / kFileName, format_window_state(state),
                                        ".window-state-");
}

}  // namespace tavro::window
