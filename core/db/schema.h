#pragma once
// The library database schema: the SQL scripts the program carries (embedded from
// resources/schema/) and the shortest way to give a new file the current shape.
//
// Every script is idempotent (CREATE ... IF NOT EXISTS, or DROP IF EXISTS followed by
// CREATE for triggers and the view that are replaced on every run) and runs as one
// batch: the first failing statement fails the script.
#include <array>
#include <string_view>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// The columns of the full-text index `assets_fts`, in index order; each holds
// segment_cjk of the `assets` column of the same name.
inline constexpr std::array<std::string_view, 16> ASSETS_FTS_COLUMNS = {
    "filename",  "path",       "audio_filetype", "library", "category",       "subcategory", "description", "keywords",
    "super_tag", "mark_color", "search_text",    "fx_name", "filename_tr",    "description_tr", "keywords_tr", "fx_name_tr"};

// The triggers that keep `assets_fts` in step with `assets`.
inline constexpr std::array<std::string_view, 3> ASSETS_FTS_TRIGGERS = {"assets_fts_ai", "assets_fts_ad",
                                                                         "assets_fts_au"};

// The visible-row rule in the form of the partial indexes, and in the form of the
// full-text triggers and the index rebuild.
inline constexpr std::string_view VISIBLE_ASSET_CONDITION =
    "deleted_at IS NULL AND parse_status != 'placeholder'";
inline constexpr std::string_view VISIBLE_ASSET_FTS_CONDITION =
    "deleted_at IS NULL AND IFNULL(parse_status, '') != 'placeholder'";

// The schema scripts. A missing script is a build defect and ends the program.

// All tables except the artwork, dictionary, similarity and UCS tables; the base
// indexes; the `assets_version` seed row.
std::string_view base_schema_sql();
// The unique index `idx_assets_local_id`.
std::string_view local_id_index_sql();
// Filter and sort indexes of `assets` and the locator and project-import indexes; needs
// every asset column.
std::string_view asset_index_sql();
// `artwork_cache` and `scaled_artwork_cache`.
std::string_view artwork_schema_sql();
// `assets_fts` and its triggers (replaced on every run).
std::string_view fts_schema_sql();
// The `assets_version` change-counter triggers.
std::string_view assets_version_triggers_sql();
// `storage_volumes`, `library_roots` and the locator indexes.
std::string_view portable_locator_schema_sql();
// The unique index `idx_watched_folders_portable_locator_unique`.
std::string_view watched_folder_locator_index_sql();
// `metadata_keys`, `asset_metadata_values` and their indexes.
std::string_view metadata_dictionary_tables_sql();
// The view `asset_metadata_fields` with its INSTEAD OF triggers and the dictionary's
// counter triggers (replaced on every run). Fails while a legacy table of that name
// exists; the data migration removes it first.
std::string_view metadata_dictionary_view_sql();
// `asset_embedding`, `ai_search_pending`, `ai_search_job` and their indexes.
std::string_view similarity_schema_sql();
// INSERT OR IGNORE of the placeholder asset row.
std::string_view placeholder_asset_sql();

// Gives an empty database file the complete current shape by running the scripts
// above in order (base, local id index, asset indexes, artwork and the `artwork_id`
// column, full-text, change counter, portable locator, watched-folder locator index,
// metadata dictionary, similarity, placeholder row) in one write transaction (a
// savepoint when the caller already holds one). Running it again on a database it
// shaped changes nothing but the replaced triggers and view.
//
// It is not the migration procedure: it records no ledger rows or schema version, moves
// no data and repopulates no index, so an older database must go through the
// migration instead. The one older structure it touches is an empty legacy
// `asset_metadata_fields` table, which every fresh base schema leaves behind; one
// holding rows is refused rather than dropped.
//
// Registers segment_cjk on the connection, since the full-text triggers call it.
Result<void> apply_current_schema(const Connection& conn);

}  // namespace quillmar::db
