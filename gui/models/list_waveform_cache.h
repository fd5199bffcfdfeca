#pragma once
// The results list's row waveforms: every row's small envelope comes from the waveform
// cache database (one lookup worker, batches of the newest 48 rows) or from a decode (six
// decode workers), newest rows first, and freshly decoded peaks go back to the database
// (one store worker). The cache steers its decodes by how the user works: while the list
// scrolls one decode runs, while the player loads they are cancelled and held, while a
// file plays the rows around it come first. At most 400 envelopes are kept.
//
// The instance lives on the GUI thread and is never blocked; its workers talk to it only
// through channels, the shutdown flag and the cancellation token. Stale answers are known
// by three stamps: the path's request generation, the lookup generation and the token
// epoch. The slow work itself (the database reads and writes, the decoder) comes in as
// `ListWaveformServices`, so tests run the rules with fakes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/waveform/waveform.h"

namespace quillmar::list_engine {

using waveform::WaveformCancellationToken;
using waveform::WaveformPeaks;

// One value per horizontal bin: the absolute peak (0..1) over all channels.
using EnvelopeValues = std::vector<float>;
// A ready envelope, shared read-only by the cache and the drawing code.
using Envelope = std::shared_ptr<const EnvelopeValues>;

inline constexpr std::size_t LIST_WAVEFORM_CAPACITY = 400;
inline constexpr std::size_t LIST_WAVEFORM_QUEUE_LIMIT = 96;
inline constexpr std::size_t LIST_WAVEFORM_LOOKUP_BATCH = 48;
inline constexpr std::size_t SCROLL_DEFERRED_TRIGGER = 25;
inline constexpr std::size_t SCROLL_DEFERRED_DROP = 12;
inline constexpr std::size_t DECODE_LIMIT_IDLE = 6;
inline constexpr std::size_t DECODE_LIMIT_PLAYER = 2;
inline constexpr std::size_t DECODE_LIMIT_INDEX_BUSY = 1;
inline constexpr std::size_t LIST_DECODE_WORKERS = 6;
inline constexpr std::size_t LIST_STORE_CAPACITY = 64;
inline constexpr std::size_t MAX_ENVELOPE_BINS = 1200;
inline constexpr std::chrono::milliseconds SCROLL_HOLD{160};
inline constexpr std::chrono::milliseconds PLAYER_LOAD_HOLD{120};
inline constexpr std::chrono::milliseconds WORKER_POLL{100};
inline constexpr std::chrono::milliseconds RESULT_REPAINT{80};
// Rows above and below the playing row that are decoded first.
inline constexpr std::size_t PLAYBACK_WINDOW_REACH = 10;

struct WaveformPending {
  bool operator==(const WaveformPending&) const = default;
};
struct WaveformReady {
  Envelope envelope;
};
struct WaveformFailed {
  bool operator==(const WaveformFailed&) const = default;
};
using ListWaveformState = std::variant<WaveformPending, WaveformReady, WaveformFailed>;

// The longest channel's length; element i is the largest |sample i| over the channels
// that have one (NaN never wins).
EnvelopeValues envelope_from_peaks(const std::vector<std::vector<float>>& channels);
// `e` reduced to `n` buckets of at least one sample each, each the maximum of its samples
// (NaN never wins); a copy when n ≥ length, empty when e is empty or n is 0.
EnvelopeValues aggregate_envelope(const EnvelopeValues& e, std::size_t n);
// What the lookup worker makes of stored peaks: nothing when they are empty, wider than
// 1200 bins or narrower than 90 % of the adaptive width of their duration; else the
// envelope reduced to that width.
std::optional<EnvelopeValues> envelope_from_stored_peaks(const WaveformPeaks& stored);

// A row path with the generation of its request.
struct PathGeneration {
  std::string path;
  std::uint64_t generation = 0;
  bool operator==(const PathGeneration&) const = default;
};

// The messages between the cache and its workers.
struct LookupRequest {
  std::uint64_t lookup_generation = 0;
  std::vector<PathGeneration> batch;
};
struct LookupAnswer {
  std::string path;
  std::uint64_t generation = 0;
  std::optional<EnvelopeValues> envelope;
};
struct LookupResult {
  std::uint64_t lookup_generation = 0;
  std::vector<LookupAnswer> answers;  // in the order of the request
};
struct DecodeRequest {
  std::string path;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
};
struct DecodeResult {
  std::string path;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  std::optional<EnvelopeValues> envelope;
};
struct StoreJob {
  std::filesystem::path database_path;  // the open library when the decode finished
  std::string path;
  std::uint64_t epoch = 0;
  WaveformPeaks peaks;
};

// The slow work the workers call, and how they wake the window. Called on worker threads.
struct ListWaveformServices {
  // Stored peaks of every path at any resolution, unverified; one entry per path, all
  // empty on a database error.
  std::function<std::vector<std::optional<WaveformPeaks>>(const std::vector<std::string>& paths)> lookup;
  // The file's peaks at the adaptive width as a background job of `token` at `epoch`.
  std::function<Result<WaveformPeaks>(const std::string& path, const WaveformCancellationToken& token,
                                      std::uint64_t epoch)>
      decode;
  // The open library's file; none for an in-memory library or when it cannot be read.
  std::function<std::optional<std::filesystem::path>()> current_database_path;
  // Writes the peaks at `resolution` while `database_path` is still the open library.
  std::function<void(const std::filesystem::path& database_path, const std::string& path, std::int64_t resolution,
                     const WaveformPeaks& peaks)>
      store;
  std::function<void(std::chrono::milliseconds)> repaint_after;
  std::shared_ptr<const clock::SteadyClock> clock;  // empty: the system clock
};

// The workers' ends of the five channels.
struct WaveformWorkerEnds {
  Receiver<LookupRequest> lookup_requests;
  Sender<LookupResult> lookup_results;
  std::shared_ptr<Receiver<DecodeRequest>> decode_requests;  // shared by the decode workers
  Sender<DecodeResult> decode_results;
  Sender<StoreJob> store_jobs;
  Receiver<StoreJob> store_queue;
};

using SharedShutdown = std::shared_ptr<std::atomic<bool>>;

// The worker loops; each wakes at least every 100 ms and ends once the shutdown flag is
// set or its request channel is gone.
void run_lookup_worker(Receiver<LookupRequest>& requests, const Sender<LookupResult>& results,
                       const ListWaveformServices& services, const SharedShutdown& shutdown);
void run_decode_worker(const std::shared_ptr<Receiver<DecodeRequest>>& requests, const Sender<DecodeResult>& results,
                       const Sender<StoreJob>& store, const ListWaveformServices& services,
                       const WaveformCancellationToken& token, const SharedShutdown& shutdown);
void run_store_worker(Receiver<StoreJob>& jobs, const ListWaveformServices& services,
                      const WaveformCancellationToken& token, const SharedShutdown& shutdown);

class WaveformCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Hold keeps the workers' ends unstarted for a test to drive (`held_worker_ends`).
  enum class Workers { Start, Hold };

