/*
 * Checks the envelopes drawn in list rows and the cache that fetches them. The first tests call
 * the envelope functions directly. The cache tests follow a row's path: a request queues it,
 * pump() sends a lookup batch, a miss becomes a decode request, and the answer makes the row ready
 * or failed. There the test itself plays the workers, so answers arrive when it sends them and are
 * taken in by the next pump(). The last tests run the workers with fake services, through a live
 * cache or by calling the worker loops directly.
 */
#include "gui/models/list_waveform_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace quillmar::list_engine {
namespace {

using namespace std::chrono_literals;

std::string row(int i) { return "/lib/row-" + std::to_string(i) + ".wav"; }

WaveformPeaks peaks_of(std::size_t bins, double duration, float value = 0.5f) {
  WaveformPeaks peaks;
  peaks.peaks = {std::vector<float>(bins, value)};
  peaks.duration = duration;
  return peaks;
}

TEST(ListEnvelopes, AggregateEnvelopeBuckets) {
  const EnvelopeValues ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // step 3.333: [0,3) [3,6) [6,10)
  EXPECT_EQ(aggregate_envelope(ten, 3), (EnvelopeValues{2, 5, 9}));
  EXPECT_EQ(aggregate_envelope({0.1f, 0.2f, 0.3f}, 5), (EnvelopeValues{0.1f, 0.2f, 0.3f}));
  EXPECT_TRUE(aggregate_envelope(ten, 0).empty());
  EXPECT_TRUE(aggregate_envelope({}, 4).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN values are skipped, not spread: bucket [0,2) gives 0.25, and bucket [2,4), which holds
  // nothing but NaN, gives 0.
  EXPECT_EQ(aggregate_envelope({nan, 0.25f, nan, nan}, 2), (EnvelopeValues{0.25f, 0.0f}));
}

TEST(ListEnvelopes, EnvelopeFromUnevenChannels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each bin is the largest absolute value over the channels: bin 1 is max(0.9, 0.1) = 0.9. Bin 3
  // ignores the NaN and takes 0.5, and bins 4 and 5 come from the longer channel alone.
  const auto e = envelope_from_peaks({{0.1f, -0.9f, 0.3f, nan}, {0.2f, 0.1f, -0.4f, 0.5f, 0.6f, -0.7f}});
  EXPECT_EQ(e, (EnvelopeValues{0.2f, 0.9f, 0.4f, 0.5f, 0.6f, 0.7f}));
  EXPECT_TRUE(envelope_from_peaks({}).empty());
}

TEST(ListEnvelopes, StoredPeaksNeedNinetyPercentOfTheWantedWidth) {
  // 10 s wants 1200 bins.
  struct Case {
    std::size_t bins;
    bool used;
  };
  // The lower limit is 1200 × 0.9 = 1080 bins, inclusive. 1201 is refused too, yet the 600 bins
  // below are accepted where 300 are wanted, so being wider than wanted is not by itself the
  // reason.
  for (const Case c : {Case{1200, true}, Case{1080, true}, Case{1079, false}, Case{1201, false}, Case{0, false}}) {
    SCOPED_TRACE(c.bins);
    const auto envelope = envelope_from_stored_peaks(peaks_of(c.bins, 10.0));
    EXPECT_EQ(envelope.has_value(), c.used);
    if (envelope) {
      EXPECT_EQ(envelope->size(), c.bins);  // never stretched to the width
    }
  }
  // 1 s wants 300 bins: 600 stored bins are reduced to 300.
  const auto reduced = envelope_from_stored_peaks(peaks_of(600, 1.0));
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->size(), 300u);
}

TEST(ListEnvelopes, PlaybackWindowNearestFirstUpperFirst) {
  std::vector<std::string> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(row(i));
  // Ten rows on either side of row 20 and the row itself make 21, rows 10 to 30. The order
  // alternates outward with the upper row first (20, 19, 21, 18, 22 ...), which puts row 30 last.
  const auto window = playback_window_paths(rows, 20);
  ASSERT_EQ(window.size(), 21u);
  EXPECT_EQ(window[0], row(20));
  EXPECT_EQ(window[1], row(19));
  EXPECT_EQ(window[2], row(21));
  EXPECT_EQ(window.back(), row(30));
  // Row 0 has no upper half: itself and ten rows below make 11. Index 40 is past the end and is
  // not clamped.
  EXPECT_EQ(playback_window_paths(rows, 0).size(), 11u);
  EXPECT_TRUE(playback_window_paths(rows, 40).empty());
}

// A cache whose workers the test plays, on a hand-driven clock.
class HeldCache : public ::testing::Test {
 protected:
  HeldCache() {
    ListWaveformServices services;
    services.clock = clock_;
    // Records the delays asked for instead of scheduling anything. The callback holds this, so
    // repaints_ is declared before cache_ and outlives it.
    services.repaint_after = [this](std::chrono::milliseconds delay) { repaints_.push_back(delay); };
    cache_ = std::make_unique<WaveformCache>(std::move(services), WaveformCache::Workers::Hold);
    // A busy index cuts the decode limit to one; clearing the flag gives the tests below the full
    // six.
    cache_->set_index_busy(false);
  }
  WaveformWorkerEnds& ends() { return *cache_->held_worker_ends(); }

