#include "tavro/text.hpp"

#include <optional>

namespace tavro::text {
namespace {

// Decodes the well-formed UTF-8 sequence of `len` bytes at `p`; nothing for anything else.
std::optional<std::uint32_t> decode(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0] < 0x80 ? std::optional<std::uint32_t>(p[0]) : std::nullopt;
  std::uint32_t cp = 0;
  if (len == 2 && (p[0] & 0xE0) == 0xC0) {
    cp = p[0] & 0x1F;
  } else if (len == 3 && (p[0] & 0xF0) == 0xE0) {
    cp = p[0] & 0x0F;
  } else {
    return std::nullopt;  // four-byte sequences hold no white space
  }
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return cp;
}

// Length of the white-space character at `p` (`len` bytes tried from 1 to 3), 0 for anything
// else.
template <class At>
std::size_t space_length(std::string_view text, At at) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (auto cp = decode(at(len), len); cp && is_white_space(*cp)) return len;
  }
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto check = codec::check_utf8(bytes);
    if (check.ok) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, check.valid_up_to));
    out.append(kReplacement);
    if (check.error_len == 0) break;  // the text ends inside a sequence
    bytes.remove_prefix(check.valid_up_to + static_cast<std::size_t>(check.error_len));
  }
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  auto front = [&](std::size_t) { return reinterpret_cast<const unsigned char*>(text.data()); };
  while (std::size_t n = space_length(text, front)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  auto back = [&](std::size_t len) {
    return reinterpret_cast<const unsigned char*>(text.data() + text.size() - len);
  };
  while (std::size_t n = space_length(text, back)) text.remove_suffix(n);
  return text;
}

}  // namespace tavro::text
