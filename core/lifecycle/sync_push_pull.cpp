#include "core/lifecycle/sync_push_pull.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/database_files_ops.h"
#include "core/db/database_switch.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/migrations.h"
#include "core/db/operations_in_progress.h"
#include "core/db/schema_inspection.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/lifecycle/sync_config.h"
#include "core/lifecycle/sync_sidecar.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameTakenMessage = "保留两者使用的数据库名称刚刚被占用，请重试。";
constexpr std::string_view kMissingPayloadMessage = "同步快照缺少主库文件。";
constexpr std::string_view kPushSnapshotKind = "sync-push";

std::mutex& push_seam_mutex() {
  static std::mutex mutex;
  return mutex;
}
detail::SyncPushSeam& push_seam() {
  static detail::SyncPushSeam seam;
  return seam;
}
void at_push_step(detail::SyncPushStep step) {
  detail::SyncPushSeam seam;
  {
    std::lock_guard lock(push_seam_mutex());
    seam = push_seam();
  }
  if (seam) seam(step);
}

// The "-wal" and "-shm" a checking connection may leave beside a snapshot.
void remove_database_companions(const fs::path& path) {
  std::error_code ec;
  fs::remove(database_sidecar_path(path, "wal"), ec);
  fs::remove(database_sidecar_path(path, "shm"), ec);
}

Result<void> flush_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    return err(fmt::format("failed to sync target file: {}", sync_system_error_text(errno)));
  }
  return ok();
}

Result<std::string> sync_name(const fs::path& database, const std::optional<std::string>& target_name) {
  return sanitize_database_name(target_name ? std::string_view(*target_name) : database_stem_name(database));
}

// The payload: a checked VACUUM INTO snapshot of the open library, in the sync folder
// under a hidden temporary name, flushed to the disk.
Result<SyncBundleTemp> snapshot_payload(const Connection& conn, const fs::path& folder, const std::string& file_name) {
  const fs::path temp = folder / sync_bundle_temp_file_name(file_name, "push");
  auto vacuumed = vacuum_database_into(conn, temp, kPushSnapshotKind);
  remove_database_companions(temp);
  if (vacuumed) vacuumed = flush_file(temp);
  if (!vacuumed) {
    std::error_code ec;
    fs::remove(temp, ec);
    return err(vacuumed.error());
  }
  std::error_code ec;
  const auto size = fs::file_size(temp, ec);
  return SyncBundleTemp{.file_name = file_name, .temp_path = temp, .size = ec ? 0 : static_cast<uint64_t>(size)};
}

// Copies the given sources into `folder` with `label`; on failure nothing is left.
Result<std::vector<SyncBundleTemp>> copy_sync_sources(const std::vector<SyncBundleSource>& sources,
                                                     const fs::path& folder, std::string_view label) {
  std::vector<SyncBundleTemp> temps;
  temps.reserve(6);
  for (const auto& source : sources) {
    auto copied = copy_sync_bundle_file(source.source, folder, source.file_name, label);
    if (!copied) {
      cleanup_sync_bundle_temps(temps);
      return err(copied.error());
    }
    temps.push_back(std::move(*copied));
  }
  return temps;
}

// Renames every copy into place, in order; on failure the remaining copies are removed.
Result<void> install_sync_copies(const std::vector<SyncBundleTemp>& temps, const fs::path& folder, bool observe) {
  for (std::size_t k = 0; k < temps.size(); ++k) {
    if (auto replaced = replace_sync_file(temps[k].temp_path, folder / temps[k].file_name); !replaced) {
      cleanup_sync_bundle_temps({temps.begin() + static_cast<std::ptrdiff_t>(k), temps.end()});
      return err(replaced.error());
    }
    if (observe) at_push_step(detail::SyncPushStep::renamed);
  }
  return ok();
}

Result<void> record_sync(const AppDb& db, const fs::path& sync_folder) {
  if (auto stored = set_db_sync_folder(db, database_path_text(sync_folder)); !stored) return stored;
  return mark_db_sync_completed(db);
}

