#include "core/import/import_watch_entry.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/runtime/ai_search.h"
#include "core/import/artwork_jobs.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_delete.h"
#include "core/import/import_events.h"
#include "core/import/import_failures.h"
#include "core/import/import_root_registration.h"
#include "core/import/import_run_records.h"
#include "core/runtime/path_utils.h"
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

// The similarity embedding after a watcher run: only when the similarity search state
// exists. The embedding engine is not part of this build, so there is nothing to run.
void import_auto_embed_task(const app_runtime::AppHandle& app) {
  if (!app.try_state<AiSearchEngineManager>()) return;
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
  const std::string lowered = text::ascii_lowercase(path_utils::trim_unicode_whitespace(error));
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
                                                                           bool progress_enabled) {
  return import_audio_paths_from_watcher_with_progress_outcome(app, std::move(paths), progress_enabled,
                                                               ImportRunHooks{});
}

WatcherImportOutcome import_audio_paths_from_watcher_with_progress_outcome(const app_runtime::AppHandle& app,
                                                                           std::vector<std::string> paths,
                                                                           bool progress_enabled,
                                                                           const ImportRunHooks& hooks) {
  if (paths.empty()) {
    return WatcherImportOutcome{{}, std::vector<std::string>{}, WatcherImportStatus::Completed};
  }
  constexpr std::string_view source = IMPORT_SOURCE_FOLDER_WATCH;
  const std::uint64_t operation_id = next_import_operation_id();
  std::shared_ptr<ImportControl> control = app.state<ImportControl>();
  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  const std::uint64_t requested = paths.size();
  const std::string requested_text = std::to_string(requested);
  // Without progress the run gets no event handle: no progress and no streamed report.
  const std::optional<app_runtime::AppHandle> event_handle =
      progress_enabled ? std::optional<app_runtime::AppHandle>(app) : std::nullopt;

  std::optional<ImportRunLock> lock = try_start_import(*control, event_handle, requested, source, operation_id);
  if (!lock) {
    record_import_event("audio_import.busy", operation_id, source, {{"requested_paths", requested_text}});
    return WatcherImportOutcome{{}, std::nullopt, WatcherImportStatus::Busy};
  }
  record_import_event("audio_import.start", operation_id, source,
                      {{"requested_paths", requested_text}, {"progress_enabled", progress_enabled ? "true" : "false"}});

  // Files the user deleted by hand stay out of the library until the user imports them.
  auto skip_list = db::manual_deleted_paths_for_watch_roots(*db, paths);
  if (!skip_list) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to load manual delete blacklist: {}", skip_list.error()));
    record_import_event("audio_import.finish", operation_id, source,
                        {{"status", "failed"},
                         {"requested_paths", requested_text},
                         {"failed", requested_text},
                         {"error_kind", "database"}});
    lock->release();
    return WatcherImportOutcome{{}, std::nullopt, WatcherImportStatus::Failed};
  }

  ImportRunOutcome run = import_audio_paths_inner(paths, *db, event_handle, *control, false, *skip_list, true,
                                                  operation_id, source, hooks);

  std::optional<std::string> report = run.failure_report_path;
  if (!report) report = prepare_import_failure_report(source, run.summary.failed, run.failures);
  if (report) record_import_failure_report_event(operation_id, source, *report, run.summary.failed);
  record_import_summary_event(source, operation_id, run, report.has_value());
  record_import_run_summary(*db, source, run, report);

  WatcherImportOutcome outcome = watcher_import_outcome_from_run(paths, run);

  if (run.summary.imported > 0 || run.summary.failed > 0 || progress_enabled) {
    emit_assets_changed(app, requested, run.summary.imported, run.summary.failed, run.failures, run.summary, report,
                        source);
  }
  lock->release();

  // Post-import work; another import may start meanwhile.
  app_runtime::async_runtime::spawn_blocking([&] { run_import_root_registration(app, paths, operation_id, source); })
      .await_result();
  if (!run.artwork_candidate_paths.empty()) {
    const std::uint64_t stored =
        app_runtime::async_runtime::spawn_blocking([&] {
          auto resolver = app.state<portable_paths::PortablePathResolver>();
          // The job logs its own failure; nothing was stored then.
          return run_artwork_extraction_blocking(*db, *resolver, std::move(run.artwork_candidate_paths), paths,
                                                 ARTWORK_SOURCE_FOLDER_WATCH)
              .value_or(0);
        }).await_result();
    emit_artwork_changed(app, stored, ARTWORK_SOURCE_FOLDER_WATCH);
  }
  if (run.summary.imported > 0) {
    app_runtime::async_runtime::spawn_blocking([&] { import_auto_embed_task(app); }).await_result();
  }
  return outcome;
}

}  // namespace quillmar::import_commands
