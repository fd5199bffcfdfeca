#pragma once
// The open library database of the running program: the path of the current file, its
// write connection, two lazily opened read-only connections (one for lists, searches
// and most reads, one for artwork, waveform-cache, file-record and metadata-snapshot
// reads, so those never wait behind a long list query), the waveform cache beside the
// file and the shared slot of the in-memory asset index.
//
// Lock order, when several are held: DATABASE_LIFECYCLE_LOCK (taken by the lifecycle
// commands), then the database lock (write connection), the path lock, the read slot,
// the detail read slot, the waveform cache lock, the memory-index lock. The path lock is
// otherwise held only to copy the path; a read never holds the database lock and a read
// slot together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/base/fatal_error.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "core/db/upgrade.h"
#include "core/base/result.h"
#include "core/db/files.h"

namespace quillmar::ucs {
struct UcsCategoryGroupDto;
}

namespace quillmar::waveform_cache {
class WaveformCacheStore;
}

namespace quillmar::db {

// The in-memory index of visible asset rows; built by the asset query engine.
class AssetMemoryIndex;
class AppDb;

// The shared slot of the in-memory index: empty at open and after every change of the
// current database. Shared so a pending index build can carry it to its worker thread.
struct AssetMemoryIndexSlot {
  std::mutex mutex;  // the memory-index lock
  std::shared_ptr<AssetMemoryIndex> index;
};

// DATABASE_SWITCH_GENERATION: how many times the current database of this process has
// changed. An in-memory index or a pending index build made under an older value
// belongs to a database that is no longer current.
std::atomic<uint64_t>& database_switch_generation();

// The in-memory index lives with the query engine, above this floor; it installs these
// when linked, and without them a write only empties the slot and a build request is
// only noted.
// A change of one row of the in-memory index by a write that needs no rebuild.
struct AssetMemoryRowPatch {
  // Set: the new colour mark (empty optional: no mark).
  std::optional<std::optional<std::string>> mark_color{};
  // Set: the play count and last-played time read back after a playback.
  struct Playback {
    int64_t play_count = 0;
    std::optional<std::string> last_played_at{};
  };
  std::optional<Playback> playback{};
};

struct AssetMemoryIndexHooks {
  void (*invalidate)(const AppDb& db) = nullptr;
  void (*schedule_prewarm)(const AppDb& db, std::string_view reason) = nullptr;
  // Returns once no index build runs (takes and releases the build's lock).
  void (*wait_for_prewarm_run)() = nullptr;
  // Read-ahead advice over a whole file, without reading it; never fails.
  void (*prime_file_for_sequential_read)(const std::filesystem::path& path) = nullptr;
  bool (*update_row)(const AppDb& db, std::string_view asset_path, const AssetMemoryRowPatch& patch,
                     std::string_view reason) = nullptr;
};
void install_asset_memory_index_hooks(const AssetMemoryIndexHooks* hooks);
const AssetMemoryIndexHooks* installed_asset_memory_index_hooks();

// The waveform cache beside each library file: its store lives in the floor above this
// one, which installs these when linked; the handle only holds the store it opened.
struct WaveformCacheHooks {
  // The cache of a library being opened; never null (the store's
  // `open_or_unavailable_for_database`).
  std::shared_ptr<waveform_cache::WaveformCacheStore> (*open_for_database)(const std::filesystem::path& db_path) =
      nullptr;
  // Deletes the cache file of a library database and its companions (the store's
  // `remove_waveform_cache_bundle`).
  void (*remove_bundle)(const std::filesystem::path& db_path) = nullptr;
};
void install_waveform_cache_hooks(const WaveformCacheHooks* hooks);
const WaveformCacheHooks* installed_waveform_cache_hooks();

namespace detail {
// The cache of a library being opened, through the installed hooks; null without them.
std::shared_ptr<waveform_cache::WaveformCacheStore> open_waveform_cache_for_database(
    const std::filesystem::path& db_path);
// Deletes the cache files of a library through the installed hooks; without them there
// are none of ours to delete.
void remove_waveform_cache_files(const std::filesystem::path& db_path);
}  // namespace detail

// A write connection to `path` with the schema brought up to date (created for a new
// file), opened only after `check_library_file` found the file readable; a newer schema
// than this program supports is refused. Errors are the user's words.
Result<Connection> open_startup_database_connection(const std::filesystem::path& path);

namespace detail {
// The empty library that replaces a current file that cannot be read: "<name>-reset-<ms>.db"
// beside it, or "<name>-reset-<ms>-<n>.db" (n = 1 to 999) when that name, its "-wal" or
// its "-shm" is taken.
Result<std::filesystem::path> reset_database_path(const std::filesystem::path& failed_path, uint64_t unix_millis);

// How many times this process has asked for background maintenance of an opened library.
uint64_t background_maintenance_request_count();
}  // namespace detail

// What start-up did with a current library that could not be opened.
struct LibraryOpenFailure {
  std::filesystem::path library;                 // the file that could not be opened, as it was named
  std::string reason;                            // the user's words first, then the technical cause
  std::optional<std::filesystem::path> kept_at;  // where the original now is
  // Every file moved there: the original first, then its -journal, -wal and -shm, as
  // there were.
  std::vector<std::filesystem::path> kept_files;
};

class AppDb {
  struct Passkey {};

