#pragma once
// The import pipeline's shared records and state: progress and change event payloads,
// the run summary and outcome, and the one-run lock with its cancel flag. The entry
// points are declared in import_run.h and import_watch_entry.h.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/catalogue/asset_batch.h"
#include "core/catalogue/asset_delete.h"

namespace quillmar::app_runtime {
class AppHandle;
}

namespace quillmar::db {
class AppDb;
}

namespace quillmar {

// One failed import item: the path as the import saw it and the (user-facing) error.
struct ImportFailureDto {
  std::string path;
  std::string error;
  bool operator==(const ImportFailureDto&) const = default;
};

void to_json(nlohmann::json& out, const ImportFailureDto& failure);

// Payload of "quillmar-import-progress". Built with designated initialisers; the emitter
// fills `source` and `operation_id`.
struct ImportProgressDto {
  std::string phase{};  // "busy", "scanning", "processing", "finalizing", "finished", "canceled"
  std::uint64_t requested_paths = 0;
  std::uint64_t discovered = 0;
  std::uint64_t processed = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> current_path{};
  std::optional<std::string> first_imported_path{};  // only in "finished"
  std::vector<std::string> imported_paths{};         // only in "finished", at most 100000
  bool imported_paths_truncated = false;
  bool scan_finished = false;
  std::string source = "command";
  std::uint64_t operation_id = 0;

  bool operator==(const ImportProgressDto&) const = default;
};

void to_json(nlohmann::json& out, const ImportProgressDto& p);

// The counters and times of one import run (stored in the run record, sent in the
// import's assets-changed event). Millisecond values are whole milliseconds.
struct ImportRunSummaryDto {
  std::uint64_t requested_paths = 0;
  std::uint64_t filesystem_entries_seen = 0;
  std::uint64_t discovered = 0;
  std::uint64_t processed = 0;
  std::uint64_t parsed_ok = 0;
  std::uint64_t parse_failed = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::uint64_t db_inserted = 0;
  std::uint64_t db_updated = 0;
  std::uint64_t duplicate_paths = 0;
  std::uint64_t db_failed = 0;
  std::uint64_t unprocessed = 0;
  // Audio files the naming rule left out (hidden or starting with "_") and requested
  // folders the hidden-folder rule left out; never failures.
  std::uint64_t skipped = 0;
  std::uint64_t scan_ms = 0;
  std::uint64_t processing_ms = 0;
  std::uint64_t metadata_ms = 0;
  std::uint64_t db_ms = 0;
  std::uint64_t db_batches = 0;
  std::uint64_t total_ms = 0;

  bool operator==(const ImportRunSummaryDto&) const = default;
};

void to_json(nlohmann::json& out, const ImportRunSummaryDto& s);

// The result of one import run.
struct ImportRunOutcome {
  ImportRunSummaryDto summary;
  std::uint64_t workers = 0;
  std::uint64_t worker_panics = 0;      // metadata workers that ended by an escaped exception
  std::uint64_t abandoned_workers = 0;  // workers plus the producer left running after the grace time
  double total_files_per_sec = 0.0;
  std::vector<ImportFailureDto> failures;          // the kept failures (ImportFailureCollector::into_parts)
  std::optional<std::string> failure_report_path;  // the streamed report, when one was written
  std::vector<std::string> artwork_candidate_paths;
  // The first this many candidates are files the run has just read and written, by the
  // path it read them at; the rest are unchanged files still without artwork.
  std::size_t artwork_candidates_just_written = 0;
  // Rows dropped because their path names no file any more (a folder stands there now).
  std::uint64_t dropped_rows = 0;
  // The run's row in `import_runs` as its start wrote it (ImportRunRequest::begin_run_record).
  std::optional<std::string> run_record;
  bool retry_required = false;
  bool canceled = false;
};

// The user's import command's result; the GUI ignores it.
struct ImportCommandResultDto {
  bool started = false;  // false for a busy refusal
  ImportRunSummaryDto summary;
  std::optional<std::string> failure_report_path;
};

void to_json(nlohmann::json& out, const ImportCommandResultDto& r);

enum class WatcherImportStatus { Completed, Busy, Failed };

// What the folder-watch import entry answers to the watcher.
struct WatcherImportOutcome {
  std::vector<std::string> unreadable_paths;              // non-retryable failures, failure order
  std::optional<std::vector<std::string>> retry_paths;    // sorted, unique; absent = cannot tell
  WatcherImportStatus status = WatcherImportStatus::Completed;
};

class ImportControl;

// Held while a run owns the one-run flag; releasing it (or destroying it) clears the
// running flag and touches nothing else. The control must outlive the lock.
class ImportRunLock {
 public:
  ImportRunLock() = default;
  ImportRunLock(const ImportRunLock&) = delete;
  ImportRunLock& operator=(const ImportRunLock&) = delete;
  ImportRunLock(ImportRunLock&& other) noexcept : control_(std::exchange(other.control_, nullptr)) {}
  ImportRunLock& operator=(ImportRunLock&& other) noexcept {
    if (this != &other) {
      release();
      control_ = std::exchange(other.control_, nullptr);
    }
    return *this;
  }
  ~ImportRunLock() { release(); }

