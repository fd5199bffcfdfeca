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

}  // namespace

bool in_background_priority() noexcept {
  return (::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_IDLE;
}

bool enter_background_priority() noexcept {
  if (in_background_priority()) return true;
  // A thread under a real-time policy (a start's raise not ended yet) is not background work.
  const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy == SCHED_FIFO || policy == SCHED_RR) return false;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, own_thread());
  if (nice == -1 && errno != 0) return false;
  sched_param param{};
  const bool idle = ::sched_setscheduler(0, SCHED_IDLE, &param) == 0;
  // setpriority with a thread id sets that thread's nice value alone on Linux.
  const bool lowered = ::setpriority(PRIO_PROCESS, own_thread(), std::min(nice + kBackgroundNiceStep, 19)) == 0;
  return idle && lowered;
}

}  // namespace quillmar::platform
