#pragma once

// The start-up check of a SQLite database file: is it whole enough to be written to?

#include <chrono>
#include <filesystem>
#include <string>

namespace tavro_db {

enum class FileHealth {
  Missing,     // no file there (a first start)
  Sound,       // the check found nothing wrong
  Damaged,     // the check found damage, or the file is not a database
  Unfinished,  // the check ran out of time; nothing was found so far
  Unreadable,  // the file could not be opened to read it (its text says why)
};

struct FileCheck {
  FileHealth health = FileHealth::Missing;
  std::string detail;  // SQLite's first finding, or why the file could not be read
};

// Opens the file read-only (it is never written; the WAL beside it is read with it) and runs
// "PRAGMA quick_check(1)", which stops at the first finding. The one exception is a file whose
// writer was killed mid-transaction, leaving a hot journal that no reader may pass: SQLite's own
// undo from that journal runs first (the undo any next connection would do), then the check. A
// check still running after `budget` is interrupted and counts as `Unfinished`, so a very large
// file cannot hold back the start for long.
[[nodiscard]] FileCheck quick_check(const std::filesystem::path& file,
                                    std::chrono::milliseconds budget);

}  // namespace tavro_db
