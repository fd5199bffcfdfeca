#include "platform/thread_latency.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sched.h>

#include <thread>

#include "platform/realtime_priority.h"

namespace quillmar::platform {
namespace {

int own_nice() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(ThreadLatencyTest, ShortSlicesKeepTheThreadsNiceValueAndStayOnThatThread) {
  bool granted = false;
  std::chrono::microseconds slice{};
  int nice_before = 0, nice_after = 0;
  std::thread worker([&] {
    // A lowered priority must survive the request (it only asks for shorter slices).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), own_nice() + 1);
    nice_before = own_nice();
    granted = request_short_time_slices();
    slice = current_time_slice();
    nice_after = own_nice();
  });
  worker.join();
  if (!granted) GTEST_SKIP() << "the kernel takes no slice requests";
  EXPECT_EQ(slice, kShortTimeSlice);
  EXPECT_EQ(nice_after, nice_before);
  EXPECT_NE(current_time_slice(), kShortTimeSlice) << "other threads keep the default";
}

// A play start's thread runs real-time only while someone waits on it: raised (by itself or
// by the thread that hands it work), it ends back under the fair scheduler with the short
// slices it had; a thread never raised is left as it is.
TEST(ThreadLatencyTest, TheStartPriorityEndsInTheShortSlicesOfBefore) {
  bool raised_self = false, raised_other = false, realtime_self = false, realtime_other = false;
  bool realtime_after = true, slices = false;
  int priority = 0;
  std::chrono::microseconds slice_after{}, untouched_slice{1};
  const std::chrono::microseconds inherited = current_time_slice();
  std::thread untouched([&] {
    end_start_priority();
    untouched_slice = current_time_slice();
  });
  untouched.join();
  std::thread worker([&] {
    slices = request_short_time_slices();
    raised_self = raise_to_start_priority();
    realtime_self = has_realtime_priority();
    sched_param param{};
    priority = ::sched_getparam(0, &param) == 0 ? param.sched_priority : -1;
    end_start_priority();
    realtime_after = has_realtime_priority();
    slice_after = current_time_slice();
    // Raised from outside, as a parked thread is before its wake.
    raised_other = raise_to_start_priority(static_cast<pid_t>(::syscall(SYS_gettid)));
    realtime_other = has_realtime_priority();
    end_start_priority();
  });
  worker.join();
  EXPECT_EQ(untouched_slice, inherited) << "a thread never raised keeps what it had";
  EXPECT_FALSE(has_realtime_priority()) << "the test's own thread";
  if (!raised_self) GTEST_SKIP() << "this system grants no real-time scheduling";
  EXPECT_TRUE(realtime_self);
  EXPECT_EQ(priority, kStartRealtimePriority);
  EXPECT_LT(kStartRealtimePriority, kAudioRealtimePriority) << "below the audio threads";
  EXPECT_FALSE(realtime_after);
  if (slices) {
    EXPECT_EQ(slice_after, kShortTimeSlice);
  }
  EXPECT_TRUE(raised_other);
  EXPECT_TRUE(realtime_other);
}

}  // namespace
}  // namespace quillmar::platform