  inline void release();
  bool holds() const { return control_ != nullptr; }

 private:
  friend class ImportControl;
  explicit ImportRunLock(ImportControl* control) : control_(control) {}
  ImportControl* control_ = nullptr;
};

// Shared control of imports (one per application handle): the cancel flag of the running
// import, the operation id of the run that last started, and the one-run flag taken by
// the user's command and the folder-watch entry alike.
class ImportControl {
 public:
  ImportControl() = default;
  ImportControl(const ImportControl&) = delete;
  ImportControl& operator=(const ImportControl&) = delete;

  // Sets the cancel flag when a run holds the lock; returns whether one did.
  bool request_cancel() {
    if (!running_.load()) return false;
    cancel_->store(true);
    return true;
  }

  // Takes the one-run flag (compare-and-set); on success clears the cancel flag and
  // stores `operation_id`. Nothing when another run holds it.
  std::optional<ImportRunLock> try_acquire(std::uint64_t operation_id) {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return std::nullopt;
    cancel_->store(false);
    operation_id_.store(operation_id);
    return ImportRunLock(this);
  }

  // The cancel flag itself; threads of a run keep their own reference to it.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  bool cancel_requested() const { return cancel_->load(); }
  std::uint64_t operation_id() const { return operation_id_.load(); }
  bool is_running() const { return running_.load(); }

  // The work after an import run, with the number of assets it added: installed by
  // whoever builds the application (the similarity embedding), called on the import's
  // thread once the run has reported its end. None installed: nothing runs.
  using AfterImport = std::function<void(const app_runtime::AppHandle& app, std::uint64_t added)>;
  void install_after_import(AfterImport hook) {
    std::lock_guard lock(after_import_mutex_);
    after_import_ = std::move(hook);
  }
  AfterImport after_import() const {
    std::lock_guard lock(after_import_mutex_);
    return after_import_;
  }

  // The report of the latest run with failures into the library at `library`, kept here
  // as well as in the library's run record: a run the library could not record (a full
  // disk, a drive gone read-only) still has its report to open.
  void remember_failure_report(std::filesystem::path library, std::string report) {
    std::lock_guard lock(report_mutex_);
    latest_report_ = std::make_pair(std::move(library), std::move(report));
  }
  std::optional<std::string> failure_report_of(const std::filesystem::path& library) const {
    std::lock_guard lock(report_mutex_);
    if (!latest_report_ || latest_report_->first != library) return std::nullopt;
    return latest_report_->second;
  }

 private:
  friend class ImportRunLock;
  mutable std::mutex after_import_mutex_;
  AfterImport after_import_;
  mutable std::mutex report_mutex_;
  std::optional<std::pair<std::filesystem::path, std::string>> latest_report_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> operation_id_{0};
  std::atomic<bool> running_{false};
};

inline void ImportRunLock::release() {
  if (control_ != nullptr) {
    control_->running_.store(false);
    control_ = nullptr;
  }
}

}  // namespace quillmar

namespace quillmar::import_commands {

// Payload of the import's "quillmar-assets-changed".
struct AssetsChangedDto {
  std::uint64_t requested_paths = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::vector<ImportFailureDto> failed_items;  // empty when there were more than 1000
  bool failure_items_truncated = false;
  std::optional<std::string> failure_report_path;
  ImportRunSummaryDto summary;
  std::string source;
};

void to_json(nlohmann::json& out, const AssetsChangedDto& a);

// One discovered audio file.
struct ImportAudioFile {
  std::optional<std::int64_t> size;      // bytes; discovery always fills it
  std::optional<std::int64_t> modified;  // whole seconds since the epoch; empty before it
  // Nanoseconds since the epoch (when they fit 64 bits), so the unchanged filter can tell
  // a same-size rewrite within one second from an unchanged file.
  std::optional<std::int64_t> modified_ns;
  // As the walk built it, not canonicalised; the native text, which the walk builds without
  // taking it apart into components for every file.
  std::string path;

  bool operator==(const ImportAudioFile&) const = default;
};

// What reading one file's metadata gives: a parsed asset or the file's failure.
using ImportReadResult = std::variant<db::ParsedAssetOwned, ImportFailureDto>;

// Source texts of import runs.
inline constexpr std::string_view IMPORT_SOURCE_COMMAND = "command";
inline constexpr std::string_view IMPORT_SOURCE_FOLDER_WATCH = "folder-watch";

// Caps of the run's path lists.
inline constexpr std::size_t MAX_IMPORTED_PATHS = 100000;
inline constexpr std::size_t MAX_ARTWORK_CANDIDATE_PATHS = 100000;

}  // namespace quillmar::import_commands
