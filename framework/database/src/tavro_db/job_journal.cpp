/*
 * Keeps the job queue's journal in two database tables, one for pending jobs and one for failed
 * ones. A job is inserted on append, updated on each retry, and then either deleted on completion
 * or moved to the failed table in one transaction. Recovery reads both tables back into the
 * queue's own types. The methods of the class hand their work to the coroutines above them, which
 * turn database errors into plain text for the queue.
 */
#include "tavro_db/job_journal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavro_db::jobs {

namespace rt = tavro::rt;
namespace queue = tavro::queue;

namespace {

std::string id_column(Driver d) {
  switch (d) {
    case Driver::Postgres:
      return "id BIGSERIAL PRIMARY KEY";
    case Driver::Mysql:
      return "id BIGINT AUTO_INCREMENT PRIMARY KEY";
    case Driver::Sqlite:
      break;
  }
  return "id INTEGER PRIMARY KEY AUTOINCREMENT";
}

// MySQL's TEXT ends at 65,535 bytes, which a large payload could exceed, hence LONGTEXT there.
std::string text_type(Driver d) {
  return d == Driver::Mysql ? "LONGTEXT" : "TEXT";
}

// The statement with "?" replaced by the driver's n-th placeholder.
std::string with_placeholders(Driver d, std::string_view sql) {
  // Numbering starts at 1 and follows the order of the question marks, so the parameters must be
  // listed in that same order. A "?" inside a quoted literal would be replaced too, so values
  // belong in `Params`, not in the SQL text.
  std::string out;
  std::size_t n = 0;
  for (const char c : sql) {
    if (c == '?') {
      out += d.placeholder(++n);
    } else {
      out += c;
    }
  }
  return out;
}

std::unexpected<std::string> text_of(const Error& e) {
  return std::unexpected(e.display());
}

// `dump` throws on strings that are not valid UTF-8; catching it here makes that an ordinary error
// for the caller.
std::expected<std::string, std::string> payload_text(const nlohmann::json& payload) {
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Text that does not parse gives a discarded JSON value instead of an exception, so one broken
// payload does not stop a recovery.
nlohmann::json payload_of(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Both statements use IF NOT EXISTS, so running this at each start leaves existing rows alone. The
// failed table's id is not generated: a failed job keeps the id it had as a pending one.
rt::Task<Result<void>> create_tables(Database db) {
  const Driver d = db.driver();
  std::string create_jobs = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} ({}, name VARCHAR(255) NOT NULL, payload {} NOT NULL, "
      "attempt INTEGER NOT NULL, due_at BIGINT NOT NULL, pushed_at BIGINT NOT NULL)",
      kJobs, id_column(d), text_type(d));
  auto jobs = co_await db.pool().execute_script(std::move(create_jobs));
  if (!jobs) co_return jobs;
  std::string create_failed = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id BIGINT PRIMARY KEY, name VARCHAR(255) NOT NULL, "
      "payload {} NOT NULL, attempt INTEGER NOT NULL, error {} NOT NULL, failed_at BIGINT NOT "
      "NULL)",
      kFailed, text_type(d), text_type(d));
  co_return co_await db.pool().execute_script(std::move(create_failed));
}

// Takes its arguments by value, since a coroutine may still be suspended after the caller's own
// variables are gone. A new row starts at attempt 1 and is due at the moment it was pushed.
rt::Task<std::expected<std::int64_t, std::string>> append_on(Database db, std::string name,
                                                             nlohmann::json value,
                                                             std::int64_t pushed_ms) {
  auto payload = payload_text(value);
  if (!payload) co_return std::unexpected(payload.error());
  const std::string sql = with_placeholders(
      db.driver(),
      fmt::format("INSERT INTO {} (name, payload, attempt, due_at, pushed_at) VALUES (?, ?, 1, ?, "
                  "?) RETURNING id",
                  kJobs));
  Params params{std::move(name), std::move(*payload), pushed_ms, pushed_ms};
  auto rows = co_await db.pool().fetch_all(sql, std::move(params));
  if (!rows) co_return text_of(rows.error());
  if (rows->empty()) co_return std::unexpected(std::string("the journal gave no id"));
  auto id = (*rows)[0].integer(0);
  if (!id) co_return text_of(id.error());
  co_return *id;
}

// The number of affected rows is not looked at, so completing or retrying an id that has no row
// still succeeds.
rt::Task<std::expected<void, std::string>> run_on(Database db, std::string sql, Params params) {
  std::string statement = with_placeholders(db.driver(), sql);
  auto done = co_await db.pool().execute(std::move(statement), std::move(params));
  if (!done) co_return text_of(done.error());
  co_return std::expected<void, std::string>{};
}

// The delete, the insert and the trimming share one transaction, so a job is not left in both
// tables or in neither. Each failing step returns before the commit.
rt::Task<std::expected<void, std::string>> fail_on(Database db, std::int64_t id,
                                                   queue::FailedJob failed) {
  const Driver d = db.driver();
  auto payload = payload_text(failed.job.payload);
  if (!payload) co_return std::unexpected(payload.error());
  auto tx = co_await db.pool().begin();
  if (!tx) co_return text_of(tx.error());
  Params key;
  key.emplace_back(id);
  std::string remove_job = with_placeholders(d, fmt::format("DELETE FROM {} WHERE id = ?", kJobs));
  // The key is copied here because the second delete below needs it again and moves it.
  auto removed = co_await tx->execute(std::move(remove_job), key);
  if (!removed) co_return text_of(removed.error());
  // A failed row already holding this id would make the insert break the primary key, so it is
  // removed first.
  std::string remove_stale =
      with_placeholders(d, fmt::format("DELETE FROM {} WHERE id = ?", kFailed));
  auto stale = co_await tx->execute(std::move(remove_stale), std::move(key));
  if (!stale) co_return text_of(stale.error());
  Params row{id,
             failed.job.name,
             std::move(*payload),
             static_cast<std::int64_t>(failed.job.attempt),
             failed.error,
             failed.failed_at_ms};
  std::string insert = with_placeholders(
      d, fmt::format("INSERT INTO {} (id, name, payload, attempt, error, failed_at) VALUES "
                     "(?, ?, ?, ?, ?, ?)",
                     kFailed));
  auto kept = co_await tx->execute(std::move(insert), std::move(row));
  if (!kept) co_return text_of(kept.error());
  // Only the newest failures are kept, as in the queue's own list.
  std::string newest_first =
      fmt::format("SELECT id FROM {} ORDER BY failed_at DESC, id DESC", kFailed);
  auto ids = co_await tx->fetch_all(std::move(newest_first));
  if (!ids) co_return text_of(ids.error());
  // Rows come newest first, so those from index `kFailedKept` on are the oldest. With a limit of
  // 100 and 102 rows, indexes 100 and 101 are deleted.
  for (std::size_t i = queue::kFailedKept; i < ids->size(); ++i) {
    auto old = (*ids)[i].integer(0);
    if (!old) co_return text_of(old.error());
    Params which;
    which.emplace_back(*old);
    std::string drop = with_placeholders(d, fmt::format("DELETE FROM {} WHERE id = ?", kFailed));
    auto dropped = co_await tx->execute(std::move(drop), std::move(which));
    if (!dropped) co_return text_of(dropped.error());
  }
  auto committed = co_await tx->commit();
  if (!committed) co_return text_of(committed.error());
  co_return std::expected<void, std::string>{};
}

// Pending jobs come back in id order and failed ones oldest first, with the id settling equal
// times.
rt::Task<std::expected<queue::Recovered, std::string>> recover_on(Database db) {
  queue::Recovered out;
  std::string select_pending =
      fmt::format("SELECT id, name, payload, attempt, due_at FROM {} ORDER BY id", kJobs);
  auto pending = co_await db.pool().fetch_all(std::move(select_pending));
  if (!pending) co_return text_of(pending.error());
  for (const Row& row : *pending) {
    auto id = row.integer(0);
    auto name = row.text(1);
    auto payload = row.text(2);
    auto attempt = row.integer(3);
    auto due = row.integer(4);
    // One unreadable column fails the whole recovery, rather than dropping a job silently.
    if (!id || !name || !payload || !attempt || !due) {
      co_return std::unexpected(fmt::format("a row of {} cannot be read", kJobs));
    }
    // The attempt is raised to at least 1 before the unsigned cast, so a stored 0 or -3 becomes 1
    // and not a huge number.
    out.pending.push_back({std::move(*name), payload_of(*payload), *id, *due,
                           static_cast<std::uint32_t>(std::max<std::int64_t>(1, *attempt))});
  }
  std::string select_failed = fmt::format(
      "SELECT id, name, payload, attempt, error, failed_at FROM {} ORDER BY failed_at, id",
      kFailed);
  auto failed = co_await db.pool().fetch_all(std::move(select_failed));
  if (!failed) co_return text_of(failed.error());
  for (const Row& row : *failed) {
    auto id = row.integer(0);
    auto name = row.text(1);
    auto payload = row.text(2);
    auto attempt = row.integer(3);
    auto error = row.text(4);
    auto at = row.integer(5);
    if (!id || !name || !payload || !attempt || !error || !at) {
      co_return std::unexpected(fmt::format("a row of {} cannot be read", kFailed));
    }
    queue::Job job{*id, std::move(*name), payload_of(*payload),
                   static_cast<std::uint32_t>(std::max<std::int64_t>(1, *attempt))};
    out.failed.emplace_back(*id, queue::FailedJob{std::move(job), std::move(*error), *at});
  }
  co_return out;
}

}  // namespace

