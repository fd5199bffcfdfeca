// The transport bar's pure rules: read-outs, the speed slider's ends, the reverse restart,
// the shuffle's pick and whether a render has anything to do.
#include "gui/models/transport_rules.h"

#include <gtest/gtest.h>

namespace quillmar::app {
namespace {

TEST(TransportRules, ReadOuts) {
  // A zero duration is a valid input and still gives both halves of the read-out.
  EXPECT_EQ(transport_time_text(0, 0), "00:00 / 00:00");
  // Seconds are cut, not rounded: 61.9 reads 01:01. Minutes run on past 59, so 4500 s is 75:00.
  EXPECT_EQ(transport_time_text(61.9, 4500.0), "01:01 / 75:00") << "a 75-minute file has no hours field";
  // A negative position counts as zero, and 5.5 s drops its half second.
  EXPECT_EQ(transport_time_text(-3, 5.5), "00:00 / 00:05");
  EXPECT_EQ(volume_text(50.0f), "50%");
  EXPECT_EQ(speed_text(1.0f), "1.00x");
  EXPECT_EQ(speed_text(1.5f), "1.50x");
}

TEST(TransportRules, SpeedSliderEndsAndCentre) {
  EXPECT_EQ(slider_to_speed(speed_slider_min()), 0.1f);
  EXPECT_EQ(slider_to_speed(speed_slider_max()), 4.0f);
  // Slider values beyond the left end clamp to the slowest speed, 0.1.
  EXPECT_EQ(slider_to_speed(-10.0f), 0.1f);
  EXPECT_EQ(speed_to_slider(1.0f), 0.0f);
  EXPECT_EQ(slider_to_speed(0.0f), 1.0f);
  // Speed 0 lies below the range, so it lands on the slider's left end.
  EXPECT_EQ(speed_to_slider(0.0f), speed_slider_min());
}

// The handle's travel: its ends and middle exact, and most of it near 1.00x.
TEST(TransportRules, SpeedSliderTravelAndFineDrags) {
  EXPECT_EQ(speed_at_slider_position(-1.0f), 0.1f);
  EXPECT_EQ(speed_at_slider_position(1.0f), 4.0f);
  EXPECT_EQ(speed_at_slider_position(0.0f), 1.0f);
  EXPECT_EQ(speed_slider_position(1.0f), 0.0f);
  EXPECT_EQ(speed_slider_position(4.0f), 1.0f);
  EXPECT_EQ(speed_slider_position(0.1f), -1.0f);
  for (float speed : {0.25f, 0.5f, 0.9f, 1.1f, 1.5f, 2.0f, 3.0f}) {
    // The two functions must undo each other. A small tolerance is allowed here, while the ends
    // and the middle above must match exactly.
    EXPECT_NEAR(speed_at_slider_position(speed_slider_position(speed)), speed, 1e-4f) << speed;
  }
  // Half the travel to the right end stays below 1.2x, half to the left above 0.7x.
  EXPECT_LT(speed_at_slider_position(0.5f), 1.2f);
  EXPECT_GT(speed_at_slider_position(-0.5f), 0.7f);
  struct Fine {
    float from, points, speed;
  };
  // One point of drag is worth 0.01x: 25 points take 1.0 to 1.25, and -7 take 2.5 to 2.43.
  // Overshoot clamps, so 3.95 plus 0.40 stops at 4.0 and 0.15 minus 0.30 at 0.1. The last row
  // shows the result landing on a hundredth, with 0.4 of a point too little to reach 1.24.
  const Fine fine[] = {{1.0f, 25, 1.25f}, {2.5f, -7, 2.43f}, {3.95f, 40, 4.0f}, {0.15f, -30, 0.1f}, {1.234f, 0.4f, 1.23f}};
  for (const Fine& f : fine) EXPECT_FLOAT_EQ(fine_dragged_speed(f.from, f.points), f.speed) << f.from << " " << f.points;
}

TEST(TransportRules, ReverseRestartPositions) {
  struct Case {
    double t, d;
    bool on;
    double p;
  };
  // Turning reverse on within 0.05 s of the start jumps to the end, and turning it off within 0.05
  // s of the end jumps to 0. The rows at 0.05 and 9.95 pin both limits as inclusive. With a
  // duration of 0, position 3 stays put and -1 becomes 0.
  const Case cases[] = {
      {0.03, 10, true, 10},  {2, 10, true, 2},  {9.97, 10, false, 0}, {5, 10, false, 5},
      {-1, 0, true, 0},      {3, 0, false, 3},  {0.05, 10, true, 10}, {9.95, 10, false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(reverse_restart_position(c.t, c.d, c.on), c.p) << c.t << " of " << c.d;
}

TEST(TransportRules, ShuffleNeverRepeatsTheCurrentRow) {
  // With no rows there is nothing to pick, whatever the random number.
  EXPECT_EQ(shuffle_pick(0, std::nullopt, 5), std::nullopt);
  EXPECT_EQ(shuffle_pick(1, 0, 12345), 0u) << "one row replays";
  for (std::uint64_t random = 0; random < 50; ++random) {
    for (std::size_t current = 0; current < 3; ++current) EXPECT_NE(shuffle_pick(3, current, random), current);
  }
  // 6 mod 4 is 2, the current row, so the pick moves on to row 3. Below, 7 mod 4 is again the
  // current row, 3.
  EXPECT_EQ(shuffle_pick(4, 2, 6), 3u);
  EXPECT_EQ(shuffle_pick(4, 3, 7), 0u) << "wraps after the last row";
}

TEST(TransportRules, RenderNeedsSomethingToRender) {
  EXPECT_FALSE(render_has_work({}));
  // Speeds this close to 1 count as unchanged, so float noise from the slider does not start a
  // render.
  EXPECT_FALSE(render_has_work({.speed = 1.0005f}));
  EXPECT_TRUE(render_has_work({.speed = 1.5f}));
  // Each of these options is enough by itself, with the speed left at its default.
  EXPECT_TRUE(render_has_work({.region = true}));
  EXPECT_TRUE(render_has_work({.reverse = true}));
  EXPECT_TRUE(render_has_work({.fast_fx_active = true}));
  EXPECT_TRUE(render_has_work({.channels_chosen = true}));
}

}  // namespace
}  // namespace quillmar::app
