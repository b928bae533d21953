#include "jev/coverage.hpp"

#include <string>

namespace tavro_mox::jev {

nlohmann::json coverage_question() {
  nlohmann::json question = {
      {"type", "score"},
      {"instructions",
       "How completely does the page text in `page.text` (a page titled `page.title`) answer the "
       "question in `query`? Judge only what the text says. Ignore whether the site is well "
       "known, how it is written, and how long it is."},
      {"criteria",
       {"The page does not address the subject of the question at all.",
        "The page is on the subject of the question but does not answer the question asked; a "
        "reader learns nothing that settles it.",
        "The page answers part of the question, or answers it only in passing; a reader would "
        "need another source to be satisfied.",
        "The page answers the question directly, but briefly or without the specifics the "
        "question calls for (numbers, steps, names, comparisons, conditions).",
        "The page answers the question directly and completely, with the specifics a reader "
        "would want; nothing further is needed."}}};
  nlohmann::json questions = nlohmann::json::object();
  questions[std::string(kCoverageId)] = std::move(question);
  return questions;
}

}  // namespace tavro_mox::jev