// The journal is only handed out once both tables exist, which its other methods rely on.
rt::Task<Result<std::shared_ptr<DatabaseJournal>>> DatabaseJournal::open(Database db) {
  if (auto made = co_await create_tables(db); !made) co_return std::unexpected(made.error());
  co_return std::make_shared<DatabaseJournal>(std::move(db));
}

queue::Answer<std::int64_t> DatabaseJournal::append(std::string name, nlohmann::json payload,
                                                    std::int64_t pushed_ms) {
  return append_on(db_, std::move(name), std::move(payload), pushed_ms);
}

queue::Answer<void> DatabaseJournal::complete(std::int64_t id) {
  Params key;
  key.emplace_back(id);
  return run_on(db_, fmt::format("DELETE FROM {} WHERE id = ?", kJobs), std::move(key));
}

queue::Answer<void> DatabaseJournal::retry(std::int64_t id, std::uint32_t attempt,
                                           std::int64_t due_ms) {
  // The order matches the question marks: attempt, due time, then the id of the WHERE clause.
  Params values{static_cast<std::int64_t>(attempt), due_ms, id};
  return run_on(db_, fmt::format("UPDATE {} SET attempt = ?, due_at = ? WHERE id = ?", kJobs),
                std::move(values));
}

queue::Answer<void> DatabaseJournal::fail(std::int64_t id, queue::FailedJob failed) {
  return fail_on(db_, id, std::move(failed));
}

queue::Answer<queue::Recovered> DatabaseJournal::recover() {
  return recover_on(db_);
}

}  // namespace tavro_db::jobs
