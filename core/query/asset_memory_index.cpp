/*
 * Builds an in-memory copy of the visible assets in the default order, with position lists for
 * look-ups, and updates its colours, cached orders and freshness mark afterwards. A build reads
 * the rows into shards, either by rowid slices or through one joined statement, and then loads
 * tags, metadata fields and project records on the caller's connection. The shards are sorted,
 * merged and completed from the loaded maps. The look-ups come last, since they store positions in
 * that final order. Their position lists always rise, which the colour update needs for its binary
 * search.
 */
#include "core/query/asset_memory_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/query_settings.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_query.h"
#include "core/query/memory_index_seam.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

using Clock = std::chrono::steady_clock;

// The same rows as the SQL list pages show, written without WHERE so that further terms can
// follow. The columns carry no table name, so a table joined beside assets must not have columns
// of the same names.
constexpr std::string_view kVisible = "parse_status != 'placeholder' AND deleted_at IS NULL";

// The row mapper reads by position and also serves the serial statement, so both must give the
// same columns in the same places. The two NULLs hold the places of the artwork data and hash,
// which this statement does not join. The artwork id comes last, as column 34 counted from 0.
constexpr std::string_view kBaseRowColumns =
    "assets.id, path, filename, audio_filetype, duration, sample_rate, bit_depth, channels, library, category, "
    "subcategory, description, keywords, super_tag, mark_color, artwork_len, rating, "
    "COALESCE(assets.play_count, 0) AS play_count, assets.last_played_at, is_favorite != 0, parse_status, "
    "NULL AS artwork_data, imported_at, NULL AS artwork_hash, assets.fx_name, assets.description_tr, "
    "assets.filename_tr, assets.keywords_tr, assets.fx_name_tr, assets.publisher, assets.artist, assets.url, "
    "duration_ms, assets.local_id, assets.artwork_id";

// Both bounds are inclusive, so neighbouring slices must not share a rowid. The order by rowid
// makes positions in a shard rise with the rowid, which the tie rule of the merge depends on.
std::string slice_sql() {
  return fmt::format("SELECT {} FROM assets WHERE {} AND assets.rowid BETWEEN ?1 AND ?2 ORDER BY assets.rowid",
                     kBaseRowColumns, kVisible);
}

struct PlaybackStat {
  int64_t play_count = 0;
  std::optional<std::string> last_played_at{};
};
using PlaybackMap = std::unordered_map<int64_t, PlaybackStat>;
// An artwork whose hash is not text maps to nothing; a row showing it fails the build.
using ArtworkMap = std::unordered_map<int64_t, std::optional<std::string>>;

// Rows as one reader read them, already compact, in the order read. A reader by rowid
// slices keeps each row's artwork id until its hash is known (the joined statement reads
// the hash and the playback figures itself and keeps none).
struct Shard {
  AssetMemoryRows rows{};
  // Runs parallel to the rows, entry k for row k; left empty as a whole by the serial read.
  std::vector<std::optional<int64_t>> artwork_ids{};
};

// What completes the rows of the shards as they are put in order.
struct Associations {
  const PlaybackMap* playback = nullptr;  // null: the rows hold their figures
  const ArtworkMap* artwork = nullptr;    // null: the rows hold their hashes
  // Keyed by the numeric local id, while the metadata below is keyed by the text id.
  std::unordered_map<int64_t, std::vector<std::string>> tags{};
  // Together with std::equal_to<> this lets a string_view search the map, so looking up the id of
  // each row does not build a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::vector<AssetMetadataFieldDto>, Hash, std::equal_to<>> metadata{};
};

// The part of a path up to its last separator, trailing separators left aside: all that
// `parent_directory_path` reads of it (empty when the path has no parent).
std::string_view folder_part(std::string_view path) {
  // "/a/b/c.wav" gives "/a/b/", and "/a/b/" gives "/a/" because its trailing separator is dropped
  // first. "/c.wav" gives an empty part, as its only separator is at the start.
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::size_t at = rest.find_last_of("/\\");
  if (at == std::string_view::npos || at == 0) return {};
  return rest.substr(0, at + 1);
}

// Zero means "ask the system". The standard lets hardware_concurrency return 0 when the number is
// unknown, which counts as one processor here.
std::size_t system_processors(std::size_t given) {
  if (given > 0) return given;
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 1 : reported;
}

// Prepares, binds and steps one statement; `read` takes each row.
template <typename Read>
Result<void> for_each_row(const Connection& conn, std::string_view sql, std::string_view what,
                          const std::vector<int64_t>& params, Read&& read, std::string_view read_what = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare {}: {}", what, stmt.error()));
  // SQLite numbers parameters from 1, so the value at index 0 is bound as ?1.
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (auto bound = stmt->bind(static_cast<int>(k + 1), params[k]); !bound) {
      return err(fmt::format("failed to query {}: {}", what, bound.error()));
    }
  }
  const std::string_view reading = read_what.empty() ? what : read_what;
  // SQLite begins to run a statement at its first step. A failure there is reported as a failed
  // query, and one at a later step as a failed read.
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return err(fmt::format("failed to {} {}: {}", first ? "query" : "read", first ? what : reading, more.error()));
    }
    first = false;
    if (!*more) return ok();
    // An error from the callback ends the loop and fails the whole load; rows taken before it are
    // not handed on by the loaders here.
    if (auto taken = read(*stmt); !taken) return err(fmt::format("failed to read {}: {}", reading, taken.error()));
  }
}

