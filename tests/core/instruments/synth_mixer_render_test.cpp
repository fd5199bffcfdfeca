// The instrument output's audio side: the engines' sum, blocks beyond the buffers, the
// 16-bit conversions, what the commands do to the engines, and the recorder's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/instruments/synth_mixer.h"
#include "platform/audio_output.h"
#include "tests/core/instruments/sampler_fixture.h"

namespace quillmar::synth_mixer {
namespace {

using namespace std::chrono_literals;
using platform::AudioDevice;
using platform::FakeAudioHost;
using platform::OutputConfig;
using platform::SampleFormat;
namespace sampler_testing = synth_sampler::testing;

constexpr std::uint32_t kRate = 48000;

// Only the format differs between tests. The capture test relies on the fixed 256 frames: a render
// without a frame count gives one such block.
std::shared_ptr<FakeAudioHost> host_of(SampleFormat format) {
  AudioDevice d;
  d.name = "Desk";
  d.default_output = OutputConfig{.channels = 2, .sample_rate = kRate, .format = format, .buffer_frames = 256};
  return std::make_shared<FakeAudioHost>(std::vector<AudioDevice>{d}, 0);
}

// A mixer whose sampler plays a held DC level on both channels.
std::unique_ptr<SynthMixer> dc_mixer(float level) {
  auto mixer = std::make_unique<SynthMixer>(kRate, 2);
  auto zone = sampler_testing::zone_of(sampler_testing::constant_buffer(48000, level));
  sampler_testing::load(mixer->sampler, 0, zone);
  EXPECT_TRUE(mixer->sampler.note_on(60, 127));
  return mixer;
}

TEST(SynthMixerSum, EnginesAreSummedWithTheirGainsAndClamped) {
  auto mixer = dc_mixer(0.5f);
  std::vector<float> block(512);
  ASSERT_TRUE(mixer->render_interleaved(block.data(), block.size()));
  // The last sample is the reference for the checks below. The level has to be settled by the end
  // of this first block, since later blocks are compared with it.
  const float sampler_alone = block.back();
  ASSERT_GT(sampler_alone, 0.1f);

  // Three sources of 0.8 each: the sampler at 0.8 of its level three times over.
  mixer->sampler_gain = 3.0f * 0.8f / sampler_alone;
  // Dividing by the measured level makes the sampler contribute 3 × 0.8 = 2.4 whatever level the
  // voice really reaches, so the clamp has to act.
  ASSERT_TRUE(mixer->render_interleaved(block.data(), block.size()));
  EXPECT_EQ(block.back(), 1.0f);
  EXPECT_EQ(mixer->peak, 1.0f);

  // Both gains multiply: 0.5 × 0.5 = 0.25 of the reference. The peak has to fall from 1 to the
  // same value, so it describes the latest block and is not a held maximum.
  mixer->sampler_gain = 0.5f;
  mixer->master_gain = 0.5f;
  ASSERT_TRUE(mixer->render_interleaved(block.data(), block.size()));
  EXPECT_FLOAT_EQ(block.back(), sampler_alone * 0.25f);
  EXPECT_FLOAT_EQ(mixer->peak, sampler_alone * 0.25f);
}

// The sampler holding a DC level, a synthesizer note and a particle, the same each time.
std::unique_ptr<SynthMixer> three_engines() {
  auto mixer = dc_mixer(0.5f);
  mixer->synth.note_on(69, 127);
  start_particle(mixer->spectral, {330.0f, 1.0f, 0.0f, 10.0f});
  return mixer;
}

TEST(SynthMixerSum, TheThreeEnginesAreSummedThenClampedWithPeakOne) {
  constexpr std::size_t kSamples = 2048;
  // A new mixer for each call makes the blocks comparable sample by sample. Rendering the four
  // mixes from one mixer would move the voices and the particle on between them.
  auto block_of = [](float synth, float sampler, float spectral, float master) {
    auto mixer = three_engines();
    mixer->synth_gain = synth;
    mixer->sampler_gain = sampler;
    mixer->spectral_gain = spectral;
    mixer->master_gain = master;
    std::vector<float> block(kSamples);
    EXPECT_TRUE(mixer->render_interleaved(block.data(), block.size()));
    return std::pair(block, mixer->peak);
  };
  const auto [synth, synth_peak] = block_of(1, 0, 0, 1);
  const auto [sampler, sampler_peak] = block_of(0, 1, 0, 1);
  const auto [spectral, spectral_peak] = block_of(0, 0, 1, 1);
  ASSERT_GT(std::min({synth_peak, sampler_peak, spectral_peak}), 0.05f) << "each engine sounds";
  const auto [loud, loud_peak] = block_of(1, 1, 1, 3);
  std::size_t clamped = 0;
  for (std::size_t i = 0; i < kSamples; ++i) {
    // The master factor comes before the clamp: a sum of 0.4 becomes 1.2 and ends at 1, while
    // clamping first would let 1.2 out. The comparison is exact, so the order of the float
    // additions matters as well.
    const float want = std::clamp((synth[i] + sampler[i] + spectral[i]) * 3.0f, -1.0f, 1.0f);
    ASSERT_EQ(loud[i], want) << "sample " << i;
    if (std::fabs(want) == 1.0f) ++clamped;
  }
  EXPECT_GT(clamped, 0u);
  EXPECT_EQ(loud_peak, 1.0f);
}

TEST(SynthMixerSum, BlocksBeyondTheBuffersAndBrokenFramesRenderNothing) {
  auto mixer = dc_mixer(0.5f);
  // 20000 samples are 10000 whole stereo frames, so the length passes the channel check and fails
  // on capacity. Starting at 0.3 shows that the zeros come from the mixer.
  std::vector<float> block(20000, 0.3f);
  auto too_long = mixer->render_interleaved(block.data(), block.size());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "mixer callback buffer exceeds preallocated capacity");
  EXPECT_EQ(block, std::vector<float>(20000, 0.0f));
  EXPECT_EQ(mixer->peak, 0.0f);
  // Three samples don't divide into stereo frames. This refusal leaves the block untouched, unlike
  // the capacity refusal above, which clears it.
  std::vector<float> odd(3, 0.3f);
  EXPECT_EQ(mixer->render_interleaved(odd.data(), odd.size()).error(), "mixer output length must match channel count");
  EXPECT_EQ(odd, std::vector<float>(3, 0.3f));
}

TEST(SynthMixerConversions, SixteenBitSamplesAreExact) {
  struct Case {
    float in;
    std::int16_t i16;
    std::uint16_t u16;
  };
  // The numbers fit scaling followed by dropping the fraction. For 0.5, the signed value is 0.5 ×
  // 32767 = 16383.5, giving 16383, and the unsigned one is 0.75 × 65535 = 49151.25, giving 49151.
  // Input outside −1 to 1 is clamped first, and −1 maps to −32767, not −32768. Zero gives 32767
  // because the middle of the unsigned range is 32767.5.
  const std::vector<Case> cases = {
      {0.0f, 0, 32767},       {1.0f, 32767, 65535}, {-1.0f, -32767, 0},     {2.0f, 32767, 65535},
      {-3.0f, -32767, 0},     {0.5f, 16383, 49151}, {-0.5f, -16383, 16383}, {0.00001f, 0, 32767},
      {-0.00001f, 0, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_i16(c.in), c.i16);
    EXPECT_EQ(to_u16(c.in), c.u16);
  }
}

TEST(SynthMixerCallback, AFloatBlockBeyondTheBuffersIsSilenceWithPeakZero) {
  auto host = host_of(SampleFormat::F32);
  SynthMixerManager manager(host);
  ASSERT_TRUE(manager.start());
  // The note makes the peak non-zero first. Otherwise the zero at the end could be a value that
  // was never written.
  ASSERT_TRUE(manager.send(SynthNoteOn{69, 127}));
  host->render(4);
  ASSERT_GT(manager.telemetry()->peak.load(), 0.0f);
  const std::size_t before = host->recorded().samples.size();
  host->render(1, 10000);  // 20,000 samples
  const auto recorded = host->recorded().samples;
  EXPECT_EQ(std::vector<float>(recorded.begin() + static_cast<std::ptrdiff_t>(before), recorded.end()),
            std::vector<float>(20000, 0.0f));
  EXPECT_EQ(manager.telemetry()->peak.load(), 0.0f);
}

TEST(SynthMixerCallback, ASixteenBitBlockBeyondTheScratchIsSilenceAndDrainsNothing) {
  for (const auto format : {SampleFormat::I16, SampleFormat::U16}) {
    SCOPED_TRACE(platform::sample_format_name(format));
    auto host = host_of(format);
    SynthMixerManager manager(host);
    ASSERT_TRUE(manager.start());
    host->render(1);  // the start's MIDI state
    ASSERT_TRUE(manager.send(SynthNoteOn{69, 127}));
    host->render(1, 10000);
    // The limit leaves room for the unsigned format, which has no exact zero: silence at 32767
    // lies half a step below the middle, about 0.000015 of full scale.
    for (float v : host->recorded().samples) ASSERT_LT(std::fabs(v), 0.0001f);
    EXPECT_EQ(manager.telemetry()->synth_voices.load(), 0u);
    host->render(1);
    EXPECT_EQ(manager.telemetry()->synth_voices.load(), 1u) << "the note waited in the queue";
    EXPECT_GT(manager.telemetry()->peak.load(), 0.0f);
  }
}

TEST(SynthMixerCommands, PlayRangeIsHeldInsideTheZone) {
  struct Case {
    std::uint64_t start, end, want_start, want_end;
  };
  // Each row is start, end and the range expected in a zone of 1000 frames. The start is limited
  // to 999, then the end to between start + 1 and 1000, so at least one frame remains: 2000..5000
  // gives 999..1000, and 100..50 gives 100..101.
  const std::vector<Case> cases = {
      {100, 500, 100, 500}, {2000, 5000, 999, 1000}, {100, 50, 100, 101}, {0, 99999, 0, 1000}, {999, 999, 999, 1000},
  };
  auto garbage = make_garbage_ring(64);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    SynthMixer mixer(kRate, 2);
    sampler_testing::load(mixer.sampler, 3, sampler_testing::zone_of(sampler_testing::constant_buffer(1000, 0.5f)));
    ASSERT_TRUE(mixer.sampler.note_on(60, 100));
    MixerCommand command = SetSlotPlayRange{3, c.start, c.end};
    mixer.apply(command, *garbage);
    const auto& zone = *mixer.sampler.zones()[3];
    EXPECT_EQ(zone.region_start, c.want_start);
    EXPECT_EQ(zone.region_end, c.want_end);
    EXPECT_EQ(zone.loop_start, c.want_start) << "a zone without regions loops its play range";
    EXPECT_EQ(zone.loop_end, c.want_end);
    EXPECT_EQ(mixer.sampler.active_voice_count(), 0u) << "the slot's voices stop";
  }
}

