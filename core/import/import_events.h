#pragma once
// The core events through which the GUI follows imports: "quillmar-import-progress"
// (many per run, scanning progress limited by count and time), the import's
// "quillmar-assets-changed" (once per run) and "quillmar-artwork-changed" (after an
// artwork job stored images). Emit errors are logged and never stop a run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/import_commands.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::import_commands {

// The assets-changed event lists failures only up to this many; above it the list is
// empty and flagged as truncated (the CSV report and the run record hold them all).
inline constexpr std::size_t MAX_EVENT_FAILURE_ITEMS = 1000;
// Scanning progress is due at least this often.
inline constexpr std::chrono::milliseconds SCAN_PROGRESS_DUE_AFTER{150};

// Sets the record's source and operation id (from ImportControl, when registered) and
// emits it. Without a handle the record is dropped silently.
void emit_import_progress(const std::optional<app_runtime::AppHandle>& app, ImportProgressDto progress,
                          std::string_view source);

// Whether a scanning record is due: the first entry, every interval-th entry, or 150 ms
// after the last one. `interval` 0 counts as 1.
bool scan_progress_due(std::uint64_t entries_seen, std::uint64_t interval,
                       std::chrono::steady_clock::time_point last_progress, std::chrono::steady_clock::time_point now);

// When due, emits "scanning" (requested, discovered, 0, 0, 0, the path as text, scan not
// finished) and sets `last_progress` to `now`.
void emit_scan_progress_if_due(const std::optional<app_runtime::AppHandle>& app, std::uint64_t requested_paths,
                               std::uint64_t discovered, std::uint64_t entries_seen, const std::filesystem::path& path,
                               std::uint64_t interval, std::chrono::steady_clock::time_point& last_progress,
                               std::string_view source,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The import's assets-changed payload (failed items empty and flagged above 1000).
AssetsChangedDto build_assets_changed(std::uint64_t requested_paths, std::uint64_t imported, std::uint64_t failed,
                                      const std::vector<ImportFailureDto>& failures, const ImportRunSummaryDto& summary,
                                      const std::optional<std::string>& failure_report_path, std::string_view source);

// Logs the run's end and emits "quillmar-assets-changed" with build_assets_changed().
void emit_assets_changed(const app_runtime::AppHandle& app, std::uint64_t requested_paths, std::uint64_t imported,
                         std::uint64_t failed, const std::vector<ImportFailureDto>& failures,
                         const ImportRunSummaryDto& summary, const std::optional<std::string>& failure_report_path,
                         std::string_view source);

// Emits "quillmar-artwork-changed" {"source", "updated_count"} when the count is above
// 0; nothing otherwise.
void emit_artwork_changed(const app_runtime::AppHandle& app, std::uint64_t updated_count, std::string_view source);

}  // namespace quillmar::import_commands
