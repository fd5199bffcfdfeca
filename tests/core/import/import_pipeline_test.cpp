/*
 * Runs the import pipeline on made-up file records with a test reader and a library database, then
 * checks the counters, stored rows, progress events and failures it leaves. The fixture builds the
 * input; a test adjusts its tuning, moves it into the run and afterwards reads the shared
 * statistics, failure collector and event receiver. A gate holds chosen reads, so that tests of
 * hanging reads and of cancelling can decide when those return. The remaining tests cover parts of
 * the pipeline directly: thread priority, the limit on concurrent readers, the worker count and
 * the tuning read from the environment.
 */
#include "core/import/import_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/db/app_db.h"
#include "core/import/import_failures.h"
#include "tests/support/import_library_test.h"
#include "platform/background_priority.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using app_runtime::AppHandle;
using app_runtime::CoreEvent;
using quillmar::testing::Gate;
using quillmar::testing::stand_in_import_reader;

// The name selects what the test reader does: "bad" names fail to parse, "panic" brings the worker
// down, "slow" names wait at the gate, and other names read normally.
ImportAudioFile file_named(const std::string& name) {
  return ImportAudioFile{.size = 4, .modified = 1000, .modified_ns = std::nullopt, .path = "/lib/" + name};
}

class ImportPipelineTest : public quillmar::testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // The channel is unbounded because most tests read the events only after the run has returned
    // on the same thread; with a bounded one, the run could block on a full channel that nobody
    // empties.
    auto [sender, receiver] = unbounded_channel<CoreEvent>();
    receiver_ = std::move(receiver);
    app_ = AppHandle::builder().event_sink(std::move(sender)).build();
  }

  // Builds an input whose progress depends on the number of results alone. Change the tuning,
  // clock or reader on the returned value before passing it to run, which consumes it.
  ImportPipelineInput input(std::vector<std::string> names, std::size_t workers = 2) {
    ImportPipelineInput in;
    for (const auto& name : names) in.files.push_back(file_named(name));
    in.requested_paths = 1;
    in.discovered = in.files.size();
    in.db = &db();
    in.app = app_;
    // The run shares this flag with the fixture, so a test can set it from another thread while
    // the run is going.
    in.cancel = cancel_;
    in.source = "command";
    in.workers = workers;
    // Zero turns the slow-read log off.
    in.tuning.slow_metadata_ms = 0;
    in.run_start = std::chrono::steady_clock::now();
    in.reader = stand_in_import_reader(gate_);
    // A clock that stands still at the start of the run never lets the time rule for progress come
    // due, which makes the expected event lists exact.
    auto fixed = in.run_start;
    in.now = [fixed] { return fixed; };  // progress comes by count only
    return in;
  }

  ImportPipelineOutput run(ImportPipelineInput in) { return run_import_pipeline(std::move(in), stats_, failures_); }

  // The "processed" values of the progress records emitted so far.
  std::vector<std::uint64_t> progress_processed() {
    // try_recv does not wait, so call this once the run has returned. It takes the events out of
    // the channel: a second call sees only later ones.
    std::vector<std::uint64_t> out;
    while (auto event = receiver_.try_recv()) {
      EXPECT_EQ(event->payload["phase"], "processing");
      out.push_back(event->payload["processed"].get<std::uint64_t>());
    }
    return out;
  }

  // Sorted by path, because workers finish in no fixed order and a comparison must not depend on
  // it.
  std::vector<std::string> stored_paths() {
    return rows("SELECT path FROM assets WHERE parse_status != 'placeholder' ORDER BY path");
  }

  Receiver<CoreEvent> receiver_;
  std::optional<AppHandle> app_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  // Shared ownership matters here: a cancelled run can leave workers behind that are still waiting
  // at the gate after it has returned.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  ImportRunStats stats_;
  ImportFailureCollector failures_;
};

