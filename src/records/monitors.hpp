#pragma once

// The records of monitors: the watched page (`monitors::Monitor`), the state a monitor keeps
// between runs (`monitors::WatchState` with its `monitors::Seen` entries) and the alerts monitors
// and scheduled probes raise (`monitors::Alert`, of an `AlertKind`).
//
// All are sent as MessagePack maps. Only the watch state is stored, as JSON in the `last_state`
// column of `monitors`: its three fields default when absent (an empty map, an empty text, 0),
// while both fields of a `Seen` are required.

#include <cstdint>
#include <map>
#include <string>

#include "records/checks.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// A page watched on an interval.
struct Monitor {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string keyword;
  RecipeWord recipe;
  std::int64_t interval_hours = 0;
  bool enabled = false;
  std::int64_t last_run_at = 0;
  std::int64_t last_score = 0;  // -1 before the first good run
  std::int64_t failures = 0;
  std::string created_at;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// One watched check as the last good run saw it.
struct Seen {
  CheckStatus status;
  std::string detail;

  friend bool operator==(const Seen&, const Seen&) = default;
};

// What a monitor saw on its last good run; `checks` is keyed by check id and written in
// ascending byte order of the keys.
struct WatchState {
  std::map<std::string, Seen> checks;
  std::string canonical;
  std::int32_t words = 0;

  friend bool operator==(const WatchState&, const WatchState&) = default;
};

constexpr auto describe(tavro::codec::type_t<Monitor>) {
  using namespace tavro::codec;
  using M = Monitor;
  return record<M>("Monitor", field<&M::id>("id"), field<&M::project_id>("project_id"),
                   field<&M::url>("url"), field<&M::keyword>("keyword"),
                   field<&M::recipe>("recipe"), field<&M::interval_hours>("interval_hours"),
                   field<&M::enabled>("enabled"), field<&M::last_run_at>("last_run_at"),
                   field<&M::last_score>("last_score"),
                   field<&M::failures>("failures", defaulted,
                                       doc("Consecutive failed runs; drives the retry backoff and "
                                           "is shown in the UI.")),
                   field<&M::created_at>("created_at"))
      .in("tavro_mox::monitors");
}

constexpr auto describe(tavro::codec::type_t<Seen>) {
  using namespace tavro::codec;
  return record<Seen>("Seen", field<&Seen::status>("status"), field<&Seen::detail>("detail"));
}

constexpr auto describe(tavro::codec::type_t<WatchState>) {
  using namespace tavro::codec;
  using W = WatchState;
  return record<W>("WatchState", field<&W::checks>("checks", defaulted),
                   field<&W::canonical>("canonical", defaulted),
                   field<&W::words>("words", defaulted));
}

// What an alert says happened: a monitor's score move or failed run, a red line a monitor saw
// crossed, or a scheduled probe's change of citation.
enum class AlertKind : std::uint8_t {
  regression,
  improved,
  error,
  ai_blocked,
  noindex,
  nosnippet,
  canonical_changed,
  content_drop,
  citation_gained,
  citation_lost,
  citation_misrepresented,
};

constexpr auto describe(tavro::codec::type_t<AlertKind>) {
  using namespace tavro::codec;
  return enumeration<AlertKind>(
             "AlertKind", variant("regression", "The score fell by at least 5 points."),
             variant("improved", "The score rose by at least 5 points."),
             variant("error", "The run could not fetch or audit the page."),
             variant("ai_blocked", "AI answer crawlers are blocked now."),
             variant("noindex", "The page is no longer indexable."),
             variant("nosnippet", "Engines may no longer quote the page."),
             variant("canonical_changed", "The canonical moved or was removed."),
             variant("content_drop", "The main text lost more than 35 % of at least 150 words."),
             variant("citation_gained", "An engine cites the page now."),
             variant("citation_lost", "An engine no longer cites the page."),
             variant("citation_misrepresented", "The judge found an engine misstating the page."))
      .in("tavro_mox::monitors")
      .doc("What an alert says happened. A stored alert may hold a kind this build does not know.");
}

// A row of `alerts`, raised by a monitor or a scheduled probe.
struct Alert {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t monitor_id = 0;
  std::string url;
  // As stored: a known kind, or one a later version wrote, kept as read.
  tavro::codec::OpenEnum<AlertKind> kind;
  std::string message;
  std::int64_t old_score = 0;
  std::int64_t new_score = 0;
  bool read = false;
  std::string created_at;

  friend bool operator==(const Alert&, const Alert&) = default;
};

constexpr auto describe(tavro::codec::type_t<Alert>) {
  using namespace tavro::codec;
  using A = Alert;
  return record<A>(
             "Alert", field<&A::id>("id"), field<&A::project_id>("project_id"),
             field<&A::monitor_id>("monitor_id"), field<&A::url>("url"),
             field<&A::kind>("kind",
                             doc("regression | improved | error, a red line (ai_blocked, noindex, "
                                 "nosnippet,\ncanonical_changed, content_drop), or a probe's "
                                 "citation_* kinds.")),
             field<&A::message>("message"), field<&A::old_score>("old_score"),
             field<&A::new_score>("new_score"), field<&A::read>("read"),
             field<&A::created_at>("created_at"))
      .in("tavro_mox::monitors");
}

}  // namespace tavro_mox::records
