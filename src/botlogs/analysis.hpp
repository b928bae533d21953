#pragma once

// The analysis of one access log for AI-crawler activity, in one pass: which crawlers of the
// registry came, how often, what they got, which pages they wanted and on which days, which
// never came, what the site's robots.txt says about each, and which unknown agents look like
// crawlers. It never fails and touches neither the network, the database nor the clock.
//
// Per line the work is one parse, one pass of the agent classifier and, for a crawler's line,
// a few lookups in bounded maps; nothing is allocated for a text already counted.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "botlogs/intake.hpp"
#include "records/botlogs.hpp"
#include "web/site/robots.hpp"

namespace tavro_mox::botlogs {

// Lines counted from one log; the next one sets the report's `truncated`.
inline constexpr std::int64_t kMaxLines = 5'000'000;
// Bounds of the maps. The byte bounds are far beyond what real logs reach; they keep a log of
// long unique lines from growing the maps with the file.
inline constexpr std::size_t kMaxPathsPerCrawler = 5'000;
inline constexpr std::size_t kMaxPathBytesPerCrawler = 4 << 20;
inline constexpr std::size_t kMaxDailyKeys = 10'000;
inline constexpr std::size_t kMaxUnknownAgents = 10'000;
inline constexpr std::size_t kMaxUnknownAgentBytes = 16 << 20;
inline constexpr std::size_t kTopPaths = 10;
inline constexpr std::size_t kTopUnknownAgents = 20;

inline constexpr std::string_view kRobotsUnchecked =
    "no robots.txt checked \u2014 verdicts unknown";
inline constexpr std::string_view kRobotsMissing = "no robots.txt (everything allowed)";
inline constexpr std::string_view kRobotsFetched = "robots.txt fetched from the project's site";

// Where the reading is, told while it runs: at the start, then each time another hundredth of
// the file has been read, and once at the end.
using ReadingSink = std::function<void(const records::BotLogProgress&)>;

// Reads `source` to its end (or to the 5,000,000-line cap) and reports on it. `robots` is the
// site's robots.txt, none when none could be consulted; a site without one is a parsed record
// with no groups and `empty` set. `file` is copied into the report (and into each progress
// record `progress` gets). The caller adds what the source says after the last line (its
// `truncated` flag and any damage).
[[nodiscard]] records::BotLogReport analyze(std::string file, LogSource& source,
                                            const std::optional<web::site::RobotsTxt>& robots,
                                            const ReadingSink& progress = {});

}  // namespace tavro_mox::botlogs
