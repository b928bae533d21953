-- Share of voice reads a project's successful replies of the last weeks: only answered rows are
-- kept in this index, by project and day.
CREATE INDEX IF NOT EXISTS idx_citations_answers ON citations (project_id, created_at) WHERE error = '';
