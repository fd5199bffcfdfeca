// The plug-in rack's realtime state driven through the rack manager's commands, with the
// built helper and the test plug-ins behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "tests/plugin-host/realtime_support.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/realtime_calls.h"

namespace quillmar::realtime_test {
namespace {

using namespace dsp_rack_commands;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

DspRackSlotDto slot_of(const std::string& id, const std::string& bundle_name, const std::string& name,
                       std::optional<std::string> state = std::nullopt) {
  DspRackSlotDto slot;
  slot.id = id;
  slot.plugin_path = plugin_host_test::bundle(bundle_name);
  slot.display_name = name;
  slot.state_base64 = std::move(state);
  return slot;
}
DspRackSlotDto gain_slot(const std::string& id, double normalized = 0.25) {
  return slot_of(id, "qm_gain", "QM Gain " + id, gain_state(normalized));
}
// A slot with parameters and no plug-in: it never reaches a chain, its gain still counts.
DspRackSlotDto parameter_slot(std::vector<std::pair<std::string, double>> parameters, bool enabled = true,
                              bool bypassed = false) {
  DspRackSlotDto slot;
  slot.id = "p";
  slot.enabled = enabled;
  slot.bypassed = bypassed;
  for (const auto& [id, value] : parameters) {
    DspRackParameterDto parameter;
    parameter.id = id;
    parameter.normalized_value = value;
    slot.parameters.push_back(parameter);
  }
  return slot;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The probe the callback tests rely on sees what it is meant to see.
TEST(RealtimeCallCountTest, CountsLocksAndProcessStartsOfItsOwnThread) {
  std::mutex mutex;
  quillmar::testing::RealtimeCallCount calls;
  { std::lock_guard lock(mutex); }
  if (mutex.try_lock()) mutex.unlock();
  std::thread([&] { std::lock_guard lock(mutex); }).join();  // another thread's lock
  EXPECT_EQ(calls.locks(), 2u);
  // A start hands the child to the starter thread, which takes locks of its own.
  auto child = process_utils::spawn(process_utils::Command("/bin/true"));
  ASSERT_TRUE(child);
  (void)child->wait();
  EXPECT_EQ(calls.process_starts(), 1u);
  EXPECT_GT(calls.locks(), 2u);
}

class RackRealtimeTest : public RealtimeTest {
 protected:
  explicit RackRealtimeTest(HelperLocator locate = helper_locator())
      : rack_(std::make_shared<DspRackManager>(std::move(locate))) {}
  void SetUp() override {
    RealtimeTest::SetUp();
    state_ = rack_->register_realtime_state();
  }
  void TearDown() override {
    state_.reset();
    rack_.reset();  // with its standby's helpers
    EXPECT_TRUE(flush_realtime_chain_worker(20s));
    EXPECT_EQ(stream_children(), std::vector<pid_t>{}) << "every helper stopped and reaped";
  }

  void add(DspRackSlotDto slot) { ASSERT_TRUE(dsp_rack_insert_slot(std::move(slot), std::nullopt, rack_)); }
  std::vector<float> run(std::vector<float> block, std::uint32_t rate = kRate) {
    state_->process_output_block(block, rate, kStereo);
    return block;
  }
  // Blocks of silence until a chain other than `before` runs, its helpers' pids.
  std::vector<pid_t> wait_for_chain(const std::vector<pid_t>& before = {}, std::uint32_t rate = kRate) {
    std::vector<pid_t> now;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          run(std::vector<float>(512 * kStereo, 0.0f), rate);
          now = state_->helper_pids();
          return !now.empty() && now != before;
        },
        20s));
    return now;
  }
  // Blocks of silence for `length`, paced like a device's callbacks.
  void play_silence(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
      run(std::vector<float>(512 * kStereo, 0.0f));
      std::this_thread::sleep_for(10ms);
    }
  }

  std::shared_ptr<DspRackManager> rack_;
  std::shared_ptr<DspRackRealtimeState> state_;
};

TEST_F(RackRealtimeTest, DisabledRackPassesBlocksBitForBit) {
  add(gain_slot("a"));
  add(parameter_slot({{"gain", 0.1}}));
  auto block = signal(300);
  block[3] = std::numeric_limits<float>::quiet_NaN();
  block[4] = -0.0f;
  block[5] = std::numeric_limits<float>::denorm_min();
  EXPECT_TRUE(same_bits(run(block), block));

  // Switched off while its chain runs: the next block drops the chain.
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  const auto pids = wait_for_chain();
  ASSERT_TRUE(dsp_rack_set_enabled(false, rack_));
  EXPECT_TRUE(same_bits(run(block), block));
  EXPECT_EQ(state_->helper_pids(), std::vector<pid_t>{});
  ASSERT_TRUE(flush_realtime_chain_worker(20s));
  for (pid_t pid : pids) EXPECT_FALSE(process_exists(pid)) << pid;
}

