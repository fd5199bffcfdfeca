/*
 * Reads the metadata of a list of audio files on background threads and turns the results into
 * database batches. A producer thread feeds files into a bounded channel, workers read them and
 * send results into a second one, and a collecting loop on the calling thread counts results,
 * queues assets and hands full queues to the batch writer. The threads share a cancel flag, an
 * idle-time counter and a reader limit, which the loop lowers when writes lag and raises when
 * results are scarce. The loop ends when the result channel closes, so the calling thread must
 * give up its own channel ends before collecting. Producer, last writes and workers are then
 * finished in that order, and after a cancel the thread waits share one grace period.
 */
#include "core/import/import_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/fatal_error.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/import/import_discovery.h"
#include "core/import/import_events.h"
#include "core/import/import_run_records.h"
#include "core/import/metadata_commands.h"
#include "platform/background_priority.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;
using std::chrono::steady_clock;

// Zero elapsed time gives 0 instead of a division by zero, so the speed line stays printable at
// the very start; 300 files in 1.5 s give 200.
double per_second(std::uint64_t count, steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

// A zero denominator gives 0, which keeps an average over no items from printing as NaN.
double ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The reference points into `result` and is valid only as long as that object. Whatever is not an
// asset must be a failure, or std::get throws.
const std::string& result_path(const ImportReadResult& result) {
  if (const auto* asset = std::get_if<db::ParsedAssetOwned>(&result)) return asset->path;
  return std::get<ImportFailureDto>(result).path;
}

// Parses an unsigned decimal (optional "+", digits only, surrounding white space
// trimmed); nothing when malformed or too large.
std::optional<std::uint64_t> parse_unsigned(std::string_view raw) {
  constexpr std::string_view space = " \t\n\r\f\v";
  // Once this finds a character, the search from the end must find one too, so the length below
  // cannot wrap: for " 42\n" begin is 1, the last match is 2, and 2 - 1 + 1 keeps the two digits.
  const auto begin = raw.find_first_not_of(space);
  if (begin == std::string_view::npos) return std::nullopt;
  return numbers::parse_unsigned<std::uint64_t>(raw.substr(begin, raw.find_last_not_of(space) - begin + 1));
}

// QUILLMAR_IMPORT_SLOW_METADATA_MS / QUILLMAR_IMPORT_CANCEL_GRACE_MS: zero accepted, no
// cap; malformed values are logged and give the default.
std::uint64_t env_unsigned_or(const char* name, std::uint64_t fallback, std::string_view type_name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  // A variable that is set but empty counts as malformed, not as unset, so it is logged before the
  // default is used.
  auto value = parse_unsigned(raw);
  if (!value) {
    write_stderr(fmt::format("[Quillmar][import] env {}={} is not a valid {}, ignoring", name, raw, type_name));
    return fallback;
  }
  return *value;
}

}  // namespace

// Unset, malformed and zero all come back as nothing, so callers can chain value_or with their
// default; a value above `max` is lowered, not rejected. With a max of 16, "40" gives 16 and "0"
// gives nothing.
std::optional<std::size_t> env_usize_capped(const char* name, std::size_t max) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  auto value = parse_unsigned(raw);
  // The range check matters where size_t is narrower than 64 bits: without it the cast at the end
  // could cut the value short.
  if (!value || *value > std::numeric_limits<std::size_t>::max()) {
    write_stderr(fmt::format("[Quillmar][import] env {}={} is not a valid usize, ignoring", name, raw));
    return std::nullopt;
  }
  if (*value == 0) {
    write_stderr(fmt::format("[Quillmar][import] env {}={} is not positive, ignoring", name, 0));
    return std::nullopt;
  }
  if (*value > max) {
    write_stderr(fmt::format("[Quillmar][import] env {}={} exceeds max {}, using {}", name, *value, max, max));
    return max;
  }
  return static_cast<std::size_t>(*value);
}

