#pragma once

// The claim of a scheduled job: two runners (the window's timer and the background pass, in two
// processes) may read one due job at the same moment, so each moves the job's `last_run_at` from
// the value it read to its claim time, and only the runner whose statement changed the row runs
// the job. A run whose writes were lost releases its claim with the same statement, moving the
// value back unless something moved it since (scheduled/unsaved).

#include <cstdint>
#include <string_view>

#include "tavro_db/database.hpp"

namespace tavro_mox::scheduled {

// Which table the claimed job is a row of.
enum class ClaimedJob { monitor, probe };

// The compare-and-set of the job's table; bound: the new value, the id, the value read.
[[nodiscard]] std::string_view claim_statement(ClaimedJob job);

// Moves the job's `last_run_at` from `from` to `to` on `conn` (blocking: inside a unit of
// `Pool::transact`, or alone on the blocking pool): whether this call changed the row; the
// statement's failure as the database gave it.
[[nodiscard]] tavro_db::Result<bool> move_last_run(tavro_db::Connection& conn, ClaimedJob job,
                                                   std::int64_t id, std::int64_t from,
                                                   std::int64_t to);

}  // namespace tavro_mox::scheduled
