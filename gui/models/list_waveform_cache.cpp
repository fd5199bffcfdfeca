/*
 * Turns waveform peaks into small row envelopes and keeps them in a bounded cache that feeds
 * lookup, decode and store workers over channels. A requested path waits in the lookup queue, and
 * a row without usable stored peaks moves on to the decode queue, or to the deferred queue while
 * the list scrolls. The pump step applies the answers first and then sends out new work, so the
 * caller has to run it repeatedly for anything to progress. The cache's maps and queues are
 * touched by its own methods alone; workers get copies of the services, the token and the shutdown
 * flag. An answer counts when its stamps still match the cache's, which is how cancelled or
 * replaced work is dropped.
 */
#include "gui/models/list_waveform_cache.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace quillmar::list_engine {

namespace {

// A new stamp: incremented before use, wrapping from the largest value to 1.
std::uint64_t next_waveform_stamp(std::uint64_t value) {
  // The result is 0 for no input, so the 0 that message structs start with cannot equal a stamp
  // handed out here.
  return value == std::numeric_limits<std::uint64_t>::max() ? 1 : value + 1;
}

// NaN becomes 0 because it would otherwise upset the maximum taken by the caller; an infinite
// sample passes through as infinity.
float abs_peak_or_zero(float value) { return std::isnan(value) ? 0.0f : std::fabs(value); }

// Channels may differ in length; the result is 0 when there are none or all are empty, which
// callers read as "no peaks".
std::size_t longest_channel_length(const std::vector<std::vector<float>>& channels) {
  std::size_t length = 0;
  for (const auto& channel : channels) length = std::max(length, channel.size());
  return length;
}

// The newest elements sit at the back, so the surplus is cut from the front: 100 elements with a
// limit of 96 lose the first four. A row dropped this way has no entry and no queue place, so its
// next request starts afresh.
template <typename Vector>
void keep_newest(Vector& values, std::size_t limit) {
  if (values.size() > limit) values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() - limit));
}

// The predicate holds a reference to `path`, so it must be used while that string is alive and
// unchanged.
auto has_path(const std::string& path) {
  return [&path](const PathGeneration& item) { return item.path == path; };
}

// Moves the element of `path` to the back of `queue`; false when it holds none.
bool move_path_to_back(std::vector<PathGeneration>& queue, const std::string& path) {
  const auto found = std::find_if(queue.begin(), queue.end(), has_path(path));
  if (found == queue.end()) return false;
  // The item is taken out before the erase, which shifts the later elements and ends the use of
  // `found`. Its generation goes along unchanged.
  PathGeneration item = std::move(*found);
  queue.erase(found);
  queue.push_back(std::move(item));
  return true;
}

// A null flag counts as not shutting down.
bool shutting_down(const SharedShutdown& shutdown) { return shutdown && shutdown->load(); }

void repaint_after_answer(const ListWaveformServices& services) {
  if (services.repaint_after) services.repaint_after(RESULT_REPAINT);
}

}  // namespace

// The output is as long as the longest channel, so each index fits and shorter channels simply add
// nothing past their end. Channels {0.2, -0.9} and {-0.5} give {0.5, 0.9}.
EnvelopeValues envelope_from_peaks(const std::vector<std::vector<float>>& channels) {
  EnvelopeValues out(longest_channel_length(channels), 0.0f);
  for (const auto& channel : channels) {
    for (std::size_t i = 0; i < channel.size(); ++i) out[i] = std::max(out[i], abs_peak_or_zero(channel[i]));
  }
  return out;
}

// Bucket borders are the truncated multiples of length / n. Ten samples into four buckets give a
// step of 2.5 and the ranges 0-2, 2-5, 5-7 and 7-10, the end excluded, so no sample is skipped or
// counted twice.
EnvelopeValues aggregate_envelope(const EnvelopeValues& e, std::size_t n) {
  if (e.empty() || n == 0) return {};
  if (n >= e.size()) return e;
  const std::size_t length = e.size();
  const float step = static_cast<float>(length) / static_cast<float>(n);
  EnvelopeValues out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = static_cast<std::size_t>(static_cast<float>(i) * step);
    const auto next = std::min(length, static_cast<std::size_t>(static_cast<float>(i + 1) * step));
    // The step is above 1 here, so `next` normally lies past `start`; the floor of start + 1
    // covers float rounding, and the outer minimum keeps the index inside `e`.
    const std::size_t end = std::min(length, std::max(start + 1, next));
    // Starting from 0 means a bucket of nothing but NaN yields 0.
    float value = 0.0f;
    for (std::size_t k = std::min(start, length); k < end; ++k) {
      if (!std::isnan(e[k])) value = std::max(value, e[k]);
    }
    out[i] = value;
  }
  return out;
}

