#pragma once

// When scheduled work runs: the interval a job is stored with, whether it has elapsed, and the
// failure backoff that schedules the attempt after a failed run. Monitors and probe schedules
// keep the same three columns (`interval_hours`, `last_run_at`, `failures`) and go by these rules.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavro_mox::scheduled {

inline constexpr std::int64_t kMaxIntervalHours = 8760;

// The interval a new job is stored with: 1 to 8760 hours.
[[nodiscard]] constexpr std::int64_t clamp_interval(std::int64_t hours) {
  return hours < 1 ? 1 : (hours > kMaxIntervalHours ? kMaxIntervalHours : hours);
}

// The delays of the early retries after the first, second and third consecutive failure.
inline constexpr std::array<std::int64_t, 3> kRetryDelays = {900, 1800, 3600};

// When a job runs next.
struct Schedule {
  std::int64_t last_run_at = 0;  // the value stored; the job is due one interval after it
  std::int64_t failures = 0;
  std::int64_t next_attempt_at = 0;
  bool early_retry = false;  // a failed run with an early retry scheduled
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The schedule after a run that ended at `now`: a good run resets the failure count; a failed
// one is retried 15, 30 and 60 minutes later after the first three failures (never later than
// the interval), then at the normal interval.
[[nodiscard]] Schedule next_schedule(bool good, std::int64_t interval_hours, std::int64_t failures,
                                     std::int64_t now);

// What the run log adds to a failed run's reason: whether an early retry follows.
[[nodiscard]] std::string_view retry_note(const Schedule& next);

// Whether `interval_hours` have passed between `last_run_at` and `now`; stored values beyond
// what the arithmetic holds (a hand-edited row) never have.
[[nodiscard]] bool interval_elapsed(std::int64_t last_run_at, std::int64_t interval_hours,
                                    std::int64_t now);

}  // namespace tavro_mox::scheduled
