/*
 * Turns cached JSON values into attempt counts and decides, from the admitted instants kept per
 * key, whether one more call fits the window.
 */
#include "tavro/ratelimit.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace tavro::ratelimit {

std::int64_t counter_value(const std::optional<nlohmann::json>& value) {
  if (!value) return 0;
  // Tested first because is_number_integer also holds for unsigned values, and one above the
  // signed maximum would not fit.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

bool RateGate::admit(std::uint8_t key, Limit limit, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  auto& calls = calls_[key];
  std::erase_if(calls, [&](Clock::time_point t) {
    // With a 10 s window an age of 9.9 s floors to 9 and still counts; at 10 s it is dropped.
    return t <= now && std::chrono::floor<std::chrono::seconds>(now - t) >= limit.window;
  });
  if (calls.size() >= limit.max_calls) return false;
  calls.push_back(now);
  return true;
}

}  // namespace tavro::ratelimit