TEST(SynthMixerCommands, ParticlesAreClampedAndTheYoungestGivesWayWhenAllPlay) {
  SynthMixer mixer(kRate, 2);
  auto garbage = make_garbage_ring(64);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each field has its own repair: the NaN frequency becomes 440, amplitude 2 becomes 1, pan −5
  // becomes −1, and lifetime 0 is raised to 0.001.
  MixerCommand command = SpectralParticle{{nan, 2.0f, -5.0f, 0.0f}};
  mixer.apply(command, *garbage);
  const auto& first = mixer.spectral.particles()[0];
  EXPECT_EQ(first.frequency, 440.0f);
  EXPECT_EQ(first.amplitude, 1.0f);
  EXPECT_EQ(first.pan, -1.0f);
  EXPECT_EQ(first.lifetime, 0.001f);
  for (std::size_t i = 1; i < synth_spectral::kParticleCount; ++i) {
    MixerCommand more = SpectralParticle{{100.0f + float(i), 0.5f, 0.0f, 10.0f}};
    mixer.apply(more, *garbage);
  }
  std::vector<float> block(64);
  ASSERT_TRUE(mixer.render_interleaved(block.data(), block.size()));  // every particle ages
  MixerCommand fresh = SpectralParticle{{5000.0f, 0.5f, 0.0f, 10.0f}};
  mixer.apply(fresh, *garbage);
  // The particles from the loop have aged by one block of 32 stereo frames, while the 5000 one has
  // not been rendered at all. That makes it the youngest, and the 6000 one takes its place.
  MixerCommand newest = SpectralParticle{{6000.0f, 0.5f, 0.0f, 10.0f}};
  mixer.apply(newest, *garbage);
  EXPECT_EQ(mixer.spectral.particles()[0].frequency, 6000.0f) << "the youngest, started just before, gave way";
  EXPECT_EQ(mixer.spectral.particles()[1].frequency, 101.0f);
}

