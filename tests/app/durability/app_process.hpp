#pragma once

// The real executable in a private home, for the cases that damage its files or kill it: each
// `AppHome` is a fresh set of XDG folders, and `start` runs tavro-mox (support/program.hpp) there
// with no display named, so the window mode does its start-up work and then ends.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/app_home.hpp"
#include "support/program.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::durability {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using testing::AppHome;

// How a launch is started: as this user, or with the permission checks a root user skips
// turned back on (so that a read-only file is read-only to the launch whoever runs the suite).
enum class Permissions { as_user, enforced };

inline std::vector<std::string> command_line(Permissions permissions,
                                             std::vector<std::string> args) {
  std::vector<std::string> out;
  if (permissions == Permissions::enforced && ::geteuid() == 0) {
    out = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
  }
  out.emplace_back(tavro_mox::testing::mox_exe());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the executable to its end.
inline Ended run_app(const AppHome& home, const tavro_test::EnvChanges& env = {},
                     std::vector<std::string> args = {},
                     Permissions permissions = Permissions::as_user) {
  tavro_test::Child child(command_line(permissions, std::move(args)), home.environment(env));
  Ended ended;
  ended.status = child.wait();
  ended.out = child.out();
  ended.err = child.err();
  return ended;
}

// Starts the executable and kills it with `signal` after `after`; gives how it ended (128 plus
// the signal when the signal ended it).
inline Ended kill_app_after(const AppHome& home, std::chrono::microseconds after, int signal,
                            const tavro_test::EnvChanges& env = {}) {
  tavro_test::Child child(command_line(Permissions::as_user, {}), home.environment(env));
  std::this_thread::sleep_for(after);
  ::kill(child.pid(), signal);
  Ended ended;
  ended.status = child.wait();
  ended.out = child.out();
  ended.err = child.err();
  return ended;
}

// A connection of the test's own to a database file, for setting data up and reading it back.
class Sqlite {
 public:
  explicit Sqlite(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    sqlite3_busy_timeout(raw, 5000);
  }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in " + sql);
    }
  }

  // The first column of every row, as text ("" for NULL); SQLite's error text as the only row
  // when the statement fails.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return {sqlite3_errmsg(db_.get())};
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE) out = {sqlite3_errmsg(db_.get())};
    sqlite3_finalize(stmt);
    return out;
  }

  std::string one(const std::string& sql) {
    auto rows = column(sql);
    return rows.empty() ? std::string() : rows.front();
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// "ok" for a whole database, else SQLite's first finding. The check runs on a copy of the file
// with its journal and WAL (as a killed process left them) in a folder of its own, opened for
// writing there so that SQLite can finish a killed writer's transaction first, as the next start
// would; the files themselves are left for that start to find.
inline std::string integrity(const fs::path& file) {
  const tavro_test::TempDir copy;
  for (const char* companion : {"", "-journal", "-wal"}) {
    const fs::path from = file.string() + companion;
    if (fs::exists(from)) fs::copy_file(from, copy / ("copy.db" + std::string(companion)));
  }
  Sqlite db(copy / "copy.db");
  return db.one("PRAGMA integrity_check");
}

// What a backup of the database file alone (no "-wal" beside it) holds: the file copied into a
// folder of its own and opened there.
inline std::string in_file_alone(const fs::path& file, const std::string& sql) {
  const tavro_test::TempDir copy;
  fs::copy_file(file, copy / "copy.db");
  Sqlite db(copy / "copy.db", SQLITE_OPEN_READONLY);
  return db.one(sql);
}

}  // namespace tavro_mox::durability
