DROP INDEX IF EXISTS idx_crawl_pages_crawl;
DROP TABLE IF EXISTS crawl_pages;