ImportTuning read_import_tuning() {
  ImportTuning tuning;
  // Stays empty when not set, which lets import_worker_strategy tell an explicit number from its
  // own default.
  tuning.workers_override = env_usize_capped("QUILLMAR_IMPORT_WORKERS", MAX_IMPORT_WORKERS);
  tuning.db_batch_size = env_usize_capped("QUILLMAR_IMPORT_DB_BATCH_SIZE", MAX_IMPORT_DB_BATCH_SIZE)
                             .value_or(DEFAULT_IMPORT_DB_BATCH_SIZE);
  tuning.progress_interval =
      env_usize_capped("QUILLMAR_IMPORT_PROGRESS_INTERVAL", MAX_IMPORT_PROGRESS_INTERVAL).value_or(20);
  tuning.result_channel_multiplier =
      env_usize_capped("QUILLMAR_IMPORT_RESULT_CHANNEL_MULTIPLIER", MAX_IMPORT_RESULT_CHANNEL_MULTIPLIER).value_or(16);
  // Zero is meaningful here, which is why the capped reader is not used: it turns the slow-file
  // log off in run_metadata_worker.
  tuning.slow_metadata_ms = env_unsigned_or("QUILLMAR_IMPORT_SLOW_METADATA_MS", 250, "u128");
  // With zero, a cancelled run stops draining on its first pass, because the deadline is then
  // already reached.
  tuning.cancel_grace_ms = env_unsigned_or("QUILLMAR_IMPORT_CANCEL_GRACE_MS", 5000, "u64");
  if (const char* defer = std::getenv("QUILLMAR_IMPORT_DEFER_INDEXES")) {
    // Compared as it stands, without trimming: " 1" is logged and ignored. An empty value is
    // ignored silently, and in both cases defer_indexes keeps its initial state.
    const std::string_view value(defer);
    if (value == "0" || value == "1") {
      tuning.defer_indexes = value == "1";
    } else if (!value.empty()) {
      write_stderr(
          fmt::format("[Quillmar][import] ignoring QUILLMAR_IMPORT_DEFER_INDEXES={} (expected 0 or 1)", value));
    }
  }
  return tuning;
}

// Chooses the worker count and a label for the log. An override is taken unchanged, since
// env_usize_capped has already bounded it. Otherwise it is twice the core count, at least 4 and at
// most MAX_IMPORT_WORKERS: one core gives 2, raised to 4. An unknown core count is reported as 4
// and asks for 8 workers.
ImportWorkerStrategy import_worker_strategy(std::optional<std::size_t> workers_override,
                                            std::optional<std::size_t> available_parallelism) {
  ImportWorkerStrategy strategy;
  bool known = available_parallelism.has_value() && *available_parallelism > 0;
  strategy.available_parallelism = known ? *available_parallelism : 4;
  if (workers_override) {
    strategy.workers = *workers_override;
    strategy.source = fmt::format("env:{}={}", "QUILLMAR_IMPORT_WORKERS", *workers_override);
  } else {
    std::size_t doubled = known ? strategy.available_parallelism * 2 : 8;
    strategy.workers = std::clamp<std::size_t>(doubled, 4, MAX_IMPORT_WORKERS);
    strategy.source = "default:io_biased_cpu_x2";
  }
  return strategy;
}

std::size_t compute_import_worker_count(std::optional<std::size_t> workers_override) {
  unsigned hardware = std::thread::hardware_concurrency();
  std::optional<std::size_t> parallelism;
  // hardware_concurrency returns 0 when it cannot tell, so zero is passed on as "unknown" and not
  // as a count.
  if (hardware > 0) parallelism = hardware;
  ImportWorkerStrategy strategy = import_worker_strategy(workers_override, parallelism);
  write_stderr(fmt::format(
      "[Quillmar][import] worker strategy source={} available_parallelism={} workers={} max={} mode=streaming",
      strategy.source, strategy.available_parallelism, strategy.workers, MAX_IMPORT_WORKERS));
  return strategy.workers;
}

// Used by spawn_streaming_audio_metadata_workers when the caller supplies no reader of its own.
ImportMetadataReader default_import_metadata_reader() {
  return [](const std::filesystem::path& path, std::optional<std::int64_t> size,
            std::optional<std::int64_t> modified) {
    return metadata_commands::read_audio_metadata_for_import_safely(path, size, modified);
  };
}

// ---------------------------------------------------------------------------------------
// Threads

