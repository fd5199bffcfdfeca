/*
 * Checks how output devices are listed, found by name and driven with a short test tone, mostly
 * against a fake host whose devices and failures are set by the test. Small builders make the
 * device records and tone requests that go into the code under test. The tone's length, its
 * waveform and the conversion to 16-bit samples are checked on plain values and vectors, without a
 * stream. The last two tests run the whole path of lookup, stream build and start, first with a
 * failure forced at each stage and then through SDL.
 */
#include "core/playback/output_devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace quillmar::playback_engine {
namespace {

using platform::AudioDevice;
using platform::OutputConfig;
using platform::SampleFormat;

OutputConfig channels_config(std::uint16_t channels) {
  OutputConfig config;
  config.channels = channels;
  return config;
}

// Without a channel count the device gets no default configuration, and it then counts as an
// output only if supported_outputs holds something.
AudioDevice output(std::optional<std::string> name, std::optional<std::uint16_t> channels,
                   std::vector<std::optional<std::string>> ports = {}) {
  AudioDevice d;
  d.name = std::move(name);
  if (channels) d.default_output = channels_config(*channels);
  d.port_names = std::move(ports);
  return d;
}

TestToneRequest tone(std::string device = "", std::uint64_t duration_ms = 50) {
  TestToneRequest request;
  request.device = std::move(device);
  request.duration_ms = duration_ms;
  return request;
}

TEST(OutputDevicesTest, ListSkipsUnusableAndDuplicateDevicesAndNamesPorts) {
  AudioDevice supported_only = output("Supported", std::nullopt);
  supported_only.supported_outputs.push_back(channels_config(6));
  // Unusable port names are replaced by their one-based position, not by a running count of
  // replacements: "Left" holds port 1, so the next three become Analogue 2 to 4.
  platform::FakeAudioHost host({
      output("Desk", 4, {"Left", "", std::string("\xff\xfe"), " \t"}),
      output("Desk", 8),              // a second device of the same name: the first wins
      output(std::nullopt, 2),        // no readable name
      output("Input only", std::nullopt),
      supported_only,                 // no default configuration: 2 channels
  });
  const std::vector<OutputDeviceInfo> expected = {
      {"Desk", "Desk", "audiooutput", {"Left", "Analogue 2", "Analogue 3", "Analogue 4"}},
      {"Supported", "Supported", "audiooutput", {"Analogue 1", "Analogue 2"}},
  };
  EXPECT_EQ(list_output_devices(host), expected);
  host.fail_enumeration("broken");
  EXPECT_TRUE(list_output_devices(host).empty());
}

TEST(OutputDevicesTest, DefaultPortNames) {
  // Zero channels still give one name, so a caller never gets an empty port list from this count.
  EXPECT_EQ(default_output_port_names(0), std::vector<std::string>{"Analogue 1"});
  EXPECT_EQ(default_output_port_names(4),
            (std::vector<std::string>{"Analogue 1", "Analogue 2", "Analogue 3", "Analogue 4"}));
}

TEST(OutputDevicesTest, LookupTrimsAndComparesExactly) {
  // The second argument is the index of the default device, here "Studio Out".
  platform::FakeAudioHost host({output("Studio Out", 2), output("Input only", std::nullopt)}, 0);
  struct Case {
    std::string name;
    std::string result;  // the found device's name, or the error
  } cases[] = {
      {"  Studio Out\u3000", "Studio Out"},
      {"", "Studio Out"},
      {"studio out", "找不到音频输出设备：studio out"},
      {"Input only", "找不到音频输出设备：Input only"},
  };
  // The padded name ends in an ideographic space, so trimming must cover more than ASCII blanks.
  // Case is significant, and a device without an output is reported as not found even when its
  // name matches.
  for (const auto& c : cases) {
    auto found = find_output_device(host, c.name);
    EXPECT_EQ(found ? *found->name : found.error(), c.result) << c.name;
  }
  platform::FakeAudioHost empty({}, std::nullopt);
  EXPECT_EQ(find_output_device(empty, " ").error(), "没有可用的音频输出设备");
}

TEST(OutputDevicesTest, ToneLengthIsLimited) {
  // The length is held between 50 ms and 5 s: at 48000 Hz, 20 ms would be 960 frames but gives
  // 2400, and 10000 ms gives 240000. In between it is plain arithmetic, 700 ms being 33600 frames.
  // A rate of 0 still yields one frame.
  const std::tuple<std::uint64_t, std::uint32_t, std::uint64_t> cases[] = {
      {20, 48000, 2400}, {10000, 48000, 240000}, {700, 48000, 33600}, {700, 0, 1}};
  for (auto [ms, rate, frames] : cases) EXPECT_EQ(test_tone_frames(ms, rate), frames) << ms << " " << rate;
}

TEST(OutputDevicesTest, ToneFillsRoutedChannelsAndClampsItsParameters) {
  std::atomic<std::uint64_t> counter{0};
  std::vector<float> block(8);  // 4 stereo frames
  // At a rate of 80 a 20 Hz tone moves a quarter cycle per frame, so the three tone frames are
  // about 0, 1 and 0. The middle one would reach 2 if the gain were not limited.
  fill_test_tone_f32(block, 2, counter, 3, 80, 5.0, 2.0f, ChannelRoutes{0, std::nullopt});
  for (std::size_t k = 0; k < 4; ++k) {
    // 5 Hz plays at 20 Hz, gain 2 at full scale; frame 3 is past the tone's end.
    const float expected = k < 3 ? static_cast<float>(std::sin(2.0 * M_PI * 20.0 * k / 80.0)) : 0.0f;
    EXPECT_FLOAT_EQ(block[k * 2], expected) << k;
    EXPECT_EQ(block[k * 2 + 1], 0.0f) << "an empty route is silent";
  }
  // The counter moves by the whole block, including the silent frame after the tone's end.
  EXPECT_EQ(counter.load(), 4u);
  // One sample cannot hold a stereo frame, so the block must be left as it was.
  std::vector<float> too_small(1, 9.0f);
  fill_test_tone_f32(too_small, 2, counter, 3, 80, 1000, 1, std::nullopt);
  EXPECT_EQ(too_small[0], 9.0f);
}

TEST(OutputDevicesTest, SixteenBitConversionTruncatesAfterTheClamp) {
  const std::vector<float> samples = {-2.0f, -1.0f, -0.5f, 0.0f, 0.99999f, 1.0f, 3.0f};
  std::vector<std::int16_t> signed_out(samples.size());
  // Scaling is by 32767 on both sides, so -32768 is not produced. Truncation goes towards zero:
  // -0.5 gives -16383.5 and is stored as -16383.
  write_output_samples(samples, {signed_out.data(), samples.size(), 1, SampleFormat::I16});
  EXPECT_EQ(signed_out, (std::vector<std::int16_t>{-32767, -32767, -16383, 0, 32766, 32767, 32767}));
  std::vector<std::uint16_t> unsigned_out(samples.size());
  // Unsigned output maps x to (x * 0.5 + 0.5) * 65535 and drops the fraction, so silence is
  // 32767.5 stored as 32767.
  write_output_samples(samples, {unsigned_out.data(), samples.size(), 1, SampleFormat::U16});
  EXPECT_EQ(unsigned_out, (std::vector<std::uint16_t>{0, 0, 16383, 32767, 65534, 65535, 65535}));
}

TEST(OutputDevicesTest, TestToneReportsEachStageFailure) {
  platform::FakeAudioHost host({output("Out", 2)});
  host.fail_build("refused");
  EXPECT_EQ(audio_play_test_tone(host, tone()).error(), "创建测试音输出流失败：refused");
  host.fail_build("");
  // The build failure is cleared before this one is set, because a refused build would end the
  // call before the stream is started.
  host.fail_play("busy");
  EXPECT_EQ(audio_play_test_tone(host, tone()).error(), "启动测试音输出流失败：busy");
  host.fail_play("");
  EXPECT_EQ(audio_play_test_tone(host, tone("Elsewhere")).error(), "找不到音频输出设备：Elsewhere");
  ASSERT_TRUE(audio_play_test_tone(host, tone()));
  EXPECT_EQ(host.streams_alive(), 0u) << "the stream is dropped after the tone";
}

// The real SDL2 output with the dummy driver plays the tone to its end.
TEST(OutputDevicesTest, TestTonePlaysOnTheSdlDummyDriver) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto host = platform::make_sdl_audio_host();
  EXPECT_TRUE(audio_play_test_tone(*host, tone()));
}

}  // namespace
}  // namespace quillmar::playback_engine
