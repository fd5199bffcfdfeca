// The player's pure rules, each as a table of cases.
#include "gui/models/player_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quillmar::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PlayerRulesTest, RequestIdsSkipZero) {
  EXPECT_EQ(next_nonzero_id(0), 1u);
  EXPECT_EQ(next_nonzero_id(41), 42u);
  // The largest id can still be handed out. The one after it wraps around to 0, which is skipped,
  // so the count goes on with 1.
  EXPECT_EQ(next_nonzero_id(kMax - 1), kMax);
  EXPECT_EQ(next_nonzero_id(kMax), 1u);
}

TEST(PlayerRulesTest, MissingFileErrors) {
  struct Case {
    std::string text;
    bool missing;
  };
  // The text is searched for known phrases in any letter case, so prefixes and padding around them
  // do not matter. A source folder that is not connected counts as missing too. Refused access
  // does not, in either language, because the file is there.
  const Case cases[] = {
      {"  File Not Found: /a.wav ", true},
      {"open failed: No such file or directory (os error 2)", true},
      {"OS ERROR 2", true},
      {"The system cannot find the file specified.", true},
      {"读取失败：文件不存在", true},
      {"打开音频文件失败：找不到该文件或文件夹。", true},
      {"打开音频文件失败：没有访问权限。", false},
      {"素材根未连接或尚未重定位: Drive", true},
      {"Permission denied (os error 13)", false},
      {"os error 20", true},  // contains "os error 2", as the rule reads
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_missing_file_error(c.text), c.missing) << c.text;
}

TEST(PlayerRulesTest, EditPointsMakeARegion) {
  struct Case {
    std::optional<double> in, out;
    std::optional<SecondsRange> region;
  };
  // The two points have to lie more than one epsilon apart: a gap of exactly epsilon is no region,
  // twice that is one. Points set in the wrong order are swapped, so callers can rely on the first
  // value being the smaller.
  const double eps = std::numeric_limits<double>::epsilon();
  const Case cases[] = {
      {1.0, 3.0, SecondsRange{1.0, 3.0}},
      {3.0, 1.0, SecondsRange{1.0, 3.0}},
      {2.0, 2.0, std::nullopt},
      {0.0, eps, std::nullopt},
      {0.0, 2 * eps, SecondsRange{0.0, 2 * eps}},
      {1.0, std::nullopt, std::nullopt},
      {std::nullopt, 1.0, std::nullopt},
      {kNaN, 1.0, std::nullopt},
      {0.0, kInf, std::nullopt},
  };
  for (const auto& c : cases) {
    // The -99 appears only in the failure message and stands for a point that is not set.
    EXPECT_EQ(region_from_edit_points(c.in, c.out), c.region)
        << c.in.value_or(-99) << " " << c.out.value_or(-99);
  }
}

