#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/base/text.h"
#include "core/catalogue/asset_batch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/clock.h"
#include "core/base/hash.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/db/asset_tag_sync.h"
#include "core/db/batch_change_count.h"
#include "core/db/full_text_batch.h"
#include "core/db/query_settings.h"
#include "core/db/schema_inspection.h"
#include "core/base/fatal_error.h"

namespace quillmar::db {

const std::array<std::string_view, IMPORT_METADATA_KEY_COUNT> IMPORT_METADATA_KEYS = {
    "CreationDate",       "ModificationDate",   "ReleaseDate",          "EntryDate",
    "ScannedDate",        "TouchedDate",        "Volume",               "Track",
    "AuditionLevel",      "Source",             "FXName",               "Notes",
    "RecType",            "ShortID",            "LongID",               "RecMedium",
    "Location",           "Microphone",         "MicPerspective",       "Manufacturer",
    "Composer",           "Arranger",           "Conductor",            "Publisher",
    "Performer",          "Designer",           "Recordist",            "Scene",
    "Take",               "Tape",               "Mood",                 "Usage",
    "BPM",                "ISRC",               "ISWC",                 "Tempo",
    "TrackYear",          "Key",                "TrackTitle",           "Software",
    "Album",              "CDTitle",            "CDDescription",        "FeaturedInstrument",
    "Version",            "Era",                "UserComments",         "UserCategory",
    "VendorCategory",     "OpenTier",           "ShootDate",            "GPSLat",
    "GPSLon",             "GPSAlt",             "Lyrics",               "CatID",
    "CategoryFull",       "ShowCategory",       "ShowSubCategory",      "Show",
    "CategoryFull_tr",    "Category_tr",        "SubCategory_tr",       "Description_tr",
    "Keywords_tr",        "FXName_tr",          "_UCSSuggestions",      "Brightness",
    "Ultrasonics",        "BWDescription",      "BWOriginator",         "BWOriginatorRef",
    "BWTime",             "BWDate",             "[BWF] UMID",           "[ID3] Album Artist",
    "[ID3] File Owner",   "[ID3] Original Album", "[iXML] Raw",         "ixmlCurrentSpeed",
    "ixmlFileUID",        "ixmlMasterSpeed",    "ixmlNote",             "ixmlOriginalFilename",
    "ixmlParentFilename", "ixmlParentUID",      "ixmlProject",          "ixmlSpeedNote",
    "ixmlTimeCodeFlag",   "ixmlTimeCodeRate",   "ixmlTrackLayout",      "_UMID",
    "_FilePathHash",      "_AudioCRC",          "_Time",
};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using log::write_stderr;

constexpr uint32_t kBeginAttempts = 6;
constexpr size_t kExistingLookupChunk = 500;

// Keys whose values are never kept: raw chunk dumps and identifiers that would only
// bloat the dictionary. The first three are import keys, so their old values are cleared.
constexpr std::array<std::string_view, 5> kNeverStoredKeys = {"_UMID", "[iXML] Raw", "[BWF] UMID", "(EXML) Raw",
                                                              "(BWF) UMID"};

// The metadata reader names the iXML production fields "ixm|Name"; the catalogue keeps
// them as "ixmlName", the names the metadata editor and the search filters use.
constexpr std::string_view kReaderIxmlPrefix = "ixm|";
constexpr std::string_view kStoredIxmlPrefix = "ixml";

// Hashes std::string and std::string_view alike, so lookups need no temporary string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using ImportKeyTable = std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>>;

// Reader field key -> stored import key, built once from the key list.
const ImportKeyTable& import_key_table() {
  static const auto table = [] {
    ImportKeyTable keys;
    for (std::string_view key : IMPORT_METADATA_KEYS) {
      if (std::find(kNeverStoredKeys.begin(), kNeverStoredKeys.end(), key) != kNeverStoredKeys.end()) continue;
      keys.emplace(std::string(key), key);
      if (key.starts_with(kStoredIxmlPrefix)) {
        keys.emplace(fmt::format("{}{}", kReaderIxmlPrefix, key.substr(kStoredIxmlPrefix.size())), key);
      }
    }
    return keys;
  }();
  return table;
}

// The first field with exactly this key.
std::optional<std::string_view> first_field(std::span<const MetadataField> fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<int64_t> first_field_i64(std::span<const MetadataField> fields, std::string_view key) {
  auto value = first_field(fields, key);
  return value ? parse_first_i64(*value) : std::nullopt;
}

// The last path component, or the whole path when there is none or it is not UTF-8.
std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) return {};
  return last;
}

// The extension of a file name as it stands; a leading dot alone makes no extension.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// A decimal floating-point number, the whole text; one leading "+" is accepted.
std::optional<double> parse_decimal(std::string_view text) {
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return std::nullopt;
  // Beyond the range of a double: the rounded value (infinity or zero), as strtod gives it.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::string message_of(std::string_view prefix, std::string_view error) { return fmt::format("{}{}", prefix, error); }

// Binds `texts` to ?first, ?first+1, ...
Result<void> bind_texts(Statement& stmt, int first, std::span<const std::string_view> texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (auto bound = stmt.bind(first + static_cast<int>(i), texts[i]); !bound) return bound;
  }
  return ok();
}

// One `SELECT id, path, visible FROM assets WHERE [root_uuid = ? AND] <column> IN (...)`
// per chunk of keys.
Result<void> collect_existing(const Connection& conn, std::string_view column, std::vector<std::string_view> keys,
                              std::optional<std::string_view> root_uuid, std::string_view prepare_error,
                              std::string_view query_error,
                              std::string_view read_error, std::map<std::string, ExistingAssetLocation>& existing) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (size_t start = 0; start < keys.size(); start += kExistingLookupChunk) {
    const size_t count = std::min(kExistingLookupChunk, keys.size() - start);
    const int first = root_uuid ? 2 : 1;
    std::string placeholders;
    for (size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
    auto stmt = conn.prepare(fmt::format(
        "SELECT id, path, deleted_at IS NULL AND parse_status != 'placeholder', rowid FROM assets WHERE {}{} IN ({})",
        root_uuid ? "root_uuid = ?1 AND " : "", column, placeholders));
    if (!stmt) return err(message_of(prepare_error, stmt.error()));
    if (root_uuid) {
      if (auto bound = stmt->bind(1, *root_uuid); !bound) return err(message_of(query_error, bound.error()));
    }
    if (auto bound = bind_texts(*stmt, first, std::span(keys).subspan(start, count)); !bound) {
      return err(message_of(query_error, bound.error()));
    }
    while (true) {
      auto row = stmt->step();
      if (!row) return err(message_of(read_error, row.error()));
      if (!*row) break;
      existing.insert_or_assign(stmt->column_text(0),
                                ExistingAssetLocation{stmt->column_text(1), stmt->column_i64(2) != 0, stmt->column_i64(3)});
    }
  }
  return ok();
}

