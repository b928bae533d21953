ALTER TABLE monitors DROP COLUMN last_state;
