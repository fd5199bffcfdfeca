#include "platform/thread_latency.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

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

}  // namespace
}  // namespace quillmar::platform
