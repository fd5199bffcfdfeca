#include "core/import/import_watch_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/import/artwork_jobs.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_delete.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/import/import_events.h"
#include "core/import/import_failures.h"
#include "core/import/import_root_registration.h"
#include "core/import/import_run_records.h"
#include "core/roots/portable_path_resolver.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;

// Texts (ASCII lower-cased) of failures that a retry cannot mend: the file is not audio
// we can read. The first is the start of the user sentence for unreadable audio, so
// translated and raw texts are classified alike.
constexpr std::array<std::string_view, 7> kUnreadableFailureMarkers = {
    "\xe6\x97\xa0\xe6\xb3\x95\xe8\xaf\xbb\xe5\x8f\x96\xe9\x9f\xb3\xe9\xa2\x91\xe5\x86\x85\xe5\xae\xb9",  // 无法读取音频内容
    "unsupported or unreadable audio file",
    "probe audio format",
    "end of stream",
    "not a wav/riff file",
    "unrecognized format",
    "invalid data",
};

// The folders the requested files lie in, and the requested folders, each once in first
// seen order: what the roots are prepared and registered from. A file's root is its
// folder either way; a sync of thousands of files in a few folders then prepares a few
// roots instead of checking every file against the sensitive folders.
std::vector<std::string> root_request_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> roots;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    std::error_code error;
    const std::filesystem::path requested(path);
    std::string root = std::filesystem::is_directory(requested, error) || !requested.has_relative_path()
                           ? path
                           : requested.parent_path().native();
    if (seen.insert(root).second) roots.push_back(std::move(root));
  }
  return roots;
}

// The watcher's post-import work, in line: root registration, then the artwork of the
// imported and still artless files.
void run_watcher_post_import_work(const app_runtime::AppHandle& app, const std::vector<std::string>& root_paths,
                                  ImportRunOutcome& run, std::uint64_t operation_id) {
  app_runtime::async_runtime::spawn_blocking([&] {
    run_import_root_registration(app, root_paths, operation_id, IMPORT_SOURCE_FOLDER_WATCH);
  }).await_result();
  if (run.artwork_candidate_paths.empty()) return;
  // The files the run has just read are read again where it read them; only the
  // unchanged ones still without artwork are looked up through their rows.
  std::vector<std::string>& candidates = run.artwork_candidate_paths;
  const auto written_end =
      candidates.begin() + static_cast<std::ptrdiff_t>(std::min(run.artwork_candidates_just_written, candidates.size()));
  ArtworkJobPaths job{.just_read = std::vector<std::string>(std::make_move_iterator(candidates.begin()),
                                                            std::make_move_iterator(written_end)),
                      .resolved = std::vector<std::string>(std::make_move_iterator(written_end),
                                                           std::make_move_iterator(candidates.end()))};
  candidates.clear();
  const std::uint64_t stored = app_runtime::async_runtime::spawn_blocking([&] {
                                 auto db = app.state<db::AppDb>();
                                 auto resolver = app.state<portable_paths::PortablePathResolver>();
                                 // The job logs its own failure; nothing was stored then.
                                 // The folders, not every file: the search takes a file
                                 // for its folder anyway.
                                 return run_artwork_job_blocking(*db, *resolver, std::move(job), root_paths,
                                                                 ARTWORK_SOURCE_FOLDER_WATCH)
                                     .value_or(0);
                               }).await_result();
  emit_artwork_changed(app, stored, ARTWORK_SOURCE_FOLDER_WATCH);
}

// The retry set of a run whose retry flag is set; nothing when the failures cannot be
// matched one to one with requested files.
std::optional<std::vector<std::string>> retry_set(const std::vector<std::string>& requested_paths,
                                                  const ImportRunOutcome& run) {
  if (run.failures.empty()) return std::vector<std::string>{};
  const std::unordered_set<std::string> requested(requested_paths.begin(), requested_paths.end());
  for (const auto& failure : run.failures) {
    if (!requested.contains(failure.path)) return std::nullopt;
  }
  if (run.failures.size() != run.summary.failed) return std::nullopt;
  std::vector<std::string> retry;
  for (const auto& failure : run.failures) {
    if (is_retryable_watcher_failure(failure.error)) retry.push_back(failure.path);
  }
  std::ranges::sort(retry);
  retry.erase(std::ranges::unique(retry).begin(), retry.end());
  return retry;
}

}  // namespace

