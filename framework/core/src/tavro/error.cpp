/*
 * Renders an Error for its different readers. display gives the sentence for people, debug the
 * variant with its quoted payload, and page_kind a short word, which for variants other than Kind
 * is worked out from the display text. debug_quote does the escaping for debug.
 */
#include "tavro/error.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace tavro::error {

std::string Error::display() const {
  switch (variant_) {
    case Variant::Decode:
      return "failed to decode command arguments: " + text_;
    case Variant::Encode:
      return "failed to encode command result: " + text_;
    case Variant::UnknownCommand:
      return "unknown command: " + text_;
    case Variant::Command:
    case Variant::Kind:
      return text_;
    case Variant::Codegen:
      return "codegen failed: " + text_;
    case Variant::Io:
      return "io error: " + text_;
    case Variant::Problems:
      // std::get throws if no report is held; the constructor that takes a Problems sets the
      // variant and the report together.
      return std::get<app::Problems>(problems_).display();
  }
  return text_;
}

std::string Error::debug() const {
  const auto wrap = [&](std::string_view name) {
    return fmt::format("{}({})", name, debug_quote(text_));
  };
  switch (variant_) {
    case Variant::Decode:
      return wrap("Decode");
    case Variant::Encode:
      return wrap("Encode");
    case Variant::UnknownCommand:
      return wrap("UnknownCommand");
    case Variant::Command:
      return wrap("Command");
    case Variant::Kind:
      // Doubled braces are fmt's escape for literal ones, so this prints Kind { kind: "denied",
      // message: "no" }.
      return fmt::format("Kind {{ kind: {}, message: {} }}", debug_quote(kind_word()),
                         debug_quote(text_));
    case Variant::Codegen:
      return wrap("Codegen");
    case Variant::Io:
      return wrap("Io");
    case Variant::Problems:
      return display();
  }
  return display();
}

std::string_view Error::page_kind() const {
  if (variant_ == Variant::Kind) {
    return kind_word();
  }
  const std::string text = display();
  // A cheap test that spares ordinary sentences the JSON parse. Text with white space before the
  // brace also counts as "command".
  if (!text.starts_with('{')) {
    return "command";
  }
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so text
  // such as "{oops" ends as "command", as does an empty "{}".
  const auto bag = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return bag.is_object() && !bag.empty() ? "validation" : "command";
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test. As
    // unsigned they fail it, so UTF-8 sequences are copied unchanged.
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tavro::error