  std::vector<LookupRequest> lookups() {
    std::vector<LookupRequest> out;
    while (auto got = ends().lookup_requests.try_recv()) out.push_back(std::move(*got));
    return out;
  }
  std::vector<DecodeRequest> decodes() {
    std::vector<DecodeRequest> out;
    while (auto got = ends().decode_requests->try_recv()) out.push_back(std::move(*got));
    return out;
  }
  // Answers a lookup with nothing stored for every row (they go to decoding).
  void miss(const LookupRequest& request) {
    LookupResult result{request.lookup_generation, {}};
    for (const auto& item : request.batch) result.answers.push_back({item.path, item.generation, std::nullopt});
    ASSERT_TRUE(ends().lookup_results.send(std::move(result)));
  }
  void answer(const DecodeRequest& request, std::optional<EnvelopeValues> envelope = EnvelopeValues{0.5f}) {
    ASSERT_TRUE(ends().decode_results.send({request.path, request.generation, request.epoch, std::move(envelope)}));
  }
  // Rows first..last requested and missed in the lookup, so they wait for decoding.
  void queue_decodes(int first, int last) {
    for (int i = first; i <= last; ++i) cache_->request_with_scroll_policy(row(i));
    cache_->set_decode_resume_at(clock_->now() + 1h);  // no decode starts while filling
    for (;;) {
      // One pump() sends at most one batch, and the next waits for the answer, so the loop runs
      // until a pump() sends nothing; that pump() has also taken in the last misses. For rows 0 to
      // 29 the first round sends 30 rows and the second none.
      cache_->pump();
      auto sent = lookups();
      if (sent.empty()) break;
      for (const auto& request : sent) miss(request);
    }
    // Lifts the pause without pumping, so the caller can still set flags or a window before its
    // own pump() starts the first decode.
    cache_->set_decode_resume_at(std::nullopt);
  }
  bool ready(const std::string& path) { return cache_->ready_envelope(path) != nullptr; }

  std::shared_ptr<clock::ManualSteadyClock> clock_ = std::make_shared<clock::ManualSteadyClock>();
  std::vector<std::chrono::milliseconds> repaints_;
  std::unique_ptr<WaveformCache> cache_;
};

TEST_F(HeldCache, RepeatedRequestsQueueOnceAndMoveToTheBack) {
  cache_->request_with_scroll_policy(row(1));
  cache_->request_with_scroll_policy(row(2));
  const auto generation = cache_->generation_of(row(1));
  cache_->request_with_scroll_policy(row(1));
  cache_->request_with_scroll_policy("");
  ASSERT_EQ(cache_->lookup_queue().size(), 2u);
  EXPECT_EQ(cache_->lookup_queue().back(), (PathGeneration{row(1), *generation}));
}

TEST_F(HeldCache, LookupQueueKeepsNewest96AndOneBatchOf48IsOut) {
  for (int i = 0; i < 97; ++i) cache_->request_with_scroll_policy(row(i));
  ASSERT_EQ(cache_->lookup_queue().size(), 96u);
  EXPECT_EQ(cache_->lookup_queue().front().path, row(1));
  cache_->pump();
  auto sent = lookups();
  ASSERT_EQ(sent.size(), 1u);
  // The batch takes the newest 48 rows but lists them oldest first: 96 − 47 = 49 up to 96. Rows 1
  // to 48 stay queued.
  ASSERT_EQ(sent[0].batch.size(), 48u);
  EXPECT_EQ(sent[0].batch.front().path, row(49));
  EXPECT_EQ(sent[0].batch.back().path, row(96));
  EXPECT_TRUE(std::holds_alternative<WaveformPending>(*cache_->entry(row(96))));
  cache_->pump();
  EXPECT_TRUE(lookups().empty()) << "the next batch waits for the answer";
  // A hit makes the row ready at once; a miss sends it to decoding.
  LookupResult result{sent[0].lookup_generation, {}};
  for (const auto& item : sent[0].batch) {
    result.answers.push_back({item.path, item.generation, item.path == row(96) ? std::optional(EnvelopeValues{0.3f}) : std::nullopt});
  }
  ASSERT_TRUE(ends().lookup_results.send(std::move(result)));
  cache_->pump();
  EXPECT_TRUE(ready(row(96)));
  EXPECT_EQ(lookups().size(), 1u) << "the second batch follows the answer";
  EXPECT_EQ(decodes().size(), 6u);
}

TEST_F(HeldCache, StaleLookupAnswerIsIgnored) {
  cache_->request_with_scroll_policy(row(1));
  cache_->pump();
  auto sent = lookups();
  ASSERT_EQ(sent.size(), 1u);
  cache_->cancel_inflight_decodes();  // voids the batch and queues its row again
  EXPECT_EQ(cache_->lookup_queue().size(), 1u);
  // The answer holds an envelope for the right row but carries the voided lookup generation, so it
  // must not make the row ready. The same pump() sends the requeued row out under a new lookup
  // generation.
  ASSERT_TRUE(ends().lookup_results.send({sent[0].lookup_generation, {{row(1), sent[0].batch[0].generation, EnvelopeValues{0.4f}}}}));
  cache_->pump();
  EXPECT_FALSE(ready(row(1)));
  auto again = lookups();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].lookup_generation, sent[0].lookup_generation);
}

