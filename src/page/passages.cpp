/*
 * Rates blocks of a reader view as answers that could be quoted alone, and explains each rating in
 * words. A cursor steps over the blocks, and each candidate is scored from its own text, its word
 * count, its budget flag and the block just before it. The tests add points independently of one
 * another, and the sum is capped. The full list is made by running the cursor to the end and then
 * sorting, so callers can also take passages one at a time in block order.
 */
#include "page/passages.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "page/html/document.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::page {

namespace {

// Opening words that point back to earlier text, English then Norwegian.
constexpr std::array<std::string_view, 52> kBackReferences = {
    "this",         "that",     "these",  "those",  "it",        "its",      "they",
    "their",        "he",       "she",    "we",     "here",      "there",    "however",
    "but",          "also",     "so",     "thus",   "therefore", "moreover", "furthermore",
    "additionally", "and",      "or",     "yet",    "then",      "still",    "otherwise",
    "meanwhile",    "likewise", "dette",  "denne",  "disse",     "det",      "de",
    "den",          "han",      "hun",    "vi",     "her",       "der",      "men",
    "også",         "så",       "derfor", "dermed", "likevel",   "videre",   "dessuten",
    "samtidig",     "ellers",   "og"};

// The limit for list items meets the scoring bands: an item of 25 words is the shortest taken, so
// none falls into the two shortest bands.
bool is_candidate(const records::ReaderBlock& block) {
  return block.kind == "p" || block.kind == "quote" || block.kind == "dd"
         || (block.kind == "li" && block.words > 24);
}

// Wider than letters and decimal digits: number characters such as "½" count too, so they are not
// stripped from a word's ends.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first word of the text, without the non-alphanumeric characters at its ends, lower-cased.
std::string opening_word(std::string_view text) {
  const std::string folded = tavro::text::collapse_white_space(text);
  const std::string first = folded.substr(0, folded.find(' '));

  icu::UnicodeString word = icu::UnicodeString::fromUTF8(first);
  int32_t begin = 0;
  // Both ends move by whole code points, so a surrogate pair is never split. Only the ends are
  // stripped: "«This," gives "this", while "it's" keeps its apostrophe. A word of punctuation
  // alone gives an empty string.
  int32_t end = word.length();
  while (begin < end && !is_alphanumeric(word.char32At(begin))) begin = word.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t prev = word.moveIndex32(end, -1);
    if (is_alphanumeric(word.char32At(prev))) break;
    end = prev;
  }
  icu::UnicodeString core = word.tempSubStringBetween(begin, end);
  // The root locale keeps the result the same on every machine; under Turkish rules "IT" would get
  // a dotless i and miss "it" in the list.
  core.toLower(icu::Locale::getRoot());
  std::string out;
  core.toUTF8String(out);
  return out;
}