Result<Shard> load_base_row_shard(const Connection& conn, int64_t low, int64_t high) {
  constexpr std::size_t kTextSample = 1024;
  Shard rows;
  // Rowids are mostly dense: room for the range saves copying rows while growing.
  const auto room = static_cast<std::size_t>(std::clamp<int64_t>(high - low + 1, 0, int64_t{1} << 20));
  // The estimate stops at 1,048,576 rows. A longer range is still read in full and only has to
  // grow past the reserved room.
  rows.rows.reserve(room);
  rows.artwork_ids.reserve(room);
  auto done = for_each_row(conn, slice_sql(), "asset memory row shard", {low, high}, [&](const Statement& stmt) -> Result<void> {
    auto mapped = map_asset_memory_row_ref(stmt);
    if (!mapped) return err(mapped.error());
    rows.rows.push_back(*mapped);
    // Pushed for every row, with an empty entry where there is no artwork, so that positions in
    // this list and in the rows stay the same.
    rows.artwork_ids.push_back(stmt.column_optional_i64(34));
    // Room for the texts of the whole range once their size per row shows, so the texts
    // are not copied again and again as they grow.
    if (rows.rows.size() == kTextSample) {
      // The average text size so far times the expected rows, plus one eighth. If 1024 rows hold
      // 512,000 bytes, that is 500 bytes a row; for a range of 80,000 rows it gives 40,000,000
      // and, with the eighth, 45,000,000 bytes.
      rows.rows.reserve(room, rows.rows.text_bytes() / kTextSample * room / 8 * 9);
    }
    return ok();
  });
  if (!done) return err(done.error());
  return rows;
}

Result<PlaybackMap> load_playback_stats(const Connection& conn) {
  PlaybackMap stats;
  auto done = for_each_row(conn, "SELECT asset_id, play_count, last_played_at FROM asset_playback_stats",
                           "asset playback stats", {}, [&](const Statement& stmt) -> Result<void> {
                             // Checked first because SQLite converts on reading: a text value
                             // would come back as some number and attach the figures to the wrong
                             // asset.
                             if (stmt.column_type(0) != SQLITE_INTEGER || stmt.column_type(1) != SQLITE_INTEGER) {
                               return err("invalid column type");
                             }
                             stats[stmt.column_i64(0)] = PlaybackStat{stmt.column_i64(1), stmt.column_optional_text(2)};
                             return ok();
                           });
  if (!done) return err(done.error());
  return stats;
}

Result<ArtworkMap> load_artwork_hashes(const Connection& conn) {
  ArtworkMap hashes;
  // Every artwork, not only those of visible rows: picking those would scan the whole
  // asset table beside the row readers. Which hashes rows show is settled as they are put
  // in order.
  auto done = for_each_row(conn, "SELECT id, hash FROM artwork_cache", "asset artwork hashes", {},
                           [&](const Statement& stmt) -> Result<void> {
                             if (stmt.column_type(0) != SQLITE_INTEGER) return err("invalid column type");
                             // A hash that is not text is only recorded here and does not stop the
                             // load, unlike an id of the wrong type.
                             hashes[stmt.column_i64(0)] =
                                 stmt.column_type(1) == SQLITE_TEXT ? stmt.column_optional_text(1) : std::nullopt;
                             return ok();
                           },
                           "asset artwork hash");
  if (!done) return err(done.error());
  return hashes;
}

// The time-out helper passes on success or an error but no value, so the loaded value leaves the
// callback through an optional. The optional is filled whenever the helper reports success. On
// failure the helper's error is returned, which can be the time-out text in place of the loader's
// own message.
template <typename T>
Result<T> loaded_under_timeout(const Connection& conn, Result<T> (*load)(const Connection&)) {
  std::optional<Result<T>> out;
  auto done = with_asset_memory_index_timeout(conn, [&](const Connection& c) -> Result<void> {
    out.emplace(load(c));
    if (!*out) return err(out->error());
    return ok();
  });
  if (!done) return err(done.error());
  return std::move(*out);
}

// The same pattern for a loader that also needs a range. Each slice gets the full time-out to
// itself.
Result<Shard> shard_under_timeout(const Connection& conn, int64_t low, int64_t high) {
  std::optional<Result<Shard>> out;
  auto done = with_asset_memory_index_timeout(conn, [&](const Connection& c) -> Result<void> {
    out.emplace(load_base_row_shard(c, low, high));
    if (!*out) return err(out->error());
    return ok();
  });
  if (!done) return err(done.error());
  return std::move(*out);
}

// The shards in rowid order, with the maps that complete them when they were read by
// rowid slices.
struct LoadedRows {
  std::vector<Shard> shards{};
  std::optional<PlaybackMap> playback{};
  std::optional<ArtworkMap> artwork{};
};

// One reader on its own connection for the whole range.
Result<LoadedRows> load_rows_single_reader(const std::filesystem::path& path, int64_t low,
                                                            int64_t high) {
  auto conn = open_asset_memory_build_reader(path, "asset_memory_rows");
  if (!conn) return err(conn.error());
  auto base = shard_under_timeout(*conn, low, high);
  if (!base) return err(base.error());
  // The reads follow one another on one connection, and each starts with a fresh time-out, so the
  // three together may take longer than a single limit.
  auto playback = loaded_under_timeout<PlaybackMap>(*conn, &load_playback_stats);
  if (!playback) return err(playback.error());
  auto artwork = loaded_under_timeout<ArtworkMap>(*conn, &load_artwork_hashes);
  if (!artwork) return err(artwork.error());
  LoadedRows loaded;
  loaded.shards.push_back(std::move(*base));
  loaded.playback = std::move(*playback);
  loaded.artwork = std::move(*artwork);
  return loaded;
}

// Runs `work` on a thread of its own; an exception becomes `panicked`.
template <typename T, typename Work>
std::future<Result<T>> start_reader(Work work, std::string panicked) {
  // The async policy starts a thread at once; the default policy could put the work off until
  // get() and lose the overlap. An exception is turned into an error result here, so get() gives
  // the callers a Result and not a throw.
  return std::async(std::launch::async, [work = std::move(work), panicked = std::move(panicked)]() -> Result<T> {
    try {
      return work();
    } catch (...) {
      return err(panicked);
    }
  });
}

template <typename T>
Result<T> opened_and_loaded(const std::filesystem::path& path, const std::string& label,
                            Result<T> (*load)(const Connection&)) {
  // Opened on the thread that uses it and closed when the load returns, so no connection is shared
  // between readers.
  auto conn = open_asset_memory_build_reader(path, label);
  if (!conn) return err(conn.error());
  return loaded_under_timeout<T>(*conn, load);
}

