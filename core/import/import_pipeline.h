#pragma once
// The import's processing pipeline: one producer thread feeds the discovered files into a
// bounded file channel, a pool of metadata workers reads each file and sends the result
// into a bounded result channel, and a collecting loop on the run's own thread counts the
// results, queues them into batches, reports progress and obeys the cancel flag, draining
// for at most the cancel grace time before it leaves stragglers running. Full batches go
// to the writer thread (ImportBatchWriter), the only thread that writes the catalogue
// during a run, so reading goes on while a batch is written; the loop applies each
// written batch's outcome to the run's counters, and the run waits for the writer before
// it returns, cancelled or not.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "core/import/import_batches.h"
#include "core/import/import_commands.h"
#include "core/import/import_failures.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

inline constexpr std::size_t MAX_IMPORT_WORKERS = 24;
inline constexpr std::size_t MAX_IMPORT_PROGRESS_INTERVAL = 10000;
inline constexpr std::size_t MAX_IMPORT_RESULT_CHANNEL_MULTIPLIER = 32;
// Processing progress is due at least this often.
inline constexpr std::chrono::milliseconds PROCESSING_PROGRESS_MIN_INTERVAL{150};
// A worker's longest wait for a file before it looks at the cancel flag again.
inline constexpr std::chrono::milliseconds WORKER_FILE_WAIT{50};
// The draining loop's longest wait for a result; the polling step for thread ends.
inline constexpr std::chrono::milliseconds CANCEL_DRAIN_WAIT{50};
inline constexpr std::chrono::milliseconds CANCEL_JOIN_POLL{25};
// The collecting loop's longest wait for a result before it looks at the cancel flag.
inline constexpr std::chrono::milliseconds COLLECT_CANCEL_CHECK{50};
// The collecting loop takes results in runs: it wakes when this many are waiting, or after
// COLLECT_RUN_WAIT with what has come, rather than once for every file read.
inline constexpr std::size_t COLLECT_RUN_WAKE = 64;
inline constexpr std::chrono::milliseconds COLLECT_RUN_WAIT{10};

// Import tuning, read from the environment at the start of every run.
struct ImportTuning {
  std::optional<std::size_t> workers_override;  // QUILLMAR_IMPORT_WORKERS
  std::size_t db_batch_size = DEFAULT_IMPORT_DB_BATCH_SIZE;  // QUILLMAR_IMPORT_DB_BATCH_SIZE
  std::size_t progress_interval = 20;           // QUILLMAR_IMPORT_PROGRESS_INTERVAL
  std::size_t result_channel_multiplier = 16;   // QUILLMAR_IMPORT_RESULT_CHANNEL_MULTIPLIER
  std::uint64_t slow_metadata_ms = 250;         // QUILLMAR_IMPORT_SLOW_METADATA_MS, 0 = no log
  std::uint64_t cancel_grace_ms = 5000;         // QUILLMAR_IMPORT_CANCEL_GRACE_MS
  // QUILLMAR_IMPORT_DEFER_INDEXES: "0" never, "1" always; unset leaves it to the run's size.
  std::optional<bool> defer_indexes;
};

// Reads a count tuning variable: unset → nothing; trimmed, optional "+", digits only;
// invalid or 0 → logged and nothing; above `max` → logged and `max`.
std::optional<std::size_t> env_usize_capped(const char* name, std::size_t max);

// Reads the seven tuning variables (malformed values are logged and give the defaults).
ImportTuning read_import_tuning();

// The worker count and how it was chosen.
struct ImportWorkerStrategy {
  std::size_t workers = 0;
  std::string source;                  // "env:QUILLMAR_IMPORT_WORKERS=<v>" or "default:io_biased_cpu_x2"
  std::size_t available_parallelism = 0;  // reported value (4 when unknown)
};

// The override when given; else twice the parallelism, at least 4 and at most 24 (8 when
// the parallelism is unknown, i.e. nothing or 0).
ImportWorkerStrategy import_worker_strategy(std::optional<std::size_t> workers_override,
                                            std::optional<std::size_t> available_parallelism);

// import_worker_strategy with the machine's parallelism; logs the strategy line.
std::size_t compute_import_worker_count(std::optional<std::size_t> workers_override);

// One file's metadata read: the time it took (whole ms) and its result.
struct ParsedImportResult {
  std::uint64_t metadata_ms = 0;
  ImportReadResult result;
};

// Reads one file for the import: (path as discovered, size, modification time) → asset
// or failure. The path keeps its raw bytes; the reader turns it into the asset's UTF-8
// text or into a failure. Must not throw for ordinary read problems; an escaping
// exception ends the worker as a "panic" and leaves its file unprocessed.
using ImportMetadataReader = std::function<ImportReadResult(
    const std::filesystem::path& path, std::optional<std::int64_t> size, std::optional<std::int64_t> modified)>;

// The reader the workers use by default (the import metadata reading).
ImportMetadataReader default_import_metadata_reader();

