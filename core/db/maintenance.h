#pragma once
// Database lifecycle and maintenance services used by the schema procedure and the
// library handle: the lifecycle lock, WAL checkpoints and space reclaim with its one-day
// retry cool-down, the maintenance task rows, the directory-count check, and the start
// of a background maintenance pass.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// ---------------------------------------------------------------------------------------
// Lifecycle lock

// Serialises the operations that create, rename, delete, switch, back up, restore,
// compact, repair, synchronise or upgrade library databases. Taken before any lock of
// the library handle. Take it through DatabaseLifecycleGuard.
extern std::mutex DATABASE_LIFECYCLE_LOCK;

// Holds DATABASE_LIFECYCLE_LOCK for its lifetime and names the operation that holds it
// ("create_database", "compact_database", ...).
class DatabaseLifecycleGuard {
 public:
  explicit DatabaseLifecycleGuard(std::string_view operation);
  DatabaseLifecycleGuard(const DatabaseLifecycleGuard&) = delete;
  DatabaseLifecycleGuard& operator=(const DatabaseLifecycleGuard&) = delete;

  const std::string& operation() const { return operation_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::string operation_;
};

// ---------------------------------------------------------------------------------------
// Checkpoints and space reclaim

// The row of "PRAGMA wal_checkpoint(TRUNCATE)".
struct WalCheckpoint {
  int64_t busy = 0;
  int64_t log_frames = 0;
  int64_t checkpointed_frames = 0;
};

// Runs "PRAGMA wal_checkpoint(TRUNCATE)"; the error is SQLite's text.
Result<WalCheckpoint> checkpoint_wal_truncate(const Connection& conn);

// VACUUM on the connection, with its temporary copy in a file rather than in memory.
// The error is SQLite's text.
Result<void> vacuum_in_place(const Connection& conn);

// A database size in mebibytes for the user: the shortest decimal that reads back as
// the same double, at least 0.01, never an exponent (1,572,864 bytes give "1.5").
std::string database_size_mb_text(uint64_t size_bytes);

// Gives the free pages of the database back to the file system: checkpoints the WAL,
// and only when free pages exist runs VACUUM, checks that none are left and checkpoints
// again. Refuses to run inside a transaction; a busy checkpoint fails it.
Result<void> reclaim_database_space(const Connection& conn);

// The `meta` key holding the Unix second before which no new reclaim should start.
inline constexpr std::string_view DATABASE_SPACE_RECLAIM_RETRY_KEY =
    "database_space_reclaim_retry_after_unix_seconds";
inline constexpr int64_t DATABASE_SPACE_RECLAIM_RETRY_SECONDS = 86400;

using SystemNow = std::function<std::chrono::system_clock::time_point()>;

// True while a recorded cool-down lies in the future; false on a missing or unparsable
// value, a query error or a clock before 1970.
bool database_space_reclaim_retry_suppressed(const Connection& conn,
                                             const SystemNow& now = std::chrono::system_clock::now);
// Stores now + one day as the cool-down; a failure is only logged.
void record_database_space_reclaim_retry(const Connection& conn,
                                         const SystemNow& now = std::chrono::system_clock::now);
// Removes the cool-down; a failure is only logged.
void clear_database_space_reclaim_retry(const Connection& conn);

// ---------------------------------------------------------------------------------------
// Maintenance task rows

inline constexpr std::string_view ASSET_DIRECTORIES_REBUILD_TASK = "asset_directories_rebuild";

// Creates `database_maintenance_tasks` when missing.
Result<void> ensure_database_maintenance_tasks_table(const Connection& conn);

// Upserts the row of `task` with `status` ("pending", "running", "done", "failed"):
// `started_at` is set by the first "running" mark and cleared by "pending",
// `finished_at` is set by "done" and "failed", `error` is cleared. Ensures the table.
Result<void> mark_database_maintenance_task(const Connection& conn, std::string_view task,
                                            std::string_view status, int64_t processed,
                                            std::optional<int64_t> total, std::string_view message);

// Upserts the row of `task` as "failed" with processed 0, `total`, `message` and `error`;
// an existing row keeps its `started_at`. Ensures the table.
Result<void> mark_database_maintenance_task_failed(const Connection& conn, std::string_view task,
                                                   std::optional<int64_t> total, std::string_view message,
                                                   std::string_view error);

// ---------------------------------------------------------------------------------------
// Directory counts

// The number of directories whose stored count in `asset_directories` differs from the
// visible assets directly inside it, plus the directories of visible assets with no
// stored row. Registers quillmar_parent_directory on the connection.
Result<int64_t> count_directory_mismatches(const Connection& conn);

// The row the directory-count check would write, found by reading only (a missing
// `asset_directories` counts as empty); `clear_table` when the empty table is to be
// cleared of stray rows first.
struct AssetDirectoryCountsState {
  std::string_view status;
  std::optional<int64_t> total;
  std::string_view message;
  bool clear_table = false;
};
Result<AssetDirectoryCountsState> assess_asset_directory_counts(const Connection& conn, bool verify);

// Decides whether the per-directory counts need a background rebuild and records that
// in the "asset_directories_rebuild" task row ("pending" or "done"). With `verify` set,
// stored counts are compared with the catalogue as well.
Result<void> prepare_asset_directory_counts(const Connection& conn, bool verify);

// ---------------------------------------------------------------------------------------
// Background maintenance

// Whether a pass ended because its directory-count claim found the database busy.
bool is_asset_directory_maintenance_claim_busy(std::string_view error);

// The stop request of one running pass. A pass looks at it between its steps and
// inside long statements, and ends with BACKGROUND_MAINTENANCE_STOPPED once it is set.
class BackgroundMaintenanceStop {
 public:
  bool requested() const { return requested_.load(std::memory_order_acquire); }
  void request() { requested_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> requested_{false};
};

// The error of a pass that ended because it was asked to stop.
inline constexpr std::string_view BACKGROUND_MAINTENANCE_STOPPED = "background maintenance stopped";

// One maintenance pass over a database file; `stop` is the pass's own stop request.
using BackgroundMaintenancePass =
    std::function<Result<void>(const std::filesystem::path& database_path, const BackgroundMaintenanceStop& stop)>;

// The pass run over a library after it opens: run_background_database_maintenance
// (maintenance_tasks.h).
BackgroundMaintenancePass startup_maintenance_pass();

// Starts a detached thread that runs `pass` on the database file and logs its failure
// (a busy claim as skipped). `keep_alive` (the shared database folder) is held until
// the thread ends. Returns once the thread is started; failing to start it is an error.
Result<void> start_background_database_maintenance(const std::filesystem::path& database_path,
                                                   std::shared_ptr<const void> keep_alive,
                                                   BackgroundMaintenancePass pass);

// Waits until no pass started by start_background_database_maintenance runs, at most
// `timeout`; true when none runs. The passes are detached, so whatever ends the process
// (a test program above all) waits here first rather than exiting under a running pass.
bool wait_for_background_database_maintenance(std::chrono::milliseconds timeout);

// Keeps the background passes away from one library file while its files are moved
// (renamed, deleted, replaced by a pull): made by hold_background_database_maintenance,
// released when destroyed. A pass started meanwhile for that file ends before it opens
// the file.
class BackgroundMaintenanceHold {
 public:
  BackgroundMaintenanceHold() = default;
  explicit BackgroundMaintenanceHold(std::filesystem::path database_path);
  BackgroundMaintenanceHold(BackgroundMaintenanceHold&& other) noexcept;
  BackgroundMaintenanceHold& operator=(BackgroundMaintenanceHold&& other) noexcept;
  BackgroundMaintenanceHold(const BackgroundMaintenanceHold&) = delete;
  BackgroundMaintenanceHold& operator=(const BackgroundMaintenanceHold&) = delete;
  ~BackgroundMaintenanceHold();

 private:
  void release();
  std::optional<std::filesystem::path> path_;
};

// How long a hold waits for the passes it stopped: a pass stops within a statement, but
// one waiting for another writer's lock waits out the connection's busy time first.
inline constexpr std::chrono::milliseconds BACKGROUND_MAINTENANCE_HOLD_WAIT{std::chrono::seconds(90)};

// Asks every running pass of `database_path` (the same file under any spelling) to stop
// and waits, at most `timeout`, until none runs; the hold keeps new ones away. A pass
// still running after that is an error for the user ("后台维护仍在运行，请稍后再试。").
Result<BackgroundMaintenanceHold> hold_background_database_maintenance(
    const std::filesystem::path& database_path,
    std::chrono::milliseconds timeout = BACKGROUND_MAINTENANCE_HOLD_WAIT);

}  // namespace quillmar::db
