/*
 * Builds the payloads that tell the GUI how an import is going and hands them to the app handle's
 * emit. Scanning records pass a due check first and then go out through the same function as other
 * progress records, which stamps source and operation id. The end-of-run event is assembled by a
 * separate builder, logged, then emitted. The functions hold no state of their own: the progress
 * timer belongs to the caller and is passed by reference.
 */
#include "core/base/utf8.h"
#include "core/import/import_events.h"

#include <utility>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::import_commands {

using log::write_stderr;

void emit_import_progress(const std::optional<app_runtime::AppHandle>& app, ImportProgressDto progress,
                          std::string_view source) {
  // Overwrites whatever source the caller left in the record; the operation id, by contrast, keeps
  // the caller's value when no ImportControl is registered.
  progress.source = std::string(source);
  if (!app) return;
  if (std::shared_ptr<ImportControl> control = app->try_state<ImportControl>()) {
    progress.operation_id = control->operation_id();
  }
  // Copied out because the record is moved into emit on the next line, while the error text still
  // needs the phase.
  const std::string phase = progress.phase;
  if (auto emitted = app->emit(app_runtime::EVENT_IMPORT_PROGRESS, std::move(progress)); !emitted) {
    write_stderr(fmt::format("[Quillmar][emit] quillmar-import-progress error phase={}: {}", phase, emitted.error()));
  }
}

bool scan_progress_due(std::uint64_t entries_seen, std::uint64_t interval,
                       std::chrono::steady_clock::time_point last_progress, std::chrono::steady_clock::time_point now) {
  // Guards the modulo below, since a remainder by zero is undefined behaviour.
  if (interval == 0) interval = 1;
  // With an interval of 20, entries 1, 20 and 40 are due by count; entry 27 is due only if at
  // least 150 ms have passed since the last record.
  return entries_seen == 1 || entries_seen % interval == 0 || now - last_progress >= SCAN_PROGRESS_DUE_AFTER;
}

void emit_scan_progress_if_due(const std::optional<app_runtime::AppHandle>& app, std::uint64_t requested_paths,
                               std::uint64_t discovered, std::uint64_t entries_seen, const std::filesystem::path& path,
                               std::uint64_t interval, std::chrono::steady_clock::time_point& last_progress,
                               std::string_view source, std::chrono::steady_clock::time_point now) {
  if (!scan_progress_due(entries_seen, interval, last_progress, now)) return;
  emit_import_progress(app,
                       ImportProgressDto{.phase = "scanning",
                                         .requested_paths = requested_paths,
                                         .discovered = discovered,
                                         .current_path = utf8::to_valid(path.native())},
                       source);
  // The timer restarts on count-based records too, and even when there is no handle or the emit
  // failed, so a failing emit is not retried at the next entry.
  last_progress = now;
}

AssetsChangedDto build_assets_changed(std::uint64_t requested_paths, std::uint64_t imported, std::uint64_t failed,
                                      const std::vector<ImportFailureDto>& failures, const ImportRunSummaryDto& summary,
                                      const std::optional<std::string>& failure_report_path, std::string_view source) {
  AssetsChangedDto changed;
  changed.requested_paths = requested_paths;
  changed.imported = imported;
  changed.failed = failed;
  // Judged by the size of the list, not by `failed`: 1000 items are all sent, 1001 send none and
  // set the flag.
  changed.failure_items_truncated = failures.size() > MAX_EVENT_FAILURE_ITEMS;
  if (!changed.failure_items_truncated) changed.failed_items = failures;
  changed.failure_report_path = failure_report_path;
  changed.summary = summary;
  changed.source = std::string(source);
  return changed;
}

void emit_assets_changed(const app_runtime::AppHandle& app, std::uint64_t requested_paths, std::uint64_t imported,
                         std::uint64_t failed, const std::vector<ImportFailureDto>& failures,
                         const ImportRunSummaryDto& summary, const std::optional<std::string>& failure_report_path,
                         std::string_view source) {
  AssetsChangedDto changed =
      build_assets_changed(requested_paths, imported, failed, failures, summary, failure_report_path, source);
  // Must run before the emit, which moves `changed` away. For 1001 failures it logs
  // failure_items=1001, event_failure_items=0 and truncated=true.
  write_stderr(
      fmt::format("[Quillmar][{}] import finished: imported={} failed={} failure_items={} "
                  "event_failure_items={} truncated={}",
                  source, imported, failed, failures.size(), changed.failed_items.size(),
                  changed.failure_items_truncated ? "true" : "false"));
  if (auto emitted = app.emit(app_runtime::EVENT_ASSETS_CHANGED, std::move(changed)); !emitted) {
    write_stderr(fmt::format("[{}] assets changed emit error: {}", source, emitted.error()));
    return;
  }
  write_stderr(fmt::format("[Quillmar][{}] emitted quillmar-assets-changed", source));
}

void emit_artwork_changed(const app_runtime::AppHandle& app, std::uint64_t updated_count, std::string_view source) {
  // A job that stored nothing leaves neither an event nor a log line.
  if (updated_count == 0) return;
  nlohmann::json payload = nlohmann::json::object();
  payload["source"] = std::string(source);
  payload["updated_count"] = updated_count;
  if (auto emitted = app.emit(app_runtime::EVENT_ARTWORK_CHANGED, std::move(payload)); !emitted) {
    write_stderr(
        fmt::format("[Quillmar][import][artwork][{}] artwork changed emit error: {}", source, emitted.error()));
    return;
  }
  write_stderr(fmt::format("[Quillmar][import][artwork][{}] emitted quillmar-artwork-changed updated={}", source,
                           updated_count));
}

}  // namespace quillmar::import_commands
