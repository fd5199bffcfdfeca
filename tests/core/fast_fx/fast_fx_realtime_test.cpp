#include "core/fast_fx/fast_fx_realtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "core/fast_fx/fast_fx_commands.h"
#include "tests/support/allocation_counter.h"

namespace quillmar::fast_fx_commands {
namespace {

using native_fx::FxResult;
using native_fx::NativeFxKind;
using native_fx::NativeFxSpec;

constexpr std::uint32_t kRate = 48000;

// Stand-in nodes, chosen by the slot id: "half" scales by 0.5, "fail" answers an error,
// "throw" throws; any other id builds the real effect.
class TestNode : public native_fx::FxNode {
 public:
  explicit TestNode(std::string_view role) : role_(role) {}
  void prepare(std::uint32_t, std::uint16_t) override {}
  FxResult process_interleaved(std::span<float> block) override {
    if (role_ == "fail") return std::unexpected(std::string_view("test node block does not match the channel count"));
    if (role_ == "throw") throw std::runtime_error("boom");
    if (role_ == "throw-int") throw 7;
    for (float& x : block) x *= 0.5f;
    return {};
  }
  void set_param(std::uint32_t, float) override {}
  float get_param(std::uint32_t) const override { return 0.0f; }
  bool is_bypassed() const override { return false; }
  void set_bypassed(bool) override {}
  void reset() override {}
  std::string_view name() const override { return "Gain"; }

 private:
  std::string role_;
};

std::atomic<int> g_builds{0};

std::expected<native_fx::FxChain, std::string> test_chain(std::span<const NativeFxSpec> specs, std::uint32_t rate,
                                                         std::uint16_t channels) {
  ++g_builds;
  native_fx::FxChain chain;
  for (const auto& spec : specs) {
    if (spec.slot_id == "half" || spec.slot_id == "fail" || spec.slot_id.starts_with("throw")) {
      chain.nodes.push_back(std::make_unique<TestNode>(spec.slot_id));
    } else {
      auto node = spec.build_node(rate, channels);
      if (!node) return std::unexpected(node.error());
      chain.nodes.push_back(std::move(*node));
    }
  }
  return chain;
}

FastFxSlotDto slot(std::string id, NativeFxKind kind = NativeFxKind::Gain, bool bypassed = false) {
  auto s = fast_fx_slot(kind, bypassed);
  s.id = std::move(id);
  return s;
}

FastFxStateDto rack(std::vector<FastFxSlotDto> slots, bool enabled = true) {
  return FastFxStateDto{.enabled = enabled, .slots = std::move(slots)};
}

std::vector<float> ramp_input(std::size_t frames, std::uint16_t channels = 2, float start = 0.0f) {
  std::vector<float> block(frames * channels);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f + 0.5f * std::sin(start + 0.01f * static_cast<float>(i));
  return block;
}

class FastFxRealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_builds = 0; }

  std::vector<float> run(std::vector<float> block, std::uint32_t rate = kRate, std::uint16_t channels = 2) {
    state_.process_output_block(block, rate, channels);
    return block;
  }

  FastFxRealtimeState state_{&test_chain};
};

TEST_F(FastFxRealtimeTest, FreshStateIsPassthroughAndCountsBlocks) {
  EXPECT_EQ(state_.status(), FastFxRealtimeStatus{});
  const auto input = ramp_input(64);
  EXPECT_EQ(run(input), input);
  const auto metrics = state_.metrics();
  EXPECT_EQ(metrics.blocks, 1u);
  EXPECT_EQ(metrics.active_nodes, 0u);
  EXPECT_GT(metrics.p99_block_us, 0u);
}

TEST_F(FastFxRealtimeTest, DeclickLengthIsFiveMillisecondsWithinTwoTo512Frames) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {{8000, 40}, {44100, 221}, {48000, 240}, {192000, 512},
                                                         {100, 2}};
  for (const auto& [rate, expected] : cases) {
    FastFxRealtimeState state(&test_chain);
    state.set_from_state(rack({}));
    std::vector<float> ones(1024 * 2, 1.0f);
    state.process_output_block(ones, rate, 2);  // leaves a last frame of 1
    // A structural change to a chain that silences: the ramp runs from 1 down to 0 and
    // reaches it exactly at its last frame.
    state.set_from_state(rack({slot("half")}));
    std::vector<float> block(1024 * 2, 0.0f);
    state.process_output_block(block, rate, 2);
    std::size_t nonzero = 0;
    while (nonzero < 1024 && block[nonzero * 2] != 0.0f) ++nonzero;
    EXPECT_EQ(nonzero + 1, expected) << rate;
    EXPECT_EQ(block[0], 1.0f) << rate;
  }
}

