/*
 * Checks how a counter is read from a cached JSON value, how a limiter reports the attempts held
 * in a cache, and how a gate admits calls within a time window. No test sleeps: FakeCache compares
 * expiries with its own now, and RateGate is handed the instant of each call. The limiter test
 * increments the cache directly and reads through the limiter, which shares the same cache object.
 */
#include "tavro/ratelimit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using nlohmann::json;
using tavro::ratelimit::Limit;
using tavro::ratelimit::RateGate;
using namespace std::chrono_literals;

TEST(CounterValue, ReadsOnlySignedIntegers) {
  struct Case {
    std::optional<json> value;
    std::int64_t want;
  };
  // The largest uint64 does not fit the signed result and reads as 0; a plain cast would turn it
  // into -1.
  const Case cases[] = {
      {std::nullopt, 0},
      {json(3), 3},
      {json(-4), -4},
      {json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {json(std::numeric_limits<std::uint64_t>::max()), 0},
      {json(2.5), 0},
      {json("3"), 0},
      {json::array({1}), 0},
      {json(nullptr), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::ratelimit::counter_value(c.value), c.want)
        << (c.value ? c.value->dump() : "absent");
  }
}

// A stand-in for the expiring cache: entries with an expiry on a clock the test moves.
struct FakeCache {
  struct Entry {
    json value;
    std::chrono::seconds expires;
  };
  // std::less<> lets get look up a string_view without building a std::string.
  std::map<std::string, Entry, std::less<>> entries;
  std::chrono::seconds now{0};

  std::optional<json> get(std::string_view key) const {
    const auto it = entries.find(key);
    // An entry is already gone at the instant of its expiry: one made at 0 with a ttl of 60 s is
    // found at 59 s and absent at 60 s.
    if (it == entries.end() || it->second.expires <= now) return std::nullopt;
    return it->second.value;
  }
  bool increment_if_below(const std::string& key, std::uint32_t max, std::chrono::seconds ttl) {
    auto it = entries.find(key);
    if (it == entries.end() || it->second.expires <= now) {
      // The expiry is set only when a counter starts, so later increments do not prolong it.
      entries[key] = {json(0), now + ttl};
      it = entries.find(key);
    }
    const auto n = it->second.value.get<std::int64_t>();
    if (n >= max) return false;
    it->second.value = n + 1;
    return true;
  }
};

TEST(RateLimiter, CountsAttemptsUntilTheEntryExpires) {
  auto cache = std::make_shared<FakeCache>();
  const tavro::ratelimit::RateLimiter<FakeCache> limiter(cache);
  EXPECT_EQ(limiter.attempts("tool:x"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache->increment_if_below("tool:x", 3, 60s));
  EXPECT_EQ(limiter.attempts("tool:x"), 3);
  EXPECT_FALSE(cache->increment_if_below("tool:x", 3, 60s));
  EXPECT_EQ(limiter.attempts("tool:x"), 3);
  cache->now = 60s;
  EXPECT_EQ(limiter.attempts("tool:x"), 0);

  // now is 60 s here, so an expiry of 3600 s keeps both entries live and the zeros come from their
  // types.
  cache->entries["odd"] = {json(2.5), 3600s};
  cache->entries["text"] = {json("many"), 3600s};
  EXPECT_EQ(limiter.attempts("odd"), 0);
  EXPECT_EQ(limiter.attempts("text"), 0);
}

TEST(RateGate, AdmitsAtMostMaxCallsPerWindow) {
  RateGate gate;
  const auto t0 = RateGate::Clock::time_point{} + 1000s;
  const Limit updater{60s, 6};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(gate.admit(13, updater, t0 + i * 1s)) << i;
  EXPECT_FALSE(gate.admit(13, updater, t0 + 10s));
  // Refused calls were not counted: the wait ends 60 s after the first admitted call.
  EXPECT_FALSE(gate.admit(13, updater, t0 + 59s + 999ms));
  EXPECT_TRUE(gate.admit(13, updater, t0 + 60s));
  // The calls at 1 to 5 s and the one at 60 s still fill all six places; at 61 s the call made at
  // 1 s drops out.
  EXPECT_FALSE(gate.admit(13, updater, t0 + 60s + 500ms));
  EXPECT_TRUE(gate.admit(13, updater, t0 + 61s));

  // Each key has its own list.
  const Limit install{10s, 1};
  EXPECT_TRUE(gate.admit(14, install, t0));
  EXPECT_FALSE(gate.admit(14, install, t0 + 9s));
  EXPECT_TRUE(gate.admit(14, install, t0 + 10s));
}

TEST(RateGate, KeepsInstantsThatLieInTheFuture) {
  RateGate gate;
  const auto t0 = RateGate::Clock::time_point{} + 1000s;
  const Limit one{10s, 1};
  EXPECT_TRUE(gate.admit(1, one, t0 + 100s));
  // Time steps back by 100 s here. The admitted instant now lies ahead, yet it still counts, and
  // it blocks until its own window ends at 110 s.
  EXPECT_FALSE(gate.admit(1, one, t0));
  EXPECT_FALSE(gate.admit(1, one, t0 + 109s));
  EXPECT_TRUE(gate.admit(1, one, t0 + 110s));
}

}  // namespace
