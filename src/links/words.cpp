/*
 * Breaks text into lowercased words with their byte positions, filters and compares those words,
 * and reduces page addresses to keys that can be compared as strings. Filtering builds on the
 * splitting; the stop-word test and the word comparison expect input that is already lowercased,
 * as the splitter produces it. No state is kept between calls.
 */
#include "links/words.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "tavro/text.hpp"
#include "tavro/unicode.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::links {

namespace {

// English first, then Norwegian; "for" stands twice, as the list has always had it.
constexpr std::array<std::string_view, 84> kStopWords = {
    "and",   "the",   "for",   "with",   "your", "you",  "how",  "what",    "why",     "from",
    "that",  "this",  "are",   "our",    "all",  "can",  "one",  "about",   "into",    "when",
    "where", "which", "will",  "have",   "has",  "was",  "were", "not",     "but",     "og",
    "for",   "med",   "til",   "det",    "den",  "som",  "hva",  "hvordan", "hvorfor", "din",
    "ditt",  "dine",  "deg",   "alle",   "kan",  "har",  "ikke", "eller",   "også",    "slik",
    "mer",   "fra",   "ved",   "når",    "hos",  "ble",  "blir", "være",    "vår",     "våre",
    "seg",   "sin",   "sitt",  "sine",   "enn",  "der",  "her",  "kun",     "bare",    "hvis",
    "etter", "over",  "under", "mellom", "uten", "skal", "må",   "får",     "gjør",    "dette",
    "disse", "noe",   "noen",  "mange"};

// The endings a longer word may add to its stem, by length.
constexpr std::array<std::string_view, 12> kEndings = {"a",  "e",  "s",  "n",  "t",  "es",
                                                       "er", "en", "ne", "et", "ar", "ene"};

// Tests Unicode properties, not ASCII ranges, so "å" and digits of other scripts count.
// Apostrophes and hyphens do not: "don't" splits into "don" and "t".
bool is_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Positions refer to the original text, because lowercasing can change a word's byte length. "Go,
// now" gives "go" at 0 to 2 and "now" at 4 to 7, the end being one past the last byte.
std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> out;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto c = tavro::text::next_scalar(text, i);
    // Bytes that do not decode to a character end a word just as punctuation does.
    const bool word_char = c && is_word_char(*c);
    if (word_char && !in_word) {
      start = at;
      in_word = true;
    } else if (!word_char && in_word) {
      out.push_back({tavro::unicode::lower(text.substr(start, at - start)), start, at});
      in_word = false;
    }
  }
  // A word that runs to the end of the text meets no separator to close it.
  if (in_word) out.push_back({tavro::unicode::lower(text.substr(start)), start, text.size()});
  return out;
}

bool is_stop_word(std::string_view lower) {
  return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (Word& word : split_words(text)) {
    // The length is in characters, not bytes: "på" takes three bytes but is dropped as two
    // characters.
    if (tavro::text::char_count(word.lower) <= 2 || is_stop_word(word.lower)) continue;
    // `insert` copies the word, so it can still be moved into the result afterwards.
    if (seen.insert(word.lower).second) out.push_back(std::move(word.lower));
  }
  return out;
}

// "guide" and "guides" match through the ending "s"; "car" and "cars" do not, as the stem has
// three characters. The relation is not transitive: "guide" matches both "guides" and "guiden",
// which do not match each other. It therefore cannot serve as equality for a hash set.
bool same_word(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() == b.size()) return false;
  const std::string_view stem = a.size() < b.size() ? a : b;
  const std::string_view longer = a.size() < b.size() ? b : a;
  if (tavro::text::char_count(stem) < 4 || !longer.starts_with(stem)) return false;
  const std::string_view rest = longer.substr(stem.size());
  return std::find(kEndings.begin(), kEndings.end(), rest) != kEndings.end();
}

// The scheme and fragment do not enter the key. The path keeps its case: path "/Guide/" with query
// "a=1" adds "/Guide?a=1" to the host, and the root path adds nothing.
std::string page_key(std::string_view address) {
  const std::string_view trimmed = tavro::text::trim_unicode(address);
  const auto strip_slashes = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  const auto url = web::url::Url::parse(trimmed);
  // Here the whole text is lowercased, path included, since no host can be told apart from it.
  if (!url) return tavro::text::ascii_lower(strip_slashes(trimmed));
  std::string_view host_view;
  std::string host = tavro::text::ascii_lower(url->hostname());
  host_view = host;
  while (host_view.starts_with("www.")) host_view.remove_prefix(4);
  std::string key(host_view);
  key += strip_slashes(url->pathname_view());
  if (url->has_query()) {
    key += '?';
    key += url->query();
  }
  return key;
}

}  // namespace tavro_mox::links
