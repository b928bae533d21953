#pragma once

// Attempt counters and sliding-window gates for the costly operations of the framework.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavro::ratelimit {

// The attempts a cached counter value stands for: a JSON integer within the signed 64-bit range
// as it is (negative included); anything else, or no value, is 0.
[[nodiscard]] std::int64_t counter_value(const std::optional<nlohmann::json>& value);

// A handle on the expiring cache whose entries are the attempt counters. Counting an attempt is
// the cache's own `increment_if_below` (test and add under one lock); this only reads. `Cache`
// is the framework's cache service, whose `get(key)` yields an optional JSON value.
template <class Cache>
class RateLimiter {
 public:
  explicit RateLimiter(std::shared_ptr<Cache> cache) : cache_(std::move(cache)) {}

  // The attempts counted under `key`; 0 for an absent, expired or malformed counter.
  [[nodiscard]] std::int64_t attempts(std::string_view key) const {
    return counter_value(cache_->get(key));
  }

 private:
  std::shared_ptr<Cache> cache_;
};

// The limit of one gate: at most `max_calls` admitted calls within `window`.
struct Limit {
  std::chrono::seconds window;
  std::size_t max_calls;
};

// A sliding-window gate per key (a route capability): it remembers the monotonic instants of
// the admitted calls of each key. One mutex for all keys, held only while one list is pruned
// and checked; stale instants go lazily, at the next check of the same key.
class RateGate {
 public:
  using Clock = std::chrono::steady_clock;

  // Admits a call under `key` when fewer than `limit.max_calls` earlier admitted calls are
  // younger than the window (age in whole seconds; instants in the future count as young).
  // An admitted call is recorded; a refused one is not, so refusals never extend the wait.
  [[nodiscard]] bool admit(std::uint8_t key, Limit limit, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint8_t, std::vector<Clock::time_point>> calls_;
};

}  // namespace tavro::ratelimit