Result<LoadedRows> load_rows_concurrent(const std::filesystem::path& path,
                                                const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  // Started before the row slices so that both small tables load while the rows are being read.
  auto playback = start_reader<PlaybackMap>(
      [path] { return opened_and_loaded<PlaybackMap>(path, "asset_memory_playback", &load_playback_stats); },
      "asset memory playback query panicked");
  auto artwork = start_reader<ArtworkMap>(
      [path] { return opened_and_loaded<ArtworkMap>(path, "asset_memory_artwork", &load_artwork_hashes); },
      "asset memory artwork query panicked");
  std::vector<std::future<Result<Shard>>> shards;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // The path, number and range are captured by value, since the thread may still run after the
    // loop has moved on.
    shards.push_back(start_reader<Shard>(
        [path, i, range = ranges[i]]() -> Result<Shard> {
          auto conn = open_asset_memory_build_reader(path, fmt::format("asset_memory_rows_{}", i));
          if (!conn) return err(conn.error());
          return shard_under_timeout(*conn, range.first, range.second);
        },
        "asset memory row shard panicked"));
  }
  LoadedRows loaded;
  auto& base = loaded.shards;
  base.reserve(shards.size());
  std::optional<std::string> failure;
  // Every thread is joined before an error is returned.
  for (auto& shard : shards) {
    auto rows = shard.get();
    if (failure) continue;
    if (!rows) {
      // Keeps the first failure in slice order, which need not be the first in time. Later slices
      // are still waited for, but their rows are dropped.
      failure = rows.error();
      continue;
    }
    // Collected in the order of the ranges, which leaves the shards in rising rowid order
    // whichever reader finishes first.
    base.push_back(std::move(*rows));
  }
  auto stats = playback.get();
  auto hashes = artwork.get();
  // All futures have been waited for by now. A failed slice is reported before a playback failure,
  // and that before an artwork failure.
  if (failure) return err(*failure);
  if (!stats) return err(stats.error());
  if (!hashes) return err(hashes.error());
  loaded.playback = std::move(*stats);
  loaded.artwork = std::move(*hashes);
  return loaded;
}

// Reads everything through one joined statement on the caller's connection. The rows are sorted
// again during assembly, where rows that compare equal keep the order this statement gave them.
Result<LoadedRows> load_rows_serial(const Connection& conn) {
  AssetMemoryRows rows;
  const std::string sql = fmt::format(
      "SELECT {}, duration_ms, assets.local_id FROM assets {} WHERE {} {}", ASSET_ROW_SELECT_COLUMNS,
      ASSET_ROW_JOINS, kVisible, DEFAULT_ASSET_ORDER_BY);
  auto done = for_each_row(conn, sql, "serial asset memory index", {}, [&](const Statement& stmt) -> Result<void> {
    auto mapped = map_asset_memory_row_ref(stmt);
    if (!mapped) return err(mapped.error());
    rows.push_back(*mapped);
    return ok();
  });
  if (!done) return err(done.error());
  LoadedRows loaded;
  // Without artwork ids and without the two maps, assembly leaves the playback figures and hashes
  // of these rows as they were read.
  loaded.shards.push_back(Shard{.rows = std::move(rows)});
  return loaded;
}

Result<LoadedRows> load_rows(const std::filesystem::path& path, AssetMemoryBuildMode mode,
                                              const Connection& conn, uint64_t target, std::size_t processors) {
  // An in-memory database belongs to the connection that opened it, so separate readers would not
  // find its rows. It is read serially whatever the mode says.
  if (mode == AssetMemoryBuildMode::Serial || is_in_memory_path(path)) return load_rows_serial(conn);
  int64_t low = 0;
  int64_t high = 0;
  uint64_t count = 0;
  // The rowid extent of the whole table, read from the ends of its b-tree: counting the
  // visible rows first would scan the table once more before the readers start. The
  // slices are cut from this extent, so it also stands for the row count.
  auto bounds = for_each_row(
      conn, "SELECT MIN(rowid), MAX(rowid) FROM assets", "asset memory rowid bounds", {},
      [&](const Statement& stmt) -> Result<void> {
        // MIN and MAX are NULL for an empty table; the count then stays 0 and the load ends
        // without shards.
        if (stmt.is_null(0) || stmt.is_null(1)) return ok();
        low = stmt.column_i64(0);
        high = stmt.column_i64(1);
        // The size of the extent, gaps and hidden rows included: rowids from 5 to 104 count as 100
        // even if only 60 of them exist.
        count = static_cast<uint64_t>(high - low) + 1;
        return ok();
      });
  if (!bounds) {
    // One text for every failure of the bounds statement.
    std::string error = bounds.error();
    for (std::string_view prefix : {"failed to prepare asset memory rowid bounds: ", "failed to query asset memory rowid bounds: ",
                                    "failed to read asset memory rowid bounds: "}) {
      // The prefix that for_each_row added is cut off, so the common text below does not repeat
      // it.
      if (error.starts_with(prefix)) error = error.substr(prefix.size());
    }
    return err("failed to read asset memory rowid bounds: " + error);
  }
  if (count == 0) return LoadedRows{};
  const std::size_t slices = asset_memory_slice_count(count, target, processors);
  // A single slice gains nothing from more threads, so one connection does all three reads in
  // turn.
  if (slices < 2) return load_rows_single_reader(path, low, high);
  return load_rows_concurrent(path, asset_memory_rowid_ranges(low, high, std::min(slices, ASSET_MEMORY_MAX_SLICES)));
}

// The join leaves out the tags of hidden assets, and the order gives each asset its tags sorted.
// The number returned is that of assets with at least one tag, not of tags.
Result<std::size_t> load_tags(const Connection& conn, Associations& associations) {
  auto& tags = associations.tags;
  const std::string sql = fmt::format(
      "SELECT assets.local_id, asset_tags.tag FROM asset_tags JOIN assets ON assets.local_id = asset_tags.asset_id "
      "WHERE {} ORDER BY asset_tags.asset_id, asset_tags.tag",
      kVisible);
  auto done = for_each_row(conn, sql, "asset memory tags", {}, [&](const Statement& stmt) -> Result<void> {
    if (stmt.column_type(0) != SQLITE_INTEGER) return err("invalid column type");
    tags[stmt.column_i64(0)].push_back(stmt.column_text(1));
    return ok();
  });
  if (!done) return err(done.error());
  return tags.size();
}