// An import runs beside a user who auditions: each of its threads yields to the sound's.
TEST(ImportThreadHandleTest, AnImportThreadRunsBelowTheSound) {
  std::atomic<bool> below{false};
  // The thread writes to a local by reference, so it must be joined before the value is read or
  // goes out of scope.
  ImportThreadHandle thread([&] { below = platform::in_background_priority(); });
  EXPECT_EQ(thread.join(), std::nullopt);
  EXPECT_TRUE(below.load());
  // The lowered priority must belong to the new thread alone; if it leaked to the caller, the
  // thread that starts an import would be slowed as well.
  EXPECT_FALSE(platform::in_background_priority()) << "the thread that started it";
}

TEST_F(ImportPipelineTest, ProcessesEveryFileInBatchesWithProgressByCount) {
  // Only the five good files enter batches, so a batch size of 2 gives 2 + 2 + 1 in whatever order
  // the three workers finish. The two bad ones still count as processed, which makes seven.
  auto in = input({"a.wav", "b.wav", "bad1.wav", "c.wav", "d.wav", "bad2.wav", "e.wav"}, 3);
  in.tuning.db_batch_size = 2;
  in.tuning.progress_interval = 2;
  auto out = run(std::move(in));

  EXPECT_FALSE(out.canceled);
  EXPECT_EQ(out.worker_panics, 0u);
  EXPECT_EQ(out.abandoned_workers, 0u);
  EXPECT_EQ(stats_.processed, 7u);
  EXPECT_EQ(stats_.parsed_ok, 5u);
  EXPECT_EQ(stats_.parse_failed, 2u);
  EXPECT_EQ(stats_.imported, 5u);
  EXPECT_EQ(stats_.failed, 2u);
  EXPECT_EQ(stats_.db_inserted, 5u);
  EXPECT_EQ(stats_.db_batches, 3u);  // 2 + 2 during the run, 1 in the final flush
  EXPECT_EQ(stored_paths(), (std::vector<std::string>{"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav",
                                                      "/lib/e.wav"}));
  // The paths are listed in the order they were written, hence the sort before comparing them with
  // the rows.
  auto imported = out.imported_paths;
  std::sort(imported.begin(), imported.end());
  EXPECT_EQ(imported, stored_paths());
  auto parts = failures_.into_parts();
  ASSERT_EQ(parts.failures.size(), 2u);
  // The first, every second result, and the closing record.
  EXPECT_EQ(progress_processed(), (std::vector<std::uint64_t>{1, 2, 4, 6, 7}));
}

TEST_F(ImportPipelineTest, ProgressIsDueByTimeAsWell) {
  auto in = input({"a.wav", "b.wav", "c.wav"});
  // An interval of 100 is out of reach for three files, so the count rule cannot explain the
  // records after the first.
  in.tuning.progress_interval = 100;
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(in.run_start);
  // Each look at the clock moves it on by 150 ms, enough to make every result due. The last 3
  // appears twice: once for the third result and once for the closing record.
  in.now = [clock] { return *clock += std::chrono::milliseconds(150); };
  run(std::move(in));
  EXPECT_EQ(progress_processed(), (std::vector<std::uint64_t>{1, 2, 3, 3}));
}

TEST_F(ImportPipelineTest, ChannelsHoldWorkersTimesMultiplier) {
  auto in = input({"a.wav"}, 3);
  // 3 workers times 5 gives 15 places in both channels, although there is only one file: the
  // capacity follows the workers, not the files.
  in.tuning.result_channel_multiplier = 5;
  ::testing::internal::CaptureStderr();
  run(std::move(in));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Quillmar][import] collected file channel capacity=15 multiplier=5"), std::string::npos) << log;
  EXPECT_NE(log.find("[Quillmar][import] metadata result channel capacity=15 multiplier=5"), std::string::npos);
}

