-- The compact integer key of an asset must be unique: side tables reference it.
CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_local_id ON assets(local_id);
