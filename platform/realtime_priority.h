#pragma once
// Real-time scheduling for the threads whose lateness is heard: the output's audio thread,
// the rack's helper I/O thread and the plug-in helper's stream thread. Under the fair
// scheduler a thread that wakes on a core full of busy threads may wait a time slice or
// more (a 256-frame period is 5.3 ms at 48 kHz); a SCHED_FIFO thread runs as soon as it
// wakes. The kernel grants it where the user may (CAP_SYS_NICE, or an RLIMIT_RTPRIO of at
// least the priority asked for). Where it refuses (a desktop user's usual case), the
// desktop's real-time broker (rtkit on the system bus) is asked in the background, as
// audio servers and their clients ask it; where none answers either, the thread keeps its
// policy and nothing is said: it plays as before, and the program's own background work
// runs below it (platform/background_priority.h). Threads and processes the thread starts
// afterwards begin with the normal policy (SCHED_RESET_ON_FORK), so a plug-in's own threads
// or a child never inherit it.
#include <sys/types.h>

#include <string>

namespace quillmar::platform {

// Low in the range, as audio servers' clients are (their own threads stay above), and
// within rtkit's usual ceiling of 20.
inline constexpr int kAudioRealtimePriority = 10;

// Asks for SCHED_FIFO at `priority` (held to the policy's range) for the calling thread.
// Whether the kernel took it. Refused, the real-time broker is asked for the thread on a
// thread of its own (the caller may be an audio callback and never waits for the bus);
// what it grants comes later and `has_realtime_priority` then tells.
bool request_realtime_priority(int priority = kAudioRealtimePriority) noexcept;
// The kernel's part of the above for the thread `thread_id` (0: the calling one), with no
// broker behind it: for raises that are ended again.
bool request_realtime_priority_of(int thread_id, int priority) noexcept;

// What the real-time broker answered for a thread.
enum class BrokerAnswer {
  realtime,       // the thread runs SCHED_RR at the priority asked for (held to the broker's ceiling)
  high_priority,  // real time refused; the thread runs at the lowest nice value the broker allows
  refused,        // the broker said no to both
  absent,         // no bus at the address, or no broker on it
};

// Asks the broker on the D-Bus bus at `bus_address` to raise the thread `thread_id` of
// this process (a kernel thread id) to SCHED_RR at `priority`, and where it refuses, to its
// highest fair-scheduler priority. Before asking, the process's RLIMIT_RTTIME is held to the
// broker's ceiling, which the broker requires. Waits for the answer (a few seconds at most).
BrokerAnswer ask_realtime_broker(const std::string& bus_address, pid_t thread_id, int priority) noexcept;

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS where set, else the standard socket.
std::string system_bus_address();

// Whether the calling thread runs under a real-time policy (SCHED_FIFO or SCHED_RR).
bool has_realtime_priority() noexcept;

}  // namespace quillmar::platform
