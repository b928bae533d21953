/*
 * Carries out the file-system and process steps of installing an update: unpacking and inspecting
 * a bundle, probing for write access, moving, swapping or deleting folders, and starting the new
 * program. Unpacking and inspection go to the bundle code; the rest calls the system directly, and
 * moves and swaps have a slower fallback where the one-step call isn't possible. Failures come
 * back as values, and the only state is the unpacking limit.
 */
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

namespace tavro::platform {
namespace {

namespace fs = std::filesystem;

}  // namespace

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

// Finds out by creating a file, which takes mount flags, access lists and ownership into account
// together, as mode bits alone would not. A missing folder also gives false.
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
  // EXDEV means the two paths lie on different file systems, where a move has to become a copy and
  // a delete; other errors are final.
  if (errno != EXDEV) return std::unexpected(errno_code());
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return std::unexpected(ec);
  }
  std::error_code ignored;
  // The copy is complete by now, so the move counts as done even if the old folder can't be
  // deleted.
  fs::remove_all(from, ignored);
  return {};
}

std::expected<void, std::error_code> FolderSystem::exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  // Only a file system without RENAME_EXCHANGE (EINVAL) or a kernel without renameat2 (ENOSYS)
  // leads to the three moves.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_code());
  // A file system without the exchange: three moves, the running name empty for a moment.
  const fs::path held = b.string() + ".exchange";
  // The spare name lies beside b, so this move stays within one folder: /opt/app becomes
  // /opt/app.exchange.
  if (::rename(b.c_str(), held.c_str()) != 0) return std::unexpected(errno_code());
  if (::rename(a.c_str(), b.c_str()) != 0) {
    const auto failed = errno_code();
    (void)::rename(held.c_str(), b.c_str());
    return std::unexpected(failed);
  }
  if (::rename(held.c_str(), a.c_str()) != 0) return std::unexpected(errno_code());
  return {};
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
  // The standard streams are moved to the null device before close_range shuts every descriptor
  // from 3 up, because `null` is normally among those.
  if (child == 0) {
    ::setsid();
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const timespec tick{0, 100'000'000};
    // Signal 0 only tests whether the process exists. 600 rounds of 0.1 s make 60 s, after which
    // the program is started anyway.
    for (int i = 0; i < 600 && ::kill(waited, 0) == 0; ++i) ::nanosleep(&tick, nullptr);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(null);
  // Success means the fork worked: a failed execv ends the child with 127 and isn't reported here.
  return {};
}

}  // namespace tavro::platform
