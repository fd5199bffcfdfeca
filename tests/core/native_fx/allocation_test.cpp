// Processing allocates nothing: every kind runs its blocks, parameter changes and error
// paths under a counter of the program's allocations.
#include <gtest/gtest.h>

#include <vector>

#include "core/native_fx/fx_node.h"
#include "tests/core/native_fx/fx_test_support.h"
#include "tests/support/allocation_counter.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;
using quillmar::testing::AllocationCount;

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
    std::vector<float> huge(1024, 0.1f);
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
    // A sample the chain holds, and a memory run away that it resets.
    huge[10] = 1e30f;
    std::uint64_t cleaned = 0;
    EXPECT_TRUE(chain.process_block(huge, cleaned).has_value());
    huge[10] = 1e30f;
    EXPECT_TRUE(chain.nodes[0]->process_interleaved(huge).has_value());
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(chain.process_block(huge, cleaned).has_value());
    EXPECT_TRUE(chain.update_params(update));
    EXPECT_EQ(counter.count(), 0u);
  }
}

}  // namespace
}  // namespace quillmar::native_fx
