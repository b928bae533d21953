#include "tavro_db/migrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace tavro_db::migrate {

namespace rt = tavro::rt;

struct Migrator::Shared {
  Pool pool;
  Driver driver;
  std::shared_ptr<capture::Capture> capture;
  std::filesystem::path dir;
  CodeMigrations code;
};

namespace {

using SharedPtr = std::shared_ptr<const Migrator::Shared>;

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : s;
}

std::string create_table_statement() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version VARCHAR(64) PRIMARY KEY, name VARCHAR(255) NOT "
      "NULL, batch INTEGER NOT NULL, applied_at BIGINT NOT NULL)",
      kTable);
}

// The bookkeeping statements; every value is a bound parameter.
std::string record_statement(Driver d) {
  return fmt::format("INSERT INTO {} (version, name, batch, applied_at) VALUES ({}, {}, {}, {})",
                     kTable, d.placeholder(1), d.placeholder(2), d.placeholder(3),
                     d.placeholder(4));
}
std::string batch_versions_statement(Driver d) {
  return fmt::format("SELECT version FROM {} WHERE batch = {} ORDER BY version DESC", kTable,
                     d.placeholder(1));
}
std::string forget_statement(Driver d) {
  return fmt::format("DELETE FROM {} WHERE version = {}", kTable, d.placeholder(1));
}

const CodeMigration* find_code(const CodeMigrations& code, const std::string& version) {
  for (const auto& m : code) {
    if (m->version() == version) return m.get();
  }
  return nullptr;
}

// One unit of work: a version, its name, and either one script or a list of statements.
struct Step {
  std::string version;
  std::string name;
  std::optional<std::string> script;    // a file's whole text, sent as one raw script
  std::vector<std::string> statements;  // a code migration's statements, one after another
};

rt::Task<Result<bool>> table_exists_on(SharedPtr s);

// Creates the bookkeeping table when it is missing. Two processes creating it at the same moment
// may see PostgreSQL refuse the second (its catalogue's unique index): a table that exists once
// the statement failed is what was asked for.
rt::Task<Result<void>> ensure_table_on(SharedPtr s) {
  std::string create = create_table_statement();
  auto made = co_await s->pool.execute_script(std::move(create));
  if (made) co_return made;
  auto exists = co_await table_exists_on(s);
  if (exists && *exists) co_return Result<void>{};
  co_return made;
}

// Whether the bookkeeping table exists, asked of the catalogue so that nothing is created.
rt::Task<Result<bool>> table_exists_on(SharedPtr s) {
  std::string sql;
  switch (s->driver) {
    case Driver::Sqlite:
      sql = fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '{}'",
                        kTable);
      break;
    case Driver::Postgres:
      sql = fmt::format(
          "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() "
          "AND table_name = '{}'",
          kTable);
      break;
    case Driver::Mysql:
      sql = fmt::format(
          "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
          "table_name = '{}'",
          kTable);
      break;
  }
  auto rows = co_await s->pool.fetch_all(std::move(sql));
  if (!rows) co_return std::unexpected(rows.error());
  if (rows->empty()) co_return false;
  auto count = rows->front().integer(0);
  if (!count) co_return std::unexpected(count.error());
  co_return *count > 0;
}

std::string batch_migrations_statement(Driver d) {
  return fmt::format("SELECT version, name FROM {} WHERE batch = {}", kTable, d.placeholder(1));
}

rt::Task<Result<std::optional<LastBatch>>> last_batch_on(SharedPtr s) {
  auto exists = co_await table_exists_on(s);
  if (!exists) co_return std::unexpected(exists.error());
  if (!*exists) co_return std::optional<LastBatch>{};
  std::string select_last = fmt::format("SELECT MAX(batch) AS m FROM {}", kTable);
  auto last = co_await s->pool.fetch_all(std::move(select_last));
  if (!last) co_return std::unexpected(last.error());
  if (last->empty()) co_return std::optional<LastBatch>{};
  auto batch = (*last)[0].optional_integer(0);
  if (!batch) co_return std::unexpected(batch.error());
  if (!*batch) co_return std::optional<LastBatch>{};
  Params key;
  key.emplace_back(**batch);
  std::string select_batch = batch_migrations_statement(s->driver);
  auto rows = co_await s->pool.fetch_all(std::move(select_batch), std::move(key));
  if (!rows) co_return std::unexpected(rows.error());
  LastBatch out{**batch, {}};
  for (const Row& row : *rows) {
    auto version = row.text(0);
    if (!version) co_return std::unexpected(version.error());
    auto name = row.text(1);
    if (!name) co_return std::unexpected(name.error());
    out.migrations.push_back(*version + "_" + *name);
  }
  // Newest first, by byte order whatever the database's collation (the order of the undoing).
  std::sort(out.migrations.begin(), out.migrations.end(), std::greater<>());
  co_return std::optional<LastBatch>(std::move(out));
}