TEST_F(FastFxRealtimeTest, BypassChangeRampsFromThePreviousLastFrameIntoTheNewSignal) {
  state_.set_from_state(rack({slot("half", NativeFxKind::Gain, true)}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  const auto first = run(ramp_input(512));
  EXPECT_EQ(first, ramp_input(512)) << "the first ramp has no previous frame and is skipped";

  state_.set_from_state(rack({slot("half")}));
  const auto input = ramp_input(512, 2, 3.0f);
  const auto out = run(input);
  EXPECT_EQ(out[0], first[first.size() - 2]);
  EXPECT_EQ(out[1], first[first.size() - 1]);
  for (std::size_t f = 1; f < 239; ++f) {
    EXPECT_NE(out[f * 2], input[f * 2] * 0.5f) << f;  // still blending
  }
  for (std::size_t f = 239; f < 512; ++f) {
    ASSERT_EQ(out[f * 2], input[f * 2] * 0.5f) << f;
    ASSERT_EQ(out[f * 2 + 1], input[f * 2 + 1] * 0.5f) << f;
  }
  EXPECT_EQ(state_.metrics().active_nodes, 1u);
}

TEST_F(FastFxRealtimeTest, ValueChangesReachTheRunningNodesWithoutRebuildOrRamp) {
  auto gain = slot("g", NativeFxKind::Gain);
  state_.set_from_state(rack({gain}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  EXPECT_EQ(g_builds, 1);
  auto reference = std::move(*NativeFxSpec{"g", native_fx::default_params(NativeFxKind::Gain), true,
                                           NativeFxKind::Gain}
                                 .build_node(kRate, 2));

  for (int round = 0; round < 6; ++round) {
    if (round == 2) {
      gain.parameters[0].value = -12.0f;
      state_.set_from_state(rack({gain}));
      reference->set_param(0, -12.0f);
    }
    if (round == 4) state_.set_from_state(rack({gain}));  // the same list again: nothing to do
    auto expected = ramp_input(512, 2, static_cast<float>(round));
    ASSERT_TRUE(reference->process_interleaved(expected));
    EXPECT_EQ(run(ramp_input(512, 2, static_cast<float>(round))), expected) << round;
  }
  EXPECT_EQ(g_builds, 1);
}

TEST_F(FastFxRealtimeTest, SwitchingTheRackOffFreesTheChainAndRampsIntoTheDrySignal) {
  state_.set_from_state(rack({slot("half")}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  const auto wet = run(ramp_input(512));
  state_.set_from_state(rack({slot("half")}, false));
  const auto input = ramp_input(512, 2, 1.0f);
  const auto out = run(input);
  EXPECT_EQ(out[0], wet[wet.size() - 2]);
  EXPECT_EQ(std::vector(out.begin() + 239 * 2, out.end()), std::vector(input.begin() + 239 * 2, input.end()));
  EXPECT_EQ(state_.metrics().active_nodes, 0u);
  EXPECT_EQ(state_.status(), (FastFxRealtimeStatus{"passthrough", std::nullopt, 0}));
}

TEST_F(FastFxRealtimeTest, BrokenFramesGetNoDeclickAndLeaveTheLastFrame) {
  state_.set_from_state(rack({slot("half")}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  EXPECT_EQ(run(std::vector<float>(8, 1.0f)), std::vector<float>(8, 0.5f));
  state_.set_from_state(rack({slot("half")}, false));
  std::vector<float> odd = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(run(odd), odd);
  // The ramp still waits, and starts from the last whole frame.
  const auto out = run(std::vector<float>(8, 0.0f));
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_GT(out[6], 0.0f);
}

TEST_F(FastFxRealtimeTest, FullChangeQueueDropsTheNewestChangeWithOneLine) {
  std::vector<FastFxStateDto> states;
  for (int i = 0; i < 257; ++i) {
    auto gain = slot("g", NativeFxKind::Gain);
    gain.parameters[0].value = static_cast<float>(-i) / 10.0f;
    states.push_back(rack({gain}));
  }
  ::testing::internal::CaptureStderr();
  for (const auto& s : states) state_.set_from_state(s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Quillmar][fast_fx] realtime change queue full; change dropped\n");
  // The first 256 arrive in order: the chain ends at the 256th value.
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  auto reference = std::move(*NativeFxSpec{"g", {{0, -25.5f}}, true, NativeFxKind::Gain}.build_node(kRate, 2));
  auto expected = ramp_input(64);
  ASSERT_TRUE(reference->process_interleaved(expected));
  EXPECT_EQ(run(ramp_input(64)), expected);
}

TEST_F(FastFxRealtimeTest, FailingNodeIsRebuiltAndReportedOnEveryBlock) {
  state_.set_from_state(rack({slot("fail")}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  const auto input = ramp_input(64);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(input), input) << "the block stays as the node left it";
  EXPECT_EQ(g_builds, 3);
  EXPECT_EQ(state_.status()->last_error, "test node block does not match the channel count");
  EXPECT_EQ(state_.metrics().active_nodes, 0u);
  EXPECT_EQ(state_.metrics().panics, 0u);
}

TEST_F(FastFxRealtimeTest, AThrowingNodeBecomesSilenceAndAReport) {
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {{"throw", "audio thread panic: boom"}, {"throw-int", "audio thread panic: unknown panic"}};
  for (const auto& c : cases) {
    FastFxRealtimeState state(&test_chain);
    state.set_from_state(rack({slot(c.id)}));
    ASSERT_TRUE(state.prepare_output(kRate, 2));
    auto block = ramp_input(128);
    state.process_output_block(block, kRate, 2);
    EXPECT_EQ(block, std::vector<float>(block.size(), 0.0f));
    const auto metrics = state.metrics();
    EXPECT_EQ(metrics.panics, 1u);
    EXPECT_GT(metrics.last_panic_unix_ms, 1'600'000'000'000u);
    EXPECT_EQ(metrics.active_nodes, 0u);
    EXPECT_EQ(state.status()->last_error, c.message);
  }
}

TEST(FastFxPanicMessageTest, TextsOfThrownValues) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::logic_error("bad"))), "bad");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(std::make_exception_ptr(static_cast<const char*>("static"))), "static");
  EXPECT_EQ(panic_message(std::make_exception_ptr(3.5)), "unknown panic");
  EXPECT_EQ(panic_message(nullptr), "unknown panic");
}

TEST(FastFxP99Test, UpperEdgeOfTheBucketHolding99Percent) {
  struct Case {
    std::vector<std::pair<std::size_t, std::uint64_t>> counts;  // bucket, blocks
    std::uint64_t p99;
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, 100}}, 100},
      {{{0, 99}, {127, 1}}, 100},  // threshold 99
      {{{0, 98}, {127, 2}}, 12800},
      {{{3, 1}}, 400},
      {{{0, 1}, {5, 1}}, 600},  // threshold ceil(1.98) = 2
      {{{0, std::numeric_limits<std::uint64_t>::max()}, {1, 5}}, 100},  // saturating
  };
  for (const auto& c : cases) {
    std::array<std::uint64_t, kBlockTimeBuckets> buckets{};
    for (const auto& [bucket, blocks] : c.counts) buckets[bucket] = blocks;
    EXPECT_EQ(p99_block_us(buckets), c.p99);
  }
}

// In preview one bad sample used to leave the EQ putting out NaN, which the device turns
// into silence, for the rest of the sound.
TEST_F(FastFxRealtimeTest, OneNaNSampleDoesNotSilenceAChannel) {
  FastFxRealtimeState state;
  state.set_from_state(rack({slot("eq", NativeFxKind::Eq)}));
  ASSERT_TRUE(state.prepare_output(kRate, 2));
  std::vector<float> played;
  for (int i = 0; i < 40; ++i) {
    auto block = ramp_input(512, 2, 0.01f * 1024.0f * static_cast<float>(i));
    if (i == 1) block[301] = std::nanf("");
    state.process_output_block(block, kRate, 2);
    played.insert(played.end(), block.begin(), block.end());
  }
  EXPECT_TRUE(std::all_of(played.begin() + 2 * 1024, played.end(), [](float x) { return std::isfinite(x); }));
  for (std::size_t channel = 0; channel < 2; ++channel) {
    double sum = 0.0;
    std::size_t frames = 0;
    for (std::size_t i = played.size() / 2 + channel; i < played.size(); i += 2, ++frames) sum += played[i] * played[i];
    EXPECT_GT(std::sqrt(sum / double(frames)), 0.05) << "channel " << channel;
  }
  EXPECT_EQ(state.status()->last_error, std::nullopt);
}

// One 1e30 sample in what the player hands the rack kept the delay and the reverb above
// full scale, on the way to the monitors, for many seconds.
TEST_F(FastFxRealtimeTest, OneHugeSampleLeavesNoFeedbackAboveFullScale) {
  constexpr std::size_t kBlocks = 3 * kRate / 512;
  for (const auto kind : {NativeFxKind::Delay, NativeFxKind::Reverb}) {
    FastFxRealtimeState state;
    state.set_from_state(rack({slot("s", kind)}));
    ASSERT_TRUE(state.prepare_output(kRate, 2));
    float late_peak = 0.0f;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      auto block = ramp_input(512, 2, 0.01f * 1024.0f * static_cast<float>(i));
      for (float& x : block) x *= 0.5f;
      if (i == 1) block[301] = 1e30f;
      state.process_output_block(block, kRate, 2);
      // From 1.5 s on.
      if (i < kBlocks / 2) continue;
      for (const float x : block) late_peak = std::max(late_peak, std::fabs(x));
    }
    EXPECT_LT(late_peak, 1.0f) << native_fx::kind_id(kind);
    EXPECT_EQ(state.status()->last_error, std::nullopt);
  }
}

