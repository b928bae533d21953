/*
 * Reads, lists and replaces files under a root by walking down one descriptor at a time. An
 * operation first has names_below turn its target into names relative to the canonical root;
 * open_folders then walks them and hands back the last folder, on which the system calls act with
 * a single name. Reading, inspecting and writing stop the walk one name short, listing goes to the
 * end, and only writing creates missing folders. names_fit stands apart: it works on path strings
 * and opens nothing. No state is kept between calls, so each one resolves the root again.
 */
#include "fixes/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "fixes/sandbox.hpp"
#include "tavro/platform/fd.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

using tavro::platform::Fd;

constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kChanged = "the file changed while it was opened";

// Why a step below the folder failed: a link met on the way, or the system's error number.
struct StepError {
  // When this is set the error number is not looked at, so a link can be reported with a number of
  // 0.
  bool link = false;
  int error = 0;

  [[nodiscard]] std::string text() const {
    return link ? std::string(kThroughLink) : system_text(error);
  }
};

// A failed look-up counts as no link. The call can overwrite errno, so a caller that still needs
// the earlier value saves it first.
bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder `name` in `dir`, opened as a bare reference without following a link; created
// first when it is missing and `create` is set.
std::expected<Fd, StepError> open_folder_at(int dir, const std::string& name, bool create) {
  // With O_DIRECTORY a link fails to open just as a plain file does, which is why the failure path
  // below asks is_link_at to tell the two apart.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is accepted because another process may have made the folder since the first attempt.
    // The second open uses the same flags, so a link put there instead is still refused.
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(StepError{false, errno});
    }
    fd = ::openat(dir, name.c_str(), kFlags);
  }
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(StepError{is_link_at(dir, name), error});
  }
  Fd folder(fd);
  struct stat st {};
  // These checks ask the descriptor, not the name, so they describe exactly what was opened even
  // if the name has since been given to something else.
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(StepError{false, errno});
  if (S_ISLNK(st.st_mode)) return std::unexpected(StepError{true, 0});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(StepError{false, ENOTDIR});
  return folder;
}

// The names of `target` below the canonical form of `root`.
std::expected<std::vector<std::string>, std::string> names_below(std::string_view root,
                                                                 std::string_view target) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(std::move(canon.error()));
  const PathParts r = split_path(*canon);
  PathParts t = split_path(target);
  if (!lies_under(t, r)) return std::unexpected(std::string(kEscapes));
  // The check above must come first, as it ensures that the target has at least as many names as
  // the root. Root /srv/site and target /srv/site/css/a.css leave "css" and "a.css"; an empty list
  // stands for the root itself.
  t.names.erase(t.names.begin(), t.names.begin() + static_cast<std::ptrdiff_t>(r.names.size()));
  return std::move(t.names);
}

// The root, then each of the first `count` names in turn, as folders.
struct Opened {
  // Set only when the whole walk succeeded, so callers test this alone; otherwise one of the two
  // fields below says why it stopped.
  std::optional<Fd> folder;
  std::string root_error;  // set when the root itself could not be opened
  std::optional<StepError> step;
};

Opened open_folders(std::string_view root, const std::vector<std::string>& names, std::size_t count,
                    bool create) {
  Opened out;
  auto canon = canonical_root(root);
  if (!canon) {
    out.root_error = std::move(canon.error());
    return out;
  }
  const int fd = ::open(canon->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.root_error = "cannot resolve project root: " + system_text(errno);
    return out;
  }
  out.folder.emplace(fd);
  // A count of 0 yields the root itself. Each next folder is opened through the current one before
  // replacing it, so the walk keeps only the latest descriptor.
  for (std::size_t i = 0; i < count; ++i) {
    auto next = open_folder_at(out.folder->get(), names[i], create);
    if (!next) {
      out.folder.reset();
      out.step = next.error();
      return out;
    }
    out.folder.emplace(std::move(*next));
  }
  return out;
}

std::string opened_error(const Opened& opened) {
  return opened.step ? opened.step->text() : opened.root_error;
}

