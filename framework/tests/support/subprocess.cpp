/*
 * Runs a child process with its standard output and error on pipes, and collects what it prints
 * and how it ends. The constructor starts the child, `read_line` takes lines from standard output
 * as they arrive, and `wait` drains both pipes and then reaps it. `read_line` and `wait` share
 * `out_buffer_`, so after `wait` it holds just the output that no `read_line` call has taken.
 */
#include "subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tavro_test {

// O_CLOEXEC keeps the original pipe ends out of the started program; the copies made by dup2 as 1
// and 2 stay open there.
Child::Child(const std::vector<std::string>& args, const EnvChanges& env) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  // `envp` points into these strings, so the list must be complete before the first pointer is
  // taken: a later push_back could move them.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text(args);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent must close its write ends, or its reads would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(out_);
  ::close(err_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = ::read(out_, chunk, sizeof chunk);
    // Text without a final line feed stays in `out_buffer_`.
    if (n <= 0) return std::nullopt;
    out_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int Child::wait() {
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // poll ignores an entry whose descriptor is -1, so a finished pipe no longer wakes the loop.
    pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    char chunk[4096];
    if (out_open && (p[0].revents & (POLLIN | POLLHUP)) != 0) {
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0)
        out_open = false;
      else
        out_buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    if (err_open && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
      const auto n = ::read(err_, chunk, sizeof chunk);
      if (n <= 0)
        err_open = false;
      else
        err_buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The id is free for reuse once reaped, so the destructor must not signal it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string self_exe() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

pid_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // _exit skips the exit handlers and stdio buffers copied from the parent.
  if (pid == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

}  // namespace tavro_test
