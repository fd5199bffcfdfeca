/*
 * Builds the in-memory asset index on a background thread and puts it where list queries can find
 * it. A scheduled request fills a one-entry mailbox, raises a dirty flag and starts a detached
 * worker unless one is running. The worker repeats runs while the flag is raised again, and each
 * run builds from a read connection and installs the result in the request's slot and in a short
 * list of recent indexes. The catalogue version is read before and after a build to notice writes,
 * and the switch generation cancels runs whose database is no longer current. Locks nest in the
 * order run lock, slot mutex, recent-list mutex, which new code must keep to avoid deadlock.
 */
#include "core/query/asset_memory_prewarm.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/db/query_settings.h"
#include "core/db/schema_inspection.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_memory_query.h"
#include "core/query/memory_index_seam.h"

namespace quillmar::db {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex prewarm_request_mutex;  // ASSET_MEMORY_INDEX_PREWARM_REQUEST
// The latest request. Taking it copies it and leaves it here, so a retry after an exhausted run
// finds the same request again.
std::optional<AssetMemoryIndexPrewarmRequest> prewarm_request;
// Raised when another run is wanted. It is set after the request is stored and cleared before the
// request is read, so a request arriving in between causes one more pass instead of being missed.
std::atomic<bool> prewarm_dirty{false};    // ASSET_MEMORY_INDEX_PREWARM_DIRTY
// Claimed by compare-and-exchange before a thread is started, which keeps the worker loop to one
// thread at a time.
std::atomic<bool> prewarm_running{false};  // ASSET_MEMORY_INDEX_PREWARM_RUNNING
// Held for a whole run, the build included, so taking it means waiting for the current run to end.
std::mutex prewarm_lock;                   // ASSET_MEMORY_INDEX_PREWARM_LOCK
std::mutex recent_mutex;                   // RECENT_ASSET_MEMORY_INDEXES
// Oldest first, with at most one entry per database path.
std::vector<std::shared_ptr<AssetMemoryIndex>> recent_indexes;

std::mutex tuning_mutex;
AssetMemoryPrewarmTuning prewarm_tuning;

// Returns a copy so that callers invoke its callbacks, or sleep, without holding tuning_mutex.
AssetMemoryPrewarmTuning current_tuning() {
  std::lock_guard lock(tuning_mutex);
  return prewarm_tuning;
}

void pause_for(std::chrono::milliseconds pause) {
  const auto tuning = current_tuning();
  if (tuning.sleep) {
    tuning.sleep(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}

// Foreground reasons skip the coalescing pause in the worker and, unless the throttle is forced,
// keep their normal disk priority.
bool is_foreground_reason(std::string_view reason) { return reason == "open" || reason == "post_switch"; }

std::string path_text(const std::filesystem::path& path) { return utf8::to_valid(path.string()); }

void record_prewarm_event(const std::filesystem::path& path, std::string_view status, log::Fields fields) {
  const std::string hash = diagnostic_log_commands::hash_sensitive_value(path_text(path));
  // A ready event and a failure of the same database get different throttle keys, so a recent
  // success does not suppress the report of a failure.
  const std::string key = status == "ready" ? fmt::format("database.memory-index-prewarm:{}", hash)
                                            : fmt::format("database.memory-index-prewarm:{}:error", hash);
  fields.insert(fields.begin(), {{"database_hash", hash}, {"status", std::string(status)}});
  diagnostic_log_commands::record_app_event_throttled(key, "database.memory_index_prewarm", fields,
                                                      ASSET_MEMORY_PREWARM_EVENT_WINDOW);
}

// The caller must hold the slot's mutex. All conditions must hold: an index of version 7 does not
// count when the catalogue is at 8, nor does one made before a database switch.
bool slot_holds_current(const AssetMemoryIndexSlot& slot, const std::filesystem::path& path, int64_t version) {
  return slot.index && same_database_path(slot.index->database_path, path) && slot.index->version == version &&
         slot.index->switch_generation == database_switch_generation().load() &&
         slot.index->freshness() == StaleReason::Fresh;
}

// Puts a new index into the slot unless an equally current one is there already.
Result<void> install_index(std::shared_ptr<AssetMemoryIndex> index, AssetMemoryIndexSlot& slot,
                           const std::filesystem::path& path, std::string_view reason, int attempt, int64_t version,
                           Clock::time_point started) {
  std::lock_guard slot_lock(slot.mutex);
  // The slot was unlocked during the build, so an equally current index may have arrived
  // meanwhile; the new one is then dropped.
  if (slot_holds_current(slot, path, version)) return ok();
  // Done before the slot changes, so an error here leaves the slot as it was.
  if (auto remembered = remember_recent_asset_memory_index(index); !remembered) return remembered;
  // Both values are read before the move below, which leaves `index` null. The index's own version
  // is logged because a cold start passes the newer catalogue version as `version`.
  const auto rows = index->rows.size();
  const auto index_version = index->version;
  slot.index = std::move(index);
  const uint64_t elapsed = clock::elapsed_ms(started);
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm ready reason={} attempt={} rows={} version={} path={} elapsed_ms={}",
               reason, attempt, rows, index_version, path_text(path), elapsed);
  record_prewarm_event(path, "ready",
                       {{"reason", std::string(reason)},
                        {"attempt", std::to_string(attempt)},
                        {"rows", std::to_string(rows)},
                        {"elapsed_ms", std::to_string(elapsed)}});
  return ok();
}

void log_canceled(std::string_view reason, const std::filesystem::path& path, std::string_view stage,
                  Clock::time_point started) {
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm canceled reason={} path={} stage={} elapsed_ms={}", reason,
               path_text(path), stage, clock::elapsed_ms(started));
}

Result<int64_t> catalogue_version(const Connection& conn) { return read_meta_i64(conn, "assets_version"); }

void worker_loop() {
  // The flag is taken before the request is read. If the order were reversed, a request stored
  // between the two steps could lose its flag and never be run.
  if (prewarm_dirty.exchange(false)) {
    while (true) {
      auto take = []() -> std::optional<AssetMemoryIndexPrewarmRequest> {
        std::lock_guard lock(prewarm_request_mutex);
        return prewarm_request;
      };
      auto request = take();
      if (!request) break;
      if (!is_foreground_reason(request->reason)) {
        // Requests arriving meanwhile merge into this run, with the latest request.
        pause_for(ASSET_MEMORY_PREWARM_COALESCE);
        // Cleared after the pause and before the second read: requests from the pause are covered
        // by that read, while a later one raises the flag again and gets its own pass.
        prewarm_dirty.store(false);
        request = take();
        if (!request) break;
      }
      throttle_current_thread_disk_io(request->reason);
      auto run = prewarm_asset_memory_index_once(request->database_path, request->index_slot, request->reason,
                                                 request->switch_generation);
      if (!run) {
        // Continuous writes are worth another try, so the flag is raised again for the check at
        // the end of the loop. Other errors leave the loop, and the request is not retried unless
        // a new one has raised the flag.
        if (run.error() == ASSET_MEMORY_PREWARM_EXHAUSTED) {
          prewarm_dirty.store(true);
          pause_for(ASSET_MEMORY_PREWARM_GIVE_UP_PAUSE);
        } else {
          diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm failed reason={} path={} error={}", request->reason,
                       path_text(request->database_path), run.error());
          break;
        }
      }
      if (!prewarm_dirty.exchange(false)) break;
    }
  }
  prewarm_running.store(false);
  // A request that arrived after the last flag check but before `prewarm_running` was cleared
  // found a worker still running and started none. This check starts one for it.
  if (prewarm_dirty.load()) ensure_asset_memory_index_prewarm_worker();
}

