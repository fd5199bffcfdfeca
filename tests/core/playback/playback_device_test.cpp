// What a playback does with its output device: a quiet track's stream is paused and a
// resume plays it at once, a stop continues a fade under way, and on the real SDL output
// the device is handed from playback to playback and outlives none of its uses.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include <fmt/format.h>

#include "core/playback/output_stream.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::playback_engine {
namespace {

using namespace std::chrono_literals;
namespace af = quillmar::testing::audio_files;
using testing::kTestRate;

// A 32-bit float WAV of one value on both channels.
void write_constant_wav(const std::filesystem::path& path, std::size_t frames, double value) {
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, kTestRate, 32)),
                                  af::chunk("data", af::float_bytes(std::vector<double>(frames * 2, value), 32))}));
}

class PlaybackDeviceTest : public testing::PlaybackHomeTest {
 protected:
  std::shared_ptr<SharedTrack> active_track() {
    std::lock_guard lock(manager_->active_mutex);
    return manager_->active ? manager_->active->track() : nullptr;
  }

  // The fake device's blocks until the stream thread has paused the stream: none plays.
  bool stream_pauses() {
    return quillmar::testing::wait_until([&] { return host_->render(1) == 0; });
  }
};

// A paused track's stream is paused, so the device calls nobody back for its silence, and
// a resume plays it again at once, not at the stream thread's next look; a track that has
// played to its end is paused too.
TEST_F(PlaybackDeviceTest, AQuietTrackPausesItsStreamAndAResumePlaysItAtOnce) {
  // The stream thread looks rarely: a resume that waited for it would not play the next block.
  PlaybackTimings timings = short_timings();
  timings.stream_poll = 10s;
  make_manager(host_, timings);
  auto track = play(0.2);
  ASSERT_TRUE(track);
  EXPECT_EQ(host_->render(2), 2u);
  ASSERT_TRUE(audio_pause(*manager_));
  host_->render(3);  // the 512-frame fade-out
  ASSERT_TRUE(track->paused.load());
  {
    std::lock_guard lock(manager_->active_mutex);
    manager_->active->wake_stream();
  }
  ASSERT_TRUE(stream_pauses());
  ASSERT_TRUE(audio_resume(*manager_));
  EXPECT_EQ(host_->render(1), 1u) << "the resume played the stream itself";
  // The device pulls until the track has played to its end; on a loaded machine the decoder
  // may fall behind, so the pulls go on until then rather than for a fixed number of blocks.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    host_->render(1);
    return track->paused.load();
  })) << "played to its end";
  {
    std::lock_guard lock(manager_->active_mutex);
    manager_->active->wake_stream();
  }
  EXPECT_TRUE(stream_pauses());
}

// A stop while a pause fades the sound out carries that fade on where it stands: starting
// the stop's own fade at full gain again would be heard as a step.
TEST_F(PlaybackDeviceTest, AStopDuringAPauseFadeGoesOnWithIt) {
  const auto path = dir_.path() / "loud.wav";
  write_constant_wav(path, 2 * kTestRate, 0.5);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  ASSERT_TRUE(track);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return track->buffer.ready_frames() >= kTestRate; }));
  host_->render(2);
  ASSERT_TRUE(audio_pause(*manager_));
  host_->render(1);  // half the pause's fade
  auto stop = std::async(std::launch::async, [&] { return audio_stop(*manager_); });
  while (stop.wait_for(5ms) != std::future_status::ready) host_->render(1);
  ASSERT_TRUE(stop.get());
  const auto samples = host_->recorded().samples;
  std::vector<float> left;
  for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
  const auto fade = std::find_if(left.begin(), left.end(), [](float x) { return x != 0.5f; });
  ASSERT_NE(fade, left.end());
  EXPECT_TRUE(std::is_sorted(fade, left.end(), std::greater<float>())) << "the gain never rises again";
  // Both halves of one 512-frame ramp: the sound is gone within 512 frames of the pause.
  const auto last_sound = std::find_if(left.rbegin(), left.rend(), [](float x) { return x != 0.0f; }).base();
  EXPECT_LE(last_sound - fade, 512);
}