std::optional<EnvelopeValues> envelope_from_stored_peaks(const WaveformPeaks& stored) {
  const std::uint64_t wanted = waveform::adaptive_target_width(stored.duration);
  const std::uint64_t d = longest_channel_length(stored.peaks);
  // The 90 % test is done in whole numbers: for a wanted width of 400, 360 bins pass (3600 < 3600
  // is false) and 359 fail. Peaks that pass but are narrower than wanted keep their own width,
  // since the reduction below returns them as they are. An empty result sends the row to a decode.
  if (d == 0 || d > MAX_ENVELOPE_BINS || 10 * d < 9 * wanted) return std::nullopt;
  return aggregate_envelope(envelope_from_peaks(stored.peaks), static_cast<std::size_t>(wanted));
}

// With four rows and row 1 playing the order is 1, 0, 2, 3. A `playing` index past the end gives
// an empty list, and a path that occurs in several rows is repeated.
std::vector<std::string> playback_window_paths(const std::vector<std::string>& row_paths, std::size_t playing) {
  std::vector<std::string> out;
  if (playing >= row_paths.size()) return out;
  auto add = [&](std::size_t index) {
    if (!row_paths[index].empty()) out.push_back(row_paths[index]);
  };
  add(playing);
  for (std::size_t distance = 1; distance <= PLAYBACK_WINDOW_REACH; ++distance) {
    // Testing before subtracting keeps the unsigned index from wrapping at the top of the list.
    if (playing >= distance) add(playing - distance);
    if (playing + distance < row_paths.size()) add(playing + distance);
  }
  return out;
}

// ---- Workers -------------------------------------------------------------------------

void run_lookup_worker(Receiver<LookupRequest>& requests, const Sender<LookupResult>& results,
                       const ListWaveformServices& services, const SharedShutdown& shutdown) {
  for (;;) {
    // The wait is timed so that the shutdown flag is noticed even when no request comes in.
    auto received = requests.recv_timeout(WORKER_POLL);
    if (!received) {
      if (received.error() == RecvError::Disconnected || shutting_down(shutdown)) return;
      continue;
    }
    // The flag may have been set during the wait, so it is read again before the slow work starts.
    if (shutting_down(shutdown)) return;
    std::vector<std::string> paths;
    paths.reserve(received->batch.size());
    for (const auto& item : received->batch) paths.push_back(item.path);
    std::vector<std::optional<WaveformPeaks>> stored;
    try {
      if (services.lookup) stored = services.lookup(paths);
    } catch (...) {
      stored.clear();  // a failed read answers every row with nothing: they are decoded
    }
    LookupResult result{received->lookup_generation, {}};
    // Each requested row gets an answer, even if the lookup returned fewer entries or threw. The
    // cache has marked these rows pending, and a row left out would stay so.
    result.answers.reserve(received->batch.size());
    for (std::size_t i = 0; i < received->batch.size(); ++i) {
      const auto& item = received->batch[i];
      std::optional<EnvelopeValues> envelope;
      if (i < stored.size() && stored[i]) envelope = envelope_from_stored_peaks(*stored[i]);
      result.answers.push_back({item.path, item.generation, std::move(envelope)});
    }
    if (shutting_down(shutdown)) return;
    // The repaint is asked for after the send, so that the frame it brings finds the answer in the
    // channel. If the cache's end is gone there is nothing to draw.
    if (results.send(std::move(result))) repaint_after_answer(services);
  }
}