 public:
  // The start-up database: the file named by QUILLMAR_DB_PATH when set and not blank
  // (`open_at`), else the current library of the default database folder (`open`).
  static Result<std::shared_ptr<AppDb>> open_default();
  // The current library of the database folder, remembered in "current-database.txt".
  // A current file that cannot be read as it stands (corrupt, no database, or a "-wal"
  // beside it that is not its own) is never written: an empty reset library beside it
  // becomes current, and the file moves unchanged, with its "-wal" and "-shm", into
  // "Unreadable Databases" (`set_aside_unreadable_library`); `open_failure` tells what
  // happened. A waveform cache that cannot be opened never fails the open (see
  // `WaveformCacheHooks::open_for_database`). Asks for background maintenance.
  static Result<std::shared_ptr<AppDb>> open(std::shared_ptr<std::filesystem::path> folder);
  // Exactly this file, without fallback, without changing the current library and
  // without background maintenance; a file that cannot be read is refused untouched.
  static Result<std::shared_ptr<AppDb>> open_at(const std::filesystem::path& path);

  AppDb(Passkey, std::filesystem::path path, Connection write_connection,
        std::shared_ptr<waveform_cache::WaveformCacheStore> waveform_cache);
  AppDb(const AppDb&) = delete;
  AppDb& operator=(const AppDb&) = delete;

  // A copy of the current database file path.
  std::filesystem::path current_path() const;

  // The failure start-up met before it fell back to a new empty library, if any.
  const std::optional<LibraryOpenFailure>& open_failure() const { return open_failure_; }

  // Runs `operation(conn)` on the write connection under the database lock.
  template <typename Operation>
  auto with_connection(Operation&& operation) const -> std::invoke_result_t<Operation&, const Connection&> {
    std::lock_guard lock(write_mutex_);
    return std::invoke(operation, write_connection_);
  }

  // `with_connection` retried on busy errors (callers pass 3 attempts); the database
  // lock is released during the 100 ms pause between attempts.
  template <typename Operation>
  auto retry_on_sqlite_busy(uint32_t max_attempts, Operation&& operation,
                            const BusyRetrySleep& sleep = sleep_between_busy_attempts) const
      -> std::invoke_result_t<Operation&, const Connection&> {
    return db::retry_on_sqlite_busy(
        max_attempts, write_mutex_, [&] { return std::invoke(operation, write_connection_); }, sleep);
  }

  // Runs `operation(conn)` on the cached read-only connection for lists and most reads,
  // opening it on first use with `label` (the operation's name). An in-memory database
  // is read on the write connection instead.
  template <typename Operation>
  auto with_read_connection(std::string_view label, Operation&& operation) const
      -> std::invoke_result_t<Operation&, const Connection&> {
    return with_read_slot(read_slot_, label, std::forward<Operation>(operation));
  }
  // The same on the cached connection for artwork, waveform-cache batches, file records
  // and metadata snapshots.
  template <typename Operation>
  auto with_detail_read_connection(std::string_view label, Operation&& operation) const
      -> std::invoke_result_t<Operation&, const Connection&> {
    return with_read_slot(detail_read_slot_, label, std::forward<Operation>(operation));
  }

