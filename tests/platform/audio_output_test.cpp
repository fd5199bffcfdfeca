#include "platform/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::platform {
namespace {

AudioDevice device(std::string name, std::uint16_t channels = 2) {
  AudioDevice d;
  d.name = std::move(name);
  d.default_output = OutputConfig{.channels = channels, .sample_rate = 48000, .format = SampleFormat::F32, .buffer_frames = 0};
  return d;
}

int observed_calls = 0;
bool inside_callback = false;

TEST(FakeAudioHostTest, RendersEveryPlayingStreamAndRecordsTheirSum) {
  FakeAudioHost host({device("A")});
  std::uint64_t calls = 0;
  auto make = [&](float value, SampleFormat format) {
    return host.build_output_stream(
        *host.default_output_device(), OutputConfig{.channels = 2, .sample_rate = 48000, .format = format, .buffer_frames = 4},
        [&calls, value](const OutputBlock& block) {
          ++calls;
          EXPECT_TRUE(inside_callback);
          for (std::size_t i = 0; i < block.frames * block.channels; ++i) {
            if (block.format == SampleFormat::F32) static_cast<float*>(block.data)[i] = value;
            if (block.format == SampleFormat::I16) static_cast<std::int16_t*>(block.data)[i] = 16384;
          }
        },
        nullptr);
  };
  host.observe_callbacks([](bool entering) {
    inside_callback = entering;
    observed_calls += entering ? 1 : 0;
  });
  auto first = make(0.5f, SampleFormat::F32);
  ASSERT_TRUE(first);
  EXPECT_EQ(host.render(3), 0u) << "nothing plays before play()";
  ASSERT_TRUE((*first)->play());
  EXPECT_EQ(host.render(2), 2u);
  auto second = make(0.25f, SampleFormat::F32);
  ASSERT_TRUE((*second)->play());
  host.render(1);
  auto third = make(0.0f, SampleFormat::I16);  // another format: the newest decides the block
  ASSERT_TRUE((*third)->play());
  host.render(1);
  const auto recorded = host.recorded();
  EXPECT_EQ(recorded.blocks, 4u);
  ASSERT_EQ(recorded.samples.size(), 32u);
  EXPECT_EQ(recorded.samples[0], 0.5f);
  EXPECT_EQ(recorded.samples[16], 0.75f) << "two playing streams are mixed";
  EXPECT_NEAR(recorded.samples[24], 16384.0f / 32767.0f, 1e-6);
  EXPECT_EQ(host.rendered_frames(), 16u);
  EXPECT_EQ(calls, 5u);
  EXPECT_EQ(observed_calls, 5);
  EXPECT_FALSE(inside_callback);
  second->reset();
  third->reset();
  EXPECT_EQ(host.streams_alive(), 1u);
  EXPECT_EQ(host.streams_built(), 3u);
}

TEST(FakeAudioHostTest, RenderingWithoutKeepingTheRecordStillCountsTheDeviceClock) {
  FakeAudioHost host({device("A")});
  std::uint64_t calls = 0;
  auto stream = host.build_output_stream(
      *host.default_output_device(), OutputConfig{.channels = 2, .sample_rate = 48000, .format = SampleFormat::F32, .buffer_frames = 4},
      [&calls](const OutputBlock&) { ++calls; }, nullptr);
  ASSERT_TRUE(stream && (*stream)->play());
  host.keep_recording(false);
  host.render(3);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(host.rendered_frames(), 12u);
  EXPECT_TRUE(host.recorded().samples.empty());
  host.keep_recording(true);
  host.render(1);
  EXPECT_EQ(host.recorded().samples.size(), 8u);
}

TEST(FakeAudioHostTest, InjectedFailuresAndDisconnects) {
  FakeAudioHost host({device("A")});
  host.fail_build("no device");
  EXPECT_EQ(host.build_output_stream(device("A"), {}, [](const OutputBlock&) {}, nullptr).error(), "no device");
  host.fail_build("");
  std::string lost;
  auto stream = host.build_output_stream(device("A"), {}, [](const OutputBlock&) {},
                                         [&](std::string_view text) { lost = text; });
  ASSERT_TRUE(stream);
  host.fail_play("busy");
  EXPECT_EQ((*stream)->play().error(), "busy");
  host.fail_play("");
  ASSERT_TRUE((*stream)->play());
  host.disconnect("gone");
  EXPECT_EQ(lost, "gone");
  EXPECT_EQ(host.render(1), 0u) << "a lost device renders nothing";
  host.fail_enumeration("broken");
  EXPECT_FALSE(host.devices());
}

// The real SDL2 output with the dummy driver: a stream opens, pulls blocks and closes.
TEST(SdlAudioHostTest, DummyDriverPullsBlocks) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  std::atomic<std::uint64_t> frames{0};
  auto stream = host->build_output_stream(
      *device, OutputConfig{.channels = 2, .sample_rate = 48000, .format = SampleFormat::F32, .buffer_frames = 256},
      [&](const OutputBlock& block) {
        EXPECT_EQ(block.channels, 2u);
        frames += block.frames;
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  (void)quillmar::testing::wait_until([&] { return frames >= 4800; });
  (*stream)->poll_health();
  stream->reset();
  EXPECT_GE(frames.load(), 4800u);
}

// Test builds: each stream notes, once, when its callback first hands the device a buffer
// that is not silent, on the steady clock a benchmark in another process reads too.
TEST(SdlAudioHostTest, TestBuildsLogEachStreamsFirstAudibleBufferOnce) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the log is written only by builds with QUILLMAR_TEST_HOOKS";
#else
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  quillmar::testing::TempDir folder;
  const auto log = folder.path() / "audible.log";
  ::setenv("QUILLMAR_TEST_AUDIO_LOG", log.c_str(), 1);
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
    // Three silent buffers, then sound: the line names the first audible one.
    std::atomic<int> blocks{0};
    std::atomic<std::int64_t> audible_at{0};
    auto stream = host->build_output_stream(
        *device, OutputConfig{.channels = 2, .sample_rate = 48000, .format = format, .buffer_frames = 256},
        [&](const OutputBlock& block) {
          const bool sound = blocks.fetch_add(1) >= 3;
          if (sound && audible_at.load() == 0) audible_at = now_ns();
          for (std::size_t i = 0; i < block.frames * block.channels; ++i) {
            if (format == SampleFormat::F32) static_cast<float*>(block.data)[i] = sound ? 0.25f : 0.0f;
            else static_cast<std::int16_t*>(block.data)[i] = sound ? 8192 : 0;
          }
        },
        nullptr);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return blocks >= 8; }));
    const std::int64_t after = now_ns();
    stream->reset();
    std::ifstream in(log);
    std::string line;
    std::string last;
    int lines = 0;
    while (std::getline(in, line)) {
      last = line;
      ++lines;
    }
    EXPECT_EQ(lines, format == SampleFormat::F32 ? 1 : 2) << "one line per stream";
    long long steady_ns = 0;
    unsigned rate = 0, channels = 0;
    std::size_t frames = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu", &steady_ns, &rate,
                          &channels, &frames),
              4)
        << last;
    EXPECT_GE(steady_ns, audible_at.load()) << "taken as the audible buffer goes to the device";
    EXPECT_LE(steady_ns, after);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    EXPECT_GT(frames, 0u);
  }
  ::unsetenv("QUILLMAR_TEST_AUDIO_LOG");
#endif
}

}  // namespace
}  // namespace quillmar::platform
