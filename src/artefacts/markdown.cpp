#include "artefacts/markdown.hpp"

#include <fmt/format.h>

#include "tavro/text.hpp"

namespace tavro_mox::artefacts {

std::string escape_markdown(std::string_view text) {
  const std::string collapsed = tavro::text::collapse_white_space(text);
  std::string out;
  out.reserve(collapsed.size());
  for (const char c : collapsed) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '[':
        out += "\\[";
        break;
      case ']':
        out += "\\]";
        break;
      case '<':
        out += "&lt;";
        break;
      case '`':
        out += "\\`";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string markdown_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    const bool breaks = byte <= 0x20 || byte == 0x7f || c == '<' || c == '>' || c == '(' || c == ')'
                        || c == '[' || c == ']' || c == '\\' || c == '`';
    if (breaks) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_markdown_paragraph(std::string_view text) {
  std::string out = escape_markdown(text);
  std::size_t digits = 0;
  while (digits < out.size() && tavro::text::is_ascii_digit(out[digits])) ++digits;
  if (digits > 0) {
    if (digits < out.size() && (out[digits] == '.' || out[digits] == ')')) {
      out.insert(digits, 1, '\\');
    }
    return out;
  }
  if (!out.empty() && std::string_view("#>-+*=|~").find(out.front()) != std::string_view::npos) {
    out.insert(0, 1, '\\');
  }
  return out;
}

}  // namespace tavro_mox::artefacts
