/*
 * Runs one artwork job at a time over many assets and publishes its progress as a (processed,
 * total) pair. The blocking entry points and the two whole-library commands all end in
 * `run_artwork_job_with`, which takes the job lock, turns exceptions into errors and calls
 * `run_locked_job`. That function first resolves stored paths on a pool of workers, then hands the
 * pairs to a batch runner that extracts and stores. The resolve phase fills the first half of the
 * progress range and the extraction phase the second. The progress has a mutex of its own, so a
 * reader never waits for a running job.
 */
#include "core/import/artwork_jobs.h"
#include "core/db/app_db.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/roots/asset_paths.h"
#include "core/db/query_settings.h"
#include "core/annotations/artwork_rows.h"
#include "core/query/asset_query_files.h"
#include "core/db/connection.h"
#include "core/catalogue/library_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_events.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::import_commands {
namespace {

using log::write_stderr;
using metadata_commands::ResolvedArtworkPath;

// One job at a time in the process; a job that cannot take it at once is skipped.
std::mutex ARTWORK_EXTRACTION_LOCK;

// Guards `ARTWORK_PROGRESS` alone and is held just long enough to copy the value, unlike the
// extraction lock, which a job keeps for its whole run.
std::mutex ARTWORK_PROGRESS_MUTEX;
ArtworkProgress ARTWORK_PROGRESS;

// Stops at the largest 64-bit value instead of wrapping. The test divides rather than multiplies,
// so it cannot overflow itself, and a zero `a` skips it because the division would be undefined.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Used for log text: an empty list becomes "-", so the field is never blank, and {"a", "b"}
// becomes "a | b".
std::string joined_or_dash(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += " | ";
    out += item;
  }
  return out;
}

// `hardware_concurrency` may return 0 when the count is unknown, and 4 workers are used then.
// Otherwise the core count is capped: 8 cores give 8 workers, 32 cores give 24.
std::size_t resolve_worker_count() {
  const unsigned parallelism = std::thread::hardware_concurrency();
  if (parallelism == 0) return 4;
  return std::min<std::size_t>(parallelism, MAX_ARTWORK_RESOLVE_WORKERS);
}

// Resolves stored paths on a read-only connection of the worker's own, so resolution does
// not queue behind the database layer's shared connections; without one it falls back to
// the database's own lookups.
class ResolveWorker {
 public:
  ResolveWorker(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver, std::string_view source)
      : db_(db), resolver_(resolver), source_(source) {
    // A failed open is not reported as an error. `conn_` stays empty, and the call operator tests
    // it for each path to choose the lookup.
    if (auto conn = db::open_configured_read_connection(db.current_path(), "artwork_resolve_worker",
                                                        db::asset_query_mmap_policy())) {
      conn_ = std::move(*conn);
    }
  }

  std::optional<ResolvedArtworkPath> operator()(const std::string& stored_path) {
    auto resolved = conn_ ? portable_paths::resolve_asset_path_on_conn(conn_, resolver_, stored_path)
                          : portable_paths::resolve_asset_path_inner(db_, resolver_, stored_path, false);
    if (!resolved) {
      // A path that cannot be resolved is logged and dropped with an empty result, so one bad row
      // does not end the job.
      write_stderr(fmt::format("[Quillmar][import][artwork][{}] path resolve failed path={} error={}", source_,
                               stored_path, resolved.error()));
      return std::nullopt;
    }
    return ResolvedArtworkPath{stored_path,
                               utf8::to_valid(resolved->absolute_path.native(), utf8::Invalid::replace_byte)};
  }

 private:
  const db::AppDb& db_;
  const portable_paths::PortablePathResolver& resolver_;
  std::string_view source_;
  db::Connection conn_;
};

