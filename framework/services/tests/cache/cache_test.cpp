// The expiring cache with both of its clocks moved by hand: time-to-live on the uptime and the
// wall clock, the two size limits with least-recently-used eviction, and the counters.

#include "tavro/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavro::cache::Cache;

// The two clocks of a cache, each moved by hand.
struct Clocks {
  // Shared pointers, because the functions made by get() keep their own copies: a later run() or
  // sleep() still reaches the clocks the cache holds.
  std::shared_ptr<std::atomic<std::int64_t>> up = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(0);

  tavro::cache::Clocks get() const {
    // The real time is read once and captured as a fixed base, so between two calls of run() or
    // sleep() the time of the cache stands still, however slow the test is.
    const auto up_start = std::chrono::steady_clock::now();
    const auto wall_start = std::chrono::system_clock::now();
    return {[=, u = up] { return up_start + std::chrono::seconds(u->load()); },
            [=, w = wall] { return wall_start + std::chrono::seconds(w->load()); }};
  }
  // The machine runs: both clocks go on.
  void run(std::int64_t seconds) const {
    *up += seconds;
    *wall += seconds;
  }
  // The machine sleeps: only the wall clock goes on.
  void sleep(std::int64_t seconds) const { *wall += seconds; }
};

class CacheTest : public ::testing::Test {
 protected:
  // Must stay above `cache`: members are built in the order of declaration, and the cache's
  // initializer calls clocks.get().
  Clocks clocks;
  Cache cache{{}, clocks.get()};
};

TEST_F(CacheTest, AnEntryLivesForItsTimeToLiveAndAnExpiredReadRemovesIt) {
  cache.put("k", json{{"v", 1}}, 2s);
  clocks.run(1);
  EXPECT_EQ(cache.get("k"), json({{"v", 1}}));
  // Three seconds after the put, past the limit of two.
  clocks.run(2);
  EXPECT_EQ(cache.get("k"), std::nullopt);
  EXPECT_FALSE(cache.forget("k"));  // the read removed it
  // Without a time to live the entry has no deadline, so a million seconds later it is still
  // there.
  cache.put("forever", 1);
  clocks.run(1'000'000);
  EXPECT_TRUE(cache.has("forever"));
}

TEST_F(CacheTest, TimeAsleepCountsAgainstTheTimeToLive) {
  cache.put("k", 1, 60s);
  clocks.sleep(61);  // the uptime clock stood still, the wall clock did not
  EXPECT_FALSE(cache.has("k"));
}

TEST_F(CacheTest, AddStoresOnlyWhereNoLiveEntryIs) {
  cache.put("k", "old", 5s);
  EXPECT_FALSE(cache.add("k", "new"));
  EXPECT_EQ(cache.get("k"), json("old"));
  // Exactly the time to live: an entry has already expired at its deadline, not just after it.
  clocks.run(5);
  EXPECT_TRUE(cache.add("k", "new"));
  EXPECT_EQ(cache.get("k"), json("new"));
  // A stored null is an entry like others: get gives a JSON null for it, while a missing key gives
  // nullopt.
  EXPECT_TRUE(cache.add("other", nullptr));
  EXPECT_EQ(cache.get("other"), json(nullptr));
}

TEST_F(CacheTest, IncrementCountsFromZeroAndWraps) {
  struct Case {
    const char* name;
    std::optional<json> before;
    std::int64_t amount;
    std::int64_t expected;
  };
  // Values that are not integers in the signed 64-bit range count as 0, so "seven" plus 5 is 5.
  // The largest signed value plus 1 wraps to the smallest.
  const Case cases[] = {
      {"missing, up", std::nullopt, 1, 1},
      {"missing, down", std::nullopt, -1, -1},
      {"a text counts as 0", json("seven"), 5, 5},
      {"a float counts as 0", json(2.5), 1, 1},
      {"an unsigned integer past the signed range counts as 0",
       json(std::uint64_t{9'223'372'036'854'775'808ULL}), 3, 3},
      {"a negative integer", json(-4), 1, -3},
      {"the top wraps", json(std::int64_t{9'223'372'036'854'775'807}), 1,
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the counter of the case before, which the cases with no earlier value depend on.
    cache.flush();
    if (c.before) cache.put("n", *c.before);
    EXPECT_EQ(cache.increment("n", c.amount), c.expected);
    EXPECT_EQ(cache.get("n"), json(c.expected));
  }
}

TEST_F(CacheTest, AnExpiredCounterStartsAgainWithoutExpiry) {
  cache.put("n", 41, 1s);
  // The deadline is reached, so the increment starts from 0 and gives 1, not 42. The new counter
  // has no deadline of its own and outlives the next 1000 seconds.
  clocks.run(1);
  EXPECT_EQ(cache.increment("n", 1), 1);
  clocks.run(1'000);
  EXPECT_EQ(cache.get("n"), json(1));
  cache.put("m", 1, 10s);
  EXPECT_EQ(cache.increment("m", 1), 2);  // a live counter keeps its deadline
  clocks.run(10);
  EXPECT_FALSE(cache.has("m"));
}

TEST_F(CacheTest, IncrementIfBelowAdmitsUpToTheCeilingPerWindow) {
  std::vector<bool> admitted;
  // The first admitted call starts the 60-second window; the fourth finds the count at the ceiling
  // of 3.
  for (int i = 0; i < 4; ++i) admitted.push_back(cache.increment_if_below("ip", 3, 60s));
  EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false}));
  clocks.run(30);
  EXPECT_FALSE(cache.increment_if_below("ip", 3, 60s));  // the window is not extended
  // Now 60 seconds after the first call, so the window is over, and the count restarts at 1 even
  // though a refused call came at 30 seconds.
  clocks.run(30);
  EXPECT_TRUE(cache.increment_if_below("ip", 3, 60s));
  EXPECT_EQ(cache.get("ip"), json(1));
}

