DROP INDEX IF EXISTS idx_probe_schedules_project;
DROP TABLE IF EXISTS probe_schedules;
