-- What the last good run saw (AI access, indexability, snippet rule, canonical, words of main
-- text) as JSON; '' until the first run, which records the baseline, so that an alert is raised
-- once when something changes rather than on every run.
ALTER TABLE monitors ADD COLUMN last_state TEXT NOT NULL DEFAULT '';
