// The allocation counter of the tests that prove a realtime path allocates nothing.
#include "tests/support/allocation_counter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// The counter: this test program's operator new counts while a scope is armed on the
// calling thread. The C allocator is counted too where it can be wrapped (the
// time-stretch engine allocates its buffers with it), which sanitiser builds cannot do.
namespace quillmar::testing {
thread_local bool g_counting_allocations = false;
thread_local std::size_t g_allocations = 0;
thread_local std::size_t g_frees = 0;
}  // namespace quillmar::testing

namespace {
void note_allocation() {
  if (quillmar::testing::g_counting_allocations) ++quillmar::testing::g_allocations;
}
}  // namespace

void* operator new(std::size_t size) {
  note_allocation();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  note_allocation();
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
// The standard library's operator delete frees with free(), which suits both.

#if !defined(__SANITIZE_ADDRESS__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  note_allocation();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  note_allocation();
  return __libc_memalign(align, size);
}
void* memalign(std::size_t align, std::size_t size) {
  note_allocation();
  return __libc_memalign(align, size);
}
void free(void* p) {
  if (p != nullptr && quillmar::testing::g_counting_allocations) ++quillmar::testing::g_frees;
  __libc_free(p);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  note_allocation();
  void* p = __libc_memalign(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

