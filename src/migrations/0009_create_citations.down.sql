DROP INDEX IF EXISTS idx_citations_project;
DROP TABLE IF EXISTS citations;
