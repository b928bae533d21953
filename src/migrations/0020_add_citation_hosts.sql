-- Share of voice counts in SQL. Each reply's day (days since 1970-01-01 of its `created_at`;
-- NULL when that does not start with a date) and the distinct hosts it cites are worked out in
-- code with the URL parser when the row is written; rows stored before are worked out when
-- their project is first counted (`hosts_indexed` 0 until then).
ALTER TABLE citations ADD COLUMN day INTEGER;
-- boolean: `day` is set and `citation_hosts` holds the row's hosts
ALTER TABLE citations ADD COLUMN hosts_indexed INTEGER NOT NULL DEFAULT 0;
-- The rows still to work out.
CREATE INDEX IF NOT EXISTS idx_citations_unindexed ON citations (project_id) WHERE hosts_indexed = 0;
-- One row per answered reply (empty `error`, a day) and distinct host it cites, with the
-- reply's project, day, engine and brand flag (0 or 1) copied.
CREATE TABLE IF NOT EXISTS citation_hosts (
    citation_id INTEGER NOT NULL,
    project_id INTEGER NOT NULL,
    day INTEGER NOT NULL,
    engine TEXT NOT NULL,
    mentioned INTEGER NOT NULL,
    host TEXT NOT NULL,
    PRIMARY KEY (citation_id, host)
);
-- The answered replies worked out, counted by project, day, engine, brand flag and question.
-- Kept by the triggers below; a count that drops to 0 stays as a row.
CREATE TABLE IF NOT EXISTS voice_days (
    project_id INTEGER NOT NULL,
    day INTEGER NOT NULL,
    engine TEXT NOT NULL,
    mentioned INTEGER NOT NULL,
    query TEXT NOT NULL,
    replies INTEGER NOT NULL,
    PRIMARY KEY (project_id, day, engine, mentioned, query)
) WITHOUT ROWID;
-- The rows of `citation_hosts` counted the same way by host.
CREATE TABLE IF NOT EXISTS voice_host_days (
    project_id INTEGER NOT NULL,
    host TEXT NOT NULL,
    day INTEGER NOT NULL,
    engine TEXT NOT NULL,
    mentioned INTEGER NOT NULL,
    replies INTEGER NOT NULL,
    PRIMARY KEY (project_id, host, day, engine, mentioned)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS voice_days_count AFTER UPDATE OF hosts_indexed ON citations
WHEN OLD.hosts_indexed = 0 AND NEW.hosts_indexed = 1 AND NEW.error = '' AND NEW.day IS NOT NULL
BEGIN
    INSERT INTO voice_days (project_id, day, engine, mentioned, query, replies)
    VALUES (NEW.project_id, NEW.day, NEW.engine,
            typeof(NEW.mentioned) = 'integer' AND NEW.mentioned <> 0, NEW.query, 1)
    ON CONFLICT DO UPDATE SET replies = replies + 1;
END;
CREATE TRIGGER IF NOT EXISTS voice_days_forget AFTER DELETE ON citations
BEGIN
    UPDATE voice_days SET replies = replies - 1
    WHERE OLD.hosts_indexed = 1 AND OLD.error = '' AND OLD.day IS NOT NULL
      AND project_id = OLD.project_id AND day = OLD.day AND engine = OLD.engine
      AND mentioned = (typeof(OLD.mentioned) = 'integer' AND OLD.mentioned <> 0)
      AND query = OLD.query;
    DELETE FROM citation_hosts WHERE citation_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS voice_host_days_count AFTER INSERT ON citation_hosts
BEGIN
    INSERT INTO voice_host_days (project_id, host, day, engine, mentioned, replies)
    VALUES (NEW.project_id, NEW.host, NEW.day, NEW.engine, NEW.mentioned, 1)
    ON CONFLICT DO UPDATE SET replies = replies + 1;
END;
CREATE TRIGGER IF NOT EXISTS voice_host_days_forget AFTER DELETE ON citation_hosts
BEGIN
    UPDATE voice_host_days SET replies = replies - 1
    WHERE project_id = OLD.project_id AND host = OLD.host AND day = OLD.day
      AND engine = OLD.engine AND mentioned = OLD.mentioned;
END;
