/*
 * Runs SQLite's quick check on a database file over its own read-only connection and sorts the
 * outcome into a `FileHealth`. A progress callback compares the clock with a deadline, which is
 * how the time budget ends a long check.
 */
#include "tavro_db/integrity.hpp"

#include <sqlite3.h>

#include <memory>
#include <system_error>

namespace tavro_db {

namespace {

struct CheckClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct CheckFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using CheckDb = std::unique_ptr<sqlite3, CheckClose>;
using CheckStmt = std::unique_ptr<sqlite3_stmt, CheckFinalize>;

using Clock = std::chrono::steady_clock;

// SQLite's progress callback: a nonzero answer interrupts the statement.
extern "C" int past_deadline(void* deadline) {
  return Clock::now() >= *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

// Extended codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is 11,
// SQLITE_CORRUPT.
bool damage_code(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

FileCheck quick_check(const std::filesystem::path& file, std::chrono::milliseconds budget) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // `exists` also answers false when the lookup itself fails; only `ec` tells that from a
    // missing file.
    if (ec) return {FileHealth::Unreadable, ec.message()};
    return {FileHealth::Missing, {}};
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is looked at.
  CheckDb db(raw);
  if (opened != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened);
    return {damage_code(opened) ? FileHealth::Damaged : FileHealth::Unreadable, std::move(why)};
  }
  sqlite3_extended_result_codes(db.get(), 1);
  const Clock::time_point deadline = Clock::now() + budget;
  sqlite3_progress_handler(db.get(), 1000, past_deadline,
                           const_cast<Clock::time_point*>(&deadline));

  sqlite3_stmt* raw_stmt = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw_stmt, nullptr);
  CheckStmt stmt(raw_stmt);
  std::string first;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      first = text ? text : "";
      // Stepping on to the end lets the final code decide: an error or interrupt after the first
      // row must not pass as a finished check.
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
    }
  }
  if (rc == SQLITE_DONE) {
    if (first == "ok") return {FileHealth::Sound, {}};
    return {FileHealth::Damaged, first};
  }
  std::string why = sqlite3_errmsg(db.get());
  if ((rc & 0xff) == SQLITE_INTERRUPT) return {FileHealth::Unfinished, std::move(why)};
  // SQLite reads the file lazily, so a file that is not a database may only show up here, after a
  // successful open.
  if (damage_code(rc)) return {FileHealth::Damaged, std::move(why)};
  return {FileHealth::Unreadable, std::move(why)};
}

}  // namespace tavro_db
