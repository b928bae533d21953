/*
 * Reduces a page report to the few facts worth comparing between runs, and turns the difference
 * between two such states into alerts not yet stored. A good run's report becomes a state, the
 * state is kept as JSON, and the next good run reads it back as the previous side of the
 * comparison. Score moves are judged apart from the state, from two numbers. Nothing here keeps
 * data between calls.
 */
#include "monitoring/watch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "records/open_word.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::monitoring {

records::WatchState watch_state(const records::PageReport& report) {
  records::WatchState state;
  for (const records::Check& check : report.checks) {
    const std::string_view id = check.id.word();
    if (std::ranges::find(kWatchedChecks, id) == kWatchedChecks.end()) continue;
    // The detail is kept beside the status because the red-line messages quote it.
    state.checks.insert_or_assign(std::string(id), records::Seen{check.status, check.detail});
  }
  state.canonical = report.canonical;
  state.words = report.reader.words;
  return state;
}

std::string state_to_json(const records::WatchState& state) {
  return tavro::codec::json::to_string(state);
}

std::optional<records::WatchState> state_from_json(std::string_view text) {
  auto read = tavro::codec::json::read<records::WatchState>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool turned_fail(const records::WatchState& previous, const records::WatchState& current,
                 std::string_view check_id) {
  const auto before = previous.checks.find(std::string(check_id));
  const auto now = current.checks.find(std::string(check_id));
  // A check missing on either side raises nothing, so a newly watched check that already fails
  // gives no alert until it has been seen in another status.
  if (before == previous.checks.end() || now == current.checks.end()) return false;
  // Going from "fail" to "fail" does not count, so a lasting failure is reported once, at the
  // turn.
  return !(before->second.status == "fail") && now->second.status == "fail";
}

// The result is a view into the argument, which must outlive it. White space goes first, so that
// slashes before trailing blanks are found: "/guide// " gives "/guide".
std::string_view canonical_key(std::string_view canonical) {
  std::string_view key = tavro::text::trim_unicode(canonical);
  while (key.ends_with('/')) key.remove_suffix(1);
  return key;
}

namespace {

using records::AlertKind;

struct RedLine {
  std::string_view check;
  AlertKind kind;
  std::string_view message;  // "{}" is the check's current detail
};

// The messages are formatted at run time, so a placeholder without an argument would throw there
// instead of failing the build. Two rows share a kind, so both checks turning in one run give two
// alerts.
constexpr RedLine kRedLines[] = {
    {"ai_access", AlertKind::ai_blocked, "AI answer crawlers are blocked now. {}"},
    {"ai_edge", AlertKind::ai_blocked, "AI answer crawlers are blocked now. {}"},
    {"robots_meta", AlertKind::noindex, "The page is no longer indexable. {}"},
    {"snippet", AlertKind::nosnippet, "Engines may no longer quote the page. {}"},
};

// The main text shrank by more than 35 % from at least 150 words.
std::optional<PendingAlert> content_drop(std::int64_t before, std::int64_t now) {
  // Whole-number arithmetic keeps the limit exact: from 200 words, 130 raise nothing (13000
  // against 13000), while 129 do, reported as 100 - 64 = 36 % gone. The lower bound of 150 also
  // rules out a division by zero.
  if (before < 150 || now * 100 >= before * 65) return std::nullopt;
  const std::int64_t gone = 100 - (now * 100 / before);
  return PendingAlert{AlertKind::content_drop,
                      fmt::format("The main text fell from {} to {} words ({} % gone). A new "
                                  "template, a menu in front of <main>, or content behind "
                                  "JavaScript can do this.",
                                  before, now, gone)};
}

}  // namespace

std::vector<PendingAlert> red_line_alerts(const records::WatchState& previous,
                                          const records::WatchState& current) {
  std::vector<PendingAlert> alerts;
  for (const RedLine& line : kRedLines) {
    if (!turned_fail(previous, current, line.check)) continue;
    // `at` finds its key, since `turned_fail` has just seen the check in the current state.
    const std::string& detail = current.checks.at(std::string(line.check)).detail;
    alerts.push_back({line.kind, fmt::format(fmt::runtime(line.message), detail)});
  }
  // Without an earlier canonical there is nothing to have moved, so a first one raises no alert.
  // The trimmed keys decide, while the messages show the addresses as stored.
  if (!previous.canonical.empty()
      && canonical_key(previous.canonical) != canonical_key(current.canonical)) {
    if (current.canonical.empty()) {
      alerts.push_back(
          {records::AlertKind::canonical_changed,
           fmt::format("The canonical link was removed (it pointed to {}).", previous.canonical)});
    } else {
      alerts.push_back({records::AlertKind::canonical_changed,
                        fmt::format("The canonical moved: {} \u2192 {}", previous.canonical,
                                    current.canonical)});
    }
  }
  if (auto drop = content_drop(previous.words, current.words)) alerts.push_back(std::move(*drop));
  return alerts;
}

std::optional<PendingAlert> score_alert(std::int64_t last_score, std::int64_t score) {
  // A negative last score means that no score has been recorded yet.
  if (last_score < 0) return std::nullopt;
  // From 80, a score of 75 is a regression, 85 an improvement, and 76 to 84 raise nothing.
  if (score <= last_score - 5) {
    return PendingAlert{records::AlertKind::regression,
                        fmt::format("Score dropped {} \u2192 {}", last_score, score)};
  }
  if (score >= last_score + 5) {
    return PendingAlert{records::AlertKind::improved,
                        fmt::format("Score improved {} \u2192 {}", last_score, score)};
  }
  return std::nullopt;
}

bool failed_fetch(const records::PageReport& report) {
  return !report.error.empty() || report.status_code >= 400;
}

// Meant for a report that `failed_fetch` accepts; for a good one it would return its status, such
// as "HTTP 200".
std::string failure_reason(const records::PageReport& report) {
  if (!report.error.empty()) return report.error;
  return fmt::format("HTTP {}", report.status_code);
}

// `kDueMonitorsQuery` states the same test in SQL, so a change to one needs the same change in the
// other.
bool is_due(const records::Monitor& monitor, std::int64_t now) {
  return scheduled::interval_elapsed(monitor.last_run_at, monitor.interval_hours, now);
}

}  // namespace tavro_mox::monitoring
