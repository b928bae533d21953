-- Every attempted run of scheduled work, so that a missed or failed run can be inspected: what
-- ran, from where, when it started and finished, why it failed, when it is tried again.
CREATE TABLE IF NOT EXISTS run_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL DEFAULT 0,
    -- monitor, probe or tick
    kind TEXT NOT NULL,
    -- the id of the monitor or probe schedule, or 0
    job_id INTEGER NOT NULL DEFAULT 0,
    -- URL or query, for display
    label TEXT NOT NULL DEFAULT '',
    -- app or background
    runner TEXT NOT NULL DEFAULT 'app',
    -- running, ok, failed or skipped
    status TEXT NOT NULL,
    error TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '',
    -- Unix seconds
    started_at INTEGER NOT NULL,
    -- Unix seconds; 0 while running or if the run never finished
    finished_at INTEGER NOT NULL DEFAULT 0,
    -- Unix seconds; 0 = no retry scheduled
    next_attempt_at INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_run_log_project ON run_log (project_id, id DESC);
CREATE INDEX IF NOT EXISTS idx_run_log_running ON run_log (status) WHERE status = 'running';

-- Consecutive failed runs; drives the retry backoff.
ALTER TABLE monitors ADD COLUMN failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE probe_schedules ADD COLUMN failures INTEGER NOT NULL DEFAULT 0;
