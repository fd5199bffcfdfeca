#pragma once
// An application state with the real backend on the fake output device and a list of
// generated tones, driven frame by frame as the window drives it: what the player's tests
// share.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/playback/playback_manager.h"
#include "core/playback/shared_track.h"
#include "gui/app/app_state.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::app::testing {

inline constexpr int kToneFrames = 48000;  // one second at 48 kHz

// The player's picture channels, as the start-up makes them.
inline void make_picture_channels(PlayerArea& player) {
  auto [waveform_tx, waveform_rx] = unbounded_channel<PlayerResultMsg<waveform::WaveformPeaks>>();
  player.player_waveform_tx = std::move(waveform_tx);
  player.player_waveform_rx = std::move(waveform_rx);
  auto [xray_tx, xray_rx] = unbounded_channel<PlayerResultMsg<xray::XRayWaveform>>();
  player.player_xray_tx = std::move(xray_tx);
  player.player_xray_rx = std::move(xray_rx);
}

inline std::vector<db::AssetRowDto> rows_of(const std::vector<std::string>& paths) {
  std::vector<db::AssetRowDto> rows(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) rows[i].path = paths[i];
  return rows;
}

class PlayerBackendTest : public backend::testing::BackendTest {
 protected:
  void SetUp() override {
    build();
    app_ = std::make_unique<QuillmarApp>();
    app_->backend = std::move(backend_);
    app_->player.clock = clock_;
    make_picture_channels(app_->player);
    files_ = backend::testing::write_tone_folder(home_.home() / "tones", 3, kToneFrames, [](int) -> std::uint16_t { return 2; });
    app_->list.rows = rows_of(files_);
  }

  void TearDown() override {
    app_.reset();
    EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  }

  // One frame's polls of the player's answers.
  void frame() {
    (void)app_->backend->poll_updates();
    poll_load_outcomes(*app_);
    apply_waveform_results(*app_);
    apply_xray_results(*app_);
  }

  // Frames until no load is pending.
  bool frames_until_loaded() {
    return quillmar::testing::wait_until([&] {
      frame();
      return !app_->player.transport.pending_load_path;
    });
  }

  std::shared_ptr<playback_engine::SharedTrack> track() {
    auto& manager = *app_->backend->core().playback;
    std::lock_guard lock(manager.active_mutex);
    return manager.active ? manager.active->track() : nullptr;
  }

  PlayerTransportState& transport() { return app_->player.transport; }

  // A pause takes effect once the device has played its fade-out.
  bool renders_until_paused(const std::shared_ptr<playback_engine::SharedTrack>& track) {
    return quillmar::testing::wait_until([&] {
      (void)audio_host_->render(1);
      return track->paused.load();
    });
  }

  std::unique_ptr<QuillmarApp> app_;
  std::vector<std::string> files_;
};

}  // namespace quillmar::app::testing
