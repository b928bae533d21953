/*
 * Builds staging names that carry the maker's process id, and deletes entries whose maker no
 * longer runs. `name_for` writes the format that `owner` reads back, so the two must change
 * together. Both sweeps trust a name only through `owner` and `process_runs`, then delete through
 * `remove_entry`, which works relative to open folders. `sweep_folder` looks through one folder,
 * while `sweep` follows the notes to wherever they point. A `Note` deletes its file when
 * destroyed, so a note found later under a dead process id marks work that was cut short.
 */
#include "tavro/files/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "tavro/platform/fd.hpp"
#include "tavro/security.hpp"
#include "tavro/text.hpp"

namespace tavro::files {

namespace fs = std::filesystem;

namespace {

using platform::Fd;

// Counts hex digits, not bytes, and must stay even: `random_hex` draws half as many bytes, here 6,
// and `owner` cuts off exactly this many characters.
constexpr std::size_t kRandomHex = 12;
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kNoteSuffix = ".note";
// Staged folders hold a few levels at most; deeper is not ours.
constexpr int kMaxDepth = 16;

// Each byte gives two digits, high half first, so 0x3f becomes "3f". The digits are lower case
// because `owner` refuses upper case.
std::string random_hex() {
  std::array<unsigned char, kRandomHex / 2> random{};
  security::random_bytes(random);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// The digit check keeps out a minus sign, which `from_chars` would accept, and a number too large
// for pid_t comes back as an error. Zero is refused because `kill` takes it to mean the caller's
// whole process group.
std::optional<pid_t> parse_pid(std::string_view digits) {
  if (digits.empty() || !text::is_ascii_digits(digits)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder open as `fd` for reading its entries (a descriptor of its own).
std::unique_ptr<DIR, CloseDir> entries_of(int fd) {
  // Opening "." anew gives a separate read position, and `closedir` then closes this descriptor
  // rather than the caller's. `fdopendir` takes the descriptor over only on success, hence the
  // explicit close when it fails.
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return nullptr;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) ::close(own);
  return std::unique_ptr<DIR, CloseDir>(dir);
}

// Removes the entry `name` of the folder `parent`: a folder with all it holds, anything else as
// itself (a link as the link). Whether it is gone.
bool remove_entry(int parent, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0;
  // A folder at depth 16 is left in place, which also keeps every folder above it, since none of
  // them becomes empty.
  if (depth >= kMaxDepth) return false;
  {
    // O_NOFOLLOW makes the open fail if the name has become a link since the `fstatat` above.
    const Fd folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    const auto dir = entries_of(folder.get());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view inner = entry->d_name;
      if (inner == "." || inner == "..") continue;
      (void)remove_entry(folder.get(), std::string(inner), depth + 1);
    }
  }
  // Failures on inner entries need no tracking: the system refuses to remove a folder that is not
  // empty, so this one result covers them.
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool remove_entry_at(int parent, const std::string& name) {
  return remove_entry(parent, name, 0);
}

bool process_runs(pid_t pid) {
  // Signal 0 delivers nothing and only checks whether the process could be signalled. EPERM means
  // it exists but belongs to someone else.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Staging::Staging(std::string tag, fs::path notes)
    : tag_(std::move(tag)), notes_(std::move(notes)) {}

std::string Staging::name_for(std::string_view name, std::size_t max_bytes) const {
  const std::string tail =
      "." + tag_ + "-" + std::to_string(::getpid()) + "-" + random_hex() + std::string(kSuffix);
  std::string head = text::utf8_lossy(name);
  // The extra 1 is the leading dot. With tag "tavro" and process 4321 the tail takes 28 bytes, so
  // 255 leaves 226 for the name, and 1 + 226 + 28 is 255 again.
  const std::size_t room = max_bytes > tail.size() + 1 ? max_bytes - tail.size() - 1 : 0;
  if (head.size() > room) {
    // `head[end]` is the first byte to be cut. If it continues a character, the cut moves back to
    // that character's start: "abcdé" with room for 5 bytes becomes "abcd".
    std::size_t end = room;
    while (end > 0 && text::is_utf8_continuation(head[end])) --end;
    head.resize(end);
  }
  return "." + head + tail;
}

// Reads from the right, because the original name may itself hold dots and dashes.
// ".a-b.txt.tavro-4321-0123456789ab.tmp" loses ".tmp", the 12 digits and a dash; the last dash
// left then splits off 4321, and what precedes it must end in ".tavro". The final length check
// asks for the leading dot besides the marker, so ".tavro-4321-0123456789ab.tmp" is not accepted.
std::optional<pid_t> Staging::owner(std::string_view name) const {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  if (name.size() < kRandomHex + 1) return std::nullopt;
  const std::string_view random = name.substr(name.size() - kRandomHex);
  for (const char c : random) {
    if (!text::is_hex_digit(c) || text::is_ascii_upper(c)) return std::nullopt;
  }
  name.remove_suffix(kRandomHex);
  if (!name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = parse_pid(name.substr(dash + 1));
  const std::string marker = "." + tag_;
  if (!pid || !name.substr(0, dash).ends_with(marker) || dash < marker.size() + 1) {
    return std::nullopt;
  }
  return pid;
}

std::size_t Staging::sweep_folder(int folder) const {
  const auto dir = entries_of(folder);
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto pid = owner(entry->d_name);
    // The name is copied because the next `readdir` may overwrite the entry.
    if (pid && !process_runs(*pid)) stale.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const std::string& name : stale) removed += remove_entry(folder, name, 0) ? 1 : 0;
  return removed;
}

// `exchange` leaves the source path empty, so the source's destructor deletes nothing and one
// object at a time owns the note file.
Staging::Note::Note(Note&& other) noexcept : file_(std::exchange(other.file_, {})) {}

Staging::Note& Staging::Note::operator=(Note&& other) noexcept {
  if (this != &other) {
    if (!file_.empty()) ::unlink(file_.c_str());
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

Staging::Note::~Note() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

Staging::Note Staging::note(const fs::path& staged) const {
  if (notes_.empty()) return {};
  std::error_code error;
  // The error is not looked at: if the folder could not be made, the open below fails and the note
  // stays empty.
  fs::create_directories(notes_, error);
  const fs::path file =
      notes_ / (std::to_string(::getpid()) + "-" + random_hex() + std::string(kNoteSuffix));
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {};
  std::string_view bytes = staged.native();
  while (!bytes.empty()) {
    // A write may take only part of the path, so the loop goes on with the rest. A note that
    // cannot be finished is deleted, as a cut path would name something else.
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlink(file.c_str());
      return {};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Note(file);
}

std::size_t Staging::sweep() const {
  if (notes_.empty()) return 0;
  const Fd notes(::open(notes_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!notes) return 0;
  const auto dir = entries_of(notes.get());
  if (!dir) return 0;
  std::vector<std::pair<std::string, std::optional<pid_t>>> dead;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(kNoteSuffix)) continue;
    // The process id is the part before the first dash. A note without a valid one is still
    // collected, and is later deleted without its content being acted on.
    const auto pid = parse_pid(name.substr(0, name.find('-')));
    if (pid && process_runs(*pid)) continue;
    dead.emplace_back(name, pid);
  }
  std::size_t removed = 0;
  for (const auto& [name, pid] : dead) {
    std::string staged;
    if (const Fd note(::openat(notes.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        note) {
      std::array<char, 4096> buffer{};
      const ssize_t n = ::read(note.get(), buffer.data(), buffer.size());
      if (n > 0) staged.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    const fs::path path(staged);
    const std::string last = path.filename().native();
    // The note's content counts only when it is an absolute path whose last name carries the same
    // process id as the note's own name. An empty or unreadable note gives an empty path and fails
    // here.
    if (path.is_absolute() && pid && owner(last) == pid) {
      const Fd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st {};
      // `remove_entry` also reports success for an entry that is already gone, so this check keeps
      // such entries out of the count.
      const bool there =
          parent && ::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && remove_entry(parent.get(), last, 0)) ++removed;
    }
    (void)::unlinkat(notes.get(), name.c_str(), 0);
  }
  return removed;
}

}  // namespace tavro::files