TEST(PlayerRulesTest, ReplayStartsAtAUsableRegionOnly) {
  struct Case {
    std::optional<SecondsRange> region;
    double start;
  };
  // A region is usable if both ends are finite, its start is not negative and its end lies after
  // its start. Anything else plays from 0, even if only the end is at fault, as with 1.0 to
  // infinity.
  const Case cases[] = {{std::nullopt, 0.0},          {SecondsRange{1.5, 3.0}, 1.5}, {SecondsRange{-1.0, 3.0}, 0.0},
                        {SecondsRange{3.0, 3.0}, 0.0}, {SecondsRange{4.0, 3.0}, 0.0}, {SecondsRange{1.0, kInf}, 0.0},
                        {SecondsRange{kNaN, 2.0}, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(replay_start(c.region), c.start);
}

TEST(PlayerRulesTest, ASoundThatHasEndedPlaysAgainFromWhereItsPlayBegins) {
  struct Case {
    std::optional<SecondsRange> region;
    bool reverse;
    double start;
  };
  // The sound is 10 s long. Reverse play begins at the region's end, so 1.5 to 3.0 starts at 3.0,
  // and without a usable region it begins at the end of the file. The start is held to the
  // duration: 2 to 12 in reverse gives 10, and so does 11 to 12 forwards.
  const Case cases[] = {
      {std::nullopt, false, 0.0},           {std::nullopt, true, 10.0},
      {SecondsRange{1.5, 3.0}, false, 1.5}, {SecondsRange{1.5, 3.0}, true, 3.0},
      {SecondsRange{-1.0, 3.0}, true, 10.0}, {SecondsRange{1.0, kInf}, true, 10.0},
      {SecondsRange{2.0, 12.0}, true, 10.0}, {SecondsRange{11.0, 12.0}, false, 10.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play_again_start(c.region, c.reverse, 10.0), c.start)
        << (c.region ? c.region->first : -99) << " " << c.reverse;
  }
}

TEST(PlayerRulesTest, HistoryMovesRepeatsToTheEndAndKeeps200) {
  std::vector<std::string> history;
  // One more than the limit, so exactly one entry, "/p0", has to go.
  for (int i = 0; i < 201; ++i) push_playback_history(history, fmt::format("/p{}", i));
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front(), "/p1") << "the 201st distinct file pushes the oldest out";
  EXPECT_EQ(history.back(), "/p200");
  // "/p5" is still in the list. Its old entry is removed before it is appended, so the length
  // stays at 200 and no other file is pushed out.
  push_playback_history(history, "/p5");
  EXPECT_EQ(history.size(), 200u);
  EXPECT_EQ(history.back(), "/p5");
  EXPECT_EQ(std::count(history.begin(), history.end(), "/p5"), 1);
}

TEST(PlayerRulesTest, WaveformRequestWidthAndMemorySize) {
  // A request asks for 8 columns per pixel of the view, held between 4096 and 8192: 600 px gives
  // 4800. The limits are reached at 512 and 1024 px. A view with no width yet still gets the
  // minimum.
  const std::pair<std::uint64_t, std::uint64_t> widths[] = {
      {0, 4096}, {1, 4096}, {512, 4096}, {600, 4800}, {1024, 8192}, {2000, 8192}, {kMax, 8192}};
  for (const auto& [view, columns] : widths) EXPECT_EQ(waveform_target_width(view), columns) << view;
  waveform::WaveformPeaks peaks;
  EXPECT_EQ(peaks_memory_bytes(peaks), 0u);
  peaks.peaks = {std::vector<float>(100), std::vector<float>(50)};
  // 150 values of 4 bytes, summed over channels of unequal length.
  EXPECT_EQ(peaks_memory_bytes(peaks), 600u);
}

TEST(PlayerRulesTest, PlayheadLimitsAndNudges) {
  // The player's duration comes first and the waveform's is used only when that is zero. If
  // neither is usable there is no limit, which is not the same as a limit of 0.
  EXPECT_EQ(playhead_limit(12.5, 3.0), 12.5);
  EXPECT_EQ(playhead_limit(0.0, 3.0), 3.0);
  EXPECT_EQ(playhead_limit(0.0, std::nullopt), std::nullopt);
  EXPECT_EQ(playhead_limit(0.0, kInf), std::nullopt);
  EXPECT_EQ(clamped_playhead(20.0, 12.5), 12.5);
  EXPECT_EQ(clamped_playhead(-1.0, 12.5), 0.0);
  // Without a limit only the lower bound of 0 is left, so 20 passes unchanged.
  EXPECT_EQ(clamped_playhead(20.0, std::nullopt), 20.0);
  struct Case {
    double playhead, duration;
    std::optional<double> waveform;
    std::int32_t delta;
    double target;
  };
  // One step is 0.04 s, a frame at 25 fps. The result is held to the limit, which is the
  // waveform's 4.0 when there is no duration. A playhead of -3 is raised to 0 before the step is
  // added, so it ends at 0.04 and not at 0.
  const Case cases[] = {
      {10.0, 20.0, std::nullopt, 1, 10.04}, {0.02, 20.0, std::nullopt, -1, 0.0}, {11.99, 12.0, std::nullopt, 1, 12.0},
      {12.0, 12.0, std::nullopt, 1, 12.0},  {5.0, 0.0, std::nullopt, 1, 5.04},   {5.0, 0.0, 4.0, 1, 4.0},
      {-3.0, 10.0, std::nullopt, 1, 0.04},
  };
  for (const auto& c : cases) {
    // 0.04 has no exact binary form, so the sums are compared with a tolerance.
    EXPECT_NEAR(nudge_target(c.playhead, c.duration, c.waveform, c.delta), c.target, 1e-12) << c.playhead;
  }
}

TEST(PlayerRulesTest, TypingAMarkerNumber) {
  using Kind = MarkerKey::Kind;
  struct Case {
    std::string input;
    MarkerKey key;
    std::string after;
    std::optional<std::string> added;
    bool consumed;
  };
  // The first flag of a key drops the number typed so far, even with a digit, and lets the key
  // through. The second leaves the number as it is and also lets the key through. A key that is
  // not consumed stays free for other shortcuts, which is how Enter with no number typed can start
  // playback. The '0' given with keys that are not digits is only there to reach the flags behind
  // it.
  const Case cases[] = {
      {"", {Kind::Digit, '1'}, "1", std::nullopt, true},
      {"1", {Kind::Digit, '2'}, "12", std::nullopt, true},
      {"12", {Kind::Enter}, "", "12", true},
      {"", {Kind::Enter}, "", std::nullopt, false},  // Enter plays the selection instead
      {"3", {Kind::Digit, '4', true}, "", std::nullopt, false},
      {"3", {Kind::Other, '0', true}, "", std::nullopt, false},
      {"3", {Kind::Other}, "3", std::nullopt, false},
      {"3", {Kind::Digit, '4', false, true}, "3", std::nullopt, false},
      {"3", {Kind::Enter, '0', false, true}, "3", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto out = marker_number_key(c.input, c.key);
    EXPECT_EQ(out.input, c.after) << c.input;
    EXPECT_EQ(out.add_label, c.added) << c.input;
    EXPECT_EQ(out.consumed, c.consumed) << c.input;
  }
  // The default label is the number of existing markers plus one, so numbering starts at 1.
  EXPECT_EQ(default_marker_label(0), "1");
  EXPECT_EQ(default_marker_label(2), "3");
}

TEST(PlayerRulesTest, ScratchSpeedAndDirection) {
  struct Case {
    std::string what;
    double last, now, duration, elapsed;
    double delta, speed;
    bool reverse;
  };
  // The speed is |delta| / elapsed, held between 0.12 and 8. A move of more than half the duration
  // is taken as crossing the seam: 0.2 to 9.9 is 9.7 of 10, so it counts as -0.3, and over 0.1 s
  // that is speed 3 in reverse. Zero elapsed time gives the minimum speed. It is not raised to 0.1
  // ms like the tiny interval, which would have given the maximum.
  const Case cases[] = {
      {"held still", 3.0, 3.0, 10.0, 0.05, 0.0, 0.12, false},
      {"within the dead zone", 3.0, 3.0 + 5e-7, 10.0, 0.05, 5e-7, 0.12, false},
      {"back over the seam", 0.2, 9.9, 10.0, 0.1, -0.3, 3.0, true},
      {"forward over the seam", 9.9, 0.2, 10.0, 0.1, 0.3, 3.0, false},
      {"too fast", 1.0, 2.0, 10.0, 0.05, 1.0, 8.0, false},
      {"too slow", 1.0, 1.001, 10.0, 0.1, 0.001, 0.12, false},
      {"no time passed", 1.0, 2.0, 10.0, 0.0, 1.0, 0.12, false},
      {"an interval below 0.1 ms counts as 0.1 ms", 1.0, 1.0001, 10.0, 1e-9, 1e-4, 1.0, false},
      {"no duration", 1.0, 5.0, 0.0, 0.1, 0.0, 0.12, false},
      {"a duration that is not finite", 1.0, 5.0, kInf, 0.1, 0.0, 0.12, false},
      {"a time that is not finite", kNaN, 5.0, 10.0, 0.1, 0.0, 0.12, false},
      {"backwards, slowly", 5.0, 4.9, 10.0, 0.5, -0.1, 0.2, true},
  };
  for (const auto& c : cases) {
    const auto m = scratch_motion(c.last, c.now, c.duration, c.elapsed);
    // The differences of decimal times are not exact in binary, so delta and speed are compared
    // with a tolerance. The direction has to match exactly.
    EXPECT_NEAR(m.delta, c.delta, 1e-9) << c.what;
    EXPECT_NEAR(m.speed, c.speed, 1e-9) << c.what;
    EXPECT_EQ(m.reverse, c.reverse) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::app
