#pragma once

// The page's small persistent key-value store: text keys to JSON values, kept in memory and
// written back to "settings.json" in the framework's data folder a short moment after each
// change.
//
// Writes are coalesced: the first change schedules one flush task that waits 250 ms and then
// writes the whole map on the blocking pool, so a burst of changes costs one write. A write goes
// through a fresh temporary file beside the target, flushed to disk and renamed over it, so
// "settings.json" is always either the complete old file or the complete new one; the previous
// file is kept as "settings.json.bak", which loading falls back to.
//
// The store reports nothing: a failed write is invisible, the map in memory stays authoritative
// and the next change tries again. The lock guards the map only while it is copied or changed,
// never during serialisation or file work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"

namespace tavro::store {

using Map = std::map<std::string, nlohmann::json>;  // keys in ascending byte order
using Duration = std::chrono::steady_clock::duration;
// How the flush task waits (rt::sleep unless a test gives its own).
using Sleep = std::function<rt::Task<void>(Duration)>;

inline constexpr std::chrono::milliseconds kFlushDelay{250};
inline constexpr std::string_view kFileName = "settings.json";

// The file's sibling with the extension replaced: "settings.json" → "settings.json.bak" for
// "json.bak".
[[nodiscard]] std::filesystem::path sibling(const std::filesystem::path& file,
                                            std::string_view extension);

// The file's top-level JSON object, or none when the file cannot be read as UTF-8 text, holds
// anything but one object (white space around it aside), or is not JSON at all. Nothing is
// reported.
[[nodiscard]] std::optional<Map> read_json_file(const std::filesystem::path& path);

// What a store in `file` starts with: the file, else its backup, else nothing.
[[nodiscard]] Map load(const std::filesystem::path& file);

// The state shared by every Store handle and the pending flush task.
struct Inner {
  std::optional<std::filesystem::path> path;
  std::mutex mutex;
  Map map;
  std::atomic<bool> flush_scheduled{false};
  Sleep sleep;
  std::atomic<std::uint64_t> writes{0};  // files written so far
};

// Writes the map as pretty JSON (two-space indentation, keys in ascending order): the old file
// is copied to the backup first, the new text goes through a temporary file and a rename. True
// when the new file is in place; false without a path or on any failure.
bool write_file(Inner& inner);

// The delayed write: waits 250 ms, clears the scheduled flag (so later changes schedule a new
// flush instead of being lost), then writes on the blocking pool.
rt::Task<void> flush_task(std::shared_ptr<Inner> inner);

class Store {
 public:
  // A store kept in `file` (none: in memory only, never loaded or written) that starts with
  // `initial` and nothing pending.
  explicit Store(std::optional<std::filesystem::path> file, Map initial = {}, Sleep sleep = {});
  // A store kept in `file`, loaded as `load` says.
  static Store open(std::optional<std::filesystem::path> file, Sleep sleep = {});

  Store(const Store&) = default;
  Store& operator=(const Store&) = default;
  Store(Store&&) = default;
  Store& operator=(Store&&) = default;
  // The last handle writes the file once more when no flush task still holds the state (that
  // task writes instead), so changes of the last moments reach the disk.
  ~Store();

  [[nodiscard]] Map all() const;
  [[nodiscard]] std::optional<nlohmann::json> get(std::string_view key) const;
  // Inserts or replaces, then schedules a flush.
  void set(std::string key, nlohmann::json value);
  // Removes the key; schedules a flush only when it was there. Says whether it was.
  bool erase(std::string_view key);
  // Empties the store and writes "{}" at once on the calling thread; says whether the write
  // succeeded.
  bool clear();
  // Schedules the delayed write on the calling thread's runtime; without one (or without a
  // runtime that still takes work) writes at once. At most one flush task waits at a time.
  void schedule_flush();

  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return inner_->path; }
  [[nodiscard]] std::uint64_t writes() const { return inner_->writes.load(); }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace tavro::store
