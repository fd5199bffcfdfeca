// Building nodes from specs, and updating a chain in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/native_fx/fx_node.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

NativeFxSpec spec_of(NativeFxKind kind, std::vector<FxParam> params = {}, std::string slot = "s") {
  return {std::move(slot), std::move(params), true, kind};
}

TEST(BuildNode, AppliesTheSpecInOrderWithoutAGlide) {
  // A later pair for the same id wins.
  auto gain = make_node(NativeFxKind::Gain, {{0, 3.0f}, {0, 0.5f}});
  EXPECT_EQ(gain->get_param(0), 0.5f);
  // No ramp from the default: the first frame already has the configured gain.
  std::vector<float> block(8, 1.0f);
  ASSERT_TRUE(gain->process_interleaved(block).has_value());
  EXPECT_EQ(block[0], 0.5f);
  EXPECT_EQ(block[7], 0.5f);
}

TEST(BuildNode, DefaultsForEveryKind) {
  for (const auto kind : all_kinds()) {
    auto node = make_node(kind, default_params(kind));
    EXPECT_FALSE(node->is_bypassed());
    for (const auto& p : default_params(kind)) EXPECT_EQ(node->get_param(p.id), p.value) << kind_id(kind);
  }
}

TEST(BuildChain, BuildsInOrderAndUpdatesOnlyAMatchingList) {
  const std::vector<NativeFxSpec> built_from = {spec_of(NativeFxKind::Gain, {{0, 2.0f}}),
                                                spec_of(NativeFxKind::Eq3)};
  auto chain = build_chain(built_from, kRate, 2);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->nodes.size(), 2u);
  EXPECT_EQ(chain->nodes[0]->name(), "Gain");
  EXPECT_EQ(chain->nodes[1]->name(), "3-Band EQ");

  // A different kind anywhere: nothing changes, not even the nodes before it.
  const std::vector<NativeFxSpec> other_kinds = {spec_of(NativeFxKind::Gain, {{0, 0.25f}}),
                                                 spec_of(NativeFxKind::Eq)};
  EXPECT_FALSE(chain->update_params(other_kinds));
  EXPECT_EQ(chain->nodes[0]->get_param(0), 2.0f);
  EXPECT_FALSE(chain->update_params(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Gain)}));

  const std::vector<NativeFxSpec> same_kinds = {spec_of(NativeFxKind::Gain, {{0, 0.25f}}),
                                                spec_of(NativeFxKind::Eq3, {{2, 6.0f}, {99, 1.0f}})};
  EXPECT_TRUE(chain->update_params(same_kinds));
  EXPECT_EQ(chain->nodes[0]->get_param(0), 0.25f);
  EXPECT_EQ(chain->nodes[1]->get_param(2), 6.0f);

  FxChain empty;
  EXPECT_TRUE(empty.update_params(std::vector<NativeFxSpec>{}));
  auto none = build_chain(std::vector<NativeFxSpec>{}, kRate, 2);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->nodes.empty());
}

TEST(BuildChain, UpdatedValuesGlideRatherThanJump) {
  auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Gain)}, kRate, 2);
  ASSERT_TRUE(chain.has_value());
  ASSERT_TRUE(chain->update_params(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Gain, {{0, 0.5f}})}));
  std::vector<float> block(2 * 4800, 1.0f);
  ASSERT_TRUE(chain->nodes[0]->process_interleaved(block).has_value());
  // 8 ms time constant: one frame in barely moves, 100 ms in it has arrived.
  EXPECT_GT(block[0], 0.99f);
  EXPECT_EQ(block[0], block[1]);
  const float at_8ms = block[2 * 384];
  EXPECT_NEAR(at_8ms, 0.5f + 0.5f * std::exp(-1.0f), 0.01f);
  EXPECT_NEAR(block.back(), 0.5f, 1e-5f);
}

TEST(ChainBlock, NonFiniteInputBecomesZeroAndIsCounted) {
  const float inf = std::numeric_limits<float>::infinity();
  auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Gain, {{0, 2.0f}})}, kRate, 2);
  ASSERT_TRUE(chain.has_value());
  std::vector<float> block = {std::nanf(""), 0.25f, inf, -inf, -0.5f, 0.125f};
  std::uint64_t cleaned = 5;  // counts on from what it is given
  ASSERT_TRUE(chain->process_block(block, cleaned).has_value());
  EXPECT_EQ(cleaned, 8u);
  EXPECT_EQ(block, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f, -1.0f, 0.25f}));

  // A node error ends the block with that error.
  auto filter = build_chain(std::vector<NativeFxSpec>{spec_of(NativeFxKind::LowPass)}, kRate, 2);
  ASSERT_TRUE(filter.has_value());
  std::vector<float> odd(3, 0.1f);
  const auto refused = filter->process_block(odd, cleaned);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), filter->nodes[0]->process_interleaved(odd).error());
}

// Float audio may pass full scale; only what no sound reaches is held, and counted.
TEST(ChainBlock, HugeInputIsHeldAt36DecibelsAndCounted) {
  auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Gain)}, kRate, 2);
  ASSERT_TRUE(chain.has_value());
  std::vector<float> block = {1e30f, -1e30f, 64.0f, -64.5f, 3.0f, -40.0f, std::nanf(""), 0.5f};
  std::uint64_t cleaned = 0;
  ASSERT_TRUE(chain->process_block(block, cleaned).has_value());
  EXPECT_EQ(cleaned, 4u);
  EXPECT_EQ(block, (std::vector<float>{64.0f, -64.0f, 64.0f, -64.0f, 3.0f, -40.0f, 0.0f, 0.5f}));
}