void run_decode_worker(const std::shared_ptr<Receiver<DecodeRequest>>& requests, const Sender<DecodeResult>& results,
                       const Sender<StoreJob>& store, const ListWaveformServices& services,
                       const WaveformCancellationToken& token, const SharedShutdown& shutdown) {
  for (;;) {
    auto received = requests->recv_timeout(WORKER_POLL);
    if (!received) {
      if (received.error() == RecvError::Disconnected || shutting_down(shutdown)) return;
      continue;
    }
    if (shutting_down(shutdown)) return;
    std::optional<WaveformPeaks> peaks;
    try {
      if (services.decode) {
        auto decoded = services.decode(received->path, token, received->epoch);
        if (decoded) peaks = std::move(*decoded);
      }
    } catch (...) {
      peaks.reset();  // a decoder that throws counts as a failed decode
    }
    std::optional<EnvelopeValues> envelope;
    // Unlike stored peaks these are not reduced, because the decode service already delivers the
    // adaptive width.
    if (peaks) envelope = envelope_from_peaks(peaks->peaks);
    if (shutting_down(shutdown)) return;
    // The answer goes out before the database is considered, so the row does not wait for it.
    // Failures are sent too: the cache needs them to free the decode slot and mark the row failed.
    if (results.send(DecodeResult{received->path, received->generation, received->epoch, std::move(envelope)})) {
      repaint_after_answer(services);
    }
    // Failed or cancelled decodes are not offered for storing.
    if (!peaks || token.is_cancelled(received->epoch) || !services.current_database_path) continue;
    std::optional<std::filesystem::path> database;
    try {
      database = services.current_database_path();
    } catch (...) {
      database.reset();
    }
    // The store queue is bounded and the outcome of `try_send` is ignored, so a job that finds no
    // room is lost. The cost is another decode later, not a stalled decode worker.
    if (!database) continue;
    (void)store.try_send(StoreJob{std::move(*database), received->path, received->epoch, std::move(*peaks)});
  }
}

void run_store_worker(Receiver<StoreJob>& jobs, const ListWaveformServices& services,
                      const WaveformCancellationToken& token, const SharedShutdown& shutdown) {
  // Jobs still queued when the flag is set are dropped rather than written out.
  while (!shutting_down(shutdown)) {
    auto received = jobs.recv_timeout(WORKER_POLL);
    if (!received) {
      if (received.error() == RecvError::Disconnected) return;
      continue;
    }
    // The epoch is tested again because a cancel may have come while the job waited in the queue.
    if (token.is_cancelled(received->epoch) || !services.current_database_path || !services.store) continue;
    // The peaks are stored under the number of bins they really have, not the width that was asked
    // for.
    const std::size_t resolution = longest_channel_length(received->peaks.peaks);
    if (resolution == 0) continue;
    try {
      const auto current = services.current_database_path();
      // Peaks decoded for a library that is no longer open are not written into it.
      if (!current || *current != received->database_path) continue;
      services.store(received->database_path, received->path, static_cast<std::int64_t>(resolution), received->peaks);
    } catch (...) {
      // Store errors are dropped: the row is decoded again the next time.
    }
  }
}

// ---- The cache -----------------------------------------------------------------------

WaveformCache::WaveformCache(ListWaveformServices services, Workers workers) : services_(std::move(services)) {
  // All channels are made before the choice between starting and holding the workers, so a test
  // drives the same ends that the threads would get.
  auto [store_tx, store_rx] = bounded_channel<StoreJob>(LIST_STORE_CAPACITY);
  auto [lookup_tx, lookup_requests] = unbounded_channel<LookupRequest>();
  auto [lookup_results, lookup_rx] = unbounded_channel<LookupResult>();
  auto [decode_tx, decode_requests] = unbounded_channel<DecodeRequest>();
  auto [decode_results, decode_rx] = unbounded_channel<DecodeResult>();
  // Copied rather than moved, because the same sender also goes into the workers' ends below.
  store_tx_ = store_tx;
  lookup_tx_ = std::move(lookup_tx);
  decode_tx_ = std::move(decode_tx);
  lookup_rx_ = std::move(lookup_rx);
  decode_rx_ = std::move(decode_rx);
  WaveformWorkerEnds ends{std::move(lookup_requests), std::move(lookup_results),
                          std::make_shared<Receiver<DecodeRequest>>(std::move(decode_requests)),
                          std::move(decode_results), std::move(store_tx), std::move(store_rx)};
  if (workers == Workers::Hold) {
    held_ = std::move(ends);
    return;
  }
  // Each worker gets its own copy of the services and the stamps it reads; nothing joins
  // them: they notice the shutdown flag or the closed channels within 100 ms.
  std::thread([store_queue = std::move(ends.store_queue), services = services_, token = cancel_token_,
               shutdown = shutdown_]() mutable { run_store_worker(store_queue, services, token, shutdown); })
      .detach();
  std::thread([requests = std::move(ends.lookup_requests), results = ends.lookup_results, services = services_,
               shutdown = shutdown_]() mutable { run_lookup_worker(requests, results, services, shutdown); })
      .detach();
  // The decode workers copy from `ends` instead of moving, as each of them needs the senders and a
  // share of the one request receiver.
  for (std::size_t i = 0; i < LIST_DECODE_WORKERS; ++i) {
    std::thread([requests = ends.decode_requests, results = ends.decode_results, store = ends.store_jobs,
                 services = services_, token = cancel_token_, shutdown = shutdown_] {
      run_decode_worker(requests, results, store, services, token, shutdown);
    }).detach();
  }
}

