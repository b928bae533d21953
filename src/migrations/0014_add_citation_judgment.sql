-- The judge's verdict on the answer (coverage, diagnosis, fidelity, claims) as JSON; '' when the
-- probe ran without a judge key.
ALTER TABLE citations ADD COLUMN judgment TEXT NOT NULL DEFAULT '';