constexpr DatabaseCheckTexts kPullCheckTexts = {.check_failed = "同步包数据库完整性检查失败：{}",
                                                .damaged = "同步包数据库已损坏：quick_check={}",
                                                .not_library = "同步包不是有效的 Quillmar 数据库：缺少 {} 表。",
                                                .unreadable = "同步包数据库已损坏：{}"};

// The pulled library must be one this program can open before it replaces anything.
Result<void> validate_pulled_database(const fs::path& path) {
  return validate_library_file(path, "sync pull", kPullCheckTexts);
}

// A failure of the pull's own reading of its copy, in the words of the checks.
std::string pull_check_failure(std::string_view error) {
  return library_check_failure_text(kPullCheckTexts, kPullCheckTexts.check_failed, error);
}

// Whether the bundle's "-wal" is part of what was pushed: a sidecar that describes this
// payload lists it with its size. A log it does not list is a stale or foreign file (a
// push never leaves one), and replaying it would give a library nobody checked. Without
// a sidecar for the payload the folder holds a library copied by hand, whose log is its
// own.
bool bundle_log_belongs_to_payload(const fs::path& sync_folder, const fs::path& bundle, const fs::path& log) {
  auto sidecar = read_sync_sidecar(sync_folder);
  if (!sidecar || !*sidecar || (*sidecar)->payload_file != bundle.filename().native()) return true;
  const std::string log_name = bundle.filename().native() + "-wal";
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec) return false;
  return std::any_of((*sidecar)->bundle_files.begin(), (*sidecar)->bundle_files.end(),
                     [&](const SyncBundleFile& file) { return file.file_name == log_name && file.size == size; });
}

