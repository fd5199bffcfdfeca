// Curve shaping: the worked numbers, the clamping of band curves, and which outline
// columns a written window leaves visible.
#include "gui/models/curve_shaping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace quillmar::app {
namespace {

using Row = std::array<float, 4>;

// Puts the values into one of the four band slots and leaves the other three at zero. A curve that
// read a neighbouring band would come out flat, so the caller can tell that the requested band was
// used.
std::vector<Row> band_rows(const std::vector<float>& values, std::size_t band) {
  std::vector<Row> rows(values.size(), Row{});
  for (std::size_t i = 0; i < values.size(); ++i) rows[i][band] = values[i];
  return rows;
}

TEST(CurveShapingTest, WorkedNumbers) {
  struct Case {
    const char* what;
    std::vector<float> values;
    std::size_t column;
    float band, outline;
  };
  const Case cases[] = {
      {"a single column keeps its value", {0.7f}, 0, 0.7f, 0.7f},
      {"a single loud column: band clamped to 1", {1.5f}, 0, 1.0f, 1.5f},
      {"a lone peak between zeros", {0.0f, 1.0f, 0.0f}, 1, 1.0f, 1.104f},
      {"a dip never falls below 0.92 of itself", {1.0f, 0.5f, 1.0f}, 1, 0.46f, 0.46f},
      {"negative values: band at 0", {-0.5f, -0.5f, -0.5f}, 1, 0.0f, -0.46f},
      {"the first column is its own left neighbour", {1.0f, 0.0f}, 0, 1.0f, 1.052f},
      {"the last column is its own right neighbour", {0.0f, 1.0f}, 1, 1.0f, 1.052f},
  };
  for (const auto& c : cases) {
    for (std::size_t band = 0; band < 4; ++band) {
      const auto rows = band_rows(c.values, band);
      const auto shaped = shape_band_curve(rows, band, c.column, c.column + 1);
      ASSERT_EQ(shaped.size(), 1u) << c.what;
      // The band curve is cut to 0..1 while the outline keeps the raw result, which is why 1.5
      // gives 1.0 here and 1.5 below.
      EXPECT_NEAR(shaped[0], c.band, 1e-6) << c.what << " band " << band;
    }
    const auto outline = shape_outline_curve(c.values, c.column, c.column + 1, {});
    ASSERT_EQ(outline.size(), 1u) << c.what;
    EXPECT_NEAR(outline[0], c.outline, 1e-6) << c.what;
  }
}

TEST(CurveShapingTest, RangesAndNotANumber) {
  // The range is half-open. An empty range, an end past the last column and a band index past 3
  // each give an empty curve; the range 2 to 5 over four values is not shortened to fit.
  const std::vector<float> values = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(shape_outline_curve(values, 1, 3, {}).size(), 2u);
  EXPECT_TRUE(shape_outline_curve(values, 3, 3, {}).empty());
  EXPECT_TRUE(shape_outline_curve(values, 2, 5, {}).empty());
  EXPECT_TRUE(shape_band_curve(band_rows(values, 0), 4, 0, 4).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto shaped = shape_outline_curve(std::vector<float>{nan, 0.5f, 0.5f}, 1, 2, {});
  EXPECT_NEAR(shaped[0], 0.46f, 1e-6) << "a NaN neighbour leaves 0.92 of the value";
}

TEST(CurveShapingTest, WindowedOutlineShowsOnlyTheWrittenSamples) {
  // Ten columns over samples 0..999: column c spans [100c, 100c + 100).
  const std::vector<float> ones(10, 1.0f);
  const auto visible = [&](const OutlineWindow& window) {
    std::vector<bool> shown;
    // Every input is 1, so a column that is shown shapes to a positive value and a hidden one
    // comes back as 0.
    for (const float v : shape_outline_curve(ones, 0, ones.size(), window)) shown.push_back(v > 0.0f);
    return shown;
  };
  // A rolling window keeps the newest 400 of the 1000 written samples, which start at 600, so
  // columns 6 to 9 show. Without rolling the same length counts from sample 0 and columns 0 to 3
  // show.
  OutlineWindow rolling{.windowed = true, .view_start = 0, .view_end = 1000, .written = 1000, .length = 400, .rolling = true};
  EXPECT_EQ(visible(rolling),
            (std::vector<bool>{false, false, false, false, false, false, true, true, true, true}))
      << "samples 600..999";
  auto from_start = rolling;
  from_start.rolling = false;
  EXPECT_EQ(visible(from_start), (std::vector<bool>{true, true, true, true, false, false, false, false, false, false}));
  for (auto blank : {&OutlineWindow::length, &OutlineWindow::written}) {
    auto none = rolling;
    none.*blank = 0;
    for (const float v : shape_outline_curve(ones, 0, ones.size(), none)) EXPECT_EQ(v, 0.0f);
  }
  // With start and end both 0 the view spans no samples, so no column can overlap the written
  // ones.
  auto empty_view = rolling;
  empty_view.view_end = 0;
  for (const float v : shape_outline_curve(ones, 0, ones.size(), empty_view)) EXPECT_EQ(v, 0.0f);
  // A view wider than 64 bits can multiply is cut at the largest value, not wrapped.
  OutlineWindow huge{.windowed = true, .view_start = 0, .view_end = std::numeric_limits<std::uint64_t>::max(),
                     .written = 100, .length = 100, .rolling = false};
  const auto shaped = shape_outline_curve(ones, 0, ones.size(), huge);
  // The 100 written samples fill a tiny part of column 0, and that overlap is enough to show it.
  // Column 9 lies far beyond them and would light up if its start wrapped round to a small number.
  EXPECT_GT(shaped[0], 0.0f);
  EXPECT_EQ(shaped[9], 0.0f);
}

}  // namespace
}  // namespace quillmar::app