TEST(SynthMixerCommands, ControllersAreClampedIntoBothEngines) {
  SynthMixer mixer(kRate, 2);
  auto garbage = make_garbage_ring(64);
  std::vector<MixerCommand> commands;
  commands.emplace_back(PitchBend{3.0f});
  commands.emplace_back(ModWheel{std::nanf("")});
  commands.emplace_back(Pressure{-2.0f});
  // A negative upward range becomes 0, while the downward range is taken by its size: −30 counts
  // as 30 and is limited to 24.
  commands.emplace_back(PitchBendRange{-3, -30});
  // The amount comes first, and the two indices after it are in the reverse order of the matrix:
  // 2, 1 sets matrix[1][2].
  commands.emplace_back(SynthModAmount{4.0f, 2, 1});
  for (auto& c : commands) mixer.apply(c, *garbage);
  EXPECT_EQ(mixer.synth.pitch_bend, 1.0f);
  EXPECT_EQ(mixer.sampler.pitch_bend, 1.0f);
  EXPECT_EQ(mixer.sampler.mod_wheel, 0.0f);
  EXPECT_EQ(mixer.synth.pressure, 0.0f);
  EXPECT_EQ(mixer.synth.bend_range_up, 0.0f);
  EXPECT_EQ(mixer.sampler.bend_range_down, 24.0f);
  EXPECT_EQ(mixer.synth.params.matrix[1][2], 1.0f);
}

