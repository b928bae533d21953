-- One stored page analysis.
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- owning project
    project_id INTEGER NOT NULL DEFAULT 0,
    -- analysed page
    url TEXT NOT NULL,
    -- keyword of the analysis
    keyword TEXT NOT NULL DEFAULT '',
    -- analysis recipe
    recipe TEXT NOT NULL DEFAULT 'audit',
    -- overall score
    score INTEGER NOT NULL DEFAULT 0,
    -- the full page report as JSON
    payload TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