// Closing the stream also closes the descriptor that fdopendir took over.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// One write may accept only part of the bytes: if 4 of 10 are taken, the loop goes on with the
// remaining 6. On false, errno still holds the reason for the caller to report.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<FileBytes, std::string> read_beneath(std::string_view root, std::string_view target,
                                                   std::size_t limit) {
  auto names = names_below(root, target);
  if (!names) return std::unexpected(std::move(names.error()));
  // No names means that the root itself was asked for, which is a folder. Returning here also
  // keeps the size minus one below from wrapping around.
  if (names->empty()) return std::unexpected(system_text(EISDIR));
  const Opened parent = open_folders(root, *names, names->size() - 1, false);
  if (!parent.folder) return std::unexpected(opened_error(parent));
  const std::string& name = names->back();

  // A bare reference first: opening a FIFO for reading could wait for a writer, and opening a
  // device could act on it.
  const int ref_fd = ::openat(parent.folder->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (ref_fd < 0) return std::unexpected(system_text(errno));
  const Fd ref(ref_fd);
  struct stat seen {};
  if (::fstat(ref.get(), &seen) != 0) return std::unexpected(system_text(errno));
  // Opening a link with O_PATH and O_NOFOLLOW succeeds and refers to the link itself, so it is
  // recognised by its type here and not by a failed open.
  if (S_ISLNK(seen.st_mode)) return std::unexpected(std::string(kThroughLink));
  if (S_ISDIR(seen.st_mode)) return std::unexpected(system_text(EISDIR));
  if (!S_ISREG(seen.st_mode)) return std::unexpected(std::string(kNotRegular));

  // This looks the name up again, so it may meet something new: O_NONBLOCK avoids waiting on a
  // FIFO, O_NOCTTY avoids adopting a terminal, and a link now fails with ELOOP.
  const int fd = ::openat(parent.folder->get(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::string(kThroughLink));
    return std::unexpected(system_text(errno));
  }
  const Fd file(fd);
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return std::unexpected(system_text(errno));
  // Device and inode together identify a file, and the reference still held keeps that inode
  // number from being reused in the meantime.
  if (!S_ISREG(now.st_mode) || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
    return std::unexpected(std::string(kChanged));
  }

  FileBytes out;
  std::array<char, 65536> buffer{};
  while (out.bytes.size() <= limit) {
    // Asking for one byte beyond the limit shows whether more follows. With a limit of 10, a
    // 12-byte file yields 11 bytes, is cut to 10 and sets `more`; a file of exactly 10 bytes meets
    // its end first and leaves it false.
    const std::size_t want = std::min(buffer.size(), limit + 1 - out.bytes.size());
    const ssize_t n = ::read(file.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) break;
    out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (out.bytes.size() > limit) {
    out.bytes.resize(limit);
    out.more = true;
  }
  return out;
}

Existing existing_beneath(std::string_view root, std::string_view target, std::size_t limit) {
  Existing out;
  auto names = names_below(root, target);
  // There is no error to return, so a target that cannot be resolved or reached, a link on the way
  // included, reads as nothing there.
  if (!names || names->empty()) return out;
  const Opened parent = open_folders(root, *names, names->size() - 1, false);
  if (!parent.folder) return out;
  struct stat st {};
  if (::fstatat(parent.folder->get(), names->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT proves absence. After any other failure the entry is reported as existing, with
    // size 0 and not readable.
    out.exists = errno != ENOENT;
    return out;
  }
  out.exists = true;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) return out;
  // A failed read still leaves the entry reported as existing with its size.
  auto head = read_beneath(root, target, limit);
  if (head) {
    out.readable = true;
    out.head = std::move(*head);
  }
  return out;
}

std::expected<void, std::string> names_fit(std::string_view root, std::string_view target) {
  auto names = names_below(root, target);
  if (!names) return std::unexpected(std::move(names.error()));
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(std::move(canon.error()));
  // The deepest folder that exists decides for the names below it too.
  std::string existing = *canon;
  // The last name is left out because it is the file. The walk ends at the first part that is
  // missing or is not a real folder: for a/b/c.txt with only a present, the limit of a applies to
  // all three names.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string next = existing + "/" + (*names)[i];
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    existing = next;
  }
  const long limit = ::pathconf(existing.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both for no limit and for a failure, so either falls back to the constant.
  // The limit is in bytes: 100 characters of three bytes each count as 300.
  const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : kMaxNameBytes;
  for (const std::string& name : *names) {
    if (name.size() > longest)
      return std::unexpected("cannot write file: " + system_text(ENAMETOOLONG));
  }
  return {};
}

std::expected<std::vector<DirEntry>, std::string> list_beneath(
    std::string_view root, std::string_view target, std::size_t limit,
    const std::function<bool(std::string_view)>& counts) {
  auto names = names_below(root, target);
  if (!names) return std::unexpected(std::move(names.error()));
  const Opened folder = open_folders(root, *names, names->size(), false);
  if (!folder.folder) return std::unexpected(opened_error(folder));
  // A descriptor opened with O_PATH cannot be read from, so the folder is reopened through "." for
  // reading, without looking its name up again.
  const int fd = ::openat(folder.folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
  // fdopendir owns the descriptor only when it succeeds, so on failure it is closed here, after
  // saving errno from being overwritten.
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_text(error));
  }
  std::vector<DirEntry> out;
  std::size_t counted = 0;
  while (counted < limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // A link whose target is missing fails this look-up and is listed as not a folder.
    const bool folder_entry =
        ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    out.push_back({std::string(name), folder_entry});
    // Only counted names use up the limit. With a limit of 2 and a `counts` that rejects dot
    // names, the order .git, a, .env, b, c returns the first four and never reaches c.
    if (counts(name)) ++counted;
  }
  return out;
}

std::expected<void, std::string> write_beneath(std::string_view root, std::string_view target,
                                               std::string_view content,
                                               const tavro::files::Staging& staging) {
  auto names = names_below(root, target);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) return std::unexpected("cannot write file: " + system_text(EISDIR));
  // Parent folders created here stay in place if a later step fails.
  const Opened parent = open_folders(root, *names, names->size() - 1, true);
  if (!parent.folder) {
    if (parent.step && parent.step->link) return std::unexpected(std::string(kThroughLink));
    if (parent.step) return std::unexpected("cannot create parent dir: " + parent.step->text());
    return std::unexpected(parent.root_error);
  }
  const int dir = parent.folder->get();
  const std::string& name = names->back();
  // What earlier writes of processes that died left here goes first.
  (void)staging.sweep_folder(dir);
  const long name_max = ::fpathconf(dir, _PC_NAME_MAX);
  const std::string temp =
      staging.name_for(name, name_max > 0 ? static_cast<std::size_t>(name_max) : kMaxNameBytes);
  // The error number arrives by value, so the unlink cannot change what is reported. Use this only
  // once the temporary file exists.
  const auto failed = [&](int error) {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected("cannot write file: " + system_text(error));
  };

  // The file it replaces keeps its permission bits (an executable script stays executable, a
  // private file private from the first byte on); the set-id and sticky bits are not carried.
  struct stat old {};
  const bool replaces =
      ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces ? (old.st_mode & 0777) : 0666;
  // The note is taken before the file is created and held until the function returns, so it covers
  // the file's whole life.
  const auto note = staging.note(std::filesystem::path(std::string(target)).parent_path() / temp);
  const int fd =
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // Returns without the clean-up above: O_EXCL may have failed because the name is already taken,
  // and that file is not this call's to remove.
  if (fd < 0) return std::unexpected("cannot write file: " + system_text(errno));
  Fd file(fd);
  if (!write_all(file.get(), content)) return failed(errno);
  // The mask may have taken bits the old file had.
  if (replaces) (void)::fchmod(file.get(), mode);
  // The bytes must be on disk before the rename; otherwise a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(file.get()) != 0) return failed(errno);
  // Closing can still report a write error, so it is checked while the old file is in place.
  if (const std::error_code closed = file.close()) return failed(closed.value());
  // Both names are in the same folder, so the replacement is a single step: a reader finds the old
  // file or the new one. A link standing at the target's name is itself replaced, not followed.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder; a folder that cannot be synced still
  // holds the new file.
  if (const int folder = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    const Fd synced(folder);
    (void)::fsync(synced.get());
  }
  return {};
}

}  // namespace tavro_mox::fixes
