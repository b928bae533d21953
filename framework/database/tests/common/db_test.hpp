#pragma once

// Helpers shared by the database library's suites: running a task to completion from the test
// thread, and a scratch database of each kind.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_db/database.hpp"

namespace tavro_db::testing {

// Runs a task on the runtime and waits for its value.
template <class T>
T run(tavro::rt::Runtime& runtime, tavro::rt::Task<T> task) {
  return tavro::rt::block_on(runtime, std::move(task));
}

// A database of one test's own: for "sqlite" a file in `dir`; for "postgres" and "mariadb" a
// fresh database on the server scripts/db-servers started (its URL in TAVRO_TEST_POSTGRES_URL or
// TAVRO_TEST_MARIADB_URL), dropped again at the end. `error` says why there is none.
class ScratchDatabase {
 public:
  ScratchDatabase(std::string kind, const std::filesystem::path& dir, tavro::rt::Runtime& runtime)
      : kind_(std::move(kind)), runtime_(runtime) {
    if (kind_ == "sqlite") {
      url_ = "sqlite://" + (dir / "test.db").string() + "?mode=rwc";
      return;
    }
    const char* variable =
        kind_ == "postgres" ? "TAVRO_TEST_POSTGRES_URL" : "TAVRO_TEST_MARIADB_URL";
    const char* base = std::getenv(variable);
    if (base == nullptr || *base == '\0') {
      error_ = std::string(variable)
               + " is not set: run the suite through scripts/test, which starts the servers";
      return;
    }
    admin_url_ = base;
    std::random_device rd;
    name_ = fmt::format("tavro_t_{:08x}{:08x}", rd(), rd());
    auto admin = Database::connect_lazy_with(admin_url_, {});
    if (!admin) {
      error_ = admin.error().display();
      return;
    }
    if (auto made = run(runtime_, admin->pool().execute_script("CREATE DATABASE " + name_));
        !made) {
      error_ = made.error().display();
      return;
    }
    // The URL with its database name replaced.
    const auto query = admin_url_.find('?');
    const auto slash = admin_url_.rfind('/', query);
    url_ = admin_url_.substr(0, slash + 1) + name_
           + (query == std::string::npos ? "" : admin_url_.substr(query));
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  ~ScratchDatabase() {
    if (url_.empty() || name_.empty()) return;
    auto admin = Database::connect_lazy_with(admin_url_, {});
    if (!admin) return;
    const std::string drop = kind_ == "postgres"
                                 ? "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"
                                 : "DROP DATABASE IF EXISTS " + name_;
    (void)run(runtime_, admin->pool().execute_script(drop));
  }

  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::string kind_;
  tavro::rt::Runtime& runtime_;
  std::string admin_url_;
  std::string name_;
  std::string url_;
  std::string error_;
};

}  // namespace tavro_db::testing