TEST_F(HeldCache, DecodeLimitFollowsTheBusyFlags) {
  struct Case {
    bool index_busy;
    bool player_busy;
    std::size_t limit;
  };
  // The player's limit wins when both flags are set: 2, not the 1 of a busy index alone.
  for (const Case c : {Case{false, false, 6}, Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 2}}) {
    SCOPED_TRACE(c.limit);
    // The decodes started by the previous case were never answered; without this they would still
    // hold places and lower the count below.
    cache_->invalidate_all();
    (void)decodes();
    queue_decodes(0, 9);
    cache_->set_index_busy(c.index_busy);
    cache_->set_player_busy(c.player_busy);
    cache_->pump();
    const auto started = decodes();
    EXPECT_EQ(started.size(), c.limit);
    EXPECT_EQ(started.front().path, row(9)) << "newest first";
    cache_->set_index_busy(false);
    cache_->set_player_busy(false);
  }
}

TEST_F(HeldCache, ScrollHoldDefersDecodesThenSixStart) {
  cache_->notify_scroll_input();
  EXPECT_EQ(repaints_.back(), SCROLL_HOLD);
  for (int i = 0; i < 10; ++i) cache_->request_with_scroll_policy(row(i));
  cache_->pump();
  for (const auto& request : lookups()) miss(request);
  cache_->pump();
  EXPECT_EQ(cache_->inflight_count(), 1u) << "one decode runs while scrolling";
  EXPECT_EQ(cache_->scroll_deferred().size(), 9u);
  EXPECT_EQ(decodes().size(), 1u);
  clock_->advance(100ms);
  cache_->pump();
  EXPECT_TRUE(decodes().empty());
  clock_->advance(61ms);  // the hold has ended
  cache_->pump();
  EXPECT_TRUE(cache_->scroll_deferred().empty());
  // The decode started during the hold was never answered and keeps its place, so six in flight
  // means five new requests.
  EXPECT_EQ(cache_->inflight_count(), 6u);
  EXPECT_EQ(decodes().size(), 5u);
}

TEST_F(HeldCache, ScrollDeferredListDropsItsOldestTwelveAt25) {
  cache_->notify_scroll_input();
  for (int i = 0; i < 25; ++i) cache_->request_with_scroll_policy(row(i));
  // One decode may run even while scrolling, which would take its row out of the deferred list.
  // The pause keeps all 25 rows there, so that 25 − 12 = 13 remain.
  cache_->set_decode_resume_at(clock_->now() + 1h);
  cache_->pump();
  for (const auto& request : lookups()) miss(request);
  cache_->pump();
  ASSERT_EQ(cache_->scroll_deferred().size(), 13u);
  EXPECT_EQ(cache_->scroll_deferred().front().path, row(12));
}

