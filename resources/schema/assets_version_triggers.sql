-- The change counter: meta.assets_version moves with every change of the catalogue that
-- caches (the in-memory index, directory-tree snapshots) must notice. Changes of
-- keywords_tr, fx_name_tr, mark_color, rating, is_favorite, play_count, last_played_at,
-- updated_at and the file signature columns do not move it here; code that needs the
-- counter to move after such a change moves it itself.

CREATE TRIGGER IF NOT EXISTS assets_version_after_insert
AFTER INSERT ON assets
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

CREATE TRIGGER IF NOT EXISTS assets_version_after_delete
AFTER DELETE ON assets
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

DROP TRIGGER IF EXISTS assets_version_after_update;
CREATE TRIGGER assets_version_after_update
AFTER UPDATE OF path, filename, audio_filetype, duration, sample_rate, bit_depth, channels, library, category, subcategory, description, keywords, super_tag, parse_status, deleted_at, imported_at, artwork_len, search_text, fx_name, filename_tr, description_tr ON assets
WHEN old.path IS NOT new.path
  OR old.filename IS NOT new.filename
  OR old.audio_filetype IS NOT new.audio_filetype
  OR old.duration IS NOT new.duration
  OR old.sample_rate IS NOT new.sample_rate
  OR old.bit_depth IS NOT new.bit_depth
  OR old.channels IS NOT new.channels
  OR old.library IS NOT new.library
  OR old.category IS NOT new.category
  OR old.subcategory IS NOT new.subcategory
  OR old.description IS NOT new.description
  OR old.keywords IS NOT new.keywords
  OR old.super_tag IS NOT new.super_tag
  OR old.parse_status IS NOT new.parse_status
  OR old.deleted_at IS NOT new.deleted_at
  OR old.imported_at IS NOT new.imported_at
  OR old.artwork_len IS NOT new.artwork_len
  OR old.search_text IS NOT new.search_text
  OR old.fx_name IS NOT new.fx_name
  OR old.filename_tr IS NOT new.filename_tr
  OR old.description_tr IS NOT new.description_tr
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

CREATE TRIGGER IF NOT EXISTS asset_tags_version_after_insert
AFTER INSERT ON asset_tags
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

CREATE TRIGGER IF NOT EXISTS asset_tags_version_after_delete
AFTER DELETE ON asset_tags
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;
