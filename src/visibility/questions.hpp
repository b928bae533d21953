#pragma once

// Questions worth tracking, from a stored crawl: the question-style headings of the crawled pages
// (their question-and-answer headings, then their reader blocks flagged as questions), each with
// the page that answers it, graded in one TypeSafe request on whether a real person would type
// it into an AI assistant. Those the judge rates 0.6 or more come back, most likely first, at
// most 15, each saying whether a probe schedule of the project already asks it. Reads only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jev/call.hpp"
#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

inline constexpr std::string_view kSuggestNeedsJudge =
    "Suggesting questions needs a TypeSafe API key \u2014 add one under Citation probe in "
    "Settings (Ctrl+,).";
inline constexpr std::string_view kCrawlGone = "That crawl no longer exists.";
inline constexpr std::string_view kNoQuestionHeadings =
    "No question-style headings on the crawled pages. Headings phrased as questions (\u201cHow "
    "much does \u2026 cost?\u201d) are what engines match, and what this looks for.";
// The most candidates one judge request carries, and the most suggestions answered.
inline constexpr std::size_t kQuestionCandidates = 40;
inline constexpr std::size_t kSuggestedQuestions = 15;
inline constexpr double kLikelyQuestion = 0.6;

// A heading text (white space collapsed) and the page it was first found on.
using Candidate = std::pair<std::string, std::string>;

// Adds `text` to `candidates` when it is a question of 3 to 20 words ending in "?" that `seen`
// (lower-cased texts) does not hold yet.
void is_question(std::unordered_set<std::string>& seen, std::string_view text, std::string_view url,
                 std::vector<Candidate>& candidates);

// The judge's state and questions for the candidates.
[[nodiscard]] nlohmann::json question_state(const std::vector<Candidate>& candidates);
[[nodiscard]] nlohmann::json question_questions(std::size_t candidates);

// The suggestions the judge's answers make of the candidates; `tracked` holds the lower-cased
// trimmed queries of the project's schedules.
[[nodiscard]] std::vector<records::SuggestedQuestion> rank_suggestions(
    const std::vector<Candidate>& candidates, const jev::Answers& answers,
    const std::unordered_set<std::string>& tracked);

// `suggest_questions`.
tavro::rt::Task<std::expected<std::vector<records::SuggestedQuestion>, std::string>>
suggest_questions(Services services, std::int64_t crawl_id);

}  // namespace tavro_mox::visibility