// Even an empty run sends its closing record, with 0 processed, so a listener still learns that it
// ended.
TEST_F(ImportPipelineTest, NoFilesEndsAtOnceWithoutWriting) {
  auto out = run(input({}));
  EXPECT_FALSE(out.canceled);
  EXPECT_EQ(stats_, ImportRunStats{});
  EXPECT_TRUE(stored_paths().empty());
  EXPECT_EQ(progress_processed(), (std::vector<std::uint64_t>{0}));
}

// The lost file gives no result, so 4 of 5 count as processed, and the panic shows only in
// worker_panics. The run must end without waiting for a fifth result.
TEST_F(ImportPipelineTest, AWorkerPanicLeavesItsFileUnprocessedAndTheOthersGoOn) {
  auto out = run(input({"a.wav", "panic.wav", "b.wav", "c.wav", "d.wav"}, 2));
  EXPECT_FALSE(out.canceled);
  EXPECT_EQ(out.worker_panics, 1u);
  EXPECT_EQ(stats_.processed, 4u);
  EXPECT_EQ(stats_.imported, 4u);
  EXPECT_EQ(stored_paths().size(), 4u);
}

TEST_F(ImportPipelineTest, SlowMetadataIsLoggedFromTheThreshold) {
  for (std::uint64_t threshold : {0u, 1u}) {
    auto in = input({"a.wav"}, 1);
    in.tuning.slow_metadata_ms = threshold;
    // The first reader is copied and captured by value, since in.reader is replaced by the wrapper
    // and the input is then moved into the run.
    auto reader = in.reader;
    in.reader = [reader](const fs::path& p, std::optional<std::int64_t> s, std::optional<std::int64_t> m) {
      // Sleeping at least 3 ms puts the read above the 1 ms threshold for certain; with threshold
      // 0 the same read must not be logged.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      return reader(p, s, m);
    };
    ::testing::internal::CaptureStderr();
    run(std::move(in));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("[Quillmar][import][slow-metadata]") != std::string::npos, threshold == 1) << threshold;
  }
}

// Reads that hang hold the slots the workers start with; the run, waiting for results,
// lets more workers read, so every other file is read while they hang.
TEST_F(ImportPipelineTest, ReadsThatHangDoNotHoldUpTheOtherFiles) {
  // The six slow files come first and take the two slots open at the start. The limit has to grow
  // from 2 through 4 to 8 before two slots are left for the quick files; at 4 all would still be
  // held by hung reads.
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back("slow" + std::to_string(i) + ".wav");
  for (int i = 0; i < 10; ++i) names.push_back("quick" + std::to_string(i) + ".wav");
  auto in = input(names, 8);
  in.tuning.progress_interval = 1;
  std::optional<ImportPipelineOutput> out;
  // The run cannot return while reads hang, so it gets its own thread. That thread writes the
  // output, which may be read only after the join.
  std::thread running([&] { out = run(std::move(in)); });

  std::uint64_t processed = 0;
  // The time limit turns a run that makes no progress into a failed expectation instead of a test
  // that never ends; the one-second receive lets the loop look at it again.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (processed < 10 && std::chrono::steady_clock::now() < guard) {
    auto event = receiver_.recv_timeout(std::chrono::seconds(1));
    if (event) processed = event->payload["processed"].get<std::uint64_t>();
  }
  const std::uint64_t read_while_hung = processed;
  // Opening the gate and joining come before any assertion: an ASSERT that returned early with the
  // thread still joinable would terminate the whole test program.
  gate_->release();
  running.join();

  EXPECT_EQ(read_while_hung, 10u) << "the quick files waited for the hung reads";
  ASSERT_TRUE(out);
  EXPECT_EQ(stats_.processed, 16u);
  EXPECT_EQ(stored_paths().size(), 16u);
}