// The columns both writes of an asset row fill, and the values after its local id: ?1 id,
// ?2 path, ?3..?7 locator, ?8..?27 descriptive columns, ?28 file_size, ?29 file_mtime,
// ?30 path_hash, ?31 fx_name, ?32 file_mtime_ns.
constexpr std::string_view kAssetColumns = R"sql(
  id, local_id, path, root_uuid, relative_path, relative_path_key, locator_hash, locator_version,
  filename, ext, audio_filetype, duration, duration_ms, sample_rate, bit_depth, channels, total_frames,
  library, category, subcategory, description, keywords, artist, publisher, url, super_tag, search_text,
  artwork_len, imported_at, updated_at, file_size, file_mtime, path_hash, fx_name, file_mtime_ns, parse_status,
  parse_error
)sql";
constexpr std::string_view kAssetValuesAfterLocalId = R"sql(
  ?2, ?3, ?4, ?5, ?6, ?7,
  ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,
  ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26,
  ?27, datetime('now'), datetime('now'), ?28, ?29, ?30, ?31, ?32, 'ok', NULL
)sql";

// What the upsert adds after its values.
constexpr std::string_view kAssetUpsertConflictSql = R"sql(
ON CONFLICT DO UPDATE SET
  local_id = COALESCE(assets.local_id, excluded.local_id),
  path = CASE WHEN assets.root_uuid IS NULL THEN excluded.path ELSE assets.path END,
  root_uuid = COALESCE(excluded.root_uuid, assets.root_uuid),
  relative_path = COALESCE(excluded.relative_path, assets.relative_path),
  relative_path_key = COALESCE(excluded.relative_path_key, assets.relative_path_key),
  locator_hash = COALESCE(excluded.locator_hash, assets.locator_hash),
  locator_version = COALESCE(excluded.locator_version, assets.locator_version),
  filename = excluded.filename,
  ext = excluded.ext,
  audio_filetype = excluded.audio_filetype,
  duration = excluded.duration,
  duration_ms = excluded.duration_ms,
  sample_rate = excluded.sample_rate,
  bit_depth = excluded.bit_depth,
  channels = excluded.channels,
  total_frames = excluded.total_frames,
  library = excluded.library,
  category = excluded.category,
  subcategory = excluded.subcategory,
  description = excluded.description,
  keywords = excluded.keywords,
  artist = excluded.artist,
  publisher = excluded.publisher,
  url = excluded.url,
  super_tag = excluded.super_tag,
  search_text = excluded.search_text,
  artwork_len = excluded.artwork_len,
  updated_at = datetime('now'),
  file_size = excluded.file_size,
  file_mtime = excluded.file_mtime,
  file_mtime_ns = excluded.file_mtime_ns,
  path_hash = excluded.path_hash,
  fx_name = excluded.fx_name,
  parse_status = 'ok',
  parse_error = NULL,
  deleted_at = NULL,
  deletion_source = NULL
WHERE (
    assets.path = excluded.path
    AND (excluded.root_uuid IS NULL OR NOT EXISTS (
      SELECT 1 FROM assets AS other
      WHERE other.root_uuid = excluded.root_uuid AND other.relative_path_key = excluded.relative_path_key
        AND other.id != assets.id))
  ) OR (
    excluded.root_uuid IS NOT NULL
    AND assets.root_uuid = excluded.root_uuid AND assets.relative_path_key = excluded.relative_path_key
    AND NOT EXISTS (SELECT 1 FROM assets AS other WHERE other.path = excluded.path AND other.id != assets.id)
  )
RETURNING id, local_id, path, rowid
)sql";

// The plain insert of a row the batch knows to be new (see `fresh_rows_only`): the
// upsert's columns and values with ?33 the local id, which the batch hands out as the
// upsert's MAX(local_id) + 1 would. Without the conflict clause and the RETURNING clause
// (and with the change counter's insert trigger taken out for the batch) SQLite writes the
// row as one single-row statement, without the statement journal that copies every page
// the upsert touches (about ten per row) before changing it.
std::string asset_insert_sql() {
  return "INSERT INTO assets (" + std::string(kAssetColumns) + ") VALUES (?1, ?33, " +
         std::string(kAssetValuesAfterLocalId) + ")";
}

// Without a conflict target, any unique rule of `assets` (id, path, root + relative key,
// local id) turns the insert into the update, which runs only when the conflicting row is
// this file's row: same path (and no other row holds the locator), or same locator (and no
// other row holds the path). Otherwise nothing is written and no row comes back. The
// nanosecond time is written with the seconds: a NULL there would match any time within
// the second.
std::string asset_upsert_sql() {
  return "INSERT INTO assets (" + std::string(kAssetColumns) +
         ") VALUES (?1, COALESCE((SELECT local_id FROM assets WHERE id = ?1), "
         "(SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets)), " +
         std::string(kAssetValuesAfterLocalId) + ")" + std::string(kAssetUpsertConflictSql);
}

constexpr std::string_view kAssetUpsertNoRow = "path or portable locator already belongs to another asset";

// The key id comes from the batch's key cache (`MetadataKeyIds`).
constexpr std::string_view kMetadataValueUpsertSql =
    "INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value";

// Rows of one multi-row value upsert at most; a file's values mostly take one statement.
constexpr size_t kValueRowsPerUpsert = 32;

// `rows` (asset ?1, key ?2k, value ?2k+1) in one statement; a key given twice keeps its
// last value, as one upsert per value would.
std::string metadata_value_rows_upsert_sql(size_t rows) {
  std::string tuples;
  for (size_t row = 0; row < rows; ++row) {
    tuples += fmt::format("{}(?1, ?{}, ?{})", row == 0 ? "" : ", ", 2 * row + 2, 2 * row + 3);
  }
  return fmt::format(
      "INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES {} "
      "ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value",
      tuples);
}

// The ids of the import metadata keys the dictionary holds: ?1 .. ?95 the key names.
std::string import_key_ids_sql() {
  std::string placeholders;
  for (size_t i = 0; i < IMPORT_METADATA_KEY_COUNT; ++i) placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
  return fmt::format("SELECT id, name FROM metadata_keys WHERE name IN ({})", placeholders);
}

