#pragma once

// The judge's verdict on the answers of one probe: one coverage question for the page (how
// completely it answers the question), and per answer one stance question (how the answer
// positions the brand) with, for an answer that cites or names the site, two questions per
// selected sentence (is it about the brand, and does the page support it). All requests of a
// probe run side by side; every answer always gets a `Judgment`, whatever failed, with the
// failures in its `error`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "jev/config.hpp"
#include "jev/page.hpp"
#include "records/answers.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::jev {

inline constexpr std::string_view kNoCoverage = "TypeSafe answered without a coverage score.";
inline constexpr std::string_view kNotJudged = "not judged";

// One engine answer as the probe hands it to the judge.
struct JudgedAnswer {
  std::string engine;  // the display name ("ChatGPT", …, or "The engine")
  std::string answer;
  bool cited = false;
  bool cited_or_mentioned = false;
};

struct Coverage {
  double score = 0;
  double confidence = 0;
};

struct StanceResult {
  std::vector<records::Claim> claims;
  std::string stance;  // empty when the judge gave none
  double stance_confidence = 0;
  std::size_t position = 0;  // of the answer in the judged list
};

// The id of the coverage question's answer: how completely a page's text answers a question, a
// score from 0 to 4.
inline constexpr std::string_view kCoverageId = "coverage";

// The questions object of the coverage question; its state is the page state (jev/page: the
// question as `query`, the page's url, title and text).
[[nodiscard]] nlohmann::json coverage_question();

// The stance question and the two questions of each selected sentence.
[[nodiscard]] nlohmann::json stance_questions(std::size_t sentences);

// The coverage score and its confidence, or the failure sentence.
tavro::rt::Task<std::expected<Coverage, std::string>> judge_coverage(JevConfig config,
                                                                     nlohmann::json state,
                                                                     std::uint64_t timeout_seconds);

// The stance and the claims among the selected sentences, or the failure sentence.
tavro::rt::Task<std::expected<StanceResult, std::string>> judge_stance(
    std::vector<std::string> sentences, JevConfig config, nlohmann::json state,
    std::size_t position, std::uint64_t timeout_seconds);

// One judgment per answer, in answer order. `page` is the page prepared for judging or why it
// could not be read; `site` the probed page's host; `terms` the brand terms.
tavro::rt::Task<std::vector<records::Judgment>> judge_answer(
    std::expected<PageText, std::string> page, JevConfig config, std::string question,
    std::string site, std::vector<std::string> terms, std::vector<JudgedAnswer> answers,
    std::uint64_t timeout_seconds);

// The judgment of one answer from what came back (the combining step of `judge_answer`).
// `coverage` is the coverage outcome, `stance` the answer's stance outcome or none when its job
// left no value, `page_error` the page's failure sentence or "", `selected` whether any sentence
// was selected for the answer.
[[nodiscard]] records::Judgment combine(std::string_view model, const JudgedAnswer& answer,
                                        std::string_view page_error,
                                        const std::expected<Coverage, std::string>& coverage,
                                        const std::expected<StanceResult, std::string>* stance,
                                        bool selected);

// The summary sentence(s) of a judgment of `answer`.
[[nodiscard]] std::string summarize(const records::Judgment& judgment, const JudgedAnswer& answer);

// The stored JSON of a judgment (the `judgment` column), and reading it back.
[[nodiscard]] std::string judgment_json(const records::Judgment& judgment);
[[nodiscard]] std::expected<records::Judgment, tavro::codec::json::Error> parse_judgment(
    std::string_view text);

// A key that orders doubles by IEEE 754's total order (-NaN < -inf < … < -0 < +0 < … < NaN).
[[nodiscard]] std::int64_t total_order_key(double value);

// Of the claims the page contradicts, the most confident (the later of equal ones); none when
// there is none.
[[nodiscard]] const records::Claim* strongest_contradiction(
    const std::vector<records::Claim>& claims);

}  // namespace tavro_mox::jev