ImportThreadHandle::ImportThreadHandle(std::function<void()> body) : shared_(std::make_shared<Shared>()) {
  // The thread keeps its own reference to the shared state, so a detached thread can still store
  // its result after the handle is gone.
  try {
    thread_ = std::thread([shared = shared_, body = std::move(body)]() mutable {
      // An import runs beside a user who auditions: its threads yield to the sound's.
      (void)platform::enter_background_priority();
      {
        // The body's captures (channel ends, reader) are released before the thread
        // reports itself finished.
        auto local = std::move(body);
        // An exception that left the thread function would end the program. It is kept as text
        // instead, and join hands it to whoever waits for the thread.
        try {
          local();
        } catch (...) {
          shared->panic = panic_payload_message(std::current_exception());
        }
      }
      // Set last, after the captures are gone and any panic text is stored, so a caller that sees
      // it can join without a noticeable wait.
      shared->finished.store(true);
    });
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

ImportThreadHandle::~ImportThreadHandle() {
  // A handle that was neither joined nor detached leaves its thread running rather than
  // ending the program.
  if (thread_.joinable()) thread_.detach();
}

// The thread held so far is detached, not joined: assigning over a joinable std::thread would end
// the program. The moved-from handle is left without thread or shared state.
ImportThreadHandle& ImportThreadHandle::operator=(ImportThreadHandle&& other) noexcept {
  if (this != &other) {
    detach();
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

// A handle without shared state, such as one moved from, counts as finished, so polling loops do
// not wait for it.
bool ImportThreadHandle::is_finished() const { return !shared_ || shared_->finished.load(); }

// Waits for the thread, then returns its panic text if it had one. Reading the text only after the
// join avoids a race with the thread writing it. A handle that never had a thread returns nothing
// at once.
std::optional<std::string> ImportThreadHandle::join() {
  if (thread_.joinable()) thread_.join();
  return shared_ ? shared_->panic : std::nullopt;
}

void ImportThreadHandle::detach() {
  if (thread_.joinable()) thread_.detach();
}

// Feeds the collected files to the workers in list order. The bounded channel holds this thread
// back when the workers are slower; a true from the send helper ends the loop early.
ImportThreadHandle spawn_collected_audio_file_producer(std::vector<ImportAudioFile> files,
                                                       Sender<ImportAudioFile> sender,
                                                       std::shared_ptr<std::atomic<bool>> cancel) {
  return ImportThreadHandle([files = std::move(files), sender = std::move(sender), cancel = std::move(cancel)]() mutable {
    for (auto& file : files) {
      if (send_import_audio_file_to_channel(sender, std::move(file), *cancel)) break;
    }
    // Files left over after an early stop are freed, then the sender is dropped: the workers learn
    // that no more files will come only when the last sender is gone.
    files.clear();
    sender = Sender<ImportAudioFile>();
  });
}

// Starts at the lower bound and grows from there as results turn out to be scarce. Each member is
// computed from the one before it, so their declaration order must stay most_, least_, allowed_.
// Zero workers count as one, which keeps allowed_ above zero and lets a reader in.
ImportReaderLimit::ImportReaderLimit(std::size_t workers)
    : most_(std::max<std::size_t>(1, workers)),
      least_(std::min(most_, READERS_WHILE_WRITES_WAIT)),
      allowed_(least_) {}

// Gives back its own place before taking the other's, and leaves the other empty, so one place is
// never returned twice.
ImportReaderLimit::Slot& ImportReaderLimit::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    limit_ = std::exchange(other.limit_, nullptr);
  }
  return *this;
}

// Clearing the pointer first makes a second call do nothing.
void ImportReaderLimit::Slot::release() {
  if (auto* limit = std::exchange(limit_, nullptr)) limit->leave();
}

// over() has already lowered the count when it returns true, so the pointer is only cleared;
// calling release() here would subtract the same reader twice.
void ImportReaderLimit::Slot::give_back_if_over() {
  if (limit_ && limit_->over()) limit_ = nullptr;
}

// Waits at most `wait` for a free place and returns an empty slot on timeout, so the worker can
// look at the cancel flag between attempts. The condition is tested under the lock, which keeps
// two workers from taking the last place.
ImportReaderLimit::Slot ImportReaderLimit::enter(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!room_.wait_for(lock, wait, [&] { return reading_ < allowed_; })) return Slot();
  ++reading_;
  return Slot(this);
}

// One place became free, so one waiter is woken, after the lock is released so that it need not
// block on it. The zero check keeps the unsigned count from wrapping.
void ImportReaderLimit::leave() {
  {
    std::lock_guard lock(mutex_);
    if (reading_ > 0) --reading_;
  }
  room_.notify_one();
}

// Tests and subtracts under one lock, so only as many readers leave as are over. With 6 reading
// and 4 allowed, two callers get true and the third keeps its slot. No waiter is woken, because
// the count is still at or above the limit afterwards.
bool ImportReaderLimit::over() {
  std::lock_guard lock(mutex_);
  if (reading_ <= allowed_) return false;
  --reading_;
  return true;
}

// Halves the limit, down to least_: with a floor of 2, 16 goes to 8, 4 and 2. Readers in the
// middle of a file are not interrupted; they give up their slot through give_back_if_over after
// it.
void ImportReaderLimit::writes_waited() {
  std::lock_guard lock(mutex_);
  allowed_ = std::max(least_, allowed_ / 2);
}

// Doubles the limit, up to most_: with 6 workers, 4 becomes 6, not 8. Several places may open at
// once, so all waiters are woken; at the maximum nothing changed and no one is.
void ImportReaderLimit::results_waited() {
  {
    std::lock_guard lock(mutex_);
    if (allowed_ == most_) return;
    allowed_ = std::min(most_, allowed_ * 2);
  }
  room_.notify_all();
}

std::size_t ImportReaderLimit::allowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

namespace {

// One worker: takes a file, reads it and hands the result on, until the files run out,
// the results are no longer taken or the run is cancelled. With a limit, it holds a slot
// from its first file on and gives it back only when more are reading than allowed.
void run_metadata_worker(const ImportFileReceiver& files, const Sender<ParsedImportResult>& results,
                         const std::atomic<bool>& cancel, std::uint64_t slow_threshold_ms,
                         std::atomic<std::uint64_t>& idle_ms, const ImportMetadataReader& reader,
                         ImportReaderLimit* limit) {
  ImportReaderLimit::Slot slot;
  while (true) {
    // Taken before the slot is asked for, so waiting for a place and waiting for a file both count
    // as idle time.
    auto wait_start = steady_clock::now();
    if (limit && !slot) {
      slot = limit->enter(WORKER_FILE_WAIT);
      if (!slot) {
        idle_ms.fetch_add(clock::whole_ms(steady_clock::now() - wait_start));
        // A worker without a slot never reaches the check at the end of the loop, so it must
        // notice a cancel here.
        if (cancel.load()) return;
        continue;
      }
    }
    auto next = files->recv_timeout(WORKER_FILE_WAIT);
    idle_ms.fetch_add(clock::whole_ms(steady_clock::now() - wait_start));
    if (next) {
      ImportAudioFile file = std::move(*next);
      auto read_start = steady_clock::now();
      ImportReadResult result = reader(file.path, file.size, file.modified);
      // The nanoseconds come from the same look at the file as size and seconds.
      if (auto* asset = std::get_if<db::ParsedAssetOwned>(&result)) asset->file_mtime_ns = file.modified_ns;
      std::uint64_t elapsed = clock::whole_ms(steady_clock::now() - read_start);
      if (slow_threshold_ms != 0 && elapsed >= slow_threshold_ms) {
        write_stderr(fmt::format("[Quillmar][import][slow-metadata] elapsed_ms={} threshold_ms={} path={}", elapsed,
                                 slow_threshold_ms, result_path(result)));
      }
      // A failed send means nobody takes results any more, so reading further files would be
      // wasted work.
      if (!results.send(ParsedImportResult{elapsed, std::move(result)})) return;
    } else if (next.error() == RecvError::Disconnected) {
      return;
    }
    // Reached after a file as well as after a timed-out wait, so a worker with nothing to do still
    // notices a cancel.
    if (cancel.load()) return;
    slot.give_back_if_over();
  }
}

}  // namespace

// Starts the workers, each with its own copy of the channel ends, the flags and the reader. The
// caller must drop its own copies afterwards, or the result channel stays open once the last
// worker ends. `limit` may be null, in which case all workers read freely.
std::vector<ImportThreadHandle> spawn_streaming_audio_metadata_workers(
    std::size_t workers, const ImportFileReceiver& files, const Sender<ParsedImportResult>& results,
    std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t slow_threshold_ms,
    std::shared_ptr<std::atomic<std::uint64_t>> idle_ms, ImportMetadataReader reader,
    std::shared_ptr<ImportReaderLimit> limit) {
  if (!reader) reader = default_import_metadata_reader();
  std::vector<ImportThreadHandle> handles;
  handles.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    handles.emplace_back([files, results, cancel, slow_threshold_ms, idle_ms, reader, limit]() {
      if (cancel->load()) return;
      run_metadata_worker(files, results, *cancel, slow_threshold_ms, *idle_ms, reader, limit.get());
    });
  }
  return handles;
}