TEST(ImportReaderLimitTest, HalvesWhileWritesWaitAndDoublesWhileResultsDo) {
  struct Case {
    std::size_t workers;
    std::vector<char> signals;  // 'w': writes waited, 'r': results waited
    std::vector<std::size_t> allowed;  // after each signal
  };
  // With 24 workers the limit starts at 2 and doubles to 4, 8 and 16; 32 is cut to 24. Halving
  // gives 12, 6 and 3, then stops at the floor of 2. With 3 workers doubling ends at 3, and a
  // single worker stays at 1 because the floor never exceeds the worker count.
  const std::vector<Case> cases = {
      {24, {'r', 'r', 'r', 'r', 'r', 'w', 'w', 'w', 'w', 'r'}, {4, 8, 16, 24, 24, 12, 6, 3, 2, 4}},
      {3, {'w', 'r', 'r'}, {2, 3, 3}},
      {1, {'r', 'w'}, {1, 1}},
  };
  for (const Case& c : cases) {
    ImportReaderLimit limit(c.workers);
    EXPECT_EQ(limit.allowed(), std::min<std::size_t>(c.workers, READERS_WHILE_WRITES_WAIT));
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      if (c.signals[i] == 'w') {
        limit.writes_waited();
      } else {
        limit.results_waited();
      }
      EXPECT_EQ(limit.allowed(), c.allowed[i]) << c.workers << " workers, signal " << i;
    }
  }
}

TEST(ImportReaderLimitTest, NoMoreHoldASlotThanAllowedAndThoseOverGiveTheirsBack) {
  ImportReaderLimit limit(8);
  std::vector<ImportReaderLimit::Slot> held;
  for (int i = 0; i < 2; ++i) held.push_back(limit.enter(std::chrono::milliseconds(0)));
  // A zero wait makes this a plain try: the third slot is refused, as two are allowed at the
  // start.
  EXPECT_FALSE(limit.enter(std::chrono::milliseconds(0)));
  held.back().release();
  held.back() = limit.enter(std::chrono::milliseconds(0));
  EXPECT_TRUE(held.back());

  // Two signals raise the limit from 2 to 8, so six more slots fit beside the two held and a ninth
  // is refused.
  limit.results_waited();
  limit.results_waited();
  for (int i = 0; i < 6; ++i) held.push_back(limit.enter(std::chrono::milliseconds(0)));
  for (const auto& slot : held) EXPECT_TRUE(slot);
  EXPECT_FALSE(limit.enter(std::chrono::milliseconds(0)));

  // Down to four: the first four to look give theirs back, the rest keep them.
  limit.writes_waited();
  for (auto& slot : held) slot.give_back_if_over();
  EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& slot) { return bool(slot); }), 4);
  // Four slots are held and four allowed, so the ones given back must not be free for others to
  // take.
  EXPECT_FALSE(limit.enter(std::chrono::milliseconds(0)));
}

// Cancel while both workers are stuck in reads that do not return: the loop notices the
// flag, drops the queued assets, drains for the grace time and leaves the stuck workers
// running. Rows of batches written before the cancel stay; nothing else is written.
class ImportPipelineCancelTest : public ImportPipelineTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ImportPipelineCancelTest, StopsWithinTheGraceTimeAndLeavesAConsistentLibrary) {
  // With batches of two, two of a, b and c are written and the third stays queued, while bad.wav
  // fails. Both workers then hang in the slow files, so nobody is left to read d.wav.
  auto in = input({"a.wav", "b.wav", "c.wav", "bad.wav", "slow1.wav", "slow2.wav", "d.wav"}, 2);
  in.tuning.db_batch_size = 2;
  // A record for every result is what lets the canceller see the count reach exactly 4.
  in.tuning.progress_interval = 1;
  in.tuning.cancel_grace_ms = GetParam();
  std::shared_ptr<Gate> gate = gate_;
  auto cancel = cancel_;
  std::thread canceller([this, gate, cancel] {
    // Cancelling before both workers are inside their reads could let one stop normally, and fewer
    // than two would be counted as abandoned.
    gate->wait_entered(2);
    // Wait for the collecting loop to have taken the four results before the slow ones.
    while (true) {
      auto event = receiver_.recv();
      if (event && event->payload["processed"].get<std::uint64_t>() == 4) break;
    }
    cancel->store(true);
  });
  auto out = run(std::move(in));
  canceller.join();

