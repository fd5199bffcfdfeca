/*
 * Hands lambdas to the shared StandbyThreads pool and checks what the StandbyJob handle promises
 * in return. Plain variables captured by reference are read after join(), which orders them after
 * the job; futures and atomics carry what must be seen while jobs still run. The pool outlives
 * each test and keeps its threads, so parked counts are compared as lower bounds. Checks that
 * depend on the kernel granting slices or real-time scheduling probe for it and skip otherwise.
 */
#include "core/playback/standby_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/realtime_priority.h"
#include "platform/thread_latency.h"
#include "platform/thread_name.h"

namespace quillmar::playback_engine {
namespace {

using namespace std::chrono_literals;

// Waits (at most five seconds) until `done` holds.
template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    // The deadline is looked at after a failed `done`, so the condition is tried at least once,
    // and the monotonic clock keeps wall-clock changes out of the wait.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(StandbyThreadsTest, JoinReturnsOnceTheJobAndWhatItHeldAreGone) {
  auto held = std::make_shared<int>(7);
  // The closure takes over the sole shared_ptr, so `watch` expires exactly when the pool destroys
  // the closure, not merely when its body returns.
  std::weak_ptr<int> watch = held;
  std::promise<void> release;
  auto released = release.get_future().share();
  StandbyJob job = StandbyThreads::shared().run("quillmar-test-job", [held = std::move(held), released] { released.wait(); });
  EXPECT_TRUE(job.joinable());
  // Not a race: the job cannot end before set_value() below.
  EXPECT_FALSE(job.finished());
  release.set_value();
  job.join();
  EXPECT_FALSE(job.joinable());
  EXPECT_TRUE(watch.expired()) << "a joined job's captures are released, as a joined thread's are";
}

TEST(StandbyThreadsTest, AJobRunsUnderItsOwnNameAndTheThreadIsParkedAgainAfterIt) {
  StandbyThreads& threads = StandbyThreads::shared();
  threads.reserve(2);
  ASSERT_GE(threads.parked(), 2u);
  std::string seen_name;
  std::thread::id seen_thread;
  StandbyJob job = threads.run("quillmar-pcm-producer", [&] {
    seen_name = platform::current_thread_name();
    seen_thread = std::this_thread::get_id();
  });
  job.join();
  EXPECT_EQ(seen_name, "quillmar-pcm-producer");
  EXPECT_NE(seen_thread, std::this_thread::get_id());
  // Polled, because join() waits for the job and the thread may need a moment longer to park.
  EXPECT_TRUE(eventually([&] { return threads.parked() >= 2; })) << "the thread went back to standby";
}

TEST(StandbyThreadsTest, AThrowingJobEndsWithoutTakingItsThreadOrTheProgram) {
  StandbyThreads& threads = StandbyThreads::shared();
  threads.reserve(1);
  // An exception leaving a plain std::thread's function would call std::terminate; here join()
  // must return normally and the pool must still take the next job.
  StandbyJob failing = threads.run("quillmar-test-job", [] { throw std::runtime_error("broken job"); });
  failing.join();
  std::atomic<bool> ran{false};
  StandbyJob next = threads.run("quillmar-test-job", [&] { ran = true; });
  next.join();
  EXPECT_TRUE(ran);
}

TEST(StandbyThreadsTest, ADetachedJobStillRunsToItsEnd) {
  // Declared outside the inner block, since the job uses it after its handle has gone out of
  // scope.
  std::promise<void> finished;
  auto done = finished.get_future();
  {
    StandbyJob job = StandbyThreads::shared().run("quillmar-test-job", [&finished] {
      std::this_thread::sleep_for(20ms);
      finished.set_value();
    });
    job.detach();
    EXPECT_FALSE(job.joinable());
  }
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(StandbyThreadsTest, MoreJobsAtOnceThanParkedThreadsAllRun) {
  constexpr int kJobs = 24;
  std::atomic<int> waiting{0};
  std::promise<void> go;
  // A shared future, so that each closure holds its own copy and one set_value() frees them all.
  auto started = go.get_future().share();
  std::vector<StandbyJob> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(StandbyThreads::shared().run("quillmar-test-job", [&waiting, started] {
      waiting.fetch_add(1);
      started.wait();
    }));
  }
  // With fewer threads than jobs the count would stall below 24, as running jobs block until `go`.
  // EXPECT rather than ASSERT lets the test go on to release and join them.
  EXPECT_TRUE(eventually([&] { return waiting.load() == kJobs; })) << "every job has a thread of its own";
  go.set_value();
  for (StandbyJob& job : jobs) job.join();
}

TEST(StandbyThreadsTest, JobsRunWithShortTimeSlicesWhereTheKernelGrantsThem) {
  if (!platform::request_short_time_slices()) GTEST_SKIP() << "the kernel takes no slice requests";
  std::chrono::microseconds slice{};
  StandbyJob job = StandbyThreads::shared().run("quillmar-test-job", [&] { slice = platform::current_time_slice(); });
  job.join();
  EXPECT_EQ(slice, platform::kShortTimeSlice);
}

// A play start's stream and decoder are urgent jobs: they start real-time where the system
// grants it (a thread raised to it is a probe of that), end it themselves once nobody waits,
// and their thread is back under the fair scheduler, with its short slices, when it parks.
TEST(StandbyThreadsTest, AnUrgentJobStartsRealTimeAndItsThreadParksWithoutIt) {
  bool grantable = false;
  // The probe has its own thread so that the test thread never becomes real-time itself.
  std::thread probe([&] { grantable = platform::raise_to_start_priority(); });
  probe.join();
  StandbyThreads& threads = StandbyThreads::shared();
  threads.reserve(2);
  struct Seen {
    // Both defaults are the failing answers, so a job that never wrote its result cannot pass.
    bool realtime = false, after_end = true;
    pid_t thread = 0;
  };
  // The first on a parked thread (raised by this one), the second handed the same way after
  // it ended its priority itself, and a plain job meanwhile runs as before.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Seen urgent, plain;
    StandbyJob job = threads.run(
        "quillmar-test-urgent",
        [&] {
          urgent.realtime = platform::has_realtime_priority();
          // sched_getscheduler() takes a kernel thread id, which std::thread::id does not provide.
          urgent.thread = static_cast<pid_t>(::syscall(SYS_gettid));
          if (round == 1) {
            platform::end_start_priority();
            urgent.after_end = platform::has_realtime_priority();
          }
        },
        true);
    job.join();
    StandbyJob other = threads.run("quillmar-test-job", [&] { plain.realtime = platform::has_realtime_priority(); });
    other.join();
    EXPECT_FALSE(plain.realtime);
    const int policy = ::sched_getscheduler(urgent.thread);
    // The reset-on-fork flag may come back mixed into the policy and is masked out. Had the thread
    // exited, the call would return -1 and the comparison would fail, so this also shows that the
    // thread lives on.
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER) << "the thread parks under the fair scheduler";
    // The checks above hold with or without the grant; the ones below need it.
    if (!grantable) continue;
    EXPECT_TRUE(urgent.realtime);
    if (round == 1) {
      EXPECT_FALSE(urgent.after_end);
    }
  }
  if (!grantable) GTEST_SKIP() << "this system grants no real-time scheduling";
}

}  // namespace
}  // namespace quillmar::playback_engine
