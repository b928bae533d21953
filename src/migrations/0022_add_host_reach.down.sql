ALTER TABLE probe_schedules DROP COLUMN host_reach;
ALTER TABLE monitors DROP COLUMN host_reach;