  EXPECT_TRUE(out.canceled);
  EXPECT_EQ(out.abandoned_workers, 2u);
  EXPECT_EQ(out.worker_panics, 0u);
  EXPECT_EQ(stats_.processed, 4u);
  EXPECT_EQ(stats_.db_batches, 1u);
  EXPECT_EQ(stats_.imported, 2u);  // the written batch; the queued asset was dropped
  EXPECT_EQ(stats_.failed, 2u);    // the read failure and the dropped asset
  EXPECT_EQ(stored_paths().size(), 2u);
  auto parts = failures_.into_parts();
  ASSERT_EQ(parts.failures.size(), 2u);
  // A dropped asset is not lost silently: it is recorded as a failure with this reason.
  EXPECT_EQ(std::count_if(parts.failures.begin(), parts.failures.end(),
                          [](const ImportFailureDto& f) { return f.error == IMPORT_CANCELED_BEFORE_DB_WRITE; }),
            1);

  // The stuck readers finish on their own once released; their results are lost.
  gate_->release();
  // Without this wait the rows could be counted while the readers were still stuck, and the check
  // would say nothing about their late return.
  gate_->wait_left(2);
  EXPECT_EQ(stored_paths().size(), 2u);
}

// No grace at all and a short one must end alike, since the stuck reads outlast both.
INSTANTIATE_TEST_SUITE_P(GraceTimes, ImportPipelineCancelTest, ::testing::Values(0u, 100u));

TEST(ImportPipelineWorkersTest, WorkerCount) {
  struct Case {
    std::optional<std::size_t> override_count;
    std::optional<std::size_t> parallelism;
    std::size_t workers;
    std::size_t reported_parallelism;
    std::string source;
  };
  // The default is twice the parallelism, kept between 4 and 24: 1 gives 2, raised to 4; 5 gives
  // 10; 16 gives 32, cut to 24. Unknown parallelism counts as 4 and so gives 8. An override is
  // taken without doubling.
  const Case cases[] = {
      {std::nullopt, 2, 4, 2, "default:io_biased_cpu_x2"},
      {std::nullopt, 1, 4, 1, "default:io_biased_cpu_x2"},
      {std::nullopt, 5, 10, 5, "default:io_biased_cpu_x2"},
      {std::nullopt, 16, 24, 16, "default:io_biased_cpu_x2"},
      {std::nullopt, std::nullopt, 8, 4, "default:io_biased_cpu_x2"},
      {8, 16, 8, 16, "env:QUILLMAR_IMPORT_WORKERS=8"},
  };
  for (const auto& c : cases) {
    auto strategy = import_worker_strategy(c.override_count, c.parallelism);
    EXPECT_EQ(strategy.workers, c.workers);
    EXPECT_EQ(strategy.available_parallelism, c.reported_parallelism);
    EXPECT_EQ(strategy.source, c.source);
  }
}

