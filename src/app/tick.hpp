#pragma once

// The `tick` run mode: one background pass over the application's own database, in a process of
// its own, as the background agent starts it. Writes "tavro-mox tick: …" lines on standard error
// and answers the process's exit status: 0 when the pass ran (or was skipped, or there is no
// database yet), 2 when the runtime, the database or its migration status fails. The database
// gets the window's bounded start-up check first: a damaged file is left untouched (nothing is
// opened for writing), said in one line, and the status is 2.

namespace tavro_mox::app {

[[nodiscard]] int run_tick();

}  // namespace tavro_mox::app
