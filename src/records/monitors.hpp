#pragma once

// The records of monitors: the watched page (`monitors::Monitor`), the state a monitor keeps
// between runs (`monitors::WatchState` with its `monitors::Seen` entries) and the alerts monitors
// and scheduled probes raise (`monitors::Alert`).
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
  std::string recipe;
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

// A row of `alerts`, raised by a monitor or a scheduled probe.
struct Alert {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t monitor_id = 0;
  std::string url;
  std::string kind;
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
