#pragma once

// The judge's questions about one source page's candidates, the judge call with its one retry on
// a rate limit, and how the answers become suggestions. Per candidate at position i the judge is
// asked "link_i" (would a reader of the source be served by the link) and, when the candidate
// has an anchor phrase, "anchor_i" (does that phrase read naturally as the link's text); each is
// a "noul" question answered with a confidence number that is compared with 0.6.
//
// The builders are pure; `judge_page_task` runs as a task of its own (one per page judged) and
// waits through the sleeper it is given, so that tests need not wait the 2 seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jev/call.hpp"
#include "jev/config.hpp"
#include "links/candidates.hpp"
#include "records/links.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::links {

inline constexpr double kMinLinkConfidence = 0.6;
inline constexpr double kMinAnchorConfidence = 0.6;
inline constexpr double kNoAnchorConfidence = -1.0;
inline constexpr std::chrono::seconds kRetryWait{2};
inline constexpr std::size_t kSummaryChars = 300;

// Waits the given time; the planner's is the runtime's steady timer.
using Sleep = std::function<tavro::rt::Task<void>(std::chrono::steady_clock::duration)>;

// The judge request for one source page.
struct PageRequest {
  nlohmann::json state;
  nlohmann::json questions;
};

// A candidate's two confidences.
struct ConfidencePair {
  double link = 0;
  double anchor = kNoAnchorConfidence;

  friend bool operator==(const ConfidencePair&, const ConfidencePair&) = default;
};

// The judge's answer for one job: a pair per candidate in candidate order with the reported
// input tokens, or the failure text (then no pairs and no tokens).
struct LinkJudgement {
  std::vector<ConfidencePair> pairs;
  std::int64_t input_tokens = 0;
  std::optional<std::string> error;
};

// A target's summary for the judge: its description, else its text, white space collapsed, cut
// to 300 characters followed by "…" when longer.
[[nodiscard]] std::string target_summary(const LinkPage& target);

// The `state` and `questions` documents for the job's source page and candidates.
[[nodiscard]] PageRequest plan_page_links(const LinkJob& job, std::span<const LinkPage> pages);

// Reads the answers to a request's questions into one pair per candidate: a missing or
// non-numeric answer is 0.0; a candidate without an anchor question keeps -1.
[[nodiscard]] std::vector<ConfidencePair> read_confidences(const nlohmann::json& questions,
                                                           std::size_t candidates,
                                                           const jev::Answers& answers);

// One judge call through `jev::call`; a failure holding "HTTP 429" or "HTTP 529" is tried once
// more after `sleep(kRetryWait)`, and the second result is final.
tavro::rt::Task<LinkJudgement> judge_page_task(jev::JevConfig config, PageRequest request,
                                               std::uint64_t timeout_seconds, Sleep sleep);

// The next suggestion of a judged job from candidate `next` on (moving `next` past it):
// candidates under 0.6 link confidence are passed over; an anchor under 0.6 is dropped.
[[nodiscard]] std::optional<records::LinkSuggestion> next_suggestion(
    const LinkJob& job, std::span<const LinkPage> pages, std::span<const ConfidencePair> pairs,
    std::size_t& next);

}  // namespace tavro_mox::links
