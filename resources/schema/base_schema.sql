-- Base schema of a library database: the migration ledger, the key-value store, the
-- asset catalogue and every side table except the artwork, metadata dictionary,
-- similarity and UCS tables (each of those has its own script). Safe to run on any
-- database: every statement is CREATE ... IF NOT EXISTS or INSERT OR IGNORE.

CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

INSERT OR IGNORE INTO meta (key, value) VALUES ('assets_version', '0');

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

-- Columns added to older databases later stand at the end of the table, so code names
-- its columns and never relies on positions.
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  local_id INTEGER,
  path TEXT NOT NULL UNIQUE,
  root_uuid TEXT,
  relative_path TEXT,
  relative_path_key TEXT,
  locator_hash TEXT,
  locator_version INTEGER,
  filename TEXT NOT NULL,
  ext TEXT,
  audio_filetype TEXT,
  duration TEXT,
  duration_ms INTEGER,
  sample_rate INTEGER,
  bit_depth INTEGER,
  channels INTEGER,
  total_frames INTEGER,
  library TEXT,
  category TEXT,
  subcategory TEXT,
  description TEXT,
  keywords TEXT,
  artist TEXT,
  publisher TEXT,
  url TEXT,
  search_text TEXT,
  artwork_len INTEGER NOT NULL DEFAULT 0,
  is_favorite INTEGER NOT NULL DEFAULT 0,
  imported_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  file_size INTEGER,
  file_mtime INTEGER,
  file_mtime_ns INTEGER,
  parse_status TEXT NOT NULL,
  parse_error TEXT,
  super_tag TEXT,
  mark_color TEXT,
  rating INTEGER NOT NULL DEFAULT 0,
  play_count INTEGER NOT NULL DEFAULT 0,
  last_played_at TEXT,
  deleted_at TEXT,
  deletion_source TEXT,
  path_hash TEXT,
  fx_name TEXT,
  filename_tr TEXT,
  description_tr TEXT,
  keywords_tr TEXT,
  fx_name_tr TEXT
);

