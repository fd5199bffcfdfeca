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
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kVisible = "parse_status != 'placeholder' AND deleted_at IS NULL";

constexpr std::string_view kBaseRowColumns =
    "assets.id, path, filename, audio_filetype, duration, sample_rate, bit_depth, channels, library, category, "
    "subcategory, description, keywords, super_tag, mark_color, artwork_len, rating, "
    "COALESCE(assets.play_count, 0) AS play_count, assets.last_played_at, is_favorite != 0, parse_status, "
    "NULL AS artwork_data, imported_at, NULL AS artwork_hash, assets.fx_name, assets.description_tr, "
    "assets.filename_tr, assets.keywords_tr, assets.fx_name_tr, assets.publisher, assets.artist, assets.url, "
    "duration_ms, assets.local_id, assets.artwork_id";

struct PlaybackStat {
  int64_t play_count = 0;
  std::optional<std::string> last_played_at{};
};
using PlaybackMap = std::unordered_map<int64_t, PlaybackStat>;
using ArtworkMap = std::unordered_map<int64_t, std::string>;

// Rows as one reader read them, with each row's artwork id until its hash is known.
struct Shard {
  std::vector<AssetMemoryRow> rows{};
  std::vector<std::optional<int64_t>> artwork_ids{};
};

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
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (auto bound = stmt->bind(static_cast<int>(k + 1), params[k]); !bound) {
      return err(fmt::format("failed to query {}: {}", what, bound.error()));
    }
  }
  const std::string_view reading = read_what.empty() ? what : read_what;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return err(fmt::format("failed to {} {}: {}", first ? "query" : "read", first ? what : reading, more.error()));
    }
    first = false;
    if (!*more) return ok();
    if (auto taken = read(*stmt); !taken) return err(fmt::format("failed to read {}: {}", reading, taken.error()));
  }
}

Result<Shard> load_base_row_shard(const Connection& conn, int64_t low, int64_t high) {
  Shard rows;
  // Rowids are mostly dense: room for the range saves moving wide rows while growing.
  const auto room = static_cast<std::size_t>(std::clamp<int64_t>(high - low + 1, 0, int64_t{1} << 20));
  rows.rows.reserve(room);
  rows.artwork_ids.reserve(room);
  const std::string sql = fmt::format("SELECT {} FROM assets WHERE {} AND assets.rowid BETWEEN ?1 AND ?2 ORDER BY assets.rowid",
                                      kBaseRowColumns, kVisible);
  auto done = for_each_row(conn, sql, "asset memory row shard", {low, high}, [&](const Statement& stmt) -> Result<void> {
    auto mapped = map_asset_memory_row(stmt);
    if (!mapped) return err(mapped.error());
    rows.rows.push_back(std::move(*mapped));
    rows.artwork_ids.push_back(stmt.column_optional_i64(34));
    return ok();
  });
  if (!done) return err(done.error());
  return rows;
}