TEST_F(HeldCache, PlaybackWindowRowsFirstWithAtMostTwoInFlight) {
  queue_decodes(0, 29);
  std::vector<std::string> window;
  // Rows 0 to 20 form the window and rows 21 to 29 wait outside it, so row 20 coming first shows
  // that the window outranks the newest request.
  for (int i = 0; i < 21; ++i) window.push_back(row(i));
  cache_->set_playback_window(window);
  cache_->pump();
  auto started = decodes();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].path, row(20)) << "the newest window row";
  EXPECT_EQ(started[1].path, row(19));
  // Window rows keep coming first while any are queued.
  answer(started[0]);
  answer(started[1]);
  cache_->pump();
  started = decodes();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].path, row(18));

  // Once no window row waits, another row starts only when nothing is in flight.
  cache_->set_playback_window({row(18), row(17)});
  answer(started[0]);
  cache_->pump();
  EXPECT_TRUE(decodes().empty()) << "row 17 is still in flight";
  answer(started[1]);
  cache_->pump();
  started = decodes();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].path, row(16)) << "the newest queued row";

  // An empty window is not the same as none: while it is set the six queued rows are held back,
  // and clear_playback_window() lets them all start. invalidate_all() drops the unanswered row 16,
  // which would otherwise take one of the six places.
  cache_->set_playback_window({});
  cache_->invalidate_all();
  queue_decodes(40, 45);
  cache_->pump();
  EXPECT_TRUE(decodes().empty()) << "an empty window starts nothing";
  cache_->clear_playback_window();
  cache_->pump();
  EXPECT_EQ(decodes().size(), 6u);
}

TEST_F(HeldCache, AnswerOfACancelledDecodeIsIgnoredAndTheRowDecodedAgain) {
  queue_decodes(1, 1);
  cache_->pump();
  auto first = decodes();
  ASSERT_EQ(first.size(), 1u);
  // A player load moves the token on to a new epoch, which cancels the running decode, and its row
  // waits to be decoded again.
  cache_->player_load_started();
  EXPECT_TRUE(cache_->player_busy());
  EXPECT_TRUE(first[0].epoch != cache_->token_epoch());
  EXPECT_TRUE(cache_->cancel_token().is_cancelled(first[0].epoch));
  answer(first[0]);
  cache_->pump();
  EXPECT_FALSE(ready(row(1)));
  EXPECT_TRUE(decodes().empty()) << "held 120 ms after the player's load";
  clock_->advance(PLAYER_LOAD_HOLD);
  cache_->pump();
  auto again = decodes();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].path, row(1));
  // The generation is unchanged, so only the epoch tells the late first answer from the one that
  // counts.
  EXPECT_EQ(again[0].generation, first[0].generation);
  answer(again[0]);
  cache_->pump();
  EXPECT_TRUE(ready(row(1)));
}

TEST_F(HeldCache, FailedDecodeIsNotRetriedUntilRebuilt) {
  queue_decodes(1, 1);
  cache_->pump();
  auto sent = decodes();
  answer(sent[0], std::nullopt);
  cache_->pump();
  EXPECT_TRUE(std::holds_alternative<WaveformFailed>(*cache_->entry(row(1))));
  // A failed row stays failed when asked for again: neither a lookup nor a decode goes out.
  // Otherwise an unreadable file would be decoded anew at each request for its row.
  cache_->request_with_scroll_policy(row(1));
  cache_->pump();
  EXPECT_TRUE(lookups().empty());
  EXPECT_TRUE(decodes().empty());
  cache_->rebuild(row(1));
  cache_->pump();
  EXPECT_EQ(decodes().size(), 1u) << "a rebuild decodes without asking the database";
  EXPECT_TRUE(lookups().empty());
}

TEST_F(HeldCache, FourHundredAndFirstReadyRowEvictsTheLeastRecentlyTouched) {
  for (int i = 0; i < 401; ++i) {
    WaveformPeaks peaks = peaks_of(300, 1.0);
    cache_->replace_from_waveform(row(i), peaks);
    // Touches row 0 while it is the only entry. The 400 rows that follow are all more recent, so
    // the 401st pushes out row 0 and not row 1.
    if (i == 0) cache_->request_with_scroll_policy(row(0));
  }
  EXPECT_EQ(cache_->entry_count(), 400u);
  EXPECT_EQ(cache_->entry(row(0)), nullptr);
  EXPECT_FALSE(cache_->generation_of(row(0)));
  EXPECT_TRUE(ready(row(1)));
  cache_->request_with_scroll_policy(row(0));
  EXPECT_EQ(cache_->lookup_queue().back().path, row(0)) << "asked for afresh";
}

