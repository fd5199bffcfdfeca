// Creating and switching library databases, and the checkpoints around a switch.
#include "core/db/app_db.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/db/database_switch.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/library_opening_turn.h"
#include "core/db/maintenance.h"
#include "core/db/migrations.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> post_switch_running{false};  // POST_SWITCH_CKPT_RUNNING

void run_post_switch_checkpoint(const fs::path& path, uint64_t generation) {
  std::lock_guard work(post_switch_checkpoint_work_lock());
  const uint64_t current = database_switch_generation().load();
  if (current == generation) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t before = wal_file_size(path);
    run_wal_checkpoint_truncate_standalone(path, "post-switch");
    diagnostic_log_commands::write_stderr("[Quillmar][db] post-switch-checkpoint task={} path={} wal_before={} wal_after={} ms={}",
                 "database_post_switch_checkpoint", database_path_text(path), before, wal_file_size(path),
                 clock::elapsed_ms(started));
  } else {
    diagnostic_log_commands::write_stderr("[Quillmar][db] post-switch-checkpoint skipped stale gen={} current={} path={}", generation, current,
                 database_path_text(path));
  }
  post_switch_running.store(false);
}

}  // namespace

bool sync_wal_checkpoint_requested() {
  const char* value = std::getenv("QUILLMAR_SYNC_WAL_CHECKPOINT");
  return value != nullptr && std::string_view(value) == "1";
}

std::mutex& post_switch_checkpoint_work_lock() {
  static std::mutex lock;
  return lock;
}

