#pragma once

// Real processes for the durability cases: a private home (data, state, cache and runtime
// folders in one temporary folder, no display), the real executable run in it, and this test
// executable started again in one of its child cases (a disabled case run on its own), killed at
// a random point of its work.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/program.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::testing {

namespace fs = std::filesystem;

// How many times each kill case kills its process.
inline constexpr int kKills = 20;

// The variable that hands a child case its folder.
inline constexpr const char* kChildDir = "TAVRO_DURABILITY_DIR";

class PrivateHome {
 public:
  PrivateHome() {
    fs::create_directories(data());
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  }

  [[nodiscard]] const fs::path& root() const { return dir_.path(); }
  // XDG_DATA_HOME: the application's folder "Tavro Mox" and the framework's "tavro-mox" in it.
  [[nodiscard]] fs::path data() const { return dir_.path() / "data"; }
  [[nodiscard]] fs::path app_data() const { return data() / "Tavro Mox"; }
  [[nodiscard]] fs::path runtime() const { return dir_.path() / "run"; }

  [[nodiscard]] tavro_test::EnvChanges env() const {
    return {{"HOME", dir_.path().string()},
            {"XDG_DATA_HOME", data().string()},
            {"XDG_STATE_HOME", (dir_.path() / "state").string()},
            {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {kChildDir, dir_.path().string()}};
  }

 private:
  tavro_test::TempDir dir_;
};

// Sets environment variables in this process for as long as it lives, then puts them back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const tavro_test::EnvChanges& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The real executable with these arguments, in the home.
inline tavro_test::Child run_exe(const PrivateHome& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv{tavro_mox::testing::mox_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tavro_test::Child(argv, home.env());
}

// This executable running its disabled case `Suite.DISABLED_Name` alone, in the home. Returns
// once the case has printed "ready" (what gtest prints before it is skipped).
inline std::unique_ptr<tavro_test::Child> start_child_case(
    const PrivateHome& home, std::string_view name, const tavro_test::EnvChanges& more = {}) {
  tavro_test::EnvChanges env = home.env();
  for (const auto& [key, value] : more) env[key] = value;
  auto child = std::make_unique<tavro_test::Child>(
      std::vector<std::string>{tavro_test::self_exe(), "--gtest_filter=" + std::string(name),
                               "--gtest_also_run_disabled_tests"},
      env);
  for (;;) {
    const auto line = child->read_line();
    if (!line) throw std::runtime_error("the child case " + std::string(name) + " never got ready");
    if (*line == "ready") return child;
  }
}

// The folder a child case works in.
inline fs::path child_dir() {
  const char* dir = std::getenv(kChildDir);
  if (dir == nullptr) throw std::runtime_error("a child case runs only when a parent starts it");
  return dir;
}

// Kills the child with SIGKILL at a random moment of its first `within` of work and collects it.
inline void kill_at_random(tavro_test::Child& child, std::mt19937& random,
                           std::chrono::microseconds within) {
  std::uniform_int_distribution<std::int64_t> at(0, within.count());
  std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
  ::kill(child.pid(), SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
}

}  // namespace tavro_mox::testing
