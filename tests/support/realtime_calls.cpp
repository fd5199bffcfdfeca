// The wrapped calls behind tests/support/realtime_calls.h: each counts on the calling
// thread while it is armed, then makes the real call.
#include "tests/support/realtime_calls.h"

#include <pthread.h>

#include "core/runtime/process_utils.h"

namespace quillmar::testing {
thread_local bool g_counting_realtime_calls = false;
thread_local std::size_t g_mutex_locks = 0;
thread_local std::size_t g_process_starts = 0;

void count_process_start() {
  if (g_counting_realtime_calls) ++g_process_starts;
}

void observe_process_starts() { process_utils::set_start_observer(&count_process_start); }
}  // namespace quillmar::testing

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_mutex_locks;
  return __real_pthread_mutex_lock(mutex);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_mutex_locks;
  return __real_pthread_mutex_trylock(mutex);
}
}