void run_wal_checkpoint_truncate_standalone(const fs::path& path, std::string_view label) {
  auto conn = Connection::open(path.string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    diagnostic_log_commands::write_stderr("[Quillmar][db] {} checkpoint open failed path={} error={}", label, database_path_text(path), conn.error());
    return;
  }
  sqlite3_busy_timeout(conn->get(), 30'000);
  (void)conn->exec("PRAGMA journal_mode=WAL;");
  if (auto done = checkpoint_wal_truncate(*conn); !done) {
    diagnostic_log_commands::write_stderr("[Quillmar][db] {} checkpoint failed path={} error={}", label, database_path_text(path), done.error());
  }
}

void schedule_post_switch_checkpoint(const fs::path& path, uint64_t generation) {
  if (is_in_memory_path(path)) return;
  bool expected = false;
  if (!post_switch_running.compare_exchange_strong(expected, true)) return;
  try {
    std::thread worker([path, generation] {
      // "quillmar-post-switch-checkpoint"; Linux keeps 15 bytes of a name.
      pthread_setname_np(pthread_self(), "quillmar-swckpt");
      try {
        run_post_switch_checkpoint(path, generation);
      } catch (...) {
        post_switch_running.store(false);
      }
    });
    worker.detach();
  } catch (const std::system_error& error) {
    post_switch_running.store(false);
    diagnostic_log_commands::write_stderr("[Quillmar][db] post-switch-checkpoint spawn failed path={} error={}", database_path_text(path), error.what());
  }
}

namespace detail {
bool wait_for_post_switch_checkpoint(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (post_switch_running.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
}  // namespace detail

Result<void> AppDb::switch_database_path(const fs::path& path) {
  const auto started = std::chrono::steady_clock::now();
  LibraryOpeningTurn turn(path);
  // Read first, before a checkpoint or an opening's close could fold a log that is not
  // the file's own into it; a library that cannot be read is refused untouched.
  const LibraryFileCheck check = check_library_file(path);
  if (check.state != LibraryFileState::readable && check.state != LibraryFileState::absent) {
    return err(library_open_refusal(path, check));
  }
  const uint64_t wal_before = wal_file_size(path);
  const bool large_wal = wal_before > LARGE_WAL_BYTES;
  const bool checkpoint_first = large_wal && sync_wal_checkpoint_requested();
  if (checkpoint_first) run_wal_checkpoint_truncate_standalone(path, "pre-switch");
  const uint64_t pre_ckpt_ms = clock::elapsed_ms(started);
  const uint64_t wal_after = wal_file_size(path);

  const auto phase = std::chrono::steady_clock::now();
  uint64_t open_ms = 0;
  auto conn = open_checked_library_for_writing(path, check, "database", connection_mmap_policy(),
                                               [&](const Connection& opened) {
                                                 open_ms = clock::elapsed_ms(phase);
                                                 // Migrates an older library; a newer one is
                                                 // refused here, before anything changed.
                                                 return init_schema(opened);
                                               });
  if (!conn) return err(std::move(conn.error().message));
  const uint64_t schema_ms = clock::elapsed_ms(phase) - open_ms;

  // As at start-up, a cache that cannot be opened never stops the switch.
  auto cache = detail::open_waveform_cache_for_database(path);

  auto swapped = replace_current_database_locked(path, std::move(*conn), std::move(cache),
                                                 [&] { return save_current_database_name(path); });
  if (!swapped) return swapped;
  const uint64_t generation = database_switch_generation().fetch_add(1) + 1;

  if (large_wal && !checkpoint_first) schedule_post_switch_checkpoint(path, generation);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][db] switch_database_path pre_ckpt_ms={} wal_before={} wal_after={} open_ms={} schema_ms={} "
      "index_prewarm_ms=0 wal_skip_ms=0 total_ms={}",
      pre_ckpt_ms, wal_before, wal_after, open_ms, schema_ms, clock::elapsed_ms(started));
  return ok();
}

Result<DatabaseMaintenanceDto> AppDb::switch_database(std::string_view name) {
  DatabaseLifecycleGuard lifecycle("switch_database");
  auto path = database_path_for_name(name);
  if (!path) return err(path.error());
  if (!database_regular_file_exists(*path)) return err("数据库不存在。");
  if (auto switched = switch_database_path(*path); !switched) return err(switched.error());
  return DatabaseMaintenanceDto{.message = "数据库已切换。", .path = database_path_text(*path)};
}

Result<DatabaseMaintenanceDto> AppDb::create_database(std::string_view name) {
  DatabaseLifecycleGuard lifecycle("create_database");
  auto path = database_path_for_name(name);
  if (!path) return err(path.error());
  if (database_entry_exists(*path)) return err("数据库已存在。");
  std::error_code ec;
  if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);
  if (ec) return err(fmt::format("failed to create database directory: {}", system_errors::error_text(ec)));
  // A "-wal" or "-shm" without its main file belongs to a library that is gone; SQLite
  // would replay that log into the new file, so it is removed (or the create refused).
  for (std::string_view suffix : {"wal", "shm"}) {
    const fs::path orphan = database_sidecar_path(*path, suffix);
    if (!database_entry_exists(orphan)) continue;
    fs::remove(orphan, ec);
    if (ec) return err(fmt::format("failed to remove stale database {} sidecar: {}", suffix, system_errors::error_text(ec)));
    diagnostic_log_commands::write_stderr("[Quillmar][db] create_database removed stale {} sidecar path={}", suffix, database_path_text(orphan));
  }
  detail::remove_waveform_cache_files(*path);
  {
    LibraryOpeningTurn turn(*path);
    auto conn = open_library_for_writing(*path, "database", connection_mmap_policy(), init_schema);
    if (!conn) return err(std::move(conn.error().message));
  }
  if (auto switched = switch_database_path(*path); !switched) return err(switched.error());
  return DatabaseMaintenanceDto{.message = "数据库已创建并切换。", .path = database_path_text(*path)};
}

void AppDb::drop_read_connections() const {
  std::lock_guard read_lock(read_slot_.mutex);
  std::lock_guard detail_lock(detail_read_slot_.mutex);
  for (ReadSlot* slot : {&read_slot_, &detail_read_slot_}) {
    slot->connection.close();
    slot->opened_for.clear();
  }
  drop_search_connections();
}

Result<void> AppDb::checkpoint_wal(std::string_view reason) const {
  const auto started = std::chrono::steady_clock::now();
  const fs::path path = current_path();
  if (is_in_memory_path(path)) return ok();
  drop_read_connections();
  const uint64_t before = wal_file_size(path);
  auto done = with_connection([](const Connection& conn) { return checkpoint_wal_truncate(conn); });
  if (!done) return err(fmt::format("failed to checkpoint wal: {}", done.error()));
  diagnostic_log_commands::write_stderr(
      "[Quillmar][db] checkpoint_wal reason={} busy={} log_frames={} checkpointed={} wal_before={} wal_after={} "
      "elapsed_ms={}",
      reason, done->busy, done->log_frames, done->checkpointed_frames, before, wal_file_size(path),
      clock::elapsed_ms(started));
  return ok();
}

}  // namespace quillmar::db
