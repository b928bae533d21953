/*
 * Searches an answer for brand terms by plain substring search over padded word forms.
 * find_mentions pads the answer once and calls next_mention until it returns none, with `next`
 * carrying the position in the term list between calls.
 */
#include "jev/mentions.hpp"

#include "jev/letters.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::jev {

std::string pad_words(std::string_view text) {
  std::string out = " ";
  bool at_separator = true;
  const std::u32string chars = scalars(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_word_char(c)) {
      out += lower_char(c);
      at_separator = false;
      // A word is normally closed by the separator after it; one that ends the text has none, so
      // its closing space is added here.
      if (i + 1 == chars.size()) out += ' ';
    } else {
      if (!at_separator) out += ' ';
      at_separator = true;
    }
  }
  return out;
}

std::optional<std::string> next_mention(std::string_view padded_answer,
                                        std::span<const std::string> terms, std::size_t& next) {
  while (next < terms.size()) {
    const std::string& term = terms[next++];
    const std::string padded = pad_words(term);
    // The padding is not counted: "HP" has 2 characters and is skipped, "IBM" has 3 and is
    // searched for. This also drops a term without words, whose form " " would be found in any
    // padded answer.
    if (tavro::text::char_count(tavro::text::trim_unicode(padded)) < 3) continue;
    if (padded_answer.find(padded) != std::string_view::npos) return term;
  }
  return std::nullopt;
}

std::vector<std::string> find_mentions(std::string_view answer,
                                       std::span<const std::string> terms) {
  const std::string padded = pad_words(answer);
  std::vector<std::string> found;
  std::size_t next = 0;
  while (auto term = next_mention(padded, terms, next)) found.push_back(std::move(*term));
  return found;
}

}  // namespace tavro_mox::jev
