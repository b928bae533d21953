/*
 * Spawns the launcher directly, blocks until it ends and turns an unsuccessful end into text. The
 * spawn calls return their error code, while `waitpid` reports through `errno`, so the two are
 * read differently. `SystemOpener::open` hands the blocking call to the pool and awaits its
 * result.
 */
#include "tavro/platform/opener.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tavro/rt/blocking.hpp"

extern char** environ;

namespace tavro::platform {

namespace {

constexpr const char* kLauncher = "xdg-open";

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

}  // namespace

std::expected<void, std::string> open_external(std::string_view target) {
  // The argument vector needs writable, null-terminated strings, which a view does not promise, so
  // both words are copied.
  std::string launcher(kLauncher);
  std::string argument(target);
  char* argv[] = {launcher.data(), argument.data(), nullptr};
  // The launcher and what it starts (a browser that may outlive this process) get the null
  // device as their standard streams, not the program's.
  posix_spawn_file_actions_t streams;
  if (const int error = ::posix_spawn_file_actions_init(&streams)) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  int error = 0;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // After a first failure the remaining steps and the spawn are skipped, so `error` keeps the
    // first code and the actions are still destroyed.
    if (error == 0) {
      error = ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null",
                                                 fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  pid_t pid = 0;
  if (error == 0) error = ::posix_spawnp(&pid, kLauncher, &streams, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&streams);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(
      fmt::format("Launcher {} failed with {}", kLauncher, how_it_ended(status)));
}

rt::Task<std::expected<void, std::string>> SystemOpener::open(std::string target) {
  // The lambda owns the string, so the view passed on stays valid while the pool runs it.
  auto launch = [target = std::move(target)] { return open_external(target); };
  co_return co_await rt::blocking(std::move(launch));
}

}  // namespace tavro::platform
