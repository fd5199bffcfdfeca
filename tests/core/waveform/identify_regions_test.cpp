/*
 * Drives region detection over synthetic peak lists whose answers can be worked out by hand, so no
 * audio is decoded. One set of cases goes from raw points to time regions, with settings sanitised
 * and channels merged on the way; another takes finished regions and steps through, looks up or
 * windows them. The pooling that shrinks a long peak list is checked last, on its own, because
 * region edges can be no finer than its bins.
 */
#include "core/waveform/identify_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <initializer_list>
#include <vector>

#include "core/waveform/waveform.h"

namespace quillmar::identify_regions {
namespace {

using waveform::downsample_channel_peaks;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 1000 points over 10 s, silent but for the given stretches at `level`.
std::vector<float> points(std::initializer_list<std::pair<int, int>> loud, float level = 0.5f, float floor = 0.0f) {
  // A point lasts 10 ms, so {100, 200} means 1.0 to 2.0 s. `to` is exclusive and nothing checks
  // the range, so stretches must stay within 0 to 1000.
  std::vector<float> values(1000, floor);
  for (const auto& [from, to] : loud) {
    for (int i = from; i < to; ++i) values[i] = level;
  }
  return values;
}

void expect_regions(const std::vector<Region>& found, const std::vector<Region>& expected, const char* label) {
  // A size mismatch must leave this helper before the loop, which indexes both lists by the size
  // of `found`. It ends only the helper; the calling test runs on.
  ASSERT_EQ(found.size(), expected.size()) << label;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_NEAR(found[i].first, expected[i].first, 1e-9) << label << " region " << i;
    EXPECT_NEAR(found[i].second, expected[i].second, 1e-9) << label << " region " << i;
  }
}

TEST(IdentifyRegions, SettingsAreSanitised) {
  // Finite values are clamped to the nearest limit, while NaN and infinity take a default instead:
  // infinity becomes -40. In the last row the second threshold, -20, may not lie above the first,
  // so it drops to -30.
  const struct {
    IdentifyRegionSettings in, out;
  } cases[] = {
      {{kNaN, -500, -200, 5}, {-40, -120, 0.02f, 2.0f}},
      {{kInf, kNaN, kNaN, kNaN}, {-40, -80, 0.2f, 0.2f}},
      {{-30, -20, 0.01f, 3}, {-30, -30, 0.02f, 2.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.sanitized(), c.out);
}

TEST(IdentifyRegions, FindsBurstsBetweenSilences) {
  const IdentifyRegionSettings defaults;
  const struct {
    const char* label;
    std::vector<float> values;
    std::vector<Region> regions;
  } cases[] = {
      {"one burst", points({{100, 200}}), {{1.0, 2.0}}},
      {"three bursts", points({{100, 200}, {400, 450}, {700, 900}}), {{1.0, 2.0}, {4.0, 4.5}, {7.0, 9.0}}},
      {"too short a burst", points({{100, 110}}), {}},
      {"sound up to the end", points({{900, 1000}}), {{9.0, 10.0}}},
      {"a short dip stays one region", points({{100, 200}, {210, 300}}), {{1.0, 3.0}}},
      // Between the thresholds (-60 dB) nothing closes, however long.
      {"a dip between thresholds never closes", points({{100, 200}, {600, 700}}, 0.5f, 0.001f),
       {{1.0, 10.0}}},
  };
  for (const auto& c : cases) expect_regions(identify_regions(c.values, 10.0, defaults), c.regions, c.label);
  EXPECT_TRUE(identify_regions({}, 10.0, defaults).empty());
  EXPECT_TRUE(identify_regions(points({{100, 200}}), kNaN, defaults).empty());
  // The NaN sits in silence, far from the burst at 100, yet one such value discards the whole
  // result.
  auto broken = points({{100, 200}});
  broken[5] = kNaN;
  EXPECT_TRUE(identify_regions(broken, 10.0, defaults).empty());
}

TEST(IdentifyRegions, FromPeaksTakesTheLoudestChannelAndPoolsTheWholeFile) {
  const IdentifyRegionSettings defaults;
  // These edges are even, so pooling 1000 bins into 500 keeps them exact: 100 to 200 becomes 50 to
  // 100 at 20 ms a point, still 1.0 to 2.0 s.
  const auto left = points({{100, 200}});
  const auto right = points({{800, 900}});
  expect_regions(identify_regions_from_peaks({left, right}, std::nullopt, defaults, 1.0f, 10.0),
                 {{1.0, 2.0}, {8.0, 9.0}}, "two channels");
  // 500 points from 1000 bins still cover all 10 seconds.
  expect_regions(identify_regions_from_peaks({left, right}, 500, defaults, 1.0f, 10.0), {{1.0, 2.0}, {8.0, 9.0}},
                 "pooled");
  // A gain that lifts -46 dB over the -40 dB threshold; a bad gain counts as 1.
  const auto quiet = points({{100, 200}}, 0.005f);
  EXPECT_TRUE(identify_regions_from_peaks({quiet}, std::nullopt, defaults, kNaN, 10.0).empty());
  EXPECT_EQ(identify_regions_from_peaks({quiet}, std::nullopt, defaults, 4.0f, 10.0).size(), 1u);
  EXPECT_TRUE(identify_regions_from_peaks({}, std::nullopt, defaults, 1.0f, 10.0).empty());
  // An empty channel beside a filled one yields no regions, even though `left` alone has a burst.
  EXPECT_TRUE(identify_regions_from_peaks({left, {}}, std::nullopt, defaults, 1.0f, 10.0).empty());
}

TEST(IdentifyRegions, StepContainAndCapture) {
  const struct {
    std::size_t count;
    std::optional<std::size_t> current;
    std::int32_t step;
    std::optional<std::size_t> next;
  } steps[] = {
      {5, std::nullopt, 1, 0}, {5, std::nullopt, -1, 4}, {5, 4, 1, 0}, {5, 0, -1, 4},
      {5, 2, 7, 4},            {0, std::nullopt, 1, std::nullopt},      {5, std::size_t{1} << 40, 1, 0},
  };
  // Steps wrap at both ends: 2 plus 7 is 9, which lands on 4 of five. An index beyond the count is
  // not simply wrapped, since 2^40 + 1 would leave 2, not 0.
  for (const auto& s : steps) EXPECT_EQ(step_region_index(s.count, s.current, s.step), s.next) << s.count << " " << s.step;

  // Regions include their start but not their end, so 2.0 belongs to the second one. The third
  // runs backwards and must be skipped.
  const std::vector<Region> regions = {{1.0, 2.0}, {2.0, 3.0}, {5.0, 4.0}};
  EXPECT_EQ(region_index_containing(regions, 1.0), 0u);
  EXPECT_EQ(region_index_containing(regions, 2.0), 1u);
  EXPECT_EQ(region_index_containing(regions, 3.0), std::nullopt);
  EXPECT_EQ(region_index_containing(regions, 4.5), std::nullopt) << "an invalid region holds nothing";
  EXPECT_EQ(region_index_containing(regions, std::nan("")), std::nullopt);

  EXPECT_EQ(regions_overlapping_window(regions, std::nullopt).size(), 2u);
  // A reversed window is read as 1.5 to 2.0, which overlaps the first region and merely touches
  // the second.
  EXPECT_EQ(regions_overlapping_window(regions, Window{2.0, 1.5}).size(), 1u);
  EXPECT_TRUE(regions_overlapping_window(regions, Window{3.0, 4.0}).empty()) << "touching does not count";
  EXPECT_TRUE(regions_overlapping_window(regions, Window{1.5, 1.5}).empty());

  // A window that overlaps one region captures nothing; one reaching into two comes back
  // unchanged.
  EXPECT_EQ(capture_window_for_identified_regions(regions, Window{1.0, 2.0}), std::nullopt);
  EXPECT_EQ(capture_window_for_identified_regions(regions, Window{0.5, 2.5}), (Window{0.5, 2.5}));
  EXPECT_EQ(capture_window_for_identified_regions(regions, std::nullopt), std::nullopt);
}

TEST(DownsampleChannelPeaks, WindowsOverlapAtTheirEdges) {
  std::vector<float> values(10, 0.0f);
  const struct {
    std::size_t loud;
    std::vector<float> bins;
  } cases[] = {
      {0, {1, 0, 0, 0}}, {2, {1, 1, 0, 0}}, {4, {0, 1, 0, 0}}, {5, {0, 0, 1, 0}}, {7, {0, 0, 1, 1}}, {9, {0, 0, 0, 1}},
  };
  // Ten values over four bins make 2.5 a bin, with starts rounded down and ends up: 0-2, 2-4, 5-7
  // and 7-9. Values 2 and 7 therefore count twice. The negative input shows that magnitude is what
  // counts.
  for (const auto& c : cases) {
    auto v = values;
    v[c.loud] = -1.0f;
    EXPECT_EQ(downsample_channel_peaks(v, 4), c.bins) << c.loud;
  }
  EXPECT_EQ(downsample_channel_peaks({0.5f, kNaN, 0.25f}, 1), std::vector<float>{0.5f});
  // Fewer values than bins come back as they are, without padding.
  EXPECT_EQ(downsample_channel_peaks({0.5f, 0.25f}, 4), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_TRUE(downsample_channel_peaks({}, 4).empty());
  EXPECT_TRUE(downsample_channel_peaks({1.0f}, 0).empty());
}

}  // namespace
}  // namespace quillmar::identify_regions
