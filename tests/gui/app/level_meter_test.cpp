// The player's level bars: the loudest point around the playhead, per shown channel, eased
// up in 34 ms and down in 130 ms, zero at once when nothing is loaded.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/app/app_state.h"
#include "gui/app/level_meter.h"

namespace quillmar::app {
namespace {

class LevelMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    waveform::WaveformPeaks peaks;
    // 360 points a channel: the window is two points either side.
    peaks.peaks.assign(2, std::vector<float>(360, 0.0f));
    peaks.peaks[0][180] = 0.25f;  // the middle of channel 0
    peaks.peaks[1][0] = 0.81f;    // the start of channel 1
    peaks.duration = 2.0;
    app_.player.player_waveform = std::make_pair(std::string("/a.wav"), peaks);
    auto& t = app_.player.transport;
    t.loaded_path = "/a.wav";
    t.is_playing = true;
    t.duration_seconds = 2.0;
    t.playhead_seconds = 1.0;
  }
  QuillmarApp app_;
};

TEST_F(LevelMeterTest, TargetsAreTheRootOfTheLoudestPointAroundThePlayhead) {
  auto targets = meter_targets(app_);
  EXPECT_FLOAT_EQ(targets[0], 0.5f);
  EXPECT_FLOAT_EQ(targets[1], 0.0f);
  EXPECT_FLOAT_EQ(targets[2], 0.0f) << "a channel the file does not have";

  app_.player.transport.reverse_playback = true;
  app_.player.transport.playhead_seconds = 2.0;  // reverse at the end reads the start
  EXPECT_FLOAT_EQ(meter_targets(app_)[1], 0.9f);

  app_.player.transport.selected_channels = {0};
  EXPECT_FLOAT_EQ(meter_targets(app_)[1], 0.0f) << "only the selected channels show";

  app_.player.transport.is_playing = false;
  EXPECT_FLOAT_EQ(meter_targets(app_)[0], 0.0f);
}

TEST_F(LevelMeterTest, LevelsRiseFastFallSlowAndDropAtOnceWithNothingLoaded) {
  update_meter_levels(app_, 34.0);
  EXPECT_NEAR(app_.player.transport.meter_levels[0], 0.5 * (1.0 - std::exp(-1.0)), 1e-6);

  app_.player.transport.meter_levels[0] = 1.0f;
  update_meter_levels(app_, 130.0);  // held to 100 ms
  EXPECT_NEAR(app_.player.transport.meter_levels[0], 1.0 + (1.0 - std::exp(-100.0 / 130.0)) * (0.5 - 1.0), 1e-6);

  app_.player.transport.is_playing = false;
  app_.player.transport.loaded_path.reset();
  update_meter_levels(app_, 16.0);
  EXPECT_EQ(app_.player.transport.meter_levels[0], 0.0f);
}

}  // namespace
}  // namespace quillmar::app
