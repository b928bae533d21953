DROP INDEX IF EXISTS idx_probe_schedules_due;
