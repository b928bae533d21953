-- Every list and lookup filters on project_id, usually ordered by id descending.
CREATE INDEX IF NOT EXISTS idx_reports_project ON reports (project_id, id DESC);
CREATE INDEX IF NOT EXISTS idx_reports_url ON reports (project_id, url, id);
CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls (project_id, id DESC);
CREATE INDEX IF NOT EXISTS idx_monitors_project ON monitors (project_id);
CREATE INDEX IF NOT EXISTS idx_monitors_enabled ON monitors (enabled);
CREATE INDEX IF NOT EXISTS idx_alerts_project ON alerts (project_id, id DESC);
-- Only unread alerts are counted and listed by this index.
CREATE INDEX IF NOT EXISTS idx_alerts_unread ON alerts (read) WHERE read = 0;