// ---------------------------------------------------------------------------------------
// The collecting loop

namespace {

// State and steps of a single run, driven by the calling thread. Input, counters and failures are
// held by reference and must outlive it. run() moves the file list and the output out, so it is
// meant for one call.
class Pipeline {
 public:
  // Batch size and interval are raised to at least 1: the interval is a divisor in process(), and
  // a batch size of 0 would submit the queue after every result, even an empty one.
  Pipeline(ImportPipelineInput& input, ImportRunStats& stats, ImportFailureCollector& failures)
      : in_(input), stats_(stats), failures_(failures),
        batch_size_(std::max<std::size_t>(1, input.tuning.db_batch_size)),
        interval_(std::max<std::size_t>(1, input.tuning.progress_interval)),
        grace_(std::chrono::milliseconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(input.tuning.cancel_grace_ms, std::numeric_limits<std::int64_t>::max() / 1000000)))),
        pending_(make_pending_import_queue(batch_size_)),
        writer_(*input.db, input.locate, input.batch_written) {}

  ImportPipelineOutput run() {
    std::size_t workers = std::max<std::size_t>(1, in_.workers);
    std::size_t multiplier = std::max<std::size_t>(1, in_.tuning.result_channel_multiplier);
    // Computed from the requested worker count, before that is cut to the number of files: 8
    // workers and a multiplier of 16 give 128 places. The bound limits how many results pile up
    // while the collecting loop is busy.
    std::size_t capacity = std::max<std::size_t>(1, workers * multiplier);
    // No more readers than files: an unchanged re-import starts one, not one per core.
    workers = std::min(workers, std::max<std::size_t>(1, in_.files.size()));

    // With no file to read (an unchanged re-import) no thread is started: the channels
    // would close at once, and starting and joining the threads was most of such a run's
    // processing.
    const bool reading = !in_.files.empty();
    auto [file_tx, file_rx] = bounded_channel<ImportAudioFile>(capacity);
    write_stderr(
        fmt::format("[Quillmar][import] collected file channel capacity={} multiplier={}", capacity, multiplier));
    ImportThreadHandle producer;
    // Moves the file list away, which is why the worker count and `reading` are worked out before
    // this.
    if (reading) producer = spawn_collected_audio_file_producer(std::move(in_.files), std::move(file_tx), in_.cancel);
    // When no producer was started, this side still holds the only sender; dropping it closes the
    // file channel.
    file_tx = Sender<ImportAudioFile>();
    out_.processing_start = steady_clock::now();

    auto idle = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [result_tx, result_rx] = bounded_channel<ParsedImportResult>(capacity);
    write_stderr(
        fmt::format("[Quillmar][import] metadata result channel capacity={} multiplier={}", capacity, multiplier));
    auto shared_files = std::make_shared<Receiver<ImportAudioFile>>(std::move(file_rx));
    std::vector<ImportThreadHandle> worker_handles;
    if (reading) {
      // Created before the workers so that each can share it. Without files it stays null, and the
      // loop's calls on it are skipped.
      limit_ = std::make_shared<ImportReaderLimit>(workers);
      worker_handles = spawn_streaming_audio_metadata_workers(workers, shared_files, result_tx, in_.cancel,
                                                              in_.tuning.slow_metadata_ms, idle, in_.reader, limit_);
    }
    // Only the workers hold these now: the result channel closes when the last one ends,
    // the file channel when no worker is left to take a file.
    shared_files.reset();
    result_tx = Sender<ParsedImportResult>();

    last_progress_ = progress_now();
    collect(result_rx, idle);

    finish_producer(producer);
    // The loop leaves on a closed channel without looking at the flag again, so a cancel that came
    // with the last result is caught here, before the final flush could write the queue.
    if (!out_.canceled && in_.cancel->load()) mark_cancelled();
    if (!out_.canceled) emit_processing(out_.current_path);
    finish_writes(!out_.canceled);
    finish_workers(worker_handles);
    // Read after the workers are joined, so their last waits are included; a worker abandoned
    // after a cancel may still add to the counter later.
    out_.worker_idle_ms = idle->load();
    return std::move(out_);
  }

 private:
  // An injected clock steers only the spacing of progress messages. Deadlines and measured
  // durations use the real steady clock.
  steady_clock::time_point progress_now() const { return in_.now ? in_.now() : steady_clock::now(); }

  // Processes results until the channel closes. After a cancel it keeps receiving but throws the
  // results away, so that workers blocked on a full channel can go on and see the flag; this lasts
  // until the channel closes or the grace period is over.
  void collect(Receiver<ParsedImportResult>& results, const std::shared_ptr<std::atomic<std::uint64_t>>& idle) {
    std::optional<steady_clock::time_point> deadline;
    while (true) {
      if (!out_.canceled) {
        if (in_.cancel->load()) {
          mark_cancelled();
          continue;
        }
        // A bounded wait, so a cancel is noticed even while every worker is stuck in a
        // read that never returns.
        auto next = next_result(results, COLLECT_CANCEL_CHECK);
        if (!next) {
          if (next.error() == RecvError::Disconnected) return;
          continue;
        }
        // The flag may have been set while waiting, so it is checked again: a result that arrives
        // after a cancel is counted as discarded and is not queued for writing.
        if (in_.cancel->load()) {
          mark_cancelled();
          discard(*next);
        } else {
          process(std::move(*next), idle);
        }
        continue;
      }
      auto now = steady_clock::now();
      // Set on the first pass after the cancel and then kept, so arriving results do not extend
      // the grace period.
      if (!deadline) deadline = now + grace_;
      if (now >= *deadline) {
        write_stderr("[Quillmar][import] cancel drain grace exceeded; returning before all metadata workers finished");
        return;
      }
      auto wait = std::min<steady_clock::duration>(*deadline - now, CANCEL_DRAIN_WAIT);
      auto next = next_result(results, wait);
      if (next) {
        discard(*next);
      } else if (next.error() == RecvError::Disconnected) {
        return;
      }
    }
  }

  // The next result, from the run taken last or from a new run waited for at most `wait`.
  std::expected<ParsedImportResult, RecvError> next_result(Receiver<ParsedImportResult>& results,
                                                           steady_clock::duration wait) {
    if (ready_.empty()) {
      auto taken = results.recv_run_timeout(ready_, COLLECT_RUN_WAKE,
                                            std::min<steady_clock::duration>(wait, COLLECT_RUN_WAIT));
      // Fewer results than a run in the whole wait: the readers, not the writes, hold the
      // run up.
      if (limit_ && (taken ? *taken < COLLECT_RUN_WAKE : taken.error() == RecvError::Timeout)) {
        limit_->results_waited();
      }
      // The error is passed through unchanged, since the caller goes on after a timeout but stops
      // on a closed channel.
      if (!taken) return std::unexpected(taken.error());
    }
    // Results are handed out one at a time although they arrive in runs, so the cancel flag is
    // looked at between any two of them.
    ParsedImportResult next = std::move(ready_.front());
    ready_.pop_front();
    return next;
  }

  // Drops the queued assets and moves their count from imported to failed: with 120 imported and
  // 30 still queued, 90 remain and failed grows by 30. Batches already handed to the writer are
  // not touched. The flag and the time are set together, because the finishing steps read
  // cancel_time whenever canceled is set.
  void mark_cancelled() {
    out_.canceled = true;
    out_.cancel_time = steady_clock::now();
    std::uint64_t dropped = cancel_pending_import_items(pending_, failures_);
    stats_.imported = stats_.imported > dropped ? stats_.imported - dropped : 0;
    stats_.failed = numbers::saturating_add(stats_.failed, dropped);
  }

  // Late results do not enter `processed`; their number and reading time are kept apart, so the
  // totals of the run stay those at the cancel.
  void discard(const ParsedImportResult& result) {
    out_.discarded_after_cancel += 1;
    out_.discarded_metadata_ms = numbers::saturating_add(out_.discarded_metadata_ms, result.metadata_ms);
    // The queue was dropped when the cancel was noticed; this finds it empty.
    cancel_pending_import_items(pending_, failures_);
  }

  // Counts one result, queues the asset or records the failure, submits a full queue and takes in
  // whatever the writer has completed. Counters and failures are changed on the calling thread
  // only, so they need no lock.
  void process(ParsedImportResult result, const std::shared_ptr<std::atomic<std::uint64_t>>& idle) {
    stats_.processed += 1;
    results_processed_ += 1;
    stats_.metadata_ms = numbers::saturating_add(stats_.metadata_ms, result.metadata_ms);
    auto now = progress_now();
    // The loop's first result always shows; files skipped as unchanged count in
    // `processed` but were never results.
    bool due = results_processed_ == 1 || stats_.processed % interval_ == 0 ||
               now - last_progress_ >= PROCESSING_PROGRESS_MIN_INTERVAL;
    if (auto* failure = std::get_if<ImportFailureDto>(&result.result)) {
      stats_.parse_failed += 1;
      stats_.failed += 1;
      // The path is copied only when progress is due; run() shows the last one kept here again in
      // its closing message.
      if (due) out_.current_path = failure->path;
      failure_index_ = numbers::saturating_add(failure_index_, 1);
      // Must come before the push, which moves the path and the error text away.
      record_import_item_failure_event(in_.operation_id, in_.source, failure_index_, failure->path, failure->error);
      failures_.push(std::move(*failure));
    } else {
      auto& asset = std::get<db::ParsedAssetOwned>(result.result);
      if (due) out_.current_path = asset.path;
      queue_parsed_import_asset(pending_, std::move(asset), stats_);
    }
    // A true from submit is taken as a sign that writes lag behind and lowers the reader limit.
    // Submit has to stand before the test of limit_, or a run without a limit would not hand over
    // its batches here.
    if (pending_.size() >= batch_size_ && writer_.submit(pending_) && limit_) limit_->writes_waited();
    // Done before the progress below, so the figures shown already include the batches completed
    // so far.
    apply_written(writer_.take_written(), false);
    if (due) {
      log_speed(idle);
      emit_processing(out_.current_path);
      last_progress_ = now;
    }
  }

  // Batches written so far count from here on; the last one of a finished run is "final".
  void apply_written(std::vector<ImportBatchOutcome> written, bool last_is_final) {
    for (std::size_t i = 0; i < written.size(); ++i) {
      // The size is read first, because the next call moves the outcome away.
      const std::uint64_t batch = written[i].paths.size();
      apply_import_batch_outcome(std::move(written[i]), out_.imported_paths, failures_, stats_);
      record_batch_events(batch, last_is_final && i + 1 == written.size());
    }
  }

  // The final flush of a run that was not cancelled, then the wait for every batch handed
  // to the writer: a cancelled run still waits for those, so no write outlives the run.
  void finish_writes(bool final_flush) {
    // Decided before the queue is handed over. If nothing was queued, no extra batch is written
    // and none is marked as final.
    const bool final_batch = final_flush && !pending_.empty();
    if (final_flush) writer_.submit(pending_);
    apply_written(writer_.finish(), final_batch);
  }

  // Needs an operation id, and does nothing without one. batch_size belongs to the one batch,
  // while the other figures are totals of the run so far. The final event bypasses the throttle,
  // so the closing totals are not held back by it.
  void record_batch_events(std::uint64_t batch, bool final_flush) {
    if (!in_.operation_id) return;
    ImportEventFields metadata_fields = {{"batch_size", std::to_string(batch)},
                                         {"processed", std::to_string(stats_.processed)},
                                         {"parsed_ok", std::to_string(stats_.parsed_ok)},
                                         {"metadata_ms", std::to_string(stats_.metadata_ms)}};
    ImportEventFields db_fields = {{"batch_size", std::to_string(batch)},
                                   {"db_batches", std::to_string(stats_.db_batches)},
                                   {"db_inserted", std::to_string(stats_.db_inserted)},
                                   {"db_updated", std::to_string(stats_.db_updated)},
                                   {"db_failed", std::to_string(stats_.db_failed)},
                                   {"db_ms", std::to_string(stats_.db_ms)}};
    if (final_flush) {
      metadata_fields.emplace_back("final", "true");
      db_fields.emplace_back("final", "true");
      record_import_event("audio_import.metadata_batch", *in_.operation_id, in_.source, metadata_fields);
      record_import_event("audio_import.db_batch", *in_.operation_id, in_.source, db_fields);
    } else {
      record_import_phase_event_throttled(in_.operation_id, "audio_import.metadata_batch", in_.source,
                                          metadata_fields);
      record_import_phase_event_throttled(in_.operation_id, "audio_import.db_batch", in_.source, db_fields);
    }
  }

  // Two rates are logged: one since processing began, one since the whole run started. The
  // parallel estimate divides the summed reading time by the worker count, so 8000 ms over 8
  // workers gives 1000 ms. Idle time is summed over all workers and can exceed the elapsed time.
  void log_speed(const std::shared_ptr<std::atomic<std::uint64_t>>& idle) const {
    auto now = steady_clock::now();
    std::uint64_t processing_ms = clock::whole_ms(now - out_.processing_start);
    write_stderr(fmt::format(
        "[Quillmar][import] speed processed={}/{} skipped_unchanged={} imported={} failed={} workers={} "
        "processing_files_per_sec={:.2f} total_files_per_sec={:.2f} metadata_avg_ms={:.2f} "
        "metadata_parallel_est_ms={:.2f} processing_ms={} db_ms={} worker_idle_ms_total={}",
        stats_.processed, in_.discovered, stats_.skipped_unchanged, stats_.imported, stats_.failed, in_.workers,
        per_second(stats_.processed, now - out_.processing_start), per_second(stats_.processed, now - in_.run_start),
        ratio(stats_.metadata_ms, stats_.parsed_ok + stats_.parse_failed), ratio(stats_.metadata_ms, in_.workers),
        processing_ms, stats_.db_ms, idle->load()));
  }

  // Reports the counters as they stand now. The scan always counts as finished, because the
  // complete file list was handed in before the pipeline began.
  void emit_processing(const std::optional<std::string>& current_path) const {
    emit_import_progress(in_.app,
                         ImportProgressDto{.phase = "processing",
                                           .requested_paths = in_.requested_paths,
                                           .discovered = in_.discovered,
                                           .processed = stats_.processed,
                                           .imported = stats_.imported,
                                           .failed = stats_.failed,
                                           .current_path = current_path,
                                           .scan_finished = true},
                         in_.source);
  }

  void finish_producer(ImportThreadHandle& producer) {
    auto log_panic = [](const std::optional<std::string>& panic) {
      if (panic) write_stderr(fmt::format("[Quillmar][import][producer-panic] panic={}", *panic));
    };
    // Without a cancel a plain join is enough: the loop ended because the workers were gone.
    if (!out_.canceled) {
      log_panic(producer.join());
      return;
    }
    // Counted from the cancel, not from now: with a grace of 5000 ms and 4200 ms already spent
    // draining, 800 ms remain.
    auto deadline = *out_.cancel_time + grace_;
    while (true) {
      // Tested before the deadline, so a thread that has already ended is joined even when no time
      // is left.
      if (producer.is_finished()) {
        log_panic(producer.join());
        return;
      }
      if (steady_clock::now() >= deadline) {
        write_stderr("[Quillmar][import] collected file producer did not stop before cancel grace elapsed");
        producer.detach();
        // A producer left behind is counted together with the abandoned workers.
        out_.abandoned_workers += 1;
        return;
      }
      std::this_thread::sleep_for(CANCEL_JOIN_POLL);
    }
  }

  // A panic ends only that worker; the file it was reading yields no result, and the others carry
  // on. The index is the worker's place in starting order.
  void join_worker(std::vector<ImportThreadHandle>& handles, std::size_t index) {
    if (auto panic = handles[index].join()) {
      out_.worker_panics += 1;
      write_stderr(fmt::format("[Quillmar][import][worker-panic] worker={} panic={}", index, *panic));
    }
  }

  void finish_workers(std::vector<ImportThreadHandle>& handles) {
    if (!out_.canceled) {
      for (std::size_t i = 0; i < handles.size(); ++i) join_worker(handles, i);
      return;
    }
    auto deadline = *out_.cancel_time + grace_;
    // Remembers who was joined. A finished handle stays finished, so without this the next pass
    // would count its panic again and lower `left` too far.
    std::vector<bool> done(handles.size(), false);
    std::size_t left = handles.size();
    while (true) {
      for (std::size_t i = 0; i < handles.size(); ++i) {
        if (!done[i] && handles[i].is_finished()) {
          join_worker(handles, i);
          done[i] = true;
          --left;
        }
      }
      if (left == 0) return;
      if (steady_clock::now() >= deadline) {
        write_stderr(
            fmt::format("[Quillmar][import] {} metadata workers did not stop before cancel grace elapsed", left));
        // Detached workers may outlive this object; they hold their own references to the
        // channels, flags and limit and use nothing that belongs to the pipeline.
        for (std::size_t i = 0; i < handles.size(); ++i) {
          if (!done[i]) handles[i].detach();
        }
        out_.abandoned_workers += left;
        return;
      }
      std::this_thread::sleep_for(CANCEL_JOIN_POLL);
    }
  }

  ImportPipelineInput& in_;
  ImportRunStats& stats_;
  ImportFailureCollector& failures_;
  std::size_t batch_size_;
  std::size_t interval_;
  steady_clock::duration grace_;
  PendingImportQueue pending_;
  // Results already taken from the channel but not yet handled. next_result empties this before it
  // receives again, which keeps them in order.
  std::deque<ParsedImportResult> ready_;
  ImportBatchWriter writer_;
  std::shared_ptr<ImportReaderLimit> limit_;  // while workers read
  ImportPipelineOutput out_;
  std::uint64_t failure_index_ = 0;
  std::uint64_t results_processed_ = 0;
  steady_clock::time_point last_progress_;
};

}  // namespace

// The input is taken by value, so the reference the pipeline keeps stays valid for the whole run.
// A missing cancel flag is replaced by one that is never set, because the loop and the threads
// read it without a null check. `stats` may already hold counts, such as files skipped as
// unchanged.
ImportPipelineOutput run_import_pipeline(ImportPipelineInput input, ImportRunStats& stats,
                                         ImportFailureCollector& failures) {
  if (input.db == nullptr) fatal_error("import pipeline started without a database");
  if (!input.cancel) input.cancel = std::make_shared<std::atomic<bool>>(false);
  Pipeline pipeline(input, stats, failures);
  return pipeline.run();
}

}  // namespace quillmar::import_commands
