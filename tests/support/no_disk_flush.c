/* Preloaded into the test processes (tests/CMakeLists.txt): the flushes to the disk return
 * at once. A killed process loses nothing the kernel holds, which is all a test can check;
 * only a power cut would need the flush, and on a busy machine each one waited behind every
 * other program's writes, for several seconds in some suites. */
#define _GNU_SOURCE
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}

int syncfs(int fd) {
  (void)fd;
  return 0;
}
