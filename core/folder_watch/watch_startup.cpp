/*
 * Brings the watcher up for the library in use and reports how that went. The enabled setting
 * picks the route: a failed read ends the start with nothing bound, a disabled watcher still gets
 * its runtime bound, and a very large database is bound without tidying or checking the folders.
 * The full route cleans up and checks the folders, reads and then sets the scan sentinel, and only
 * then rebuilds. Its failures are logged and do not stop it, so it ends as "ready" even when the
 * rebuild failed.
 */
#include "core/folder_watch/watch_startup.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/folder_watch/reconciliation.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::folder_watch {

std::string initialize(const app_runtime::AppHandle& app) {
  using log::write_stderr;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] { return std::to_string(clock::elapsed_ms(started)); };
  // Every return goes through here, so the finish event is recorded once per call; `extra` lands
  // between the status and the elapsed time.
  auto finish = [&](std::string status, log::Fields extra = {}) {
    log::Fields fields{{"status", status}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    fields.emplace_back("elapsed_ms", elapsed_ms());
    log::record_app_event("folder_watch.initialize.finish", fields);
    return status;
  };

  log::record_app_event("folder_watch.initialize.start", {});
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();

  auto enabled = db::folder_watch_enabled(*db);
  // Two different tests: `!enabled` is a read that failed, `!*enabled` below is a setting that is
  // off.
  if (!enabled) {
    write_stderr(fmt::format("[Quillmar][folder-watch] startup setting read failed: {}", enabled.error()));
    return finish("setting_read_failed");
  }
  if (!*enabled) {
    if (auto bound = manager->rebuild_inner(app, *db, false, std::nullopt, false); !bound) {
      write_stderr(fmt::format("[Quillmar][folder-watch] startup disabled runtime bind failed: {}", bound.error()));
      return finish("disabled_bind_failed");
    }
    write_stderr(fmt::format("[Quillmar][folder-watch] startup bound runtime reason=disabled elapsed_ms={}", elapsed_ms()));
    return finish("ready_disabled");
  }

  std::filesystem::path database_path;
  // A path that cannot be read stays empty, which skips the size test and leaves the start on the
  // full route.
  try {
    database_path = db->current_path();
  } catch (const std::exception& e) {
    write_stderr(fmt::format("[Quillmar][folder-watch] startup database path read failed: {}", e.what()));
  }
  if (!database_path.empty() && startup_auto_initialize_too_large(database_path)) {
    write_stderr(fmt::format(
        "[Quillmar][folder-watch] startup skipping asset-root discovery reason=large_database path={} elapsed_ms={}",
        utf8::to_valid(database_path.native()), elapsed_ms()));
    if (auto bound = manager->rebuild_inner(app, *db, true, std::nullopt, false); !bound) {
      write_stderr(fmt::format("[Quillmar][folder-watch] large-database startup failed: {}", bound.error()));
      return finish("large_database_bind_failed");
    }
    return finish("ready_large_database");
  }

  // Runs before the listing, so folders removed here are not resolved below.
  if (auto removed = remove_overly_broad_watched_folders(*db); !removed) {
    write_stderr(fmt::format("[Quillmar][folder-watch] startup overly-broad root cleanup failed: {}", removed.error()));
  }
  if (auto records = db::list_enabled_watched_folder_records(*db); !records) {
    write_stderr(fmt::format("[Quillmar][folder-watch] startup availability check failed: {}", records.error()));
  } else {
    std::vector<std::string> paths;
    for (const auto& record : *records) paths.push_back(record.path);
    // Resolving records each root's reachability on its row and in the event log.
    (void)classify_rescan_roots(app, *db, paths);
  }
  bool recovery_pending = false;
  // Must come before the mark below: once this run has set the sentinel, finding it set no longer
  // tells anything about the last run.
  if (auto sentinel = db::read_folder_watch_scan_in_progress(*db); !sentinel) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to read scan_in_progress sentinel: {}", sentinel.error()));
  } else if (*sentinel) {
    recovery_pending = true;
    write_stderr("[Quillmar][folder-watch] previous launch died mid-scan");
  }
  if (auto marked = db::mark_folder_watch_scan_started(*db); !marked) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to set scan_in_progress sentinel: {}", marked.error()));
  }
  if (auto built = manager->rebuild_inner(app, *db, true, std::nullopt, false); !built) {
    write_stderr(fmt::format("[Quillmar][folder-watch] startup failed: {}", built.error()));
  }
  // Sent after the rebuild, whether or not it succeeded; no path and zero counts go with it.
  if (recovery_pending) emit_folder_watch_changed(app, "", "recovery", 0, 0);
  return finish("ready", {{"recovery_pending", recovery_pending ? "true" : "false"}});
}

}  // namespace quillmar::folder_watch
