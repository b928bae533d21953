#include "tavro/platform/folder_system.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "tavro/platform/os_error.hpp"
#include "tavro/updater/bundle/archive.hpp"
#include "tavro/updater/bundle/folder.hpp"
#include "tavro/updater/bundle/install.hpp"

namespace tavro::platform {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::error_code> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
  if (fd < 0) return std::unexpected(errno_code());
  const int synced = ::fsync(fd);
  const auto failed = errno_code();
  ::close(fd);
  if (synced != 0) return std::unexpected(failed);
  return {};
}

// Every file and folder under `root` (and `root` itself) written through to the disk, so that a
// name that comes to hold the folder never holds files whose data a power cut could take.
// Links are entries of their folders: syncing the folder keeps them.
std::expected<void, std::error_code> sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    std::expected<void, std::error_code> synced;
    if (fs::is_regular_file(status)) synced = sync_path(it->path(), 0);
    if (fs::is_directory(status)) synced = sync_path(it->path(), O_DIRECTORY);
    if (!synced) return synced;
  }
  if (ec) return std::unexpected(ec);
  return sync_path(root, O_DIRECTORY);
}

}  // namespace

std::expected<void, std::error_code> exchange_by_moves(const fs::path& a, const fs::path& b,
                                                       const Move& move) {
  const fs::path held = updater::bundle::held_path(b, static_cast<int>(::getpid()));
  if (move(b.c_str(), held.c_str()) != 0) return std::unexpected(errno_code());
  // `b` is empty until the next move; a process killed here leaves its folder held, and the
  // next start's sweep puts it back.
  if (move(a.c_str(), b.c_str()) != 0) {
    const auto failed = errno_code();
    (void)move(held.c_str(), b.c_str());
    return std::unexpected(failed);
  }
  // `b` holds what `a` held: the exchange has done what it is for. Should the old folder not
  // reach `a`, it stays held, and the sweep removes it.
  (void)move(held.c_str(), a.c_str());
  return {};
}

std::expected<void, std::string> FolderSystem::expand(const fs::path& archive,
                                                      const fs::path& into) {
  return updater::bundle::expand_zip(archive, into, max_unpacked_);
}

updater::bundle::CodeSignature FolderSystem::code_signature(
    const fs::path& bundle, const std::optional<updater::DeveloperId>& /*expected*/) {
  return updater::bundle::check_structure(bundle);
}

updater::bundle::BundleInfo FolderSystem::bundle_info(const fs::path& bundle) {
  return updater::bundle::read_info(bundle);
}

bool FolderSystem::can_write(const fs::path& folder) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const fs::path probe =
      folder / fmt::format(".tavro-update-probe-{}-{}", ::getpid(), ns < 0 ? 0 : ns);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  (void)::unlink(probe.c_str());
  return true;
}

std::expected<void, std::error_code> FolderSystem::rename(const fs::path& from,
                                                          const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(errno_code());
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return std::unexpected(ec);
  }
  std::error_code ignored;
  fs::remove_all(from, ignored);
  return {};
}

std::expected<void, std::error_code> FolderSystem::exchange(const fs::path& a, const fs::path& b) {
  if (auto synced = sync_tree(a); !synced) return synced;
  std::expected<void, std::error_code> done;
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_code());
    done = exchange_by_moves(a, b, ::rename);
  }
  // The new names on the disk too: the folder that holds both.
  if (done) (void)sync_path(b.parent_path().empty() ? fs::path(".") : b.parent_path(), O_DIRECTORY);
  return done;
}

std::expected<void, std::error_code> FolderSystem::remove(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<void, std::string> FolderSystem::relaunch(const fs::path& executable) {
  return start_after_exit(executable, static_cast<int>(::getpid()));
}

std::expected<void, std::string> start_after_exit(const fs::path& executable, int waited) {
  // Everything the child needs is made before the fork: after it, only calls that are safe in
  // the child of a threaded process.
  const std::string path = executable.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    return std::unexpected(
        fmt::format("could not start the new version: {}", errno_code().message()));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const auto failed = errno_code();
    ::close(null);
    return std::unexpected(fmt::format("could not start the new version: {}", failed.message()));
  }
  if (child == 0) {
    ::setsid();
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const timespec tick{0, 100'000'000};
    for (int i = 0; i < 600 && ::kill(waited, 0) == 0; ++i) ::nanosleep(&tick, nullptr);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(null);
  return {};
}

}  // namespace tavro::platform
