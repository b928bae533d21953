#include "scheduled/unsaved.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "scheduled/runlog.hpp"

namespace tavro_mox::scheduled {

namespace {

// What is kept, for the database whose change hub it names (a database gone is forgotten).
struct Kept {
  std::weak_ptr<tavro_db::live::ChangeHub> db;
  UnsavedRun run;
};

std::mutex kept_lock;
std::vector<Kept>& kept() {
  static std::vector<Kept> runs;
  return runs;
}

bool same_database(const std::weak_ptr<tavro_db::live::ChangeHub>& a,
                   const std::shared_ptr<tavro_db::live::ChangeHub>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Takes what is kept for `db` out of the list.
std::vector<UnsavedRun> take_kept(const tavro_db::Database& db) {
  std::vector<UnsavedRun> out;
  const std::scoped_lock lock(kept_lock);
  std::erase_if(kept(), [&](Kept& k) {
    if (k.db.expired()) return true;
    if (!same_database(k.db, db.hub())) return false;
    out.push_back(std::move(k.run));
    return true;
  });
  return out;
}

void keep(const tavro_db::Database& db, std::vector<UnsavedRun> runs) {
  const std::scoped_lock lock(kept_lock);
  for (UnsavedRun& run : runs) kept().push_back({db.hub(), std::move(run)});
}

// Blocking, inside a unit.
tavro_db::Result<void> write_unsaved(tavro_db::Connection& conn, const UnsavedRun& run) {
  // The claim moved back, unless something moved it since.
  auto released = move_last_run(conn, run.job, run.job_id, run.claimed_at, run.read_last_run);
  if (auto skipped = tavro_db::skip_unless_refused(released); !skipped) return skipped;
  return finish_run(conn, run.run_id, records::RunStatus::failed, run.error, {}, unix_now());
}

// One commit of every run of `runs`; the error when it did not happen.
tavro::rt::Task<tavro_db::Result<void>> write_all(tavro_db::Database db,
                                                  std::shared_ptr<std::vector<UnsavedRun>> runs) {
  tavro_db::WorkUnit unit = [runs](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    for (const UnsavedRun& run : *runs) {
      if (auto done = write_unsaved(conn, run); !done) return done;
    }
    return {};
  };
  co_return co_await db.pool().transact(std::move(unit));
}

}  // namespace

std::string unsaved_text(std::string_view not_saved) {
  return std::string(not_saved)
         + " \u2014 nothing of the run was kept; the next pass runs it again";
}

std::string unsaved_text(const tavro_db::Error& e) {
  return unsaved_text(tavro_db::not_saved(e));
}

tavro::rt::Task<void> record_unsaved(tavro_db::Database db, UnsavedRun run) {
  // What was kept before goes first, in the same commit.
  std::vector<UnsavedRun> all = take_kept(db);
  all.push_back(std::move(run));
  auto runs = std::make_shared<std::vector<UnsavedRun>>(std::move(all));
  if (!co_await write_all(db, runs)) keep(db, std::move(*runs));
}

tavro::rt::Task<bool> flush_unsaved(tavro_db::Database db,
                                    std::chrono::steady_clock::duration wait) {
  auto runs = std::make_shared<std::vector<UnsavedRun>>(take_kept(db));
  if (runs->empty()) co_return true;
  const auto give_up_at = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto written = co_await write_all(db, runs);
    if (written) co_return true;
    // Each try waits out the database's busy time-out first.
    const bool busy = written.error().condition() == tavro_db::Condition::busy;
    if (!busy || std::chrono::steady_clock::now() >= give_up_at) break;
  }
  keep(db, std::move(*runs));
  co_return false;
}

}  // namespace tavro_mox::scheduled