// The real SDL output (its dummy driver opens a device only once): playbacks after one
// another, replacing one another, paused and stopped, run through one device, which closes
// once idle; no stream thread outlives its playback.
TEST_F(PlaybackDeviceTest, NoStreamThreadOrDeviceOutlivesItsUse) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  auto host = platform::make_sdl_audio_host({.idle_close = 300ms});
  make_manager(host);
  const auto path = dir_.path() / "tone.wav";
  af::write_pcm16_wav(path, kTestRate, 2);
  for (int i = 0; i < 4; ++i) {
    auto r = request(path);
    r.start_paused = i % 2 == 1;  // as the window loads a sound, paused, before it plays it
    auto played = audio_play_with_fast_fx(std::move(r));
    ASSERT_TRUE(played) << played.error();
    if (i == 1) {
      ASSERT_TRUE(audio_resume(*manager_));
    }
    if (i == 2) {
      ASSERT_TRUE(audio_stop(*manager_));
    }
  }
  EXPECT_EQ(running_stream_threads(), 1u) << "the playing one's";
  ASSERT_TRUE(audio_stop(*manager_));
  EXPECT_EQ(running_stream_threads(), 0u);
  const platform::DeviceCounts counts = host->device_counts();
  EXPECT_EQ(counts.opened, 1u);
  EXPECT_EQ(counts.handed_on, 3u);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().open_now() == 0; }));
  EXPECT_EQ(host->device_counts().closed, 1u);
}

// A second play while the first sound sits paused, on a driver that opens its device only
// once: the second plays.
TEST_F(PlaybackDeviceTest, ASecondPlayBesideAPausedSoundOnAOneDeviceDriver) {
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "dummy");
  make_manager(platform::make_sdl_audio_host());
  const auto first = dir_.path() / "first.wav";
  const auto second = dir_.path() / "second.wav";
  af::write_pcm16_wav(first, kTestRate, 2);
  af::write_pcm16_wav(second, kTestRate, 2);
  auto r = request(first);
  r.start_paused = true;
  ASSERT_TRUE(audio_play_with_fast_fx(std::move(r)));
  auto paused = active_track();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return paused->callback_ready.load(); }));
  auto played = audio_play_with_fast_fx(request(second));
  ASSERT_TRUE(played) << played.error();
  auto track = active_track();
  ASSERT_NE(track, paused);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return track->position_frames.load() > 4800; }));
}

// The SDL output whose default device plays at the rate the test sets: the system's output
// switched to another rate between two plays.
class RateSwitchingHost : public platform::AudioHost {
 public:
  explicit RateSwitchingHost(std::shared_ptr<platform::AudioHost> sdl) : sdl_(std::move(sdl)) {}
  void set_rate(std::uint32_t rate) { rate_ = rate; }

  Result<std::vector<platform::AudioDevice>> devices() override {
    auto device = default_output_device();
    if (!device) return std::vector<platform::AudioDevice>{};
    return std::vector<platform::AudioDevice>{*device};
  }
  std::optional<platform::AudioDevice> default_output_device() override {
    auto device = sdl_->default_output_device();
    if (device && device->default_output) device->default_output->sample_rate = rate_.load();
    return device;
  }
  Result<std::unique_ptr<platform::OutputStream>> build_output_stream(const platform::AudioDevice& device,
                                                                      const platform::OutputConfig& config,
                                                                      platform::OutputDataCallback data,
                                                                      platform::OutputErrorCallback error) override {
    return sdl_->build_output_stream(device, config, std::move(data), std::move(error));
  }
  platform::DeviceCounts device_counts() const override { return sdl_->device_counts(); }

 private:
  std::shared_ptr<platform::AudioHost> sdl_;
  std::atomic<std::uint32_t> rate_{kTestRate};
};

