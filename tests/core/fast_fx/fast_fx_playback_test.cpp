// The rack in the preview output's callback, driven block by block by the fake device.
#include <gtest/gtest.h>

#include <cmath>

#include "core/fast_fx/fast_fx_commands.h"
#include "core/playback/output_stream.h"
#include "core/playback/realtime_chain_seams.h"
#include "platform/audio_output.h"
#include "tests/support/allocation_counter.h"

namespace quillmar::fast_fx_commands {
namespace {

using native_fx::NativeFxKind;

constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::size_t kDevicePeriod = 256;
constexpr std::uint64_t kSourceFrames = 48000;

void count_allocations(bool entering) { quillmar::testing::g_counting_allocations = entering; }

float dry(std::uint64_t frame, std::uint16_t channel) {
  return 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(frame) * (channel + 1)));
}

std::shared_ptr<playback_engine::SharedTrack> sine_track() {
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = kSourceFrames, .sample_rate = kDeviceRate, .channels = 2}, kSourceFrames);
  std::vector<float> samples;
  for (std::uint64_t f = 0; f < kSourceFrames; ++f) {
    for (std::uint16_t c = 0; c < 2; ++c) samples.push_back(dry(f, c));
  }
  (void)ring.producer_write(0, kSourceFrames, samples);
  ring.producer_finish(kSourceFrames);
  auto track = std::make_shared<playback_engine::SharedTrack>(ring);
  track->channels = 2;
  track->sample_rate = kDeviceRate;
  track->channel_routes.store(playback_engine::pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
  track->activated = true;
  return track;
}

TEST(FastFxPlaybackTest, RackChangesReachTheCallbackWithoutAllocatingThere) {
  auto manager = std::make_shared<FastFxManager>();
  std::string pan;
  for (const auto& slot : manager->snapshot().slots) {
    if (slot.kind == NativeFxKind::StereoPan) pan = slot.id;
  }
  ASSERT_TRUE(fast_fx_set_parameter(pan, 0, manager, 1.0f));  // fully right: the left side falls silent

  platform::AudioDevice desk;
  desk.name = "Desk";
  const platform::OutputConfig config{.channels = 2, .sample_rate = kDeviceRate, .format = platform::SampleFormat::F32,
                                      .buffer_frames = kDevicePeriod};
  desk.default_output = config;
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});

  auto rack = playback_engine::fast_fx_realtime_state(manager);
  ASSERT_TRUE(rack->prepare_output(kDeviceRate, 2));
  auto render = std::make_shared<playback_engine::OutputRenderState>(
      sine_track(), config, rack, std::make_shared<playback_engine::DspRackRealtimeState>(),
      playback_engine::TransientRealtimeChain());
  auto stream = host->build_output_stream(
      desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
      [](std::string_view) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  host->observe_callbacks(&count_allocations);

  // Renders `blocks` periods; the left and right channels of what the device got.
  std::uint64_t played = 0;
  auto play = [&](std::size_t blocks) {
    quillmar::testing::g_allocations = 0;
    host->render(blocks);
    EXPECT_EQ(quillmar::testing::g_allocations, 0u) << "at frame " << played;
    const auto samples = host->recorded().samples;
    std::vector<std::pair<float, float>> frames;
    for (std::size_t i = played * 2; i + 1 < samples.size(); i += 2) frames.emplace_back(samples[i], samples[i + 1]);
    played += blocks * kDevicePeriod;
    return frames;
  };

  auto before = play(4);
  for (std::size_t f = 0; f < before.size(); ++f) {
    ASSERT_EQ(before[f], std::make_pair(dry(f, 0), dry(f, 1))) << f;
  }

  ASSERT_TRUE(fast_fx_set_bypass(pan, false, manager));
  EXPECT_EQ(fast_fx_get_status(manager), (FastFxRealtimeStatus{"native-fx", std::nullopt, 1}));
  const std::uint64_t on_at = played;
  auto wet = play(4);
  EXPECT_EQ(wet[0].first, before.back().first) << "the ramp starts at the last frame played";
  for (std::size_t f = 239; f < wet.size(); ++f) {
    ASSERT_EQ(wet[f], std::make_pair(0.0f, dry(on_at + f, 1))) << f;
  }

  ASSERT_TRUE(fast_fx_disable_all(manager));
  const std::uint64_t off_at = played;
  auto after = play(4);
  EXPECT_EQ(after[0].first, 0.0f);
  for (std::size_t f = 239; f < after.size(); ++f) {
    ASSERT_EQ(after[f], std::make_pair(dry(off_at + f, 0), dry(off_at + f, 1))) << f;
  }
  host->observe_callbacks(nullptr);

  const auto metrics = fast_fx_get_metrics(manager);
  EXPECT_EQ(metrics.blocks, 12u);
  EXPECT_EQ(metrics.panics, 0u);
  EXPECT_EQ(metrics.active_nodes, 0u);
  EXPECT_EQ(fast_fx_get_status(manager), (FastFxRealtimeStatus{"passthrough", std::nullopt, 0}));
}

}  // namespace
}  // namespace quillmar::fast_fx_commands
