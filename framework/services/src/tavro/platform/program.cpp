/*
 * Starts a program with its input on the null device and its two output streams on pipes, then
 * collects both until they close. The order matters: the parent gives up its write ends after the
 * spawn, drains the pipes, and only then waits for the exit status. `ProgramFd` and `SpawnActions`
 * release descriptors and spawn actions on the early returns as well.
 */
#include "tavro/platform/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
  // Setting -1 keeps the destructor from closing the same number again, which may by then belong
  // to another file.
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
  int err_fds[2] = {-1, -1};
  // The pipe ends close on exec; the copies `dup2` makes in the child do not carry that flag, so
  // the program keeps just its standard streams.
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  ProgramFd err_read(err_fds[0]);
  ProgramFd err_write(err_fds[1]);
  int out_fds[2] = {-1, -1};
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  ProgramFd out_read(out_fds[0]);
  ProgramFd out_write(out_fds[1]);

  SpawnActions spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, out_write.fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, err_write.fd, STDERR_FILENO);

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
  // A pipe reports its end only when no write end is open. Keeping these would leave `poll` below
  // waiting forever.
  out_write.reset();
  err_write.reset();

  // Both streams are read as they come, so a program that fills one never waits on the other.
  ProgramEnd end;
  std::array<pollfd, 2> streams{pollfd{out_read.fd, POLLIN, 0}, pollfd{err_read.fd, POLLIN, 0}};
  std::array<std::string*, 2> into{&end.output, &end.error};
  std::size_t open = streams.size();
  char buffer[4096];
  while (open > 0) {
    if (::poll(streams.data(), streams.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // `poll` skips negative descriptors, so a finished stream no longer wakes the loop. The
        // descriptor itself is still closed by its `ProgramFd`.
        streams[i].fd = -1;
        --open;
        continue;
      }
      // With 65,000 bytes kept and 4,096 read, the room is 536 and the rest is dropped. The size
      // never passes the limit, so the subtraction cannot wrap; at the limit, reading goes on so
      // that the program is not blocked.
      const std::size_t room = kMaxErrorBytes - into[i]->size();
      into[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  // A program that ran but failed, or died from a signal, is still a result, with `success` false
  // and its output kept.
  end.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return end;
}

}  // namespace tavro::platform
