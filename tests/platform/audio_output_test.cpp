#include "platform/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A stream that hands out one constant value and counts the frames it was asked for.
struct ConstantSource {
  float value = 0.0f;
  std::atomic<std::uint64_t> frames{0};
  OutputDataCallback handler() {
    return [this](const OutputBlock& block) {
      auto* out = static_cast<float*>(block.data);
      std::fill(out, out + block.frames * block.channels, value);
      frames += block.frames;
    };
  }
};

constexpr OutputConfig kStereo48k{.channels = 2, .sample_rate = 48000, .format = SampleFormat::F32, .buffer_frames = 256};

// A new playback opens its stream while the old one still plays. The dummy driver opens
// its device only once at a time and the disk driver writes one file: on both, the second
// stream shares the device, both are heard together, and the second plays on alone.
TEST(SdlAudioHostTest, ASecondStreamWhileTheFirstPlaysSharesTheDevice) {
  for (const std::string driver : {"dummy", "disk"}) {
    SCOPED_TRACE(driver);
    quillmar::testing::TempDir dir;
    quillmar::testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", driver);
    env.set("SDL_DISKAUDIOFILE", (dir.path() / "out.raw").string());
    auto host = make_sdl_audio_host();
    auto device = host->default_output_device();
    ASSERT_TRUE(device);
    ConstantSource first{.value = 0.25f};
    ConstantSource second{.value = 0.5f};
    auto a = host->build_output_stream(*device, kStereo48k, first.handler(), nullptr);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE((*a)->play());
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return first.frames >= 2048; }));
    auto b = host->build_output_stream(*device, kStereo48k, second.handler(), nullptr);
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE((*b)->play());
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return second.frames >= 2048; }));
    a->reset();
    const std::uint64_t alone_from = second.frames;
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return second.frames >= alone_from + 4096; }));
    b->reset();
    host.reset();
    if (driver != "disk") continue;
    // The file is one continuous output: the first alone, both mixed, the second alone.
    std::ifstream in(dir.path() / "out.raw", std::ios::binary);
    std::vector<float> samples;
    for (float sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) samples.push_back(sample);
    const auto first_at = [&](float value) {
      return std::find_if(samples.begin(), samples.end(), [&](float x) { return std::abs(x - value) < 1e-6f; });
    };
    const auto alone = first_at(0.25f), mixed = first_at(0.75f), last = first_at(0.5f);
    ASSERT_NE(alone, samples.end());
    ASSERT_NE(mixed, samples.end()) << "both streams were heard at once";
    ASSERT_NE(last, samples.end());
    EXPECT_LT(alone, mixed);
    EXPECT_LT(mixed, last);
    // The device may close on a block it had begun after the second stream went: what
    // counts is that the second alone follows the last mixed block.
    const auto is = [](float value) { return [value](float x) { return std::abs(x - value) < 1e-6f; }; };
    const auto last_mixed = std::find_if(samples.rbegin(), samples.rend(), is(0.75f)).base();
    EXPECT_NE(std::find_if(last_mixed, samples.end(), is(0.5f)), samples.end()) << "the second stream played on alone";
  }
}

// A device that plays at one rate and that the driver opens only once cannot open at
// another: the error says so with both rates and the driver's own reason.
TEST(SdlAudioHostTest, AnotherRateOnADeviceOpenedOnlyOnceIsNamed) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  ConstantSource source;
  auto open = host->build_output_stream(*device, kStereo48k, source.handler(), nullptr);
  ASSERT_TRUE(open) << open.error();
  ASSERT_TRUE((*open)->play());
  OutputConfig other = kStereo48k;
  other.sample_rate = 44100;
  auto refused = host->build_output_stream(*device, other, source.handler(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "输出设备已以 48000 Hz 打开，无法再以 44100 Hz 打开：Audio device already open");
  open->reset();
  EXPECT_TRUE(host->build_output_stream(*device, other, source.handler(), nullptr)) << "free again once closed";
}

// A driver that lists no output device (ALSA on a machine without a sound card) has no
// default device to open, rather than a nameless one that fails later with the driver's
// "No such file or directory".
TEST(SdlAudioHostTest, ADriverWithoutDevicesHasNoDefaultDevice) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "alsa");
  env.set("ALSA_CONFIG_PATH", "/dev/null");  // no configuration, so no card and no plug-in
  auto host = make_sdl_audio_host();
  auto devices = host->devices();
  if (devices && !devices->empty()) GTEST_SKIP() << "ALSA lists an output device here";
  EXPECT_FALSE(host->default_output_device().has_value());
}