TEST_F(CacheTest, IncrementIfBelowNeverLosesACountUnderConcurrency) {
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  // Eight threads make 4000 attempts for 1000 places, so an increment lost between two threads
  // would let more than 1000 through. The hand-moved clocks stand still, so the window cannot end
  // during the run.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (cache.increment_if_below("shared", 1'000, 60s)) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1'000);
  EXPECT_EQ(cache.get("shared"), json(1'000));
}

TEST(CacheLimits, The10001stKeyEvictsTheLeastRecentlyUsed) {
  Cache cache;
  for (int i = 0; i < 10'000; ++i) cache.put("k" + std::to_string(i), i);
  EXPECT_EQ(cache.len(), 10'000u);
  EXPECT_TRUE(cache.has("k0"));  // a read protects the oldest key
  cache.put("k10000", 10'000);
  EXPECT_EQ(cache.len(), 10'000u);
  EXPECT_TRUE(cache.has("k0"));
  // The read of "k0" made "k1" the least recently used key.
  EXPECT_FALSE(cache.has("k1"));
  EXPECT_TRUE(cache.has("k10000"));
}

TEST(CacheLimits, BytesOverTheLimitEvictTheOldest) {
  Cache cache;
  const std::string mib(1024 * 1024, 'x');
  for (int i = 0; i < 64; ++i) cache.put("m" + std::to_string(i), mib);
  EXPECT_EQ(cache.len(), 63u);  // 64 values and their keys and headers pass 64 MiB
  EXPECT_FALSE(cache.has("m0"));
  EXPECT_TRUE(cache.has("m63"));
  EXPECT_LE(cache.bytes(), 64u * 1024 * 1024);
}

TEST(CacheLimits, AValueLargerThanTheLimitEmptiesTheCache) {
  Cache cache;
  cache.put("small", 1);
  // One byte over the limit on its own: evicting "small" does not make enough room, so the new
  // value goes as well.
  cache.put("huge", std::string(64 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(cache.len(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(CacheLimits, ExpiredEntriesGoBeforeLiveOnes) {
  Clocks clocks;
  // Room for two entries, so the third put has to remove one.
  Cache cache({2, 1'000'000}, clocks.get());
  cache.put("old", 1);
  cache.put("short", 2, 1s);
  // "short" has now expired, while "old" is the least recently used; eviction by use alone would
  // take "old".
  clocks.run(1);
  cache.put("new", 3);
  EXPECT_TRUE(cache.has("old"));
  EXPECT_TRUE(cache.has("new"));
}

TEST_F(CacheTest, ValuesComeBackAsStoredAndBytesAsMessagePack) {
  const json value = {{"list", {1, -2, 3.5, "four", nullptr, true}}, {"nested", {{"a", {}}}}};
  cache.put("v", value);
  EXPECT_EQ(cache.get("v"), value);
  cache.put("small", 5);
  // MessagePack writes a small positive integer as that single byte.
  EXPECT_EQ(cache.get_raw("small"), (tavro::Bytes{0x05}));
  cache.put("float", 1.0);
  // 1.0 would also fit a 32-bit float exactly, so it shows that the width is not reduced.
  EXPECT_EQ(cache.get_raw("float")->front(), 0xcb);  // 64-bit floats
}

TEST(CacheTtl, HugeTimesToLiveDoNotOverflow) {
  Cache cache;
  // Far more seconds than a clock's signed tick count can hold; a deadline that wrapped into the
  // past would make the entry expire at once.
  cache.put("k", 1, tavro::cache::ttl_seconds(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_TRUE(cache.has("k"));
}

}  // namespace
