ALTER TABLE probe_schedules DROP COLUMN failures;
ALTER TABLE monitors DROP COLUMN failures;
DROP INDEX IF EXISTS idx_run_log_running;
DROP INDEX IF EXISTS idx_run_log_project;
DROP TABLE IF EXISTS run_log;
