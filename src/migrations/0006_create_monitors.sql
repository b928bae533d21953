-- Watched pages.
CREATE TABLE IF NOT EXISTS monitors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- owning project, 0 for none
    project_id INTEGER NOT NULL DEFAULT 0,
    -- watched page
    url TEXT NOT NULL,
    keyword TEXT NOT NULL DEFAULT '',
    recipe TEXT NOT NULL DEFAULT 'audit',
    -- hours between runs
    interval_hours INTEGER NOT NULL DEFAULT 24,
    -- boolean
    enabled INTEGER NOT NULL DEFAULT 1,
    -- Unix seconds of the last run, 0 = never
    last_run_at INTEGER NOT NULL DEFAULT 0,
    -- score of the last run, -1 = none yet
    last_score INTEGER NOT NULL DEFAULT -1,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Alerts raised by monitors and probes.
CREATE TABLE IF NOT EXISTS alerts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL DEFAULT 0,
    -- raising monitor, 0 for none
    monitor_id INTEGER NOT NULL DEFAULT 0,
    url TEXT NOT NULL,
    -- alert kind
    kind TEXT NOT NULL,
    -- text shown to the user
    message TEXT NOT NULL,
    old_score INTEGER NOT NULL DEFAULT 0,
    new_score INTEGER NOT NULL DEFAULT 0,
    -- boolean
    read INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
