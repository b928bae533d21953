/*
 * Keeps settings as a map of JSON values in memory and merges its changes into a file that other
 * processes may write too. set, erase and clear number their changes under the mutex; write_file
 * lays the pending ones over the file's current content, replaces the file and wakes saved, which
 * waits for a given number. Writes are delayed and gathered when an executor is current, and
 * otherwise made at once. The file lock is taken before the mutex, and the mutex is not held
 * during file work, so readers do not wait for the disk.
 */
#include "tavro/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/text.hpp"

namespace tavro::store {

namespace fs = std::filesystem;

// The last extension is replaced, so the new one has to repeat "json": "settings.json" with
// "json.bak" gives "settings.json.bak".
fs::path sibling(const fs::path& file, std::string_view extension) {
  fs::path out = file;
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

// A missing file, bad UTF-8, malformed JSON and a top-level value other than an object all give
// none; load tells a missing file from a damaged one by its own lstat.
std::optional<Map> read_json_file(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text || !text::valid_utf8(*text)) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // parse failures come back as "discarded"
  Map out;
  for (auto& [key, member] : value.items()) out.emplace(key, std::move(member));
  return out;
}

namespace {

// An advisory lock on "<file>.lock", held while a write reads, merges and renames, and while
// loading sweeps and keeps an unreadable file aside. Where the lock file cannot be made (a
// read-only folder) nothing is held: nothing can be written there either.
class FileLock {
 public:
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
  // lock. Each FileLock opens the file anew, and flock belongs to that opening, so two threads of
  // one process exclude each other as well.
  explicit FileLock(const fs::path& file)
      : fd_(::open(sibling(file, "json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0600)) {
    if (fd_ < 0) return;
    // A signal can interrupt the wait; only then is the call repeated.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_;
};

constexpr std::size_t kTempDigits = 16;

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The OS's message with a lower-case first letter, to stand inside a sentence.
std::string reason(const std::error_code& code) {
  std::string text = code.message();
  // "Permission denied" becomes "permission denied"; a second capital marks an abbreviation, which
  // stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z'
      && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The stamp is in UTC and is appended after the whole name, so the original extension stays
// visible.
fs::path kept_aside_name(const fs::path& file, std::chrono::system_clock::time_point at) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  (void)std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path out = file;
  out += std::string(".unreadable-") + stamp;
  return out;
}

// Accepts the file's name, ".tmp-" and exactly 16 lower-case hexadecimal digits. The strict form
// keeps the sweep from deleting a user's file that merely begins alike.
bool is_own_temporary(std::string_view name, std::string_view file_name) {
  const std::string prefix = std::string(file_name) + ".tmp-";
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempDigits) return false;
  return is_lower_hex(name.substr(prefix.size()));
}

namespace {

// The caller must hold the file lock: writers create their temporaries under it, so one found now
// was left by a write that never finished.
std::size_t sweep_locked(const fs::path& file) {
  std::size_t removed = 0;
  std::error_code ec;
  const std::string file_name = file.filename().string();
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_own_temporary(name, file_name)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// Gives `file` the new name `aside` unless a file has that name: 0, EEXIST, or the error.
int keep_as(const fs::path& file, const fs::path& aside) {
  // link fails when the new name is taken, whereas rename would replace that file. The old name
  // goes only after the new one exists, so the content keeps at least one name throughout.
  if (::link(file.c_str(), aside.c_str()) == 0) {
    (void)::unlink(file.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // A file system without hard links: a rename, after looking that the name is free.
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0) return EEXIST;
  return ::rename(file.c_str(), aside.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Loaded load(const fs::path& file) {
  Loaded out;
  // Held to the end, so that no writer that takes the lock can replace the file between the failed
  // read and the renaming.
  const FileLock held(file);
  (void)sweep_locked(file);
  if (auto map = read_json_file(file)) {
    out.map = std::move(*map);
    return out;
  }
  struct stat st {};
  // lstat also sees a link without a target. When nothing is there, as on a first start, the
  // backup or an empty map is used without a notice.
  const bool present = ::lstat(file.c_str(), &st) == 0;
  auto backup = read_json_file(sibling(file, "json.bak"));
  if (backup) out.map = std::move(*backup);
  if (!present) return out;
  const std::string starts_with =
      backup ? "the copy it kept before the last change" : "its default settings";
  // Under a name no other file has: a second damaged file within the same second gets "-2".
  const fs::path dated = kept_aside_name(file, std::chrono::system_clock::now());
  fs::path aside = dated;
  int kept = -1;
  // Only a taken name leads to another try, with "-2", then "-3" and so on; success or a different
  // error ends the loop.
  for (int n = 2; (kept = keep_as(file, aside)) == EEXIST; ++n) {
    aside = dated;
    aside += fmt::format("-{}", n);
  }
  if (kept == 0) {
    out.notice = fmt::format(
        "The settings file {} could not be read. It was kept as {} beside it, and the app starts "
        "with {}.",
        file.string(), aside.filename().string(), starts_with);
  } else {
    out.notice = fmt::format(
        "The settings file {} could not be read, and it could not be kept aside ({}). The app "
        "starts with {}.",
        file.string(), reason(std::error_code(kept, std::system_category())), starts_with);
  }
  return out;
}

std::string WriteError::message() const {
  return fmt::format(
      "The change could not be saved: {}. The settings file keeps its earlier content.",
      reason(code));
}

Written write_file(Inner& inner) {
  if (!inner.path) {
    return std::unexpected(WriteError{std::make_error_code(std::errc::no_such_file_or_directory)});
  }
  const fs::path& path = *inner.path;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows in the write below
  // Taken before the pending changes are copied and held until the function returns, so that
  // reading, merging and replacing form one step for the writers that share the lock.
  const FileLock held(path);

  // What this store changed, taken under the file lock so that an earlier write of this process
  // cannot land after a later one.
  std::map<std::string, Change> pending;
  std::uint64_t number = 0;
  std::uint64_t cleared = 0;
  Map merged;
  {
    const std::lock_guard lock(inner.mutex);
    pending = inner.pending;
    number = inner.changes;
    cleared = inner.cleared;
    // The map in memory is only the fallback base, for a file that is missing or unreadable.
    merged = inner.map;
  }
  if (cleared == 0) {
    // Another process may have written keys since: its file is the base.
    if (auto disk = read_json_file(path)) merged = std::move(*disk);
  } else {
    // After a clear the file's old keys must not come back, so the base is empty. If clear took
    // number 7 and a set took 8, the result holds just the key of change 8.
    merged.clear();
  }
  // Keys this store did not change keep the value from the base; a change without a value is an
  // erasure.
  for (const auto& [key, change] : pending) {
    if (change.value) {
      merged.insert_or_assign(key, *change.value);
    } else {
      merged.erase(key);
    }
  }

  // The pending changes stay in place after a failure, so the next write tries them again. Waiters
  // up to this number learn of the failure.
  const auto fail = [&inner, number](std::error_code code) -> Written {
    {
      const std::lock_guard lock(inner.mutex);
      inner.failed = std::max(inner.failed, number);
      inner.failure = WriteError{code};
    }
    inner.done.notify_all();
    return std::unexpected(WriteError{code});
  };

  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : merged) object[key] = value;
  std::string text;
  try {
    text = object.dump(2);
  } catch (const nlohmann::json::exception&) {
    return fail(std::make_error_code(std::errc::illegal_byte_sequence));  // not UTF-8
  }
  // This is the prefix is_own_temporary looks for, used for the backup too, so that load can sweep
  // what an interrupted write leaves.
  const std::string temp_prefix = path.filename().string() + ".tmp-";
  // The earlier content is copied as it is before it is replaced, and load falls back on that
  // copy. A failed copy does not stop the save.
  if (fs::exists(path, ec)) {
    if (auto previous = platform::read_file(path)) {
      (void)platform::write_file_atomically(sibling(path, "json.bak"), *previous, temp_prefix);
    }
  }
  if (auto done = platform::write_file_atomically(path, text, temp_prefix); !done) {
    return fail(done.error());
  }

  {
    const std::lock_guard lock(inner.mutex);
    inner.written = std::max(inner.written, number);
    // Changes made during the write have higher numbers and remain. If the write took number 5 and
    // a set made 6 meanwhile, 6 stays pending and is laid over the merged map below.
    std::erase_if(inner.pending,
                  [number](const auto& entry) { return entry.second.number <= number; });
    // A clear made during the write has a higher number. The merged map is then out of date, so
    // the map in memory and the clear mark are left for the next write.
    if (inner.cleared <= number) {
      inner.cleared = 0;
      inner.map = std::move(merged);
      for (const auto& [key, change] : inner.pending) {
        if (change.value) {
          inner.map.insert_or_assign(key, *change.value);
        } else {
          inner.map.erase(key);
        }
      }
    }
  }
  inner.writes.fetch_add(1);
  inner.done.notify_all();
  return {};
}

// Holds the state by shared pointer, so a flush that is waiting still writes after its Store is
// gone.
rt::Task<void> flush_task(std::shared_ptr<Inner> inner) {
  if (inner->sleep) {
    co_await inner->sleep(kFlushDelay);
  } else {
    co_await rt::sleep(kFlushDelay);
  }
  // Reset before the write: a change that comes too late for this write's copy can then schedule
  // another flush. Reset afterwards, it would find the flag set and stay unsaved.
  inner->flush_scheduled.store(false);
  auto write = [inner] { (void)write_file(*inner); };
  // File work and the wait for the lock can block, so they run through rt::blocking instead of in
  // this task.
  co_await rt::blocking(std::move(write));
}

// The initial map is not recorded as a change, so a readable file takes precedence over it at the
// first write.
Store::Store(std::optional<fs::path> file, Map initial, Sleep sleep)
    : inner_(std::make_shared<Inner>()) {
  inner_->path = std::move(file);
  inner_->map = std::move(initial);
  inner_->sleep = std::move(sleep);
}

Store Store::open(std::optional<fs::path> file, Sleep sleep) {
  Loaded loaded = file ? load(*file) : Loaded{};
  Store store(std::move(file), std::move(loaded.map), std::move(sleep));
  store.inner_->notice = std::move(loaded.notice);
  return store;
}

Store::~Store() {
  // A Store that was moved from has no state. When someone else still holds it, such as a waiting
  // flush, the writing is left to them.
  if (inner_ && inner_.use_count() == 1) (void)write_file(*inner_);
}

Map Store::all() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->map;
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  const std::lock_guard lock(inner_->mutex);
  const auto it = inner_->map.find(std::string(key));
  if (it == inner_->map.end()) return std::nullopt;
  return it->second;
}

std::uint64_t Store::set(std::string key, nlohmann::json value) {
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(inner_->mutex);
    number = ++inner_->changes;
    // Only the newest change of a key is kept, under its new number, so finishing an older write
    // does not drop it. Without a path nothing would ever empty this map, so nothing is put in.
    if (inner_->path) inner_->pending.insert_or_assign(key, Change{value, number});
    inner_->map.insert_or_assign(std::move(key), std::move(value));
  }
  // Called after the mutex is released, because without an executor it runs write_file, which
  // locks the same mutex.
  schedule_flush();
  return number;
}

bool Store::erase(std::string_view key) {
  bool present = false;
  {
    const std::lock_guard lock(inner_->mutex);
    present = inner_->map.erase(std::string(key)) > 0;
    // An absent key takes no number and causes no write.
    if (present) {
      const std::uint64_t number = ++inner_->changes;
      if (inner_->path)
        inner_->pending.insert_or_assign(std::string(key), Change{std::nullopt, number});
    }
  }
  if (present) schedule_flush();
  return present;
}

Written Store::clear() {
  {
    const std::lock_guard lock(inner_->mutex);
    inner_->map.clear();
    inner_->pending.clear();
    // The number marks where the clear stands among the changes; earlier pending ones no longer
    // matter, and later ones are applied on top of it.
    inner_->cleared = ++inner_->changes;
  }
  // A set that follows schedules its own flush and does not rely on one already waiting.
  inner_->flush_scheduled.store(false);
  return write_file(*inner_);
}

std::uint64_t Store::changes() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->changes;
}

rt::Task<Written> Store::saved(std::uint64_t number) const {
  // Keeps the state alive across the waits, even if the Store goes away meanwhile.
  const std::shared_ptr<Inner> inner = inner_;
  if (!inner->path) co_return Written{};
  for (;;) {
    // Read before the state is checked, so that a write finishing between the check and the wait
    // is noticed by its changed epoch and not slept through.
    const std::uint64_t epoch = inner->done.epoch();
    std::optional<Written> outcome;
    {
      const std::lock_guard lock(inner->mutex);
      // Success is looked at first: once a later write has covered the number, an earlier failure
      // no longer counts.
      if (inner->written >= number) {
        outcome = Written{};
      } else if (inner->failed >= number) {
        outcome = Written(std::unexpected(inner->failure));
      }
    }
    if (outcome) co_return *outcome;
    // Every write attempt notifies; the deadline only bounds one wait, not the whole.
    (void)co_await inner->done.wait_until(
        std::chrono::steady_clock::now() + std::chrono::seconds(5), epoch);
  }
}

void Store::schedule_flush() {
  if (!inner_->path) return;
  auto executor = rt::current_executor();
  if (!executor) {
    (void)write_file(*inner_);
    return;
  }
  // exchange returns the earlier value, so of several changes in a row only the first starts a
  // task.
  if (inner_->flush_scheduled.exchange(true)) return;  // the waiting task writes the newest map
  (void)rt::spawn(*executor, flush_task(inner_));
}

}  // namespace tavro::store
