-- The row a new library shows to tell the user how to begin. Never visible, never in
-- the full-text index; a second insert is ignored. local_id stays NULL.
INSERT OR IGNORE INTO assets (
  id, path, filename, ext, audio_filetype, duration, sample_rate, bit_depth, channels,
  library, category, subcategory, description, keywords, artwork_len,
  imported_at, updated_at, parse_status
) VALUES (
  'demo-placeholder', 'quillmar://placeholder/getting-started', '拖拽文件夹开始建立 Quillmar 素材库', '',
  NULL, NULL, NULL, NULL, NULL,
  'Quillmar', 'Getting Started', NULL,
  'SQLite library initialized. Imported assets will appear here in the next step.', NULL, 0,
  datetime('now'), datetime('now'), 'placeholder'
);
