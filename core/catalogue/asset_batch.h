#pragma once
// The catalogue batch write: every parsed audio file reaches the library through
// `upsert_parsed_assets_batch_with_optional_locators`, which inserts or updates (and
// revives) asset rows, replaces their tags and import metadata values and keeps the
// per-folder counts of `asset_directories` exact, all in one write transaction.
//
// Also the small routines every catalogue write shares: the stable parts hash, the
// duration parser, the nanosecond modification time, the folder-count deltas, the
// local-id lookups and the repeated error results.
//
// Asset-row conventions the other catalogue writes rely on:
// - `id` is "asset-" + a random v4 UUID for an asset first written with a portable
//   locator, else "asset-" + stable_parts_hash({path}); it never changes.
// - `local_id` is one more than the largest in the table on insert and is kept by updates.
// - a row with a `root_uuid` keeps its stored `path`: the locator identifies the file.
// - a row is visible when `deleted_at IS NULL AND parse_status != 'placeholder'`; folder
//   counts count visible rows directly inside each folder.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/backfills.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

using portable_paths::PortableLocator;

// One parsed audio file for the catalogue.
struct ParsedAssetOwned {
  std::string path;                    // absolute path of the file
  std::vector<MetadataField> fields;   // (key, value) in reader order; keys may repeat
  std::optional<int64_t> file_size;    // bytes
  std::optional<int64_t> file_mtime;   // whole seconds since the Unix epoch
  int64_t artwork_len = 0;             // embedded artwork bytes, 0 when none
  // Nanoseconds since the Unix epoch, stored with the row so that a same-size rewrite
  // within the same second is not taken for the unchanged file; nothing when unknown.
  std::optional<int64_t> file_mtime_ns = std::nullopt;
};

// The answer of one batch write: one entry per input file, in input order.
struct AssetBatchUpsertResult {
  std::vector<Result<void>> results;
  uint64_t inserted = 0;         // new assets
  uint64_t updated = 0;          // assets that existed before the batch
  uint64_t duplicate_paths = 0;  // assets already written earlier in the same batch
};

// The import metadata keys the batch owns, in the order of the clear statement's
// parameters ?2 .. ?96. Values of other keys are neither stored nor removed.
inline constexpr size_t IMPORT_METADATA_KEY_COUNT = 95;
extern const std::array<std::string_view, IMPORT_METADATA_KEY_COUNT> IMPORT_METADATA_KEYS;

// The import metadata key under which a reader field is stored, or nothing when the
// field is not stored by the batch (outside the key list, or one of the keys never
// stored). The reader's iXML production fields "ixm|Name" are stored as "ixmlName".
std::optional<std::string_view> import_metadata_key_for_field(std::string_view field_key);

// Writes a batch of parsed files; the i-th locator belongs to the i-th file and a
// shorter locator list means no locator for the rest. Never fails as a whole: a failure
// of the whole batch gives every file the same error and all counters 0.
//
// A file that fails leaves nothing of itself behind and the others are written: the batch
// is written straight through first, and when a file fails that write is rolled back and
// the batch written again with each file inside its own savepoint. Each write's
// transaction begins with "BEGIN IMMEDIATE" in up to 6 attempts, `sleep` pausing 100 ms
// (while the database lock stays held) after each busy one.
AssetBatchUpsertResult upsert_parsed_assets_batch_with_optional_locators(
    const AppDb& db, std::span<const ParsedAssetOwned> assets,
    std::span<const std::optional<PortableLocator>> locators,
    const BusyRetrySleep& sleep = sleep_between_busy_attempts);

// SHA-256 over each part's byte length (unsigned 64-bit big-endian) followed by its
// bytes; 64 lower-case hexadecimal characters.
std::string stable_parts_hash(std::span<const std::string_view> parts);
std::string stable_parts_hash(std::initializer_list<std::string_view> parts);

// A duration in seconds ("12.5", "12.5s", "1:02.5", "1:00:00") as whole milliseconds,
// rounded half away from zero and saturating; nothing for unreadable, negative or
// non-finite values.
std::optional<int64_t> parse_duration_ms(std::string_view text);

// The file's modification time in nanoseconds since the Unix epoch; nothing when it
// cannot be read, lies before the epoch or does not fit.
std::optional<int64_t> file_modified_nanos(const std::filesystem::path& path);

// Folder path -> signed change of its visible-asset count, applied in folder order.
using AssetDirectoryCountDeltas = std::map<std::string, int64_t>;

// Records one asset moving from `old_folder` (nothing: it was not counted) to
// `new_folder`; a move within the same folder changes nothing.
void record_asset_directory_count_delta(AssetDirectoryCountDeltas& deltas,
                                        const std::optional<std::string>& old_folder,
                                        const std::string& new_folder);
// Applies every delta in ascending folder order; the first error ends it.
Result<void> apply_asset_directory_count_deltas(const Connection& conn, const AssetDirectoryCountDeltas& deltas);
// Adds `delta` to the folder's count; a row whose count falls to 0 or below is removed,
// and a decrease of a folder without a row changes nothing.
Result<void> adjust_asset_directory_count(const Connection& conn, std::string_view folder, int64_t delta);

// The local id of the row with exactly this path (soft-deleted rows included).
Result<std::optional<int64_t>> asset_local_id_for_path_if_exists(const Connection& conn, std::string_view path);
// The local id of the row with this text id, else of the row with this path.
Result<std::optional<int64_t>> asset_local_id_for_sync_or_path(const Connection& conn, std::string_view asset_id,
                                                               std::string_view path);

// The statement that clears an asset's import metadata values: ?1 the local id,
// ?2 .. ?96 the import metadata keys in list order.
std::string import_metadata_delete_sql();

// `count` copies of the same error, for batch writes that fail as a whole.
std::vector<Result<void>> repeat_error_results(size_t count, std::string_view message);

// An existing asset row as the batch finds it.
struct ExistingAssetLocation {
  std::string path;
  bool visible = false;
  int64_t rowid = 0;
};

// The rows that already exist for the batch: matched by path, or by the root and relative
// key of an input's locator; asset id -> stored path and visibility.
Result<std::map<std::string, ExistingAssetLocation>> existing_asset_locations_for_inputs(
    const Connection& conn, std::span<const ParsedAssetOwned> assets,
    std::span<const std::optional<PortableLocator>> locators);

}  // namespace quillmar::db
