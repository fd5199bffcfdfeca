// A playback's own plug-in chain (an editor's preview) on the built helper.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/playback/realtime_chain_seams.h"
#include "tests/plugin-host/realtime_support.h"
#include "tests/support/realtime_calls.h"

namespace quillmar::realtime_test {
namespace {

using namespace std::chrono_literals;
using playback_engine::TransientRealtimeChain;

// Shared end check for the tests below: once a test body is done, no helper process may be left as
// a child of the test program.
class TransientChainTest : public RealtimeTest {
 protected:
  // Runs after the test body's locals are destroyed, so a chain declared there is already gone.
  // The flush comes first because stopping a helper may still be queued on the worker, and
  // counting children before that could see one that is about to end.
  void TearDown() override {
    EXPECT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
    EXPECT_EQ(stream_children(), std::vector<pid_t>{}) << "every helper stopped and reaped";
  }
};

// Takes the block by value and processes that copy in place, so the caller's input stays unchanged
// for comparison with the result.
std::vector<float> run(TransientRealtimeChain& chain, std::vector<float> block, std::uint32_t rate = kRate) {
  chain.process_output_block(block, rate, kStereo);
  return block;
}

TEST_F(TransientChainTest, PlaybackWithoutPluginsStartsNoHelper) {
  TransientRealtimeChain chain;
  quillmar::testing::RealtimeCallCount calls;
  EXPECT_TRUE(chain.prepare_output(kRate, kStereo));
  const auto input = signal(512);
  EXPECT_EQ(run(chain, input), input);
  EXPECT_EQ(calls.process_starts(), 0u);
  EXPECT_TRUE(chain.empty());
}

TEST_F(TransientChainTest, FormatChangePassesBuffersThroughUntilTheRebuiltChainArrives) {
  TransientRealtimeChain chain({halving_gain()}, helper_locator());
  ASSERT_TRUE(chain.prepare_output(kRate, kStereo));
  const auto input = signal(3 * kExchange);
  const auto processed = run_blocks(
      input, 512, kStereo, [&](std::span<float> block) { chain.process_output_block(block, kRate, kStereo); },
      [&] { return chain.current_chain()->settled(); });
  EXPECT_EQ(processed, delayed(input, kBlockLead, 0.5f));

  // The device now runs at 44.1 kHz: unprocessed buffers until the new chain is there.
  std::vector<float> last;
  // Counts the buffers that came back unprocessed and also places the next one in the signal:
  // after 3 passed buffers the next starts at frame 3 * 512 = 1536.
  std::size_t passed = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        last = signal(512, kStereo, passed * 512);
        const auto out = run(chain, last, 44100);
        const auto* now = chain.current_chain();
        // Checked after the buffer was processed and before the comparison, because the buffer
        // that the new chain takes no longer comes back unchanged. `last` keeps it for the
        // expected output below.
        if (now != nullptr && now->sample_rate() == 44100) return true;  // it took this buffer
        EXPECT_EQ(out, last) << "buffer " << passed;
        ++passed;
        return false;
      },
      20s));
  EXPECT_GE(passed, 1u);
  ASSERT_TRUE(testing::wait_until([&] { return chain.current_chain()->settled(); }));
  const auto after = run_blocks(
      input, 512, kStereo, [&](std::span<float> block) { chain.process_output_block(block, 44100, kStereo); },
      [&] { return chain.current_chain()->settled(); });
  // The buffer it took came back as the first of its lead's silence; the rest of the lead follows.
  std::vector<float> fed((kBlockLead - last.size() / kStereo) * kStereo, 0.0f);
  // The silence above is 512 frames shorter than the lead, so the taken buffer ends exactly where
  // the lead ends and `input` starts at frame kBlockLead.
  fed.insert(fed.end(), last.begin(), last.end());
  fed.insert(fed.end(), input.begin(), input.end());
  // Cuts the end of `input` that is still inside the lead when the run stops, since the output is
  // only as long as the input.
  fed.resize(input.size());
  for (float& x : fed) x *= 0.5f;
  EXPECT_EQ(after, fed) << "the new chain processes from the buffer it took, a lead late";
  EXPECT_EQ(chain.last_error(), std::nullopt);
}

