-- Embedded cover images, stored once per distinct picture (assets.artwork_id points
-- here), and their scaled copies by edge length. The unique keys serve the lookups by
-- hash, so there are no further indexes.
CREATE TABLE IF NOT EXISTS artwork_cache (
  id INTEGER PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  data BLOB NOT NULL,
  format TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS scaled_artwork_cache (
  hash TEXT NOT NULL,
  dimension INTEGER NOT NULL,
  data BLOB NOT NULL,
  format TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(hash, dimension)
);
