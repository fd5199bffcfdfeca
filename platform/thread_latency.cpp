/*
 * Moves threads between the fair scheduler with a short slice and a low real-time priority, and
 * reads the slice back. It uses raw system calls with a local copy of the kernel's structure;
 * where the headers lack the call numbers, the slice functions report false or zero.
 */
#include "platform/thread_latency.h"

#include "platform/realtime_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quillmar::platform {

namespace {

// The kernel's sched_attr (SCHED_ATTR_SIZE_VER1); glibc 2.36 has no wrapper for it.
struct SchedAttr {
  // Order and widths are the kernel's binary interface: the fields add up to 56 bytes, and size
  // tells the kernel which layout it gets.
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

}  // namespace

bool request_short_time_slices() noexcept {
#if defined(SYS_sched_setattr)
  const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (nice == -1 && errno != 0) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  // The call sets the nice value too, so leaving it zero would reset the thread's own.
  attr.sched_nice = nice;
  attr.sched_runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortTimeSlice).count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
#else
  return false;
#endif
}

bool raise_to_start_priority(pid_t thread_id) noexcept {
  return request_realtime_priority_of(thread_id, kStartRealtimePriority);
}

void end_start_priority() noexcept {
  const int policy = ::sched_getscheduler(0);
  if (policy < 0) return;
  // The kernel reports reset-on-fork as a bit within the policy; unmasked, such a SCHED_FIFO
  // thread would not compare equal.
  const int base = policy & ~SCHED_RESET_ON_FORK;
  if (base != SCHED_FIFO && base != SCHED_RR) return;
  // The request itself names SCHED_OTHER, so its success also ends the real-time policy; the plain
  // policy change is tried only when it is refused.
  if (!request_short_time_slices()) {
    sched_param param{};
    (void)::sched_setscheduler(0, SCHED_OTHER, &param);
  }
}

std::chrono::microseconds current_time_slice() noexcept {
#if defined(SYS_sched_getattr)
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) return {};
  // A real-time thread has no fair-scheduler slice to report, so it gives zero as well.
  if (attr.sched_policy != SCHED_OTHER) return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.sched_runtime));
#else
  return {};
#endif
}

}  // namespace quillmar::platform
