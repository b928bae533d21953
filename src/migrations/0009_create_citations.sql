-- One row per probe of one answer engine: did it cite the page for this query.
CREATE TABLE IF NOT EXISTS citations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL DEFAULT 0,
    -- the page the probe looked for
    url TEXT NOT NULL,
    -- what was asked
    query TEXT NOT NULL,
    -- answer-engine id
    engine TEXT NOT NULL,
    model TEXT NOT NULL DEFAULT '',
    -- boolean
    cited INTEGER NOT NULL DEFAULT 0,
    -- 1-based position among the cited sources; 0 = not cited
    position INTEGER NOT NULL DEFAULT 0,
    -- JSON array of the sources the answer cited
    cited_urls TEXT NOT NULL DEFAULT '[]',
    -- JSON array of the sources the engine looked at
    seen_urls TEXT NOT NULL DEFAULT '[]',
    -- the start of the answer
    excerpt TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_citations_project ON citations (project_id, url, id);