TEST_F(RackRealtimeTest, FirstActiveGainParameterSetsTheOutputLevel) {
  struct Case {
    std::string name;
    std::vector<DspRackSlotDto> slots;
    float factor;
  };
  const std::vector<Case> cases = {
      {"no slots", {}, 1.0f},
      {"output_gain at 0.25 halves", {parameter_slot({{"output_gain", 0.25}})}, 0.5f},
      {"utility_gain at 1 doubles", {parameter_slot({{"utility_gain", 1.0}})}, 2.0f},
      {"gain at 0.5 is unity", {parameter_slot({{"gain", 0.5}})}, 1.0f},
      {"gain at 0 silences", {parameter_slot({{"gain", 0.0}})}, 0.0f},
      {"held to 0..1", {parameter_slot({{"gain", 7.0}})}, 2.0f},
      {"first gain parameter of the slot", {parameter_slot({{"volume", 0.0}, {"gain", 0.25}, {"output_gain", 1.0}})},
       0.5f},
      {"a bypassed slot is passed over",
       {parameter_slot({{"gain", 0.0}}, true, true), parameter_slot({{"output_gain", 0.25}})}, 0.5f},
      {"a disabled slot is passed over",
       {parameter_slot({{"gain", 0.0}}, false), parameter_slot({{"utility_gain", 1.0}})}, 2.0f},
      {"no gain parameter", {parameter_slot({{"volume", 0.1}})}, 1.0f},
  };
  const auto input = signal(256);
  for (const Case& c : cases) {
    DspRackStateDto state;
    state.enabled = true;
    state.slots = c.slots;
    ASSERT_TRUE(dsp_rack_replace_state(state, rack_));
    std::vector<float> expected = input;
    for (float& x : expected) x *= c.factor;
    EXPECT_EQ(run(input), expected) << c.name;
    EXPECT_EQ(state_->helper_pids(), std::vector<pid_t>{}) << c.name << ": no plug-in, no helper";
  }
}

TEST_F(RackRealtimeTest, OnlyChangesOfThePluginListRebuildTheChain) {
  add(gain_slot("a"));
  add(gain_slot("b"));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  std::vector<pid_t> pids = wait_for_chain();
  ASSERT_EQ(pids.size(), 2u);
  struct Case {
    std::string name;
    std::function<void()> change;
    bool rebuilds;
    std::size_t helpers;
  };
  const std::vector<Case> cases = {
      {"speed", [&] { ASSERT_TRUE(rack_->set_speed(1.5)); }, false, 2},
      {"pitch compensation", [&] { ASSERT_TRUE(rack_->set_pitch_compensation(true)); }, false, 2},
      {"bypass", [&] { ASSERT_TRUE(dsp_rack_set_slot_bypass("b", true, rack_)); }, true, 1},
      {"bypass off", [&] { ASSERT_TRUE(dsp_rack_set_slot_bypass("b", false, rack_)); }, true, 2},
      {"move", [&] { ASSERT_TRUE(dsp_rack_move_slot("b", 0, rack_)); }, true, 2},
      {"new slot state", [&] { ASSERT_TRUE(rack_->set_slot_state_base64("a", gain_state(0.3))); }, true, 2},
      {"add", [&] { add(gain_slot("c")); }, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    if (c.rebuilds) {
      const auto rebuilt = wait_for_chain(pids);
      EXPECT_EQ(rebuilt.size(), c.helpers);
      for (pid_t pid : rebuilt) EXPECT_EQ(std::count(pids.begin(), pids.end(), pid), 0) << "a new helper";
      pids = rebuilt;
    } else {
      for (int i = 0; i < 20; ++i) run(signal(512));
      ASSERT_TRUE(flush_realtime_chain_worker(20s));
      run(signal(512));
      EXPECT_EQ(state_->helper_pids(), pids);
    }
  }
  // Another stream format makes a new chain too.
  const auto at_44k = wait_for_chain(pids, 44100);
  EXPECT_EQ(at_44k.size(), pids.size());
}

TEST_F(RackRealtimeTest, NotFiniteOutputOfAPluginBecomesSilence) {
  add(slot_of("n", "qm_nan", "QM NaN"));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));
  const auto out = run_blocks(
      signal(4 * kExchange), 512, kStereo, [&](std::span<float> block) { state_->process_output_block(block, kRate, kStereo); },
      [&] { return state_->chain_settled(); });
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
  EXPECT_EQ(state_->status(), (DspRackRealtimeStatus{"vst3-sidecar", std::nullopt, 1, std::nullopt}));
}

