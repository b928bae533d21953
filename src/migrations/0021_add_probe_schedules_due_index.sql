-- The due-probe runner's selection: the enabled schedules in the order it runs them, longest
-- waiting first, so that it reads the few it runs instead of every schedule.
CREATE INDEX IF NOT EXISTS idx_probe_schedules_due ON probe_schedules (last_run_at) WHERE enabled = 1;
