/*
 * Checks the arithmetic and small rules behind an artwork grid: how many columns fit, how large a
 * cover to ask for, what a badge or label says, when two queries count as the same, and where a
 * popover card lands. The functions take plain numbers and strings and return values, so no window
 * or database is needed. Sizes share a gap and margin of 8, and the cases concentrate on the
 * edges: views too small, no items, blank text.
 */
#include "gui/models/artwork_browser_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::artwork_browser {
namespace {

TEST(ArtworkGrid, ColumnsTileAndContentHeight) {
  struct Case {
    float width;
    std::size_t count;
    std::size_t columns;
    float tile;
    float height;
  };
  // Height is rows times pitch, less the gap after the last row. At 1000 wide, (1000 + 8) / 104 =
  // 9.69 gives 9 columns, and their 8 gaps take 64. With no items the columns are still worked
  // out, but the height is 0, not -8.
  const Case cases[] = {
      {50, 3, 1, 96, 3 * 104 - 8},         // narrower than a tile: one column of 96, wider than the view
      {320, 7, 3, (320 - 16) / 3.0f, 3 * ((320 - 16) / 3.0f + 8) - 8},  // (320 + 8) / 104 = 3.15
      {1000, 0, 9, (1000 - 64) / 9.0f, 0},
      {96, 1, 1, 96, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const GridLayout grid = lay_out_grid(c.width, c.count);
    EXPECT_EQ(grid.columns, c.columns);
    EXPECT_FLOAT_EQ(grid.tile, c.tile);
    EXPECT_FLOAT_EQ(grid.pitch, c.tile + 8);
    EXPECT_NEAR(grid.content_height, c.height, 1e-3);
  }
}

TEST(ArtworkGrid, CoverBucketsAndChannelBadges) {
  // Side times scale is rounded up to 128, 256 or 512 and capped there: 101.3 at scale 2 is 202.6,
  // so 256, while 900 at 2 still gets 512.
  EXPECT_EQ(cover_size_bucket(96, 1), 128u);
  EXPECT_EQ(cover_size_bucket(128, 1), 128u);
  EXPECT_EQ(cover_size_bucket(101.3f, 2), 256u);
  EXPECT_EQ(cover_size_bucket(300, 1), 512u);
  EXPECT_EQ(cover_size_bucket(900, 2), 512u);
  EXPECT_EQ(cover_size_bucket(0, 0), 128u);
  EXPECT_EQ(channel_badge(1), "MONO");
  EXPECT_EQ(channel_badge(2), "STEREO");
  EXPECT_EQ(channel_badge(3), "3 CH");
  EXPECT_EQ(channel_badge(4), "QUAD");
  EXPECT_EQ(channel_badge(6), "5.1");
  EXPECT_EQ(channel_badge(8), "7.1");
  EXPECT_EQ(channel_badge(0), std::nullopt);
  EXPECT_EQ(channel_badge(std::nullopt), std::nullopt);
  EXPECT_EQ(tile_label(std::string("  Rain  ")), "Rain");
  EXPECT_EQ(tile_label(std::string(" \t")), std::nullopt);
}

TEST(UniqueArtworksKey, VersionAloneIsTheSameQueryAndFiltersCount) {
  UniqueArtworksQueryKey base;
  base.assets_version = 4;
  UniqueArtworksQueryKey newer = base;
  newer.assets_version = 5;
  // Equality includes the version, so a newer library is noticed, while same_query ignores it and
  // tells a refresh from a new search.
  EXPECT_NE(base, newer);
  EXPECT_TRUE(base.same_query(newer));
  UniqueArtworksQueryKey searched = base;
  searched.text = "rain";
  EXPECT_FALSE(base.same_query(searched));

  EXPECT_FALSE(base.is_filtered());
  UniqueArtworksQueryKey blank_text = base;
  blank_text.text = "  ";
  EXPECT_FALSE(blank_text.is_filtered());
  EXPECT_TRUE(searched.is_filtered());
  UniqueArtworksQueryKey library = base;
  library.library = "Foley";
  EXPECT_TRUE(library.is_filtered());
  UniqueArtworksQueryKey scoped = base;
  scoped.scope.favorite_only = true;
  EXPECT_TRUE(scoped.is_filtered());
  UniqueArtworksQueryKey advanced = base;
  advanced.advanced.filetype = "wav";
  EXPECT_TRUE(advanced.is_filtered());
}

TEST(ArtworkPopover, BlankPathAndHashCountAsAbsentAndTheCardStaysOnScreen) {
  const auto popover = make_popover(false, std::string("   "), std::string(""), "Rain", 10, 10);
  EXPECT_FALSE(popover.sample_path);
  EXPECT_FALSE(popover.hash);
  struct Case {
    bool inspector;
    float x, y, w, h;
    float ox, oy;
  };
  // The far corner is held 8 inside the screen: a card 72 high starts at 768 - 80, one 148 high at
  // 768 - 156. On the 200 x 100 screen that limit is negative, and the near margin of 8 has to
  // win.
  const Case cases[] = {
      {false, 1000, 700, 1024, 768, 1024 - 248, 768 - 80},  // bottom-right corner
      {true, 1000, 700, 1024, 768, 1024 - 248, 768 - 156},
      {false, 2, 3, 1024, 768, 8, 8},
      {true, 50, 50, 200, 100, 8, 8},  // a screen smaller than the card
  };
  for (const auto& c : cases) {
    const auto [x, y] = popover_origin(make_popover(c.inspector, {}, {}, "", c.x, c.y), c.w, c.h);
    EXPECT_FLOAT_EQ(x, c.ox);
    EXPECT_FLOAT_EQ(y, c.oy);
  }
  EXPECT_EQ(popover_height(true), 148.0f);
  EXPECT_EQ(popover_height(false), 72.0f);
}

}  // namespace
}  // namespace quillmar::artwork_browser
