/*
 * Reads stored asset metadata from the catalogue in two shapes and keeps copies of file chunks.
 * The snapshot path reads one wide row, turns its columns into named display fields, then appends
 * dictionary entries through the same duplicate-rejecting push, so a filled column wins over an
 * entry of the same name. The writable map reaches the same precedence the other way round:
 * entries go in first and filled columns overwrite them. A backup is an insert plus an optional
 * prune inside one transaction, so neither is kept without the other.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/annotations/metadata_snapshots.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/annotations/artwork_rows.h"

namespace quillmar::db {
namespace {

// `read_snapshot_base` reads these columns by position, 0 (`assets.id`) to 24
// (`artwork_cache.hash`), so a new column belongs at the end or every later index shifts. The LEFT
// JOINs keep assets that have no artwork or playback row. The play count prefers the playback
// table, then the asset's own column, then 0. The trailing space matters because a WHERE clause is
// appended directly.
constexpr std::string_view kSnapshotColumns =
    "SELECT assets.id, filename, audio_filetype, duration, sample_rate, bit_depth, channels, "
    "total_frames, library, category, subcategory, description, keywords, "
    "artist, publisher, url, super_tag, mark_color, "
    "rating, "
    "COALESCE(asset_playback_stats.play_count, assets.play_count, 0) AS play_count, "
    "COALESCE(asset_playback_stats.last_played_at, assets.last_played_at) AS last_played_at, "
    "is_favorite != 0, artwork_len, artwork_cache.data, artwork_cache.hash "
    "FROM assets "
    "LEFT JOIN artwork_cache ON assets.artwork_id = artwork_cache.id "
    "LEFT JOIN asset_playback_stats ON asset_playback_stats.asset_id = assets.local_id ";
// The nanosecond condition keeps a same-size rewrite within one second from being taken
// for the stored file when both sides know the nanoseconds.
constexpr std::string_view kSnapshotWithSignature =
    "WHERE assets.path = ?1 "
    "AND assets.file_size = ?2 "
    "AND assets.file_mtime = ?3 "
    "AND (?4 IS NULL OR assets.file_mtime_ns IS NULL OR assets.file_mtime_ns = ?4) "
    "AND assets.deleted_at IS NULL";
// Used when the caller passes no signature: the path alone decides, and only ?1 exists to bind.
constexpr std::string_view kSnapshotWithoutSignature = "WHERE assets.path = ?1 AND assets.deleted_at IS NULL";

// ?1 is the public `assets.id`, which the subquery turns into the `local_id` that the value table
// refers to. Values over the limit are skipped whole, not cut short, and a NULL value drops out
// too because its length is NULL.
constexpr std::string_view kSnapshotFieldsSql =
    "SELECT metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
    "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
    "WHERE asset_metadata_values.asset_id = ("
    "SELECT local_id FROM assets WHERE id = ?1"
    ") "
    "AND metadata_keys.name NOT IN ('[iXML] Raw', '[BWF] UMID', '(EXML) Raw', '(BWF) UMID') "
    "AND length(asset_metadata_values.value) <= ?2 "
    "ORDER BY metadata_keys.name COLLATE NOCASE ASC";
// For text, SQLite's length() counts characters rather than bytes, so 16384 two-byte characters
// still pass and 16385 plain ones do not.
constexpr int64_t kSnapshotMaxValueChars = 16384;

// COALESCE makes a NULL column read as '', which the blank test later leaves out of the map. The
// nine columns after `id` must stay in the order of `kWritableColumnNames`.
constexpr std::string_view kWritableBaseSql =
    "SELECT id, "
    "COALESCE(filename, ''), "
    "COALESCE(description, ''), "
    "COALESCE(fx_name, ''), "
    "COALESCE(artist, ''), "
    "COALESCE(library, ''), "
    "COALESCE(category, ''), "
    "COALESCE(subcategory, ''), "
    "COALESCE(keywords, ''), "
    "COALESCE(publisher, '') "
    "FROM assets "
    "WHERE path = ?1 AND deleted_at IS NULL "
    "LIMIT 1";
// Entry i names result column i + 1 of `kWritableBaseSql`. The two lists are matched by position
// alone, so reordering one without the other would file values under wrong names.
constexpr std::array<std::string_view, 9> kWritableColumnNames{
    "Filename", "Description", "FXName", "Artist", "Library", "Category", "SubCategory", "Keywords", "Publisher"};
// Unlike the snapshot query, this has no name or length filter, so long values and the raw blocks
// reach the map as well. It needs no ORDER BY because the map sorts by name itself.
constexpr std::string_view kWritableFieldsSql =
    "SELECT metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
    "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
    "JOIN assets ON assets.local_id = asset_metadata_values.asset_id "
    "WHERE assets.id = ?1";

// The modification time comes before the size here, the reverse of the parameter order of
// `insert_metadata_backup`; both are integers, so a swap would go unnoticed.
constexpr std::string_view kInsertBackupSql =
    "INSERT INTO asset_metadata_backups "
    "(asset_path, file_mtime, file_size, chunk_id, chunk_data) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// The inner query picks the ?3 highest ids for this path and chunk, and the rest of that same
// group is deleted. With ids 3, 7 and 9 and a limit of 2, 7 and 9 stay and 3 goes. Both halves
// need the path and chunk conditions, otherwise other files' rows would be deleted or counted.
constexpr std::string_view kPruneBackupsSql =
    "DELETE FROM asset_metadata_backups "
    "WHERE asset_path = ?1 "
    "AND chunk_id = ?2 "
    "AND id NOT IN ("
    "SELECT id FROM asset_metadata_backups "
    "WHERE asset_path = ?1 AND chunk_id = ?2 "
    "ORDER BY id DESC "
    "LIMIT ?3"
    ")";

// Trims for the test only; callers store the value with its outer white space intact.
bool is_blank(std::string_view value) { return text::trim_unicode_white_space(value).empty(); }

// A linear search that is exact about case, so "Artist" and "ARTIST" can stand side by side. Each
// push repeats it over the fields gathered so far.
bool has_field(const std::vector<AssetMetadataFieldDto>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.key == name; });
}

// NULL gives no value, so the field is left out, while zero is kept as text. A stored 48000 with
// the suffix " Hz" becomes "48000 Hz".
std::optional<std::string> integer_text(const Statement& stmt, int column, std::string_view suffix = {}) {
  if (stmt.is_null(column)) return std::nullopt;
  return fmt::format("{}{}", stmt.column_i64(column), suffix);
}

// Used where zero means there is nothing to show: a rating of 0 gives no field, a rating of 3
// gives "3".
std::optional<std::string> positive_integer_text(const Statement& stmt, int column) {
  if (stmt.is_null(column) || stmt.column_i64(column) <= 0) return std::nullopt;
  return fmt::format("{}", stmt.column_i64(column));
}

// Separates three outcomes: an error when the query fails, an empty optional when no row matches,
// and otherwise a snapshot holding the column fields only.
Result<std::optional<AssetMetadataSnapshotDto>> read_snapshot_base(const Connection& conn, std::string_view path,
                                                                   const std::optional<FileSignature>& signature) {
  const std::string sql =
      fmt::format("{}{}", kSnapshotColumns, signature ? kSnapshotWithSignature : kSnapshotWithoutSignature);
  auto fail = [](const std::string& error) { return err("failed to read asset metadata snapshot: " + error); };
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  // The number of bound values must fit the WHERE clause chosen above: four with a signature, one
  // without. A NULL in ?4 makes the nanosecond condition pass, leaving size and seconds to decide.
  auto bound = signature ? stmt->bind_all(path, signature->file_size, signature->file_mtime, signature->file_mtime_ns)
                         : stmt->bind_all(path);
  if (!bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AssetMetadataSnapshotDto>();

  AssetMetadataSnapshotDto snapshot;
  snapshot.asset_id = stmt->column_text(0);
  auto& fields = snapshot.fields;
  // The order of these pushes is the order of the fields in the snapshot. Missing and blank
  // columns are dropped inside the push, so no check is needed here.
  push_metadata_snapshot_field(fields, "Filename", stmt->column_optional_text(1));
  push_metadata_snapshot_field(fields, "AudioFiletype", stmt->column_optional_text(2));
  push_metadata_snapshot_field(fields, "Duration", stmt->column_optional_text(3));
  push_metadata_snapshot_field(fields, "SampleRate", integer_text(*stmt, 4, " Hz"));
  push_metadata_snapshot_field(fields, "BitDepth", integer_text(*stmt, 5, " bit"));
  push_metadata_snapshot_field(fields, "Channels", integer_text(*stmt, 6));
  push_metadata_snapshot_field(fields, "TotalFrames", integer_text(*stmt, 7));
  push_metadata_snapshot_field(fields, "Library", stmt->column_optional_text(8));
  push_metadata_snapshot_field(fields, "Category", stmt->column_optional_text(9));
  push_metadata_snapshot_field(fields, "SubCategory", stmt->column_optional_text(10));
  push_metadata_snapshot_field(fields, "Description", stmt->column_optional_text(11));
  push_metadata_snapshot_field(fields, "Keywords", stmt->column_optional_text(12));
  push_metadata_snapshot_field(fields, "Artist", stmt->column_optional_text(13));
  push_metadata_snapshot_field(fields, "Publisher", stmt->column_optional_text(14));
  push_metadata_snapshot_field(fields, "URL", stmt->column_optional_text(15));
  push_metadata_snapshot_field(fields, "SuperTag", stmt->column_optional_text(16));
  push_metadata_snapshot_field(fields, "MarkColor", stmt->column_optional_text(17));
  push_metadata_snapshot_field(fields, "Rating", positive_integer_text(*stmt, 18));
  push_metadata_snapshot_field(fields, "PlayCount", positive_integer_text(*stmt, 19));
  push_metadata_snapshot_field(fields, "LastPlayed", stmt->column_optional_text(20));
  // The field appears only for favourites; there is never a "No". The null test covers a NULL
  // `is_favorite`, for which the SQL comparison also yields NULL.
  if (!stmt->is_null(21) && stmt->column_i64(21) != 0) push_metadata_snapshot_field(fields, "Favorite", "Yes");

  snapshot.artwork_len = std::max<int64_t>(stmt->column_i64(22), 0);
  // The column is NULL when the join found no artwork row, and the data URL then stays absent.
  if (!stmt->is_null(23)) snapshot.artwork_data_url = blob_to_data_url(stmt->column_blob(23));
  snapshot.artwork_hash = stmt->column_optional_text(24);
  return std::optional(std::move(snapshot));
}

// Extends the snapshot in place, so an error midway leaves it partly filled; the caller then
// returns the error instead of the snapshot.
Result<void> append_snapshot_dictionary_fields(const Connection& conn, AssetMetadataSnapshotDto& snapshot) {
  auto stmt = conn.prepare(kSnapshotFieldsSql);
  if (!stmt) return err("failed to prepare asset metadata snapshot fields: " + stmt.error());
  // Relies on `asset_id` having been set by `read_snapshot_base`, which therefore has to run
  // first.
  if (auto bound = stmt->bind_all(snapshot.asset_id, kSnapshotMaxValueChars); !bound) {
    return err("failed to query asset metadata snapshot fields: " + bound.error());
  }
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      // The first step is what starts the query.
      return err(fmt::format(fmt::runtime(first ? "failed to query asset metadata snapshot fields: {}"
                                                : "failed to read asset metadata snapshot field: {}"),
                             row.error()));
    }
    if (!*row) break;
    // An entry fills a gap but never replaces a column. With the column "Category" set to "RAIN",
    // a dictionary "Category" is ignored; with that column blank, the dictionary value is taken.
    push_unique_metadata_snapshot_field(snapshot.fields, stmt->column_text(0), stmt->column_text(1));
  }
  return ok();
}

}  // namespace

void push_metadata_snapshot_field(std::vector<AssetMetadataFieldDto>& fields, std::string_view name,
                                  const std::optional<std::string>& value) {
  // Only absence is handled here; the blank and duplicate tests are left to the function below, so
  // both entry points follow the same rule.
  if (!value) return;
  push_unique_metadata_snapshot_field(fields, std::string(name), *value);
}

void push_unique_metadata_snapshot_field(std::vector<AssetMetadataFieldDto>& fields, std::string name,
                                         std::string value) {
  // A blank value does not reserve its name, so a later push of the same name with real text still
  // succeeds.
  if (is_blank(value) || has_field(fields, name)) return;
  fields.push_back({std::move(name), std::move(value)});
}

Result<std::optional<AssetMetadataSnapshotDto>> asset_metadata_snapshot_matching_file(
    const AppDb& db, std::string_view path, const std::optional<FileSignature>& signature) {
  return db.with_detail_read_connection(
      "asset_metadata_snapshot", [&](const Connection& conn) -> Result<std::optional<AssetMetadataSnapshotDto>> {
        auto snapshot = read_snapshot_base(conn, path, signature);
        // Covers two cases in one return: a failed read, and a successful read without a match.
        // Only past this line is `**snapshot` valid.
        if (!snapshot || !*snapshot) return snapshot;
        if (auto appended = append_snapshot_dictionary_fields(conn, **snapshot); !appended) {
          return err(appended.error());
        }
        return snapshot;
      });
}

Result<std::map<std::string, std::string>> writable_metadata_for_path(const AppDb& db, std::string_view path) {
  return db.with_connection([&](const Connection& conn) -> Result<std::map<std::string, std::string>> {
    auto base = conn.prepare(kWritableBaseSql);
    if (!base) return err("failed to query writable metadata: " + base.error());
    if (auto bound = base->bind_all(path); !bound) return err("failed to query writable metadata: " + bound.error());
    auto found = base->step();
    if (!found) return err("failed to query writable metadata: " + found.error());
    // No live asset is an error here, whereas the snapshot function reports the same situation as
    // an empty result.
    if (!*found) return err("未找到素材");
    const std::string asset_id = base->column_text(0);
    std::array<std::string, kWritableColumnNames.size()> columns;
    // Column 0 is the id, hence the offset: i = 0 reads column 1, the file name.
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = base->column_text(static_cast<int>(i + 1));
    // The query stopped on its row and is still open, so resetting ends it before the next one
    // starts. The values must be copied out first, since SQLite's column data does not outlive a
    // reset.
    base->reset();

    std::map<std::string, std::string> metadata;
    auto fields = conn.prepare(kWritableFieldsSql);
    if (!fields) return err("failed to prepare metadata fields query: " + fields.error());
    if (auto bound = fields->bind_all(asset_id); !bound) return err("failed to query metadata fields: " + bound.error());
    for (bool first = true;; first = false) {
      auto row = fields->step();
      if (!row) {
        return err(fmt::format(
            fmt::runtime(first ? "failed to query metadata fields: {}" : "failed to read metadata field row: {}"),
            row.error()));
      }
      if (!*row) break;
      std::string value = fields->column_text(1);
      // If several rows carry the same name, the last one read wins.
      if (!is_blank(value)) metadata.insert_or_assign(fields->column_text(0), std::move(value));
    }
    // Runs after the entries so that columns take precedence, but a blank column erases nothing.
    // An entry "Library" = "A" survives an empty column and is replaced by a column holding "B".
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!is_blank(columns[i])) metadata.insert_or_assign(std::string(kWritableColumnNames[i]), std::move(columns[i]));
    }
    return metadata;
  });
}

Result<int64_t> insert_metadata_backup(const AppDb& db, std::string_view path, std::string_view chunk_id,
                                       std::span<const unsigned char> bytes, std::optional<int64_t> file_size,
                                       std::optional<int64_t> file_mtime, uint32_t keep) {
  return db.with_connection([&](const Connection& conn) -> Result<int64_t> {
    // IMMEDIATE takes SQLite's write lock at once, so a competing writer shows up here rather than
    // halfway through the work.
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err("failed to begin backup transaction: " + tx.error());
    // From here every early return rolls back: the new row and the pruning go together.
    auto insert = conn.prepare(kInsertBackupSql);
    if (!insert) return err("failed to insert metadata backup: " + insert.error());
    Result<void> inserted = insert->bind_all(path, file_mtime, file_size, chunk_id);
    // A zero-length chunk is still a chunk: bind an empty blob, never NULL.
    static constexpr unsigned char kNoBytes = 0;
    // An empty span may have a null data pointer, which SQLite would bind as NULL; the address of
    // `kNoBytes` avoids that, and with length 0 its byte is not read. Each step runs only if the
    // previous one succeeded, so the single check below reports the first failure.
    if (inserted) inserted = insert->bind_blob(5, bytes.empty() ? &kNoBytes : bytes.data(), bytes.size());
    if (inserted) inserted = insert->run();
    if (!inserted) return err("failed to insert metadata backup: " + inserted.error());
    // Taken directly after the insert, before another statement runs on the connection.
    const int64_t id = conn.last_insert_rowid();

    // The guard is essential: with a limit of 0 the inner query would be empty and the DELETE
    // would remove every backup of this chunk, the new one included.
    if (keep > 0) {
      auto prune = conn.prepare(kPruneBackupsSql);
      if (!prune) return err("failed to prune old backups: " + prune.error());
      Result<void> pruned = prune->bind_all(path, chunk_id, static_cast<int64_t>(keep));
      if (pruned) pruned = prune->run();
      if (!pruned) return err("failed to prune old backups: " + pruned.error());
    }

    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit backup transaction: " + committed.error());
    }
    return id;
  });
}

}  // namespace quillmar::db