Result<PlaybackMap> load_playback_stats(const Connection& conn) {
  PlaybackMap stats;
  auto done = for_each_row(conn, "SELECT asset_id, play_count, last_played_at FROM asset_playback_stats",
                           "asset playback stats", {}, [&](const Statement& stmt) -> Result<void> {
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
  const std::string sql = fmt::format(
      "SELECT id, hash FROM artwork_cache WHERE id IN (SELECT artwork_id FROM assets WHERE {} AND artwork_id IS NOT "
      "NULL)",
      kVisible);
  auto done = for_each_row(conn, sql, "asset artwork hashes", {}, [&](const Statement& stmt) -> Result<void> {
    if (stmt.column_type(0) != SQLITE_INTEGER || stmt.column_type(1) != SQLITE_TEXT) return err("invalid column type");
    hashes[stmt.column_i64(0)] = stmt.column_text(1);
    return ok();
  }, "asset artwork hash");
  if (!done) return err(done.error());
  return hashes;
}

// Completes a reader's rows with the playback statistics and artwork hashes.
void apply_associations(Shard& shard, const PlaybackMap& playback, const ArtworkMap& artwork) {
  for (std::size_t k = 0; k < shard.rows.size(); ++k) {
    AssetMemoryRow& memory_row = shard.rows[k];
    AssetRowDto& row = memory_row.row;
    // As the list statement's COALESCE: a statistics row without a time keeps the
    // asset's own last-played time.
    if (const auto stat = playback.find(memory_row.local_id); stat != playback.end()) {
      row.play_count = stat->second.play_count;
      if (stat->second.last_played_at) row.last_played_at = stat->second.last_played_at;
    }
    row.artwork_hash.reset();
    if (const auto& id = shard.artwork_ids[k]) {
      if (const auto hash = artwork.find(*id); hash != artwork.end()) row.artwork_hash = hash->second;
    }
  }
  shard.artwork_ids = {};
}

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

// One reader on its own connection for the whole range.
Result<std::vector<Shard>> load_rows_single_reader(const std::filesystem::path& path, int64_t low,
                                                            int64_t high) {
  auto conn = open_configured_read_connection(path, "asset_memory_rows", asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  auto base = shard_under_timeout(*conn, low, high);
  if (!base) return err(base.error());
  auto playback = loaded_under_timeout<PlaybackMap>(*conn, &load_playback_stats);
  if (!playback) return err(playback.error());
  auto artwork = loaded_under_timeout<ArtworkMap>(*conn, &load_artwork_hashes);
  if (!artwork) return err(artwork.error());
  apply_associations(*base, *playback, *artwork);
  std::vector<Shard> shards;
  shards.push_back(std::move(*base));
  return shards;
}

// Runs `work` on a thread of its own; an exception becomes `panicked`.
template <typename T, typename Work>
std::future<Result<T>> start_reader(Work work, std::string panicked) {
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
  auto conn = open_configured_read_connection(path, label, asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  return loaded_under_timeout<T>(*conn, load);
}

Result<std::vector<Shard>> load_rows_concurrent(const std::filesystem::path& path,
                                                const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  auto playback = start_reader<PlaybackMap>(
      [path] { return opened_and_loaded<PlaybackMap>(path, "asset_memory_playback", &load_playback_stats); },
      "asset memory playback query panicked");
  auto artwork = start_reader<ArtworkMap>(
      [path] { return opened_and_loaded<ArtworkMap>(path, "asset_memory_artwork", &load_artwork_hashes); },
      "asset memory artwork query panicked");
  std::vector<std::future<Result<Shard>>> shards;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    shards.push_back(start_reader<Shard>(
        [path, i, range = ranges[i]]() -> Result<Shard> {
          auto conn = open_configured_read_connection(path, fmt::format("asset_memory_rows_{}", i),
                                                      asset_query_mmap_policy());
          if (!conn) return err(conn.error());
          return shard_under_timeout(*conn, range.first, range.second);
        },
        "asset memory row shard panicked"));
  }
  std::vector<Shard> base;
  base.reserve(shards.size());
  std::optional<std::string> failure;
  // Every thread is joined before an error is returned.
  for (auto& shard : shards) {
    auto rows = shard.get();
    if (failure) continue;
    if (!rows) {
      failure = rows.error();
      continue;
    }
    base.push_back(std::move(*rows));
  }
  auto stats = playback.get();
  auto hashes = artwork.get();
  if (failure) return err(*failure);
  if (!stats) return err(stats.error());
  if (!hashes) return err(hashes.error());
  for (auto& shard : base) apply_associations(shard, *stats, *hashes);
  return base;
}

Result<std::vector<Shard>> load_rows_serial(const Connection& conn) {
  std::vector<AssetMemoryRow> rows;
  const std::string sql = fmt::format(
      "SELECT {}, duration_ms, assets.local_id FROM assets {} WHERE {} {}", ASSET_ROW_SELECT_COLUMNS,
      ASSET_ROW_JOINS, kVisible, DEFAULT_ASSET_ORDER_BY);
  auto done = for_each_row(conn, sql, "serial asset memory index", {}, [&](const Statement& stmt) -> Result<void> {
    auto mapped = map_asset_memory_row(stmt);
    if (!mapped) return err(mapped.error());
    rows.push_back(std::move(*mapped));
    return ok();
  });
  if (!done) return err(done.error());
  std::vector<Shard> shards;
  shards.push_back(Shard{.rows = std::move(rows)});
  return shards;
}

Result<std::vector<Shard>> load_rows(const std::filesystem::path& path, AssetMemoryBuildMode mode,
                                              const Connection& conn, uint64_t target, std::size_t processors) {
  if (mode == AssetMemoryBuildMode::Serial || is_in_memory_path(path)) return load_rows_serial(conn);
  int64_t low = 0;
  int64_t high = 0;
  uint64_t count = 0;
  auto bounds = for_each_row(
      conn, fmt::format("SELECT COALESCE(MIN(rowid), 0), COALESCE(MAX(rowid), 0), COUNT(*) FROM assets WHERE {}", kVisible),
      "asset memory rowid bounds", {}, [&](const Statement& stmt) -> Result<void> {
        low = stmt.column_i64(0);
        high = stmt.column_i64(1);
        count = static_cast<uint64_t>(std::max<int64_t>(stmt.column_i64(2), 0));
        return ok();
      });
  if (!bounds) {
    // One text for every failure of the bounds statement.
    std::string error = bounds.error();
    for (std::string_view prefix : {"failed to prepare asset memory rowid bounds: ", "failed to query asset memory rowid bounds: ",
                                    "failed to read asset memory rowid bounds: "}) {
      if (error.starts_with(prefix)) error = error.substr(prefix.size());
    }
    return err("failed to read asset memory rowid bounds: " + error);
  }
  if (count == 0) return std::vector<Shard>{};
  const std::size_t slices = asset_memory_slice_count(count, target, processors);
  if (slices < 2) return load_rows_single_reader(path, low, high);
  return load_rows_concurrent(path, asset_memory_rowid_ranges(low, high, std::min(slices, ASSET_MEMORY_MAX_SLICES)));
}

Result<std::size_t> load_tags(const Connection& conn, std::vector<Shard>& shards) {
  std::unordered_map<int64_t, std::vector<std::string>> tags;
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
  const std::size_t count = tags.size();
  for (auto& shard : shards) {
    for (auto& row : shard.rows) {
      if (auto found = tags.find(row.local_id); found != tags.end()) row.tags = std::move(found->second);
    }
  }
  return count;
}

Result<std::size_t> load_metadata(const Connection& conn, std::vector<Shard>& shards) {
  std::unordered_map<std::string, std::vector<AssetMetadataFieldDto>> fields;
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
                             if (list.size() < ASSET_MEMORY_METADATA_FIELDS_PER_ASSET) {
                               list.push_back(AssetMetadataFieldDto{.key = stmt.column_text(1),
                                                                    .value = stmt.column_text(2)});
                             }
                             return ok();
                           });
  if (!done) return err(done.error());
  for (auto& shard : shards) {
    for (auto& row : shard.rows) {
      if (auto found = fields.find(row.row.id); found != fields.end()) row.metadata_fields = found->second;
    }
  }
  return fields.size();
}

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

void add_position(std::map<std::string, std::vector<std::size_t>>& map, std::string key, std::size_t position) {
  auto& list = map[std::move(key)];
  if (list.empty() || list.back() != position) list.push_back(position);
}

// The compact form in the default order, releasing each wide row once it is copied.
AssetMemoryRows compact_rows(std::vector<Shard>&& shards, std::size_t processors) {
  std::vector<AssetMemoryRow*> wide;
  for (auto& shard : shards) {
    for (auto& row : shard.rows) wide.push_back(&row);
  }
  std::vector<uint32_t> order(wide.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
  stable_sort_positions(
      order, [&wide](uint32_t a, uint32_t b) { return asset_memory_default_less(wide[a]->row, wide[b]->row); },
      std::min(system_processors(processors), ASSET_MEMORY_MAX_SLICES));
  AssetMemoryRows rows;
  rows.reserve(wide.size());
  for (const uint32_t position : order) {
    rows.push_back(*wide[position]);
    *wide[position] = AssetMemoryRow{};
  }
  shards.clear();
  rows.shrink_to_fit();
  return rows;
}

}  // namespace

std::string_view stale_reason_name(StaleReason reason) {
  switch (reason) {
    case StaleReason::Fresh: return "Fresh";
    case StaleReason::AfterDbSwitch: return "AfterDbSwitch";
    case StaleReason::BeforeAssetMutation: return "BeforeAssetMutation";
  }
  return "Fresh";
}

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

AssetMemoryIndex::AssetMemoryIndex(AssetMemoryIndex&& other) noexcept
    : database_path(std::move(other.database_path)),
      rows(std::move(other.rows)),
      project_records(std::move(other.project_records)),
      lookup(std::move(other.lookup)),
      version(other.version),
      switch_generation(other.switch_generation),
      freshness_(other.freshness_.load()) {}

std::shared_ptr<const std::vector<uint32_t>> AssetMemoryIndex::user_sort_order(const AssetQuerySortDto& sort) const {
  std::lock_guard lock(orders_mutex_);
  if (const auto found = orders_.find(sort.key); found != orders_.end()) return found->second;
  auto order = std::make_shared<std::vector<uint32_t>>(rows.size());
  for (std::size_t k = 0; k < order->size(); ++k) (*order)[k] = static_cast<uint32_t>(k);
  const AssetQuerySortDto ascending{.key = sort.key, .direction = "asc"};
  stable_sort_positions(
      *order,
      [this, &ascending](uint32_t a, uint32_t b) {
        return compare_assets_by_user_sort(rows[a], rows[b], ascending, false) < 0;
      },
      std::min(system_processors(0), ASSET_MEMORY_MAX_SLICES));
  orders_.emplace(sort.key, order);
  return order;
}

void AssetMemoryIndex::forget_user_sort_orders() {
  std::lock_guard lock(orders_mutex_);
  orders_.clear();
}

void AssetMemoryIndex::mark_stale(StaleReason reason) {
  if (reason == StaleReason::Fresh) return;
  if (reason == StaleReason::BeforeAssetMutation) {
    freshness_.store(static_cast<uint8_t>(reason));
    return;
  }
  uint8_t expected = static_cast<uint8_t>(StaleReason::Fresh);
  freshness_.compare_exchange_strong(expected, static_cast<uint8_t>(reason));
}

void set_asset_memory_mark_color(AssetMemoryIndex& index, std::size_t position, std::optional<std::string_view> color) {
  auto& lookup = index.lookup;
  const auto drop = [position](std::vector<std::size_t>& list) {
    const auto at = std::lower_bound(list.begin(), list.end(), position);
    if (at != list.end() && *at == position) list.erase(at);
  };
  const auto add = [position](std::vector<std::size_t>& list) {
    const auto at = std::lower_bound(list.begin(), list.end(), position);
    if (at == list.end() || *at != position) list.insert(at, position);
  };
  if (const auto old = index.rows[position].mark_color(); old && !old->empty()) {
    if (const auto listed = lookup.by_mark_color.find(std::string(*old)); listed != lookup.by_mark_color.end()) {
      drop(listed->second);
      if (listed->second.empty()) lookup.by_mark_color.erase(listed);
    }
    drop(lookup.marked_rows);
  }
  index.rows.set_mark_color(position, color);
  if (color && !color->empty()) {
    add(lookup.by_mark_color[std::string(*color)]);
    add(lookup.marked_rows);
  }
}

bool asset_memory_default_less(const AssetRowDto& a, const AssetRowDto& b) {
  return asset_memory_default_order(a, b) < 0;
}

std::size_t asset_memory_slice_count(uint64_t count, uint64_t target, std::size_t processors) {
  const uint64_t per = std::max<uint64_t>(target, 1);
  const uint64_t slices = std::max<uint64_t>(1, count / per + (count % per != 0 ? 1 : 0));
  return static_cast<std::size_t>(std::min<uint64_t>(slices, system_processors(processors)));
}

std::vector<std::pair<int64_t, int64_t>> asset_memory_rowid_ranges(int64_t low, int64_t high, std::size_t slices) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const std::size_t n = std::max<std::size_t>(slices, 1);
  const __int128 span = static_cast<__int128>(std::max<__int128>(static_cast<__int128>(high) - low, 0)) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = static_cast<int64_t>(low + (static_cast<__int128>(i) * span) / static_cast<__int128>(n));
    auto end = static_cast<int64_t>(low + (static_cast<__int128>(i + 1) * span) / static_cast<__int128>(n) - 1);
    if (end < start) end = start;
    ranges.emplace_back(start, end);
  }
  return ranges;
}

