-- One internal-link plan per run: the judge's verdicts over a crawl's pages, as JSON.
CREATE TABLE IF NOT EXISTS link_plans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    -- the planned crawl
    crawl_id INTEGER NOT NULL,
    pages INTEGER NOT NULL DEFAULT 0,
    suggestions INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    -- the plan as JSON
    payload TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_link_plans_crawl ON link_plans (crawl_id, id);