// Leaves out the named raw fields and over-long values so that the index stays small. A NULL value
// drops out too, because its length compares as neither smaller nor equal.
Result<std::size_t> load_metadata(const Connection& conn, Associations& associations) {
  auto& fields = associations.metadata;
  const std::string sql = fmt::format(
      "SELECT assets.id, metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
      "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
      "JOIN assets ON assets.local_id = asset_metadata_values.asset_id "
      "WHERE {} AND metadata_keys.name NOT IN ('[iXML] Raw', '[BWF] UMID', '(EXML) Raw', '(BWF) UMID') "
      "AND length(asset_metadata_values.value) <= ?1 "
      "ORDER BY asset_metadata_values.asset_id, metadata_keys.name COLLATE NOCASE ASC",
      kVisible);
  auto done = for_each_row(conn, sql, "asset memory metadata fields", {ASSET_MEMORY_METADATA_VALUE_LIMIT},
                           [&](const Statement& stmt) -> Result<void> {
                             auto& list = fields[stmt.column_text(0)];
                             // The rows arrive sorted by field name, so an asset with too many
                             // fields keeps the first ones by name and the rest are dropped
                             // without an error.
                             if (list.size() < ASSET_MEMORY_METADATA_FIELDS_PER_ASSET) {
                               list.push_back(AssetMetadataFieldDto{.key = stmt.column_text(1),
                                                                    .value = stmt.column_text(2)});
                             }
                             return ok();
                           });
  if (!done) return err(done.error());
  return fields.size();
}

// The outer joins keep a record whose source or imported asset no longer has a row; its id is then
// empty. Hidden assets are not filtered out here, and the latest time comes first.
Result<std::vector<ProjectImportAssetRecord>> load_project_records(const Connection& conn) {
  std::vector<ProjectImportAssetRecord> records;
  auto done = for_each_row(
      conn,
      "SELECT project_imports.project_id, source_assets.id, imported_assets.id, project_imports.source, "
      "project_imports.imported, project_imports.time FROM project_imports "
      "LEFT JOIN assets AS source_assets ON source_assets.local_id = project_imports.source_asset_id "
      "LEFT JOIN assets AS imported_assets ON imported_assets.local_id = project_imports.imported_asset_id "
      "ORDER BY time DESC",
      "asset memory project records", {}, [&](const Statement& stmt) -> Result<void> {
        records.push_back(ProjectImportAssetRecord{.project_id = stmt.column_text(0),
                                                   .source = stmt.column_text(3),
                                                   .imported = stmt.column_text(4),
                                                   .time = stmt.column_text(5),
                                                   .source_asset_id = stmt.column_optional_text(1),
                                                   .imported_asset_id = stmt.column_optional_text(2)});
        return ok();
      });
  if (!done) return err(done.error());
  return records;
}

// The rows of all shards in the default order. Each shard is sorted on a thread of its
// own, by keys taken once per row (most comparisons never read a row again); the sorted
// shards are then merged, a tie going to the earlier shard (lower rowids), as one stable
// sort of all rows would.
std::vector<AssetMemoryRowSource> merged_order(const std::vector<Shard>& shards) {
  std::vector<std::vector<AssetMemoryDefaultKey>> keys(shards.size());
  {
    // These threads join at the end of the inner block, so every key list is complete before it is
    // read. Each thread writes only its own entry of a vector that was sized beforehand, which is
    // why no lock is needed.
    std::vector<std::jthread> sorters;
    for (std::size_t s = 0; s < shards.size(); ++s) {
      sorters.emplace_back([&, s] {
        const AssetMemoryRows& rows = shards[s].rows;
        auto& sorted = keys[s];
        sorted.reserve(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) sorted.push_back(asset_memory_default_key(rows[k]));
        std::sort(sorted.begin(), sorted.end(), [&rows](const AssetMemoryDefaultKey& a, const AssetMemoryDefaultKey& b) {
          const auto order = asset_memory_default_compare(rows, a, rows, b);
          // std::sort may reorder equal rows; comparing their positions last gives the result a
          // stable sort would give.
          return order == 0 ? a.position < b.position : order < 0;
        });
      });
    }
  }
  std::size_t total = 0;
  for (const auto& sorted : keys) total += sorted.size();
  std::vector<AssetMemoryRowSource> merged;
  merged.reserve(total);
  // The next unread key of each shard. A shard is in the heap only while this points inside its
  // key list, so the comparison below can read it without a test.
  std::vector<std::size_t> next(shards.size(), 0);
  // The heap's top is the shard whose next row comes first.
  const auto later = [&](std::size_t a, std::size_t b) {
    const auto order = asset_memory_default_compare(shards[a].rows, keys[a][next[a]], shards[b].rows, keys[b][next[b]]);
    return order == 0 ? a > b : order > 0;
  };
  std::vector<std::size_t> heap;
  for (std::size_t s = 0; s < shards.size(); ++s) {
    if (!keys[s].empty()) heap.push_back(s);
  }
  // The standard heap puts the greatest element on top, so the comparison is turned round and asks
  // which shard comes later. For shard 0 with keys 1, 4 and shard 1 with 1, 3, the merge takes 1
  // from shard 0, 1 from shard 1, then 3 and 4.
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::size_t s = heap.back();
    merged.push_back(AssetMemoryRowSource{static_cast<uint32_t>(s), keys[s][next[s]].position});
    // The shard's place in `next` moves only after pop_heap has taken it out of the heap range.
    // Changing it inside would alter the comparison and break the heap.
    if (++next[s] < keys[s].size()) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  return merged;
}

