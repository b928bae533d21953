#pragma once

// An engine's answer prepared for the judge: the whole answer as one white-space-normalised text
// of at most 6,000 characters, and its sentences with the light markup of answers (list markers,
// headings, emphasis, inline code, links, bare web addresses, citation markers) stripped, of
// which at most 12 are picked for a sentence-by-sentence comparison, those naming the brand
// first. Pure text work; nothing is kept between calls.

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::jev {

inline constexpr std::size_t kJudgedTextChars = 6'000;
inline constexpr std::size_t kSentenceChars = 400;
inline constexpr std::size_t kFewestSentenceWords = 5;
inline constexpr std::size_t kSelectedSentences = 12;

// The answer's words joined by single spaces, cut to 6,000 characters and "…" when longer.
[[nodiscard]] std::string judge_text(std::string_view answer);

// The answer's sentences, in order; one pass over the text. Reading stops (with the sentences
// found so far) when `stop` asks it to.
[[nodiscard]] std::vector<std::string> answer_sentences(std::string_view answer,
                                                        std::stop_token stop = {});

// One line without its markup: emphasis and code marks, 【…】 and [1]-style markers, links
// (their label kept) and bare web addresses removed.
[[nodiscard]] std::string clean_line(std::string_view line);

// Cuts one cleaned line into sentence pieces, each handed to `push_sentence`.
void split_sentences(std::vector<std::string>& sentences, std::string_view line);

// Appends the piece, trimmed, without trailing colons and cut to 400 characters, when it has at
// least 5 words.
void push_sentence(std::vector<std::string>& sentences, std::string_view piece);

// At most 12 of the sentences in their order: those naming a brand term first, then the others
// from the start.
[[nodiscard]] std::vector<std::string> select_sentences(std::span<const std::string> sentences,
                                                        std::span<const std::string> terms);

}  // namespace tavro_mox::jev
