ALTER TABLE projects DROP COLUMN local_path;
