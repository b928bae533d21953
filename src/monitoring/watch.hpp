#pragma once

// The rules a monitor run judges a page by, free of the database: the watch state a good run
// keeps (`records::WatchState`, stored as compact JSON in `monitors.last_state`), the red lines
// and score moves that raise alerts; when a monitor is due (the backoff and the interval test
// are scheduled/timing's, shared with the probe schedules).
//
//   red-line rules, in order: ai_access, ai_edge → "ai_blocked"; robots_meta → "noindex";
//   snippet → "nosnippet" (each only when the check turned to "fail"); the canonical moved or
//   removed → "canonical_changed"; the main text lost more than 35 % of at least 150 words →
//   "content_drop". Score rules: 5 points down → "regression", 5 up → "improved". A failed
//   fetch → "error".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/monitors.hpp"
#include "records/page_report.hpp"
#include "scheduled/timing.hpp"

namespace tavro_mox::monitoring {

// The checks whose turn to "fail" is a red line, in the order the rules test them.
inline constexpr std::array<std::string_view, 4> kWatchedChecks = {"ai_access", "ai_edge",
                                                                   "robots_meta", "snippet"};

// An alert a run has decided on and not yet stored.
struct PendingAlert {
  records::AlertKind kind = records::AlertKind::error;
  std::string message;
  friend bool operator==(const PendingAlert&, const PendingAlert&) = default;
};

// The watch state of a good run's report: the watched checks it holds (a later check of the same
// id wins), its canonical and the words of its main text.
[[nodiscard]] records::WatchState watch_state(const records::PageReport& report);

// The stored form: compact JSON, keys in field order, check ids ascending.
[[nodiscard]] std::string state_to_json(const records::WatchState& state);
// A stored state, or none for a text that does not read as one (the empty text included).
[[nodiscard]] std::optional<records::WatchState> state_from_json(std::string_view text);

// Whether `check_id` was held by both states and went from another status to "fail".
[[nodiscard]] bool turned_fail(const records::WatchState& previous,
                               const records::WatchState& current, std::string_view check_id);

// A canonical as compared: trimmed of white space, trailing slashes removed.
[[nodiscard]] std::string_view canonical_key(std::string_view canonical);

// The red-line alerts between the last good run's state and this one's, in rule order.
[[nodiscard]] std::vector<PendingAlert> red_line_alerts(const records::WatchState& previous,
                                                        const records::WatchState& current);

// The score alert of a good run: none before the first score or for a move under 5 points.
[[nodiscard]] std::optional<PendingAlert> score_alert(std::int64_t last_score, std::int64_t score);

// Whether a report is a failed run: an error, or a status of 400 or higher.
[[nodiscard]] bool failed_fetch(const records::PageReport& report);
// Why a failed run failed: the report's error, else "HTTP <status>".
[[nodiscard]] std::string failure_reason(const records::PageReport& report);

// Whether a monitor is due at `now`: its interval has passed since `last_run_at`.
[[nodiscard]] bool is_due(const records::Monitor& monitor, std::int64_t now);

}  // namespace tavro_mox::monitoring
