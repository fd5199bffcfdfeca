#pragma once
// Scheduling hints for threads that someone waits on: a play start's request, its output
// stream thread and its decoder. Linux's fair scheduler (EEVDF, 6.6 and later) lets a
// thread ask for shorter time slices than the default (about 3 ms); such a thread gets
// an earlier deadline whenever it wakes, so on a busy core it runs right away instead of
// after the running thread's slice. Its share of the CPU stays what it was. The request
// needs no privileges; where the kernel does not know it, nothing changes.
#include <sys/types.h>

#include <chrono>

namespace quillmar::platform {

// The slice the hint asks for.
inline constexpr std::chrono::microseconds kShortTimeSlice{300};

// Asks for `kShortTimeSlice` for the calling thread, keeping its nice value. Whether the
// kernel took it.
bool request_short_time_slices() noexcept;

// A play start's own threads (its request, its output stream thread until the stream plays,
// its decoder until the first block is in the ring) run SCHED_FIFO at this priority while
// someone waits on them, where the system allows it: beside busy threads a fair-scheduled
// thread that wakes may wait for another's slice at each step, a real-time one runs at
// once. Below the audio threads' priority, so a device period is never held up by them.
inline constexpr int kStartRealtimePriority = 1;

// Asks for SCHED_FIFO at `kStartRealtimePriority` (reset on fork) for the thread
// `thread_id` (a kernel thread id; 0 is the calling thread). Refused, the thread keeps
// what it had and nothing is said. Whether the kernel took it.
bool raise_to_start_priority(pid_t thread_id = 0) noexcept;

// Ends what `raise_to_start_priority` gave the calling thread: back to the fair scheduler
// with `kShortTimeSlice` (a thread that runs under no real-time policy is left alone).
void end_start_priority() noexcept;

// The calling thread's slice as the kernel reports it; zero when it uses the default or
// the kernel does not tell.
std::chrono::microseconds current_time_slice() noexcept;

}  // namespace quillmar::platform