TEST(ImportPipelineTuningTest, CountVariables) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::size_t> expected;
    std::string log;
  };
  // Unset and unusable values both give nullopt, and only the log tells them apart. Surrounding
  // spaces and a plus sign are accepted, zero is not, and a number too large for the type is
  // invalid; one above the cap is lowered to it instead of ignored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"0", std::nullopt, "env QUILLMAR_IMPORT_WORKERS=0 is not positive, ignoring"},
      {" +8 ", 8, ""},
      {"-1", std::nullopt, "env QUILLMAR_IMPORT_WORKERS=-1 is not a valid usize, ignoring"},
      {"8x", std::nullopt, "env QUILLMAR_IMPORT_WORKERS=8x is not a valid usize, ignoring"},
      {"+", std::nullopt, "is not a valid usize"},
      {"", std::nullopt, "is not a valid usize"},
      {"99999999999999999999999", std::nullopt, "is not a valid usize"},
      {"100", 24, "env QUILLMAR_IMPORT_WORKERS=100 exceeds max 24, using 24"},
  };
  for (const auto& c : cases) {
    quillmar::testing::ScopedEnv env;
    if (c.value) {
      env.set("QUILLMAR_IMPORT_WORKERS", *c.value);
    } else {
      env.unset("QUILLMAR_IMPORT_WORKERS");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(env_usize_capped("QUILLMAR_IMPORT_WORKERS", 24), c.expected) << c.value.value_or("<unset>");
    std::string log = ::testing::internal::GetCapturedStderr();
    // Other output on stderr is allowed; a good or unset value must just not be mentioned.
    if (c.log.empty()) {
      EXPECT_EQ(log.find("QUILLMAR_IMPORT_WORKERS"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

TEST(ImportPipelineTuningTest, ReadsEveryVariableWithItsDefault) {
  quillmar::testing::ScopedEnv env;
  // Cleared first, so that a variable set in the shell running the tests cannot pass for a
  // default.
  for (const char* name : {"QUILLMAR_IMPORT_WORKERS", "QUILLMAR_IMPORT_DB_BATCH_SIZE", "QUILLMAR_IMPORT_PROGRESS_INTERVAL",
                           "QUILLMAR_IMPORT_RESULT_CHANNEL_MULTIPLIER", "QUILLMAR_IMPORT_SLOW_METADATA_MS",
                           "QUILLMAR_IMPORT_CANCEL_GRACE_MS"}) {
    env.unset(name);
  }
  auto defaults = read_import_tuning();
  EXPECT_EQ(defaults.workers_override, std::nullopt);
  EXPECT_EQ(defaults.db_batch_size, 1000u);
  EXPECT_EQ(defaults.progress_interval, 20u);
  EXPECT_EQ(defaults.result_channel_multiplier, 16u);
  EXPECT_EQ(defaults.slow_metadata_ms, 250u);
  EXPECT_EQ(defaults.cancel_grace_ms, 5000u);

  env.set("QUILLMAR_IMPORT_DB_BATCH_SIZE", "20000");
  env.set("QUILLMAR_IMPORT_PROGRESS_INTERVAL", "7");
  env.set("QUILLMAR_IMPORT_RESULT_CHANNEL_MULTIPLIER", "33");
  // The rejected text starts with the same number as the default, so the value alone cannot show
  // that it was refused; the log check below does.
  env.set("QUILLMAR_IMPORT_SLOW_METADATA_MS", "250ms");
  // Unlike the worker count, the grace time accepts zero, meaning no wait.
  env.set("QUILLMAR_IMPORT_CANCEL_GRACE_MS", "0");
  ::testing::internal::CaptureStderr();
  auto tuned = read_import_tuning();
  std::string log = ::testing::internal::GetCapturedStderr();
  // Values above their caps are lowered, 20000 to 10000 and 33 to 32, not replaced by the
  // defaults.
  EXPECT_EQ(tuned.db_batch_size, 10000u);
  EXPECT_EQ(tuned.progress_interval, 7u);
  EXPECT_EQ(tuned.result_channel_multiplier, 32u);
  EXPECT_EQ(tuned.slow_metadata_ms, 250u);
  EXPECT_EQ(tuned.cancel_grace_ms, 0u);
  EXPECT_NE(log.find("env QUILLMAR_IMPORT_SLOW_METADATA_MS=250ms is not a valid u128, ignoring"), std::string::npos);

  env.set("QUILLMAR_IMPORT_CANCEL_GRACE_MS", "-5");
  ::testing::internal::CaptureStderr();
  // The invalid value brings back the default of 5000, not the 0 read just before.
  EXPECT_EQ(read_import_tuning().cancel_grace_ms, 5000u);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("env QUILLMAR_IMPORT_CANCEL_GRACE_MS=-5 is not a valid u64, ignoring"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::import_commands
