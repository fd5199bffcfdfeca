#pragma once
// The program's own background work (import workers, waveform and similarity scans,
// renders) runs below the threads whose lateness is heard. Where the audio threads get no
// real-time priority (a desktop user without the rights and without a broker), a thread
// that wakes for the next period waits behind every runnable thread of its own nice
// value; an import runs twice as many workers as cores, so a user who auditions while it
// runs would hear underruns. A worker placed here yields to them: the idle policy, which
// any other thread of the program that wakes preempts at once (under the batch policy at a
// higher nice value a waking audio thread still waited out a worker's time slice, a whole
// period now and then beside twice as many workers as cores). Whether the audio threads got
// real time is told only later, and a thread cannot be raised again without privileges, so
// background work is placed here either way. Where the scheduler shares the processors
// between sessions or the desktop's groups of programs first (autogroup, control groups:
// the usual desktop), the policy only orders the threads within the program's share;
// elsewhere the work runs on what other programs leave.
#include <sys/types.h>

namespace quillmar::platform {

// How far above the thread's nice value its background work runs.
inline constexpr int kBackgroundNiceStep = 10;

// Places the calling thread below the sound's threads (SCHED_IDLE, nice raised by
// `kBackgroundNiceStep`, held to 19, as tools that list threads show it). Threads and processes it starts afterwards inherit
// that. A thread already placed so is left as it is. Whether the kernel took both.
bool enter_background_priority() noexcept;

// Whether the calling thread runs as `enter_background_priority` places it.
bool in_background_priority() noexcept;

}  // namespace quillmar::platform
