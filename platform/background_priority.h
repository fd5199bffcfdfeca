#pragma once
// The program's own background work (import workers, waveform and similarity scans,
// renders) runs below the threads whose lateness is heard. Where the audio threads get no
// real-time priority (a desktop user without the rights and without a broker), a thread
// that wakes for the next period waits behind every runnable thread of its own nice
// value; an import runs twice as many workers as cores, so a user who auditions while it
// runs would hear underruns. Work placed here yields to them. Bulk work (an import's
// workers, scans, caches being filled) runs at the idle policy, which any other thread of
// the program that wakes preempts at once (under the batch policy a waking audio thread
// still waited out a worker's time slice, a whole period now and then beside twice as many
// workers as cores). Work a user waits for (a render for Apply or a drag) runs at the
// batch policy, which never preempts a waking thread yet keeps a share beside busy threads
// of the same session: at the idle policy such a render waited out every one of them. Both
// run at a nice value `kBackgroundNiceStep` higher. Whether the audio threads got real time
// is told only later, and a thread cannot be raised again without privileges, so
// background work is placed here either way. Where the scheduler shares the processors
// between sessions or the desktop's groups of programs first (autogroup, control groups:
// the usual desktop), the policies only order the threads within the program's share;
// elsewhere bulk work runs on what other programs leave.
#include <sys/types.h>

namespace quillmar::platform {

// How far above the thread's nice value its background work runs.
inline constexpr int kBackgroundNiceStep = 10;

enum class BackgroundWork {
  bulk,     // SCHED_IDLE
  awaited,  // SCHED_BATCH
};

// Places the calling thread below the sound's threads for `work`, its nice value raised by
// `kBackgroundNiceStep` (held to 19). Threads and processes it starts afterwards inherit
// that. A thread placed already is only ever placed lower (awaited, then bulk), never
// raised. Whether the kernel took both.
bool enter_background_priority(BackgroundWork work = BackgroundWork::bulk) noexcept;

// Whether the calling thread runs as `enter_background_priority` places it, for either work.
bool in_background_priority() noexcept;

}  // namespace quillmar::platform