  // Runs `operation(conn)` on a read-only connection of its own that does not map the
  // file, closed afterwards (an in-memory library: the write connection under the
  // database lock). For counts that walk a whole index of a large library: through the
  // map each page they touch stays resident together with its mapped neighbours, some
  // 70 MiB for a 4 MiB index at 200,000 assets, where this connection's pages go with it.
  // It keeps SQLite's default page cache: a walk reads each page once, and the large
  // cache of the library's connections held every page of the walk until the close (at
  // 1,000,000 assets 60-90 MiB of the window's memory at its first frame, while the
  // names' walk ran).
  template <typename Operation>
  auto with_unmapped_read_connection(std::string_view label, Operation&& operation) const
      -> std::invoke_result_t<Operation&, const Connection&> {
    const auto path = current_path();
    if (is_in_memory_path(path)) return with_connection(std::forward<Operation>(operation));
    auto opened = open_configured_read_connection(path, label, MmapPolicy::Off);
    if (!opened) return err(opened.error());
    // Without it the walk only costs more memory.
    (void)opened->exec(std::string("PRAGMA cache_size = ") + SCAN_PAGE_CACHE_SIZE);
    return std::invoke(operation, std::as_const(*opened));
  }

  // Runs `operation(connections)` on `count` (at least one) read-only connections to the
  // file `path` for one search. Each is the search's own while it runs: left behind by an
  // earlier search or opened with `label` (its error is the result). Afterwards they are
  // kept for later searches, unless the read connections were dropped meanwhile.
  template <typename Operation>
  auto with_search_read_connections(const std::filesystem::path& path, std::string_view label, size_t count,
                                    Operation&& operation) const
      -> std::invoke_result_t<Operation&, std::span<const Connection>> {
    auto lent = lend_search_connections(path, label, count);
    if (!lent) return err(lent.error());
    auto result = std::invoke(operation, std::span<const Connection>(lent->connections));
    take_back_search_connections(std::move(*lent));
    return result;
  }

  // Runs `operation(store)` on the waveform cache of the current file under its lock. A
  // cache that could not be opened is a store without a file (`is_available` false):
  // lookups miss, and saves, size, prune and clear fail with the reason.
  // Callers include the store's header (core/waveform_cache/waveform_cache.h).
  template <typename Operation>
  auto with_waveform_cache(Operation&& operation) const
      -> std::invoke_result_t<Operation&, waveform_cache::WaveformCacheStore&> {
    std::lock_guard lock(waveform_cache_mutex_);
    if (!waveform_cache_) fatal_error("no waveform cache store");
    return std::invoke(operation, *waveform_cache_);
  }

  const std::shared_ptr<AssetMemoryIndexSlot>& memory_index() const { return memory_index_; }

  // The UCS category tree with its asset counts (`ucs::list_categories`), on the write
  // connection under the database lock for the whole computation.
  Result<std::vector<ucs::UcsCategoryGroupDto>> list_ucs_categories() const;

  // Makes another file current (lifecycle commands, holding DATABASE_LIFECYCLE_LOCK):
  // takes every lock of the handle in order, replaces the write connection, the path and
  // the waveform cache, and empties both read slots, the search connections and the memory
  // index; then, with the locks released, advances the database switch counter.
  void replace_current_database(std::filesystem::path path, Connection write_connection,
                                std::shared_ptr<waveform_cache::WaveformCacheStore> waveform_cache);

  // Asks for a background build of the in-memory index of the current file; `reason` is
  // the asking operation's name. Never fails its caller; only logs.
  void schedule_asset_memory_index_prewarm(std::string_view reason) const;
  // Marks the in-memory index stale after a write, so lists and searches use SQL until
  // a rebuild is installed.
  void invalidate_asset_memory_index() const;
  // Patches the row of `asset_path` in a fresh in-memory index; false when no row could
  // be patched (the caller then invalidates instead).
  bool update_asset_memory_row(std::string_view asset_path, const AssetMemoryRowPatch& patch,
                               std::string_view reason) const;

  // The file of the library `name` in the folder of the current file (the existing
  // library file of that name, else "<name>.db", which need not exist).
  Result<std::filesystem::path> database_path_for_name(std::string_view name) const;

  // ---- Library files (database_list.cpp, app_db_switch.cpp, app_db_deleted.cpp) ----
  //
  // Everything below opens, checkpoints, moves or validates whole database files and
  // holds the database lock for as long as that takes: these are worker-thread
  // functions, never to be called on the GUI thread. The ones that change files take
  // DATABASE_LIFECYCLE_LOCK themselves, but for `switch_database_path`, whose callers
  // hold it.

