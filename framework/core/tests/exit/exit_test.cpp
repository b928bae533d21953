/*
 * Tests the exit hooks in two ways. The ExitRun tests register hooks and call run() in this
 * process; the signal test starts this executable again as a child, kills it with a real signal
 * and reads what its hooks wrote to a file. Hooks here capture a test's local vector by reference,
 * so each test has to run them before it returns.
 */
#include "tavro/exit.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

using tavro_test::Child;
using tavro_test::TempDir;

TEST(ExitRun, RunsHooksOnceLastRegisteredFirst) {
  std::vector<std::string> ran;
  tavro::exit::add_hook([&] { ran.push_back("A"); });
  tavro::exit::add_hook([&] { ran.push_back("B"); });
  tavro::exit::run();
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A"}));
  // The first run used the hooks up, so the size stays at 2 instead of growing to 4.
  tavro::exit::run();
  EXPECT_EQ(ran.size(), 2u);
}

TEST(ExitRun, RunsHooksThatAHookRegisters) {
  std::vector<std::string> ran;
  tavro::exit::add_hook([&] { ran.push_back("A"); });
  tavro::exit::add_hook([&] {
    ran.push_back("B");
    // Registered while run() is already working, this hook still comes after A, which was waiting
    // before it.
    tavro::exit::add_hook([&] { ran.push_back("late"); });
  });
  tavro::exit::run();
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A", "late"}));
}

TEST(ExitRun, AFailingHookDoesNotStopTheOthers) {
  std::vector<std::string> ran;
  tavro::exit::add_hook([&] { ran.push_back("A"); });
  tavro::exit::add_hook([] { throw std::runtime_error("boom"); });
  tavro::exit::add_hook([&] { ran.push_back("C"); });
  testing::internal::CaptureStderr();
  tavro::exit::run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"C", "A"}));
  EXPECT_NE(err.find("ERROR [tavro::exit] an exit hook panicked; the others still run"),
            std::string::npos)
      << err;
}

// Counts this process's threads by the name the kernel reports. Linux keeps at most 15 characters
// of a thread name, so a longer argument would never match; "tavro-exit-sign" has exactly 15.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

TEST(ExitSignals, InstallingTwiceStartsOneListener) {
  tavro::exit::platform::install();
  tavro::exit::platform::install();
  EXPECT_EQ(threads_named("tavro-exit-sign"), 1);
}

TEST(ExitSignals, SignalRunsTheHooksAndEndsWithItsCode) {
  struct Case {
    int signo;
    int code;
  };
  // Each code is 128 plus the signal number: SIGTERM is 15, so 143; SIGINT is 2, so 130; SIGHUP is
  // 1, so 129.
  const Case cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signo);
    const TempDir dir;
    const auto file = (dir.path() / "hooks.txt").string();
    Child child({tavro_test::self_exe(), "--child", "hooks", file}, {});
    // The child prints this only after its hooks and listener are in place; a signal sent sooner
    // could end it before any hook is registered.
    ASSERT_EQ(child.read_line(), "ready");
    ASSERT_EQ(::kill(child.pid(), c.signo), 0);
    EXPECT_EQ(child.wait(), c.code);
    std::ifstream in(file);
    std::stringstream ran;
    ran << in.rdbuf();
    EXPECT_EQ(ran.str(), "C\nfailing\nA\n");
    EXPECT_NE(child.err().find("an exit hook panicked; the others still run"), std::string::npos);
  }
}

}  // namespace
