-- The older table shape asset_metadata_fields (asset_id, key, value) as a view over the
-- dictionary, with writes through it routed to the dictionary, and the change counter
-- triggers of the dictionary. Runs only once no legacy table of that name is left;
-- every run replaces the view and its triggers with the current text.
DROP TRIGGER IF EXISTS asset_metadata_fields_compat_insert;
DROP TRIGGER IF EXISTS asset_metadata_fields_compat_update;
DROP TRIGGER IF EXISTS asset_metadata_fields_compat_delete;
DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_insert;
DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_update;
DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_delete;
DROP VIEW IF EXISTS asset_metadata_fields;

CREATE VIEW asset_metadata_fields AS
  SELECT assets.id AS asset_id, metadata_keys.name AS key, asset_metadata_values.value AS value
  FROM asset_metadata_values
  JOIN assets ON assets.local_id = asset_metadata_values.asset_id
  JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id;

-- An asset without a local_id cannot hold values (the join needs it); the key name is
-- still added to the dictionary.
CREATE TRIGGER asset_metadata_fields_compat_insert
INSTEAD OF INSERT ON asset_metadata_fields
BEGIN
  INSERT OR IGNORE INTO metadata_keys(name) VALUES (NEW.key);
  INSERT INTO asset_metadata_values(asset_id, key_id, value)
    SELECT assets.local_id, metadata_keys.id, NEW.value
    FROM assets JOIN metadata_keys ON metadata_keys.name = NEW.key
    WHERE assets.id = NEW.asset_id AND assets.local_id IS NOT NULL
    ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value;
END;

CREATE TRIGGER asset_metadata_fields_compat_update
INSTEAD OF UPDATE ON asset_metadata_fields
BEGIN
  INSERT OR IGNORE INTO metadata_keys(name) VALUES (NEW.key);
  DELETE FROM asset_metadata_values
    WHERE asset_id = (SELECT local_id FROM assets WHERE id = OLD.asset_id)
      AND key_id = (SELECT id FROM metadata_keys WHERE name = OLD.key);
  INSERT INTO asset_metadata_values(asset_id, key_id, value)
    SELECT assets.local_id, metadata_keys.id, NEW.value
    FROM assets JOIN metadata_keys ON metadata_keys.name = NEW.key
    WHERE assets.id = NEW.asset_id AND assets.local_id IS NOT NULL
    ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value;
END;

CREATE TRIGGER asset_metadata_fields_compat_delete
INSTEAD OF DELETE ON asset_metadata_fields
BEGIN
  DELETE FROM asset_metadata_values
    WHERE asset_id = (SELECT local_id FROM assets WHERE id = OLD.asset_id)
      AND key_id = (SELECT id FROM metadata_keys WHERE name = OLD.key);
END;

CREATE TRIGGER asset_metadata_fields_version_after_insert
AFTER INSERT ON asset_metadata_values
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

CREATE TRIGGER asset_metadata_fields_version_after_update
AFTER UPDATE ON asset_metadata_values
WHEN old.key_id IS NOT new.key_id OR old.value IS NOT new.value
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;

CREATE TRIGGER asset_metadata_fields_version_after_delete
AFTER DELETE ON asset_metadata_values
BEGIN
  UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';
END;
