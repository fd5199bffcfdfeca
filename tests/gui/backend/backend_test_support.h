#pragma once
// A backend built the way the window builds it, on a fresh home folder (the support
// folder and the start-up library live inside it), with a repaint handle that counts,
// the fake audio device, a hand-driven clock and no library-disk keep-alive (that thread
// would outlive the test by design).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/wav_writer.h"
#include "core/base/clock.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "gui/backend/request.h"
#include "platform/audio_output.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend::testing {

// Counts what the backend asked for.
class FakeRepaint final : public RepaintHandle {
 public:
  void request_repaint() override { immediate.fetch_add(1); }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    delayed.fetch_add(1);
    last_delay_ms.store(delay.count());
  }
  void request_repaint_at(std::chrono::steady_clock::time_point when) override {
    delayed.fetch_add(1);
    last_at.store(when);
  }
  std::atomic<std::size_t> immediate{0};
  std::atomic<std::size_t> delayed{0};
  std::atomic<long long> last_delay_ms{0};
  std::atomic<std::chrono::steady_clock::time_point> last_at{};  // of request_repaint_at
};

// A stereo 48 kHz output device.
inline platform::AudioDevice fake_output_device() {
  platform::AudioDevice device;
  device.name = "Desk";
  device.default_output = platform::OutputConfig{
      .channels = 2, .sample_rate = 48000, .format = platform::SampleFormat::F32, .buffer_frames = 256};
  return device;
}

class BackendTest : public ::testing::Test {
 protected:
  // Everything a test may change before build().
  BackendOptions default_options() {
    BackendOptions options;
    options.repaint = repaint_;
    options.playback.host = audio_host_;
    options.playback.timings.handshake = std::chrono::milliseconds(2000);
    options.playback.timings.fade_out_wait = std::chrono::milliseconds(5);
    options.clock = clock_;
    options.spawn_disk_keepalive = [this](auto, auto) { keepalive_starts_.fetch_add(1); };
    return options;
  }

  // Builds the backend and waits for the post-start-up thread, so that only the event
  // pump runs beside the test.
  void build(BackendOptions options) {
    auto built = Backend::create(std::move(options));
    ASSERT_TRUE(built) << built.error();
    backend_ = std::move(*built);
    ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }))
        << live_worker_count() << " backend threads run besides the event pump and the session monitor";
  }
  void build() { build(default_options()); }

  // Drops the backend and waits until every backend thread has ended.
  void drop_and_wait() {
    backend_.reset();
    EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == 0; }))
        << live_worker_count() << " backend threads still run after the drop";
  }

  void TearDown() override {
    if (backend_) drop_and_wait();
  }

  // Emits through the application handle and waits until the event pump has forwarded
  // every event (one repaint each).
  void emit_all(const std::vector<std::pair<std::string, nlohmann::json>>& events) {
    const auto target = repaint_->immediate.load() + events.size();
    for (const auto& [name, payload] : events) ASSERT_TRUE(backend_->app().emit(name, payload));
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return repaint_->immediate.load() >= target; }));
  }

  Backend& backend() { return *backend_; }

  quillmar::testing::ScopedHome home_;
  std::shared_ptr<FakeRepaint> repaint_ = std::make_shared<FakeRepaint>();
  std::shared_ptr<platform::FakeAudioHost> audio_host_ =
      std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{fake_output_device()});
  std::shared_ptr<clock::ManualSteadyClock> clock_ = std::make_shared<clock::ManualSteadyClock>();
  std::atomic<int> keepalive_starts_{0};
  std::unique_ptr<Backend> backend_;
};

// A folder of short 24-bit tones at 48 kHz, each a different pitch ("tone N.wav");
// `channels_of(i)` gives the channel count of file i.
inline std::vector<std::string> write_tone_folder(const std::filesystem::path& folder, int count, int frames,
                                                  const std::function<std::uint16_t(int)>& channels_of) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto path = folder / ("tone " + std::to_string(i) + ".wav");
    const std::uint16_t channels = channels_of(i);
    auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, channels);
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) break;
    for (int frame = 0; frame < frames; ++frame) {
      const float sample = 0.25F * static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 110.0 * i) * frame / 48000.0));
      for (int channel = 0; channel < channels; ++channel) EXPECT_TRUE(audio_convert::write_pcm24_sample(*writer, sample));
    }
    EXPECT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
    paths.push_back(path.string());
  }
  return paths;
}

}  // namespace quillmar::backend::testing