rt::Task<Result<std::map<std::string, std::int64_t>>> applied_on(SharedPtr s) {
  std::string select_applied = fmt::format("SELECT version, batch FROM {}", kTable);
  auto rows = co_await s->pool.fetch_all(std::move(select_applied));
  if (!rows) co_return std::unexpected(rows.error());
  std::map<std::string, std::int64_t> out;
  for (const Row& row : *rows) {
    // A row that is not a text version and an integer batch fails the run.
    auto version = row.text(0);
    if (!version) co_return std::unexpected(version.error());
    auto batch = row.integer(1);
    if (!batch) co_return std::unexpected(batch.error());
    out[*version] = *batch;
  }
  co_return out;
}

// Runs a step's SQL and one bookkeeping statement in a transaction of its own; any failure rolls
// it back.
rt::Task<Result<void>> run_step(SharedPtr s, Step step, std::string bookkeeping, Params values) {
  auto tx = co_await s->pool.begin();
  if (!tx) co_return std::unexpected(tx.error());
  Result<void> done;
  if (s->driver == Driver::Sqlite) {
    // A pooled SQLite connection prepares DDL against the schema it last read. When another
    // connection changed the schema since (the steps before this one), some refusals come at
    // prepare time from that stale copy ("duplicate column name" after the column was dropped)
    // and SQLite does not retry them. Reading the catalogue first checks the schema cookie and
    // reloads a stale schema, inside this step's transaction.
    std::string read_catalogue = "SELECT 1 FROM sqlite_master LIMIT 1";
    done = co_await tx->execute_script(std::move(read_catalogue));
  }
  if (done && step.script) {
    done = co_await tx->execute_script(*step.script);
  }
  for (std::size_t i = 0; done && i < step.statements.size(); ++i) {
    done = co_await tx->execute_script(step.statements[i]);
  }
  if (done) {
    auto changed = co_await tx->execute(std::move(bookkeeping), std::move(values));
    if (!changed) done = std::unexpected(changed.error());
  }
  if (done) done = co_await tx->commit();
  if (!done) {
    (void)co_await tx->rollback();
    co_return done;
  }
  co_return Result<void>{};
}

rt::Task<Result<void>> reinstall_capture(SharedPtr s) {
  if (!s->capture || !s->capture->is_on()) co_return Result<void>{};
  auto installed = co_await capture::install(s->capture);
  if (!installed) co_return std::unexpected(installed.error());
  co_return Result<void>{};
}

