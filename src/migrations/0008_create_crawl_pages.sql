-- The full per-page reports of a crawl, stored apart from the crawl so that the site overview
-- can send slim summaries and fetch one page's report on demand.
CREATE TABLE IF NOT EXISTS crawl_pages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- owning crawl
    crawl_id INTEGER NOT NULL,
    url TEXT NOT NULL,
    score INTEGER NOT NULL DEFAULT 0,
    -- the page report as JSON
    payload TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_crawl_pages_crawl ON crawl_pages (crawl_id, id);