// Folds the copied log into the private copy of the main file, so that the one file
// checked next is the whole library that will be opened. The copy's companions go.
Result<void> fold_log_into_copy(const fs::path& copy, const SyncBundleSource& log) {
  auto folded = [&]() -> Result<void> {
    auto log_copy = copy_sync_bundle_file(log.source, copy.parent_path(), log.file_name, "pull");
    if (!log_copy) return err(log_copy.error());
    std::error_code ec;
    fs::rename(log_copy->temp_path, database_sidecar_path(copy, "wal"), ec);
    if (ec) {
      fs::remove(log_copy->temp_path, ec);
      return err(fmt::format("failed to prepare pulled database log: {}", system_errors::error_text(ec)));
    }
    // Not a URI and never created: the copy is a plain file name that exists.
    auto conn = Connection::open(copy.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return err(pull_check_failure(conn.error()));
    auto checkpoint = checkpoint_wal_truncate(*conn);
    if (!checkpoint) return err(pull_check_failure(checkpoint.error()));
    if (checkpoint->busy != 0) return err(pull_check_failure("database is busy"));
    return ok();
  }();
  remove_database_companions(copy);
  return folded;
}

// Closes the open library's connections by making an empty in-memory library current,
// and waits for the background work that may still read its files.
Result<void> switch_to_placeholder(AppDb& db) {
  auto conn = open_startup_database_connection(":memory:");
  if (!conn) return err(fmt::format("failed to prepare database pull: {}", conn.error()));
  auto cache = WaveformCacheStore::open_for_database(":memory:");
  if (!cache) return err(fmt::format("failed to prepare database pull: {}", cache.error()));
  db.replace_current_database(":memory:", std::move(*conn), std::move(*cache));
  if (const auto* hooks = installed_asset_memory_index_hooks(); hooks && hooks->wait_for_prewarm_run) {
    hooks->wait_for_prewarm_run();
  }
  { std::lock_guard wait(post_switch_checkpoint_work_lock()); }
  return ok();
}

// Moves the local library at `target` (no connection of ours open on it) into "Deleted
// Databases", its log folded in first; the path it went to, or nothing when there was
// no library there.
Result<std::optional<fs::path>> keep_replaced_library(const fs::path& target, const std::string& name) {
  if (!is_regular_sync_file(target)) return std::optional<fs::path>{};
  auto deleted = move_closed_database_to_deleted(target, target.parent_path() / DELETED_DATABASES_FOLDER, name);
  if (!deleted) return err(deleted.error());
  return std::optional<fs::path>(*deleted);
}

// The bundle's files for one library, sorted by where a pull puts them.
struct PullSources {
  std::vector<SyncBundleSource> main;
  std::optional<SyncBundleSource> log;
  std::vector<SyncBundleSource> cache;
};

// Only the main file is installed, with the bundle's own log folded in first: what is
// checked is then exactly what opens. The bundle's "-wal" and "-shm" never land beside
// it, where SQLite would replay a log nobody checked.
PullSources split_pull_sources(const fs::path& bundle, const std::string& name, const std::string& local_file) {
  const std::string log_file = local_file + "-wal";
  const std::string shared_memory_file = local_file + "-shm";
  PullSources sources;
  for (auto& source : sync_bundle_sources_for_name(bundle, name)) {
    if (source.file_name == local_file) {
      sources.main.push_back(std::move(source));
    } else if (source.file_name == log_file) {
      sources.log = std::move(source);
    } else if (source.file_name != shared_memory_file) {
      sources.cache.push_back(std::move(source));
    }
  }
  return sources;
}

// Copies the bundle into `folder` as temporaries: the main file checked (its log folded
// in first), then the cache files. Nothing of the local folder's libraries changes yet.
Result<std::vector<SyncBundleTemp>> copy_checked_pull(const fs::path& sync_folder, const fs::path& bundle,
                                                      const fs::path& folder, const PullSources& sources) {
  auto copied = copy_sync_sources(sources.main, folder, "pull");
  if (!copied) return err(copied.error());
  std::vector<SyncBundleTemp> temps = std::move(*copied);
  const fs::path main_copy = temps.front().temp_path;
  auto valid = [&]() -> Result<void> {
    if (sources.log && bundle_log_belongs_to_payload(sync_folder, bundle, sources.log->source)) {
      if (auto folded = fold_log_into_copy(main_copy, *sources.log); !folded) return folded;
    }
    auto checked = validate_pulled_database(main_copy);
    remove_database_companions(main_copy);
    return checked;
  }();
  if (!valid) {
    cleanup_sync_bundle_temps(temps);
    return err(valid.error());
  }
  std::error_code size_ec;
  if (const auto size = fs::file_size(main_copy, size_ec); !size_ec) temps.front().size = size;
  auto cache_copies = copy_sync_sources(sources.cache, folder, "pull");
  if (!cache_copies) {
    cleanup_sync_bundle_temps(temps);
    return err(cache_copies.error());
  }
  for (auto& copy : *cache_copies) temps.push_back(std::move(copy));
  return temps;
}

// Opens the library that was open before the pull again, when the pull closed it.
std::string reopen_after_failed_pull(AppDb& db, bool replaces_open, const fs::path& current, std::string message) {
  if (replaces_open) {
    if (auto reopened = db.switch_database_path(current); !reopened) {
      message = fmt::format("{}; failed to reopen database: {}", message, reopened.error());
    }
  }
  return message;
}

// After a failure: removes every file the pull installed (all of them copies of the
// bundle), puts back the library it set aside, if any, and opens the open one again.
Result<SyncResultDto> restore_after_failed_pull(AppDb& db, const fs::path& target, const std::optional<fs::path>& kept,
                                                bool replaces_open, const fs::path& current, const std::string& error) {
  std::string message = error;
  remove_database_bundle(target);
  waveform_cache::remove_waveform_cache_bundle(target);
  if (kept) {
    if (auto back = move_database_bundle(*kept, target); !back) {
      message = fmt::format("{}; failed to put back replaced database: {}", message, back.error());
    }
  }
  return err(reopen_after_failed_pull(db, replaces_open, current, std::move(message)));
}

}  // namespace

