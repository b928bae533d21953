-- What the host of a monitor's or a probe schedule's address resolved to when the user entered
-- it: 'public' (public addresses only) or 'private' (a private or local one among them). A later
-- run refuses a private answer for a host that was public then, so that a name moved into the
-- user's network between runs (DNS rebinding) is not fetched. '' for rows kept before: their
-- next run's first lookup decides, and is kept.
ALTER TABLE monitors ADD COLUMN host_reach TEXT NOT NULL DEFAULT '';
ALTER TABLE probe_schedules ADD COLUMN host_reach TEXT NOT NULL DEFAULT '';