void invalidate_hook(const AppDb& db) { invalidate_asset_memory_index(db); }

// Taking and releasing the lock waits for a run in progress; it does not keep a later run from
// starting.
void wait_for_prewarm_run_hook() { std::lock_guard lock(prewarm_lock); }
void prime_file_hook(const std::filesystem::path& path) { (void)prime_file_for_sequential_read(path); }

// Its address is handed out, so it needs static lifetime. It is defined before `hooks_installed`,
// whose initialiser uses it.
const AssetMemoryIndexHooks kHooks{.invalidate = &invalidate_hook,
                                   .schedule_prewarm = &schedule_asset_memory_index_prewarm_request,
                                   .wait_for_prewarm_run = &wait_for_prewarm_run_hook,
                                   .prime_file_for_sequential_read = &prime_file_hook,
                                   .update_row = &update_asset_memory_row};

// Installed when the query engine is linked, so the prewarm of opening a library is
// not lost before the first list page.
[[maybe_unused]] const bool hooks_installed = [] {
  install_asset_memory_index_hooks(&kHooks);
  return true;
}();

// Linux I/O priority of the calling thread: class IDLE (3) of ioprio_set.
bool lower_thread_io_priority() {
  constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS; a thread id names one thread
  constexpr int kClassIdle = 3;
  constexpr int kClassShift = 13;
  const long done = syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(syscall(SYS_gettid)), kClassIdle << kClassShift);
  return done == 0;
}

}  // namespace

