/*
 * Builds the question object that asks the judge to rate a page's text against a query. The five
 * rating texts go into a JSON array, which is placed in the question and stored under the coverage
 * id, the key under which the answer can be looked up.
 */
#include "jev/coverage.hpp"

#include <string>
#include <string_view>

namespace tavro_mox::jev {

namespace {

// The judge's reading of each score, 0 to 4.
constexpr std::string_view kScore0 =
    "The page does not address the subject of the question at all.";
constexpr std::string_view kScore1 =
    "The page is on the subject of the question but does not answer the question asked; a reader "
    "learns nothing that settles it.";
constexpr std::string_view kScore2 =
    "The page answers part of the question, or answers it only in passing; a reader would need "
    "another source to be satisfied.";
constexpr std::string_view kScore3 =
    "The page answers the question directly, but briefly or without the specifics the question "
    "calls for (numbers, steps, names, comparisons, conditions).";
constexpr std::string_view kScore4 =
    "The page answers the question directly and completely, with the specifics a reader would "
    "want; nothing further is needed.";

}  // namespace

nlohmann::json coverage_question() {
  nlohmann::json criteria = nlohmann::json::array();
  // The order of this list carries meaning: a text's index in the array is the score it describes,
  // so kScore0 has to land at index 0 and kScore4 at index 4. Swapping two entries would change
  // what a returned number means without any error.
  for (const std::string_view text : {kScore0, kScore1, kScore2, kScore3, kScore4}) {
    criteria.push_back(std::string(text));
  }
  nlohmann::json question = {
      {"type", "score"},
      {"instructions",
       "How completely does the page text in `page.text` (a page titled `page.title`) answer the "
       "question in `query`? Judge only what the text says. Ignore whether the site is well "
       "known, how it is written, and how long it is."},
      {"criteria", std::move(criteria)}};
  nlohmann::json questions = nlohmann::json::object();
  questions[std::string(kCoverageId)] = std::move(question);
  return questions;
}

}  // namespace tavro_mox::jev
