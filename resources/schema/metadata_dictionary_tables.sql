-- The metadata dictionary: every metadata field of every asset as a (key, value) pair,
-- key names stored once.
CREATE TABLE IF NOT EXISTS metadata_keys (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS asset_metadata_values (
  asset_id INTEGER NOT NULL,
  key_id INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(asset_id, key_id),
  FOREIGN KEY(asset_id) REFERENCES assets(local_id) ON DELETE CASCADE,
  FOREIGN KEY(key_id) REFERENCES metadata_keys(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_asset_metadata_values_value ON asset_metadata_values(value COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_asset_metadata_values_key_value
  ON asset_metadata_values(key_id, value COLLATE NOCASE);