// Test builds: each stream notes, once, when a block the device is handed first holds its
// sound, on the steady clock a benchmark in another process reads too; also a stream that
// joins a device another stream plays on.
TEST(SdlAudioHostTest, TestBuildsLogEachStreamsFirstAudibleBlockOnce) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the log is written only by builds with QUILLMAR_TEST_HOOKS";
#else
  quillmar::testing::TempDir folder;
  const auto log = folder.path() / "audible.log";
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  env.set("QUILLMAR_TEST_AUDIO_LOG", log.string());
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // Three silent blocks, then sound; when the sound was first rendered.
  struct LateSound {
    SampleFormat format;
    std::atomic<int> blocks{0};
    std::atomic<std::int64_t> audible_at{0};
  };
  auto handler = [&now_ns](LateSound& s) {
    return [&s, &now_ns](const OutputBlock& block) {
      const bool sound = s.blocks.fetch_add(1) >= 3;
      if (sound && s.audible_at.load() == 0) s.audible_at = now_ns();
      for (std::size_t i = 0; i < block.frames * block.channels; ++i) {
        if (s.format == SampleFormat::F32) static_cast<float*>(block.data)[i] = sound ? 0.25f : 0.0f;
        else static_cast<std::int16_t*>(block.data)[i] = sound ? 8192 : 0;
      }
    };
  };
  auto lines = [&] {
    std::vector<long long> times;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      long long steady_ns = 0;
      unsigned rate = 0, channels = 0;
      std::size_t frames = 0;
      EXPECT_EQ(std::sscanf(line.c_str(), "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu", &steady_ns,
                            &rate, &channels, &frames),
                4)
          << line;
      EXPECT_EQ(rate, 48000u);
      EXPECT_EQ(channels, 2u);
      EXPECT_GT(frames, 0u);
      times.push_back(steady_ns);
    }
    return times;
  };
  auto config = [](SampleFormat format) {
    return OutputConfig{.channels = 2, .sample_rate = 48000, .format = format, .buffer_frames = 256};
  };

  LateSound first{SampleFormat::F32};
  auto a = host->build_output_stream(*device, config(SampleFormat::F32), handler(first), nullptr);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE((*a)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return first.blocks >= 8; }));
  LateSound joining{SampleFormat::F32};
  auto b = host->build_output_stream(*device, config(SampleFormat::F32), handler(joining), nullptr);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE((*b)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return joining.blocks >= 8; }));
  const std::int64_t shared_end = now_ns();
  a->reset();
  b->reset();
  LateSound other_format{SampleFormat::I16};
  auto c = host->build_output_stream(*device, config(SampleFormat::I16), handler(other_format), nullptr);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE((*c)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return other_format.blocks >= 8; }));
  const std::int64_t end = now_ns();
  c->reset();

  const auto times = lines();
  ASSERT_EQ(times.size(), 3u) << "one line per stream, whatever else plays";
  EXPECT_GE(times[0], first.audible_at.load()) << "taken as the audible block goes to the device";
  EXPECT_LT(times[0], joining.audible_at.load()) << "the joining stream's silence before its sound is not its sound";
  EXPECT_GE(times[1], joining.audible_at.load());
  EXPECT_LE(times[1], shared_end);
  EXPECT_GE(times[2], other_format.audible_at.load());
  EXPECT_LE(times[2], end);
#endif
}

// The device a stream opened stays open for the next stream of its configuration, which
// finds it open; it closes only once no stream has played through it for the idle time.
TEST(SdlAudioHostTest, AStreamHandsItsDeviceToTheNextOneAndAnIdleDeviceCloses) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host({.idle_close = std::chrono::milliseconds(300)});
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  OutputConfig config = kStereo48k;
  config.buffer_frames = 0;
  for (int play = 0; play < 3; ++play) {
    ConstantSource source{.value = 0.25f};
    auto stream = host->build_output_stream(*device, config, source.handler(), nullptr);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ((*stream)->device_was_open(), play > 0) << play;
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= 1024; }));
  }
  DeviceCounts counts = host->device_counts();
  EXPECT_EQ(counts.opened, 1u);
  EXPECT_EQ(counts.handed_on, 2u);
  EXPECT_EQ(counts.open_now(), 1u) << "kept for the next stream";
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().closed == 1; }));
  EXPECT_EQ(host->device_counts().open_now(), 0u);
  // The next stream opens it again.
  ConstantSource source;
  auto again = host->build_output_stream(*device, config, source.handler(), nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE((*again)->device_was_open());
  EXPECT_EQ(host->device_counts().opened, 2u);
}

