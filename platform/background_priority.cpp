#include "platform/background_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillmar::platform {

namespace {

id_t own_thread() noexcept { return static_cast<id_t>(::syscall(SYS_gettid)); }

int policy_now() noexcept { return ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

}  // namespace

bool in_background_priority() noexcept {
  const int policy = policy_now();
  return policy == SCHED_IDLE || policy == SCHED_BATCH;
}

bool enter_background_priority(BackgroundWork work) noexcept {
  const int wanted = work == BackgroundWork::bulk ? SCHED_IDLE : SCHED_BATCH;
  const int policy = policy_now();
  // The idle policy is as low as it goes (and without privileges a thread cannot leave it).
  if (policy == wanted || policy == SCHED_IDLE) return true;
  // A thread under a real-time policy (a start's raise not ended yet) is not background work.
  if (policy == SCHED_FIFO || policy == SCHED_RR) return false;
  // Placed for awaited work already: its nice value was raised then.
  const bool raised = policy == SCHED_BATCH;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, own_thread());
  if (nice == -1 && errno != 0) return false;
  sched_param param{};
  const bool placed = ::sched_setscheduler(0, wanted, &param) == 0;
  // setpriority with a thread id sets that thread's nice value alone on Linux.
  const bool lowered =
      raised || ::setpriority(PRIO_PROCESS, own_thread(), std::min(nice + kBackgroundNiceStep, 19)) == 0;
  return placed && lowered;
}

}  // namespace quillmar::platform