Result<SyncResultDto> sync_push_to_folder_with_target_name(AppDb& db, const fs::path& sync_folder,
                                                           const std::optional<std::string>& target_name) {
  DatabaseLifecycleGuard lifecycle("database_sync_push");
  const auto started = std::chrono::steady_clock::now();
  const fs::path current = db.current_path();
  auto name = sync_name(current, target_name);
  if (!name) return err(name.error());
  std::error_code ec;
  fs::create_directories(sync_folder, ec);
  if (ec) return err(fmt::format("failed to create sync folder: {}", system_errors::error_text(ec)));
  if (target_name && sync_bundle_name_exists(sync_folder, *name)) return err(std::string(kNameTakenMessage));
  // Recorded before anything is written there: a first push that is killed has not yet
  // made this the library's sync folder, which the start-up clean-up knows.
  const OperationFolderRecord in_progress(sync_folder);
  remove_stale_library_operation_files(sync_folder);
  const std::string payload_file = fmt::format("{}.db", *name);
  const fs::path target = sync_folder / payload_file;

  // The library and its cache are held still only while they are copied.
  auto copied = db.with_connection([&](const Connection& conn) -> Result<std::vector<SyncBundleTemp>> {
    return db.with_waveform_cache([&](WaveformCacheStore& store) -> Result<std::vector<SyncBundleTemp>> {
      return store.with_sync_snapshot([&]() -> Result<std::vector<SyncBundleTemp>> {
        std::vector<SyncBundleTemp> temps;
        // A library reached through a link (or kept in memory) has no payload to push.
        if (!is_regular_sync_file(current)) return temps;
        auto payload = snapshot_payload(conn, sync_folder, payload_file);
        if (!payload) return err(payload.error());
        temps.push_back(std::move(*payload));
        std::vector<SyncBundleSource> cache_sources;
        for (auto& source : sync_bundle_sources_for_name(current, *name)) {
          if (source.file_name.starts_with(payload_file)) continue;  // the library's own files
          // The cache's shared memory is SQLite's, rebuilt from the log by whoever opens the
          // copy; opening it here would drop the locks the cache's connection holds on it.
          if (source.file_name.ends_with("-shm")) continue;
          cache_sources.push_back(std::move(source));
        }
        auto cache_copies = copy_sync_sources(cache_sources, sync_folder, "push");
        if (!cache_copies) {
          cleanup_sync_bundle_temps(temps);
          return err(cache_copies.error());
        }
        for (auto& copy : *cache_copies) temps.push_back(std::move(copy));
        return temps;
      });
    });
  });
  if (!copied) return err(copied.error());
  const std::vector<SyncBundleTemp> temps = std::move(*copied);
  const SyncBundleTemp* payload = find_sync_bundle_temp(temps, payload_file);
  if (!payload) {
    cleanup_sync_bundle_temps(temps);
    return err(std::string(kMissingPayloadMessage));
  }
  at_push_step(detail::SyncPushStep::copied);

  std::vector<SyncBundleFile> bundle_files;
  for (const auto& temp : temps) bundle_files.push_back({.file_name = temp.file_name, .size = temp.size, .sha256 = ""});
  const uint64_t payload_size = payload->size;

  remove_stale_sync_bundle_files(sync_folder, *name, temps);
  at_push_step(detail::SyncPushStep::stale_removed);
  if (auto installed = install_sync_copies(temps, sync_folder, true); !installed) return err(installed.error());

  const SyncSidecar sidecar{.db_name = *name,
                            .source_machine_id = sync_machine_id(),
                            .source_machine_name = sync_machine_name(),
                            .synced_at = sync_timestamp_now(),
                            .payload_file = payload_file,
                            .payload_sha256 = "",
                            .payload_size = payload_size,
                            .bundle_sha256 = std::nullopt,
                            .bundle_files = std::move(bundle_files)};
  if (auto written = write_sync_sidecar(sync_folder, sidecar); !written) return err(written.error());
  at_push_step(detail::SyncPushStep::sidecar_written);
  if (auto recorded = record_sync(db, sync_folder); !recorded) return err(recorded.error());

  log::write_stderr(fmt::format("[Quillmar][db] sync push path={} elapsed_ms={}", database_path_text(target),
                                clock::elapsed_ms(started)));
  return SyncResultDto{.message = "库已同步到盘。", .path = database_path_text(target)};
}