// At the start, PulseAudio's latency variable is put in place at the first period's three
// periods (16 ms at 48 kHz), so a device opening later only swaps its value; a second call
// changes nothing.
TEST(SdlAudioHostTest, TheStartPutsPulseAudiosLatencyIntoTheEnvironment) {
  quillmar::testing::ScopedEnv env;
  env.unset("PULSE_LATENCY_MSEC");
  prepare_audio_environment();
  ASSERT_NE(std::getenv("PULSE_LATENCY_MSEC"), nullptr);
  EXPECT_STREQ(std::getenv("PULSE_LATENCY_MSEC"), "16");
  env.set("PULSE_LATENCY_MSEC", "40");
  prepare_audio_environment();
  EXPECT_STREQ(std::getenv("PULSE_LATENCY_MSEC"), "40");
}

// The host's end, with one stream playing and another paused and both still held: every
// device closes at once (so neither is called back again), a play or a new stream is refused,
// and the streams go later without touching SDL (its audio subsystem is gone, the driver
// taken down once, by the host).
TEST(SdlAudioHostTest, ShutDownClosesEveryDeviceAndLeavesTheStreamsHeldHarmless) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  ConstantSource playing, paused;
  auto first = host->build_output_stream(*device, kStereo48k, playing.handler(), nullptr);
  auto second = host->build_output_stream(*device, kStereo48k, paused.handler(), nullptr);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->play() && (*second)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return playing.frames >= 1024 && paused.frames >= 1024; }));
  ASSERT_TRUE((*second)->pause());

  host->shut_down();
  // Closed: SDL's thread for the device has ended, so no handler runs again.
  EXPECT_EQ(host->device_counts().open_now(), 0u);
  EXPECT_EQ((*second)->play().error(), "the audio output has shut down");
  EXPECT_EQ(host->build_output_stream(*device, kStereo48k, playing.handler(), nullptr).error(),
            "the audio output has shut down");
  EXPECT_FALSE(host->devices());
  EXPECT_FALSE(host->default_output_device());
  host->shut_down();  // a second end does nothing
  ASSERT_TRUE((*first)->pause());
  first->reset();
  second->reset();
}

// A stream that leaves the buffer size to the host gets the low-latency period, not SDL's
// own default (4,096 frames at 48 kHz).
TEST(SdlAudioHostTest, ADeviceRunsAtTheFirstLowLatencyPeriod) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  OutputConfig config = kStereo48k;
  config.buffer_frames = 0;
  std::atomic<std::size_t> largest{0};
  std::atomic<std::size_t> calls{0};
  auto stream = host->build_output_stream(
      *device, config,
      [&](const OutputBlock& block) {
        largest = std::max(largest.load(), block.frames);
        ++calls;
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ((*stream)->period_frames(), kFirstPeriodFrames);
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return calls >= 4; }));
  EXPECT_EQ(largest.load(), kFirstPeriodFrames);
}

// A paused stream is called back no more, nor is its device while none of its streams
// plays; it plays on once asked.
TEST(SdlAudioHostTest, APausedStreamGetsNoCallbacks) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  ConstantSource source;
  auto stream = host->build_output_stream(*device, kStereo48k, source.handler(), nullptr);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= 1024; }));
  ASSERT_TRUE((*stream)->pause());
  const std::uint64_t paused_at = source.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a dozen periods
  EXPECT_EQ(source.frames.load(), paused_at);
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= paused_at + 1024; }));
}

