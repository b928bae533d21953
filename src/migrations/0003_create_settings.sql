-- Key-value store of the application settings; the key 'app' holds the settings record as JSON
-- (its secrets live in the keychain).
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);
