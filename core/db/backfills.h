#pragma once
// Data steps of the schema upgrade: the columns derived from an asset's metadata fields
// (search text, FX name, translated columns), and the conversions that bring older side
// tables to the current shapes (tags, playback statistics, project imports, composite-key
// tables, the metadata dictionary) together with the invalidation of waveform caches
// that older versions kept inside the library database.
//
// Every step works on the connection it is given, runs inside the caller's transaction
// and undoes nothing itself: after an error the caller rolls back. Each is safe to run
// again; the conversions test the current shape first and do nothing on a database
// that already has it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// One metadata field of an asset: (key, value).
using MetadataField = std::pair<std::string, std::string>;

// ---------------------------------------------------------------------------------------
// Search text and metadata-derived columns

// The extra searchable text of an asset: the trimmed, non-empty values of its search
// fields (FX name, comments, notes, description, keywords, categories, title, album,
// source, album artist, lyrics; keys compared ignoring ASCII case) in the order given,
// exact repeats dropped, joined by single spaces. Nothing when no search field has a value.
std::optional<std::string> asset_search_text_from_fields(std::span<const MetadataField> fields);

// Rebuilds `assets.search_text` of the asset with text id `asset_id` from its metadata
// fields; a row whose text is already equal is not written (its full-text entry and the
// change counter stay quiet).
Result<void> refresh_asset_search_text(const Connection& conn, std::string_view asset_id);

// The same for many assets one after another, its statements prepared once (a batch
// write refreshes each asset it touched).
class SearchTextRefresher {
 public:
  // For the library's metadata shape on this connection.
  static Result<SearchTextRefresher> prepare(const Connection& conn);
  static Result<SearchTextRefresher> prepare(const Connection& conn, bool legacy);
  Result<void> refresh(std::string_view asset_id);

 private:
  SearchTextRefresher(Statement fields, Statement update) : fields_(std::move(fields)), update_(std::move(update)) {}
  Statement fields_;
  Statement update_;
};

// Refreshes the search text of every asset row, soft-deleted and placeholder rows
// included. Does nothing without metadata tables or without the `search_text` column.
Result<void> backfill_asset_search_text(const Connection& conn);

// Fills an empty `assets.fx_name` from the metadata keys "FXName", "FX Name", "FX NAME"
// (preferred in that order); an FX name already present is never replaced.
Result<void> backfill_asset_fx_name(const Connection& conn);

// What one pass over the legacy metadata table does.
struct LegacyMetadataPass {
  // Renames the "*_zh" keys (Description, Category, CategoryFull, SubCategory) to
  // "*_tr"; an asset that already has the new key keeps its value and loses the old row.
  bool move_zh_keys = false;
  // Gives every asset without a local id the next one after the largest, in row order,
  // as backfill_assets_local_ids does.
  bool local_ids = false;
  bool search_text = false;  // as backfill_asset_search_text
  bool fx_name = false;      // as backfill_asset_fx_name
  // Fills the empty translated columns (`description_tr`, `filename_tr`, `keywords_tr`,
  // `fx_name_tr`) from the "*_tr" keys, as they stand after the moves.
  bool translated = false;
};

// Does the wanted work in one pass over the legacy metadata table, in asset row order,
// writing each asset row at most once. Rows of no asset are not visited (nothing after
// the upgrade reads them). A column this database lacks is skipped (the four translated
// columns together, when one is missing); nothing without the legacy table.
Result<void> run_legacy_metadata_pass(const Connection& conn, LegacyMetadataPass pass);

// Whether the `meta` flag `lyrics_search_backfill_pending` asks for the lyrics backfill.
Result<bool> lyrics_search_backfill_pending(const Connection& conn);

// ---------------------------------------------------------------------------------------
// Internal keys and side tables

// Rebuilds every `asset_tags` row from the super-tag text of the assets that have a
// local id.
Result<void> backfill_asset_tags(const Connection& conn);

// Carries the older play counts and times of the asset columns into
// `asset_playback_stats`; an existing statistics row keeps the larger count and the
// later play time.
Result<void> backfill_asset_playback_stats(const Connection& conn);

// Fills empty asset ids of project imports from the asset with exactly the source or
// imported path, as local ids or text ids depending on the columns' declared types.
Result<void> backfill_project_import_asset_ids(const Connection& conn);

// Removes the AIFF entries from the waveform caches older versions kept in the library
// database.
Result<void> invalidate_aiff_waveform_cache(const Connection& conn);

// Empties the waveform caches older versions kept in the library database.
Result<void> invalidate_player_waveform_cache(const Connection& conn);

// Rebuilds the composite-key tables that are still rowid tables as WITHOUT ROWID tables
// (asset ids stay text ids here). Rows that point to no parent row are not carried
// over: foreign keys are enforced and such a row would fail the whole upgrade. Tag rows
// holding an asset's local id get the asset's text id, and project-import asset ids that
// name no asset become NULL (the conversion to local ids finds them by path).
Result<void> compact_composite_primary_key_tables(const Connection& conn);

// Gives every asset without a local id the next free one, in rowid order; existing
// local ids never change.
Result<void> backfill_assets_local_ids(const Connection& conn);

// Rebuilds `asset_tags` and `asset_playback_stats` keyed by the asset's local id when
// they are still keyed by text. A stored key is matched to the asset with that text id,
// else to the asset with that local id; rows of assets that no longer exist are dropped,
// and statistics rows that meet on one asset are merged (larger count, later time).
Result<void> migrate_asset_internal_ids(const Connection& conn);

// Rebuilds `project_imports` with local-id asset columns when they still hold text ids:
// an id is looked up by the stored asset id, else by the path; no import of an existing
// project is dropped (an unmatched asset stays NULL).
Result<void> migrate_project_import_internal_ids(const Connection& conn);

// Runs `sql` (index builds on filled tables) with a 1 MiB page cache, then gives the
// connection its cache back; a failure is reported with `failure`. The sorter sizes its
// in-memory runs by the cache: small runs are sorted on the connection's worker threads
// and merged, faster than one large run on one thread, and the sort memory stays small
// however large the library.
Result<void> build_indexes_with_small_sort_runs(const Connection& conn, std::string_view sql,
                                                std::string_view failure);

// Creates the metadata dictionary, moves the rows of a legacy `asset_metadata_fields`
// table into it and drops that table, then recreates the compatibility view
// `asset_metadata_fields` with its triggers.
Result<void> migrate_metadata_dictionary(const Connection& conn);

// Ids of assets (deleted ones included) with a non-blank Lyrics metadata value, in rowid
// order; empty when `assets` has no `search_text` or no metadata table exists.
Result<std::vector<std::string>> lyrics_search_asset_ids(const Connection& conn);

}  // namespace quillmar::db