  explicit WaveformCache(ListWaveformServices services, Workers workers = Workers::Start);
  WaveformCache(const WaveformCache&) = delete;
  WaveformCache& operator=(const WaveformCache&) = delete;
  // Sets the shutdown flag and cancels running decodes; nothing waits for the workers.
  ~WaveformCache();

  // A drawn row asks for its waveform.
  void request_with_scroll_policy(const std::string& path);
  // The list scrolled: decodes wait (one at a time) until 160 ms after the last input.
  void notify_scroll_input();
  // The rows around the playing row, nearest first; they are decoded first.
  void set_playback_window(const std::vector<std::string>& paths);
  void clear_playback_window();
  // The frame's step: applies the workers' answers and sends out new work.
  void pump();
  // Cancels running decodes and puts the still-wanted rows back in line.
  void cancel_inflight_decodes();
  void invalidate(const std::string& path);
  void invalidate_all();
  // Decodes the file again without asking the database.
  void rebuild(const std::string& path);
  // The player computed the file's peaks itself.
  void replace_from_waveform(const std::string& path, const WaveformPeaks& peaks);

  // The shell's flags: the query index not ready, the player loading a file.
  void set_index_busy(bool busy) { index_busy_ = busy; }
  void set_player_busy(bool busy) { player_busy_ = busy; }
  void set_decode_resume_at(std::optional<Instant> at) { decode_resume_at_ = at; }
  // The shell's steps around a player load: cancel, hold 120 ms and ask for the frame
  // that ends the hold; then release.
  void player_load_started();
  void player_load_finished();

