-- Filter and sort indexes of the asset list, plus the locator and project-import
-- indexes. One batch: it names every asset column, so it runs only after all of them
-- exist. Partial indexes cover the visible rows only; list queries name
-- idx_assets_visible_sort and idx_assets_visible_path_prefix, and the sidebar's counts
-- idx_assets_visible_ucs_pair and idx_assets_visible_local_id, in INDEXED BY clauses, so
-- their names, columns and conditions must stay exactly as they are.

CREATE INDEX IF NOT EXISTS idx_assets_rating ON assets(rating);
CREATE INDEX IF NOT EXISTS idx_assets_super_tag ON assets(super_tag COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_mark_color ON assets(mark_color COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_play_count ON assets(play_count DESC);
CREATE INDEX IF NOT EXISTS idx_assets_last_played_at ON assets(last_played_at DESC);
CREATE INDEX IF NOT EXISTS idx_assets_deleted_at ON assets(deleted_at);
CREATE INDEX IF NOT EXISTS idx_assets_parse_imported ON assets(parse_status, imported_at DESC);

CREATE INDEX IF NOT EXISTS idx_assets_visible_sort
  ON assets(imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_filetype_sort
  ON assets(audio_filetype COLLATE NOCASE, imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_sample_rate_sort
  ON assets(sample_rate, imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_channels_sort
  ON assets(channels, imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_duration_sort
  ON assets(duration_ms, imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_category_sort
  ON assets(library COLLATE NOCASE, category COLLATE NOCASE, subcategory COLLATE NOCASE,
            imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_favorite_sort
  ON assets(imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND is_favorite != 0;
CREATE INDEX IF NOT EXISTS idx_assets_filter_file_size_sort
  ON assets(file_size, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_artist_sort
  ON assets(artist COLLATE NOCASE, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_publisher_sort
  ON assets(publisher COLLATE NOCASE, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_filter_fx_name_sort
  ON assets(fx_name COLLATE NOCASE, filename COLLATE NOCASE, path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';

CREATE INDEX IF NOT EXISTS idx_assets_rating_sort ON assets(rating DESC, imported_at DESC);
CREATE INDEX IF NOT EXISTS idx_assets_playcount_sort ON assets(play_count DESC, last_played_at DESC);

CREATE INDEX IF NOT EXISTS idx_assets_visible_path
  ON assets(path COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
-- Byte-wise collation on purpose: range scans by path prefix.
CREATE INDEX IF NOT EXISTS idx_assets_visible_path_prefix
  ON assets(path)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';

-- The sidebar's counts over the visible rows, read from these alone and never from the
-- asset rows (a walk over those reads the whole library file): the UCS category counts
-- group by the pair, the tag counts find each tagged asset by its local id.
CREATE INDEX IF NOT EXISTS idx_assets_visible_ucs_pair
  ON assets(category COLLATE NOCASE, subcategory COLLATE NOCASE)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';
CREATE INDEX IF NOT EXISTS idx_assets_visible_local_id
  ON assets(local_id)
  WHERE deleted_at IS NULL AND parse_status != 'placeholder';

CREATE INDEX IF NOT EXISTS idx_assets_path_hash ON assets(path_hash);
CREATE INDEX IF NOT EXISTS idx_assets_locator_hash ON assets(locator_hash);
CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_portable_locator_unique
  ON assets(root_uuid, relative_path_key)
  WHERE root_uuid IS NOT NULL AND relative_path_key IS NOT NULL;

CREATE UNIQUE INDEX IF NOT EXISTS idx_library_roots_volume_path
  ON library_roots(volume_uuid, base_relative_path_key)
  WHERE volume_uuid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_project_imports_source_asset_id ON project_imports(source_asset_id);
CREATE INDEX IF NOT EXISTS idx_project_imports_imported_asset_id ON project_imports(imported_asset_id);
