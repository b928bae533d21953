#pragma once

// The word rules of internal-link planning: splitting text into words, the content words of a
// text (longer than two characters, not a stop word), the light stemming that lets "guide" meet
// "guides", and the comparable key of a page address. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::links {

// One word of a text: its lowercased form and where it stands, in bytes, in the text given.
struct Word {
  std::string lower;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Word&, const Word&) = default;
};

// The maximal runs of Unicode letters and digits, in order, lowercased with the full Unicode
// mapping; every other character separates words.
[[nodiscard]] std::vector<Word> split_words(std::string_view text);

// Whether a lowercased word is one of the English and Norwegian stop words.
[[nodiscard]] bool is_stop_word(std::string_view lower);

// The distinct lowercased words of more than two characters that are not stop words, in the
// order of their first occurrence.
[[nodiscard]] std::vector<std::string> content_words(std::string_view text);

// Whether two lowercased words count as the same: equal, or the shorter (at least four
// characters) begins the longer, which goes on with one short inflection ending ("s", "er",
// "ene", …). Symmetric.
[[nodiscard]] bool same_word(std::string_view a, std::string_view b);

// The comparable form of a page address: host without "www." (ASCII lowercase), the path
// without trailing "/", and "?" with the query when there is one. A text that is not an
// absolute URL: trimmed, trailing "/" removed, ASCII-lowercased.
[[nodiscard]] std::string page_key(std::string_view address);

}  // namespace tavro_mox::links