// The caller must hold the extraction lock. The progress is cleared here on the two successful
// exits; on an error or an exception it is left set, and `run_artwork_job_with` clears it.
Result<std::uint64_t> run_locked_job(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                     const ArtworkJobPaths& paths, const std::vector<std::string>& search_roots,
                                     std::string_view source, const ArtworkBatchRunner& batch) {
  // The total counts the requested paths, not the resolved ones, and stays the same through both
  // phases, so the scale does not shift when some paths fail to resolve.
  const std::uint64_t total = paths.size();
  set_artwork_progress(std::pair{std::uint64_t{0}, total});
  const std::string roots_text = joined_or_dash(search_roots);
  write_stderr(fmt::format("[Quillmar][import][artwork][{}] extraction started paths={} search_roots={} roots={}",
                           source, total, search_roots.size(), roots_text));
  log::record_app_event("artwork.extract.start", {{"source", std::string(source)},
                                                  {"requested", std::to_string(total)},
                                                  {"search_root_count", std::to_string(search_roots.size())},
                                                  {"search_roots", roots_text}});

  std::vector<ResolvedArtworkPath> pairs;
  pairs.reserve(paths.size());
  // In the same text form as a resolved path.
  for (const std::string& path : paths.just_read) {
    pairs.push_back(ResolvedArtworkPath{path, utf8::to_valid(path, utf8::Invalid::replace_byte)});
  }
  if (!paths.resolved.empty()) {
    Result<void> resolved = artwork_store::detail::run_pooled<std::string, ResolvedArtworkPath>(
        paths.resolved, resolve_worker_count(), "artwork resolve",
        [&] { return ResolveWorker(db, resolver, source); },
        [&](ResolvedArtworkPath pair) {
          // `pairs` already holds the just-read files, so they count towards the progress: with 10
          // of them, the first step of 64 is reached after 54 resolved paths.
          pairs.push_back(std::move(pair));
          const std::uint64_t count = pairs.size();
          if (count % ARTWORK_PROGRESS_STEP == 0 || count == total) {
            set_artwork_progress(std::pair{artwork_resolve_progress(count, total), total});
          }
        });
    if (!resolved) return err(resolved.error());
  }

  // None of the paths could be resolved. This is a success with nothing stored, and the batch is
  // not called.
  if (pairs.empty()) {
    set_artwork_progress(std::nullopt);
    write_stderr(fmt::format("[Quillmar][import][artwork][{}] extraction finished stored=0 resolved=0", source));
    return 0;
  }
  std::vector<std::string> samples;
  // At most the first three pairs go into the log line, which keeps it short for a large library.
  for (std::size_t i = 0; i < pairs.size() && i < 3; ++i) {
    samples.push_back(pairs[i].stored_path + " -> " + pairs[i].resolved_path);
  }
  write_stderr(fmt::format("[Quillmar][import][artwork][{}] paths resolved count={} samples={}", source, pairs.size(),
                           joined_or_dash(samples)));
  // Paths that failed to resolve leave the count short of the total, so the halfway mark is set
  // explicitly before extraction starts.
  set_artwork_progress(std::pair{total / 2, total});

  auto stored = batch(db, pairs, search_roots, total);
  if (!stored) return err(stored.error());
  set_artwork_progress(std::nullopt);
  write_stderr(fmt::format("[Quillmar][import][artwork][{}] extraction finished stored={}", source, *stored));
  return *stored;
}

// Shared body of the whole-library commands, which differ in the source label and in the query
// passed as `list_paths`. An empty list returns before the search roots are read and without an
// event. Otherwise the change event is sent after each successful return, even when 0 images were
// stored or the job was skipped because another one was running.
Result<std::uint64_t> run_user_mode(const app_runtime::AppHandle& app, std::string_view source,
                                    Result<std::vector<std::string>> (*list_paths)(const db::AppDb&)) {
  auto db = app.state<db::AppDb>();
  auto resolver = app.state<portable_paths::PortablePathResolver>();
  auto paths = list_paths(*db);
  if (!paths) return err(paths.error());
  if (paths->empty()) return 0;
  std::vector<std::string> roots = artwork_folder_search_roots(*db);
  auto stored = run_artwork_extraction_blocking(*db, *resolver, std::move(*paths), roots, source);
  if (!stored) return err(stored.error());
  emit_artwork_changed(app, *stored, source);
  return *stored;
}

}  // namespace

// Scales the resolved count to the first half of the range. With 64 of 200 paths this gives 64 *
// 100 / 200 = 32, and with all 200 it gives 100. `pairs` is capped at `total`, and a zero total
// returns early to avoid dividing by zero.
std::uint64_t artwork_resolve_progress(std::uint64_t pairs, std::uint64_t total) {
  if (total == 0) return 0;
  return std::min(total, saturating_mul(std::min(pairs, total), total / 2) / total);
}

// Starts at half of `total` and spreads the rest over the files. With 64 of 200 files and a total
// of 200, the step is 64 * 100 / 200 = 32 and the result 132. Using `total - half` rather than
// `half` lets an odd total finish exactly: for 5 the halves are 2 and 3, so 5 of 5 files give 5.
// With no files the divisor becomes 1 and the result stays at the halfway mark.
std::uint64_t artwork_extraction_phase_progress(std::uint64_t outcomes, std::uint64_t pair_count,
                                                std::uint64_t total) {
  const std::uint64_t half = total / 2;
  const std::uint64_t n = std::max<std::uint64_t>(pair_count, 1);
  const std::uint64_t step = saturating_mul(std::min(outcomes, pair_count), total - half) / n;
  return std::min(total, half + std::min(step, total - half));
}

ArtworkProgress artwork_extraction_progress() {
  std::lock_guard lock(ARTWORK_PROGRESS_MUTEX);
  return ARTWORK_PROGRESS;
}

void set_artwork_progress(ArtworkProgress progress) {
  std::lock_guard lock(ARTWORK_PROGRESS_MUTEX);
  ARTWORK_PROGRESS = progress;
}

