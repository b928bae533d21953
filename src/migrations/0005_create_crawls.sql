-- One site crawl.
CREATE TABLE IF NOT EXISTS crawls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- owning project
    project_id INTEGER NOT NULL DEFAULT 0,
    -- start address
    seed_url TEXT NOT NULL,
    -- pages crawled
    pages INTEGER NOT NULL DEFAULT 0,
    -- average page score
    avg_score INTEGER NOT NULL DEFAULT 0,
    -- the site report as JSON
    payload TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