AssetMemoryLookupIndex build_asset_memory_lookup_index_serial(const AssetMemoryRows& rows, std::size_t first,
                                                              std::size_t last) {
  AssetMemoryLookupIndex lookup;
  for (std::size_t p = first; p < last && p < rows.size(); ++p) {
    const AssetMemoryRowView row = rows[p];
    lookup.by_id[std::string(row.id())] = p;
    lookup.by_path[std::string(row.path())] = p;
    for (std::string dir = parent_directory_path(row.path()); !dir.empty(); dir = parent_directory_path(dir)) {
      add_position(lookup.by_directory, dir, p);
    }
    for (std::size_t k = 0; k < row.tag_count(); ++k) add_position(lookup.by_tag, std::string(row.tag(k)), p);
    if (const auto library = row.library()) add_position(lookup.by_library, text::ascii_lowercase(*library), p);
    if (const auto category = row.category()) add_position(lookup.by_category, text::ascii_lowercase(*category), p);
    if (const auto sub = row.subcategory()) add_position(lookup.by_subcategory, text::ascii_lowercase(*sub), p);
    if (const auto type = row.audio_filetype()) add_position(lookup.by_filetype, text::ascii_lowercase(*type), p);
    if (const auto color = row.mark_color(); color && !color->empty()) {
      add_position(lookup.by_mark_color, std::string(*color), p);
      lookup.marked_rows.push_back(p);
    }
    if (const auto hash = row.artwork_hash(); hash && !hash->empty()) {
      add_position(lookup.by_artwork_hash, std::string(*hash), p);
    }
    if (row.is_favorite()) lookup.favorite_rows.push_back(p);
  }
  return lookup;
}

