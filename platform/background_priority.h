#pragma once
// The program's own background work (import workers, waveform and similarity scans,
// renders) runs below the threads whose lateness is heard. Where the audio threads get no
// real-time priority (a desktop user without the rights and without a broker), a thread
// that wakes for the next period waits behind every runnable thread of its own nice
// value; an import runs twice as many workers as cores, so a user who auditions while it
// runs would hear underruns. A worker placed here yields to them: the batch policy (it
// never preempts a waking thread) at a higher nice value (a smaller share beside them).
// Whether the audio threads got real time is told only later, and a thread cannot be
// raised again without privileges, so background work is placed here either way; beside
// other programs it loses only the share its nice value gives away.
#include <sys/types.h>

namespace quillmar::platform {

// How far above the thread's nice value its background work runs.
inline constexpr int kBackgroundNiceStep = 10;

// Places the calling thread below the sound's threads (SCHED_BATCH, nice raised by
// `kBackgroundNiceStep`, held to 19). Threads and processes it starts afterwards inherit
// that. A thread already placed so is left as it is. Whether the kernel took both.
bool enter_background_priority() noexcept;

// Whether the calling thread runs as `enter_background_priority` places it.
bool in_background_priority() noexcept;

}  // namespace quillmar::platform