  // The libraries of the current file's folder (the folder is created when missing),
  // ordered by lower-cased name; only the open one is counted. May start the prewarm of
  // the other files (QUILLMAR_PREWARM_OTHER_DATABASES).
  Result<std::vector<DatabaseInfoDto>> list_databases() const;

  // Makes `path` the open library: reads it first (`check_library_file`; one that cannot
  // be read as it stands is refused in the user's words and left untouched), opens it and
  // brings its schema up to date (an older library is migrated), opens its waveform cache,
  // records it in "current-database.txt", then swaps it in under every lock of the handle
  // and advances the switch counter. Any failure before the swap leaves the old library,
  // its path and "current-database.txt" untouched. A "-wal" over 64 MiB is checkpointed
  // first when QUILLMAR_SYNC_WAL_CHECKPOINT is "1", else by the post-switch checkpoint
  // thread. The caller holds DATABASE_LIFECYCLE_LOCK.
  Result<void> switch_database_path(const std::filesystem::path& path);
  // Switches to the existing library `name`.
  Result<DatabaseMaintenanceDto> switch_database(std::string_view name);
  // Creates the library `name` (refused when its file exists; stale "-wal"/"-shm" left
  // without a main file are removed first, so no old log is replayed into it) and
  // switches to it.
  Result<DatabaseMaintenanceDto> create_database(std::string_view name);
  // Folds the write-ahead log into the file (TRUNCATE) after dropping the cached read
  // connections; `reason` names the caller in the log line ("import_finished", ...).
  Result<void> checkpoint_wal(std::string_view reason) const;

  // Moves the library `target` (a name, or a path in the database folder) into
  // "Deleted Databases" as "<name>-<unix seconds>.db" (never over an existing file). The
  // open library is refused.
  Result<DatabaseMaintenanceDto> delete_database(std::string_view target) const;
  // Renames the open library: closes it, moves its bundle and reopens it, putting
  // everything back when the reopening fails.
  Result<DatabaseMaintenanceDto> rename_database(std::string_view new_name);
  // The deleted libraries, newest first.
  Result<std::vector<DatabaseInfoDto>> list_deleted_databases() const;
  // Checks the deleted library `name` and moves it back into the database folder under
  // the first free name of "<base>", "<base>-restored", "<base>-restored-2" ... -999.
  Result<DatabaseMaintenanceDto> restore_deleted_database(std::string_view name) const;
  // The same, then switches to it (moving it back when the switch fails).
  Result<DatabaseMaintenanceDto> restore_deleted_database_and_switch(std::string_view name);
  // The restore without the lock and without switching: the restored file's path.
  Result<std::filesystem::path> restore_deleted_database_file(std::string_view name) const;
  // "Deleted Databases/<name>.db" of the database folder.
  Result<std::filesystem::path> deleted_database_path_for_name(std::string_view name) const;

  // Backups and compaction (app_db_backup.cpp, compaction.cpp). Each holds
  // DATABASE_LIFECYCLE_LOCK for its whole run; the backup and the compaction also hold
  // the database lock while they copy or rewrite the whole file, which takes seconds on
  // a large library. Worker-thread functions: never call them on the GUI thread.

  // Writes "<stem>-backup-<unix seconds>.db" into `folder` (created when missing) with
  // VACUUM INTO and checks the copy.
  Result<DatabaseMaintenanceDto> backup_to_directory(const std::filesystem::path& folder) const;
  // The backups in `folder`, newest first. Takes no lock.
  static Result<std::vector<DatabaseInfoDto>> list_backup_databases(const std::filesystem::path& folder);
  // Installs a copy of the backup file as the new library `new_name` in the database
  // folder and switches to it. The backup is only read; on failure nothing new is left
  // in the database folder and the open library stays open.
  Result<DatabaseMaintenanceDto> restore_backup_database_from_path_and_switch(const std::filesystem::path& backup,
                                                                              std::string_view new_name);
  // Truncates the WAL and rewrites the file with VACUUM; reports the new size.
  Result<DatabaseMaintenanceDto> compact() const;

  // Asks for the background maintenance of the current file: startup_maintenance_pass
  // on a detached thread, which keeps the shared database folder alive; returns once the
  // thread is started.
  Result<void> start_background_maintenance(std::shared_ptr<std::filesystem::path> folder) const;