void merge_asset_memory_lookup_rows(AssetMemoryLookupIndex& merged, AssetMemoryLookupIndex&& partial) {
  // Nodes move over whole; a key both hold (duplicate ids or paths) takes the later
  // position, as in one serial pass.
  for (auto [into, from] : {std::pair{&merged.by_id, &partial.by_id}, {&merged.by_path, &partial.by_path}}) {
    into->merge(*from);
    for (auto& [key, position] : *from) (*into)[key] = position;
  }
  for (auto [into, from] : {std::pair{&merged.by_directory, &partial.by_directory}, {&merged.by_tag, &partial.by_tag},
                            {&merged.by_library, &partial.by_library}, {&merged.by_category, &partial.by_category},
                            {&merged.by_subcategory, &partial.by_subcategory},
                            {&merged.by_filetype, &partial.by_filetype}, {&merged.by_mark_color, &partial.by_mark_color},
                            {&merged.by_artwork_hash, &partial.by_artwork_hash}}) {
    for (auto& [key, positions] : *from) {
      auto& list = (*into)[key];
      list.insert(list.end(), positions.begin(), positions.end());
    }
  }
  merged.favorite_rows.insert(merged.favorite_rows.end(), partial.favorite_rows.begin(), partial.favorite_rows.end());
  merged.marked_rows.insert(merged.marked_rows.end(), partial.marked_rows.begin(), partial.marked_rows.end());
}

