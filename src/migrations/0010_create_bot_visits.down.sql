DROP INDEX IF EXISTS idx_bot_visits_project;
DROP TABLE IF EXISTS bot_visits;
