// The radar scratch against the real engine: speed and direction follow the needle, a seek
// only for moves of 0.08 s or more, and the state of before the drag comes back at its end.
#include "gui/app/radar_scratch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/playback/shared_track.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using testing::PlayerBackendTest;

TEST(RadarScratchTest, WithoutABackendThePlayheadFollowsButNothingPlays) {
  QuillmarApp app;
  auto clock = std::make_shared<clock::ManualSteadyClock>();
  app.player.clock = clock;
  app.player.transport.playback_speed = 1.5f;
  begin_radar_scratch(app, 2.0);
  EXPECT_EQ(app.player.transport.playhead_seconds, 2.0);
  EXPECT_EQ(app.player.transport.playhead_anchor, (PlayheadAnchor{2.0, clock->now()}));
  EXPECT_FALSE(app.player.transport.is_playing);
  // A second begin during the drag is an update: what was saved stays.
  app.player.transport.playback_speed = 3.0f;
  app.player.transport.is_playing = true;
  clock->advance(20ms);
  begin_radar_scratch(app, 2.5);
  EXPECT_EQ(app.player.radar_scratch.saved_speed, 1.5f);
  EXPECT_FALSE(app.player.radar_scratch.saved_playing);
  EXPECT_EQ(app.player.radar_scratch.last_seconds, 2.5);
  EXPECT_EQ(app.player.radar_scratch.last_instant, clock->now());
  end_radar_scratch(app);
  EXPECT_FALSE(app.player.radar_scratch.last_instant);
  update_radar_scratch(app, 1.0);  // no scratch runs: a begin
  EXPECT_EQ(app.player.radar_scratch.saved_speed, 3.0f);
}

TEST_F(PlayerBackendTest, ScratchingTheLoadedFile) {
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  toggle_play(*app_);  // paused before the drag
  ASSERT_FALSE(transport().is_playing);
  auto loaded = track();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(renders_until_paused(loaded));

  // A scratch only jumps within what the ring holds: let the producer read the whole file.
  // A final total alone is not enough: a WAV's header states it before the frames are in.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    return loaded->buffer.is_eos() && loaded->buffer.ready_frames() >= loaded->buffer.total_frames();
  }));

  begin_radar_scratch(*app_, 0.5);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_FALSE(loaded->paused.load());
  EXPECT_EQ(loaded->speed_permille.load(), 120u);
  EXPECT_FALSE(loaded->reverse.load());
  EXPECT_EQ(loaded->stretch_algorithm.load(), playback_engine::kStretchVarispeed);

  struct Step {
    const char* what;
    std::chrono::milliseconds after;
    double to;
    std::uint32_t speed_permille;
    bool reverse;
    bool seeks;
  };
  // A one-second file: the turn's start lies between 0.99 and 0.
  const Step steps[] = {
      {"held still", 50ms, 0.5, 120, false, false},
      {"a slow move forward plays on without a seek", 100ms, 0.55, 500, false, false},
      {"backwards", 100ms, 0.1, 4500, true, true},
      {"back over the start of the turn", 100ms, 0.9, 2000, true, true},
      {"forward over it, too fast", 10ms, 0.3, 8000, false, true},
  };
  for (const auto& step : steps) {
    loaded->pending_seek_frame.store(playback_engine::kNoPendingSeek);
    clock_->advance(step.after);
    update_radar_scratch(*app_, step.to);
    EXPECT_EQ(transport().playhead_seconds, step.to) << step.what;
    EXPECT_EQ(loaded->speed_permille.load(), step.speed_permille) << step.what;
    EXPECT_EQ(loaded->reverse.load(), step.reverse) << step.what;
    EXPECT_EQ(loaded->pending_seek_frame.load() != playback_engine::kNoPendingSeek, step.seeks) << step.what;
  }

  end_radar_scratch(*app_);
  EXPECT_FALSE(transport().is_playing);
  EXPECT_TRUE(renders_until_paused(loaded));
  EXPECT_EQ(loaded->speed_permille.load(), 1000u);
  EXPECT_FALSE(loaded->reverse.load());
  EXPECT_EQ(loaded->stretch_algorithm.load(), playback_engine::kStretchPitchPreserving);
}

}  // namespace
}  // namespace quillmar::app