// The statements of one batch, prepared once.
struct BatchStatements {
  Statement asset_upsert;
  Statement asset_insert;
  Statement tag_delete;
  Statement tag_insert;
  Statement import_key_ids;  // the 95 keys stay bound
  Statement metadata_rows;
  Statement metadata_delete_one;
  Statement metadata_key_upsert;
  Statement metadata_key_id;
  Statement metadata_value_upsert;
  // Multi-row value upserts by row count less one, prepared when first needed.
  std::array<Statement, kValueRowsPerUpsert> metadata_value_rows;
  std::vector<std::pair<int64_t, std::string_view>> value_rows;  // (key id, value) of one file
  std::vector<int64_t> value_keys;                                // its distinct key ids
  const Connection* conn = nullptr;
  Statement savepoint;
  Statement savepoint_release;
  Statement savepoint_rollback;
};

Result<BatchStatements> prepare_batch_statements(const Connection& conn) {
  BatchStatements s;
  s.conn = &conn;
  const std::pair<Statement*, std::pair<std::string_view, std::string>> steps[] = {
      {&s.asset_upsert, {"failed to prepare asset upsert: ", asset_upsert_sql()}},
      {&s.asset_insert, {"failed to prepare asset insert: ", asset_insert_sql()}},
      {&s.tag_delete, {"failed to prepare asset tag delete: ", "DELETE FROM asset_tags WHERE asset_id = ?1"}},
      {&s.tag_insert,
       {"failed to prepare asset tag insert: ", "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)"}},
      {&s.import_key_ids, {"failed to prepare asset metadata delete: ", import_key_ids_sql()}},
      {&s.metadata_rows,
       {"failed to prepare asset metadata delete: ", "SELECT key_id FROM asset_metadata_values WHERE asset_id = ?1"}},
      {&s.metadata_delete_one,
       {"failed to prepare asset metadata delete: ",
        "DELETE FROM asset_metadata_values WHERE asset_id = ?1 AND key_id = ?2"}},
      {&s.metadata_key_upsert,
       {"failed to prepare asset metadata key upsert: ", "INSERT OR IGNORE INTO metadata_keys (name) VALUES (?1)"}},
      {&s.metadata_key_id,
       {"failed to prepare asset metadata key upsert: ", "SELECT id FROM metadata_keys WHERE name = ?1"}},
      {&s.metadata_value_upsert, {"failed to prepare asset metadata upsert: ", std::string(kMetadataValueUpsertSql)}},
      {&s.savepoint, {"failed to prepare asset savepoint: ", "SAVEPOINT asset_batch_file"}},
      {&s.savepoint_release, {"failed to prepare asset savepoint: ", "RELEASE asset_batch_file"}},
      {&s.savepoint_rollback, {"failed to prepare asset savepoint: ", "ROLLBACK TO asset_batch_file"}},
  };
  for (const auto& [target, step] : steps) {
    auto prepared = conn.prepare(step.second);
    if (!prepared) return err(message_of(step.first, prepared.error()));
    *target = std::move(*prepared);
  }
  if (auto bound = bind_texts(s.import_key_ids, 1, IMPORT_METADATA_KEYS); !bound) {
    return err(message_of("failed to prepare asset metadata delete: ", bound.error()));
  }
  return s;
}

// Runs a statement whose bindings stay as they are.
Result<void> run_again(Statement& stmt) {
  sqlite3_reset(stmt.get());
  auto done = stmt.run();
  sqlite3_reset(stmt.get());
  return done;
}

// Upserts one file's values a few statements at a time instead of one statement each.
Result<void> insert_metadata_values(BatchStatements& s, int64_t local_id,
                                    std::span<const std::pair<int64_t, std::string_view>> values) {
  for (size_t start = 0; start < values.size(); start += kValueRowsPerUpsert) {
    const auto chunk = values.subspan(start, std::min(kValueRowsPerUpsert, values.size() - start));
    Statement& stmt = s.metadata_value_rows[chunk.size() - 1];
    if (stmt.get() == nullptr) {
      auto prepared = s.conn->prepare(metadata_value_rows_upsert_sql(chunk.size()));
      if (!prepared) return err(prepared.error());
      stmt = std::move(*prepared);
    }
    stmt.reset();
    if (auto bound = stmt.bind(1, local_id); !bound) return bound;
    for (size_t row = 0; row < chunk.size(); ++row) {
      const int index = static_cast<int>(2 * row + 2);
      if (auto bound = stmt.bind(index, chunk[row].first); !bound) return bound;
      // The values are views into the file's fields, which outlive the statement's run.
      if (auto bound = stmt.bind_unowned(index + 1, chunk[row].second); !bound) return bound;
    }
    auto done = run_again(stmt);
    stmt.reset();
    if (!done) return done;
  }
  return ok();
}