Result<SyncResultDto> sync_pull_from_folder_with_target_name(AppDb& db, const fs::path& sync_folder,
                                                             const std::optional<std::string>& target_name) {
  DatabaseLifecycleGuard lifecycle("database_sync_pull");
  const auto started = std::chrono::steady_clock::now();
  auto bundle = discover_sync_database_path(sync_folder);
  if (!bundle) return err(bundle.error());
  auto stem = sanitize_database_name(database_stem_name(*bundle));
  if (!stem) return err(stem.error());
  auto name = sanitize_database_name(target_name ? std::string_view(*target_name) : std::string_view(*stem));
  if (!name) return err(name.error());
  const std::string local_file = fmt::format("{}.db", *name);

  const fs::path current = db.current_path();
  if (!current.has_parent_path()) return err("无法确定数据库目录");
  const fs::path folder = current.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create database directory: {}", system_errors::error_text(ec)));
  const fs::path target = folder / local_file;
  if (target_name && sync_bundle_name_exists(folder, *name)) return err(std::string(kNameTakenMessage));
  const OperationFolderRecord in_progress(folder);
  remove_stale_library_operation_files(folder);

  const PullSources sources = split_pull_sources(*bundle, *name, local_file);
  if (sources.main.empty()) return err(std::string(kMissingPayloadMessage));
  auto copied = copy_checked_pull(sync_folder, *bundle, folder, sources);
  if (!copied) return err(copied.error());
  std::vector<SyncBundleTemp> temps = std::move(*copied);

  // From here on files of the local folder change. The open library is closed first
  // when it is the one being replaced.
  const bool replaces_open = target == current || fs::equivalent(target, current, ec);
  // A maintenance pass still running on the library about to be replaced would write
  // into it, or bring it back, while it moves.
  auto passes_held = hold_background_database_maintenance(target);
  if (!passes_held) {
    cleanup_sync_bundle_temps(temps);
    return err(passes_held.error());
  }
  if (replaces_open) {
    if (auto placed = switch_to_placeholder(db); !placed) {
      cleanup_sync_bundle_temps(temps);
      return err(placed.error());
    }
  }

  auto kept = keep_replaced_library(target, *name);
  if (!kept) {
    // Nothing was installed: the library at the target is still the old one.
    cleanup_sync_bundle_temps(temps);
    return err(reopen_after_failed_pull(db, replaces_open, current, kept.error()));
  }
  remove_stale_sync_bundle_files(folder, *name, temps);
  if (auto installed = install_sync_copies(temps, folder, false); !installed) {
    return restore_after_failed_pull(db, target, *kept, replaces_open, current, installed.error());
  }
  if (auto switched = db.switch_database_path(target); !switched) {
    return restore_after_failed_pull(db, target, *kept, replaces_open, current, switched.error());
  }
  if (auto recorded = record_sync(db, sync_folder); !recorded) return err(recorded.error());

  log::write_stderr(fmt::format("[Quillmar][db] sync pull path={} elapsed_ms={}", database_path_text(target),
                                clock::elapsed_ms(started)));
  return SyncResultDto{.message = "已从盘拉取库并切换。", .path = database_path_text(target)};
}

namespace detail {
void set_sync_push_seam(SyncPushSeam seam) {
  std::lock_guard lock(push_seam_mutex());
  push_seam() = std::move(seam);
}
}  // namespace detail

}  // namespace quillmar::db
