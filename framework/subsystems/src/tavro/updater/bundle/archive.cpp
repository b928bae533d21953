/*
 * Unpacks an update's zip archive into an existing folder, keeping its entries inside that folder
 * and its file data within a byte limit. `expand_zip` makes two passes: the first checks names,
 * kinds and stated sizes and keeps an `Entry` for each; the second makes the folders and files and
 * holds the links back until the end. The name checks refuse paths that climb out by their text,
 * while `open_folder` refuses those that would pass through a link on the disk. libzip is reached
 * through a table that must be loaded before any handle is opened.
 */
#include "tavro/updater/bundle/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "tavro/platform/fd.hpp"
#include "tavro/platform/loaded_library.hpp"
#include "tavro/platform/os_error.hpp"

namespace tavro::updater::bundle {
namespace {

// libzip is opened the first time an update is unpacked, not linked: no mode but an install maps
// it, nor the compression libraries it pulls in.
struct ZipCalls {
  zip_t* (*open)(const char*, int, int*) = nullptr;
  void (*discard)(zip_t*) = nullptr;
  int (*fclose)(zip_file_t*) = nullptr;
  void (*error_init_with_code)(zip_error_t*, int) = nullptr;
  const char* (*error_strerror)(zip_error_t*) = nullptr;
  void (*error_fini)(zip_error_t*) = nullptr;
  zip_int64_t (*get_num_entries)(zip_t*, zip_flags_t) = nullptr;
  int (*stat_index)(zip_t*, zip_uint64_t, zip_flags_t, zip_stat_t*) = nullptr;
  const char* (*strerror)(zip_t*) = nullptr;
  int (*file_get_external_attributes)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*,
                                      zip_uint32_t*) = nullptr;
  zip_file_t* (*fopen_index)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
  zip_int64_t (*fread)(zip_file_t*, void*, zip_uint64_t) = nullptr;
  const char* (*file_strerror)(zip_file_t*) = nullptr;
};

// The static is set up once, even with several threads calling, and keeps the outcome: after a
// failed load each later call reports the same failure without trying again.
std::expected<const ZipCalls*, std::string> zip_calls() {
  static const auto loaded = [] {
    platform::LoadedLibrary library("libzip.so.4");
    ZipCalls t;
    library.bind("zip_open", t.open);
    library.bind("zip_discard", t.discard);
    library.bind("zip_fclose", t.fclose);
    library.bind("zip_error_init_with_code", t.error_init_with_code);
    library.bind("zip_error_strerror", t.error_strerror);
    library.bind("zip_error_fini", t.error_fini);
    library.bind("zip_get_num_entries", t.get_num_entries);
    library.bind("zip_stat_index", t.stat_index);
    library.bind("zip_strerror", t.strerror);
    library.bind("zip_file_get_external_attributes", t.file_get_external_attributes);
    library.bind("zip_fopen_index", t.fopen_index);
    library.bind("zip_fread", t.fread);
    library.bind("zip_file_strerror", t.file_strerror);
    return library.result(t);
  }();
  return platform::kept_table(loaded);
}

// The table, once `zip_calls` has loaded it (the handles below exist only after that).
const ZipCalls& zc() {
  return **zip_calls();
}

struct ZipClose {
  // The archive is only read, so it is discarded rather than closed: nothing is to be written
  // back, and discarding has no failure to report.
  void operator()(zip_t* z) const { zc().discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zc().fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// The parts of a checked name, a folder's trailing "/" dropped.
std::vector<std::string> parts_of(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "app/bin/" the slashes are at 3 and 7, so `start` ends at 8, the size, and the loop stops
  // without adding an empty last part.
  while (start < name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    parts.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// What the first pass learned of one entry, kept for the second, which finds the data again by
// `index`. `size` is only the stated size; the bytes actually read are held to it later.
struct Entry {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;
  EntryKind kind = EntryKind::File;
  std::uint64_t size = 0;
  bool executable = false;
};

// Opens the folder `parts[0..n)` below `root`, creating each missing one, never following a
// link: a part that is a link (or anything but a folder) fails.
std::expected<platform::Fd, std::string> open_folder(int root,
                                                     const std::vector<std::string>& parts,
                                                     std::size_t n) {
  // A duplicate, so that the result has a descriptor of its own to close and `root` stays open for
  // the next entry, even when `n` is 0.
  int at = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (at < 0) return std::unexpected(platform::errno_text());
  for (std::size_t i = 0; i < n; ++i) {
    // Owns the parent for this round only: it is closed once the child has been opened from it, or
    // on a failed return.
    const platform::Fd current(at);
    // A name that exists already is fine here, since several entries share folders; the open below
    // decides whether it really is a folder.
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", parts[i], platform::errno_text()));
    }
    at = ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) return std::unexpected(fmt::format("{}: {}", parts[i], platform::errno_text()));
  }
  return platform::Fd(at);
}

// A write may take only part of the data, so it goes on from where the last one ended. A signal's
// interruption is retried; a write of 0 bytes counts as a failure, or the loop might never end.
std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(n < 0 ? platform::errno_text() : "failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// The mode's type bits win over the name: with S_IFDIR, "app" is a folder even without a trailing
// slash. Only when there is no mode, or it has no type bits, does the slash decide.
EntryKind entry_kind(std::string_view name, std::optional<std::uint32_t> mode) {
  if (!mode || (*mode & S_IFMT) == 0) {
    return name.ends_with('/') ? EntryKind::Folder : EntryKind::File;
  }
  switch (*mode & S_IFMT) {
    case S_IFREG:
      return EntryKind::File;
    case S_IFDIR:
      return EntryKind::Folder;
    case S_IFLNK:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

// Returns the reason for refusing the name, or none when it may be used. `expand_zip` relies on
// this for at least one part in each name, as it takes the last part as the file's own name.
std::optional<std::string> check_entry_name(std::string_view name) {
  if (name.empty()) return "an entry has no name";
  if (name.find('\0') != std::string_view::npos) return "an entry's name holds a NUL";
  if (name.front() == '/') return fmt::format("the entry {} has an absolute path", name);
  std::string_view body = name;
  // Only one trailing slash is dropped: "app/" is accepted, while "app//" still has an empty part
  // and is refused below.
  if (body.ends_with('/')) body.remove_suffix(1);
  if (body.empty()) return fmt::format("the entry {} has no name", name);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = body.find('/', start);
    const std::string_view part = body.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Whole parts are compared, so "..data" passes and "a/../b" is refused, although it would stay
    // inside.
    if (part.empty() || part == "." || part == "..") {
      return fmt::format("the entry {} leaves its folder", name);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// Returns the reason for refusal, or none. Stricter than resolving the path: a ".." part is
// refused wherever it stands, even where the target would stay inside. "." and empty parts are
// accepted, as they don't climb.
std::optional<std::string> check_link_target(std::string_view target) {
  if (target.empty()) return "a link points nowhere";
  if (target.size() > kMaxLinkTarget) return "a link's target is too long";
  if (target.find('\0') != std::string_view::npos) return "a link's target holds a NUL";
  if (target.front() == '/') return fmt::format("a link points outside the folder ({})", target);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = target.find('/', start);
    const std::string_view part = target.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return fmt::format("a link points outside the folder ({})", target);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// `into` must exist already. A failure in the second pass returns at once and leaves what was
// written so far in `into`.
std::expected<void, std::string> expand_zip(const std::filesystem::path& archive,
                                            const std::filesystem::path& into,
                                            std::uint64_t max_bytes) {
  if (auto loaded = zip_calls(); !loaded) return std::unexpected(std::move(loaded.error()));
  int code = 0;
  // ZIP_CHECKCONS has libzip make stricter consistency checks on opening and refuse an archive
  // that fails them.
  Zip zip(zc().open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!zip) {
    zip_error_t error;
    zc().error_init_with_code(&error, code);
    // Copied before `error_fini`, which may free the text the error holds.
    std::string text = zc().error_strerror(&error);
    zc().error_fini(&error);
    return std::unexpected(std::move(text));
  }
  const zip_int64_t count = zc().get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxEntries) {
    return std::unexpected(fmt::format("the archive has more than {} entries", kMaxEntries));
  }

  // Every entry is checked before anything is written.
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    // libzip marks in `valid` which fields it filled in; the name and size are used below, so both
    // must be there.
    if (zc().stat_index(zip.get(), i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0
        || (st.valid & ZIP_STAT_SIZE) == 0) {
      return std::unexpected(zc().strerror(zip.get()));
    }
    const std::string_view name = st.name;
    if (auto refusal = check_entry_name(name)) return std::unexpected(std::move(*refusal));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    std::optional<std::uint32_t> mode;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0x81ED,
    // octal 100755, an executable regular file. For other systems the bits mean something else, so
    // the mode stays empty and the entry isn't executable.
    if (zc().file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) == 0
        && opsys == ZIP_OPSYS_UNIX) {
      mode = attributes >> 16U;
    }
    Entry entry{.index = i,
                .parts = parts_of(name),
                .kind = entry_kind(name, mode),
                .size = st.size,
                .executable = mode && (*mode & S_IXUSR) != 0};
    if (entry.kind == EntryKind::Other) {
      return std::unexpected(fmt::format("the entry {} is not a file, a folder or a link", name));
    }
    // The size is tested alone first because the sum could wrap: with 10 bytes counted, a stated
    // size of 2^64 - 1 would add up to 9 and pass. A total of exactly `max_bytes` is allowed.
    if (entry.size > max_bytes || total + entry.size > max_bytes) {
      return std::unexpected(
          fmt::format("the archive unpacks to more than the {} byte limit", max_bytes));
    }
    total += entry.size;
    entries.push_back(std::move(entry));
  }

  // Held open for the whole second pass: everything is made relative to this descriptor, so a
  // later change to what the path names doesn't move the output.
  platform::Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(platform::errno_text());
  // The pointers stay valid because `entries` no longer grows after the first pass.
  std::vector<std::pair<const Entry*, std::string>> links;
  std::uint64_t written = 0;
  std::array<char, 65'536> buffer{};
  for (const Entry& entry : entries) {
    if (entry.kind == EntryKind::Folder) {
      auto folder = open_folder(root.get(), entry.parts, entry.parts.size());
      if (!folder) return std::unexpected(std::move(folder.error()));
      continue;
    }
    ZipFile file(zc().fopen_index(zip.get(), entry.index, 0));
    if (!file) return std::unexpected(zc().strerror(zip.get()));
    if (entry.kind == EntryKind::Link) {
      // One byte more than allowed, so a target that is too long shows by its size and is refused
      // instead of being cut short unnoticed.
      std::string target(kMaxLinkTarget + 1, '\0');
      const zip_int64_t n = zc().fread(file.get(), target.data(), target.size());
      if (n < 0) return std::unexpected(zc().file_strerror(file.get()));
      target.resize(static_cast<std::size_t>(n));
      // A link's target is the entry's data, so it is checked in this pass, when files may already
      // have been written, but before any link is made.
      if (auto refusal = check_link_target(target)) return std::unexpected(std::move(*refusal));
      links.emplace_back(&entry, std::move(target));
      continue;
    }
    // All parts but the last: folders the archive doesn't list itself are made here.
    auto folder = open_folder(root.get(), entry.parts, entry.parts.size() - 1);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Only the owner's execute bit is taken from the archive; its other permission bits,
    // set-user-ID among them, are dropped. The process's umask still applies.
    const mode_t perms = entry.executable ? 0755 : 0644;
    // O_EXCL makes a name that exists already an error, so a second entry of the same name fails
    // instead of overwriting the first.
    platform::Fd out(::openat(folder->get(), entry.parts.back().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (!out)
      return std::unexpected(fmt::format("{}: {}", entry.parts.back(), platform::errno_text()));
    std::uint64_t own = 0;
    for (;;) {
      const zip_int64_t n = zc().fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(zc().file_strerror(file.get()));
      if (n == 0) break;
      own += static_cast<std::uint64_t>(n);
      // Counted before the chunk is written, so data past either limit doesn't reach the disk.
      // `own` starts afresh for each file; `written` runs across all of them.
      written += static_cast<std::uint64_t>(n);
      // The stored sizes are the archive's word; the bytes themselves are counted too.
      if (own > entry.size || written > max_bytes) {
        return std::unexpected(
            fmt::format("the archive unpacks to more than the {} byte limit", max_bytes));
      }
      if (auto ok = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    // Closed explicitly because some file systems report a failed write only at this point.
    if (auto closed = out.close()) return std::unexpected(closed.message());
  }
  // Links last, so that no entry is ever written through one.
  for (const auto& [entry, target] : links) {
    // Links made earlier in this loop are on the disk by now: if "a" is a link, an entry "a/b"
    // fails here, as `open_folder` doesn't follow it.
    auto folder = open_folder(root.get(), entry->parts, entry->parts.size() - 1);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Doesn't replace anything: a link whose name is already taken by a file, folder or link
    // fails.
    if (::symlinkat(target.c_str(), folder->get(), entry->parts.back().c_str()) != 0) {
      return std::unexpected(fmt::format("{}: {}", entry->parts.back(), platform::errno_text()));
    }
  }
  return {};
}

}  // namespace tavro::updater::bundle
