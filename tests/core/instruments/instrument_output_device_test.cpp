// The instrument output beside the preview on one fake device, and on SDL's dummy driver.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/audio/audio_file_utils.h"
#include "core/instruments/synth_mixer.h"
#include "core/playback/transport_commands.h"
#include "platform/audio_output.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::synth_mixer {
namespace {

using namespace std::chrono_literals;
namespace af = quillmar::testing::audio_files;
namespace pt = playback_engine::testing;

// What the instruments alone give for a note queued before the start.
std::vector<float> instruments_alone(std::size_t blocks) {
  // A host of its own, so the recording holds nothing but the instruments.
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{pt::desk()});
  SynthMixerManager manager(host);
  EXPECT_TRUE(manager.send(SynthNoteOn{57, 120}));
  EXPECT_TRUE(manager.start());
  host->render(blocks);
  return host->recorded().samples;
}

class InstrumentOutputBesideThePreview : public pt::PlaybackHomeTest {};

TEST_F(InstrumentOutputBesideThePreview, BothMixIntoOneDevice) {
  constexpr float kLevel = 0.25f;
  const auto path = home() / "level.wav";
  // Four seconds of stereo at 48000 frames per second, 384000 values. The level 0.25 is exact in
  // binary, so it survives the conversion between double and float and can be compared with ==
  // below.
  const std::vector<double> level(48000 * 2 * 4, kLevel);
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, pt::kTestRate, 32)),
                                  af::chunk("data", af::float_bytes(level, 32))}));
  ASSERT_TRUE(playback_engine::audio_play_with_fast_fx(request(path)));
  // Until the preview plays its level steadily.
  std::size_t steady_from = 0;
  // Each attempt renders one more block and looks only at the newest one, so any start-up blocks
  // that differ from the level are passed over.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    host_->render(1);
    const auto samples = host_->recorded().samples;
    const std::size_t block = pt::kTestPeriod * 2;
    // Set on every attempt, so after success it is the index of the first sample not yet rendered.
    steady_from = samples.size();
    return std::all_of(samples.end() - static_cast<std::ptrdiff_t>(block), samples.end(),
                       [&](float v) { return v == kLevel; });
  }));

  SynthMixerManager instruments(host_);
  // Queued before the start, as in instruments_alone, so that both renderings begin the note at
  // the same point and can be compared sample by sample.
  ASSERT_TRUE(instruments.send(SynthNoteOn{57, 120}));
  ASSERT_TRUE(instruments.start());
  EXPECT_EQ(host_->streams_alive(), 2u);
  constexpr std::size_t kBlocks = 8;
  // Nothing else renders between the steady block and this call, so all samples from steady_from
  // on belong to these eight blocks.
  host_->render(kBlocks);
  const auto mixed = host_->recorded().samples;
  const auto alone = instruments_alone(kBlocks);
  ASSERT_EQ(mixed.size() - steady_from, alone.size());
  float loudest = 0.0f;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    ASSERT_NEAR(mixed[steady_from + i], kLevel + alone[i], 1e-6f) << "sample " << i;
    // Tracks the instruments' own peak, since a silent synth would satisfy the sum above with the
    // preview alone.
    loudest = std::max(loudest, std::fabs(alone[i]));
  }
  EXPECT_GT(loudest, 0.01f) << "the note sounded";
}

TEST(InstrumentOutputOnSdl, StartsPlaysANoteAndStopsOnTheDummyDriver) {
  SynthMixerManager manager(platform::make_sdl_audio_host());
  auto started = manager.start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(manager.send(SynthNoteOn{60, 110}));
  const auto& telemetry = *manager.telemetry();
  // No render call drives this host, so the test polls. One poll must see both the single voice
  // and a nonzero peak.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return telemetry.synth_voices.load() == 1 && telemetry.peak.load() > 0.0f; }));
  EXPECT_GT(manager.output_state().block_frames, 0u);
  ASSERT_TRUE(manager.synth_note_off(60));
  manager.stop();
  EXPECT_FALSE(telemetry.running.load());
  EXPECT_FALSE(manager.has_session());
}

}  // namespace
}  // namespace quillmar::synth_mixer