AssetMemoryLookupIndex build_asset_memory_lookup_index_with_target(const AssetMemoryRows& rows,
                                                                   uint64_t rows_per_slice, std::size_t processors) {
  const std::size_t n = rows.size();
  const std::size_t slices = asset_memory_slice_count(n, rows_per_slice, processors);
  if (slices < 2) return build_asset_memory_lookup_index_serial(rows, 0, n);
  const std::size_t builders = std::min(slices, ASSET_MEMORY_MAX_SLICES);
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
  if (std::any_of(done.begin(), done.end(), [](const auto& part) { return !part; })) {
    return build_asset_memory_lookup_index_serial(rows, 0, n);
  }
  AssetMemoryLookupIndex merged;
  for (auto& part : done) merge_asset_memory_lookup_rows(merged, std::move(*part));
  return merged;
}

Result<void> with_asset_memory_index_timeout(const Connection& conn,
                                             const std::function<Result<void>(const Connection&)>& loader,
                                             std::optional<uint64_t> timeout_ms) {
  const uint64_t timeout = timeout_ms.value_or(asset_memory_index_timeout_ms());
  if (timeout == 0) return loader(conn);
  bool timed_out = false;
  auto result = [&] {
    // The query generation is not watched: newer pages never stop a build.
    detail::QueryWatch watch(conn, timeout, 0, false, Clock::now);
    auto outcome = loader(conn);
    timed_out = watch.timed_out();
    return outcome;
  }();
  if (!result && timed_out) return err(asset_query_timeout_text(timeout));
  return result;
}

