ALTER TABLE citations DROP COLUMN judgment;
