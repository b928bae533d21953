-- Local folder with the site's source, '' when none.
ALTER TABLE projects ADD COLUMN local_path TEXT NOT NULL DEFAULT '';
