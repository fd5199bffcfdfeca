#pragma once
// Library databases in the oldest shape the schema procedure still upgrades, made with
// SQL: for the migration tests (a few hand-written rows) and the migration benchmark
// (many synthetic assets).
#include <cstdint>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::testing {

// Creates, on an empty database, the tables of the oldest shape: no ledger, no meta, an
// asset table without the later columns (no rating, local id or search columns; tags in
// `super_tag`, play statistics in `play_count`/`last_played_at`) and with an index that
// later ones replace, a rowid metadata table keyed by text asset id, a full-text index
// with three columns, the plug-in catalogue in the library database, project imports
// without asset ids, import records without the later counters. No rows.
Result<void> create_oldest_library_shape(const db::Connection& conn);

// What a filled oldest-shape database must still hold after the upgrade.
struct LegacyLibraryCounts {
  int64_t assets = 0;                       // asset rows (all visible)
  int64_t tags = 0;                         // distinct non-empty super-tag pieces, summed over assets
  int64_t play_statistics = 0;              // assets played at least once or with a play time
  int64_t metadata_values = 0;              // metadata rows, none lost to a key move
  int64_t project_imports = 0;              // import rows, all kept
  int64_t project_imports_with_source = 0;  // of which the source path names an asset
  int64_t lyrics_assets = 0;                // assets with a non-blank Lyrics field
};

// Adds `asset_count` synthetic assets (English and Chinese texts, derived from the
// asset's number so every run writes the same rows) to a database made by
// `create_oldest_library_shape`: super tags with repeats and blank pieces, play counts,
// seven metadata fields per asset on average (some under the old "_zh" keys, some
// Lyrics), three projects with imports of library files and of files that are gone, and
// a filled full-text index. Writes in transactions of `batch_size` assets.
Result<LegacyLibraryCounts> fill_oldest_library(const db::Connection& conn, int64_t asset_count,
                                                int64_t batch_size = 1'000);

}  // namespace quillmar::testing