// The rows of every shard in the default order (their texts stay where the readers put
// them), each completed by the associations.
Result<AssetMemoryRows> assemble_rows(std::vector<Shard>&& shards, const Associations& associations) {
  // Worked out while the shards are whole, as the keys refer to their rows. Each entry names a
  // shard and a position in it, so the vectors filled below must keep the shard order.
  const std::vector<AssetMemoryRowSource> order = merged_order(shards);
  std::vector<std::vector<std::optional<int64_t>>> artwork_ids;
  std::vector<AssetMemoryRows> parts;
  for (auto& shard : shards) {
    artwork_ids.push_back(std::move(shard.artwork_ids));
    parts.push_back(std::move(shard.rows));
  }
  shards.clear();
  AssetMemoryRows rows = AssetMemoryRows::in_order(std::move(parts), order);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const AssetMemoryRowView row = rows[k];
    // As the list statement's COALESCE: a statistics row without a time keeps the
    // asset's own last-played time.
    if (associations.playback != nullptr) {
      if (const auto stat = associations.playback->find(row.local_id()); stat != associations.playback->end()) {
        const std::optional<std::string_view> played =
            stat->second.last_played_at ? std::optional<std::string_view>(*stat->second.last_played_at)
                                        : row.last_played_at();
        // A statistics row always replaces the play count, even when it has no time.
        rows.set_playback(k, stat->second.play_count, played);
      }
    }
    // Entry k of the merged rows came from this shard and position, which is where its artwork id
    // still lies.
    const auto& ids = artwork_ids[order[k].part];
    if (associations.artwork != nullptr && !ids.empty()) {
      std::optional<std::string_view> shown;
      if (const auto& id = ids[order[k].position]) {
        if (const auto hash = associations.artwork->find(*id); hash != associations.artwork->end()) {
          if (!hash->second) return err("failed to read asset artwork hash: invalid column type");
          shown = *hash->second;
        }
      }
      // Also called with nothing, for a row without artwork or with an artwork id that has no
      // cached entry.
      rows.set_artwork_hash(k, shown);
    }
    if (const auto tags = associations.tags.find(row.local_id()); tags != associations.tags.end()) {
      rows.set_tags(k, tags->second);
    }
    // Tested once per row before the search, so a build without metadata does not hash every id.
    if (!associations.metadata.empty()) {
      if (const auto fields = associations.metadata.find(row.id()); fields != associations.metadata.end()) {
        rows.set_metadata_fields(k, fields->second);
      }
    }
  }
  // Gives back what the reservations took beyond the real size, since the index stays in memory
  // after the build.
  rows.shrink_to_fit();
  return rows;
}

}  // namespace

std::string asset_memory_row_slice_sql() { return slice_sql(); }

Result<Connection> open_asset_memory_build_reader(const std::filesystem::path& path, std::string_view label) {
  auto conn = open_configured_read_connection(path, label, asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  // Each page is read once: a small page cache is reused from page to page, where the
  // usual large one would take fresh memory for every page read.
  if (auto set = conn->exec(fmt::format("PRAGMA cache_size = {}", SCAN_PAGE_CACHE_SIZE)); !set) {
    // A reader that cannot take the setting is not handed out; the caller gets the error instead.
    return err(fmt::format("failed to set read cache_size: {}", set.error()));
  }
  return conn;
}

std::string_view stale_reason_name(StaleReason reason) {
  switch (reason) {
    case StaleReason::Fresh: return "Fresh";
    case StaleReason::AfterDbSwitch: return "AfterDbSwitch";
    case StaleReason::BeforeAssetMutation: return "BeforeAssetMutation";
  }
  // Reached only by a value outside the enumerators, as a cast from a stored byte could give.
  return "Fresh";
}

// A mutex cannot be copied, so the copy gets a new one. The cached orders are copied in the body,
// because the other index's lock must be held for them; the orders themselves are shared, not
// duplicated.
AssetMemoryIndex::AssetMemoryIndex(const AssetMemoryIndex& other)
    : database_path(other.database_path),
      rows(other.rows),
      project_records(other.project_records),
      lookup(other.lookup),
      version(other.version),
      switch_generation(other.switch_generation),
      freshness_(other.freshness_.load()) {
  std::lock_guard lock(other.orders_mutex_);
  orders_ = other.orders_;
}

// The cached orders are not carried over. The new index starts without them and sorts again on
// demand, and no lock is taken in this noexcept constructor.
AssetMemoryIndex::AssetMemoryIndex(AssetMemoryIndex&& other) noexcept
    : database_path(std::move(other.database_path)),
      rows(std::move(other.rows)),
      project_records(std::move(other.project_records)),
      lookup(std::move(other.lookup)),
      version(other.version),
      switch_generation(other.switch_generation),
      freshness_(other.freshness_.load()) {}

// The lock is held through the sort, so a second caller asking for the same key waits and then
// finds the finished order instead of sorting again.
std::shared_ptr<const std::vector<uint32_t>> AssetMemoryIndex::user_sort_order(const AssetQuerySortDto& sort) const {
  std::lock_guard lock(orders_mutex_);
  if (const auto found = orders_.find(sort.key); found != orders_.end()) return found->second;
  auto order = std::make_shared<std::vector<uint32_t>>(rows.size());
  // Starts from the default order, and the sort is stable, so rows with equal values stay in it.
  // Durations of 5, 2 and 2 give the positions 1, 2, 0.
  for (std::size_t k = 0; k < order->size(); ++k) (*order)[k] = static_cast<uint32_t>(k);
  const AssetQuerySortDto ascending{.key = sort.key, .direction = "asc"};
  stable_sort_positions(
      *order,
      [this, &ascending](uint32_t a, uint32_t b) {
        return compare_assets_by_user_sort(rows[a], rows[b], ascending, false) < 0;
      },
      std::min(system_processors(0), ASSET_MEMORY_MAX_SLICES));
  // Stored by key alone and always ascending, so the direction of the request does not affect the
  // result. A caller that wants the reverse has to apply it itself.
  orders_.emplace(sort.key, order);
  return order;
}

// Needed when a change to the rows may alter an order. Orders already handed out stay alive
// through their shared pointers, but they show the rows as they were sorted.
void AssetMemoryIndex::forget_user_sort_orders() {
  std::lock_guard lock(orders_mutex_);
  orders_.clear();
}

// A pending mutation outranks a database switch. It is stored whatever the mark was, while a
// switch is recorded only on a fresh index, so a mutation followed by a switch still reads as a
// mutation. Fresh is ignored, so this method cannot clear a mark.
void AssetMemoryIndex::mark_stale(StaleReason reason) {
  if (reason == StaleReason::Fresh) return;
  if (reason == StaleReason::BeforeAssetMutation) {
    freshness_.store(static_cast<uint8_t>(reason));
    return;
  }
  uint8_t expected = static_cast<uint8_t>(StaleReason::Fresh);
  // Comparing and writing are one atomic step, so a mutation mark set by another thread in between
  // is not overwritten. The strong form is used because a chance failure would not be retried.
  freshness_.compare_exchange_strong(expected, static_cast<uint8_t>(reason));
}

// Changes the colour of one row together with the two lists that depend on it. Changing from "Red"
// to "blue" takes the position out of the "red" list and out of marked_rows, then adds it to
// "blue" and to marked_rows again.
void set_asset_memory_mark_color(AssetMemoryIndex& index, std::size_t position, std::optional<std::string_view> color) {
  auto& lookup = index.lookup;
  const auto drop = [position](std::vector<std::size_t>& list) {
    // The lists are sorted and hold a position at most once. Finding the place by binary search
    // and inserting exactly there keeps both rules.
    const auto at = std::lower_bound(list.begin(), list.end(), position);
    if (at != list.end() && *at == position) list.erase(at);
  };
  const auto add = [position](std::vector<std::size_t>& list) {
    const auto at = std::lower_bound(list.begin(), list.end(), position);
    if (at == list.end() || *at != position) list.insert(at, position);
  };
  if (const auto old = index.rows[position].mark_color(); old && !old->empty()) {
    if (const auto listed = lookup.by_mark_color.find(text::ascii_lowercase(*old)); listed != lookup.by_mark_color.end()) {
      drop(listed->second);
      // An emptied list goes with its key, so the map holds no colour that no row has.
      if (listed->second.empty()) lookup.by_mark_color.erase(listed);
    }
    drop(lookup.marked_rows);
  }
  // Written only now, because the old colour had to be read from the row to find its list.
  index.rows.set_mark_color(position, color);
  // No colour and an empty colour both mean unmarked, as in the full build, so neither gets a list
  // entry.
  if (color && !color->empty()) {
    add(lookup.by_mark_color[text::ascii_lowercase(*color)]);
    add(lookup.marked_rows);
  }
}

bool asset_memory_default_less(const AssetRowDto& a, const AssetRowDto& b) {
  return asset_memory_default_order(a, b) < 0;
}

std::size_t asset_memory_slice_count(uint64_t count, uint64_t target, std::size_t processors) {
  const uint64_t per = std::max<uint64_t>(target, 1);
  // Rounds up by testing the remainder, which cannot overflow as adding to the count first could.
  // 250,000 rows at 100,000 a slice give 3 slices, or 2 on two processors. A target of 0 counts as
  // 1, and the result is at least one slice.
  const uint64_t slices = std::max<uint64_t>(1, count / per + (count % per != 0 ? 1 : 0));
  return static_cast<std::size_t>(std::min<uint64_t>(slices, system_processors(processors)));
}

std::vector<std::pair<int64_t, int64_t>> asset_memory_rowid_ranges(int64_t low, int64_t high, std::size_t slices) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const std::size_t n = std::max<std::size_t>(slices, 1);
  // 128 bits, because the distance between two 64-bit rowids, and its product with the slice
  // number, may not fit into 64.
  const __int128 span = static_cast<__int128>(std::max<__int128>(static_cast<__int128>(high) - low, 0)) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Each start is the previous end plus one, so the slices cover the extent without gap or
    // overlap. From 1 to 10 in three slices this gives 1 to 3, 4 to 6 and 7 to 10.
    const auto start = static_cast<int64_t>(low + (static_cast<__int128>(i) * span) / static_cast<__int128>(n));
    auto end = static_cast<int64_t>(low + (static_cast<__int128>(i + 1) * span) / static_cast<__int128>(n) - 1);
    // Comes into play only with more slices than rowids. load_rows does not ask for that, as its
    // slice count never exceeds the extent.
    if (end < start) end = start;
    ranges.emplace_back(start, end);
  }
  return ranges;
}