Result<AssetMemoryIndex> build_asset_memory_index_with_mode(const std::filesystem::path& database_path,
                                                            AssetMemoryBuildMode mode, const Connection& conn,
                                                            uint64_t rows_per_slice, Clock::time_point started,
                                                            int64_t version, const AssetMemoryBuildTuning& tuning) {
  const bool metadata_enabled = asset_memory_index_metadata_enabled();
  auto phase_start = Clock::now();
  auto phase_ms = [&phase_start] {
    const auto now = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - phase_start).count();
    phase_start = now;
    return std::max<int64_t>(ms, 0);
  };
  auto rows = load_rows(database_path, mode, conn, rows_per_slice, tuning.processors);
  if (!rows) return err(rows.error());
  const int64_t rows_ms = phase_ms();
  auto tag_assets = load_tags(conn, *rows);
  if (!tag_assets) return err(tag_assets.error());
  const int64_t tags_ms = phase_ms();
  std::size_t metadata_assets = 0;
  if (metadata_enabled) {
    auto loaded = load_metadata(conn, *rows);
    if (!loaded) return err(loaded.error());
    metadata_assets = *loaded;
  }
  const int64_t metadata_ms = phase_ms();
  auto records = load_project_records(conn);
  if (!records) return err(records.error());
  const int64_t project_ms = phase_ms();

  AssetMemoryIndex index;
  index.database_path = database_path;
  index.rows = compact_rows(std::move(*rows), tuning.processors);
  index.lookup = build_asset_memory_lookup_index_with_target(index.rows, rows_per_slice, tuning.processors);
  index.project_records = std::move(*records);
  index.version = version;
  const int64_t lookup_ms = phase_ms();
  diagnostic_log_commands::write_stderr(
      "[Quillmar][db] asset_memory_index rebuild rows={} tag_assets={} metadata_field_assets={} metadata_enabled={} "
      "project_records={} directories={} version={} path={} elapsed_ms={} phase_rows_ms={} phase_tags_ms={} "
      "phase_metadata_ms={} phase_project_ms={} phase_lookup_ms={}",
      index.rows.size(), *tag_assets, metadata_assets, metadata_enabled, index.project_records.size(),
      index.lookup.by_directory.size(), version, database_path.string(), clock::elapsed_ms(started), rows_ms, tags_ms,
      metadata_ms, project_ms, lookup_ms);
  index.switch_generation = database_switch_generation().load();
  return index;
}

}  // namespace quillmar::db
