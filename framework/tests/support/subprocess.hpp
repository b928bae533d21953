#pragma once

// Helpers for tests that need real processes: start the test executable itself (or another
// program) with a changed environment, read what it prints, and collect its exit status.

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro_test {

// Environment changes: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Child {
 public:
  // Starts args[0] (a path) with the arguments and this process's environment changed by `env`;
  // throws when it cannot.
  Child(const std::vector<std::string>& args, const EnvChanges& env);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills a child that is still running.
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The next line of standard output, without its line feed; none at the end of the output or
  // when nothing comes within `limit` (a guard against a hung child, not a timing check).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits for the child to end, collecting both outputs meanwhile so that a talkative child
  // never blocks on a full pipe; returns its exit code, or 128 plus the signal that killed it.
  int wait();

  // What the child wrote to standard error / the rest of standard output (after `wait`).
  [[nodiscard]] const std::string& err() const { return err_buffer_; }
  [[nodiscard]] const std::string& out() const { return out_buffer_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

// The running test executable, for tests that start it again in a child mode.
std::string self_exe();

// The id of a process that has ended: a child started here, ended at once and collected, for
// tests of what is left behind by processes that no longer run.
pid_t ended_process_id();

}  // namespace tavro_test