void set_asset_memory_prewarm_tuning(AssetMemoryPrewarmTuning tuning) {
  std::lock_guard lock(tuning_mutex);
  prewarm_tuning = std::move(tuning);
}

void ensure_asset_memory_index_hooks() { install_asset_memory_index_hooks(&kHooks); }

// The generation is captured now, so a database switch between scheduling and running cancels the
// run. A second request before the worker reads the first replaces it.
void schedule_asset_memory_index_prewarm_request(const AppDb& db, std::string_view reason) {
  AssetMemoryIndexPrewarmRequest request{.database_path = db.current_path(),
                                         .index_slot = db.memory_index(),
                                         .reason = std::string(reason),
                                         .switch_generation = database_switch_generation().load()};
  {
    std::lock_guard lock(prewarm_request_mutex);
    prewarm_request = std::move(request);
  }
  prewarm_dirty.store(true);
  ensure_asset_memory_index_prewarm_worker();
}

void ensure_asset_memory_index_prewarm_worker() {
  bool expected = false;
  // Losing this exchange is fine for the caller: the running worker sees the dirty flag, either in
  // its loop or in its last check.
  if (!prewarm_running.compare_exchange_strong(expected, true)) return;
  try {
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "quillmar-warm");  // Linux keeps 15 bytes of a name
      try {
        worker_loop();
      } catch (...) {
        // A failing build must never leave the running flag set.
        diagnostic_log_commands::write_stderr(std::string_view(
            "[Quillmar][db] asset_memory_index prewarm failed reason=unknown path= error=thread ended abnormally"));
        prewarm_running.store(false);
      }
    });
    worker.detach();
  } catch (const std::system_error& error) {
    // The dirty flag stays set, so the next call that manages to start a thread also serves this
    // request.
    prewarm_running.store(false);
    diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm spawn failed error={}", error.what());
  }
}

