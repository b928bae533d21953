#pragma once

// Runs whose writes did not reach the database (it was busy or full, or the commit failed):
// what still has to be written so that the run log says so and the job comes round again at
// the next pass rather than after its interval. The run-log row is finished `failed` with the
// reason ("could not be saved: the database is busy — nothing of the run was kept; the next
// pass runs it again"), and the claim is released: the job's `last_run_at` moves back from the
// claim time to the value the run read, unless something moved it since. Both are written at
// once when the database takes them; else they are kept in the process, for that database, and
// written before the next pass (monitors and probes), the next listing of the run log, or by
// `flush_unsaved`. A process that ends with some kept leaves the row to the stale-run rule.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "scheduled/claim.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::scheduled {

struct UnsavedRun {
  ClaimedJob job = ClaimedJob::monitor;
  std::int64_t job_id = 0;
  std::int64_t read_last_run = 0;  // the job's `last_run_at` as the run read it
  std::int64_t claimed_at = 0;     // what the claim moved it to
  std::int64_t run_id = 0;         // its run-log row; 0: none
  std::string error;               // the row's error text (`unsaved_text`)
};

// The run log's text of a run whose writes were lost, from the error or from its
// `tavro_db::not_saved` sentence.
[[nodiscard]] std::string unsaved_text(const tavro_db::Error& e);
[[nodiscard]] std::string unsaved_text(std::string_view not_saved);

// Writes what says that `run` was lost, or keeps it for the next pass when the database does
// not take it now.
tavro::rt::Task<void> record_unsaved(tavro_db::Database db, UnsavedRun run);

// Writes what is kept for `db`, in one commit; when the database is busy, tries again until
// `wait` has passed. Whether nothing is left kept for it.
tavro::rt::Task<bool> flush_unsaved(tavro_db::Database db,
                                    std::chrono::steady_clock::duration wait = {});

}  // namespace tavro_mox::scheduled
