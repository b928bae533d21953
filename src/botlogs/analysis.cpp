#include "botlogs/analysis.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "botlogs/agent_cache.hpp"
#include "botlogs/counts.hpp"
#include "botlogs/line.hpp"
#include "web/http/status.hpp"
#include "web/site/crawlers.hpp"

namespace tavro_mox::botlogs {

namespace {

namespace site = web::site;
using records::RobotsVerdict;

constexpr std::size_t kRows = site::KNOWN_BOTS.size();
// How many lines go by between two looks at how far the file has been read.
constexpr std::int64_t kLinesBetweenLooks = 4096;

// Keeps a line's time stamp past the line. A log's time stamps are nearly all of one length, so
// after the first the string's own room takes the bytes at once, without the general replace
// that `assign` goes through (a few per cent of the whole reading, measured).
void keep_time(std::string& kept, std::string_view time) {
  kept.resize(time.size());
  std::memcpy(kept.data(), time.data(), time.size());
}

// What one crawler did in the log so far: the report row's counts and times, and its paths.
struct Crawler {
  records::BotActivity row;
  TextCounts<std::int64_t> paths{kMaxPathsPerCrawler, kMaxPathBytesPerCrawler};

  void count(const LogLine& line) {
    ++row.hits;
    if (web::http::is_success(line.status)) {
      ++row.ok;
    } else if (line.status >= 300 && line.status <= 399) {
      ++row.redirect;
    } else if (line.status >= 400 && line.status <= 499) {
      ++row.client_error;
    } else if (line.status >= 500 && line.status <= 599) {
      ++row.server_error;
    }
    if (row.first_seen.empty()) row.first_seen.assign(line.time);
    keep_time(row.last_seen, line.time);
    // Once full, the map stops counting altogether, paths already in it included.
    if (!paths.full()) paths.add(line.path);
  }
};

RobotsVerdict verdict(const std::optional<site::RobotsTxt>& robots, const site::KnownBot& bot) {
  if (!robots) return RobotsVerdict::unknown;
  if (robots->empty) return RobotsVerdict::allowed;
  return site::is_disallowed(robots->groups, bot.robots_token, "/") ? RobotsVerdict::blocked
                                                                    : RobotsVerdict::allowed;
}

std::vector<records::PathHits> path_hits(const TextCounts<std::int64_t>& counts,
                                         std::size_t limit) {
  std::vector<records::PathHits> out;
  for (auto& [text, hits] : counts.ranked(limit)) out.push_back({std::move(text), hits});
  return out;
}

// The day counts per (day, registry row), keyed day × 32 + row.
class DailyCounts {
 public:
  void add(std::int64_t day, std::size_t row) {
    const std::int64_t key = day * 32 + static_cast<std::int64_t>(row);
    if (const auto it = counts_.find(key); it != counts_.end()) {
      ++it->second;
    } else if (counts_.size() < kMaxDailyKeys) {
      counts_.emplace(key, 1);
    }
  }

  // By day, then crawler name, both in ascending byte order.
  [[nodiscard]] std::vector<records::DailyHits> list() const {
    std::map<std::pair<std::int64_t, std::string_view>, std::int64_t> ordered;
    for (const auto& [key, hits] : counts_) {
      const std::int64_t row = ((key % 32) + 32) % 32;
      ordered.emplace(
          std::pair{(key - row) / 32, site::KNOWN_BOTS[static_cast<std::size_t>(row)].name}, hits);
    }
    std::vector<records::DailyHits> out;
    out.reserve(ordered.size());
    for (const auto& [key, hits] : ordered) {
      out.push_back({day_text(key.first), std::string(key.second), hits});
    }
    return out;
  }

 private:
  std::unordered_map<std::int64_t, std::int64_t> counts_;
};

}  // namespace

records::BotLogReport analyze(std::string file, LogSource& source,
                              const std::optional<web::site::RobotsTxt>& robots,
                              const ReadingSink& progress) {
  records::BotLogReport report;
  report.file = std::move(file);
  // The hundredths of the file read when progress was last told; -1 before the first time.
  std::int64_t told = -1;
  const auto tell = [&](bool last) {
    if (!progress) return;
    const std::uint64_t size = source.file_size();
    const std::uint64_t read = std::min(source.file_read(), size);
    const auto hundredths = size == 0 ? 100 : static_cast<std::int64_t>(read * 100 / size);
    if (!last && hundredths <= told) return;
    told = hundredths;
    progress({report.file, static_cast<std::int64_t>(read), static_cast<std::int64_t>(size),
              report.lines_read});
  };
  std::array<std::optional<Crawler>, kRows> crawlers;
  tell(false);
  DailyCounts daily;
  TextCounts<std::int64_t> unknown(kMaxUnknownAgents, kMaxUnknownAgentBytes);
  bool line_cap = false;
  AgentCache agents;
  DayKeys days;

  while (const auto text = source.next_line()) {
    if (report.lines_read == kMaxLines) {
      line_cap = true;
      break;
    }
    ++report.lines_read;
    if (report.lines_read % kLinesBetweenLooks == 0) tell(false);
    const auto line = parse_line(*text);
    if (!line) {
      ++report.lines_unparsed;
      continue;
    }
    ++report.total_requests;
    if (report.first_seen.empty()) report.first_seen.assign(line->time);
    keep_time(report.last_seen, line->time);

    const site::AgentClass agent = agents.classify(line->agent);
    if (agent.bot == nullptr) {
      if (agent.bot_like) unknown.add(line->agent);
      continue;
    }
    ++report.ai_requests;
    const auto row = static_cast<std::size_t>(agent.bot - site::KNOWN_BOTS.data());
    if (const auto day = days.of(line->time)) daily.add(*day, row);
    if (!crawlers[row]) crawlers[row].emplace();
    crawlers[row]->count(*line);
  }

  for (std::size_t row = 0; row < kRows; ++row) {
    const site::KnownBot& bot = site::KNOWN_BOTS[row];
    records::BotActivity activity;
    if (crawlers[row]) {
      activity = std::move(crawlers[row]->row);
      activity.unique_paths = static_cast<std::int64_t>(crawlers[row]->paths.size());
      activity.top_paths = path_hits(crawlers[row]->paths, kTopPaths);
    }
    activity.name = bot.name;
    activity.operator_name = bot.operator_;
    activity.purpose = site::as_str(bot.purpose);
    activity.robots = verdict(robots, bot);
    activity.robots_only = bot.robots_only;
    activity.blocked_but_visiting = crawlers[row] && activity.robots == RobotsVerdict::blocked;
    (crawlers[row] ? report.bots : report.absent).push_back(std::move(activity));
  }
  std::stable_sort(report.bots.begin(), report.bots.end(),
                   [](const auto& a, const auto& b) { return a.hits > b.hits; });

  report.daily = daily.list();
  report.unknown_agents = path_hits(unknown, kTopUnknownAgents);
  report.robots_source = !robots         ? kRobotsUnchecked
                         : robots->empty ? kRobotsMissing
                                         : kRobotsFetched;
  report.truncated = line_cap;
  tell(true);
  return report;
}

}  // namespace tavro_mox::botlogs
