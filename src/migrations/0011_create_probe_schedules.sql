-- Citation probes that repeat; each runs when its interval has elapsed and stores its results in
-- citations.
CREATE TABLE IF NOT EXISTS probe_schedules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL DEFAULT 0,
    url TEXT NOT NULL,
    query TEXT NOT NULL,
    -- JSON array of engine ids; empty = every engine that has a key
    engines TEXT NOT NULL DEFAULT '[]',
    interval_hours INTEGER NOT NULL DEFAULT 24,
    -- boolean
    enabled INTEGER NOT NULL DEFAULT 1,
    -- time of the last run, 0 = never
    last_run_at INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_probe_schedules_project ON probe_schedules (project_id);