  // The row's state; null when the path is not in the cache.
  const ListWaveformState* entry(const std::string& path) const;
  // The ready envelope of the row; null when none.
  Envelope ready_envelope(const std::string& path) const;

  // Readings for the shell's diagnostics and tests.
  bool index_busy() const { return index_busy_; }
  bool player_busy() const { return player_busy_; }
  bool window_active() const { return window_active_; }
  std::size_t inflight_count() const { return inflight_count_; }
  bool lookup_in_flight() const { return lookup_in_flight_; }
  std::uint64_t lookup_generation() const { return lookup_generation_; }
  std::uint64_t token_epoch() const { return token_epoch_; }
  std::size_t entry_count() const { return entries_.size(); }
  const std::vector<PathGeneration>& lookup_queue() const { return lookup_queue_; }
  const std::vector<PathGeneration>& decode_queue() const { return decode_queue_; }
  const std::vector<PathGeneration>& scroll_deferred() const { return scroll_deferred_; }
  const std::deque<std::string>& lru() const { return lru_; }
  std::optional<std::uint64_t> generation_of(const std::string& path) const;
  std::optional<WaveformWorkerEnds>& held_worker_ends() { return held_; }
  const WaveformCancellationToken& cancel_token() const { return cancel_token_; }

 private:
  Instant now() const;
  bool scrolling(Instant now) const;
  std::uint64_t allocate_generation(const std::string& path);
  void touch(const std::string& path);
  void evict();
  void enqueue_decode(const std::string& path, std::uint64_t generation);
  void push_decode_todo(const std::string& path, std::uint64_t generation);
  void start_decode_job(const std::string& path, std::uint64_t generation);
  void dispatch_cache_lookup();
  void dispatch_decode_jobs(std::size_t limit);
  bool in_window(const std::string& path) const;
  void forget_queued(const std::string& path);

  ListWaveformServices services_;
  Sender<StoreJob> store_tx_;
  Sender<LookupRequest> lookup_tx_;
  Sender<DecodeRequest> decode_tx_;
  Receiver<LookupResult> lookup_rx_;
  Receiver<DecodeResult> decode_rx_;
  std::optional<WaveformWorkerEnds> held_{};

  std::deque<std::string> lru_{};
  std::vector<PathGeneration> lookup_queue_{};
  std::vector<PathGeneration> decode_queue_{};
  std::vector<PathGeneration> scroll_deferred_{};
  std::vector<std::string> playback_window_{};
  std::vector<PathGeneration> lookup_batch_{};
  std::optional<Instant> decode_resume_at_{};
  std::optional<Instant> scroll_hold_until_{};
  std::unordered_map<std::string, ListWaveformState> entries_{};
  std::unordered_map<std::string, std::uint64_t> generations_{};
  WaveformCancellationToken cancel_token_{};
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> inflight_{};
  SharedShutdown shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t next_generation_ = 0;
  std::size_t inflight_count_ = 0;
  std::uint64_t lookup_generation_ = 1;
  std::uint64_t token_epoch_ = 0;
  bool lookup_in_flight_ = false;
  bool window_active_ = false;
  bool index_busy_ = true;
  bool player_busy_ = false;
};

// The paths of the rows within ten rows of `playing` (at most 21), nearest first, the
// upper row first at equal distance; empty rows are skipped.
std::vector<std::string> playback_window_paths(const std::vector<std::string>& row_paths, std::size_t playing);

}  // namespace quillmar::list_engine