CREATE INDEX IF NOT EXISTS idx_assets_filename ON assets(filename COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_library ON assets(library COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_category ON assets(category COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_library_category_subcategory
  ON assets(library COLLATE NOCASE, category COLLATE NOCASE, subcategory COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_imported_at ON assets(imported_at DESC);
CREATE INDEX IF NOT EXISTS idx_assets_file_signature ON assets(file_mtime, file_size);
CREATE INDEX IF NOT EXISTS idx_assets_duration_ms ON assets(duration_ms);
CREATE INDEX IF NOT EXISTS idx_assets_file_size ON assets(file_size);
-- idx_assets_rating lives in the asset index script: databases older than the rating
-- column only gain it when the migration adds the missing asset columns.

-- The table shape older versions stored metadata fields in; the metadata dictionary
-- step moves its rows and replaces it by a view of the same name. Where the view
-- already exists this statement does nothing (tables and views share one name space).
CREATE TABLE IF NOT EXISTS asset_metadata_fields (
  asset_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(asset_id, key),
  FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS asset_tags (
  asset_id INTEGER NOT NULL,
  tag TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(asset_id, tag),
  FOREIGN KEY(asset_id) REFERENCES assets(local_id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_asset_tags_tag ON asset_tags(tag COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS asset_playback_stats (
  asset_id INTEGER PRIMARY KEY,
  play_count INTEGER NOT NULL DEFAULT 0,
  last_played_at TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY(asset_id) REFERENCES assets(local_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_asset_playback_stats_play_count ON asset_playback_stats(play_count DESC);
CREATE INDEX IF NOT EXISTS idx_asset_playback_stats_last_played_at ON asset_playback_stats(last_played_at DESC);

CREATE TABLE IF NOT EXISTS folder_watch_config (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  scan_in_progress INTEGER NOT NULL DEFAULT 0,
  periodic_rescan_interval_seconds INTEGER NOT NULL DEFAULT 900
);

CREATE TABLE IF NOT EXISTS watched_folders (
  path TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_event_at TEXT,
  last_scan_at TEXT,
  last_error TEXT,
  root_uuid TEXT,
  relative_path TEXT,
  relative_path_key TEXT,
  locator_version INTEGER
);

CREATE INDEX IF NOT EXISTS idx_watched_folders_enabled ON watched_folders(enabled);

CREATE TABLE IF NOT EXISTS folder_watch_pending (
  path TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('import', 'delete')),
  created_at TEXT NOT NULL,
  PRIMARY KEY(path, kind)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS folder_watch_ignored_paths (
  path TEXT PRIMARY KEY,
  file_size INTEGER,
  file_mtime INTEGER,
  reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS manual_deleted_paths (
  path TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('file', 'directory')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_manual_deleted_paths_kind ON manual_deleted_paths(kind);

CREATE TABLE IF NOT EXISTS import_runs (
  id TEXT PRIMARY KEY,
  source TEXT NOT NULL,
  requested_paths INTEGER NOT NULL DEFAULT 0,
  filesystem_entries_seen INTEGER NOT NULL DEFAULT 0,
  discovered INTEGER NOT NULL DEFAULT 0,
  processed INTEGER NOT NULL DEFAULT 0,
  imported INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  parsed_ok INTEGER NOT NULL DEFAULT 0,
  parse_failed INTEGER NOT NULL DEFAULT 0,
  db_inserted INTEGER NOT NULL DEFAULT 0,
  db_updated INTEGER NOT NULL DEFAULT 0,
  duplicate_paths INTEGER NOT NULL DEFAULT 0,
  db_failed INTEGER NOT NULL DEFAULT 0,
  unprocessed INTEGER NOT NULL DEFAULT 0,
  failure_item_count INTEGER NOT NULL DEFAULT 0,
  failure_report_path TEXT,
  scan_ms INTEGER NOT NULL DEFAULT 0,
  processing_ms INTEGER NOT NULL DEFAULT 0,
  metadata_ms INTEGER NOT NULL DEFAULT 0,
  db_ms INTEGER NOT NULL DEFAULT 0,
  db_batches INTEGER NOT NULL DEFAULT 0,
  total_ms INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'finished',
  requested_folders TEXT,
  writer_pid INTEGER,
  writer_boot_id TEXT,
  started_at TEXT,
  finished_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_import_runs_created_at ON import_runs(created_at DESC);

CREATE TABLE IF NOT EXISTS import_run_failures (
  run_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  path TEXT NOT NULL,
  error TEXT NOT NULL,
  PRIMARY KEY(run_id, ordinal),
  FOREIGN KEY(run_id) REFERENCES import_runs(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS import_run_items (
  run_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  path TEXT NOT NULL,
  status TEXT NOT NULL,
  asset_id TEXT,
  error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(run_id, ordinal),
  FOREIGN KEY(run_id) REFERENCES import_runs(id) ON DELETE CASCADE
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_import_run_items_run_status ON import_run_items(run_id, status, ordinal);

CREATE TABLE IF NOT EXISTS database_maintenance_tasks (
  task TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  processed INTEGER NOT NULL DEFAULT 0,
  total INTEGER,
  message TEXT NOT NULL DEFAULT '',
  started_at TEXT,
  finished_at TEXT,
  error TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS asset_directories (
  path TEXT PRIMARY KEY,
  asset_count INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS directory_tree_snapshot (
  scope_hash TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  assets_version INTEGER NOT NULL,
  generated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project_dir TEXT NOT NULL,
  session_path TEXT NOT NULL DEFAULT '',
  audio_dir TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS project_imports (
  project_id TEXT NOT NULL,
  source TEXT NOT NULL,
  imported TEXT NOT NULL,
  time TEXT NOT NULL,
  source_asset_id INTEGER,
  imported_asset_id INTEGER,
  PRIMARY KEY(project_id, source, imported),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
  FOREIGN KEY(source_asset_id) REFERENCES assets(local_id) ON DELETE SET NULL,
  FOREIGN KEY(imported_asset_id) REFERENCES assets(local_id) ON DELETE SET NULL
) WITHOUT ROWID;

CREATE INDEX IF NOT EXISTS idx_project_imports_project_time ON project_imports(project_id, time DESC);
CREATE INDEX IF NOT EXISTS idx_project_imports_source ON project_imports(source);
CREATE INDEX IF NOT EXISTS idx_project_imports_imported ON project_imports(imported);

CREATE TABLE IF NOT EXISTS ui_tree_state (
  key TEXT PRIMARY KEY,
  json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS dsp_rack_presets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_dsp_rack_presets_name ON dsp_rack_presets(name COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS workflow_presets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  pipeline_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS workflow_actions (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  schema_json TEXT NOT NULL,
  script_source TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS asset_mods (
  id TEXT PRIMARY KEY,
  original_path TEXT NOT NULL,
  mod_path TEXT NOT NULL UNIQUE,
  operation TEXT NOT NULL,
  params_json TEXT NOT NULL,
  source_file_size INTEGER,
  source_file_mtime INTEGER,
  mod_file_size INTEGER,
  mod_file_mtime INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_asset_mods_original_path ON asset_mods(original_path);
CREATE INDEX IF NOT EXISTS idx_asset_mods_operation ON asset_mods(operation);

CREATE TABLE IF NOT EXISTS asset_metadata_backups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_path TEXT NOT NULL,
  file_mtime INTEGER,
  file_size INTEGER,
  chunk_id TEXT NOT NULL,
  chunk_data BLOB NOT NULL,
  written_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_asset_metadata_backups_path ON asset_metadata_backups(asset_path);
CREATE INDEX IF NOT EXISTS idx_asset_metadata_backups_written_at ON asset_metadata_backups(written_at DESC);

CREATE TABLE IF NOT EXISTS db_sync_config (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  sync_folder TEXT,
  last_synced_payload_sha256 TEXT,
  last_synced_at TEXT,
  last_sidecar_machine_id TEXT,
  updated_at TEXT NOT NULL
);