// The pending migrations of `applied`, in the order they run, each with the SQL it runs (read
// now, before any lock is taken). Fails on a file that cannot be read and on the code-migration
// checks; nothing has run then.
Result<std::vector<Step>> pending_steps(const Migrator::Shared& s,
                                        const std::map<std::string, std::int64_t>& applied) {
  auto files = discover(s.dir);
  if (!files) return std::unexpected(files.error());
  std::vector<const Migration*> pending_files;
  for (const Migration& m : *files) {
    if (!applied.contains(m.version)) pending_files.push_back(&m);
  }
  for (const auto& code : s.code) {
    const std::string version = code->version();
    if (applied.contains(version)) continue;
    if (auto ok = validate_identifier(version); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_identifier(code->name()); !ok) return std::unexpected(ok.error());
    for (const Migration* f : pending_files) {
      if (f->version == version) {
        return std::unexpected(Error::invalid_migration(
            fmt::format("{} (it is both a `.sql` file and a code migration)", version)));
      }
    }
  }
  // Files first, then code migrations; the stable sort by version keeps that order for equals.
  struct Pending {
    const Migration* file;
    const CodeMigration* code;
    std::string version;
  };
  std::vector<Pending> order;
  for (const Migration* f : pending_files) order.push_back({f, nullptr, f->version});
  for (const auto& code : s.code) {
    if (!applied.contains(code->version())) order.push_back({nullptr, code.get(), code->version()});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Pending& a, const Pending& b) { return a.version < b.version; });
  std::vector<Step> steps;
  for (const Pending& p : order) {
    Step step;
    step.version = p.version;
    if (p.file) {
      auto text = read(p.file->path);
      if (!text) return std::unexpected(text.error());
      step.name = p.file->name;
      step.script = std::move(*text);
    } else {
      step.name = p.code->name();
      step.statements = p.code->up(s.driver);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// The name of the savepoint around one migration and of MySQL's named lock.
constexpr std::string_view kStepSavepoint = "tavro_migration";
constexpr std::string_view kMigrationLock = "tavro_migrations";

// Takes the lock that one migration run holds from its first re-read of the bookkeeping to its
// commit, so that two processes migrating one database at the same moment run one after the
// other, the second finding nothing left to do. SQLite: the write lock, taken by a write that
// changes nothing (its busy wait applies); PostgreSQL: the bookkeeping table locked against every
// other writer; MySQL, whose DDL commits as it goes: a named lock of the session, held up to
// 60 s, released by `unlock_migrations`.
Result<void> lock_migrations(Connection& c, Driver driver) {
  switch (driver) {
    case Driver::Sqlite: {
      auto done = c.execute(fmt::format("UPDATE {} SET batch = batch WHERE 0 = 1", kTable), {});
      if (!done) return std::unexpected(done.error());
      // The DDL below is prepared against the schema this connection read last; reading the
      // catalogue under the lock reloads it when another connection changed it since.
      return c.execute_script("SELECT 1 FROM sqlite_master LIMIT 1");
    }
    case Driver::Postgres:
      return c.execute_script(fmt::format("LOCK TABLE {} IN EXCLUSIVE MODE", kTable));
    case Driver::Mysql: {
      auto got = c.query(fmt::format("SELECT GET_LOCK('{}', 60) AS got", kMigrationLock), {});
      if (!got) return std::unexpected(got.error());
      if (got->empty() || got->front().integer(0).value_or(0) != 1) {
        return sql_error(SqlError::Kind::Database,
                         "error returned from database: another migration run held the "
                         "migration lock for 60 s",
                         Condition::busy);
      }
      // The reads after the lock see what other runs committed before it, not a snapshot taken
      // at the unit's start.
      return c.execute_script("COMMIT");
    }
  }
  return {};
}

void unlock_migrations(Connection& c, Driver driver) {
  if (driver == Driver::Mysql) {
    (void)c.query(fmt::format("SELECT RELEASE_LOCK('{}') AS released", kMigrationLock), {});
  }
}

// The bookkeeping as it stands under the lock.
Result<std::map<std::string, std::int64_t>> applied_under_lock(Connection& c) {
  auto rows = c.query(fmt::format("SELECT version, batch FROM {}", kTable), {});
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::int64_t> out;
  for (const Row& row : *rows) {
    auto version = row.text(0);
    if (!version) return std::unexpected(version.error());
    auto batch = row.integer(1);
    if (!batch) return std::unexpected(batch.error());
    out[*version] = *batch;
  }
  return out;
}

// One migration and its bookkeeping row, all or nothing: inside a savepoint of the run's
// transaction (SQLite, PostgreSQL), or in a transaction of its own (MySQL, whose DDL commits
// implicitly, so there a failed migration may leave what its statements already did).
Result<void> run_locked_step(Connection& c, Driver driver, const Step& step, std::int64_t batch) {
  const bool savepoint = driver != Driver::Mysql;
  const std::string open =
      savepoint ? fmt::format("SAVEPOINT {}", kStepSavepoint) : std::string("START TRANSACTION");
  if (auto begun = c.execute_script(open); !begun) return begun;
  Result<void> done;
  if (step.script) done = c.execute_script(*step.script);
  for (std::size_t i = 0; done && i < step.statements.size(); ++i) {
    done = c.execute_script(step.statements[i]);
  }
  if (done) {
    auto recorded =
        c.execute(record_statement(driver), {step.version, step.name, batch, now_seconds()});
    if (!recorded) done = std::unexpected(recorded.error());
  }
  if (done) {
    return c.execute_script(savepoint ? fmt::format("RELEASE SAVEPOINT {}", kStepSavepoint)
                                      : std::string("COMMIT"));
  }
  if (savepoint) {
    (void)c.execute_script(
        fmt::format("ROLLBACK TO SAVEPOINT {0}; RELEASE SAVEPOINT {0}", kStepSavepoint));
  } else {
    (void)c.execute_script("ROLLBACK");
  }
  return done;
}

// What one locked run did: the versions it applied, and the failure that stopped it.
struct LockedRun {
  std::vector<std::string> applied;
  std::optional<Error> failed;
};

// How long a run waits for another process's run to let go of the lock before it gives up.
constexpr std::chrono::seconds kLockWait{60};

rt::Task<Result<std::vector<std::string>>> run_all_on(SharedPtr s) {
  if (auto made = co_await ensure_table_on(s); !made) co_return std::unexpected(made.error());
  // Read without the lock first: a database with nothing pending (every start but the first
  // after an update) is never locked for it.
  auto applied = co_await applied_on(s);
  if (!applied) co_return std::unexpected(applied.error());
  auto planned = pending_steps(*s, *applied);
  if (!planned) co_return std::unexpected(planned.error());
  if (planned->empty()) co_return std::vector<std::string>{};

  // Under the lock the bookkeeping is read again: what another process applied meanwhile is not
  // applied twice, and the batch follows what it recorded.
  auto steps = std::make_shared<const std::vector<Step>>(std::move(*planned));
  auto out = std::make_shared<LockedRun>();
  const Driver driver = s->driver;
  const auto give_up_at = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    tavro_db::WorkUnit unit = [steps, out, driver](Connection& c) -> Result<void> {
      *out = LockedRun{};
      if (auto locked = lock_migrations(c, driver); !locked) return locked;
      auto recorded = applied_under_lock(c);
      if (!recorded) {
        unlock_migrations(c, driver);
        return std::unexpected(recorded.error());
      }
      std::int64_t batch = 1;
      for (const auto& [version, b] : *recorded) batch = std::max(batch, b + 1);
      for (const Step& step : *steps) {
        if (recorded->contains(step.version)) continue;
        if (auto ran = run_locked_step(c, driver, step, batch); !ran) {
          out->failed = ran.error();
          break;
        }
        out->applied.push_back(step.version);
      }
      unlock_migrations(c, driver);
      return {};  // what ran before a failure is committed
    };
    auto committed = co_await s->pool.transact(std::move(unit));
    if (committed) break;
    // Another run holds the lock longer than one busy wait: try again until it has let go.
    const bool busy = committed.error().condition() == Condition::busy;
    if (!busy || std::chrono::steady_clock::now() >= give_up_at) {
      co_return std::unexpected(committed.error());
    }
  }
  if (!out->applied.empty()) {
    if (auto re = co_await reinstall_capture(s); !re) {
      if (!out->failed) co_return std::unexpected(re.error());
    }
  }
  if (out->failed) co_return std::unexpected(std::move(*out->failed));
  co_return std::move(out->applied);
}

rt::Task<Result<std::vector<std::string>>> rollback_on(SharedPtr s) {
  if (auto made = co_await ensure_table_on(s); !made) co_return std::unexpected(made.error());
  std::string select_last = fmt::format("SELECT MAX(batch) AS m FROM {}", kTable);
  auto last = co_await s->pool.fetch_all(std::move(select_last));
  if (!last) co_return std::unexpected(last.error());
  if (last->empty()) co_return std::vector<std::string>{};
  auto batch = (*last)[0].optional_integer(0);
  if (!batch) co_return std::unexpected(batch.error());
  if (!*batch) co_return std::vector<std::string>{};  // an empty table: nothing to undo

  Params last_batch;
  last_batch.emplace_back(**batch);
  std::string select_versions = batch_versions_statement(s->driver);
  auto rows = co_await s->pool.fetch_all(std::move(select_versions), std::move(last_batch));
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<std::string> versions;
  for (const Row& row : *rows) {
    auto v = row.text(0);
    if (!v) co_return std::unexpected(v.error());
    versions.push_back(std::move(*v));
  }
  // Newest first, by byte order whatever the database's collation.
  std::sort(versions.begin(), versions.end(), std::greater<>());

  // The whole plan before anything changes.
  auto files = discover(s->dir);
  if (!files) co_return std::unexpected(files.error());
  std::vector<Step> plan;
  for (const std::string& version : versions) {
    if (auto ok = validate_identifier(version); !ok) co_return std::unexpected(ok.error());
    Step step;
    step.version = version;
    if (const CodeMigration* code = find_code(s->code, version)) {
      step.name = code->name();
      step.statements = code->down(s->driver);
    } else {
      auto file = std::find_if(files->begin(), files->end(),
                               [&](const Migration& m) { return m.version == version; });
      if (file == files->end()) co_return std::unexpected(Error::unknown_migration(version));
      // Without a down file the migration's changes would stay while its row went: refuse.
      if (!file->down) co_return std::unexpected(Error::missing_down(file->stem()));
      auto text = read(*file->down);
      if (!text) co_return std::unexpected(text.error());
      step.name = file->name;
      step.script = std::move(*text);
    }
    plan.push_back(std::move(step));
  }

  std::vector<std::string> done;
  for (Step& step : plan) {
    std::string version = step.version;
    Params key;
    key.emplace_back(version);
    std::string forget = forget_statement(s->driver);
    auto ran = co_await run_step(s, std::move(step), std::move(forget), std::move(key));
    if (!ran) co_return std::unexpected(ran.error());
    done.push_back(std::move(version));
  }
  if (!done.empty()) {
    if (auto re = co_await reinstall_capture(s); !re) co_return std::unexpected(re.error());
  }
  co_return done;
}

rt::Task<Result<std::vector<StatusEntry>>> status_on(SharedPtr s) {
  auto exists = co_await table_exists_on(s);
  if (!exists) co_return std::unexpected(exists.error());
  Result<std::map<std::string, std::int64_t>> applied;
  if (*exists) applied = co_await applied_on(s);
  if (!applied) co_return std::unexpected(applied.error());
  auto files = discover(s->dir);
  if (!files) co_return std::unexpected(files.error());
  std::map<std::string, std::string> names;
  for (const Migration& m : *files) names[m.version] = m.name;
  for (const auto& code : s->code) names[code->version()] = code->name();
  for (const auto& [version, batch] : *applied) names.try_emplace(version, "(unknown)");
  std::vector<StatusEntry> out;
  for (auto& [version, name] : names) {
    StatusEntry e{version, name, std::nullopt};
    if (auto it = applied->find(version); it != applied->end()) e.batch = it->second;
    out.push_back(std::move(e));
  }
  co_return out;
}

}  // namespace