TEST_F(RackRealtimeTest, DroppedChainOfSixteenLeavesNoHelperBehind) {
  for (int i = 0; i < 16; ++i) add(gain_slot("s" + std::to_string(i), 0.5));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));
  const auto pids = state_->helper_pids();
  ASSERT_EQ(pids.size(), 16u);
  for (int i = 0; i < 8; ++i) run(signal(512));
  ASSERT_TRUE(dsp_rack_set_all_bypassed(true, rack_));
  run(signal(512));  // hands the chain to the realtime worker
  ASSERT_TRUE(flush_realtime_chain_worker(20s));
  ASSERT_TRUE(rack_->standby().settle(20s));
  for (pid_t pid : pids) EXPECT_FALSE(process_exists(pid)) << "neither running nor a zombie: " << pid;
  EXPECT_EQ(stream_children(), std::vector<pid_t>{});
}

TEST_F(RackRealtimeTest, CallbackAllocatesLocksAndStartsNothingWhileChangesStreamIn) {
  add(gain_slot("a"));
  add(gain_slot("b"));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));
  const auto first = state_->helper_pids();
  std::vector<float> block = signal(256);
  const auto one_callback = [&] {
    std::array<std::size_t, 4> counted{};
    {
      quillmar::testing::AllocationCount allocations;
      quillmar::testing::RealtimeCallCount calls;
      state_->process_output_block(block, kRate, kStereo);
      counted = {allocations.count(), allocations.frees(), calls.locks(), calls.process_starts()};
    }
    EXPECT_EQ(counted, (std::array<std::size_t, 4>{})) << "allocations, frees, locks, process starts";
  };
  for (int i = 0; i < 200; ++i) {
    one_callback();
    std::this_thread::sleep_for(1ms);
  }

  // A control thread publishes 50 changes a second: speeds, and bypasses that rebuild.
  std::atomic<bool> done{false};
  std::thread control([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0) EXPECT_TRUE(rack_->set_speed(1.0 + 0.01 * (i % 10)));
      else EXPECT_TRUE(dsp_rack_set_slot_bypass("b", (i / 2) % 2 == 0, rack_));
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 2s;
  bool rebuilt = false;
  while (std::chrono::steady_clock::now() < until) {
    one_callback();
    const auto pids = state_->helper_pids();
    rebuilt = rebuilt || (!pids.empty() && pids != first);
    std::this_thread::sleep_for(5ms);
  }
  done = true;
  control.join();
  EXPECT_TRUE(rebuilt) << "bypasses reached the chain";
}

// The rack switched on while a stream already plays (a sound loaded with the rack off), with
// a plug-in slow to start: the sound goes on dry while its chain is made, then the chain
// joins it (the doubling gain) over a short fade; no block before the chain's sound is silent.
TEST_F(RackRealtimeTest, AChainMadeWhileTheStreamPlaysJoinsItAfterTheDrySound) {
  add(slot_of("slow", "qm_slow_start", "QM Slow Start", gain_state(1.0)));
  ASSERT_TRUE(dsp_rack_set_enabled(false, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));  // the stream starts with the rack off
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  constexpr float kLevel = 0.25f;
  const std::vector<float> steady(512 * kStereo, kLevel);
  float lowest_before_join = 1.0f;
  std::size_t dry_blocks = 0;
  bool joining = false;
  const bool joined = testing::wait_until(
      [&] {
        const std::vector<float> out = run(steady);
        const auto [low, high] = std::minmax_element(out.begin(), out.end());
        joining = joining || *high > kLevel + 1e-6f;
        if (!joining) {
          lowest_before_join = std::min(lowest_before_join, *low);
          ++dry_blocks;
        }
        std::this_thread::sleep_for(5ms);  // paced like a device's callbacks
        return *low >= 2 * kLevel - 1e-6f;
      },
      30s);
  ASSERT_TRUE(joined) << "the chain's doubled sound never came";
  EXPECT_GT(dry_blocks, 0u) << "the sound went on dry while the plug-in started";
  EXPECT_GE(lowest_before_join, kLevel - 1e-6f) << "no silence while the plug-in started";
  EXPECT_EQ(state_->status(), (DspRackRealtimeStatus{"vst3-sidecar", std::nullopt, 1, std::nullopt}));
}