TEST_F(FastFxRealtimeTest, SteadyStateBlocksOfTheWholeRackAllocateNothing) {
  auto all = default_slots();
  for (auto& s : all) s.bypassed = false;
  FastFxRealtimeState state;
  state.set_from_state(rack(all));
  ASSERT_TRUE(state.prepare_output(kRate, 2));
  auto block = ramp_input(512);
  for (int i = 0; i < 4; ++i) state.process_output_block(block, kRate, 2);
  {
    quillmar::testing::AllocationCount count;
    for (int i = 0; i < 50; ++i) state.process_output_block(block, kRate, 2);
    EXPECT_EQ(count.count(), 0u);
  }
  const auto metrics = state.metrics();
  EXPECT_EQ(metrics.blocks, 54u);
  EXPECT_EQ(metrics.active_nodes, 19u);
  EXPECT_GE(metrics.max_block_us, metrics.last_block_us);
  EXPECT_EQ(state.status(), (FastFxRealtimeStatus{"native-fx", std::nullopt, 19}));
}

// The pitch shifter's engine takes longer to build than a block lasts, so a structural
// change arrives built for the running format and the audio thread only swaps it in.
TEST_F(FastFxRealtimeTest, StructuralChangesArriveBuiltForTheRunningFormat) {
  FastFxStateDto state = rack({slot("p", NativeFxKind::PitchShift, true), slot("d", NativeFxKind::Delay)});
  state.slots[0].parameters[0].value = 7.0f;
  FastFxRealtimeState live;
  live.set_from_state(state);
  ASSERT_TRUE(live.prepare_output(kRate, 2));
  auto block = ramp_input(512);
  live.process_output_block(block, kRate, 2);
  for (bool bypassed : {false, true, false}) {
    state.slots[0].bypassed = bypassed;
    live.set_from_state(state);
    quillmar::testing::AllocationCount count;
    live.process_output_block(block, kRate, 2);
    EXPECT_EQ(count.count(), 0u) << bypassed;
    EXPECT_EQ(live.metrics().active_nodes, bypassed ? 1u : 2u);
  }
  // Another format than the one built for: the audio side builds its own.
  live.process_output_block(block, 44100, 2);
  EXPECT_EQ(live.metrics().active_nodes, 2u);
  EXPECT_EQ(live.status()->last_error, std::nullopt);
}

TEST_F(FastFxRealtimeTest, AFormatChangeRebuildsWithoutARamp) {
  state_.set_from_state(rack({slot("half")}));
  ASSERT_TRUE(state_.prepare_output(kRate, 2));
  run(std::vector<float>(64, 1.0f));
  EXPECT_EQ(g_builds, 1);
  const std::vector<float> mono(32, 0.8f);
  EXPECT_EQ(run(mono, 44100, 1), std::vector<float>(32, 0.4f));
  EXPECT_EQ(g_builds, 2);
}

}  // namespace
}  // namespace quillmar::fast_fx_commands
