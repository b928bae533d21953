ALTER TABLE citations DROP COLUMN mentions;
ALTER TABLE citations DROP COLUMN mentioned;