  // Whether the current file is at least LARGE_DATABASE_BYTES; false when its path or
  // size cannot be read.
  bool is_large_database() const;

  // Planner statistics after an import: ANALYZE under the database lock and a diagnostic
  // line naming `reason`; nothing for the in-memory database. Error "failed to analyze
  // database: {}".
  Result<void> analyze_for_query_planner(std::string_view reason) const;

  // Schema upgrade with progress (upgrade.cpp).

  // The plan for the file of the library `name`.
  Result<DatabaseUpgradePlanDto> database_upgrade_plan(std::string_view name) const;
  // The plan for the file `open_default` will open.
  static Result<DatabaseUpgradePlanDto> default_database_upgrade_plan();
  // Upgrades the library `name` under DATABASE_LIFECYCLE_LOCK, reporting each step on
  // `progress`. A receiver that is gone does not stop the upgrade.
  Result<void> upgrade_database_with_progress(std::string_view name,
                                              const Sender<DatabaseUpgradeProgressDto>& progress) const;
  // Upgrades the start-up database before any handle exists (no lifecycle lock).
  static Result<void> upgrade_default_database_with_progress(const Sender<DatabaseUpgradeProgressDto>& progress);

 private:
  Result<std::filesystem::path> database_path_for_delete_target(const std::filesystem::path& target) const;
  void drop_read_connections() const;

  // Swaps the members under every lock of the handle; `before_swap` runs with all of
  // them held and its failure leaves everything unchanged.
  Result<void> replace_current_database_locked(std::filesystem::path path, Connection write_connection,
                                               std::shared_ptr<waveform_cache::WaveformCacheStore> waveform_cache,
                                               const std::function<Result<void>()>& before_swap = {});

  struct ReadSlot {
    std::mutex mutex;
    Connection connection;
    // The file the cached connection reads; a connection for another file (the current
    // file changed between copying the path and taking the slot) is not reused.
    std::filesystem::path opened_for;
  };

  // The connections searches left behind, all to `opened_for`; `epoch` advances whenever
  // they are dropped, so one lent before that is closed on its return.
  struct SearchConnections {
    std::mutex mutex;
    std::vector<Connection> idle;
    std::filesystem::path opened_for;
    uint64_t epoch = 0;
  };
  struct LentSearchConnections {
    std::filesystem::path path;
    uint64_t epoch = 0;
    std::vector<Connection> connections;
  };
  Result<LentSearchConnections> lend_search_connections(const std::filesystem::path& path, std::string_view label,
                                                        size_t count) const;
  void take_back_search_connections(LentSearchConnections lent) const;
  void drop_search_connections() const;

  // Every connection to the current file maps it as the query engine's setting says.
  static MmapPolicy connection_mmap_policy();

  template <typename Operation>
  auto with_read_slot(ReadSlot& slot, std::string_view label, Operation&& operation) const
      -> std::invoke_result_t<Operation&, const Connection&> {
    auto path = current_path();
    if (is_in_memory_path(path)) return with_connection(std::forward<Operation>(operation));
    std::lock_guard lock(slot.mutex);
    if (!slot.connection || slot.opened_for != path) {
      slot.connection.close();
      auto opened = open_configured_read_connection(path, label, connection_mmap_policy());
      if (!opened) return err(opened.error());
      slot.connection = std::move(*opened);
      slot.opened_for = path;
    }
    return std::invoke(operation, std::as_const(slot.connection));
  }

  mutable std::mutex write_mutex_;  // the database lock
  Connection write_connection_;
  mutable std::mutex path_mutex_;  // the database path lock
  std::filesystem::path path_;
  mutable ReadSlot read_slot_;
  mutable ReadSlot detail_read_slot_;
  mutable SearchConnections search_connections_;
  mutable std::mutex waveform_cache_mutex_;
  std::shared_ptr<waveform_cache::WaveformCacheStore> waveform_cache_;
  const std::shared_ptr<AssetMemoryIndexSlot> memory_index_ = std::make_shared<AssetMemoryIndexSlot>();
  // Set once by `open` before the handle is shared; never changed afterwards.
  std::optional<LibraryOpenFailure> open_failure_;
};

}  // namespace quillmar::db

namespace quillmar {
using db::AppDb;
}  // namespace quillmar