// On a driver that opens its device once (dummy): a paused stream does not hold the device
// from the next one, and a stream that asks for another device or rate gets it, the idle
// device of the one before closing first.
TEST(SdlAudioHostTest, AnotherDeviceOrRateReopensOnADeviceOpenedOnlyOnce) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host();
  auto named = host->default_output_device();
  ASSERT_TRUE(named && named->name);
  AudioDevice unnamed = *named;  // the driver's default, not asked for by name
  unnamed.name.reset();
  OutputConfig at44 = kStereo48k;
  at44.sample_rate = 44100;
  struct Step {
    const AudioDevice* device;
    OutputConfig config;
  };
  ConstantSource paused;
  auto held = host->build_output_stream(*named, kStereo48k, paused.handler(), nullptr);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE((*held)->play());
  ASSERT_TRUE((*held)->pause());
  std::size_t opened = 1;
  for (const Step& step : {Step{named.operator->(), at44}, Step{&unnamed, at44}, Step{named.operator->(), kStereo48k}}) {
    ConstantSource source;
    auto stream = host->build_output_stream(*step.device, step.config, source.handler(), nullptr);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= 1024; }));
    EXPECT_EQ(host->device_counts().opened, ++opened);
    EXPECT_EQ(host->device_counts().open_now(), 1u);
  }
  // The paused stream, asked to play again, takes the device its configuration has now.
  ASSERT_TRUE((*held)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return paused.frames >= 1024; }));
}

// Streams asked for while their device closes (here it closes as soon as nothing plays
// through it), on drivers that open one device at a time: each plays, on the device handed
// on or opened again once the close is done, and none is left open.
TEST(SdlAudioHostTest, AStreamAskedForWhileItsDeviceClosesPlays) {
  for (const std::string driver : {"dummy", "disk"}) {
    SCOPED_TRACE(driver);
    quillmar::testing::TempDir dir;
    quillmar::testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", driver);
    env.set("SDL_DISKAUDIOFILE", (dir.path() / "out.raw").string());
    auto host = make_sdl_audio_host({.idle_close = std::chrono::milliseconds(0)});
    auto device = host->default_output_device();
    ASSERT_TRUE(device);
    constexpr std::size_t kStreams = 12;
    for (std::size_t i = 0; i < kStreams; ++i) {
      ConstantSource source{.value = 0.25f};
      auto stream = host->build_output_stream(*device, kStereo48k, source.handler(), nullptr);
      ASSERT_TRUE(stream) << i << ": " << stream.error();
      ASSERT_TRUE((*stream)->play());
      ASSERT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= 512; })) << i;
    }
    const DeviceCounts counts = host->device_counts();
    EXPECT_EQ(counts.opened + counts.handed_on, kStreams);
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().open_now() == 0; }));
  }
}

// A device that goes away while a stream plays (here the disk driver's pipe, closed by its
// reader) is reported once; the next stream opens another.
TEST(SdlAudioHostTest, ALostDeviceIsReportedAndTheNextStreamOpensAnother) {
  quillmar::testing::TempDir dir;
  const auto pipe = dir.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // A write to the pipe without its reader fails rather than ending the test process.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", pipe.string());
  env.set("SDL_DISKAUDIODELAY", "0");
  auto host = make_sdl_audio_host();
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  std::atomic<int> lost{0};
  ConstantSource first;
  auto stream = host->build_output_stream(*device, kStereo48k, first.handler(), [&](std::string_view) { ++lost; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  char buffer[65536];
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (void)!::read(reader, buffer, sizeof buffer);
    return first.frames >= 2048;
  }));
  ::close(reader);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (*stream)->poll_health();
    return lost.load() > 0;
  }));
  (*stream)->poll_health();
  EXPECT_EQ(lost.load(), 1) << "reported once";
  stream->reset();
  env.set("SDL_DISKAUDIOFILE", (dir.path() / "next.raw").string());
  ConstantSource second;
  auto next = host->build_output_stream(*device, kStereo48k, second.handler(), nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE((*next)->device_was_open());
  ASSERT_TRUE((*next)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return second.frames >= 2048; }));
  EXPECT_EQ(host->device_counts().opened, 2u);
  next->reset();
  host.reset();
  ::sigaction(SIGPIPE, &before, nullptr);
}