TEST_F(HeldCache, PlayerHandOverReplacesOnlyWhatIsNotReady) {
  queue_decodes(1, 2);
  cache_->pump();
  // Leaves row 1 ready at 0.9 and row 2 failed. The hand-over of 0.1 must then leave row 1 alone
  // and make row 2 ready.
  for (const auto& request : decodes()) answer(request, request.path == row(1) ? std::optional(EnvelopeValues{0.9f}) : std::nullopt);
  cache_->pump();
  cache_->replace_from_waveform(row(1), peaks_of(300, 1.0, 0.1f));
  cache_->replace_from_waveform(row(2), peaks_of(300, 1.0, 0.1f));
  EXPECT_EQ(cache_->ready_envelope(row(1))->front(), 0.9f);
  ASSERT_TRUE(ready(row(2)));
  EXPECT_EQ(cache_->ready_envelope(row(2))->front(), 0.1f);
  cache_->replace_from_waveform(row(3), peaks_of(4096, 30.0));  // wider than any list envelope
  EXPECT_EQ(cache_->entry(row(3)), nullptr);
}

TEST_F(HeldCache, InvalidateAllVoidsEverythingOnItsWay) {
  queue_decodes(1, 3);
  cache_->pump();
  const auto sent = decodes();
  cache_->invalidate_all();
  for (const auto& request : sent) answer(request);
  cache_->pump();
  EXPECT_EQ(cache_->entry_count(), 0u);
  EXPECT_EQ(cache_->inflight_count(), 0u);
  cache_->request_with_scroll_policy(row(1));
  EXPECT_EQ(cache_->lookup_queue().size(), 1u);
}

// ---- The workers, on real threads with fake services ----

struct FakeServices {
  // Guards stored and open_library, which the workers and the test both use; repaints is atomic
  // and counted without it.
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, std::string>> stored;
  std::filesystem::path open_library = "/data/a.quillmar";
  std::atomic<int> repaints{0};
};

ListWaveformServices services_over(const std::shared_ptr<FakeServices>& fake) {
  ListWaveformServices services;
  services.lookup = [](const std::vector<std::string>& paths) {
    std::vector<std::optional<WaveformPeaks>> out;
    // One answer per path, in the same order, with std::nullopt where nothing is stored. 1079 bins
    // for 10 s fall one short of the 1080 needed, so that row goes to a decode as well.
    for (const auto& path : paths) {
      if (path.find("stored-1200") != std::string::npos) out.push_back(peaks_of(1200, 10.0));
      else if (path.find("stored-1079") != std::string::npos) out.push_back(peaks_of(1079, 10.0));
      else out.push_back(std::nullopt);
    }
    return out;
  };
  services.decode = [](const std::string& path, const WaveformCancellationToken&, std::uint64_t) -> Result<WaveformPeaks> {
    if (path.find("broken") != std::string::npos) return err("unreadable");
    return peaks_of(300, 1.0);
  };
  services.current_database_path = [fake]() -> std::optional<std::filesystem::path> {
    std::lock_guard lock(fake->mutex);
    return fake->open_library;
  };
  services.store = [fake](const std::filesystem::path& db, const std::string& path, std::int64_t, const WaveformPeaks&) {
    std::lock_guard lock(fake->mutex);
    fake->stored.emplace_back(db, path);
  };
  services.repaint_after = [fake](std::chrono::milliseconds) { ++fake->repaints; };
  return services;
}

TEST(ListWaveformWorkers, RowsComeFromTheDatabaseOrADecodeAndDecodesAreStored) {
  auto fake = std::make_shared<FakeServices>();
  WaveformCache cache(services_over(fake));
  cache.set_index_busy(false);
  const std::vector<std::string> paths{"/l/stored-1200.wav", "/l/stored-1079.wav", "/l/fresh.wav", "/l/broken.wav"};
  for (const auto& path : paths) cache.request_with_scroll_policy(path);
  // Worker results reach the entries only through pump(), so the wait has to call it each round. A
  // row is settled once its entry is no longer pending, whether ready or failed.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    cache.pump();
    for (const auto& path : paths) {
      const auto* state = cache.entry(path);
      if (state == nullptr || std::holds_alternative<WaveformPending>(*state)) return false;
    }
    return true;
  }));
  EXPECT_EQ(cache.ready_envelope(paths[0])->size(), 1200u);
  EXPECT_EQ(cache.ready_envelope(paths[1])->size(), 300u) << "too narrow in the database: decoded";
  EXPECT_EQ(cache.ready_envelope(paths[2])->size(), 300u);
  EXPECT_TRUE(std::holds_alternative<WaveformFailed>(*cache.entry(paths[3])));
  // Writing has a worker of its own and can finish after the rows are ready, hence a second wait.
  // The two writes are stored-1079 and fresh; the database hit and the failed decode write
  // nothing.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    std::lock_guard lock(fake->mutex);
    return fake->stored.size() == 2;
  }));
  EXPECT_GT(fake->repaints.load(), 0);
}

