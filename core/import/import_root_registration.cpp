/*
 * Turns the folders of an import into library roots and gives the stored assets under them their
 * locators. The registration job prepares the roots, backfills the rows that still lack a locator
 * and then registers the watched folders; later steps use what the first one prepared. The
 * import's locator does the same preparation early, when the first file asks, so rows can be
 * written with their locators at once. Both paths take one process-wide lock around the
 * preparation, and it is not recursive, so neither may be entered by a thread that already holds
 * it.
 */
#include "core/import/import_root_registration.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/db/app_db.h"
#include "core/catalogue/library_roots.h"
#include "core/query/project_asset_pages.h"
#include "core/folder_watch/root_registration.h"
#include "core/import/import_batches.h"
#include "core/import/import_commands.h"
#include "core/roots/import_roots.h"
#include "core/import/import_run_records.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;
using std::chrono::steady_clock;

}  // namespace

// A function-local static is constructed at the first call, thread-safely, so the lock is usable
// whatever the order in which other static objects are set up.
std::mutex& import_root_registration_lock() {
  static std::mutex IMPORT_ROOT_REGISTRATION_LOCK;
  return IMPORT_ROOT_REGISTRATION_LOCK;
}

void spawn_import_root_registration(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                    std::optional<std::uint64_t> operation_id, std::string_view source) {
  if (paths.empty()) return;
  // The lambda captures the arguments by reference, which holds only because await_result keeps
  // this call, and so its arguments, alive until the job has ended. Dropping the wait would
  // require copies.
  app_runtime::async_runtime::spawn_blocking([&] { run_import_root_registration(app, paths, operation_id, source); })
      .await_result();
}

void run_import_root_registration(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                  std::optional<std::uint64_t> operation_id, std::string_view source) {
  // Held to the end of the function, so a second registration waits here and its elapsed time,
  // taken below, does not include that wait.
  std::lock_guard guard(import_root_registration_lock());
  const auto start = steady_clock::now();
  write_stderr(fmt::format("[Quillmar][import][portable-root][{}] background registration started roots={}", source,
                           paths.size()));

  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  std::shared_ptr<portable_paths::PortablePathResolver> resolver = app.state<portable_paths::PortablePathResolver>();

  auto prepared = portable_paths::prepare_import_roots(*db, *resolver, paths, source);
  // Without prepared roots there is nothing to match stored paths against, so the backfill and the
  // watched folders are left out too and the job ends with a "failed" event.
  if (!prepared) {
    write_stderr(
        fmt::format("[Quillmar][import][portable-root][{}] registration failed; keeping absolute paths error={}",
                    source, prepared.error()));
    if (operation_id) {
      record_import_event("audio_import.root_registration_finished", *operation_id, source,
                          {{"status", "failed"},
                           {"error_category", "portable_root"},
                           {"elapsed_ms", std::to_string(clock::elapsed_ms(start))}});
    }
    return;
  }

  // From here on a failing step is logged and the next one still runs. The "success" status
  // recorded below therefore says that the roots were prepared; a failed backfill shows as a count
  // of 0.
  std::uint64_t backfilled = 0;
  if (auto done = backfill_import_asset_locators(*db, *prepared)) {
    backfilled = *done;
  } else {
    write_stderr(
        fmt::format("[Quillmar][import][portable-root][{}] locator backfill failed error={}", source, done.error()));
  }

  // Takes the paths as requested, not the prepared roots, and does not depend on the backfill
  // having worked.
  if (auto registered = folder_watch::register_import_roots(app, *db, paths); !registered) {
    write_stderr(fmt::format("[Quillmar][folder-watch] background root registration failed: {}", registered.error()));
  }

  // The watcher's own imports leave its pending entries to the watcher.
  if (source == IMPORT_SOURCE_COMMAND) folder_watch::prune_unchanged_pending_after_import(app);

  const std::uint64_t elapsed = clock::elapsed_ms(start);
  write_stderr(fmt::format(
      "[Quillmar][import][portable-root][{}] background registration finished roots={} locator_backfilled={} "
      "elapsed_ms={}",
      source, prepared->size(), backfilled, elapsed));
  if (operation_id) {
    record_import_event("audio_import.root_registration_finished", *operation_id, source,
                        {{"status", "success"},
                         {"registered_roots", std::to_string(prepared->size())},
                         {"locator_backfilled", std::to_string(backfilled)},
                         {"elapsed_ms", std::to_string(elapsed)}});
  }
}

