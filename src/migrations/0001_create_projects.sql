-- One row per project: a site the user works on. Every other table points at a project through
-- its project_id column (by convention; no foreign keys), 0 meaning no project.
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- display name
    name TEXT NOT NULL,
    -- the site's address, '' when none
    site_url TEXT NOT NULL DEFAULT '',
    -- creation time, UTC
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