// Watched folders come first and are added as they are. Asset roots are skipped when empty or when
// the same text is already listed. The comparison is by exact string, so two spellings of one
// folder both stay in; `FolderArtworkLookup` later merges them by path.
std::vector<std::string> artwork_folder_search_roots(const db::AppDb& db) {
  std::vector<std::string> roots;
  if (auto folders = db::list_enabled_watched_folder_records(db)) {
    for (db::WatchedFolderRecord& folder : *folders) roots.push_back(std::move(folder.path));
  }
  if (auto asset_roots = db::list_active_asset_root_paths(db)) {
    for (std::string& root : *asset_roots) {
      if (root.empty() || std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
      roots.push_back(std::move(root));
    }
  }
  return roots;
}

Result<std::uint64_t> run_artwork_extraction_with(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  std::vector<std::string> stored_paths,
                                                  const std::vector<std::string>& search_roots,
                                                  std::string_view source, const ArtworkBatchRunner& batch) {
  return run_artwork_job_with(db, resolver, ArtworkJobPaths{.just_read = {}, .resolved = std::move(stored_paths)},
                              search_roots, source, batch);
}

Result<std::uint64_t> run_artwork_job_with(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                           ArtworkJobPaths paths, const std::vector<std::string>& search_roots,
                                           std::string_view source, const ArtworkBatchRunner& batch) {
  if (paths.size() == 0) return 0;
  // The lock is held while `batch` runs, so a batch must not start another job on the same thread:
  // a `std::mutex` may not be tried again by the thread that owns it.
  std::unique_lock lock(ARTWORK_EXTRACTION_LOCK, std::try_to_lock);
  if (!lock.owns_lock()) {
    write_stderr(fmt::format("[Quillmar][import][artwork][{}] extraction already in progress; skipped", source));
    return 0;
  }
  // Whatever ends the job, the lock is released on return and the progress cleared, so
  // a failed job never blocks the jobs after it.
  Result<std::uint64_t> result = err("artwork extraction ended abnormally");
  try {
    result = run_locked_job(db, resolver, paths, search_roots, source, batch);
  } catch (const std::exception& e) {
    result = err(std::string("artwork extraction ended abnormally: ") + e.what());
  } catch (...) {
    result = err("artwork extraction ended abnormally: unknown error");
  }
  // Covers returned errors and caught exceptions alike. The lock is still held here, so the
  // progress being cleared cannot belong to a later job.
  if (!result) {
    set_artwork_progress(std::nullopt);
    write_stderr(fmt::format("[Quillmar][import][artwork][{}] extraction failed: {}", source, result.error()));
  }
  return result;
}

Result<std::uint64_t> run_artwork_extraction_blocking(const db::AppDb& db,
                                                      const portable_paths::PortablePathResolver& resolver,
                                                      std::vector<std::string> stored_paths,
                                                      const std::vector<std::string>& search_roots,
                                                      std::string_view source) {
  return run_artwork_extraction_with(db, resolver, std::move(stored_paths), search_roots, source,
                                     metadata_commands::extract_and_store_artwork_batch_with_progress);
}

Result<std::uint64_t> run_artwork_job_blocking(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                               ArtworkJobPaths paths, const std::vector<std::string>& search_roots,
                                               std::string_view source) {
  return run_artwork_job_with(db, resolver, std::move(paths), search_roots, source,
                              metadata_commands::extract_and_store_artwork_batch_with_progress);
}

Result<std::uint64_t> extract_all_artwork(const app_runtime::AppHandle& app) {
  return run_user_mode(app, ARTWORK_SOURCE_RELOAD_ALL, db::asset_paths_all);
}

Result<std::uint64_t> extract_missing_artwork(const app_runtime::AppHandle& app) {
  return run_user_mode(app, ARTWORK_SOURCE_LOAD_MISSING, db::asset_paths_missing_artwork_all);
}

Result<std::uint64_t> count_missing_artwork(const app_runtime::AppHandle& app) {
  return db::count_assets_missing_artwork(*app.state<db::AppDb>());
}

// One lookup serves all the paths, so files in the same folder share its cached listing and image.
// `extract_one_artwork` tries the embedded picture, then the sidecar, then the folders, and
// `any_of` stops at the first path that yields one.
bool any_artwork_among(const std::vector<std::string>& paths, const std::vector<std::string>& search_roots) {
  artwork_store::SharedFolderArtworkLookup lookup(search_roots);
  return std::ranges::any_of(paths, [&](const std::string& path) {
    return metadata_commands::extract_one_artwork(lookup, path, std::filesystem::path(path)).kind !=
           metadata_commands::ArtworkOutcome::Kind::None;
  });
}

Result<bool> imported_files_carry_artwork(const app_runtime::AppHandle& app, const std::vector<std::string>& paths) {
  const auto db = app.state<db::AppDb>();
  return any_artwork_among(paths, artwork_folder_search_roots(*db));
}

}  // namespace quillmar::import_commands
