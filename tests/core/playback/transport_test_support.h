#pragma once
// A library home with a playback manager on the fake device (stereo, 48 kHz, 256-frame
// periods), for the tests of the transport, the position events and the output capture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/callback_metrics.h"
#include "core/playback/position_events.h"
#include "core/playback/playback_manager.h"
#include "core/preview/play_commands.h"
#include "core/playback/playback_trace.h"
#include "core/playback/transport_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/app_event_log.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::playback_engine::testing {

inline constexpr std::uint32_t kTestRate = 48000;
inline constexpr std::size_t kTestPeriod = 256;

inline platform::AudioDevice desk(std::uint16_t channels = 2, platform::SampleFormat format = platform::SampleFormat::F32) {
  platform::AudioDevice d;
  d.name = "Desk";
  d.default_output = platform::OutputConfig{.channels = channels, .sample_rate = kTestRate, .format = format,
                                            .buffer_frames = kTestPeriod};
  return d;
}

// One line of the playback trace log.
struct TraceLine {
  std::uint64_t stream_id = 0;
  std::string event;
  std::string message;
};

class PlaybackHomeTest : public quillmar::testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = *resolver;
    host_ = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{desk()});
    make_manager(host_);
  }

  // The position emitter holds the application handle until its playback stops.
  void TearDown() override {
    if (manager_) (void)audio_stop(*manager_);
    wait_for([] { return running_position_emitters() == 0 && running_audio_trace_monitors() == 0; });
  }

  void make_manager(std::shared_ptr<platform::AudioHost> host, PlaybackTimings timings = short_timings(),
                    std::function<bool(std::string_view)> is_network_path = nullptr) {
    manager_ = std::make_shared<PlaybackManager>(PlaybackEnvironment{.host = std::move(host),
                                                                     .timings = timings,
                                                                     .is_network_path = std::move(is_network_path)});
    app_ = app_runtime::AppHandle::builder().manage(shared_db()).manage(resolver_).manage(manager_).build();
  }

  static PlaybackTimings short_timings() {
    PlaybackTimings t;
    t.handshake = std::chrono::milliseconds(10000);  // a loaded machine may start the stream thread late
    t.stream_poll = std::chrono::milliseconds(2);
    return t;
  }

  PlayRequest request(const std::filesystem::path& path) {
    return PlayRequest{.app = app_, .manager = manager_, .dsp_rack = nullptr, .fast_fx = nullptr,
                       .path = path.string(), .start_seconds = std::nullopt, .start_paused = false,
                       .output_device = std::nullopt, .stretch_algorithm = std::nullopt, .reverse = false,
                       .plugins = {}, .request_id = ++request_ids_, .generation = 0, .controls = std::nullopt,
                       .play_on_activation = {}};
  }

  // A 16-bit WAV of `seconds` in the temporary folder, played from its start.
  std::shared_ptr<SharedTrack> play(double seconds, std::uint16_t channels = 2, std::string name = "tone.wav") {
    const auto path = dir_.path() / name;
    quillmar::testing::audio_files::write_pcm16_wav(path, static_cast<std::size_t>(seconds * kTestRate), channels);
    auto played = audio_play_with_fast_fx(request(path));
    EXPECT_TRUE(played) << played.error();
    std::lock_guard lock(manager_->active_mutex);
    return manager_->active ? manager_->active->track() : nullptr;
  }

  // A condition that never holds fails the test: waiting out the patience silently would
  // only make the test slow.
  static void wait_for(const std::function<bool()>& done) {
    if (!quillmar::testing::wait_until(done)) ADD_FAILURE() << "the condition waited for never held";
  }

  // The messages of one trace event, in order, once the log writer has caught up.
  static std::vector<std::string> trace_messages(std::string_view event) {
    diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
    std::ifstream in(quillmar::testing::diagnostic_logs_folder() / kAudioTraceFileName);
    std::vector<std::string> found;
    const std::string marker = " event=" + std::string(event) + " ";
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find(marker); at != std::string::npos) found.push_back(line.substr(at + marker.size()));
    }
    return found;
  }

  // Every line of the trace log after the header, in order.
  static std::vector<TraceLine> trace_lines() {
    diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
    std::ifstream in(quillmar::testing::diagnostic_logs_folder() / kAudioTraceFileName);
    std::vector<TraceLine> found;
    for (std::string line; std::getline(in, line);) {
      const auto stream = line.find(" stream_id=");
      const auto event = line.find(" event=");
      if (stream == std::string::npos || event == std::string::npos) continue;
      const auto name_end = line.find(' ', event + 7);
      found.push_back({std::stoull(line.substr(stream + 11, event - stream - 11)),
                       line.substr(event + 7, name_end - event - 7),
                       name_end == std::string::npos ? "" : line.substr(name_end + 1)});
    }
    return found;
  }

  quillmar::testing::TempDir dir_;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  std::shared_ptr<platform::FakeAudioHost> host_;
  std::shared_ptr<PlaybackManager> manager_;
  app_runtime::AppHandle app_;
  std::uint64_t request_ids_ = 0;
};

inline std::string event_field(const quillmar::testing::AppEventFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "<absent>";
}

}  // namespace quillmar::playback_engine::testing
