// The instrument output through the plug-in rack on the fake device: the first block
// already runs through the test gain's real chain, and no callback allocates, frees or
// locks while zones, presets, tables and spectral sources stream in.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/instruments/synth_mixer.h"
#include "platform/audio_output.h"
#include "tests/plugin-host/realtime_support.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/realtime_calls.h"

namespace quillmar::realtime_test {
namespace {

using namespace std::chrono_literals;
using dsp_rack_commands::DspRackManager;
using dsp_rack_commands::DspRackRealtimeState;
using namespace quillmar::synth_mixer;

// Given to the fake host as its callback observer, this switches both counters on at entry and off
// at exit, so what the test itself allocates or locks between callbacks is not counted.
void count_instrument_callbacks(bool entering) {
  quillmar::testing::g_counting_allocations = entering;
  quillmar::testing::g_counting_realtime_calls = entering;
}

std::shared_ptr<platform::FakeAudioHost> desk_host() {
  platform::AudioDevice desk;
  desk.name = "Desk";
  desk.default_output = platform::OutputConfig{
      .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = kExchange};
  return std::make_shared<platform::FakeAudioHost>(std::vector{desk});
}

// Builds a fresh rack of two gain plug-ins for each test and checks afterwards that no helper
// process is left.
class InstrumentOutputRackTest : public RealtimeTest {
 protected:
  void SetUp() override {
    RealtimeTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      dsp_rack_commands::DspRackSlotDto slot;
      slot.id = "g" + std::to_string(i);
      slot.plugin_path = plugin_host_test::bundle("qm_gain");
      slot.display_name = "QM Gain";
      slot.state_base64 = gain_state(i == 0 ? 0.25 : 0.5);  // a half, then unity
      ASSERT_TRUE(dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_));
    }
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
  }
  // The order matters: the rack must be let go first, then the worker is flushed so that its
  // pending work is done, and only then can the list of child processes be expected to be empty.
  void TearDown() override {
    rack_.reset();  // with its standby's helpers
    EXPECT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
    EXPECT_EQ(stream_children(), std::vector<pid_t>{});
  }

  // The blocks a note queued before the start gives, each after the rack's helpers answered.
  std::vector<float> note_blocks(std::shared_ptr<DspRackRealtimeState> rack, std::size_t blocks) {
    auto host = desk_host();
    SynthMixerManager manager(host);
    if (rack) manager.attach_dsp_realtime(rack);
    // Sent before the start, so the note is already waiting when the first callback runs and the
    // first block has sound to compare.
    EXPECT_TRUE(manager.send(SynthNoteOn{57, 120}));
    EXPECT_TRUE(manager.start());
    for (std::size_t i = 0; i < blocks; ++i) {
      host->render(1);
      if (rack) {
        // Waiting after each block keeps the delay through the helpers the same on a slow machine;
        // otherwise a late answer would change the recorded samples.
        EXPECT_TRUE(testing::wait_until([&] { return rack->chain_settled(); }, 20s));
      }
    }
    return host->recorded().samples;
  }

  std::shared_ptr<DspRackManager> rack_ = std::make_shared<DspRackManager>(helper_locator());
};

TEST_F(InstrumentOutputRackTest, TheFirstBlockAlreadyRunsThroughTheRack) {
  const auto plain = note_blocks(nullptr, 6);
  // The run without a rack is the reference. The samples can be compared exactly, because the
  // gains multiply to 0.5 and halving a float of ordinary size loses nothing.
  const auto through_rack = note_blocks(rack_->unregistered_realtime_state(), 6);
  // Each helper answers a lead later; the two gains halve.
  EXPECT_EQ(through_rack, delayed(plain, 2 * kBlockLead, 0.5f));
}

