#pragma once
// Real-time scheduling for the threads whose lateness is heard: the output's audio thread,
// the rack's helper I/O thread and the plug-in helper's stream thread. Under the fair
// scheduler a thread that wakes on a core full of busy threads may wait a time slice or
// more (a 256-frame period is 5.3 ms at 48 kHz); a SCHED_FIFO thread runs as soon as it
// wakes. The kernel grants it where the user may (CAP_SYS_NICE, or an RLIMIT_RTPRIO of at
// least the priority asked for); elsewhere the thread keeps its policy and nothing is said:
// it plays as before. Threads and processes the thread starts afterwards begin with the
// normal policy (SCHED_RESET_ON_FORK), so a plug-in's own threads or a child never inherit it.
namespace quillmar::platform {

// Low in the range, as audio servers' clients are (their own threads stay above), and
// within rtkit's usual ceiling of 20.
inline constexpr int kAudioRealtimePriority = 10;

// Asks for SCHED_FIFO at `priority` (held to the policy's range) for the calling thread.
// Whether the kernel took it.
bool request_realtime_priority(int priority = kAudioRealtimePriority) noexcept;
// The same for the thread `thread_id` (0: the calling one).
bool request_realtime_priority_of(int thread_id, int priority) noexcept;

// Whether the calling thread runs under a real-time policy (SCHED_FIFO or SCHED_RR).
bool has_realtime_priority() noexcept;

}  // namespace quillmar::platform
