#include "platform/realtime_priority.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quillmar::platform {
namespace {

int own_priority() {
  sched_param param{};
  return ::sched_getparam(0, &param) == 0 ? param.sched_priority : -1;
}

// Runs `body` in a child process; its exit status (255 when it did not exit normally).
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

// What the kernel grants a thread stays with that thread: the priority asked for (held to
// the policy's range), and neither the threads nor the processes it starts afterwards, nor
// the thread that started it, run real-time.
TEST(RealtimePriorityTest, AGrantedRequestStaysOnItsThread) {
  bool granted = false, realtime = false, started_thread_realtime = true;
  int priority = 0, clamped = 0, child_status = 255;
  std::thread worker([&] {
    granted = request_realtime_priority();
    realtime = has_realtime_priority();
    priority = own_priority();
    if (!granted) return;
    std::thread([&] { started_thread_realtime = has_realtime_priority(); }).join();
    child_status = in_child([] { return has_realtime_priority() ? 1 : 0; });
    (void)request_realtime_priority(1000);
    clamped = own_priority();
  });
  worker.join();
  EXPECT_FALSE(has_realtime_priority()) << "the test's own thread";
  if (!granted) {
    EXPECT_FALSE(realtime);
    GTEST_SKIP() << "this system grants no real-time scheduling";
  }
  EXPECT_TRUE(realtime);
  EXPECT_EQ(priority, kAudioRealtimePriority);
  EXPECT_FALSE(started_thread_realtime);
  EXPECT_EQ(child_status, 0) << "a child process starts with the normal policy";
  EXPECT_EQ(clamped, ::sched_get_priority_max(SCHED_FIFO));
}

// Without the right to it (no CAP_SYS_NICE, an RLIMIT_RTPRIO of 0) the request is refused
// and the thread keeps the policy it had.
TEST(RealtimePriorityTest, ARefusedRequestLeavesTheThreadAsItWas) {
  const int status = in_child([] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return 10;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return 11;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return 12;
    if (request_realtime_priority()) return 1;
    if (has_realtime_priority()) return 2;
    return ::sched_getscheduler(0) == SCHED_OTHER ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quillmar::platform