// A pipeline thread. Whatever escapes the thread's body is caught at its top and handed
// to the joiner as a panic message, so one failing thread never ends the program.
class ImportThreadHandle {
 public:
  ImportThreadHandle() = default;
  // Starts `body` on a new thread; a thread that cannot start ends the program
  // ("failed to spawn thread").
  explicit ImportThreadHandle(std::function<void()> body);
  ImportThreadHandle(ImportThreadHandle&&) noexcept = default;
  ImportThreadHandle& operator=(ImportThreadHandle&& other) noexcept;
  ~ImportThreadHandle();

  bool joinable() const { return thread_.joinable(); }
  bool is_finished() const;
  // Waits for the thread; its panic message when its body threw.
  std::optional<std::string> join();
  // Leaves the thread running on its own.
  void detach();

 private:
  struct Shared {
    std::atomic<bool> finished{false};
    std::optional<std::string> panic;
  };
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// The file channel is shared by all workers (any worker takes the next file); it closes
// towards the producer once the last worker has let go of it.
using ImportFileReceiver = std::shared_ptr<Receiver<ImportAudioFile>>;

// Starts the producer: hands the files to the file channel in order until one send says
// stop, then drops the rest and its sender.
ImportThreadHandle spawn_collected_audio_file_producer(std::vector<ImportAudioFile> files,
                                                       Sender<ImportAudioFile> sender,
                                                       std::shared_ptr<std::atomic<bool>> cancel);

// How many metadata workers read at once. Files read quickly (cached, on a local disk) wait
// for the database writes, and readers beyond what the writes take only ran in short
// bursts spread over every core: 20,000 cached files took a tenth more CPU with 24 workers
// reading than with 4, and 3 % less again with 2, in the same time. So the number allowed
// starts at READERS_WHILE_WRITES_WAIT, halves down to it each time the run has to wait for
// the writer and doubles, up to every worker, each time the run waits for results instead
// (slow or hung reads), so a slow disk still has every worker reading.
inline constexpr std::size_t READERS_WHILE_WRITES_WAIT = 2;

class ImportReaderLimit {
 public:
  explicit ImportReaderLimit(std::size_t workers);

  // A worker's leave to read; given back when it goes (a panic included), which lets a
  // waiting worker take it.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(ImportReaderLimit* limit) : limit_(limit) {}
    Slot(Slot&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    explicit operator bool() const { return limit_ != nullptr; }
    void release();
    // Given back when more hold one than are allowed now (the number allowed fell); kept
    // otherwise, so the same few workers go on reading on the cores they are on.
    void give_back_if_over();

   private:
    ImportReaderLimit* limit_ = nullptr;
  };

  // Waits at most `wait` for fewer than the allowed number to hold a slot; an empty slot
  // when the wait ran out.
  Slot enter(std::chrono::milliseconds wait);
  // The run waited for the writer to take a batch.
  void writes_waited();
  // The run waited for results and too few came.
  void results_waited();
  std::size_t allowed() const;

 private:
  void leave();
  bool over();

  mutable std::mutex mutex_;
  std::condition_variable room_;
  const std::size_t most_;
  const std::size_t least_;
  std::size_t allowed_;
  std::size_t reading_ = 0;
};

// Starts `workers` metadata workers; their handles in start order. With a limit, a worker
// reads only while it holds one of its slots.
std::vector<ImportThreadHandle> spawn_streaming_audio_metadata_workers(
    std::size_t workers, const ImportFileReceiver& files, const Sender<ParsedImportResult>& results,
    std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t slow_threshold_ms,
    std::shared_ptr<std::atomic<std::uint64_t>> idle_ms, ImportMetadataReader reader,
    std::shared_ptr<ImportReaderLimit> limit = nullptr);

using ImportClock = std::function<std::chrono::steady_clock::time_point()>;

// What the pipeline needs of the run.
struct ImportPipelineInput {
  std::vector<ImportAudioFile> files;  // after the unchanged filter, in discovery order
  std::uint64_t requested_paths = 0;
  std::uint64_t discovered = 0;
  const db::AppDb* db = nullptr;
  std::optional<app_runtime::AppHandle> app;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<std::uint64_t> operation_id;
  std::string source;
  std::size_t workers = 1;
  ImportTuning tuning;
  std::chrono::steady_clock::time_point run_start;
  ImportMetadataReader reader;  // empty = the default reader
  ImportClock now;              // empty = steady_clock::now
  ImportLocator locate;         // empty = rows without locators
  ImportBatchWritten batch_written;  // on the writer thread after each batch; empty = nothing
};

// What the pipeline hands back to the run.
struct ImportPipelineOutput {
  std::optional<std::string> current_path;
  std::vector<std::string> imported_paths;
  std::uint64_t worker_panics = 0;
  std::uint64_t abandoned_workers = 0;
  std::uint64_t worker_idle_ms = 0;
  std::chrono::steady_clock::time_point processing_start;
  bool canceled = false;
  std::optional<std::chrono::steady_clock::time_point> cancel_time;
  std::uint64_t discarded_after_cancel = 0;
  std::uint64_t discarded_metadata_ms = 0;
};

// Runs the pipeline on the calling thread (which does every database write), updating
// `stats` and pushing failures into `failures`.
ImportPipelineOutput run_import_pipeline(ImportPipelineInput input, ImportRunStats& stats,
                                         ImportFailureCollector& failures);

}  // namespace quillmar::import_commands