// Covers the rows from `first` up to but not including `last`. Positions are stored as they are in
// the whole row set, not relative to the slice, so partial results can simply be joined.
AssetMemoryLookupIndex build_asset_memory_lookup_index_serial(const AssetMemoryRows& rows, std::size_t first,
                                                              std::size_t last) {
  using Positions = std::vector<std::size_t>;
  using Map = std::map<std::string, Positions>;
  AssetMemoryLookupIndex lookup;
  // The lists of the repeated texts already met, by the rows' number for the text, so a
  // repeated library, category, tag or colour costs a look-up of a number instead of a
  // lower-cased copy and a tree search. A null list: the text is skipped (empty colour
  // or hash).
  struct Lists {
    const AssetMemoryRows* rows;
    Map* map;
    bool lower;
    bool skip_empty;
    std::unordered_map<uint32_t, Positions*> met{};
    // Remembers the word met last, as neighbouring rows often share a library or category; a
    // repeat then costs no search at all.
    uint32_t last_word = 0;
    Positions* last_list = nullptr;
    void add(uint32_t word, std::size_t position) {
      // Number 0 stands for a row without this text, which is listed nowhere.
      if (word == 0) return;
      if (word != last_word || last_list == nullptr) {
        auto found = met.find(word);
        if (found == met.end()) {
          const std::string_view text = rows->word_text(word);
          Positions* list = nullptr;
          // A std::map never moves its values, so the pointer stays good while other keys are
          // added. "SFX" and "sfx" have different numbers, but where lower-casing applies both
          // lead to the same list.
          if (!(skip_empty && text.empty())) list = &(*map)[lower ? text::ascii_lowercase(text) : std::string(text)];
          found = met.emplace(word, list).first;
        }
        last_word = word;
        last_list = found->second;
      }
      if (last_list != nullptr) add_position(*last_list, position);
    }
    static void add_position(Positions& list, std::size_t position) {
      // Rows are visited in rising order, so looking at the last entry is enough to keep a row
      // from being listed twice under one key.
      if (list.empty() || list.back() != position) list.push_back(position);
    }
  };
  using Word = AssetMemoryRows::WordText;
  // The two flags are lower-casing and skipping empty text. Tags and hashes are kept exactly as
  // written; only colours and hashes skip empty text.
  Lists tags{&rows, &lookup.by_tag, false, false}, libraries{&rows, &lookup.by_library, true, false},
      categories{&rows, &lookup.by_category, true, false}, subcategories{&rows, &lookup.by_subcategory, true, false},
      filetypes{&rows, &lookup.by_filetype, true, false}, colors{&rows, &lookup.by_mark_color, true, true},
      hashes{&rows, &lookup.by_artwork_hash, false, true};
  // The ancestor lists of each folder met, by the row path's part up to its last
  // separator (which alone decides the parent folder); rows of one folder mostly lie
  // together, so the last folder is tried first.
  std::unordered_map<std::string_view, std::vector<Positions*>> folders;
  // This view and the map keys point into the paths of the rows, which must therefore stay
  // unchanged during the build.
  std::string_view last_folder;
  const std::vector<Positions*>* last_ancestors = nullptr;
  for (std::size_t p = first; p < last && p < rows.size(); ++p) {
    const AssetMemoryRowView row = rows[p];
    const std::string_view path = row.path();
    const std::string_view folder = folder_part(path);
    if (last_ancestors == nullptr || folder != last_folder) {
      auto found = folders.find(folder);
      if (found == folders.end()) {
        std::vector<Positions*> ancestors;
        // Climbs from the parent folder to the top, so a/b/c.wav is listed under both a/b and a. A
        // folder's list thus holds its whole subtree.
        for (std::string dir = parent_directory_path(path); !dir.empty(); dir = parent_directory_path(dir)) {
          ancestors.push_back(&lookup.by_directory[dir]);
        }
        found = folders.emplace(folder, std::move(ancestors)).first;
      }
      last_folder = folder;
      // Adding to an unordered_map does not move its elements, so this pointer survives later
      // insertions.
      last_ancestors = &found->second;
    }
    for (Positions* list : *last_ancestors) Lists::add_position(*list, p);
    for (std::size_t k = 0; k < row.tag_count(); ++k) tags.add(rows.tag_word_id(p, k), p);
    libraries.add(rows.word_id(p, Word::kLibrary), p);
    categories.add(rows.word_id(p, Word::kCategory), p);
    subcategories.add(rows.word_id(p, Word::kSubcategory), p);
    filetypes.add(rows.word_id(p, Word::kAudioFiletype), p);
    // The same test for an empty colour as in the colour lists, so marked_rows holds exactly the
    // rows that appear under some colour.
    if (const auto color = row.mark_color(); color && !color->empty()) {
      colors.add(rows.word_id(p, Word::kMarkColor), p);
      lookup.marked_rows.push_back(p);
    }
    hashes.add(rows.word_id(p, Word::kArtworkHash), p);
    if (row.is_favorite()) lookup.favorite_rows.push_back(p);
  }
  return lookup;
}

