/*
 * Moves a job's `last_run_at` with an UPDATE that also tests the old value, so a stale `from`
 * matches no row.
 */
#include "scheduled/claim.hpp"

namespace tavro_mox::scheduled {

std::string_view claim_statement(ClaimedJob job) {
  switch (job) {
    case ClaimedJob::monitor:
      return "UPDATE monitors SET last_run_at = ? WHERE id = ? AND last_run_at = ?";
    case ClaimedJob::probe:
      return "UPDATE probe_schedules SET last_run_at = ? WHERE id = ? AND last_run_at = ?";
  }
  return {};
}

tavro_db::Result<bool> move_last_run(tavro_db::Connection& conn, ClaimedJob job, std::int64_t id,
                                     std::int64_t from, std::int64_t to) {
  // Bound in the statement's order, not the parameters' order.
  auto changed = conn.execute(claim_statement(job), {to, id, from});
  if (!changed) return std::unexpected(changed.error());
  // No changed row is a lost claim, not an error.
  return *changed == 1;
}

}  // namespace tavro_mox::scheduled