// A second play after the output went to another rate, on a driver that opens one device at
// a time (dummy) and on one that opens several (disk): the sound before, stopped or sitting
// paused, gives its device up and the second plays on a device opened at the new rate. The
// paused one's stream thread looks at it too rarely to have paused its stream by then. Then
// no stream thread outlives its playback and no device its use.
TEST_F(PlaybackDeviceTest, ASecondPlayAtAnotherRateBesideAPausedOrStoppedSoundOnAOneDeviceDriver) {
  struct Case {
    const char* driver;
    bool paused;  // else stopped
  };
  for (const Case& c : {Case{"dummy", true}, Case{"dummy", false}, Case{"disk", true}, Case{"disk", false}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.driver, c.paused ? "paused" : "stopped"));
    quillmar::testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", c.driver);
    env.set("SDL_DISKAUDIOFILE", (dir_.path() / "out.raw").string());
    auto host = std::make_shared<RateSwitchingHost>(platform::make_sdl_audio_host({.idle_close = 300ms}));
    PlaybackTimings timings = short_timings();
    timings.stream_poll = 10s;
    make_manager(host, timings);
    const auto first = dir_.path() / "first.wav";
    const auto second = dir_.path() / "second.wav";
    af::write_pcm16_wav(first, kTestRate, 2);
    af::write_pcm16_wav(second, kTestRate, 2);
    auto r = request(first);
    r.start_paused = c.paused;
    ASSERT_TRUE(audio_play_with_fast_fx(std::move(r)));
    auto before = active_track();
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return before->callback_ready.load(); }));
    if (!c.paused) {
      ASSERT_TRUE(audio_stop(*manager_));
    }
    host->set_rate(44100);
    auto played = audio_play_with_fast_fx(request(second));
    ASSERT_TRUE(played) << played.error();
    auto track = active_track();
    ASSERT_NE(track, before);
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return track->position_frames.load() > 4800; }));
    EXPECT_EQ(host->device_counts().opened, 2u);
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().open_now() == 1; }))
        << "the first rate's device closes";
    EXPECT_EQ(running_stream_threads(), 1u);
    ASSERT_TRUE(audio_stop(*manager_));
    EXPECT_EQ(running_stream_threads(), 0u);
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().open_now() == 0; }));
    // The next case's driver is taken up only once SDL's audio is shut down with this host.
    wait_for([] { return running_position_emitters() == 0 && running_audio_trace_monitors() == 0; });
    manager_.reset();
    app_ = {};
    if (std::string_view(c.driver) == "disk") {
      std::error_code ec;
      EXPECT_GT(std::filesystem::file_size(dir_.path() / "out.raw", ec), 0u) << "played on the disk driver";
      std::filesystem::remove(dir_.path() / "out.raw", ec);
    }
  }
}

// A device lost while a sound plays (the disk driver's pipe, closed by its reader) ends the
// playback with an error event; the next play opens a device again and plays. The lost one
// is closed, and after the stop no stream thread or device is left.
TEST_F(PlaybackDeviceTest, ADeviceLostMidPlayEndsThePlaybackAndTheNextPlayReopens) {
  const auto pipe = dir_.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  quillmar::testing::ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", pipe.string());
  auto host = platform::make_sdl_audio_host({.idle_close = 300ms});
  make_manager(host);
  const auto path = dir_.path() / "tone.wav";
  af::write_pcm16_wav(path, 5 * kTestRate, 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  char buffer[65536];
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (void)!::read(reader, buffer, sizeof buffer);
    return track->position_frames.load() > 4800;
  }));
  ::close(reader);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return track->stopped.load(); }));
  EXPECT_TRUE(quillmar::testing::wait_until([] {
    const auto errors = quillmar::testing::app_events("play.error");
    return std::ranges::any_of(errors, [](const auto& f) { return testing::event_field(f, "stage") == "output_stream"; });
  }));
  env.set("SDL_DISKAUDIOFILE", (dir_.path() / "next.raw").string());
  auto played = audio_play_with_fast_fx(request(path));
  ASSERT_TRUE(played) << played.error();
  auto next = active_track();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return next->position_frames.load() > 4800; }));
  EXPECT_EQ(host->device_counts().opened, 2u);
  ASSERT_TRUE(audio_stop(*manager_));
  EXPECT_EQ(running_stream_threads(), 0u);
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return host->device_counts().open_now() == 0; }));
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace quillmar::playback_engine
