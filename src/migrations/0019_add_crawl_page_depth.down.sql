ALTER TABLE crawl_pages DROP COLUMN depth;