bool has_figure(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), tavro::text::is_ascii_digit)) return true;
  // The signs are strings rather than characters because "€" and "£" take several bytes in UTF-8.
  // Numbers spelled out as words do not count.
  for (std::string_view sign : {"%", "€", "$", "kr", "£"}) {
    if (text.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::string num(std::int64_t n) {
  return std::to_string(n);
}

// `index` must be a valid position in the view's blocks; next_passage checks it before calling.
// Points and messages are separate: a gap can still earn points, and some points come without a
// strength.
records::Passage score(const records::ReaderView& view, std::size_t index) {
  const records::ReaderBlock& block = view.blocks[index];
  records::Passage p;
  p.index = static_cast<std::int32_t>(index);
  p.text = block.text;
  p.words = block.words;
  p.in_budget = block.in_budget;
  int points = 0;

  // The bands meet without holes, so one branch runs for each count. 40 to 90 words earn 30
  // points, the bands beside it 18, the next ones out 8 although they are listed as gaps, and 14
  // or fewer or more than 180 nothing.
  const std::int32_t w = block.words;
  if (w >= 40 && w <= 90) {
    p.strengths.push_back(num(w) + " words — the length engines quote whole");
    points += 30;
  } else if (w >= 25 && w <= 39) {
    p.strengths.push_back(num(w) + " words — quotable, a little short");
    points += 18;
  } else if (w >= 91 && w <= 130) {
    p.strengths.push_back(num(w) + " words — quotable, a little long");
    points += 18;
  } else if (w >= 15 && w <= 24) {
    p.gaps.push_back(num(w) + " words is thin for a standalone answer (aim for 40–90)");
    points += 8;
  } else if (w >= 131 && w <= 180) {
    p.gaps.push_back(num(w) + " words is more than an engine quotes in one go (aim for 40–90)");
    points += 8;
  } else if (w <= 14) {
    p.gaps.push_back(num(w) + " words cannot stand as an answer");
  } else {
    p.gaps.push_back(num(w) + " words — split it; engines quote one point at a time");
  }

  const std::string opening = opening_word(block.text);
  if (std::find(kBackReferences.begin(), kBackReferences.end(), opening) != kBackReferences.end()) {
    p.gaps.push_back("Opens with «" + opening
                     + "», which needs the paragraph before it to make sense");
  } else {
    p.strengths.push_back("Stands on its own — no reference back to earlier text");
    points += 20;
  }

  // Only the block directly before counts, so the second paragraph under a heading gets the gap
  // instead. The index test keeps the first block from reading before the start.
  if (index > 0 && view.blocks[index - 1].kind.starts_with('h')) {
    const records::ReaderBlock& heading = view.blocks[index - 1];
    p.heading = heading.text;
    if (heading.is_question) {
      p.strengths.push_back("Directly answers the question heading above it");
      points += 25;
    } else {
      p.strengths.push_back("Sits directly under a heading, so its topic is explicit");
      points += 15;
    }
  } else {
    p.gaps.push_back("No heading directly above it to name the question it answers");
  }

  if (has_figure(block.text)) {
    p.strengths.push_back("Carries a concrete figure or date");
    points += 15;
  } else {
    p.gaps.push_back("No number, date or measurable fact to anchor the quote");
  }

  // Trimmed first, so that trailing white space does not hide the closing mark.
  const std::string_view end = tavro::text::trim_unicode_end(block.text);
  if (end.ends_with('.') || end.ends_with('!') || end.ends_with('?')) {
    points += 10;
  } else {
    p.gaps.push_back("Does not end in a full sentence");
  }

  if (block.in_budget) {
    points += 10;
  } else {
    p.gaps.push_back("Starts after ≈" + num(block.tokens_before)
                     + " tokens — beyond a typical reading budget of " + num(view.budget_tokens));
  }

  // The best results add up to 30 + 20 + 25 + 15 + 10 + 10 = 110, hence the cap. Under a heading
  // that is no question the same passage reaches exactly 100, so the two tie.
  p.score = std::min(points, 100);
  return p;
}

}  // namespace

std::optional<records::Passage> next_passage(const records::ReaderView& view, std::size_t& pos) {
  while (pos < view.blocks.size()) {
    // `pos` moves on before the test, so skipped blocks are not seen again and a later call
    // resumes after the yielded one. At the end it stays put, and further calls keep returning
    // nothing.
    const std::size_t index = pos++;
    if (is_candidate(view.blocks[index])) return score(view, index);
  }
  return std::nullopt;
}

std::vector<records::Passage> passages(const records::ReaderView& view) {
  std::vector<records::Passage> out;
  std::size_t pos = 0;
  while (auto passage = next_passage(view, pos)) out.push_back(std::move(*passage));
  std::stable_sort(out.begin(), out.end(),
                   [](const records::Passage& a, const records::Passage& b) {
                     // Indexes are unique within a view, so equal scores still have one definite
                     // order.
                     if (a.score != b.score) return a.score > b.score;
                     return a.index < b.index;
                   });
  return out;
}

}  // namespace tavro_mox::page
