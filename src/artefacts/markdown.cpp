#include "artefacts/markdown.hpp"

#include <fmt/format.h>

#include "tavro/text.hpp"

namespace tavro_mox::artefacts {
namespace {

// Whether the bytes at `i` are a C1 control (U+0080 to U+009F, two bytes in UTF-8).
bool c1_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F;
}

// The text without the control characters that are not white space: C0 but tab and the line
// breaks (NUL, BEL, ESC…), DEL, and C1 but NEL. A terminal showing the text would act on them.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && (byte < 0x09 || byte > 0x0D)) || byte == 0x7F) continue;
    if (c1_at(text, i) && static_cast<unsigned char>(text[i + 1]) != 0x85) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string escape_markdown(std::string_view text) {
  const std::string collapsed = tavro::text::collapse_white_space(without_controls(text));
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
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c1_at(url, i)) {
      out += fmt::format("%C2%{:02X}", static_cast<unsigned char>(url[++i]));
      continue;
    }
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