WaveformCache::~WaveformCache() {
  // The flag is set before the cancel, so a worker whose decode is cut short finds it set and
  // leaves its loop.
  if (!shutdown_->exchange(true)) cancel_token_.cancel_all();
}

WaveformCache::Instant WaveformCache::now() const {
  return services_.clock ? services_.clock->now() : std::chrono::steady_clock::now();
}

// The hold ends exactly at its time point: a moment equal to it no longer counts as scrolling.
bool WaveformCache::scrolling(Instant at) const { return scroll_hold_until_ && at < *scroll_hold_until_; }

std::uint64_t WaveformCache::allocate_generation(const std::string& path) {
  // Replacing the path's former number makes any answer still under way for it stale.
  next_generation_ = next_waveform_stamp(next_generation_);
  generations_[path] = next_generation_;
  return next_generation_;
}

std::optional<std::uint64_t> WaveformCache::generation_of(const std::string& path) const {
  const auto found = generations_.find(path);
  if (found == generations_.end()) return std::nullopt;
  return found->second;
}

// Removing the old place first keeps each path in the list once, with the most recently used at
// the back.
void WaveformCache::touch(const std::string& path) {
  if (const auto found = std::find(lru_.begin(), lru_.end(), path); found != lru_.end()) lru_.erase(found);
  lru_.push_back(path);
}

// The generation goes with the entry, so a late answer for an evicted row that was still pending
// is discarded instead of bringing it back.
void WaveformCache::evict() {
  while (lru_.size() > LIST_WAVEFORM_CAPACITY) {
    const std::string oldest = std::move(lru_.front());
    lru_.pop_front();
    entries_.erase(oldest);
    generations_.erase(oldest);
  }
}

// Any existing entry, pending and failed ones included, is just marked as used, so a failed row is
// not tried again until its entry is removed. Scrolling is not looked at here; it matters later,
// when a row needs a decode.
void WaveformCache::request_with_scroll_policy(const std::string& path) {
  if (path.empty()) return;
  if (entries_.contains(path)) {
    touch(path);
    return;
  }
  // A row that already waits moves to the newest place of its queue and keeps its generation.
  // After requests for A, B, C and A again, the order is B, C, A.
  if (move_path_to_back(lookup_queue_, path) || move_path_to_back(decode_queue_, path) || move_path_to_back(scroll_deferred_, path)) {
    return;
  }
  const std::uint64_t generation = allocate_generation(path);
  lookup_queue_.push_back({path, generation});
  keep_newest(lookup_queue_, LIST_WAVEFORM_QUEUE_LIMIT);
}

void WaveformCache::notify_scroll_input() {
  // Each input moves the end of the hold. The repaint makes sure a frame comes after it, in which
  // the deferred rows are released.
  scroll_hold_until_ = now() + SCROLL_HOLD;
  if (services_.repaint_after) services_.repaint_after(SCROLL_HOLD);
}

void WaveformCache::set_playback_window(const std::vector<std::string>& paths) {
  // An unchanged window returns early, so calling this in every frame does not reshuffle the
  // queues.
  if (window_active_ && paths == playback_window_) return;
  for (const auto& path : paths) request_with_scroll_policy(path);
  playback_window_ = paths;
  window_active_ = true;
}

void WaveformCache::clear_playback_window() {
  window_active_ = false;
  playback_window_.clear();
}

void WaveformCache::player_load_started() {
  // The cancelled rows return to the queues here; they go out again from a later pump once the
  // hold is over.
  cancel_inflight_decodes();
  player_busy_ = true;
  decode_resume_at_ = now() + PLAYER_LOAD_HOLD;
  if (services_.repaint_after) services_.repaint_after(PLAYER_LOAD_HOLD);
}

