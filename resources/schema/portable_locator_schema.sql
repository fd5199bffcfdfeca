-- Portable locations of library files: volumes, library roots and the locator indexes.
-- The two tables are defined exactly as in the base schema script.
CREATE TABLE IF NOT EXISTS storage_volumes (
  volume_uuid TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  marker_version INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS library_roots (
  root_uuid TEXT PRIMARY KEY,
  volume_uuid TEXT,
  display_name TEXT NOT NULL,
  base_relative_path TEXT NOT NULL DEFAULT '',
  base_relative_path_key TEXT NOT NULL DEFAULT '',
  portability TEXT NOT NULL CHECK(portability IN ('portable', 'local')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY(volume_uuid) REFERENCES storage_volumes(volume_uuid) ON DELETE RESTRICT
);

CREATE INDEX IF NOT EXISTS idx_assets_locator_hash ON assets(locator_hash);
CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_portable_locator_unique
  ON assets(root_uuid, relative_path_key)
  WHERE root_uuid IS NOT NULL AND relative_path_key IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_library_roots_volume_path
  ON library_roots(volume_uuid, base_relative_path_key)
  WHERE volume_uuid IS NOT NULL;
