#pragma once
// The in-memory asset index: every visible asset of one library database held in
// process memory in the default list order, with lookup maps by id, path, folder, tag,
// taxonomy, file type, mark colour and artwork hash, plus the project transfer records.
// One index is built from a database by `build_asset_memory_index_with_mode` on the
// prewarm worker (asset_memory_prewarm.h); once installed it is shared read-only and
// only its freshness mark changes.
//
// A row is visible when "parse_status != 'placeholder' AND deleted_at IS NULL".
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_memory_match.h"
#include "core/query/asset_memory_rows.h"
#include "core/query/asset_rows.h"
#include "core/query/project_asset_pages.h"

namespace quillmar::db {

class Connection;

// Why an index that exists may no longer reflect its database. Only a build sets
// `Fresh`; afterwards an index is only ever marked stale, and `BeforeAssetMutation`
// may replace `AfterDbSwitch`, never the reverse.
enum class StaleReason : uint8_t { Fresh = 0, AfterDbSwitch = 1, BeforeAssetMutation = 2 };

// "Fresh", "AfterDbSwitch", "BeforeAssetMutation".
std::string_view stale_reason_name(StaleReason reason);

class AssetMemoryIndex {
 public:
  AssetMemoryIndex() = default;
  // A copy keeps every field, the freshness mark included.
  AssetMemoryIndex(const AssetMemoryIndex& other);
  AssetMemoryIndex(AssetMemoryIndex&& other) noexcept;
  AssetMemoryIndex& operator=(const AssetMemoryIndex&) = delete;
  AssetMemoryIndex& operator=(AssetMemoryIndex&&) = delete;

  std::filesystem::path database_path{};
  AssetMemoryRows rows{};  // the default order; positions index the maps
  std::vector<ProjectImportAssetRecord> project_records{};  // newest `time` first
  AssetMemoryLookupIndex lookup{};
  int64_t version = 0;             // assets_version read before the build
  uint64_t switch_generation = 0;  // the database switch counter when the build ended

  // The positions of all rows in the ascending order of a user sort the index serves
  // (not a metadata sort), made on first use and kept until a row patch.
  std::shared_ptr<const std::vector<uint32_t>> user_sort_order(const AssetQuerySortDto& sort) const;
  void forget_user_sort_orders();

  StaleReason freshness() const { return static_cast<StaleReason>(freshness_.load()); }
  // Marks the index stale for `reason`; `Fresh` is ignored and `AfterDbSwitch` never
  // replaces `BeforeAssetMutation`.
  void mark_stale(StaleReason reason);

 private:
  std::atomic<uint8_t> freshness_{static_cast<uint8_t>(StaleReason::Fresh)};
  mutable std::mutex orders_mutex_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<uint32_t>>, std::less<>> orders_;
};

// Changes the colour mark of the row at `position` (absent: no mark) together with the
// colour lookups, so the index stays as a rebuild would make it.
void set_asset_memory_mark_color(AssetMemoryIndex& index, std::size_t position, std::optional<std::string_view> color);

// How the rows are read: concurrently by rowid slices (the prewarm's way), or by one
// joined statement on the build connection.
enum class AssetMemoryBuildMode { Concurrent, Serial };

inline constexpr uint64_t ASSET_MEMORY_ROWS_PER_SLICE = 50000;
inline constexpr std::size_t ASSET_MEMORY_MAX_SLICES = 10;
inline constexpr int64_t ASSET_MEMORY_METADATA_VALUE_LIMIT = 16384;
inline constexpr std::size_t ASSET_MEMORY_METADATA_FIELDS_PER_ASSET = 128;

// What a build depends on that tests replace: the processor count (0: ask the system).
struct AssetMemoryBuildTuning {
  std::size_t processors = 0;
};

// Builds the index of `database_path` with `conn`, a read connection of that database
// already opened by the caller (which may have set a deadline on it). `version` is the
// catalogue version the caller read first. The first error ends the build; nothing
// partial is returned. ":memory:" is always read serially.
Result<AssetMemoryIndex> build_asset_memory_index_with_mode(const std::filesystem::path& database_path,
                                                            AssetMemoryBuildMode mode, const Connection& conn,
                                                            uint64_t rows_per_slice,
                                                            std::chrono::steady_clock::time_point started,
                                                            int64_t version, const AssetMemoryBuildTuning& tuning = {});

// The statement a rowid-slice reader runs (?1, ?2: the first and last rowid), columns at
// the positions of `map_asset_memory_row_ref` plus the artwork id at 34.
std::string asset_memory_row_slice_sql();

// A read connection for one reader of a build, set for reading its rows once.
Result<Connection> open_asset_memory_build_reader(const std::filesystem::path& path, std::string_view label);

// The rowid ranges of `slices` slices over low..high: consecutive, touching, the last
// ending at `high`.
std::vector<std::pair<int64_t, int64_t>> asset_memory_rowid_ranges(int64_t low, int64_t high, std::size_t slices);
// How many slices `count` rows take: ceil(count / target) bounded by the processors,
// at least 1.
std::size_t asset_memory_slice_count(uint64_t count, uint64_t target, std::size_t processors);

// The lookup maps of `rows`: the position lists built in slices on up to ten threads and
// merged, equal to the serial build (a builder that fails sends them to one thread), and
// the id and path tables.
AssetMemoryLookupIndex build_asset_memory_lookup_index_with_target(const AssetMemoryRows& rows,
                                                                   uint64_t rows_per_slice,
                                                                   std::size_t processors = 0);
// The position lists of rows [first, last) (the id and path tables stay empty).
AssetMemoryLookupIndex build_asset_memory_lookup_index_serial(const AssetMemoryRows& rows,
                                                              std::size_t first, std::size_t last);

// Runs `loader(conn)` under the memory-index deadline (QUILLMAR_ASSET_MEMORY_INDEX_TIMEOUT_MS,
// `timeout_ms` when given): a statement past it fails with the time-out text. Newer
// list or search requests never stop it.
Result<void> with_asset_memory_index_timeout(const Connection& conn,
                                             const std::function<Result<void>(const Connection&)>& loader,
                                             std::optional<uint64_t> timeout_ms = std::nullopt);

// The default order of the index, which is also the SQL route's: imported_at newest
// first (bytes), then filename and path (SQLite NOCASE), then the id (bytes).
bool asset_memory_default_less(const AssetRowDto& a, const AssetRowDto& b);

}  // namespace quillmar::db