ImportLocator import_root_locator(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                  std::string_view source) {
  // Shared by pointer because a std::function must be copyable while a once_flag and a mutex are
  // not; copies of the returned function then use one preparation and one locator.
  struct Roots {
    std::once_flag prepared;
    std::mutex mutex;
    std::optional<portable_paths::FolderRootLocator> locator;  // nothing: the roots were not prepared
  };
  auto roots = std::make_shared<Roots>();
  // The handle, the paths and the source are copied, since the function outlives this call; a
  // captured string_view could be left pointing at freed text.
  return [app, paths, source = std::string(source), roots](const std::string& path) -> std::optional<db::PortableLocator> {
    // A normal return marks the preparation as done, also when it found no resolver or failed, so
    // it is not tried again for the next file. Threads that arrive meanwhile wait here, and
    // afterwards may read the locator without the mutex because it is not replaced any more.
    std::call_once(roots->prepared, [&] {
      std::shared_ptr<portable_paths::PortablePathResolver> resolver =
          app.try_state<portable_paths::PortablePathResolver>();
      if (!resolver) return;
      // Covers the preparation alone and is released when the lambda ends, so a registration
      // elsewhere is not held up for the whole import.
      std::lock_guard guard(import_root_registration_lock());
      auto prepared = portable_paths::prepare_import_roots(*app.state<db::AppDb>(), *resolver, paths, source);
      if (!prepared) {
        write_stderr(fmt::format(
            "[Quillmar][import][portable-root][{}] roots not prepared for the import; rows keep absolute paths "
            "until the registration error={}",
            source, prepared.error()));
        return;
      }
      if (!prepared->empty()) roots->locator.emplace(std::move(*prepared));
    });
    if (!roots->locator) return std::nullopt;
    // One file at a time uses the locator, which is shared by the threads that call this function.
    std::lock_guard lock(roots->mutex);
    auto located = roots->locator->locate(std::filesystem::path(path));
    if (!located) return std::nullopt;
    return std::move(*located);
  };
}

Result<std::uint64_t> backfill_import_asset_locators(const db::AppDb& db,
                                                     const std::vector<portable_paths::RootCandidate>& roots) {
  if (roots.empty()) return std::uint64_t{0};
  // After a first import this rewrites every new row once more: with the import's bounded
  // cache and no memory map, not the steady state's, whose memory follows the library's size.
  ImportWriteSettings settings(db);
  std::uint64_t total = 0;
  // The cursor moves by row id, not by offset: updated rows leave the legacy list while uncovered
  // ones stay in it. With consecutive ids, 4500 legacy rows come as pages of 2000, 2000 and 500,
  // and an empty fourth page ends the loop.
  std::int64_t after_rowid = 0;
  while (true) {
    auto page = db::list_legacy_assets_page(db, after_rowid, LEGACY_LOCATOR_BACKFILL_PAGE_SIZE);
    if (!page) return err(page.error());
    if (page->empty()) break;

    std::vector<LegacyAssetLocatorUpdate> updates;
    for (const auto& row : *page) {
      // Rows under none of the roots stay legacy until a later registration covers them.
      auto locator = portable_paths::locate_lexical_path(roots, std::filesystem::path(row.path));
      if (locator) updates.emplace_back(row.id, std::move(*locator));
    }
    if (!updates.empty()) {
      auto counts = db::assign_legacy_asset_locators(db, updates);
      if (!counts) return err(counts.error());
      total = numbers::saturating_add(total, counts->first);
    }
    // Moves on even when no row of the page got a locator; otherwise a page lying wholly outside
    // the roots would be read forever. It relies on the page being in row id order.
    after_rowid = page->back().rowid;
  }
  if (total > 0) {
    // Folded in now, while the run's settings hold: otherwise the next small write (the
    // next import's run record) pays for copying every rewritten row.
    if (auto done = db.checkpoint_wal("locator_backfill"); !done) {
      write_stderr(fmt::format("[Quillmar][import] wal checkpoint after locator backfill failed: {}", done.error()));
    }
    db.schedule_asset_memory_index_prewarm("legacy_locator_backfill");
  }
  return total;
}

}  // namespace quillmar::import_commands