void WaveformCache::player_load_finished() {
  player_busy_ = false;
  // Dropping the hold lets the next pump decode at once instead of waiting out the rest of the 120
  // ms.
  decode_resume_at_.reset();
}

void WaveformCache::enqueue_decode(const std::string& path, std::uint64_t generation) {
  if (scrolling(now())) {
    // An older place of the same path is removed first, so it waits once and with its latest
    // generation.
    std::erase_if(scroll_deferred_, has_path(path));
    scroll_deferred_.push_back({path, generation});
    // The 25th waiting row triggers the cut: the oldest 12 go and 13 stay. Rows scrolled past are
    // thus forgotten in favour of those seen last.
    if (scroll_deferred_.size() >= SCROLL_DEFERRED_TRIGGER) {
      scroll_deferred_.erase(scroll_deferred_.begin(), scroll_deferred_.begin() + SCROLL_DEFERRED_DROP);
    }
    return;
  }
  push_decode_todo(path, generation);
}

void WaveformCache::push_decode_todo(const std::string& path, std::uint64_t generation) {
  std::erase_if(decode_queue_, has_path(path));
  decode_queue_.push_back({path, generation});
  keep_newest(decode_queue_, LIST_WAVEFORM_QUEUE_LIMIT);
}

void WaveformCache::start_decode_job(const std::string& path, std::uint64_t generation) {
  const auto current = generations_.find(path);
  // A row that was invalidated, requested anew or already has an entry is skipped. Callers
  // therefore have to erase a pending entry before they queue a decode for it.
  if (current == generations_.end() || current->second != generation || entries_.contains(path)) return;
  entries_[path] = WaveformPending{};
  ++inflight_count_;
  // The stamps are kept so that a cancel can tell which rows are still wanted and queue them
  // again.
  inflight_[path] = {generation, token_epoch_};
  (void)decode_tx_.send(DecodeRequest{path, generation, token_epoch_});
}

void WaveformCache::dispatch_cache_lookup() {
  if (lookup_in_flight_ || lookup_queue_.empty()) return;
  // The newest rows are at the back: of 60 waiting rows the last 48 go out, and the older 12 wait
  // for the next batch.
  const std::size_t take = std::min(LIST_WAVEFORM_LOOKUP_BATCH, lookup_queue_.size());
  const auto first = lookup_queue_.end() - static_cast<std::ptrdiff_t>(take);
  std::vector<PathGeneration> batch(std::make_move_iterator(first), std::make_move_iterator(lookup_queue_.end()));
  lookup_queue_.erase(first, lookup_queue_.end());
  std::optional<LookupRequest> returned;
  // The request carries a copy of the batch, which leaves the original for the queue if the send
  // fails and for a later cancel if it succeeds.
  if (!lookup_tx_.send(LookupRequest{lookup_generation_, batch}, &returned)) {
    lookup_queue_.insert(lookup_queue_.end(), batch.begin(), batch.end());
    return;
  }
  // Rows become pending after the send has worked; marked earlier, they would wait for an answer
  // that cannot come.
  for (const auto& item : batch) entries_[item.path] = WaveformPending{};
  lookup_batch_ = std::move(batch);
  lookup_in_flight_ = true;
}

bool WaveformCache::in_window(const std::string& path) const {
  return std::find(playback_window_.begin(), playback_window_.end(), path) != playback_window_.end();
}

void WaveformCache::dispatch_decode_jobs(std::size_t limit) {
  // The count is read again on each turn, so a stale row that starts no job uses up no slot.
  while (inflight_count_ < limit) {
    if (decode_queue_.empty()) return;
    auto taken = decode_queue_.end() - 1;
    if (window_active_) {
      auto found = decode_queue_.end();
      for (auto it = decode_queue_.rbegin(); it != decode_queue_.rend(); ++it) {
        if (in_window(it->path)) {
          // A reverse iterator's base points one past its element, hence the step back to get the
          // position to erase.
          found = std::prev(it.base());
          break;
        }
      }
      if (found != decode_queue_.end()) {
        // With no window row waiting, another row may start if nothing is in flight. Rows outside
        // the window thus run one at a time and leave room for window rows.
        taken = found;
      } else if (inflight_count_ != 0) {
        return;
      }
    }
    PathGeneration item = std::move(*taken);
    decode_queue_.erase(taken);
    start_decode_job(item.path, item.generation);
  }
}

