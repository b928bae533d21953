DROP INDEX IF EXISTS idx_link_plans_crawl;
DROP TABLE IF EXISTS link_plans;
