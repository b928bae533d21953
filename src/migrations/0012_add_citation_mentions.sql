-- boolean: the answer names the brand without linking to it (a mention, not a citation)
ALTER TABLE citations ADD COLUMN mentioned INTEGER NOT NULL DEFAULT 0;
-- JSON array of the mentions
ALTER TABLE citations ADD COLUMN mentions TEXT NOT NULL DEFAULT '[]';
