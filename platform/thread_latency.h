#pragma once
// Scheduling hints for threads that someone waits on: a play start's request, its output
// stream thread and its decoder. Linux's fair scheduler (EEVDF, 6.6 and later) lets a
// thread ask for shorter time slices than the default (about 3 ms); such a thread gets
// an earlier deadline whenever it wakes, so on a busy core it runs right away instead of
// after the running thread's slice. Its share of the CPU stays what it was. The request
// needs no privileges; where the kernel does not know it, nothing changes.
#include <chrono>

namespace quillmar::platform {

// The slice the hint asks for.
inline constexpr std::chrono::microseconds kShortTimeSlice{300};

// Asks for `kShortTimeSlice` for the calling thread, keeping its nice value. Whether the
// kernel took it.
bool request_short_time_slices() noexcept;

// The calling thread's slice as the kernel reports it; zero when it uses the default or
// the kernel does not tell.
std::chrono::microseconds current_time_slice() noexcept;

}  // namespace quillmar::platform