// The savepoint of one file: everything the file wrote goes unless release() succeeds.
class FileSavepoint {
 public:
  static Result<FileSavepoint> begin(BatchStatements& s) {
    if (auto begun = run_again(s.savepoint); !begun) return err(message_of("failed to begin asset savepoint: ", begun.error()));
    return FileSavepoint(s);
  }
  FileSavepoint(FileSavepoint&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  FileSavepoint(const FileSavepoint&) = delete;
  FileSavepoint& operator=(const FileSavepoint&) = delete;
  FileSavepoint& operator=(FileSavepoint&&) = delete;
  ~FileSavepoint() {
    if (!s_) return;
    // A failing rollback means SQLite already ended the whole transaction; the batch
    // notices that and fails as a whole.
    if (run_again(s_->savepoint_rollback)) (void)run_again(s_->savepoint_release);
  }
  Result<void> release() {
    if (auto released = run_again(s_->savepoint_release); !released) {
      return err(message_of("failed to release asset savepoint: ", released.error()));
    }
    s_ = nullptr;
    return ok();
  }

 private:
  explicit FileSavepoint(BatchStatements& s) : s_(&s) {}
  BatchStatements* s_;
};

// The dictionary ids of the import metadata keys, read once per batch instead of looking
// each key's name up for every value. Only the batch writes `metadata_keys` inside its
// transaction, so the ids stay right until a file's savepoint is rolled back, which may
// take keys that file added with it; the batch then forgets them and reads them again.
struct MetadataKeyIds {
  bool loaded = false;
  std::unordered_map<std::string_view, int64_t> by_name;  // views into IMPORT_METADATA_KEYS
  std::unordered_set<int64_t> ids;                       // every import key's id
};

Result<void> load_import_key_ids(Statement& stmt, MetadataKeyIds& keys) {
  keys.by_name.clear();
  keys.ids.clear();
  sqlite3_reset(stmt.get());
  while (true) {
    auto row = stmt.step();
    if (!row) {
      sqlite3_reset(stmt.get());
      return err(row.error());
    }
    if (!*row) break;
    const int64_t id = stmt.column_i64(0);
    const std::string name = stmt.column_text(1);
    const auto listed = std::find(IMPORT_METADATA_KEYS.begin(), IMPORT_METADATA_KEYS.end(), name);
    if (listed != IMPORT_METADATA_KEYS.end()) keys.by_name.emplace(*listed, id);
    keys.ids.insert(id);
  }
  sqlite3_reset(stmt.get());
  keys.loaded = true;
  return ok();
}

// Removes the file's values of import keys: its few rows are read, and each row whose key
// is an import key is deleted on its own.
Result<void> clear_import_metadata(BatchStatements& s, const MetadataKeyIds& keys, int64_t local_id) {
  std::vector<int64_t> doomed;
  auto& rows = s.metadata_rows;
  rows.reset();
  if (auto bound = rows.bind(1, local_id); !bound) return bound;
  while (true) {
    auto row = rows.step();
    if (!row) {
      rows.reset();
      return err(row.error());
    }
    if (!*row) break;
    const int64_t key_id = rows.column_i64(0);
    if (keys.ids.contains(key_id)) doomed.push_back(key_id);
  }
  rows.reset();
  auto& remove = s.metadata_delete_one;
  for (int64_t key_id : doomed) {
    remove.reset();
    if (auto bound = remove.bind_all(local_id, key_id); !bound) return bound;
    auto done = remove.run();
    remove.reset();
    if (!done) return done;
  }
  return ok();
}

// The id of an import key, added to the dictionary when it is missing.
Result<int64_t> import_key_id(BatchStatements& s, MetadataKeyIds& keys, std::string_view key) {
  if (auto known = keys.by_name.find(key); known != keys.by_name.end()) return known->second;
  s.metadata_key_upsert.reset();
  if (auto done = s.metadata_key_upsert.bind_all(key); !done) return err(done.error());
  if (auto done = run_again(s.metadata_key_upsert); !done) return err(done.error());
  auto& lookup = s.metadata_key_id;
  lookup.reset();
  if (auto done = lookup.bind_all(key); !done) return err(done.error());
  auto found = lookup.step();
  std::optional<int64_t> id;
  if (found && *found) id = lookup.column_i64(0);
  lookup.reset();
  if (!found) return err(found.error());
  if (!id) return err("NOT NULL constraint failed: asset_metadata_values.key_id");
  keys.by_name.emplace(key, *id);
  keys.ids.insert(*id);
  return *id;
}

// What one written file leaves for the batch's bookkeeping.
struct WrittenAsset {
  std::string id;
  std::string stored_path;
  int64_t rowid = 0;
  int64_t local_id = 0;
  int64_t rows_inserted = 0;  // tag and metadata value rows it added
};

// The local ids that no tag or metadata value row names: above the highest local id any
// asset, tag or value row held when the batch began (a row deleted without its tags can
// leave some behind under the id a new row then reuses: the highest plus one), and not
// given tags or values by this batch. A row the batch inserts gets one of them, so
// clearing its old tags and values would find nothing.
struct UnnamedLocalIds {
  int64_t above = std::numeric_limits<int64_t>::max();  // none until read
  std::unordered_set<int64_t> written;

