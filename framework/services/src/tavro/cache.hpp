#pragma once

// An in-memory key-value map with optional expiry and a bounded size. Each entry holds a JSON
// value as its MessagePack encoding. Nothing is written to disk.
//
// The framework uses it as the page's cache (bound by CacheProvider, reached through
// "/__cache/") and as the private attempt counters of its rate limits
// (`increment_if_below` + `get`).
//
// Expiry: an entry with a time-to-live carries two deadlines, one on a clock that stands still
// while the machine sleeps (CLOCK_MONOTONIC on Linux) and one on the wall clock; it is expired
// as soon as either has been reached, so a time-to-live also counts the time spent asleep.
// Expired entries are not swept by a timer: a read that meets one removes it, and an insert that
// pushes the cache over a limit removes every expired entry before it evicts the least recently
// used ones.
//
// One mutex per cache serialises every operation, reads included (a read is a use); nothing
// waits while holding it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavro/error.hpp"
#include "tavro/provider.hpp"

namespace tavro::cache {

using Uptime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Ttl = std::chrono::nanoseconds;

// Where a cache reads the time; the system clocks unless a test gives its own.
struct Clocks {
  std::function<Uptime()> uptime = [] { return std::chrono::steady_clock::now(); };
  std::function<WallTime()> wall = [] { return std::chrono::system_clock::now(); };
};

struct Limits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_bytes = 64ULL * 1024 * 1024;  // keys and values together
};

// A time-to-live of `seconds`, saturated where nanoseconds cannot hold it (practically never).
[[nodiscard]] Ttl ttl_seconds(std::uint64_t seconds);

struct Deadlines {
  Uptime uptime;
  WallTime wall;
};

struct Entry {
  Bytes value;  // MessagePack; empty when the value could not be encoded
  std::optional<Deadlines> expiry;
  std::uint64_t last_use = 0;
};

// Hashes keys with a per-process random key (SipHash), so keys chosen from outside cannot be
// made to collide.
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept;
};

class Cache {
 public:
  explicit Cache(Limits limits = {}, Clocks clocks = {});

  [[nodiscard]] std::optional<nlohmann::json> get(std::string_view key) const;
  // A live entry's bytes (counting a use); an expired one is removed.
  [[nodiscard]] std::optional<Bytes> get_raw(std::string_view key) const;
  // Whether `get` gives a value (a read, so a use).
  [[nodiscard]] bool has(std::string_view key) const;
  void put(std::string key, const nlohmann::json& value, std::optional<Ttl> ttl = std::nullopt);
  // Stores only when the key has no live entry; says whether it stored.
  bool add(std::string key, const nlohmann::json& value, std::optional<Ttl> ttl = std::nullopt);
  // Removes the key's entry, live or expired; says whether there was one.
  bool forget(std::string_view key);
  void flush();
  // Adds `amount` to the key's integer (anything else counts as 0), wrapping at the signed
  // 64-bit limits; keeps a live entry's deadlines, a new counter has none. Gives the new value.
  std::int64_t increment(std::string key, std::int64_t amount);
  // Counts one more when the key's integer is below `ceiling`; the counting window starts with
  // the first counted call (a new or expired counter gets now + `ttl`) and is never extended.
  bool increment_if_below(std::string key, std::int64_t ceiling,
                          std::optional<Ttl> ttl = std::nullopt);

  [[nodiscard]] std::size_t len() const;
  [[nodiscard]] std::uint64_t bytes() const;

 private:
  struct Inner {
    std::mutex mutex;
    std::unordered_map<std::string, Entry, SeededHash, std::equal_to<>> entries;
    std::uint64_t bytes = 0;
    std::uint64_t uses = 0;
    Limits limits;
    Clocks clocks;

    [[nodiscard]] bool expired(const Entry& e) const;
    [[nodiscard]] std::optional<Deadlines> deadlines_after(std::optional<Ttl> ttl) const;
    void remove(decltype(entries)::iterator it);
    void insert(std::string key, Bytes value, std::optional<Deadlines> expiry);
    // The entry when it is live; an expired one is removed first.
    Entry* live(std::string_view key);
    std::int64_t counter(std::string_view key);
  };

  std::shared_ptr<Inner> inner_;
};

// Binds the page's cache (the default limits) under Cache.
class CacheProvider final : public ServiceProvider {
 public:
  void register_services(Container& container) override;
};

}  // namespace tavro::cache