TEST_F(TransientChainTest, HelperMissingAtStartFailsThePreparation) {
  TransientRealtimeChain chain({halving_gain()}, [] { return std::optional<std::filesystem::path>(); });
  const auto prepared = chain.prepare_output(kRate, kStereo);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "VST3 plugin host sidecar is not available");
}

TEST_F(TransientChainTest, HelperMissingLaterIsRecordedOnceAndBuffersPassThrough) {
  // Atomic and shared, because the locator can be called from a rebuild while this test reads the
  // count. Lookup 0 belongs to prepare_output and finds the helper; each later one finds nothing.
  auto lookups = std::make_shared<std::atomic<int>>(0);
  TransientRealtimeChain chain({halving_gain()}, [lookups] {
    return lookups->fetch_add(1) == 0 ? std::optional<std::filesystem::path>(helper()) : std::nullopt;
  });
  ASSERT_TRUE(chain.prepare_output(kRate, kStereo));
  const auto input = signal(512);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        EXPECT_EQ(run(chain, input, 44100), input);
        std::this_thread::sleep_for(5ms);
        return lookups->load() >= 3;  // the first rebuild and one after its wait
      },
      20s));
  EXPECT_EQ(chain.last_error(), "VST3 plugin host sidecar is not available");
  // Three lookups are one success and at least two failed rebuilds, so a count of 1 shows that the
  // repeated failure was not recorded again.
  EXPECT_EQ(chain.errors_recorded(), 1u);
}

std::atomic<bool> g_throw_once{false};
void throw_once() {
  // The exchange reads and disarms the flag in one step: the first call after arming throws, and
  // later ones do nothing until it is set again.
  if (g_throw_once.exchange(false)) throw std::runtime_error("injected");
}

TEST_F(TransientChainTest, FailureRaisedInTheChainSilencesExactlyThatBuffer) {
  TransientRealtimeChain chain({halving_gain()}, helper_locator());
  ASSERT_TRUE(chain.prepare_output(kRate, kStereo));
  dsp_rack_commands::g_chain_step_probe = &throw_once;
  g_throw_once = true;
  const auto input = signal(512);
  EXPECT_EQ(run(chain, input), std::vector<float>(input.size(), 0.0f));
  EXPECT_EQ(run(chain, input), input) << "the next buffer passes while the chain is rebuilt";
  // The probe is global and would outlast this test. The checks above are EXPECT, which carry on
  // after a failure, so this reset is still reached.
  dsp_rack_commands::g_chain_step_probe = nullptr;
  ASSERT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
  EXPECT_EQ(chain.last_error(), "audio thread panic: injected");
}

TEST_F(TransientChainTest, PlaybackEndedWhileItsChainBuildsLeavesNoHelper) {
  auto building = std::make_shared<std::atomic<bool>>(false);
  // The locator holds its own reference to `building`, as it may still be running after the chain
  // is destroyed.
  auto chain = std::make_unique<TransientRealtimeChain>(std::vector{halving_gain()}, [building] {
    building->store(true);
    std::this_thread::sleep_for(300ms);  // the build is still running when the playback ends
    return std::optional<std::filesystem::path>(helper());
  });
  const auto input = signal(512);
  EXPECT_EQ(run(*chain, input), input);
  // Waits until the locator has been entered, so that the reset falls within its 300 ms sleep and
  // not before the build began.
  ASSERT_TRUE(testing::wait_until([&] { return building->load(); }));
  chain.reset();
  // TearDown waits for the worker and finds no helper.
}

}  // namespace
}  // namespace quillmar::realtime_test
