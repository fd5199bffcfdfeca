// Picking: the chain of recorded elements under a point and the hover outline's dashes.
#include "gui/views/theme_editor/hit_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillmar::views::theme_editor::hit_chain_test {
namespace {

using C = style::ComponentClass;
using style::HitEntry;
using style::HitRect;

std::vector<C> classes_of(const std::vector<style::PickChainItem>& chain) {
  std::vector<C> out;
  for (const auto& item : chain) out.push_back(*item.component);
  return out;
}

TEST(HitChain, SmallestFirstOnePerClassStable) {
  const std::vector<HitEntry> hits = {
      {{0, 0, 1000, 800}, C::ListBackground},
      {{10, 10, 500, 400}, C::ListRowText},      // large row
      {{20, 20, 120, 60}, C::ListTagBox},
      {{15, 15, 300, 100}, C::ListRowText},      // the same class, smaller
      {{20, 20, 120, 60}, C::ListWaveform},      // as large as the tag box, recorded later
      {{600, 600, 700, 700}, C::PlayerButton},   // elsewhere
  };
  const auto chain = hit_chain_at(hits, ImVec2(50, 40));
  EXPECT_EQ(classes_of(chain), (std::vector<C>{C::ListTagBox, C::ListWaveform, C::ListRowText, C::ListBackground}));
  // The row kept is the smaller one, second of its class.
  EXPECT_EQ(chain[2].rect, (HitRect{15, 15, 300, 100}));
  EXPECT_EQ(chain[2].occurrence, 1u);
  EXPECT_EQ(chain[2].occurrence_count, 2u);
}

TEST(HitChain, OccurrenceAmongRowsOfOneClass) {
  std::vector<HitEntry> hits;
  for (int i = 0; i < 3; ++i) hits.push_back({{0, i * 30.0f, 400, i * 30.0f + 28}, C::ListRowText});
  const auto chain = hit_chain_at(hits, ImVec2(100, 45));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].occurrence, 1u);
  EXPECT_EQ(chain[0].occurrence_count, 3u);
}

TEST(HitChain, BoundsIncludedNothingForNaNOrEmptySpots) {
  const std::vector<HitEntry> hits = {{{10, 10, 20, 20}, C::PlayerButton}};
  EXPECT_EQ(hit_chain_at(hits, ImVec2(20, 20)).size(), 1u);
  EXPECT_EQ(hit_chain_at(hits, ImVec2(10, 10)).size(), 1u);
  EXPECT_TRUE(hit_chain_at(hits, ImVec2(20.5f, 20)).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(hit_chain_at(hits, ImVec2(nan, 15)).empty());
  // A rectangle with a NaN side counts as empty in area, so it sorts first but never
  // contains a point on that axis.
  const std::vector<HitEntry> odd = {{{0, 0, 100, 100}, C::ListBackground}, {{0, 0, nan, 100}, C::ListTagBox}};
  EXPECT_EQ(classes_of(hit_chain_at(odd, ImVec2(5, 5))), (std::vector<C>{C::ListBackground}));
  // An inverted rectangle contains nothing.
  const std::vector<HitEntry> inverted = {{{10, 10, 0, 0}, C::ListBackground}};
  EXPECT_TRUE(hit_chain_at(inverted, ImVec2(5, 5)).empty());
}

TEST(DashedOutline, DashesEveryTenPointsCutAtTheCorner) {
  const auto dashes = dash_segments(HitRect{0, 0, 25, 12});
  // x: 0, 10, 20 (the last cut to 25), top and bottom each; y: 0, 10 (cut to 12), both sides.
  ASSERT_EQ(dashes.size(), 3u * 2 + 2u * 2);
  EXPECT_EQ(dashes[0].from.x, 0);
  EXPECT_EQ(dashes[0].to.x, 6);
  EXPECT_EQ(dashes[4].from.x, 20);
  EXPECT_EQ(dashes[4].to.x, 25);
  EXPECT_EQ(dashes[8].from.y, 10);
  EXPECT_EQ(dashes[8].to.y, 12);
  // Empty on one axis: only the other axis's dashes (both edges coincide).
  EXPECT_EQ(dash_segments(HitRect{0, 5, 15, 5}).size(), 4u);
  EXPECT_TRUE(dash_segments(HitRect{0, 0, 0, 0}).empty());
  EXPECT_TRUE(dash_segments(HitRect{0, 0, std::numeric_limits<float>::infinity(), 10}).empty());
}

}  // namespace
}  // namespace quillmar::views::theme_editor::hit_chain_test
