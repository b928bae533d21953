DROP INDEX IF EXISTS idx_alerts_unread;
DROP INDEX IF EXISTS idx_alerts_project;
DROP INDEX IF EXISTS idx_monitors_enabled;
DROP INDEX IF EXISTS idx_monitors_project;
DROP INDEX IF EXISTS idx_crawls_project;
DROP INDEX IF EXISTS idx_reports_url;
DROP INDEX IF EXISTS idx_reports_project;