std::string status_line(const StatusEntry& entry) {
  const std::string state =
      entry.batch ? fmt::format("applied (batch {})", *entry.batch) : std::string("pending");
  return fmt::format("  [{:>18}]  {}_{}\n", state, entry.version, entry.name);
}

Migrator::Migrator(const Database& db, std::filesystem::path dir, CodeMigrations code)
    : shared_(std::make_shared<const Shared>(
        Shared{db.pool(), db.driver(), db.capture(), dir, std::move(code)})),
      dir_(std::move(dir)) {}

rt::Task<Result<void>> Migrator::ensure_table() const {
  return ensure_table_on(shared_);
}
rt::Task<Result<std::map<std::string, std::int64_t>>> Migrator::applied() const {
  return applied_on(shared_);
}
rt::Task<Result<std::vector<std::string>>> Migrator::run_all() const {
  return run_all_on(shared_);
}
rt::Task<Result<std::vector<std::string>>> Migrator::rollback_last() const {
  return rollback_on(shared_);
}
rt::Task<Result<std::optional<LastBatch>>> Migrator::last_batch() const {
  return last_batch_on(shared_);
}
rt::Task<Result<std::vector<StatusEntry>>> Migrator::status_all() const {
  return status_on(shared_);
}

}  // namespace tavro_db::migrate