TEST(SynthMixerCommands, HeapDataGoesBackThroughTheReturnRing) {
  SynthMixer mixer(kRate, 2);
  auto garbage = make_garbage_ring(64);
  std::vector<MixerCommand> commands;
  commands.emplace_back(SetSamplerSlot{0, sampler_testing::zone_of(sampler_testing::constant_buffer(100, 0.5f))});
  commands.emplace_back(SetSamplerSlot{0, sampler_testing::zone_of(sampler_testing::constant_buffer(100, 0.5f))});
  commands.emplace_back(SetSlotRegions{0, {{0, 50}}});
  commands.emplace_back(ClearSamplerSlots{});
  // Replaced and cleared zones are not freed inside apply but go to the ring, and free_garbage
  // releases and counts them later. The total of five fits three commands that carry data plus two
  // zones, since ClearSamplerSlots is created without any.
  for (auto& c : commands) mixer.apply(c, *garbage);
  // Each command itself, the first zone replaced by the second, the second cleared.
  EXPECT_EQ(free_garbage(*garbage), 5u);
  EXPECT_FALSE(mixer.sampler.zones()[0].has_value());
}

TEST(SynthMixerEngines, ANewStreamStartsFromTheInitialState) {
  InitialState state;
  state.zones[2] = sampler_testing::zone_of(sampler_testing::constant_buffer(100, 0.5f));
  state.zones[5] = sampler_testing::zone_of(sampler_testing::constant_buffer(100, 0.5f));
  state.zones[5]->region_end = 5000;  // refused: the slot stays empty
  // Settings out of range are repaired, not refused: morph 7 becomes 1, the NaN stretch becomes 1
  // and pitch −40 becomes −24.
  state.morph = 7.0f;
  state.stretch = std::nanf("");
  state.pitch = -40.0f;
  state.particles = {{880.0f, 0.5f, 0.0f, 1.0f}, {220.0f, 0.5f, 0.0f, 1.0f}};
  auto mixer = create_mixer(kRate, 2, state);
  ASSERT_TRUE(mixer);
  EXPECT_TRUE((*mixer)->sampler.zones()[2].has_value());
  EXPECT_FALSE((*mixer)->sampler.zones()[5].has_value());
  EXPECT_EQ((*mixer)->spectral.morph(), 1.0f);
  EXPECT_EQ((*mixer)->spectral.stretch(), 1.0);
  EXPECT_EQ((*mixer)->spectral.pitch_semitones(), -24.0f);
  EXPECT_EQ((*mixer)->spectral.active_particle_count(), 2u);
}

TEST(SynthMixerCapture, ACaptureArmedBeforeANoteStartsInThatNotesBlock) {
  auto host = host_of(SampleFormat::F32);
  SynthMixerManager manager(host);
  ASSERT_TRUE(manager.start());
  host->render(2);  // before the note: not recorded
  auto path = manager.arm_capture();
  ASSERT_TRUE(path) << path.error();
  host->render(2);
  EXPECT_EQ(manager.capture_arm(), kCaptureArmed);
  ASSERT_TRUE(manager.send(SamplerNoteOn{60, 100}));  // no zone: the note sounds nothing but starts the capture
  host->render(3);
  EXPECT_EQ(manager.capture_arm(), kCaptureRunning);
  auto finished = manager.finish_capture();
  ASSERT_TRUE(finished) << finished.error();
  ASSERT_TRUE(finished->has_value());
  EXPECT_EQ((*finished)->path, *path);
  // The three blocks after the note count, including the one that took it from the queue: 3 × 256
  // = 768.
  EXPECT_EQ((*finished)->frames, 3u * 256u);
  EXPECT_EQ(manager.capture_arm(), kCaptureIdle);
}

}  // namespace
}  // namespace quillmar::synth_mixer