bool is_retryable_watcher_failure(std::string_view error) {
  const std::string lowered = text::ascii_lowercase(text::trim_unicode_white_space(error));
  return std::ranges::none_of(kUnreadableFailureMarkers,
                              [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

WatcherImportOutcome watcher_import_outcome_from_run(const std::vector<std::string>& requested_paths,
                                                     const ImportRunOutcome& run) {
  WatcherImportOutcome outcome;
  for (const auto& failure : run.failures) {
    if (!is_retryable_watcher_failure(failure.error)) outcome.unreadable_paths.push_back(failure.path);
  }
  if (run.retry_required) {
    outcome.status = WatcherImportStatus::Failed;
    outcome.retry_paths = retry_set(requested_paths, run);
  } else {
    outcome.status = WatcherImportStatus::Completed;
    outcome.retry_paths = std::vector<std::string>{};
  }
  return outcome;
}

WatcherImportOutcome import_audio_paths_from_watcher_with_progress_outcome(const app_runtime::AppHandle& app,
                                                                           std::vector<std::string> paths,
                                                                           bool progress_enabled,
                                                                           const ImportRunHooks& hooks) {
  if (paths.empty()) {
    return WatcherImportOutcome{{}, std::vector<std::string>{}, WatcherImportStatus::Completed};
  }
  constexpr std::string_view source = IMPORT_SOURCE_FOLDER_WATCH;
  const std::vector<std::string> root_paths = root_request_paths(paths);
  // Rows are written with their portable locators, as the user's import writes them: no
  // backfill of every new row afterwards.
  ImportEntry entry{.source = source,
                    .progress_enabled = progress_enabled,
                    .force_requested_files = true,
                    .hooks = hooks,
                    .locate = import_root_locator(app, root_paths, source)};
  // Files the user deleted by hand stay out of the library until the user imports them.
  entry.prepare = [&](const db::AppDb& db,
                      std::uint64_t operation_id) -> std::optional<std::vector<db::ManualDeletedPath>> {
    auto skip_list = db::manual_deleted_paths_for_watch_roots(db, paths);
    if (skip_list) return std::move(*skip_list);
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to load manual delete blacklist: {}", skip_list.error()));
    const std::string requested_text = std::to_string(paths.size());
    record_import_event("audio_import.finish", operation_id, source,
                        {{"status", "failed"},
                         {"requested_paths", requested_text},
                         {"failed", requested_text},
                         {"error_kind", "database"}});
    return std::nullopt;
  };
  entry.after_release = [&](ImportRunOutcome& run, std::uint64_t operation_id) {
    run_watcher_post_import_work(app, root_paths, run, operation_id);
  };
  ImportEntryResult ran = run_import_entry(app, paths, entry);
  switch (ran.status) {
    case ImportEntryStatus::Busy:
      return WatcherImportOutcome{{}, std::nullopt, WatcherImportStatus::Busy};
    case ImportEntryStatus::NotStarted:
      return WatcherImportOutcome{{}, std::nullopt, WatcherImportStatus::Failed};
    case ImportEntryStatus::Ran:
      break;
  }
  return watcher_import_outcome_from_run(paths, ran.run);
}

folder_watch::WatchImportOutcome import_watched_paths(const app_runtime::AppHandle& app, std::vector<std::string> paths,
                                                      bool progress_enabled, const ImportRunHooks& hooks) {
  WatcherImportOutcome outcome =
      import_audio_paths_from_watcher_with_progress_outcome(app, std::move(paths), progress_enabled, hooks);
  folder_watch::WatchImportStatus status = folder_watch::WatchImportStatus::Completed;
  switch (outcome.status) {
    case WatcherImportStatus::Completed: status = folder_watch::WatchImportStatus::Completed; break;
    case WatcherImportStatus::Busy: status = folder_watch::WatchImportStatus::Busy; break;
    case WatcherImportStatus::Failed: status = folder_watch::WatchImportStatus::Failed; break;
  }
  return {std::move(outcome.unreadable_paths), std::move(outcome.retry_paths), status};
}

void use_watcher_import_entry(folder_watch::FolderWatchFollowUps& follow_ups, ImportRunHooks hooks) {
  follow_ups.import_watched_paths = [hooks = std::move(hooks)](const app_runtime::AppHandle& app,
                                                                std::vector<std::string> paths, bool progress) {
    return import_watched_paths(app, std::move(paths), progress, hooks);
  };
}

}  // namespace quillmar::import_commands
