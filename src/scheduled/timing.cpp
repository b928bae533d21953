/*
 * Works out when a job is next due after a run, and whether that time has come; it keeps no state,
 * so the caller carries the failure count.
 */
#include "scheduled/timing.hpp"

#include <algorithm>

namespace tavro_mox::scheduled {

Schedule next_schedule(bool good, std::int64_t interval_hours, std::int64_t failures,
                       std::int64_t now) {
  const std::int64_t interval = std::max<std::int64_t>(interval_hours, 1) * 3600;
  if (good) return {now, 0, now + interval, false};
  if (failures >= 0 && failures < static_cast<std::int64_t>(kRetryDelays.size())) {
    const std::int64_t delay = std::min(kRetryDelays[static_cast<std::size_t>(failures)],
                                        std::max<std::int64_t>(interval, 60));
    // The stored time is set back so that `interval_elapsed` turns true after the delay: now
    // 100000, interval 86400 and delay 300 give 13900, due at 100300.
    return {now - interval + delay, failures + 1, now + delay, true};
  }
  return {now, failures + 1, now + interval, false};
}

std::string_view retry_note(const Schedule& next) {
  return next.early_retry ? "retrying with backoff"
                          : "early retries spent; next attempt at the normal interval";
}

bool interval_elapsed(std::int64_t last_run_at, std::int64_t interval_hours, std::int64_t now) {
  std::int64_t waited = 0;
  std::int64_t interval = 0;
  if (__builtin_sub_overflow(now, last_run_at, &waited)
      || __builtin_mul_overflow(interval_hours, std::int64_t{3600}, &interval)) {
    // Values too large to compute count as not yet due.
    return false;
  }
  return waited >= interval;
}

}  // namespace tavro_mox::scheduled
