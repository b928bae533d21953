DROP INDEX IF EXISTS idx_citations_answers;