namespace {

// The partial lists of consecutive slices appended in slice order, each merged list
// sized once; the maps are merged side by side.
AssetMemoryLookupIndex merged_position_lists(const std::vector<std::optional<AssetMemoryLookupIndex>>& parts) {
  using Positions = std::vector<std::size_t>;
  using Map = std::map<std::string, Positions>;
  AssetMemoryLookupIndex merged;
  const auto merge_map = [&parts](Map AssetMemoryLookupIndex::*member, Map& into) {
    // The sizes are summed over all parts before anything is copied. The keys are views into the
    // parts, which live longer than this map.
    std::map<std::string_view, std::size_t> sizes;
    for (const auto& part : parts) {
      for (const auto& [key, positions] : (*part).*member) sizes[key] += positions.size();
    }
    for (const auto& part : parts) {
      for (const auto& [key, positions] : (*part).*member) {
        auto& list = into[key];
        if (list.empty()) list.reserve(sizes[key]);
        // The parts cover rising stretches of positions, so appending them in order leaves the
        // list sorted without another sort.
        list.insert(list.end(), positions.begin(), positions.end());
      }
    }
  };
  const auto merge_list = [&parts](Positions AssetMemoryLookupIndex::*member, Positions& into) {
    for (const auto& part : parts) into.insert(into.end(), ((*part).*member).begin(), ((*part).*member).end());
  };
  {
    // Each thread fills a different map of the result and only reads the parts, so they do not
    // disturb one another. The block ends by joining them, before the result is returned.
    std::vector<std::jthread> mergers;
    for (Map AssetMemoryLookupIndex::*member :
         {&AssetMemoryLookupIndex::by_directory, &AssetMemoryLookupIndex::by_tag, &AssetMemoryLookupIndex::by_library,
          &AssetMemoryLookupIndex::by_category, &AssetMemoryLookupIndex::by_subcategory,
          &AssetMemoryLookupIndex::by_filetype, &AssetMemoryLookupIndex::by_mark_color,
          &AssetMemoryLookupIndex::by_artwork_hash}) {
      mergers.emplace_back([&, member] { merge_map(member, merged.*member); });
    }
    merge_list(&AssetMemoryLookupIndex::favorite_rows, merged.favorite_rows);
    merge_list(&AssetMemoryLookupIndex::marked_rows, merged.marked_rows);
  }
  return merged;
}

// The position lists, in slices on up to ten threads, merged.
AssetMemoryLookupIndex build_position_lists(const AssetMemoryRows& rows, uint64_t rows_per_slice,
                                            std::size_t processors) {
  const std::size_t n = rows.size();
  const std::size_t slices = asset_memory_slice_count(n, rows_per_slice, processors);
  if (slices < 2) return build_asset_memory_lookup_index_serial(rows, 0, n);
  const std::size_t builders = std::min(slices, ASSET_MEMORY_MAX_SLICES);
  // Rounded up so that the slices cover every row. For 5 rows and 4 builders the run is 2, giving
  // 0 to 2, 2 to 4, 4 to 5 and an empty slice, since both bounds are held to n.
  const std::size_t run = std::max<std::size_t>((n + builders - 1) / builders, 1);
  std::vector<std::future<std::optional<AssetMemoryLookupIndex>>> parts;
  for (std::size_t k = 0; k < builders; ++k) {
    parts.push_back(std::async(std::launch::async, [&rows, k, run, n]() -> std::optional<AssetMemoryLookupIndex> {
      try {
        return build_asset_memory_lookup_index_serial(rows, std::min(k * run, n), std::min((k + 1) * run, n));
      } catch (...) {
        return std::nullopt;
      }
    }));
  }
  std::vector<std::optional<AssetMemoryLookupIndex>> done;
  for (auto& part : parts) done.push_back(part.get());
  // One failed slice would leave rows out of the look-ups, so the whole is built again on this
  // thread. An exception there reaches the caller.
  if (std::any_of(done.begin(), done.end(), [](const auto& part) { return !part; })) {
    return build_asset_memory_lookup_index_serial(rows, 0, n);
  }
  return merged_position_lists(done);
}

}  // namespace

