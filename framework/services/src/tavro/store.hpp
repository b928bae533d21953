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
// Nothing the user wrote is dropped:
// - a "settings.json" that cannot be read is kept aside under a dated name
//   ("settings.json.unreadable-20261216-160423") before the backup or an empty store is used, and
//   `notice` says so in a sentence;
// - a failed write reaches whoever waits for it (`saved`) as a sentence; the map in memory stays
//   authoritative and the next change tries again;
// - several processes may share the file: a write holds an advisory lock on "settings.json.lock",
//   re-reads the file and applies only this store's own changes to it, so a key another process
//   wrote is never dropped;
// - temporary files that an interrupted write left ("settings.json.tmp-" and 16 hex digits) are
//   swept when the store is opened, under the same lock.
// The lock guards the map only while it is copied or changed, never during serialisation or file
// work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/signal.hpp"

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

// What loading found: the content and, when the file could not be read and was kept aside, the
// sentence that tells the user.
struct Loaded {
  Map map;
  std::optional<std::string> notice;
};

// What a store in `file` starts with: the file, else its backup, else nothing. A file that
// exists but cannot be read is renamed to its dated name first (never deleted); leftover
// temporary files of interrupted writes are removed.
[[nodiscard]] Loaded load(const std::filesystem::path& file);

// The name an unreadable file is kept under: "<file>.unreadable-YYYYMMDD-HHMMSS" (UTC).
[[nodiscard]] std::filesystem::path kept_aside_name(const std::filesystem::path& file,
                                                    std::chrono::system_clock::time_point at);

// Whether `name` is one of the store's own temporary files for `file`: the file's name,
// ".tmp-" and 16 lower-case hexadecimal digits.
[[nodiscard]] bool is_own_temporary(std::string_view name, std::string_view file_name);

// Why a write did not reach the disk; its message is the sentence the page shows.
struct WriteError {
  std::error_code code;
  [[nodiscard]] std::string message() const;
};
using Written = std::expected<void, WriteError>;

// One change not yet on disk: the new value (none: erased) and the change's number.
struct Change {
  std::optional<nlohmann::json> value;
  std::uint64_t number = 0;
};

// The state shared by every Store handle and the pending flush task.
struct Inner {
  std::optional<std::filesystem::path> path;
  std::mutex mutex;
  Map map;
  // Guarded by `mutex`: this store's changes not yet written, the number of the newest change,
  // the number of a clear not yet written (0: none), the newest change on disk and the newest
  // change a failed write covered, with its failure.
  std::map<std::string, Change> pending;
  std::uint64_t changes = 0;
  std::uint64_t cleared = 0;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  WriteError failure;
  std::atomic<bool> flush_scheduled{false};
  Sleep sleep;
  std::atomic<std::uint64_t> writes{0};  // files written so far
  rt::Signal done;                       // notified after every write attempt
  std::optional<std::string> notice;
};

// Writes the store: under the file lock, the file on disk (else, when it is missing or cannot be
// read, the map in memory) with this store's pending changes applied, as pretty JSON (two-space
// indentation, keys in ascending order); the old file is copied to the backup first, the new
// text goes through a temporary file and a rename. Afterwards the map holds what was written
// plus any change made meanwhile. Fails without a path too.
Written write_file(Inner& inner);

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
  // Inserts or replaces, then schedules a flush. Returns the change's number for `saved`.
  std::uint64_t set(std::string key, nlohmann::json value);
  // Removes the key; schedules a flush only when it was there. Says whether it was.
  bool erase(std::string_view key);
  // Empties the store and writes "{}" at once on the calling thread.
  Written clear();
  // The number of the newest change, for `saved`.
  [[nodiscard]] std::uint64_t changes() const;
  // Completes when the write that carries change `number` has been tried: success once it is on
  // disk, the failure when that write failed. A store without a path has nothing to wait for.
  rt::Task<Written> saved(std::uint64_t number) const;
  // The sentence about an unreadable file that loading kept aside, if any.
  [[nodiscard]] const std::optional<std::string>& notice() const { return inner_->notice; }
  // Schedules the delayed write on the calling thread's runtime; without one (or without a
  // runtime that still takes work) writes at once. At most one flush task waits at a time.
  void schedule_flush();

  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return inner_->path; }
  [[nodiscard]] std::uint64_t writes() const { return inner_->writes.load(); }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace tavro::store
