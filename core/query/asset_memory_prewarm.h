#pragma once
// Keeping the in-memory asset index of the current library warm in the background.
// Every write that changes what lists show asks for a prewarm with its own name as the
// reason; the request is stored (the latest wins) and one worker thread
// ("quillmar-asset-index-prewarm") coalesces bursts, lowers its disk priority, builds a
// new index and installs it in the handle's slot unless it is no longer wanted or the
// slot already holds a current one. The two most recently installed indexes of
// different databases are kept so a switch back to a recent library finds its index.
//
// Linux I/O: the worker lowers its own disk priority with ioprio_set (idle class), and
// the read-ahead priming of a database file uses posix_fadvise(WILLNEED).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"  // same_database_path
#include "core/query/asset_memory_index.h"

namespace quillmar::db {

inline constexpr std::chrono::milliseconds ASSET_MEMORY_PREWARM_COALESCE{150};
inline constexpr std::chrono::milliseconds ASSET_MEMORY_PREWARM_GIVE_UP_PAUSE{500};
inline constexpr int ASSET_MEMORY_PREWARM_ATTEMPTS = 6;
inline constexpr std::size_t RECENT_ASSET_MEMORY_INDEX_LIMIT = 2;
inline constexpr std::chrono::seconds ASSET_MEMORY_PREWARM_EVENT_WINDOW{5};
inline constexpr uint64_t READ_ADVICE_CHUNK_BYTES = 2147483647ULL;
inline constexpr std::string_view ASSET_MEMORY_PREWARM_EXHAUSTED = "asset memory index prewarm exhausted attempts";

// What the prewarm waits with and what tests replace: the pause (coalescing, after
// giving up), a hook after each build (tests write to the catalogue there) and the
// build's processor count.
struct AssetMemoryPrewarmTuning {
  std::function<void(std::chrono::milliseconds)> sleep{};
  std::function<void(int attempt)> after_build{};
  AssetMemoryBuildTuning build{};
};
// Replaces the process-wide tuning (tests); the default sleeps for real.
void set_asset_memory_prewarm_tuning(AssetMemoryPrewarmTuning tuning);

// One stored request.
struct AssetMemoryIndexPrewarmRequest {
  std::filesystem::path database_path{};
  std::shared_ptr<AssetMemoryIndexSlot> index_slot{};
  std::string reason{};
  uint64_t switch_generation = 0;
};

// Installs the hooks through which the database handle reaches the index (invalidation
// and prewarm requests). They are installed once when the program loads the query
// floor, so no page pays for it; calling this again is harmless.
void ensure_asset_memory_index_hooks();

// The request part of AppDb::schedule_asset_memory_index_prewarm once the backend mode
// allows a build: stores the request, flags work and makes sure a worker runs.
void schedule_asset_memory_index_prewarm_request(const AppDb& db, std::string_view reason);

// Starts the worker unless one runs.
void ensure_asset_memory_index_prewarm_worker();

// Waits until no worker runs and no work is flagged (tests, orderly shutdown); false
// when `timeout` passed first.
bool wait_for_asset_memory_index_prewarm_idle(std::chrono::milliseconds timeout);

// One prewarm run for (path, slot, reason, generation).
Result<void> prewarm_asset_memory_index_once(const std::filesystem::path& database_path,
                                             const std::shared_ptr<AssetMemoryIndexSlot>& slot,
                                             std::string_view reason, uint64_t switch_generation);

// RECENT_ASSET_MEMORY_INDEXES: adds `index`, replacing an entry of the same path and
// keeping the two newest.
Result<void> remember_recent_asset_memory_index(const std::shared_ptr<AssetMemoryIndex>& index);
// The newest recent index of `path`, if any.
std::shared_ptr<AssetMemoryIndex> recent_asset_memory_index(const std::filesystem::path& path);
// The paths of the recent list, oldest first (tests, status).
std::vector<std::filesystem::path> recent_asset_memory_index_paths();
void clear_recent_asset_memory_indexes();
// Gives the caller (holding the slot's lock) sole use of the slot's index `held` for an
// in-place change: while a page still reads it, a copy replaces it in the slot and in
// the recent list, and the reader keeps the old one. True when a copy was made.
bool make_asset_memory_index_exclusive(std::shared_ptr<AssetMemoryIndex>& held);

// Lowers the calling thread's disk priority for a background prewarm, as
// QUILLMAR_ASSET_PREWARM_IO_THROTTLE says (foreground reasons "open" and "post_switch"
// are not throttled unless forced). True when the priority was lowered.
bool throttle_current_thread_disk_io(std::string_view reason);

// Asks the system to read the whole file ahead, in requests of at most 2 GiB - 1 bytes.
// Returns the requests made (offset, length); a file that cannot be opened gives none.
std::vector<std::pair<uint64_t, uint64_t>> prime_file_for_sequential_read(const std::filesystem::path& path);
// The read-advice ranges of a file of `size` bytes.
std::vector<std::pair<uint64_t, uint64_t>> read_advice_ranges(uint64_t size);

}  // namespace quillmar::db
