/*
 * Lets a test body call the asynchronous database API as plain blocking code on a file of its own.
 * run() drives a task on the fixture's runtime; rows() builds on it, and texts() and has_table()
 * build on rows(). Each open() makes a separate pool on the same file, which is how tests get two
 * competing connections.
 */
#pragma once

#include <gtest/gtest.h>

#include "tavro_db/database.hpp"
#include "tavro_db/migrate.hpp"
#include "tavro_test/db_test.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_db::testing {

// A SQLite database file in a private folder, a runtime, and a migrations folder beside it.
class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest() : runtime(4, 8) {}

  std::string url() const { return "sqlite://" + (dir / "test.db").string() + "?mode=rwc"; }

  Database open(DatabaseOptions options = {}) {
    auto db = Database::connect_lazy_with(url(), options);
    // The gtest ASSERT macros need a function returning void, so helpers that return a value
    // throw, which gtest reports as a failure of the test.
    if (!db) throw std::runtime_error(db.error().display());
    return *db;
  }

  template <class T>
  T run(tavro::rt::Task<T> task) {
    return testing::run(runtime, std::move(task));
  }

  Rows rows(const Database& db, std::string sql) {
    auto r = run(db.pool().fetch_all(std::move(sql)));
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }

  // The first column of every row as text.
  std::vector<std::string> texts(const Database& db, std::string sql) {
    std::vector<std::string> out;
    for (const Row& row : rows(db, std::move(sql))) out.push_back(row.text(0).value());
    return out;
  }

  bool has_table(const Database& db, const std::string& name) {
    return !rows(db,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'")
                .empty();
  }

  // Declaration order matters: migrations is built from dir, and the runtime, declared last, is
  // destroyed before the folder object.
  tavro_test::TempDir dir;
  std::filesystem::path migrations = dir / "migrations";
  tavro::rt::Runtime runtime;
};

}  // namespace tavro_db::testing
