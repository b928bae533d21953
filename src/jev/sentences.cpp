#include "jev/sentences.hpp"

#include <algorithm>

#include "jev/letters.hpp"
#include "jev/mentions.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::jev {

namespace {

using Chars = std::u32string;

constexpr std::u32string_view kListMarks = U" #*->\u2022";
constexpr std::u32string_view kTerminators = U".!?";
constexpr std::u32string_view kClosers = U".!?\")\u201D\u00BB";
constexpr std::u32string_view kOpeningQuotes = U"\"\u201C\u00AB";

bool in(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

bool is_space(char32_t c) {
  return tavro::text::is_unicode_white_space(c);
}

// Whether a web address may start after `before`: not inside a word.
bool ends_word(char32_t before) {
  if (before < 0x80) return !tavro::text::is_ascii_alnum(static_cast<char>(before));
  if (before >= 0xAA && is_alphabetic(before)) return false;
  if (before >= 0xB2 && is_numeric(before)) return false;
  return true;
}

bool starts_with_at(const Chars& chars, std::size_t i, std::u32string_view prefix) {
  return chars.size() - i >= prefix.size() && chars.compare(i, prefix.size(), prefix) == 0;
}

// The nearest position at or after a point holding one character, for points that only move
// forward: each search starts where the last one could not have looked, so all of them together
// read the text once.
class NextOf {
 public:
  NextOf(const Chars& chars, char32_t c) : chars_(chars), c_(c) {}

  // The first position at or after `from` that holds the character, or npos. `from` is never
  // smaller than in the call before.
  std::size_t at_or_after(std::size_t from) {
    if (found_ == Chars::npos && searched_) return Chars::npos;
    if (!searched_ || found_ < from) {
      found_ = chars_.find(c_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  const Chars& chars_;
  char32_t c_;
  std::size_t found_ = Chars::npos;
  bool searched_ = false;
};

bool is_marker_label(std::u32string_view label) {
  return std::all_of(label.begin(), label.end(),
                     [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U' ' || c == U','; });
}

}  // namespace

std::string judge_text(std::string_view answer) {
  return tavro::text::truncate_chars(tavro::text::collapse_white_space(answer), kJudgedTextChars);
}

std::string clean_line(std::string_view line) {
  const Chars chars = scalars(line);
  const std::size_t n = chars.size();
  Chars out;
  out.reserve(n);
  // The closers an opener looks for, found in one pass each however many openers there are.
  NextOf lenticular(chars, U'\u3011');
  NextOf bracket(chars, U']');
  NextOf parenthesis(chars, U')');
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'`' || c == U'*') {
      ++i;
      continue;
    }
    if (c == U'\u3010') {
      const std::size_t close = lenticular.at_or_after(i + 1);
      if (close != Chars::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == U'[' && i + 1 < n) {
      const std::size_t close = bracket.at_or_after(i + 1);
      if (close != Chars::npos) {
        const std::u32string_view label(chars.data() + i + 1, close - i - 1);
        if (close + 1 < n && chars[close + 1] == U'(') {
          const std::size_t end = parenthesis.at_or_after(close + 2);
          if (end != Chars::npos) {
            out.append(label);
            i = end + 1;
            continue;
          }
        }
        if (is_marker_label(label)) {
          i = close + 1;
          continue;
        }
      }
    } else if (c == U'h'
               && (starts_with_at(chars, i, U"http://") || starts_with_at(chars, i, U"https://"))) {
      if (i == 0 || ends_word(chars[i - 1])) {
        while (i < n && !is_space(chars[i])) ++i;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return utf8(out);
}

void push_sentence(std::vector<std::string>& sentences, std::string_view piece) {
  std::string_view text = tavro::text::trim_unicode(piece);
  while (!text.empty() && text.back() == ':') text.remove_suffix(1);
  text = tavro::text::trim_unicode(text);
  if (tavro::text::count_words(text) < kFewestSentenceWords) return;
  sentences.push_back(tavro::text::truncate_chars(text, kSentenceChars));
}

void split_sentences(std::vector<std::string>& sentences, std::string_view line) {
  const Chars chars = scalars(line);
  const std::size_t n = chars.size();
  const auto piece = [&](std::size_t from, std::size_t to) {
    push_sentence(sentences, utf8(std::u32string_view(chars.data() + from, to - from)));
  };
  std::size_t start = 0;
  std::size_t scan = 0;
  while (true) {
    std::size_t t = scan;
    while (t < n && !in(kTerminators, chars[t])) ++t;
    if (t >= n) {
      if (start < n) piece(start, n);
      return;
    }
    std::size_t e = t + 1;
    while (e < n && in(kClosers, chars[e])) ++e;
    if (e == n) {
      piece(start, n);
      return;
    }
    if (is_space(chars[e])
        && (e + 1 == n || is_upper_letter(chars[e + 1]) || is_numeric(chars[e + 1])
            || in(kOpeningQuotes, chars[e + 1]))) {
      piece(start, e);
      start = e;
      scan = e;
      continue;
    }
    // A terminator inside the run of closers ends at the same e, with the same verdict: go on
    // after the run instead of reading it again from each of them.
    scan = e;
  }
}

std::vector<std::string> answer_sentences(std::string_view answer, std::stop_token stop) {
  std::vector<std::string> sentences;
  std::size_t from = 0;
  while (from <= answer.size() && !stop.stop_requested()) {
    std::size_t end = answer.find('\n', from);
    const bool last = end == std::string_view::npos;
    if (last) end = answer.size();
    std::string_view line = answer.substr(from, end - from);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tavro::text::trim_unicode(line);
    // List markers and heading marks; a numbered list keeps its number.
    std::string_view rest = line;
    while (!rest.empty()) {
      std::size_t i = 0;
      const auto c = tavro::text::next_scalar(rest, i);
      if (!c || !in(kListMarks, *c)) break;
      rest.remove_prefix(i);
    }
    const std::string cleaned = tavro::text::collapse_white_space(clean_line(rest));
    if (!cleaned.empty()) split_sentences(sentences, cleaned);
    if (last) break;
    from = end + 1;
  }
  return sentences;
}

std::vector<std::string> select_sentences(std::span<const std::string> sentences,
                                          std::span<const std::string> terms) {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < sentences.size() && picked.size() < kSelectedSentences; ++i) {
    if (!find_mentions(sentences[i], terms).empty()) picked.push_back(i);
  }
  for (std::size_t i = 0; i < sentences.size() && picked.size() < kSelectedSentences; ++i) {
    if (std::find(picked.begin(), picked.end(), i) == picked.end()) picked.push_back(i);
  }
  std::sort(picked.begin(), picked.end());
  std::vector<std::string> out;
  out.reserve(picked.size());
  for (const std::size_t i : picked) out.push_back(sentences[i]);
  return out;
}

}  // namespace tavro_mox::jev