AssetMemoryLookupIndex build_asset_memory_lookup_index_with_target(const AssetMemoryRows& rows,
                                                                   uint64_t rows_per_slice, std::size_t processors) {
  // The id and path tables are filled beside the position lists, on half the threads each.
  const std::size_t threads = std::min(system_processors(processors), ASSET_MEMORY_MAX_SLICES);
  // At least one thread each, even on a single processor.
  const std::size_t half = std::max<std::size_t>(1, threads / 2);
  AssetMemoryTextLookup by_id{&AssetMemoryRowView::id};
  AssetMemoryTextLookup by_path{&AssetMemoryRowView::path};
  bool ids_done = false;
  bool paths_done = false;
  AssetMemoryLookupIndex lookup;
  {
    const auto sort = [&rows, half](AssetMemoryTextLookup& order, bool& done) {
      // An exception that left a jthread's function would end the program, so it is caught and the
      // flag stays false. The flags can be plain bools because they are read only after both
      // threads have joined.
      try {
        order.build(rows, half);
        done = true;
      } catch (...) {
      }
    };
    std::jthread ids([&] { sort(by_id, ids_done); });
    std::jthread paths([&] { sort(by_path, paths_done); });
    lookup = build_position_lists(rows, rows_per_slice, processors);
  }
  // A table that failed is filled again on this thread.
  if (!ids_done) by_id.build(rows, 1);
  if (!paths_done) by_path.build(rows, 1);
  // The tables are moved in last, since the assignment from build_position_lists replaced the
  // whole look-up.
  lookup.by_id = std::move(by_id);
  lookup.by_path = std::move(by_path);
  return lookup;
}

Result<void> with_asset_memory_index_timeout(const Connection& conn,
                                             const std::function<Result<void>(const Connection&)>& loader,
                                             std::optional<uint64_t> timeout_ms) {
  const uint64_t timeout = timeout_ms.value_or(asset_memory_index_timeout_ms());
  // Zero switches the limit off, and the loader then runs without a watch.
  if (timeout == 0) return loader(conn);
  bool timed_out = false;
  // The watch lives only inside this lambda, so it is gone once the loader has returned. Whether
  // time ran out must be asked before that.
  auto result = [&] {
    // The query generation is not watched: newer pages never stop a build.
    detail::QueryWatch watch(conn, timeout, 0, false, Clock::now);
    auto outcome = loader(conn);
    timed_out = watch.timed_out();
    return outcome;
  }();
  // Only a failed load is renamed to the time-out text. One that finished just as the time ran out
  // keeps its result.
  if (!result && timed_out) return err(asset_query_timeout_text(timeout));
  return result;
}

Result<AssetMemoryIndex> build_asset_memory_index_with_mode(const std::filesystem::path& database_path,
                                                            AssetMemoryBuildMode mode, const Connection& conn,
                                                            uint64_t rows_per_slice, Clock::time_point started,
                                                            int64_t version, const AssetMemoryBuildTuning& tuning) {
  // Read once, so that the load and the log line agree even if the setting changes during the
  // build.
  const bool metadata_enabled = asset_memory_index_metadata_enabled();
  auto phase_start = Clock::now();
  // Gives the time since the last call and restarts the count, so it has to be called exactly once
  // at the end of each phase.
  auto phase_ms = [&phase_start] {
    const auto now = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - phase_start).count();
    phase_start = now;
    return std::max<int64_t>(ms, 0);
  };
  auto rows = load_rows(database_path, mode, conn, rows_per_slice, tuning.processors);
  if (!rows) return err(rows.error());
  const int64_t rows_ms = phase_ms();
  Associations associations;
  // Points into `rows`, which lives to the end of this function. Only the shards are moved out of
  // it later, so the maps stay in place while assembly reads them.
  if (rows->playback) associations.playback = &*rows->playback;
  if (rows->artwork) associations.artwork = &*rows->artwork;
  auto tag_assets = load_tags(conn, associations);
  if (!tag_assets) return err(tag_assets.error());
  const int64_t tags_ms = phase_ms();
  std::size_t metadata_assets = 0;
  if (metadata_enabled) {
    auto loaded = load_metadata(conn, associations);
    if (!loaded) return err(loaded.error());
    metadata_assets = *loaded;
  }
  // Called even when metadata is off; otherwise the next phase would be charged with this one's
  // time.
  const int64_t metadata_ms = phase_ms();
  auto records = load_project_records(conn);
  if (!records) return err(records.error());
  const int64_t project_ms = phase_ms();

  AssetMemoryIndex index;
  index.database_path = database_path;
  auto assembled = assemble_rows(std::move(rows->shards), associations);
  if (!assembled) return err(assembled.error());
  index.rows = std::move(*assembled);
  const int64_t order_ms = phase_ms();
  // Must follow the assembly: the look-ups record positions in the finished order, and any later
  // reordering would make them point at other rows.
  index.lookup = build_asset_memory_lookup_index_with_target(index.rows, rows_per_slice, tuning.processors);
  index.project_records = std::move(*records);
  index.version = version;
  const int64_t lookup_ms = phase_ms();
  diagnostic_log_commands::write_stderr(
      "[Quillmar][db] asset_memory_index rebuild rows={} tag_assets={} metadata_field_assets={} metadata_enabled={} "
      "project_records={} directories={} version={} path={} elapsed_ms={} phase_rows_ms={} phase_tags_ms={} "
      "phase_metadata_ms={} phase_project_ms={} phase_order_ms={} phase_lookup_ms={}",
      index.rows.size(), *tag_assets, metadata_assets, metadata_enabled, index.project_records.size(),
      index.lookup.by_directory.size(), version, database_path.string(), clock::elapsed_ms(started), rows_ms, tags_ms,
      metadata_ms, project_ms, order_ms, lookup_ms);
  index.switch_generation = database_switch_generation().load();
  return index;
}

}  // namespace quillmar::db
