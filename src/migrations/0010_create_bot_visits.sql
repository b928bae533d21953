-- Daily AI-crawler visits per project, added up from analysed server logs. Rows are keyed per log
-- file: the logs of two servers add up, while analysing the same file again replaces the days it
-- covers instead of counting them twice.
CREATE TABLE IF NOT EXISTS bot_visits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL DEFAULT 0,
    -- the day, YYYY-MM-DD
    day TEXT NOT NULL,
    -- the known crawler's name
    bot TEXT NOT NULL,
    -- file name (without folders) of the log the row came from
    file TEXT NOT NULL DEFAULT '',
    hits INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (project_id, day, bot, file)
);
CREATE INDEX IF NOT EXISTS idx_bot_visits_project ON bot_visits (project_id, day);
