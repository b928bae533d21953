/*
 * Decodes UTF-8 one scalar at a time, replaces ill-formed sequences and splits text into words.
 * `next_scalar` moves the caller's index only on success, so a loop over it must step past a bad
 * byte itself. The two word functions share `for_each_word` and so agree on what a word is.
 */
#include "tavro/text.hpp"

namespace tavro::text {

std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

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
    // The next check starts just behind the bad sequence.
    bytes.remove_prefix(check.valid_up_to + static_cast<std::size_t>(check.error_len));
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for_each_word(text, [&](std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
  });
  return out;
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  for_each_word(text, [&](std::string_view) { ++n; });
  return n;
}

}  // namespace tavro::text
