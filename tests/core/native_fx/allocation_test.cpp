// Processing allocates nothing: every kind runs its blocks, parameter changes and error
// paths under a counter of the program's allocations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/native_fx/fx_node.h"
#include "tests/core/native_fx/fx_test_support.h"

// The counter: this test program's operator new counts while a scope is armed on the
// calling thread. The C allocator is counted too where it can be wrapped (the
// time-stretch engine allocates its buffers with it), which sanitiser builds cannot do.
namespace quillmar::native_fx::testing {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace quillmar::native_fx::testing

namespace {
void note_allocation() {
  if (quillmar::native_fx::testing::g_counting) ++quillmar::native_fx::testing::g_allocations;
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
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  note_allocation();
  void* p = __libc_memalign(align, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

class AllocationCount {
 public:
  AllocationCount() {
    g_allocations = 0;
    g_counting = true;
  }
  ~AllocationCount() { g_counting = false; }
  std::size_t count() const { return g_allocations; }
};

TEST(AllocationCounter, SeesAllocations) {
  AllocationCount counter;
  auto* boxed = new int(3);
  delete boxed;
  std::vector<float> grown(100);
  EXPECT_GE(counter.count(), 2u);
}

TEST(NativeFxAllocation, ProcessingAllocatesNothing) {
  for (const auto kind : all_kinds()) {
    SCOPED_TRACE(std::string(kind_id(kind)));
    std::vector<FxParam> params = kind == NativeFxKind::PitchShift ? std::vector<FxParam>{{0, 7.0f}} : default_params(kind);
    auto node = make_node(kind, params);
    FxChain chain;
    chain.nodes.push_back(make_node(kind, params));
    const std::vector<NativeFxSpec> update = {NativeFxSpec{"slot", params, true, kind}};
    std::vector<float> signal = noise(48000, 2);
    std::vector<float> bad(7, 0.1f);
    const auto descriptors = param_descriptors(kind);

    AllocationCount counter;
    for (std::size_t i = 0; i + 1024 <= signal.size(); i += 1024) {
      ASSERT_TRUE(node->process_interleaved(std::span<float>(signal).subspan(i, 1024)).has_value());
      // Moves every parameter a little between blocks, as the rack does.
      const auto& row = descriptors[(i / 1024) % descriptors.size()];
      node->set_param(row.id, row.min + (row.max - row.min) * float((i / 1024) % 7) / 6.0f);
      node->get_param(row.id);
      node->set_bypassed(false);
    }
    if (kind != NativeFxKind::Gain) {
      EXPECT_FALSE(node->process_interleaved(bad).has_value());
    }
    EXPECT_TRUE(chain.update_params(update));
    EXPECT_EQ(counter.count(), 0u);
  }
}

}  // namespace
}  // namespace quillmar::native_fx