TEST(ListWaveformWorkers, StoreWorkerWritesOnlyForTheLibraryStillOpen) {
  auto fake = std::make_shared<FakeServices>();
  const auto services = services_over(fake);
  const WaveformCancellationToken token;
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = bounded_channel<StoreJob>(LIST_STORE_CAPACITY);
  // Only the first job passes every check; each of the others breaks one: another library, no
  // bins, an epoch that is not current. try_send() gives something back only when a job is not
  // accepted, hence ASSERT_FALSE.
  ASSERT_FALSE(tx.try_send({"/data/a.quillmar", "same.wav", token.current(), peaks_of(300, 1.0)}));
  ASSERT_FALSE(tx.try_send({"/data/b.quillmar", "other-library.wav", token.current(), peaks_of(300, 1.0)}));
  ASSERT_FALSE(tx.try_send({"/data/a.quillmar", "no-bins.wav", token.current(), WaveformPeaks{}}));
  ASSERT_FALSE(tx.try_send({"/data/a.quillmar", "cancelled.wav", token.current() + 7, peaks_of(300, 1.0)}));
  { auto drop = std::move(tx); }
  run_store_worker(rx, services, token, shutdown);  // ends: the channel is disconnected
  std::lock_guard lock(fake->mutex);
  ASSERT_EQ(fake->stored.size(), 1u);
  EXPECT_EQ(fake->stored[0].second, "same.wav");
}

TEST(ListWaveformWorkers, DecodeWorkerAnswersButDoesNotStoreAfterACancelOrLibrarySwitch) {
  auto fake = std::make_shared<FakeServices>();
  auto services = services_over(fake);
  const WaveformCancellationToken token;
  services.decode = [&token](const std::string& path, const WaveformCancellationToken&, std::uint64_t) -> Result<WaveformPeaks> {
    if (path == "cancelled.wav") token.cancel_all();  // the user's load arrives during the decode
    return peaks_of(300, 1.0);
  };
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto [req_tx, req_rx] = unbounded_channel<DecodeRequest>();
  auto [res_tx, res_rx] = unbounded_channel<DecodeResult>();
  auto [store_tx, store_rx] = bounded_channel<StoreJob>(LIST_STORE_CAPACITY);
  // Both requests carry the epoch from before the cancellation, and their order matters: kept.wav
  // is decoded and queued for storing before the second decode cancels everything.
  ASSERT_TRUE(req_tx.send({"kept.wav", 1, token.current()}));
  ASSERT_TRUE(req_tx.send({"cancelled.wav", 2, token.current()}));
  { auto drop = std::move(req_tx); }
  run_decode_worker(std::make_shared<Receiver<DecodeRequest>>(std::move(req_rx)), res_tx, store_tx, services, token, shutdown);
  int answers = 0;
  while (auto answer = res_rx.try_recv()) {
    ++answers;
    EXPECT_TRUE(answer->envelope);
  }
  EXPECT_EQ(answers, 2);
  auto job = store_rx.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->path, "kept.wav");
  EXPECT_FALSE(store_rx.try_recv()) << "a decode finished after a cancellation is not stored";
  // The library switched between the decode and the write: the store worker drops it.
  {
    std::lock_guard lock(fake->mutex);
    fake->open_library = "/data/other.quillmar";
  }
  auto [tx2, rx2] = bounded_channel<StoreJob>(LIST_STORE_CAPACITY);
  // cancel_all() made the job's epoch stale. Without a current one the store worker would drop the
  // job as cancelled, and the test would not show the library check.
  job->epoch = token.current();
  ASSERT_FALSE(tx2.try_send(std::move(*job)));
  { auto drop = std::move(tx2); }
  run_store_worker(rx2, services, token, shutdown);
  std::lock_guard lock(fake->mutex);
  EXPECT_TRUE(fake->stored.empty());
}

}  // namespace
}  // namespace quillmar::list_engine