void WaveformCache::pump() {
  if (shutdown_->load()) return;
  const Instant at = now();
  bool is_scrolling = scrolling(at);
  // The first pump after the hold moves the deferred rows behind the decode queue in their order,
  // so the row deferred last is taken first.
  if (scroll_hold_until_ && !is_scrolling) {
    scroll_hold_until_.reset();
    auto deferred = std::move(scroll_deferred_);
    scroll_deferred_.clear();
    for (auto& item : deferred) push_decode_todo(item.path, item.generation);
  }

  while (auto answer = decode_rx_.try_recv()) {
    // No slot is given back for an old epoch, because the cancel has already set the count to 0.
    if (answer->epoch != token_epoch_) continue;
    // The slot is freed before the generation test: the worker is done even if nobody wants the
    // row any more.
    if (inflight_count_ > 0) --inflight_count_;
    inflight_.erase(answer->path);
    const auto current = generations_.find(answer->path);
    if (current == generations_.end() || current->second != answer->generation) continue;
    if (answer->envelope) {
      entries_[answer->path] = WaveformReady{std::make_shared<const EnvelopeValues>(std::move(*answer->envelope))};
    } else {
      entries_[answer->path] = WaveformFailed{};
    }
    // Marking the row as used before evicting puts it at the back, so the eviction takes an older
    // one.
    touch(answer->path);
    evict();
  }

  while (auto answer = lookup_rx_.try_recv()) {
    // An answer from an abandoned lookup must not clear the in-flight flag, which may by now
    // belong to a newer batch.
    if (answer->lookup_generation != lookup_generation_) continue;
    lookup_in_flight_ = false;
    lookup_batch_.clear();
    for (auto& row : answer->answers) {
      const auto current = generations_.find(row.path);
      if (current == generations_.end() || current->second != row.generation) continue;
      const auto existing = entries_.find(row.path);
      if (existing != entries_.end() && std::holds_alternative<WaveformReady>(existing->second)) continue;
      // The pending mark has to go before the row is queued, since a decode is refused for a path
      // that has an entry.
      if (existing != entries_.end()) entries_.erase(existing);
      if (row.envelope) {
        entries_[row.path] = WaveformReady{std::make_shared<const EnvelopeValues>(std::move(*row.envelope))};
        touch(row.path);
        evict();
      } else {
        enqueue_decode(row.path, row.generation);
      }
    }
  }

  // Lookups go out during scrolling and player holds too; those hold back decodes alone. Running
  // after the answers lets the next batch leave in the same frame.
  dispatch_cache_lookup();

  if (decode_resume_at_) {
    if (at < *decode_resume_at_) return;
    decode_resume_at_.reset();
  }
  // An active window without paths gives a limit of 0, so no decode starts while it is set.
  const std::size_t window_limit = playback_window_.empty() ? 0 : DECODE_LIMIT_PLAYER;
  if (is_scrolling) {
    if (!window_active_) {
      // While scrolling without a window, the newest deferred row is decoded when nothing else
      // runs, and the ordinary decode queue waits. The loop goes on past stale rows until one
      // really starts.
      while (inflight_count_ == 0 && !scroll_deferred_.empty()) {
        PathGeneration item = std::move(scroll_deferred_.back());
        scroll_deferred_.pop_back();
        start_decode_job(item.path, item.generation);
      }
      return;
    }
    dispatch_decode_jobs(window_limit);
    return;
  }
  std::size_t limit = DECODE_LIMIT_IDLE;
  // The first matching case wins: with a filled window the limit is 2 even while the index is
  // busy, and 6 applies when none of the three holds.
  if (window_active_) {
    limit = window_limit;
  } else if (player_busy_) {
    limit = DECODE_LIMIT_PLAYER;
  } else if (index_busy_) {
    limit = DECODE_LIMIT_INDEX_BUSY;
  }
  dispatch_decode_jobs(limit);
}

