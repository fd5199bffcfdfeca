// The wrapped calls behind tests/support/realtime_calls.h: each counts on the calling
// thread while it is armed, then makes the real call.
#include "tests/support/realtime_calls.h"

#include <pthread.h>
#include <spawn.h>

namespace quillmar::testing {
thread_local bool g_counting_realtime_calls = false;
thread_local std::size_t g_mutex_locks = 0;
thread_local std::size_t g_process_starts = 0;
}  // namespace quillmar::testing

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);
int __real_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
int __real_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_mutex_locks;
  return __real_pthread_mutex_lock(mutex);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_mutex_locks;
  return __real_pthread_mutex_trylock(mutex);
}
int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_process_starts;
  return __real_posix_spawn(pid, path, actions, attributes, argv, envp);
}
int __wrap_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (quillmar::testing::g_counting_realtime_calls) ++quillmar::testing::g_process_starts;
  return __real_posix_spawnp(pid, file, actions, attributes, argv, envp);
}
}