// Polls every 2 ms and returns false once the timeout has passed with work still pending. The
// timeout applies to the polling, not to the final wait for the lock.
bool wait_for_asset_memory_index_prewarm_idle(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (prewarm_running.load() || prewarm_dirty.load()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A run that has cleared the flags may still hold the lock.
  std::lock_guard lock(prewarm_lock);
  return true;
}

// A canceled run returns success, as does one that finds a current index; the worker treats
// neither as a failure. The generation is compared again after each long wait, since a switch may
// have happened during it.
Result<void> prewarm_asset_memory_index_once(const std::filesystem::path& path,
                                             const std::shared_ptr<AssetMemoryIndexSlot>& slot,
                                             std::string_view reason, uint64_t generation) {
  const auto started = Clock::now();
  if (generation != database_switch_generation().load()) {
    log_canceled(reason, path, "before_open", started);
    return ok();
  }
  std::lock_guard run_lock(prewarm_lock);
  // Waiting for the lock can last as long as another run's whole build.
  if (generation != database_switch_generation().load()) {
    log_canceled(reason, path, "after_lock", started);
    return ok();
  }
  auto conn = open_configured_read_connection(path, "asset_memory_prewarm", asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  const auto tuning = current_tuning();
  for (int attempt = 1; attempt <= ASSET_MEMORY_PREWARM_ATTEMPTS; ++attempt) {
    auto v1 = catalogue_version(*conn);
    if (!v1) return err(v1.error());
    {
      // Locked just for the check, so that queries can use the slot while the build runs.
      std::lock_guard slot_lock(slot->mutex);
      if (slot_holds_current(*slot, path, *v1)) return ok();
    }
    const bool metadata = asset_memory_index_metadata_enabled();
    diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index rebuild start version={} metadata_enabled={} concurrent=true path={}",
                 *v1, metadata, path_text(path));
    const auto build_started = Clock::now();
    // Carries the index out of the callback, which itself can return only success or an error.
    std::optional<Result<AssetMemoryIndex>> built;
    auto under_deadline = with_asset_memory_index_timeout(*conn, [&](const Connection& c) -> Result<void> {
      built.emplace(build_asset_memory_index_with_mode(path, AssetMemoryBuildMode::Concurrent, c,
                                                       ASSET_MEMORY_ROWS_PER_SLICE, build_started, *v1, tuning.build));
      if (!*built) return err(built->error());
      return ok();
    });
    if (!under_deadline) return err(under_deadline.error());
    // Runs between the build and the second version read, so a catalogue write made by this
    // callback makes the attempt stale.
    if (tuning.after_build) tuning.after_build(attempt);
    if (generation != database_switch_generation().load()) {
      log_canceled(reason, path, "after_build", started);
      return ok();
    }
    auto v2 = catalogue_version(*conn);
    if (!v2) return err(v2.error());
    auto index = std::make_shared<AssetMemoryIndex>(std::move(**built));
    // Equal versions mean no counted write happened during the build. With 7 before and 8 after,
    // the index may lack the change, and the code below decides whether to keep it or try again.
    if (*v2 == *v1) return install_index(std::move(index), *slot, path, reason, attempt, *v2, started);
    bool cold_start = false;
    {
      std::lock_guard slot_lock(slot->mutex);
      // True when the slot is empty or holds another database's index. If it already has an older
      // index of this database, that one stays and the loop builds again from a fresh version.
      cold_start = !slot->index || !same_database_path(slot->index->database_path, path);
    }
    diagnostic_log_commands::write_stderr(
        "[Quillmar][db] asset_memory_index prewarm stale reason={} attempt={} started_version={} current_version={} "
        "cold_start={} path={} elapsed_ms={}",
        reason, attempt, *v1, *v2, cold_start, path_text(path), clock::elapsed_ms(started));
    if (cold_start) {
      // Better an index the query side knows to be stale than none; a new run follows.
      prewarm_dirty.store(true);
      return install_index(std::move(index), *slot, path, reason, attempt, *v2, started);
    }
  }
  const uint64_t elapsed = clock::elapsed_ms(started);
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm gave_up reason={} attempts={} path={} elapsed_ms={}", reason,
               ASSET_MEMORY_PREWARM_ATTEMPTS, path_text(path), elapsed);
  record_prewarm_event(path, "gave_up",
                       {{"reason", std::string(reason)},
                        {"error_kind", "sustained_writes"},
                        {"attempts", std::to_string(ASSET_MEMORY_PREWARM_ATTEMPTS)},
                        {"elapsed_ms", std::to_string(elapsed)}});
  // The worker compares the error with this constant to tell exhaustion from other failures, so
  // the text must stay exactly that.
  return err(std::string(ASSET_MEMORY_PREWARM_EXHAUSTED));
}