// The records a control thread sends while the output plays.
std::vector<MixerCommand> record_commands(std::size_t round,
                                          const std::shared_ptr<const synth_spectral::SpectralCache>& cache) {
  auto buffer = std::make_shared<synth_sampler::SampleBuffer>();
  buffer->left.assign(4800, 0.2f);
  buffer->sample_rate = kRate;
  synth_sampler::SampleZone zone;
  // A long name lives on the heap, so copying or destroying the zone inside a callback would show
  // up in the counts.
  zone.name = "a zone name longer than the short-string buffer";
  zone.buffer = buffer;
  zone.region_end = zone.loop_end = buffer->frames();
  synth_engine::SynthPreset preset;
  preset.sampler_slots.resize(3);
  std::vector<MixerCommand> commands;
  // The slot index goes round the eight slots, so from round 8 on a slot is addressed again and
  // older contents may have to give way.
  commands.emplace_back(SetSamplerSlot{round % 8, zone});
  commands.emplace_back(SamplerNoteOn{60, 100});
  // Thirty rounds give the notes 40 to 69, each a different one.
  commands.emplace_back(SynthNoteOn{static_cast<std::uint8_t>(40 + round), 100});
  commands.emplace_back(LoadSynthPreset{preset});
  commands.emplace_back(SetSlotLfoTable{round % 8, std::vector<float>(32, 0.3f)});
  commands.emplace_back(SetSlotPosEnv{round % 8, std::vector<float>(32, 0.4f), std::vector<float>(32, 0.6f)});
  commands.emplace_back(SetSlotRegions{round % 8, {{0, 1000}, {1000, 4000}}});
  commands.emplace_back(SetSpectralSource{synth_spectral::prepare_source(cache)});
  commands.emplace_back(SetSpectralTarget{cache});
  commands.emplace_back(SpectralParticle{{440.0f, 0.3f, 0.0f, 0.5f}});
  // The clears come last in a round and at different intervals, so they meet the sets in changing
  // combinations. Round 8 sets slot 0 and clears slot 1; round 14 clears one slot and then all of
  // them.
  if (round % 3 == 2) commands.emplace_back(ClearSamplerSlot{(round + 1) % 8});
  if (round % 5 == 4) commands.emplace_back(ClearSamplerSlots{});
  if (round % 4 == 3) commands.emplace_back(ClearSpectral{});
  return commands;
}

// Each frame holds 129 values per vector, which is 256 / 2 + 1, the number of bins of a real
// transform of size 256. A change to the size must change both vectors with it.
std::shared_ptr<const synth_spectral::SpectralCache> small_cache() {
  auto cache = std::make_shared<synth_spectral::SpectralCache>();
  cache->fft_size = 256;
  cache->hop = 64;
  cache->sample_rate = kRate;
  for (int f = 0; f < 8; ++f) {
    cache->frames.push_back({std::vector<float>(129, 0.01f), std::vector<float>(129, 0.5f)});
  }
  return cache;
}

TEST_F(InstrumentOutputRackTest, NoCallbackAllocatesFreesOrLocksWhileRecordsStreamIn) {
  auto host = desk_host();
  auto rack = rack_->unregistered_realtime_state();
  SynthMixerManager manager(host);
  manager.attach_dsp_realtime(rack);
  ASSERT_TRUE(manager.start());
  const auto cache = small_cache();
  // Set only after the start, so the work of starting up is not observed.
  host->observe_callbacks(&count_instrument_callbacks);
  for (std::size_t round = 0; round < 30; ++round) {
    for (auto& command : record_commands(round, cache)) ASSERT_TRUE(manager.send(std::move(command)));
    // Cleared after the sends and just before the render, so a failure names the one callback that
    // caused it.
    quillmar::testing::g_allocations = 0;
    quillmar::testing::g_frees = 0;
    quillmar::testing::g_mutex_locks = 0;
    host->render(1);
    EXPECT_EQ((std::array<std::size_t, 3>{quillmar::testing::g_allocations, quillmar::testing::g_frees,
                                          quillmar::testing::g_mutex_locks}),
              (std::array<std::size_t, 3>{}))
        << "allocations, frees, locks in callback " << round;
    // Lets the helpers answer before the next round, so each callback meets a settled chain.
    EXPECT_TRUE(testing::wait_until([&] { return rack->chain_settled(); }, 20s));
  }
  host->observe_callbacks(nullptr);
  // Guards against an empty success: callbacks that played nothing would also count zero
  // allocations, frees and locks.
  EXPECT_GT(manager.telemetry()->peak.load(), 0.0f);
  EXPECT_GT(manager.telemetry()->synth_voices.load(), 0u);
}

}  // namespace
}  // namespace quillmar::realtime_test
