#include "platform/realtime_priority.h"

#include <sched.h>

#include <algorithm>

namespace quillmar::platform {

bool request_realtime_priority_of(int thread_id, int priority) noexcept {
  const int lowest = ::sched_get_priority_min(SCHED_FIFO);
  const int highest = ::sched_get_priority_max(SCHED_FIFO);
  if (lowest < 0 || highest < lowest) return false;
  sched_param param{};
  param.sched_priority = std::clamp(priority, lowest, highest);
  return ::sched_setscheduler(thread_id, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Zero is the calling thread on Linux, not the whole process.
bool request_realtime_priority(int priority) noexcept { return request_realtime_priority_of(0, priority); }

bool has_realtime_priority() noexcept {
  const int policy = ::sched_getscheduler(0);
  if (policy < 0) return false;
  const int base = policy & ~SCHED_RESET_ON_FORK;
  return base == SCHED_FIFO || base == SCHED_RR;
}

}  // namespace quillmar::platform
