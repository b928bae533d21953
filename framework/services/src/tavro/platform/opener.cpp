#include "tavro/platform/opener.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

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
  std::string launcher(kLauncher);
  std::string argument(target);
  char* argv[] = {launcher.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, kLauncher, nullptr, nullptr, argv, environ)) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(
      fmt::format("Launcher {} failed with {}", kLauncher, how_it_ended(status)));
}

rt::Task<std::expected<void, std::string>> SystemOpener::open(std::string target) {
  auto launch = [target = std::move(target)] { return open_external(target); };
  co_return co_await rt::blocking(std::move(launch));
}

}  // namespace tavro::platform
