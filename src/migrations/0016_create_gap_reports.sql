-- One comparison of a page with a competitor that an engine cited instead ("Why them, not you"),
-- as JSON: coverage of both pages, the points the competitor makes that the page does not,
-- verdict, cost.
CREATE TABLE IF NOT EXISTS gap_reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    -- the project's page
    url TEXT NOT NULL,
    query TEXT NOT NULL DEFAULT '',
    competitor_url TEXT NOT NULL,
    -- the comparison as JSON
    payload TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_gap_reports_page ON gap_reports (project_id, url, id);