// An earlier entry for the same database is removed first, so replacing an index does not push out
// another database's. Dropped indexes live on while someone else holds a reference.
Result<void> remember_recent_asset_memory_index(const std::shared_ptr<AssetMemoryIndex>& index) {
  std::lock_guard lock(recent_mutex);
  std::erase_if(recent_indexes, [&](const std::shared_ptr<AssetMemoryIndex>& entry) {
    return same_database_path(entry->database_path, index->database_path);
  });
  recent_indexes.push_back(index);
  while (recent_indexes.size() > RECENT_ASSET_MEMORY_INDEX_LIMIT) recent_indexes.erase(recent_indexes.begin());
  return ok();
}

// Makes no check of version or freshness; the caller has to judge whether the index is still
// usable.
std::shared_ptr<AssetMemoryIndex> recent_asset_memory_index(const std::filesystem::path& path) {
  std::lock_guard lock(recent_mutex);
  for (auto entry = recent_indexes.rbegin(); entry != recent_indexes.rend(); ++entry) {
    if (same_database_path((*entry)->database_path, path)) return *entry;
  }
  return nullptr;
}

std::vector<std::filesystem::path> recent_asset_memory_index_paths() {
  std::lock_guard lock(recent_mutex);
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : recent_indexes) paths.push_back(entry->database_path);
  return paths;
}

// Lets the holder modify the index without readers seeing it. With slot, recent list and one
// reader the count is 3, above the 2 owners, so a copy replaces it in both places and the reader
// keeps the old object. False means no copy was made; a null `held` has count 0 and also gives
// false. The lock stops `recent_asset_memory_index` from handing out a reference between count and
// swap.
bool make_asset_memory_index_exclusive(std::shared_ptr<AssetMemoryIndex>& held) {
  std::lock_guard lock(recent_mutex);
  const auto listed = std::find(recent_indexes.begin(), recent_indexes.end(), held);
  // The slot's and the recent list's references are the index's own, not readers'.
  const long owners = listed == recent_indexes.end() ? 1 : 2;
  if (held.use_count() <= owners) return false;
  auto copy = std::make_shared<AssetMemoryIndex>(*held);
  if (listed != recent_indexes.end()) *listed = copy;
  held = std::move(copy);
  return true;
}

void clear_recent_asset_memory_indexes() {
  std::lock_guard lock(recent_mutex);
  recent_indexes.clear();
}

// The setting is compared after trimming, and case matters. An unset, blank or unrecognised value
// gives the default: throttle background reasons and spare foreground ones. Returns whether the
// priority was really lowered.
bool throttle_current_thread_disk_io(std::string_view reason) {
  const char* raw = std::getenv("QUILLMAR_ASSET_PREWARM_IO_THROTTLE");
  const std::string_view setting = raw ? text::trim_unicode_white_space(raw) : std::string_view();
  if (setting == "false" || setting == "off" || setting == "0") return false;
  const bool forced = setting == "force" || setting == "all";
  if (!forced && is_foreground_reason(reason)) {
    diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm io_throttle reason={} applied=false (foreground)", reason);
    return false;
  }
  const bool applied = lower_thread_io_priority();
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm io_throttle reason={} applied={}", reason, applied);
  return applied;
}

// Offset and length pairs that cover the size without gaps or overlap. With a chunk of C bytes, a
// size of 2C + 5 gives (0, C), (C, C), (2C, 5); a size of 0 gives none.
std::vector<std::pair<uint64_t, uint64_t>> read_advice_ranges(uint64_t size) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t length = std::min(size - offset, READ_ADVICE_CHUNK_BYTES);
    ranges.emplace_back(offset, length);
    offset += length;
  }
  return ranges;
}

// Best effort: results of the advice calls are ignored, so the returned ranges are those asked
// for, not proof that they were read. A file that cannot be opened or measured gives an empty
// list.
std::vector<std::pair<uint64_t, uint64_t>> prime_file_for_sequential_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Sequential reading doubles the kernel's read-ahead window for this file.
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (size >= 0) {
    ranges = read_advice_ranges(static_cast<uint64_t>(size));
    for (const auto& [offset, length] : ranges) {
      (void)posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    }
  }
  ::close(fd);
  return ranges;
}

}  // namespace quillmar::db
