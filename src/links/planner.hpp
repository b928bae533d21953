#pragma once

// The internal-link planner: a stored crawl becomes a plan of internal links. Every crawled page
// read without error is a source; its candidates (links/candidates) go to the judge in one
// request per page (links/questions), at most 4 pages at a time, and the links the judge is
// confident about become suggestions. The plan, with one outcome per crawled page, token use and
// cost, is stored as a new `link_plans` row (links/store) and returned; nothing is written
// before that, so a run that fails leaves no row.
//
// One run is one call of `build_plan`, in the caller's task; the judge calls of a batch run as
// tasks of their own and hand their judgements back, which the planner puts in job order before
// it counts tokens and emits "links" progress. No locks; runs for the same crawl may overlap.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "jev/config.hpp"
#include "links/questions.hpp"
#include "records/links.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::links {

inline constexpr std::string_view kNeedsKey =
    "Internal links need a TypeSafe API key — add one under Citation probe in Settings (Ctrl+,).";
inline constexpr std::string_view kNoCrawl = "That crawl no longer exists.";
inline constexpr std::string_view kTooFewPages = "A link plan needs at least two crawled pages.";
inline constexpr std::string_view kNoLinks =
    "This crawl predates link tracking; crawl the site again, then plan.";

inline constexpr std::size_t kJudgeBatch = 4;
inline constexpr std::int64_t kJudgeTimeoutFloor = 10;
inline constexpr double kUsdPerMillionTokens = 0.042;

// The settings a run reads, loaded afresh for each run.
struct PlannerSettings {
  std::int64_t request_timeout = 20;  // seconds; the judge gets at least 10
  jev::JudgeSettings judge;
};

// What the planner uses of the application.
struct Services {
  tavro_db::Database db;
  std::function<tavro::rt::Task<PlannerSettings>()> settings;
  // Publishes one "links" event; empty when nobody listens. A failure to publish is ignored.
  std::function<void(const records::LinkProgress&)> emit;
  Sleep sleep;                                                 // the runtime's timer unless set
  std::function<std::chrono::steady_clock::time_point()> now;  // steady clock unless set
};

// `input_tokens` × 0.042 ÷ 1,000,000.
[[nodiscard]] double cost_usd(std::int64_t input_tokens);

// Plans the crawl's internal links and stores the plan; the plan with its row's id and creation
// time, or the sentence the user reads.
tavro::rt::Task<std::expected<records::LinkPlan, std::string>> build_plan(Services services,
                                                                          std::int64_t crawl_id);

}  // namespace tavro_mox::links