  bool contains(int64_t local_id) const { return local_id > above && !written.contains(local_id); }
};

// Anything but an integer (a damaged row's text or real id) leaves every id named.
Result<UnnamedLocalIds> read_unnamed_local_ids(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT MAX(id) FROM (SELECT MAX(local_id) AS id FROM assets UNION ALL SELECT MAX(asset_id) FROM asset_tags "
      "UNION ALL SELECT MAX(asset_id) FROM asset_metadata_values)");
  if (!stmt) return err(message_of("failed to read the highest local id: ", stmt.error()));
  auto row = stmt->step();
  if (!row) return err(message_of("failed to read the highest local id: ", row.error()));
  UnnamedLocalIds unnamed;
  if (!*row || stmt->is_null(0)) {
    unnamed.above = 0;  // an empty library's first local id is 1
  } else if (stmt->column_type(0) == SQLITE_INTEGER) {
    unnamed.above = stmt->column_i64(0);
  }
  return unnamed;
}

// How the files of one write of a batch are kept apart. A batch is first written straight
// through; only when one of its files fails is it rolled back and written again with a
// savepoint per file, so the common case pays no savepoints and a failure costs the batch
// one more write.
enum class FileIsolation { none, savepoint };

// Inserts or updates the file's asset row from its metadata fields and locator.
// `new_uuid` is the id's UUID should the row be new (files with a locator). With
// `fresh_local_id` the row is known to be new and is inserted under that local id.
Result<WrittenAsset> upsert_asset_row(BatchStatements& s, const ParsedAssetOwned& asset,
                                       const PortableLocator* locator, std::string_view new_uuid,
                                       std::optional<int64_t> fresh_local_id) {
  const std::string id =
      locator ? fmt::format("asset-{}", new_uuid) : fmt::format("asset-{}", stable_parts_hash({asset.path}));
  const std::string path_hash = locator ? locator->locator_hash : hash::sha256_hex(asset.path);
  std::string_view filename = file_name_of(asset.path);
  const std::string_view ext = extension_of(filename);
  if (filename.empty()) filename = asset.path;

  const std::span<const MetadataField> fields(asset.fields);
  const auto duration = first_field(fields, "Duration");
  std::optional<int64_t> duration_ms = duration ? parse_duration_ms(*duration) : std::nullopt;
  if (!duration_ms) {
    if (auto time = first_field(fields, "_Time")) duration_ms = parse_duration_ms(*time);
  }
  auto description = first_field(fields, "Description");
  if (!description) description = first_field(fields, "BWDescription");
  auto fx_name = first_field(fields, "FXName");
  if (!fx_name) fx_name = first_field(fields, "FX Name");
  if (!fx_name) fx_name = first_field(fields, "FX NAME");
  const auto super_tag = first_field(fields, "SuperTag");
  const auto search_text = asset_search_text_from_fields(fields);
  std::optional<std::string_view> root_uuid, relative_path, relative_path_key, locator_hash;
  std::optional<int64_t> locator_version;
  if (locator) {
    root_uuid = locator->root_uuid;
    relative_path = locator->relative_path;
    relative_path_key = locator->relative_path_key;
    locator_hash = locator->locator_hash;
    locator_version = 1;
  }

  auto& upsert = fresh_local_id ? s.asset_insert : s.asset_upsert;
  upsert.reset();
  // The texts live in this frame or in `asset` until the statement is reset below.
  auto bound = upsert.bind_all_unowned(
      id, asset.path, root_uuid, relative_path, relative_path_key, locator_hash, locator_version, filename, ext,
      first_field(fields, "AudioFiletype"), duration, duration_ms, first_field_i64(fields, "SampleRate"),
      first_field_i64(fields, "BitDepth"), first_field_i64(fields, "Channels"), first_field_i64(fields, "TotalFrames"),
      first_field(fields, "Library"), first_field(fields, "Category"), first_field(fields, "SubCategory"), description,
      first_field(fields, "Keywords"), first_field(fields, "Artist"), first_field(fields, "Publisher"),
      first_field(fields, "URL"), super_tag, search_text, asset.artwork_len, asset.file_size, asset.file_mtime,
      path_hash, fx_name, asset.file_mtime_ns);
  if (bound && fresh_local_id) bound = upsert.bind(33, *fresh_local_id);
  if (!bound) return err(message_of("failed to upsert asset: ", bound.error()));
  if (fresh_local_id) {
    auto done = upsert.run();
    upsert.reset();
    if (!done) return err(message_of("failed to upsert asset: ", done.error()));
    return WrittenAsset{
        .id = id, .stored_path = asset.path, .rowid = s.conn->last_insert_rowid(), .local_id = *fresh_local_id};
  }
  auto row = upsert.step();
  if (!row) {
    upsert.reset();
    return err(message_of("failed to upsert asset: ", row.error()));
  }
  if (!*row) {
    upsert.reset();
    return err(message_of("failed to upsert asset: ", kAssetUpsertNoRow));
  }
  WrittenAsset upserted{.id = upsert.column_text(0),
                        .stored_path = upsert.column_text(2),
                        .rowid = upsert.column_i64(3),
                        .local_id = upsert.column_i64(1)};
  upsert.reset();
  return upserted;
}

// The asset's import metadata values replaced by the file's fields (empty values and
// fields that are no import keys left out); an asset that holds no values yet has nothing
// cleared. Answers how many value rows it added: one per key, since the asset holds no
// value of an import key once cleared (a key given twice is one row, updated).
Result<int64_t> replace_import_metadata(BatchStatements& s, MetadataKeyIds& keys, const ParsedAssetOwned& asset,
                                        int64_t local_id, FileIsolation isolation, bool holds_values) {
  if (!keys.loaded) {
    if (auto loaded = load_import_key_ids(s.import_key_ids, keys); !loaded) {
      return err(message_of("failed to clear import metadata fields: ", loaded.error()));
    }
  }
  if (holds_values) {
    if (auto cleared = clear_import_metadata(s, keys, local_id); !cleared) {
      return err(message_of("failed to clear import metadata fields: ", cleared.error()));
    }
  }

  auto& values = s.value_rows;
  values.clear();
  for (const auto& [field_key, value] : asset.fields) {
    const auto key = import_metadata_key_for_field(field_key);
    if (!key || text::trim_unicode_white_space(value).empty()) continue;
    auto key_id = import_key_id(s, keys, *key);
    if (!key_id) return err(fmt::format("failed to save import metadata field {}: {}", *key, key_id.error()));
    values.emplace_back(*key_id, value);
    if (isolation == FileIsolation::none) continue;
    // One statement per value here, so that a failure names its field.
    auto saved = [&]() -> Result<void> {
      s.metadata_value_upsert.reset();
      if (auto done = s.metadata_value_upsert.bind_all(local_id, *key_id, value); !done) return done;
      return run_again(s.metadata_value_upsert);
    }();
    if (!saved) return err(fmt::format("failed to save import metadata field {}: {}", *key, saved.error()));
  }
  if (isolation == FileIsolation::none) {
    if (auto saved = insert_metadata_values(s, local_id, values); !saved) {
      return err(message_of("failed to save import metadata fields: ", saved.error()));
    }
  }
  auto& distinct = s.value_keys;
  distinct.clear();
  for (const auto& value : values) distinct.push_back(value.first);
  std::sort(distinct.begin(), distinct.end());
  return static_cast<int64_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
}

Result<WrittenAsset> write_one_file(BatchStatements& s, MetadataKeyIds& keys, const UnnamedLocalIds& unnamed,
                                    const ParsedAssetOwned& asset, const PortableLocator* locator,
                                    std::string_view new_uuid, std::optional<int64_t> fresh_local_id,
                                    FileIsolation isolation) {
  std::optional<FileSavepoint> savepoint;
  if (isolation == FileIsolation::savepoint) {
    auto begun = FileSavepoint::begin(s);
    if (!begun) return err(begun.error());
    savepoint.emplace(std::move(*begun));
  }

  auto upserted = upsert_asset_row(s, asset, locator, new_uuid, fresh_local_id);
  if (!upserted) return err(upserted.error());
  const bool holds_rows = !unnamed.contains(upserted->local_id);
  const auto super_tag = first_field(std::span<const MetadataField>(asset.fields), "SuperTag");
  auto tags = holds_rows ? sync_asset_tags_with_statements(s.tag_delete, s.tag_insert, upserted->local_id,
                                                           super_tag.value_or(""))
                         : insert_asset_tags_with_statement(s.tag_insert, upserted->local_id, super_tag.value_or(""));
  if (!tags) return err(tags.error());
  auto values = replace_import_metadata(s, keys, asset, upserted->local_id, isolation, holds_rows);
  if (!values) return err(values.error());
  upserted->rows_inserted = *tags + *values;

  if (savepoint) {
    if (auto released = savepoint->release(); !released) return err(released.error());
  }
  return std::move(*upserted);
}

// Whether every file of the batch is sure to get a new row: no row of the library has one
// of its paths or locators (`found` is what the look-up by both found), and no two files
// share a path or a locator. The upsert would then insert every row; a plain insert does
// the same. Paths and keys compare as the unique indexes compare them, byte by byte.
bool fresh_rows_only(std::span<const ParsedAssetOwned> assets, std::span<const std::optional<PortableLocator>> locators,
                     const std::map<std::string, ExistingAssetLocation>& found) {
  if (!found.empty()) return false;
  std::vector<std::string_view> paths;
  paths.reserve(assets.size());
  for (const auto& asset : assets) paths.push_back(asset.path);
  std::sort(paths.begin(), paths.end());
  if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) return false;
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  for (size_t i = 0; i < assets.size() && i < locators.size(); ++i) {
    if (locators[i]) keys.emplace_back(locators[i]->root_uuid, locators[i]->relative_path_key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// The highest local id of `assets` (0 when it holds none), the one the upsert's
// MAX(local_id) + 1 counts from; nothing when it is not an integer (a damaged row), and
// the batch then leaves the numbering to the upsert.
Result<std::optional<int64_t>> read_highest_local_id(const Connection& conn) {
  auto stmt = conn.prepare("SELECT MAX(local_id) FROM assets");
  if (!stmt) return err(message_of("failed to read the highest local id: ", stmt.error()));
  auto row = stmt->step();
  if (!row) return err(message_of("failed to read the highest local id: ", row.error()));
  if (!*row || stmt->is_null(0)) return std::optional<int64_t>(0);
  if (stmt->column_type(0) != SQLITE_INTEGER) return std::optional<int64_t>();
  return std::optional<int64_t>(stmt->column_i64(0));
}

// The files in path order (a path written twice keeps its input order, so the first
// still counts as the write and the second as the duplicate): consecutive rows then land
// next to each other in the path indexes instead of on a random page each.
std::vector<size_t> write_order(std::span<const ParsedAssetOwned> assets) {
  std::vector<size_t> order(assets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return assets[a].path < assets[b].path; });
  return order;
}

// The UUID of each file with a locator should its row be new, from one read of the
// random source for the batch; empty for the others.
std::vector<std::string> new_asset_uuids(std::span<const std::optional<PortableLocator>> locators, size_t count) {
  size_t wanted = 0;
  for (size_t i = 0; i < count && i < locators.size(); ++i) wanted += locators[i] ? 1 : 0;
  std::vector<std::string> fresh = uuid::random_v4_many(wanted);
  std::vector<std::string> uuids(count);
  for (size_t i = 0, next = 0; i < count && i < locators.size(); ++i) {
    if (locators[i]) uuids[i] = std::move(fresh[next++]);
  }
  return uuids;
}

AssetBatchUpsertResult failed_batch(size_t count, std::string_view message) {
  AssetBatchUpsertResult result;
  result.results = repeat_error_results(count, message);
  return result;
}

// The batch's write transaction, begun again while another writer holds the library
// (up to `kBeginAttempts` tries, 100 ms apart).
Result<Transaction> begin_batch_transaction(const Connection& conn, const BusyRetrySleep& sleep) {
  for (uint32_t attempt = 1;; ++attempt) {
    auto begun = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (begun) return std::move(*begun);
    const std::string message = message_of("failed to begin asset batch transaction: ", begun.error());
    if (attempt >= kBeginAttempts || !is_sqlite_busy_error(message)) return err(message);
    write_stderr(
        fmt::format("[Quillmar][db] begin_asset_batch_transaction busy_retry attempt={} max_attempts={} error={}",
                    attempt, kBeginAttempts, message));
    sleep(std::chrono::milliseconds(100));
  }
}

// What a batch has written so far: the ids seen, each row's folder, and the folders' counts
// to move.
struct BatchTally {
  std::unordered_map<std::string, std::optional<std::string>> folder_of_id;
  std::unordered_set<std::string> written_ids;
  AssetDirectoryCountDeltas deltas;
};

// The tally before the first write: the rows found count in their folders when visible.
BatchTally begin_tally(const std::map<std::string, ExistingAssetLocation>& existing) {
  BatchTally tally;
  for (const auto& [id, location] : existing) {
    tally.folder_of_id.emplace(id,
                               location.visible ? std::optional(parent_directory_path(location.path)) : std::nullopt);
  }
  return tally;
}

// Counts a written file as an insert, an update or a path written twice, and moves its
// folder's count to where its row now is.
void tally_written_file(BatchTally& tally, const WrittenAsset& written,
                        const std::map<std::string, ExistingAssetLocation>& existing, AssetBatchUpsertResult& result,
                        BatchChangeCount& changes) {
  if (tally.written_ids.contains(written.id)) {
    ++result.duplicate_paths;
  } else if (existing.contains(written.id)) {
    ++result.updated;
  } else {
    ++result.inserted;
    changes.add_asset_rows(1);
  }
  tally.written_ids.insert(written.id);
  changes.add(written.rows_inserted);
  std::string new_folder = parent_directory_path(written.stored_path);
  auto& folder = tally.folder_of_id[written.id];
  record_asset_directory_count_delta(tally.deltas, folder, new_folder);
  folder = std::move(new_folder);
}

// A batch of new files only is written with plain inserts, their local ids handed out from
// the highest one stored. Written straight through only: a failure of any file rolls the
// batch back, and the write with savepoints upserts every file, as a batch with an old row
// does. Nothing when the batch is to be upserted.
Result<std::optional<int64_t>> fresh_batch_highest_local_id(
    const Connection& conn, std::span<const ParsedAssetOwned> assets,
    std::span<const std::optional<PortableLocator>> locators,
    const std::map<std::string, ExistingAssetLocation>& existing, FileIsolation isolation) {
  if (isolation != FileIsolation::none || !fresh_rows_only(assets, locators, existing)) {
    return std::optional<int64_t>();
  }
  return read_highest_local_id(conn);
}

// The batch's full-text rows, change count and folder counts, then its commit.
Result<void> finish_batch(const Connection& conn, BatchFullTextIndex& full_text, BatchChangeCount& changes,
                          const AssetDirectoryCountDeltas& deltas, Transaction& transaction) {
  if (auto indexed = full_text.finish(conn); !indexed) return err(indexed.error());
  if (auto counted = changes.finish(conn); !counted) return err(counted.error());
  if (auto applied = apply_asset_directory_count_deltas(conn, deltas); !applied) return err(applied.error());
  if (auto committed = transaction.commit(); !committed) {
    return err(message_of("failed to commit asset batch transaction: ", committed.error()));
  }
  return ok();
}

// One write of the batch in its own transaction on the write connection, which the caller
// holds exclusively. Without isolation the first file that fails rolls the whole write
// back and the answer is nothing: the batch is to be written again with savepoints.
std::optional<AssetBatchUpsertResult> write_batch_once(const Connection& conn,
                                                       std::span<const ParsedAssetOwned> assets,
                                                       std::span<const std::optional<PortableLocator>> locators,
                                                       const BusyRetrySleep& sleep, FileIsolation isolation,
                                                       Clock::time_point started) {
  const size_t count = assets.size();

  auto transaction = begin_batch_transaction(conn, sleep);
  if (!transaction) return failed_batch(count, transaction.error());

  auto existing = existing_asset_locations_for_inputs(conn, assets, locators);
  if (!existing) return failed_batch(count, existing.error());

  BatchTally tally = begin_tally(*existing);

  // The rows found are the only existing rows the upserts can change.
  std::vector<int64_t> changing;
  changing.reserve(existing->size());
  for (const auto& [id, location] : *existing) changing.push_back(location.rowid);
  auto full_text = BatchFullTextIndex::begin(conn, changing);
  if (!full_text) return failed_batch(count, full_text.error());
  auto changes = BatchChangeCount::begin(conn);
  if (!changes) return failed_batch(count, changes.error());
  auto unnamed = read_unnamed_local_ids(conn);
  if (!unnamed) return failed_batch(count, unnamed.error());
  const std::vector<std::string> new_uuids = new_asset_uuids(locators, count);
  auto highest = fresh_batch_highest_local_id(conn, assets, locators, *existing, isolation);
  if (!highest) return failed_batch(count, highest.error());
  std::optional<int64_t> highest_local_id = *highest;

  AssetBatchUpsertResult result;
  result.results.reserve(count);
  Clock::duration write_sum{};
  size_t fields_seen = 0;
  {
    auto statements = prepare_batch_statements(conn);
    if (!statements) return failed_batch(count, statements.error());
    MetadataKeyIds keys;
    const std::vector<size_t> order = write_order(assets);
    result.results.assign(count, ok());
    for (const size_t i : order) {
      const auto file_started = Clock::now();
      const ParsedAssetOwned& asset = assets[i];
      fields_seen += asset.fields.size();
      const PortableLocator* locator = i < locators.size() && locators[i] ? &*locators[i] : nullptr;
      std::optional<int64_t> fresh_local_id;
      if (highest_local_id && *highest_local_id < std::numeric_limits<int64_t>::max()) {
        fresh_local_id = *highest_local_id + 1;
      }
      auto written =
          write_one_file(*statements, keys, *unnamed, asset, locator, new_uuids[i], fresh_local_id, isolation);
      if (!written) {
        // Some failures (a full disk, an I/O error) make SQLite end the whole transaction;
        // what follows would then be committed file by file while the batch reports
        // failure, so the batch ends here instead.
        if (!conn.in_transaction()) return failed_batch(count, written.error());
        if (isolation == FileIsolation::none) {
          transaction->rollback();
          return std::nullopt;
        }
        keys.loaded = false;  // the rollback may have taken keys this file added
        result.results[i] = err(written.error());
        write_sum += Clock::now() - file_started;
        continue;
      }
      tally_written_file(tally, *written, *existing, result, *changes);
      if (highest_local_id) highest_local_id = std::max(*highest_local_id, written->local_id);
      unnamed->written.insert(written->local_id);
      full_text->wrote(written->rowid);
      write_sum += Clock::now() - file_started;
    }
  }  // the batch statements are finalised before COMMIT

  if (auto finished = finish_batch(conn, *full_text, *changes, tally.deltas, *transaction); !finished) {
    return failed_batch(count, finished.error());
  }

  write_stderr(
      fmt::format("[Quillmar][db] upsert_assets_batch mode={} rows={} inserted={} updated={} duplicate_paths={} "
                  "fields_seen={} elapsed_ms={} write_sum_ms={}",
                  isolation == FileIsolation::none ? "fast_core" : "per_file", count, result.inserted,
                  result.updated, result.duplicate_paths, fields_seen, clock::whole_ms(Clock::now() - started),
                  clock::whole_ms(write_sum)));
  return result;
}

// The straight-through write runs without foreign-key enforcement. Every value and tag row
// it writes names the local id its own asset write has just returned and a key id read or
// added in the same transaction, and it deletes no asset or key row nor changes a
// referenced key (an upsert keeps the row's id and its local id), so no check could fail;
// with enforcement on, each value row paid two look-ups (its asset, its key) for nothing.
// Any failure rolls the write back, and the write with savepoints runs with the
// connection's own setting. The setting is made and put back outside the transaction,
// the only place SQLite takes it.
const ConnectionPragmas kStraightWritePragmas = {{"foreign_keys", "OFF"}};

// The batch written straight through, and again file by file when one of its files fails.
AssetBatchUpsertResult upsert_batch_on_connection(const Connection& conn, std::span<const ParsedAssetOwned> assets,
                                                  std::span<const std::optional<PortableLocator>> locators,
                                                  const BusyRetrySleep& sleep, Clock::time_point started) {
  auto straight = with_connection_pragmas(conn, kStraightWritePragmas, [&] {
    return write_batch_once(conn, assets, locators, sleep, FileIsolation::none, started);
  });
  if (straight) return std::move(*straight);
  write_stderr(fmt::format("[Quillmar][db] upsert_assets_batch rewrite_per_file rows={}", assets.size()));
  auto isolated = write_batch_once(conn, assets, locators, sleep, FileIsolation::savepoint, started);
  return isolated ? std::move(*isolated) : failed_batch(assets.size(), "asset batch write gave no result");
}

}  // namespace

std::optional<std::string_view> import_metadata_key_for_field(std::string_view field_key) {
  const auto& table = import_key_table();
  auto found = table.find(field_key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

AssetBatchUpsertResult upsert_parsed_assets_batch_with_optional_locators(
    const AppDb& db, std::span<const ParsedAssetOwned> assets, std::span<const std::optional<PortableLocator>> locators,
    const BusyRetrySleep& sleep) {
  if (assets.empty()) return {};
  const auto started = Clock::now();
  return db.with_connection([&](const Connection& conn) {
    auto result = upsert_batch_on_connection(conn, assets, locators, sleep, started);
    const bool any_written = std::any_of(result.results.begin(), result.results.end(),
                                         [](const Result<void>& one) { return one.has_value(); });
    if (any_written) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("upsert_parsed_assets_batch");
    }
    return result;
  });
}

Result<std::map<std::string, ExistingAssetLocation>> existing_asset_locations_for_inputs(
    const Connection& conn, std::span<const ParsedAssetOwned> assets,
    std::span<const std::optional<PortableLocator>> locators) {
  std::map<std::string, ExistingAssetLocation> existing;
  std::vector<std::string_view> paths;
  paths.reserve(assets.size());
  for (const auto& asset : assets) paths.push_back(asset.path);
  if (auto found = collect_existing(conn, "path", std::move(paths), std::nullopt,
                                    "failed to prepare batch existing asset query: ",
                                    "failed to query batch existing assets: ", "failed to read batch existing asset: ",
                                    existing);
      !found) {
    return err(found.error());
  }
  // By root and relative key, the unique rule the upsert meets, rather than by the locator
  // hash made of the two: a large import writes without the hash's index.
  std::map<std::string_view, std::vector<std::string_view>> keys_by_root;
  for (size_t i = 0; i < assets.size() && i < locators.size(); ++i) {
    if (locators[i]) keys_by_root[locators[i]->root_uuid].push_back(locators[i]->relative_path_key);
  }
  for (auto& [root_uuid, keys] : keys_by_root) {
    if (auto found = collect_existing(conn, "relative_path_key", std::move(keys), root_uuid,
                                      "failed to prepare batch existing locator query: ",
                                      "failed to query batch existing locators: ",
                                      "failed to read batch existing locator: ", existing);
        !found) {
      return err(found.error());
    }
  }
  return existing;
}

std::string stable_parts_hash(std::span<const std::string_view> parts) { return hash::parts_sha256_hex("", parts); }

std::string stable_parts_hash(std::initializer_list<std::string_view> parts) {
  return stable_parts_hash(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::optional<int64_t> parse_duration_ms(std::string_view text) {
  text = text::trim_unicode_white_space(text);
  if (text.empty()) return std::nullopt;
  double seconds = 0;
  if (text.find(':') != std::string_view::npos) {
    std::vector<double> parts;
    for (size_t start = 0;;) {
      const size_t colon = text.find(':', start);
      const size_t end = colon == std::string_view::npos ? text.size() : colon;
      auto part = parse_decimal(text::trim_unicode_white_space(text.substr(start, end - start)));
      if (!part) return std::nullopt;
      parts.push_back(*part);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() == 2) {
      seconds = parts[0] * 60 + parts[1];
    } else if (parts.size() == 3) {
      seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    } else {
      return std::nullopt;
    }
  } else {
    while (text.ends_with('s')) text.remove_suffix(1);
    auto value = parse_decimal(text::trim_unicode_white_space(text));
    if (!value) return std::nullopt;
    seconds = *value;
  }
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double millis = std::round(seconds * 1000.0);
  if (millis >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(millis);
}

std::optional<int64_t> file_modified_nanos(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const int64_t seconds = info.st_mtim.tv_sec;
  const int64_t nanos = info.st_mtim.tv_nsec;
  if (seconds < 0) return std::nullopt;
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  if (seconds > (std::numeric_limits<int64_t>::max() - nanos) / kNanosPerSecond) return std::nullopt;
  return seconds * kNanosPerSecond + nanos;
}

void record_asset_directory_count_delta(AssetDirectoryCountDeltas& deltas, const std::optional<std::string>& old_folder,
                                        const std::string& new_folder) {
  if (old_folder && *old_folder == new_folder) return;
  if (old_folder) deltas[*old_folder] -= 1;
  deltas[new_folder] += 1;
}

namespace {

constexpr std::string_view kDirectoryCountRaiseSql =
    "INSERT INTO asset_directories (path, asset_count, updated_at) VALUES (?1, ?2, datetime('now')) "
    "ON CONFLICT(path) DO UPDATE SET asset_count = asset_count + excluded.asset_count, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kDirectoryCountRaiseError = "failed to increment asset directory count: ";
constexpr std::string_view kDirectoryCountLowerSql =
    "UPDATE asset_directories SET asset_count = MAX(asset_count + ?2, 0), "
    "updated_at = datetime('now') WHERE path = ?1";
constexpr std::string_view kDirectoryCountLowerError = "failed to decrement asset directory count: ";
constexpr std::string_view kDirectoryCountPruneSql = "DELETE FROM asset_directories WHERE path = ?1 AND asset_count <= 0";
constexpr std::string_view kDirectoryCountPruneError = "failed to prune empty asset directory count: ";

// The statements of the folder counts, each prepared on its first use: a batch adjusts
// every folder it touched, and preparing the upsert again for each was most of that.
class DirectoryCountStatements {
 public:
  explicit DirectoryCountStatements(const Connection& conn) : conn_(conn) {}

  Result<void> adjust(std::string_view folder, int64_t delta) {
    if (delta == 0) return ok();
    if (delta > 0) return run(raise_, kDirectoryCountRaiseSql, kDirectoryCountRaiseError, folder, delta);
    if (auto lowered = run(lower_, kDirectoryCountLowerSql, kDirectoryCountLowerError, folder, delta); !lowered) {
      return lowered;
    }
    return run(prune_, kDirectoryCountPruneSql, kDirectoryCountPruneError, folder);
  }

 private:
  template <typename... Args>
  Result<void> run(Statement& stmt, std::string_view sql, std::string_view error_prefix, const Args&... args) {
    if (stmt.get() == nullptr) {
      auto prepared = conn_.prepare(sql);
      if (!prepared) return err(message_of(error_prefix, prepared.error()));
      stmt = std::move(*prepared);
    }
    if (auto done = stmt.run_with(args...); !done) return err(message_of(error_prefix, done.error()));
    return ok();
  }

  const Connection& conn_;
  Statement raise_;
  Statement lower_;
  Statement prune_;
};

}  // namespace

Result<void> apply_asset_directory_count_deltas(const Connection& conn, const AssetDirectoryCountDeltas& deltas) {
  DirectoryCountStatements statements(conn);
  for (const auto& [folder, delta] : deltas) {
    if (auto adjusted = statements.adjust(folder, delta); !adjusted) return adjusted;
  }
  return ok();
}

namespace {

Result<std::optional<int64_t>> query_local_id(const Connection& conn, std::string_view sql, std::string_view key,
                                              std::string_view error_prefix) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(message_of(error_prefix, stmt.error()));
  if (auto bound = stmt->bind(1, key); !bound) return err(message_of(error_prefix, bound.error()));
  auto row = stmt->step();
  if (!row) return err(message_of(error_prefix, row.error()));
  if (!*row) return std::optional<int64_t>();
  return stmt->column_optional_i64(0);
}

}  // namespace

Result<void> adjust_asset_directory_count(const Connection& conn, std::string_view folder, int64_t delta) {
  return DirectoryCountStatements(conn).adjust(folder, delta);
}

Result<std::optional<int64_t>> asset_local_id_for_path_if_exists(const Connection& conn, std::string_view path) {
  return query_local_id(conn, "SELECT local_id FROM assets WHERE path = ?1", path, "failed to resolve asset local id: ");
}

Result<std::optional<int64_t>> asset_local_id_for_sync_or_path(const Connection& conn, std::string_view asset_id,
                                                               std::string_view path) {
  auto stmt = conn.prepare("SELECT local_id FROM assets WHERE id = ?1");
  if (!stmt) return err(message_of("failed to resolve asset sync id: ", stmt.error()));
  if (auto bound = stmt->bind(1, asset_id); !bound) return err(message_of("failed to resolve asset sync id: ", bound.error()));
  auto row = stmt->step();
  if (!row) return err(message_of("failed to resolve asset sync id: ", row.error()));
  if (*row) return stmt->column_optional_i64(0);
  return asset_local_id_for_path_if_exists(conn, path);
}

std::string import_metadata_delete_sql() {
  std::string placeholders;
  for (size_t i = 0; i < IMPORT_METADATA_KEY_COUNT; ++i) {
    placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 2);
  }
  // Walks the asset's own few rows and looks each key's name up, instead of resolving
  // all 95 names to key ids on every run.
  return fmt::format(
      "DELETE FROM asset_metadata_values WHERE asset_id = ?1 AND "
      "(SELECT name FROM metadata_keys WHERE metadata_keys.id = asset_metadata_values.key_id) IN ({})",
      placeholders);
}

std::vector<Result<void>> repeat_error_results(size_t count, std::string_view message) {
  return std::vector<Result<void>>(count, Result<void>(err(std::string(message))));
}

}  // namespace quillmar::db
