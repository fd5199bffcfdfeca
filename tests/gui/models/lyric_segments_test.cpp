#include "gui/models/lyric_segments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LyricsTime, OnlyMinutesSecondsAndThreeMillisecondDigitsParse) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"1:05.250", 65.25},   {"0:59.000", 59.0},   {" 62:05.001\t", 3725.001}, {"+1:+05.250", 65.25},
      {"0:60.000", {}},      {"1:05.25", {}},      {"1:05", {}},               {":05.250", {}},
      {"1:05.2x0", {}},      {"-1:05.250", {}},    {"+:05.250", {}},           {"1:05.2500", {}},
      {"1.05:250", {}},      {"", {}},             {"a:05.250", {}},           {"99999999999999999999:00.000", {}},
      {"307445734561826:00.000", {}},  // minutes × 60000 overflows 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lyrics_time(c.text), c.seconds) << c.text;
}

TEST(LyricLine, ABracketedTimeRangeAndATextMakeASegment) {
  struct Case {
    const char* line;
    std::optional<LyricSegment> segment;
  };
  const Case cases[] = {
      {"[0:01.000-0:02.500]  Hello ", LyricSegment{"Hello", 1.0, 2.5}},
      {"  [00:00.000-00:01.500] 你好世界", LyricSegment{"你好世界", 0.0, 1.5}},
      {"[0:02.000-0:02.000] same", std::nullopt},
      {"[0:03.000-0:02.000] backwards", std::nullopt},
      {"[0:01.000-0:02.000]   ", std::nullopt},
      {"0:01.000-0:02.000] no bracket", std::nullopt},
      {"[0:01.000 0:02.000] no dash", std::nullopt},
      {"[0:01.000-0:02.000 never closed", std::nullopt},
      {"[0:01.000-0:02.00] short", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lyric_line(c.line), c.segment) << c.line;
}

TEST(LyricText, MalformedLinesAreSkippedAndTheRestKeepTextOrder) {
  EXPECT_THAT(parse_lyric_segments("[0:05.000-0:06.000] later\nnot a line\n[0:01.000-0:02.000] earlier\n"),
              ElementsAre(LyricSegment{"later", 5.0, 6.0}, LyricSegment{"earlier", 1.0, 2.0}));
  EXPECT_THAT(parse_lyric_segments("[0:01.000-0:02.000] a\r\n[0:02.000-0:03.000] b"),
              ElementsAre(LyricSegment{"a", 1.0, 2.0}, LyricSegment{"b", 2.0, 3.0}));
  EXPECT_THAT(parse_lyric_segments(""), IsEmpty());
}

TEST(LyricLabels, LabelsStartAtTheirSegmentsAndGiveWayToTheNextOne) {
  // A 10 s file seen whole in a box from x 0 to 1016: 100 px per second after the handle.
  const ViewWindow whole{0.0, 10.0};
  const std::vector<LyricSegment> segments{
      {"c", 5.0, 6.0}, {"a", 0.0, 1.0}, {"b", 0.05, 2.0}, {"gone", 11.0, 12.0}, {"z", 9.99, 10.0}, {"bad", 3.0, 3.0}};
  const auto slots = lyric_label_slots(segments, whole, 10.0, false, 0.0f, 1016.0f);
  // "a" is held right of the zoom handle at 16, where "b" starts too: it has no room and
  // is left out; "z" is held 4 px inside the right edge (1012) and has no room either.
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].segment, 2u);
  EXPECT_FLOAT_EQ(slots[0].x, 16.0f);
  EXPECT_FLOAT_EQ(slots[0].room, 508.0f - 8.0f - 16.0f);
  EXPECT_EQ(slots[1].segment, 0u);
  EXPECT_FLOAT_EQ(slots[1].x, 508.0f);
  EXPECT_FLOAT_EQ(slots[1].room, 1012.0f - 8.0f - 508.0f);
}

TEST(LyricLabels, ReversePlaybackMirrorsAndANarrowBoxDrawsNone) {
  const ViewWindow whole{0.0, 10.0};
  const std::vector<LyricSegment> segments{{"first", 1.0, 2.0}};
  const auto mirrored = lyric_label_slots(segments, whole, 10.0, true, 0.0f, 1000.0f);
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_FLOAT_EQ(mirrored[0].x, 800.0f);  // 10 − 2 = 8 s
  EXPECT_THAT(lyric_label_slots(segments, whole, 10.0, false, 0.0f, 27.0f), IsEmpty());
  EXPECT_THAT(lyric_label_slots(segments, whole, 0.0, false, 0.0f, 1000.0f), IsEmpty());
  // A zoomed view shows a segment that began before it from its left.
  const auto zoomed = lyric_label_slots({{"long", 0.0, 9.0}}, ViewWindow{4.0, 6.0}, 10.0, false, 0.0f, 1000.0f);
  ASSERT_EQ(zoomed.size(), 1u);
  EXPECT_FLOAT_EQ(zoomed[0].x, 16.0f);
}

}  // namespace
}  // namespace quillmar::app