// Plays silence on a stream of its own whose data handler stalls for `stall` at the given
// calls (periods too late for a server), until `calls` periods have been asked for.
void play_with_stalls(AudioHost& host, const AudioDevice& device, const OutputConfig& config,
                      std::initializer_list<int> stalls_at, std::chrono::milliseconds stall, int calls,
                      std::uint32_t expected_period = 0) {
  std::atomic<int> asked{0};
  const std::vector<int> stalls(stalls_at);
  auto stream = host.build_output_stream(
      device, config,
      [&](const OutputBlock& block) {
        const int call = ++asked;
        if (std::find(stalls.begin(), stalls.end(), call) != stalls.end()) std::this_thread::sleep_for(stall);
        std::fill_n(static_cast<float*>(block.data), block.frames * block.channels, 0.0f);
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error();
  if (expected_period != 0) {
    EXPECT_EQ((*stream)->period_frames(), expected_period);
  }
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return asked >= calls; }));
}

// Periods that come too late for the server (here: a data handler that stalls, on a driver
// watched as a server's would be) give the device twice its period at its next opening,
// which it takes once nothing plays through it.
TEST(SdlAudioHostTest, LatePeriodsDoubleTheDevicesPeriod) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = make_sdl_audio_host({.watch_every_driver = true});
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  OutputConfig config = kStereo48k;
  config.buffer_frames = 0;
  play_with_stalls(*host, *device, config, {40, 80}, std::chrono::milliseconds(30), 120, kFirstPeriodFrames);
  EXPECT_GE(host->device_counts().underruns, 2u);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().opened == 2; }))
      << "the longer period's device opens before the next stream asks";
  std::atomic<std::size_t> frames{0};
  auto next = host->build_output_stream(*device, config, [&](const OutputBlock& block) { frames = block.frames; }, nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE((*next)->device_was_open());
  EXPECT_EQ((*next)->period_frames(), 2 * kFirstPeriodFrames);
  ASSERT_TRUE((*next)->play());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return frames.load() != 0; }));
  EXPECT_EQ(frames.load(), 2 * kFirstPeriodFrames);
}

// After underruns gave a device a longer period, the period comes back down one step at a
// time once the longer one has played a long enough run without an underrun, and without
// waiting for an idle close: the device open between sounds gives way, its replacement
// opened first.
TEST(SdlAudioHostTest, ALongerPeriodThatRanCleanGivesWayOnceNothingPlays) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  constexpr std::uint32_t kFirst = 1024;
  auto host = make_sdl_audio_host({.idle_close = std::chrono::minutes(10),
                                   .first_period_frames = kFirst,
                                   .watch_every_driver = true,
                                   .clean_run_for_shorter_period = std::chrono::milliseconds(1000)});
  auto device = host->default_output_device();
  ASSERT_TRUE(device);
  OutputConfig config = kStereo48k;
  config.buffer_frames = 0;
  play_with_stalls(*host, *device, config, {15, 35}, std::chrono::milliseconds(60), 50);
  ASSERT_GE(host->device_counts().underruns, 2u);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().opened == 2; }));
  // Plays `seconds` of sound on a stream of its own: the period it got, and whether the
  // device was open.
  auto play_for = [&](double seconds) -> std::pair<std::uint32_t, bool> {
    ConstantSource source;
    auto stream = host->build_output_stream(*device, config, source.handler(), nullptr);
    if (!stream) {
      ADD_FAILURE() << stream.error();
      return {0, false};
    }
    const std::pair<std::uint32_t, bool> got{(*stream)->period_frames(), (*stream)->device_was_open()};
    EXPECT_TRUE((*stream)->play());
    const auto frames = static_cast<std::uint64_t>(seconds * 48000.0);
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return source.frames >= frames; }));
    return got;
  };
  auto opened = [&](std::size_t n) {
    return quillmar::testing::wait_until([&] { return host->device_counts().opened == n; });
  };
  using Got = std::pair<std::uint32_t, bool>;
  EXPECT_EQ(play_for(0.1), (Got{2 * kFirst, true}));
  EXPECT_EQ(play_for(0.1), (Got{2 * kFirst, true})) << "too short a run to earn it";
  EXPECT_EQ(play_for(1.0), (Got{2 * kFirst, true}));
  ASSERT_TRUE(opened(3)) << "the shorter period's device opens once the longer one has run clean";
  EXPECT_EQ(play_for(0.05), (Got{kFirst, true}));
  EXPECT_EQ(play_for(1.2), (Got{kFirst, true}));
  EXPECT_EQ(play_for(0.05), (Got{kFirst, true})) << "the first period is the shortest";
  EXPECT_EQ(host->device_counts().opened, 3u);
}

}  // namespace
}  // namespace quillmar::platform
