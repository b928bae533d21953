DROP INDEX IF EXISTS idx_gap_reports_page;
DROP TABLE IF EXISTS gap_reports;
