-- One watched folder per portable location.
CREATE UNIQUE INDEX IF NOT EXISTS idx_watched_folders_portable_locator_unique
  ON watched_folders(root_uuid, relative_path_key)
  WHERE root_uuid IS NOT NULL AND relative_path_key IS NOT NULL;
