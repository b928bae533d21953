#include "tavro/platform/program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavro::platform {

namespace {

// Closes the descriptor it holds when it goes.
struct ProgramFd {
  int fd = -1;
  ProgramFd() = default;
  explicit ProgramFd(int f) : fd(f) {}
  ProgramFd(const ProgramFd&) = delete;
  ProgramFd& operator=(const ProgramFd&) = delete;
  ~ProgramFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The spawn attributes, destroyed with it.
struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::expected<ProgramEnd, std::string> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  ProgramFd read_end(pipe_fds[0]);
  ProgramFd write_end(pipe_fds[1]);

  SpawnActions spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, write_end.fd, STDERR_FILENO);

  std::vector<std::string> words = argv;
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  if (const int error =
          ::posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ)) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  write_end.reset();

  ProgramEnd end;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kMaxErrorBytes - end.error.size();
    end.error.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  end.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return end;
}

}  // namespace tavro::platform
