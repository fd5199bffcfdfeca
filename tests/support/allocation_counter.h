#pragma once
// Counts the allocations a thread makes while its counter is armed. Linking this into a
// test program replaces its operator new (and, outside sanitiser builds, the C allocator,
// which some engines use for their buffers), so a test can prove that a realtime path
// allocates nothing; outside sanitiser builds it counts the frees too.
#include <cstddef>

namespace quillmar::testing {

extern thread_local bool g_counting_allocations;
extern thread_local std::size_t g_allocations;
extern thread_local std::size_t g_frees;

// Arms the calling thread's counter from zero for the scope's lifetime.
class AllocationCount {
 public:
  AllocationCount() {
    g_allocations = 0;
    g_frees = 0;
    g_counting_allocations = true;
  }
  ~AllocationCount() { g_counting_allocations = false; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  std::size_t count() const { return g_allocations; }
  // Blocks given back to the C allocator (every operator delete ends there); always 0 in
  // sanitiser builds, where the allocator cannot be wrapped.
  std::size_t frees() const { return g_frees; }
};

}  // namespace quillmar::testing