// The largest sample of `signal` (interleaved stereo) from frame `first` on.
float peak_from(std::span<const float> signal, std::size_t first) {
  float peak = 0.0f;
  for (std::size_t i = 2 * first; i < signal.size(); ++i) peak = std::max(peak, std::fabs(signal[i]));
  return peak;
}

// Runs interleaved stereo through `chain` in 512-frame blocks; false when a block fails.
bool run_chain(FxChain& chain, std::vector<float>& signal, std::uint64_t& cleaned) {
  for (std::size_t at = 0; at < signal.size(); at += 512 * 2) {
    std::span<float> block(signal.data() + at, std::min<std::size_t>(512 * 2, signal.size() - at));
    if (!chain.process_block(block, cleaned).has_value()) return false;
  }
  return true;
}

// One 1e30 sample from a float file kept delay and reverb memories above full scale for
// many seconds. Whatever the kind, the sound is back under full scale 1.5 s later (the
// default delay's echoes of a +36 dBFS click take a second to fall under it), the sample
// is counted, and the rest plays on.
TEST(ChainBlock, OneHugeSampleLeavesNoKindAboveFullScale) {
  constexpr std::size_t kFrames = 3 * kRate;
  for (const auto kind : all_kinds()) {
    const std::string label(kind_id(kind));
    auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(kind, audible_params(kind))}, kRate, 2);
    ASSERT_TRUE(chain.has_value()) << label;
    auto signal = sine(440.0, kFrames, 2, 0.25f);
    signal[2 * 100] = 1e30f;
    std::uint64_t cleaned = 0;
    ASSERT_TRUE(run_chain(*chain, signal, cleaned)) << label;
    EXPECT_EQ(cleaned, 1u) << label;
    EXPECT_LT(peak_from(signal, 100 + kRate * 3 / 2), 1.0f) << label;
    for (std::size_t channel = 0; channel < 2; ++channel) {
      EXPECT_GT(rms(channel_of(signal, 2, channel, kFrames * 3 / 4)), 0.01) << label << " channel " << channel;
    }
  }
}

// A NaN that got into a node's filter, feedback or delay memory kept it putting out NaN
// for good. Whatever the kind, the chain notices the bad output, sets it to 0 and resets
// the node, which then plays the signal again.
TEST(ChainBlock, ANodeWhoseMemoryWentBadIsResetAndPlaysOn) {
  constexpr std::size_t kFrames = kRate;
  for (const auto kind : all_kinds()) {
    const std::string label(kind_id(kind));
    auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(kind, audible_params(kind))}, kRate, 2);
    ASSERT_TRUE(chain.has_value()) << label;
    // Poisoned behind the chain's back, as a NaN from a source would have done.
    auto poison = sine(440.0, 512);
    poison[200] = std::nanf("");
    ASSERT_TRUE(chain->nodes[0]->process_interleaved(poison).has_value()) << label;

    auto signal = sine(440.0, kFrames);
    std::uint64_t cleaned = 0;
    ASSERT_TRUE(run_chain(*chain, signal, cleaned)) << label;
    EXPECT_TRUE(std::all_of(signal.begin(), signal.end(), [](float x) { return std::isfinite(x); })) << label;
    for (std::size_t channel = 0; channel < 2; ++channel) {
      EXPECT_GT(rms(channel_of(signal, 2, channel, kFrames * 3 / 4)), 0.01) << label << " channel " << channel;
    }
  }
}

// A memory driven far past any sound (here behind the chain's back) is found by what the
// node puts out, which goes out as 0, and the node is reset rather than left to ring down
// from +96 dBFS for many seconds.
TEST(ChainBlock, ANodeWhoseMemoryRanAwayIsResetAndFallsUnderFullScale) {
  for (const auto kind : all_kinds()) {
    const std::string label(kind_id(kind));
    auto chain = build_chain(std::vector<NativeFxSpec>{spec_of(kind, audible_params(kind))}, kRate, 2);
    ASSERT_TRUE(chain.has_value()) << label;
    auto poison = sine(440.0, 512, 2, 0.25f);
    poison[200] = 1e30f;
    ASSERT_TRUE(chain->nodes[0]->process_interleaved(poison).has_value()) << label;

    auto signal = sine(440.0, kRate, 2, 0.25f);
    std::uint64_t cleaned = 0;
    ASSERT_TRUE(run_chain(*chain, signal, cleaned)) << label;
    EXPECT_LE(peak_from(signal, 0), kNodeOutputLimit) << label;
    EXPECT_LT(peak_from(signal, kRate / 2), 1.0f) << label;
  }
  // The delay's echo comes back at the 1e30 it was given: that block's runaway samples
  // are counted, and after the reset the delay plays the signal again.
  auto delay = build_chain(std::vector<NativeFxSpec>{spec_of(NativeFxKind::Delay, {{0, 20.0f}})}, kRate, 2);
  ASSERT_TRUE(delay.has_value());
  auto poison = sine(440.0, 512, 2, 0.25f);
  poison[200] = 1e30f;
  ASSERT_TRUE(delay->nodes[0]->process_interleaved(poison).has_value());
  auto signal = sine(440.0, kRate, 2, 0.25f);
  std::uint64_t cleaned = 0;
  ASSERT_TRUE(run_chain(*delay, signal, cleaned));
  EXPECT_GT(cleaned, 0u);
  EXPECT_GT(rms(channel_of(signal, 2, 0, kRate * 3 / 4)), 0.01);
}

}  // namespace
}  // namespace quillmar::native_fx
