#pragma once
// Counts the mutex locks (taken or tried) and the process starts a thread makes while its
// counter is armed, so a test can prove that an audio callback locks nothing and starts no
// process. The program that links realtime_calls.cpp wraps pthread_mutex_lock and
// pthread_mutex_trylock at link time (-Wl,--wrap=…); the starts are those the program's one
// start road (process_utils::spawn) tells its observer of.
#include <cstddef>

namespace quillmar::testing {

extern thread_local bool g_counting_realtime_calls;
extern thread_local std::size_t g_mutex_locks;
extern thread_local std::size_t g_process_starts;
void observe_process_starts();

// Arms the calling thread's counters from zero for the scope's lifetime.
class RealtimeCallCount {
 public:
  RealtimeCallCount() {
    observe_process_starts();
    g_mutex_locks = 0;
    g_process_starts = 0;
    g_counting_realtime_calls = true;
  }
  ~RealtimeCallCount() { g_counting_realtime_calls = false; }
  RealtimeCallCount(const RealtimeCallCount&) = delete;
  RealtimeCallCount& operator=(const RealtimeCallCount&) = delete;
  std::size_t locks() const { return g_mutex_locks; }
  std::size_t process_starts() const { return g_process_starts; }
};

}  // namespace quillmar::testing