void WaveformCache::cancel_inflight_decodes() {
  const std::uint64_t old_epoch = token_epoch_;
  cancel_token_.cancel_all();
  // The epoch is read after the cancel, and pump drops decode answers that carry a different one.
  token_epoch_ = cancel_token_.current();
  inflight_count_ = 0;
  auto inflight = std::move(inflight_);
  inflight_.clear();
  for (const auto& [path, stamps] : inflight) {
    const auto [generation, epoch] = stamps;
    const auto current = generations_.find(path);
    // Rows invalidated or requested anew since their decode began are not put back; the others
    // keep their generation.
    if (epoch != old_epoch || current == generations_.end() || current->second != generation) continue;
    entries_.erase(path);
    enqueue_decode(path, generation);
  }
  lookup_in_flight_ = false;
  // The running lookup is given up as well: a new lookup generation makes its answer stale, and
  // its rows go back in line below.
  lookup_generation_ = next_waveform_stamp(lookup_generation_);
  auto batch = std::move(lookup_batch_);
  lookup_batch_.clear();
  for (auto& item : batch) {
    const auto current = generations_.find(item.path);
    if (current == generations_.end() || current->second != item.generation) continue;
    entries_.erase(item.path);
    if (std::none_of(lookup_queue_.begin(), lookup_queue_.end(), has_path(item.path))) {
      lookup_queue_.push_back(std::move(item));
    }
  }
  keep_newest(lookup_queue_, LIST_WAVEFORM_QUEUE_LIMIT);
}

void WaveformCache::forget_queued(const std::string& path) {
  std::erase_if(lookup_queue_, has_path(path));
  std::erase_if(decode_queue_, has_path(path));
  std::erase_if(scroll_deferred_, has_path(path));
}

// A running decode of the path is not stopped. Without a generation its answer is ignored, but it
// holds its slot until it arrives.
void WaveformCache::invalidate(const std::string& path) {
  if (path.empty()) return;
  entries_.erase(path);
  if (const auto found = std::find(lru_.begin(), lru_.end(), path); found != lru_.end()) lru_.erase(found);
  forget_queued(path);
  generations_.erase(path);
}

void WaveformCache::rebuild(const std::string& path) {
  if (path.empty()) return;
  invalidate(path);
  // Queued straight for decoding with a new generation, the row is found there by later requests
  // and does not go through the database lookup.
  enqueue_decode(path, allocate_generation(path));
}

// Unlike the cancel above, this puts nothing back in line. `next_generation_` keeps counting, so
// answers from before cannot match rows requested afterwards.
void WaveformCache::invalidate_all() {
  cancel_token_.cancel_all();
  token_epoch_ = cancel_token_.current();
  inflight_count_ = 0;
  inflight_.clear();
  lookup_batch_.clear();
  entries_.clear();
  lru_.clear();
  lookup_queue_.clear();
  decode_queue_.clear();
  scroll_deferred_.clear();
  generations_.clear();
  lookup_in_flight_ = false;
  lookup_generation_ = next_waveform_stamp(lookup_generation_);
}

void WaveformCache::replace_from_waveform(const std::string& path, const WaveformPeaks& peaks) {
  if (path.empty()) return;
  const EnvelopeValues e = envelope_from_peaks(peaks.peaks);
  if (e.empty() || e.size() > MAX_ENVELOPE_BINS) return;
  EnvelopeValues reduced = aggregate_envelope(e, waveform::adaptive_target_width(peaks.duration));
  if (reduced.empty()) return;
  // A filled envelope stays as it is; pending, failed or empty states are replaced.
  if (const auto existing = entries_.find(path); existing != entries_.end()) {
    const auto* ready = std::get_if<WaveformReady>(&existing->second);
    if (ready && ready->envelope && !ready->envelope->empty()) return;
  }
  // Taking the path out of the queues and giving it a new generation keeps waiting or running work
  // from overwriting this envelope.
  forget_queued(path);
  (void)allocate_generation(path);
  entries_[path] = WaveformReady{std::make_shared<const EnvelopeValues>(std::move(reduced))};
  touch(path);
  evict();
}

// The pointer leads into the cache's own map, so it must not be kept across calls that may erase
// the entry, such as a pump or an invalidation.
const ListWaveformState* WaveformCache::entry(const std::string& path) const {
  const auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : &found->second;
}

// The returned pointer shares ownership, so the envelope stays readable even after its row is
// evicted.
Envelope WaveformCache::ready_envelope(const std::string& path) const {
  const auto* state = entry(path);
  if (state == nullptr) return nullptr;
  const auto* ready = std::get_if<WaveformReady>(state);
  return ready ? ready->envelope : nullptr;
}

}  // namespace quillmar::list_engine
