-- Similarity search: one embedding per asset, the assets waiting for one, and the
-- progress of embedding jobs.
CREATE TABLE IF NOT EXISTS asset_embedding (
  asset_id TEXT PRIMARY KEY,
  vec BLOB NOT NULL,
  dim INTEGER NOT NULL,
  model_version TEXT NOT NULL,
  embedded_at INTEGER NOT NULL,
  fail_count INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS ai_search_pending (
  asset_id TEXT PRIMARY KEY,
  queued_at INTEGER NOT NULL,
  FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS ai_search_job (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  total INTEGER NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  finished_at INTEGER
);

CREATE INDEX IF NOT EXISTS idx_embedding_embedded_at ON asset_embedding(embedded_at);
CREATE INDEX IF NOT EXISTS idx_embedding_model_version ON asset_embedding(model_version);

-- The vector scan joins every stored vector to its asset by id and reads the asset's path
-- and live-asset conditions: with this index each join is answered from the index alone,
-- never from the asset's (wide) row.
CREATE INDEX IF NOT EXISTS idx_assets_visible_id_path
  ON assets(id, path, deleted_at, parse_status)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