// A rack switched off while its chain plays (a gain of unity): the dry sound goes on at the
// frame the chain's sound had reached, a lead behind the blocks given, so none is lost or
// heard twice; once what it held back was silence, blocks pass bit for bit again.
TEST_F(RackRealtimeTest, ASwitchedOffRackGoesOnDryWhereItsChainHadReached) {
  add(gain_slot("a", 0.5));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));
  constexpr std::size_t kBlocks = 12;
  constexpr std::size_t kOffAt = 6;
  const std::vector<float> input = signal(kBlocks * 512);
  std::size_t block_index = 0;
  const auto heard = run_blocks(
      input, 512, kStereo,
      [&](std::span<float> block) {
        if (block_index++ == kOffAt) {
          ASSERT_TRUE(dsp_rack_set_enabled(false, rack_));
        }
        state_->process_output_block(block, kRate, kStereo);
      },
      [&] { return state_->chain_settled(); });
  EXPECT_EQ(heard, delayed(input, kBlockLead, 1.0f)) << "every frame once, a lead late";
  EXPECT_EQ(state_->helper_pids(), std::vector<pid_t>{});
  run(std::vector<float>(kBlockLead * kStereo, 0.0f));  // the rest of the sound it held back
  const auto block = signal(300);
  EXPECT_TRUE(same_bits(run(block), block));
}

// Switched on a while before the play resumes, the live rack's standby has the chain ready:
// the stream takes those helpers rather than starting its own.
TEST_F(RackRealtimeTest, AChainJoiningThePlayingStreamIsTheStandbysWhenItIsReady) {
  add(slot_of("slow", "qm_slow_start", "QM Slow Start", gain_state(1.0)));
  ASSERT_TRUE(dsp_rack_set_enabled(false, rack_));
  ASSERT_TRUE(state_->prepare_output(kRate, kStereo));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(rack_->standby().wait_ready(20s)) << rack_->standby().last_error().value_or("");
  const auto standby = rack_->standby().helper_pids();
  ASSERT_EQ(standby.size(), 1u);
  EXPECT_EQ(wait_for_chain(), standby);
}

// Without a helper the first enabled block records the failure once; later attempts (after
// the waits) find the same text and say nothing more.
class RackWithoutHelperTest : public RackRealtimeTest {
 protected:
  RackWithoutHelperTest() : RackRealtimeTest([this] {
    looked_up_.fetch_add(1);
    return std::optional<std::filesystem::path>();
  }) {}
  std::atomic<int> looked_up_{0};
};

TEST_F(RackWithoutHelperTest, MissingHelperIsRecordedOnceAndBlocksPassDry) {
  add(slot_of("a", "qm_gain", "QM Gain"));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  const auto input = signal(512);
  std::vector<std::vector<float>> outputs;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        outputs.push_back(run(input));
        std::this_thread::sleep_for(5ms);
        // The live rack's standby looks once; the output's chain twice (its retry).
        return looked_up_.load() >= 3;
      },
      20s));
  EXPECT_EQ(state_->errors_recorded(), 1u);
  EXPECT_EQ(outputs.back(), input) << "dry while the next attempt waits";
  const auto status = state_->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->backend, "vst3-error");
  EXPECT_EQ(status->last_error, "VST3 plugin host sidecar is not available");
  EXPECT_EQ(rack_->realtime_status()->value(), *status);
}

// A plug-in that crashes after a few blocks, played for 10 s.
class RackCrashTest : public RackRealtimeTest {
 protected:
  RackCrashTest() : RackRealtimeTest([this] {
    builds_.fetch_add(1);
    return std::optional<std::filesystem::path>(helper());
  }) {}
  std::atomic<int> builds_{0};
};

// Behind a healthy plug-in, so the failed slot is told by its place in the chain.
TEST_F(RackCrashTest, CrashingPluginIsRecordedLeftDryAndRestartedAfterGrowingWaits) {
  add(gain_slot("g", 0.5));
  add(slot_of("c", "qm_crash", "QM Crash"));
  ASSERT_TRUE(dsp_rack_set_enabled(true, rack_));
  std::size_t dry_blocks = 0;
  std::optional<std::string> error;
  std::optional<std::string> failed_slot;
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (std::size_t played = 0; std::chrono::steady_clock::now() < until; played += 512) {
    const auto input = signal(512, kStereo, played);  // a block that differs from the one before
    if (run(input) == input) ++dry_blocks;
    if (auto status = state_->status(); status && status->last_error) {
      error = status->last_error;
      failed_slot = status->failed_slot_id;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(failed_slot, "c") << "the crashing slot, not the gain before it";
  EXPECT_THAT(*error, HasSubstr("realtime VST sidecar failed to "));
  EXPECT_THAT(*error, HasSubstr(" for QM Crash: "));
  EXPECT_THAT(*error, HasSubstr("; sidecar exited with signal: 11 (SIGSEGV)"));
  EXPECT_GT(dry_blocks, 0u);
  EXPECT_GE(builds_.load(), 2) << "restarted after its failure";
  EXPECT_LT(builds_.load(), 10) << "not on every block";
}

}  // namespace
}  // namespace quillmar::realtime_test
