#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_db/capture.hpp"
#include "tavro_db/database.hpp"
#include "tavro_db/migration_files.hpp"

// Numbered migrations with their bookkeeping table `_tavro_migrations`.
namespace tavro_db::migrate {

inline constexpr std::string_view kTable = "_tavro_migrations";

// A migration supplied by code: its version and name (identifiers of [A-Za-z0-9_]) and its
// statements for a driver.
class CodeMigration {
 public:
  virtual ~CodeMigration() = default;
  [[nodiscard]] virtual std::string version() const = 0;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual std::vector<std::string> up(Driver driver) const = 0;
  [[nodiscard]] virtual std::vector<std::string> down(Driver driver) const = 0;
};

using CodeMigrations = std::vector<std::shared_ptr<const CodeMigration>>;

// Fills a connected database with data (the database command line's TAVRO_SEED).
class Seeder {
 public:
  virtual ~Seeder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  virtual tavro::rt::Task<Result<void>> run(Database db) const = 0;
};

using Seeders = std::vector<std::shared_ptr<const Seeder>>;

// One line of the status: a known migration with its batch when it is applied. A recorded
// version that is neither a file nor a code migration has the name "(unknown)".
struct StatusEntry {
  std::string version;
  std::string name;
  std::optional<std::int64_t> batch;
  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The last batch: its number and its migrations, newest first, as "{version}_{name}".
struct LastBatch {
  std::int64_t batch = 0;
  std::vector<std::string> migrations;
  friend bool operator==(const LastBatch&, const LastBatch&) = default;
};

// "  [{state:>18}]  {version}_{name}" with the state "applied (batch N)" or "pending".
std::string status_line(const StatusEntry& entry);

class Migrator {
 public:
  Migrator(const Database& db, std::filesystem::path dir, CodeMigrations code = {});

  // The migration files of `dir` (see `migrate::discover`).
  static Result<std::vector<Migration>> discover(const std::filesystem::path& dir) {
    return migrate::discover(dir);
  }
  [[nodiscard]] Result<std::vector<Migration>> discover() const { return discover(dir_); }

  tavro::rt::Task<Result<void>> ensure_table() const;
  // Version → batch of every bookkeeping row, ordered by version.
  tavro::rt::Task<Result<std::map<std::string, std::int64_t>>> applied() const;
  // Applies the pending migrations under one new batch; gives their versions in order.
  tavro::rt::Task<Result<std::vector<std::string>>> run_all() const;
  // Undoes the last batch, newest version first; gives the versions undone.
  tavro::rt::Task<Result<std::vector<std::string>>> rollback_last() const;
  // What `rollback_last` would undo; nothing when no migration is recorded. Only reads (no
  // bookkeeping table is created).
  tavro::rt::Task<Result<std::optional<LastBatch>>> last_batch() const;
  // Every known migration in version order with its batch when applied. Only reads: without a
  // bookkeeping table every migration is pending.
  tavro::rt::Task<Result<std::vector<StatusEntry>>> status_all() const;

  struct Shared;

 private:
  std::shared_ptr<const Shared> shared_;
  std::filesystem::path dir_;
};

}  // namespace tavro_db::migrate
