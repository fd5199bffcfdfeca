-- Full-text index of the visible assets (deleted_at IS NULL and a parse_status other
-- than 'placeholder'): an external-content FTS5 table over assets, keyed by the rowid of
-- assets. Every value passes through segment_cjk, which separates CJK characters so the
-- tokenizer indexes them one by one; queries segment their text the same way. The
-- connection that writes assets must have segment_cjk registered.
--
-- The index holds exactly one entry per visible row, with that row's current values.
-- FTS5 must be told the exact old values of an entry it removes, and a removal of an
-- entry it never held corrupts its row totals, so every removal below is limited to
-- rows that were visible.
--
-- INSERT OR REPLACE removes the rows it replaces through assets_fts_ad: every library
-- connection turns recursive triggers on, without which SQLite skips delete triggers on
-- REPLACE and the replaced row's entry would stay behind.
--
-- Every run of this script replaces the triggers with the current text.

CREATE VIRTUAL TABLE IF NOT EXISTS assets_fts USING fts5(
  filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr,
  content='assets',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);

DROP TRIGGER IF EXISTS assets_fts_ai;
DROP TRIGGER IF EXISTS assets_fts_ad;
DROP TRIGGER IF EXISTS assets_fts_au;

CREATE TRIGGER assets_fts_ai
AFTER INSERT ON assets
WHEN new.deleted_at IS NULL AND IFNULL(new.parse_status, '') != 'placeholder'
BEGIN
  INSERT INTO assets_fts (rowid, filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr)
    VALUES (new.rowid,
    segment_cjk(new.filename),
    segment_cjk(new.path),
    segment_cjk(new.audio_filetype),
    segment_cjk(new.library),
    segment_cjk(new.category),
    segment_cjk(new.subcategory),
    segment_cjk(new.description),
    segment_cjk(new.keywords),
    segment_cjk(new.super_tag),
    segment_cjk(new.mark_color),
    segment_cjk(new.search_text),
    segment_cjk(new.fx_name),
    segment_cjk(new.filename_tr),
    segment_cjk(new.description_tr),
    segment_cjk(new.keywords_tr),
    segment_cjk(new.fx_name_tr));
END;

CREATE TRIGGER assets_fts_ad
AFTER DELETE ON assets
WHEN old.deleted_at IS NULL AND IFNULL(old.parse_status, '') != 'placeholder'
BEGIN
  INSERT INTO assets_fts (assets_fts, rowid, filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr)
    VALUES ('delete', old.rowid,
    segment_cjk(old.filename),
    segment_cjk(old.path),
    segment_cjk(old.audio_filetype),
    segment_cjk(old.library),
    segment_cjk(old.category),
    segment_cjk(old.subcategory),
    segment_cjk(old.description),
    segment_cjk(old.keywords),
    segment_cjk(old.super_tag),
    segment_cjk(old.mark_color),
    segment_cjk(old.search_text),
    segment_cjk(old.fx_name),
    segment_cjk(old.filename_tr),
    segment_cjk(old.description_tr),
    segment_cjk(old.keywords_tr),
    segment_cjk(old.fx_name_tr));
END;

CREATE TRIGGER assets_fts_au
AFTER UPDATE OF filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr, deleted_at, parse_status ON assets
WHEN old.filename IS NOT new.filename
  OR old.path IS NOT new.path
  OR old.audio_filetype IS NOT new.audio_filetype
  OR old.library IS NOT new.library
  OR old.category IS NOT new.category
  OR old.subcategory IS NOT new.subcategory
  OR old.description IS NOT new.description
  OR old.keywords IS NOT new.keywords
  OR old.super_tag IS NOT new.super_tag
  OR old.mark_color IS NOT new.mark_color
  OR old.search_text IS NOT new.search_text
  OR old.fx_name IS NOT new.fx_name
  OR old.filename_tr IS NOT new.filename_tr
  OR old.description_tr IS NOT new.description_tr
  OR old.keywords_tr IS NOT new.keywords_tr
  OR old.fx_name_tr IS NOT new.fx_name_tr
  OR (old.deleted_at IS NULL) IS NOT (new.deleted_at IS NULL)
  OR IFNULL(old.parse_status, '') IS NOT IFNULL(new.parse_status, '')
BEGIN
  INSERT INTO assets_fts (assets_fts, rowid, filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr)
    SELECT 'delete', old.rowid,
    segment_cjk(old.filename),
    segment_cjk(old.path),
    segment_cjk(old.audio_filetype),
    segment_cjk(old.library),
    segment_cjk(old.category),
    segment_cjk(old.subcategory),
    segment_cjk(old.description),
    segment_cjk(old.keywords),
    segment_cjk(old.super_tag),
    segment_cjk(old.mark_color),
    segment_cjk(old.search_text),
    segment_cjk(old.fx_name),
    segment_cjk(old.filename_tr),
    segment_cjk(old.description_tr),
    segment_cjk(old.keywords_tr),
    segment_cjk(old.fx_name_tr)
    WHERE old.deleted_at IS NULL AND IFNULL(old.parse_status, '') != 'placeholder';
  INSERT INTO assets_fts (rowid, filename, path, audio_filetype, library, category, subcategory, description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr, fx_name_tr)
    SELECT new.rowid,
    segment_cjk(new.filename),
    segment_cjk(new.path),
    segment_cjk(new.audio_filetype),
    segment_cjk(new.library),
    segment_cjk(new.category),
    segment_cjk(new.subcategory),
    segment_cjk(new.description),
    segment_cjk(new.keywords),
    segment_cjk(new.super_tag),
    segment_cjk(new.mark_color),
    segment_cjk(new.search_text),
    segment_cjk(new.fx_name),
    segment_cjk(new.filename_tr),
    segment_cjk(new.description_tr),
    segment_cjk(new.keywords_tr),
    segment_cjk(new.fx_name_tr)
    WHERE new.deleted_at IS NULL AND IFNULL(new.parse_status, '') != 'placeholder';
END;
