-- Links followed from the crawl's start to the page (0 for the start and the sitemap's pages);
-- NULL for pages crawled before depths were recorded.
ALTER TABLE crawl_pages ADD COLUMN depth INTEGER;
