/*
 * Turns a shortcut text into modifier flags and an X key name. `parse_accelerator` splits off the
 * key first, then takes the modifier words from left to right, and gives up at the first word it
 * doesn't know. Nothing is kept between calls.
 */
#include "tavro/menu/accelerator.hpp"

#include <array>
#include <utility>
#include <vector>

#include "tavro/text.hpp"

namespace tavro::menu {

namespace {

// Key words and single characters that are not their own X key name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kKeyNames = {{
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"space", "space"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"-", "minus"},
    {"=", "equal"},
    {"`", "grave"},
    {"+", "plus"},
    {"*", "asterisk"},
    {"!", "exclam"},
    {"?", "question"},
    {"#", "numbersign"},
}};

// The table goes first, so "," becomes "comma"; a letter or digit is its own name in lower case,
// since "P" and "p" mean the same key.
std::optional<std::string> key_name(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  for (const auto& [from, to] : kKeyNames) {
    if (lower == from) return std::string(to);
  }
  if (word.size() == 1 && text::is_ascii_alnum(word[0])) return lower;
  // F1 … F24
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (char c : lower.substr(1)) {
      if (!text::is_ascii_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Refusing a leading zero keeps "F05" from passing as F5; "F25" fails the range. At most two
    // digits get here, so `n` can't overflow.
    if (lower[1] != '0' && n >= 1 && n <= 24) return "F" + lower.substr(1);
  }
  return std::nullopt;
}

// Returns false and leaves `m` untouched for an unknown word; a repeated modifier just sets its
// flag again.
bool apply_modifier(std::string_view word, Modifiers& m) {
  const std::string lower = text::ascii_lower(word);
  if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl"
      || lower == "control") {
    m.ctrl = true;
  } else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta") {
    m.super = true;
  } else if (lower == "shift") {
    m.shift = true;
  } else if (lower == "alt" || lower == "option") {
    m.alt = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  text = text::trim_ascii(text);
  if (text.empty()) return std::nullopt;
  // The key is what follows the last "+", or "+" itself when the text ends in "++" ("Ctrl++").
  std::string_view key;
  std::string_view mods;
  // Splitting at the last "+" would leave an empty key here. For "Ctrl++" the key is "+" and
  // `mods` is "Ctrl+"; for "+" alone `mods` is empty.
  if (text == "+" || text.ends_with("++")) {
    key = "+";
    mods = text.substr(0, text.size() - 1);
  } else {
    const std::size_t plus = text.rfind('+');
    key = plus == std::string_view::npos ? text : text.substr(plus + 1);
    // Keeps the trailing "+", which the loop below relies on to find the end of each word:
    // "Ctrl+Shift+P" gives "Ctrl+Shift+" and "P".
    mods = plus == std::string_view::npos ? std::string_view{} : text.substr(0, plus + 1);
  }
  Accelerator out;
  // `mods` is empty or ends with "+": every word before a "+" must be a modifier.
  while (!mods.empty()) {
    const std::size_t plus = mods.find('+');
    const std::string_view word = text::trim_ascii(mods.substr(0, plus));
    if (!apply_modifier(word, out.modifiers)) return std::nullopt;
    mods.remove_prefix(plus + 1);
  }
  auto name = key_name(text::trim_ascii(key));
  // Also reached by "Ctrl+", whose key is empty.
  if (!name) return std::nullopt;
  out.key = std::move(*name);
  return out;
}

}  // namespace tavro::menu
