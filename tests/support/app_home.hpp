#pragma once

// A private home of the application for the suites that run the real executable: a fresh set of
// XDG folders, and the environment of a launch there with no display named and nothing inherited
// that would pick another mode.

#include <filesystem>

#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::testing {

// One private home of the application.
class AppHome {
 public:
  AppHome() {
    for (const char* leaf : {"home", "data", "config", "state", "cache", "runtime"}) {
      std::filesystem::create_directories(dir_ / leaf);
    }
  }

  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path data_dir() const { return dir_ / "data" / "Tavro Mox"; }
  [[nodiscard]] std::filesystem::path db() const { return data_dir() / "tavro-mox.db"; }
  [[nodiscard]] std::filesystem::path wal() const { return db().string() + "-wal"; }

  // The environment of a launch: the private folders, no display, nothing inherited that
  // would pick another mode; `extra` adds or removes variables.
  [[nodiscard]] tavro_test::EnvChanges environment(const tavro_test::EnvChanges& extra) const {
    tavro_test::EnvChanges env{
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_STATE_HOME", (dir_ / "state").string()},
        {"XDG_CACHE_HOME", (dir_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    for (const char* mode : {"TAVRO_CHECK", "TAVRO_MIGRATE", "TAVRO_SEED", "TAVRO_CODEGEN_OUT",
                             "TAVRO_BUNDLE_INSPECT", "TAVRO_MCP", "TAVRO_MCP_INSPECT",
                             "TAVRO_ASSISTANT_INSPECT", "TAVRO_MIGRATIONS_DIR", "DATABASE_URL"}) {
      env[mode] = std::nullopt;
    }
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

 private:
  tavro_test::TempDir dir_;
};

}  // namespace tavro_mox::testing
