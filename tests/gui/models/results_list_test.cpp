// The results list's window-free rules: preview orders and drag targets, paging and
// prefetch thresholds, the grid's geometry and hover timer, header fits, pill layouts and
// drags, the strict colour parser, peak reduction, the inline edit's field keys, file
// names and row patches, and the text of every one of the hundred columns.
#include "gui/models/results_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/asset_cells.h"
#include "gui/models/list_columns.h"

namespace quillmar::asset_list {
namespace {

using Keys = std::vector<std::string>;

// The result lists key indices in display order: moving "a" before "d" gives {1, 2, 0, 3}, read as
// b, c, a, d. The keys themselves stay as they are.
TEST(ResultsListRules, PreviewOrderMovesTheDraggedKeyBeforeItsTarget) {
  const Keys keys = {"a", "b", "c", "d"};
  struct Case {
    std::optional<std::string_view> dragged, target;
    std::vector<std::size_t> order;
  } cases[] = {
      {std::nullopt, std::nullopt, {0, 1, 2, 3}},
      {"a", "b", {0, 1, 2, 3}},      // its own place
      {"a", "d", {1, 2, 0, 3}},
      {"d", "a", {3, 0, 1, 2}},
      {"b", std::nullopt, {0, 2, 3, 1}},  // no target: the end
      {"b", "zz", {0, 2, 3, 1}},          // a missing target: the end
      {"gone", "a", {0, 1, 2, 3}},        // a dragged key that no longer exists
  };
  // A dragged key that is gone leaves the order alone, while a target that is gone sends the
  // dragged key to the end, so the two cases must stay apart.
  for (const auto& c : cases) {
    EXPECT_EQ(reorder_display_order(keys, c.dragged, c.target), c.order)
        << (c.dragged ? *c.dragged : "-") << " before " << (c.target ? *c.target : "-");
  }
}

TEST(ResultsListRules, DragTargetIsTheFirstSlotWhoseCentreLiesBeyondTheDraggedCentre) {
  // Each slot is key, left edge, width and whether it is excluded as a target, so the centres lie
  // at 30, 91, 152 and 213.
  const std::vector<DragSlot> slots = {{"all", 0, 60, true}, {"a", 61, 60, false}, {"b", 122, 60, false}, {"c", 183, 60, false}};
  // The centre of "all" at 30 is the first beyond 10, but that slot is excluded, so "a" at 91 is
  // taken.
  EXPECT_EQ(drag_target(slots, "c", 10.0f), std::optional<std::string>("a"));  // never before the excluded default tab
  EXPECT_EQ(drag_target(slots, "c", 140.0f), std::optional<std::string>("b"));
  EXPECT_EQ(drag_target(slots, "c", 160.0f), std::nullopt);  // only itself lies beyond
  EXPECT_EQ(drag_target(slots, "a", 400.0f), std::nullopt);  // past the last centre: the end
  // Seen from 100 the next centre is 152, which is "b" itself; it is skipped and "c" at 213
  // follows.
  EXPECT_EQ(drag_target(slots, "b", 100.0f), std::optional<std::string>("c"));  // never itself
}

// settle_step moves current_x towards settle_x by the share 1 - exp(-18 × dt) of the distance left
// and returns true once the glide is over, so a caller steps while it returns false.
TEST(ResultsListRules, SettleGlidesExponentiallyAndEndsWithinHalfAPoint) {
  ReorderDrag drag{.current_x = 0.0f, .settle_x = 100.0f, .settling = true};
  EXPECT_FALSE(settle_step(drag, 0.016f));
  // For 16 ms the share is about 0.25, so the first step lands near 25.
  EXPECT_NEAR(drag.current_x, 100.0f * (1.0f - std::exp(-18.0f * 0.016f)), 1e-3);
  ReorderDrag slow{.current_x = 0.0f, .settle_x = 100.0f, .settling = true};
  settle_step(slow, 5.0f);  // a long frame counts as 0.1 s
  // Uncapped, 5 s would give a share of practically 1 and the tab would jump to its end; capped,
  // exp(-1.8) leaves about 16.5 points to go.
  EXPECT_NEAR(slow.current_x, 100.0f * (1.0f - std::exp(-1.8f)), 1e-3);
  // Each 16 ms step keeps about 75% of the distance, so 100 points shrink to half a point in some
  // 19 steps. The bound of 200 ends the loop if the glide does not settle, and the check after it
  // then fails instead of hanging.
  int frames = 0;
  while (!settle_step(drag, 0.016f) && frames < 200) ++frames;
  EXPECT_LT(frames, 40);
}

// The larger of half the viewport and the rows-ahead distance decides, and the limit itself still
// counts: 360 points remaining ask for a page, 361 do not.
TEST(ResultsListRules, TheNextPageIsAskedForHalfAViewportOrTwelveRowsAhead) {
  const float viewport = 400.0f, pitch = 30.0f;
  struct Case {
    bool more, in_flight, search;
    float remaining;
    bool wanted;
  } cases[] = {
      {true, false, false, 360.0f, true},    // 12 rows (360) beat half the viewport (200)
      {true, false, false, 361.0f, false},
      {true, false, true, 720.0f, true},     // with a text search 24 rows
      {true, false, true, 721.0f, false},
      {false, false, false, 0.0f, false},    // nothing more
      {true, true, false, 0.0f, false},      // a page already on its way
  };
  for (const auto& c : cases) {
    // The search flag goes in twice, once to size the distance in rows and once to wants_next_page
    // itself; both must describe the same query.
    EXPECT_EQ(wants_next_page(c.more, c.in_flight, c.remaining, viewport, list_rows_ahead_points(pitch, c.search), c.search),
              c.wanted)
        << c.remaining << " search " << c.search;
  }
  // The grid's distance needs no row pitch: it is 1680 points, doubled to 3360 with a text search,
  // and again inclusive.
  EXPECT_TRUE(wants_next_page(true, false, 1680.0f, 400.0f, grid_rows_ahead_points(false), false));
  EXPECT_FALSE(wants_next_page(true, false, 1681.0f, 400.0f, grid_rows_ahead_points(false), false));
  EXPECT_TRUE(wants_next_page(true, false, 3360.0f, 400.0f, grid_rows_ahead_points(true), true));
}

TEST(ResultsListRules, OnlyTheRowsInTheViewportAndOneBelowAreDrawn) {
  // Ranges are half-open: 300 / 30 fills rows 0 to 9, row 10 is the extra one, so last is 11.
  EXPECT_EQ(visible_range(0.0f, 300.0f, 30.0f, 1000), (IndexRange{0, 11}));
  // The top at 45 cuts through row 1 and the bottom at 345 through row 11; ceil(345 / 30) = 12,
  // and one more gives 13.
  EXPECT_EQ(visible_range(45.0f, 345.0f, 30.0f, 1000), (IndexRange{1, 13}));
  // At the end the span is kept by starting earlier.
  EXPECT_EQ(visible_range(29700.0f, 30000.0f, 30.0f, 1000), (IndexRange{989, 1000}));
  // Without rows the range is empty, so a loop over it needs no check of its own.
  EXPECT_EQ(visible_range(0.0f, 300.0f, 30.0f, 0), (IndexRange{0, 0}));
  // Row 100 starts at 3000, and half the spare height, (300 - 30) / 2 = 135, goes above it. The
  // result is held between 0 and the last argument: row 1 would give -105 and becomes 0, row 1000
  // would give 29865 and becomes 500.
  EXPECT_FLOAT_EQ(centred_offset(100, 30.0f, 300.0f, 1e6f), 100 * 30.0f - 135.0f);
  EXPECT_FLOAT_EQ(centred_offset(1, 30.0f, 300.0f, 1e6f), 0.0f);
  EXPECT_FLOAT_EQ(centred_offset(1000, 30.0f, 300.0f, 500.0f), 500.0f);
}

// plan_prefetch takes the previous sample (time, offset, velocity) and the current time and
// offset, and derives the velocity from the two. It returns the velocity even when it plans no
// range, as the slow case shows, so the next sample can carry it.
TEST(ResultsListRules, PrefetchLooksAheadOnlyOfAFastSteadyScroll) {
  const float pitch = 30.0f, viewport = 300.0f;
  // Slow: 2 pitches per second.
  auto slow = plan_prefetch(ScrollSample{0.0, 0.0f, 0.0f}, 1.0, 60.0f, pitch, viewport, 10000);
  EXPECT_FLOAT_EQ(slow.velocity, 60.0f);
  EXPECT_FALSE(slow.range);
  // Fast from rest: 3000 points per second; 0.2 s ahead and 5 rows around.
  auto fast = plan_prefetch(ScrollSample{0.0, 0.0f, 0.0f}, 0.1, 300.0f, pitch, viewport, 10000);
  ASSERT_TRUE(fast.range);
  EXPECT_FLOAT_EQ(fast.velocity, 3000.0f);
  // The predicted top is 300 + 3000 × 0.2 = 900 points, which is row 30; 5 rows earlier gives 25.
  EXPECT_EQ(fast.range->first, static_cast<std::size_t>(std::floor((300.0f + 600.0f) / pitch) - 5));
  // The predicted bottom is 1200 points, which is row 40; 5 rows more give 45.
  EXPECT_EQ(fast.range->last, static_cast<std::size_t>(std::ceil((900.0f + viewport) / pitch) + 5));
  // Steady: within half of the previous velocity.
  EXPECT_TRUE(plan_prefetch(ScrollSample{0.1, 300.0f, 3000.0f}, 0.2, 550.0f, pitch, viewport, 10000).range);
  // A jump of more than half, and a reversal, skip the frame.
  EXPECT_FALSE(plan_prefetch(ScrollSample{0.1, 300.0f, 3000.0f}, 0.2, 1000.0f, pitch, viewport, 10000).range);
  // Going from 300 back to 0 in 0.1 s is -3000, the same speed as before the other way round, so
  // comparing magnitudes alone would take it for a steady scroll.
  EXPECT_FALSE(plan_prefetch(ScrollSample{0.1, 300.0f, 3000.0f}, 0.2, 0.0f, pitch, viewport, 10000).range);
  // Near the end the range stops at the rows there are.
  auto end = plan_prefetch(ScrollSample{0.0, 0.0f, 0.0f}, 0.1, 300.0f, pitch, viewport, 40);
  ASSERT_TRUE(end.range);
  // The same scroll as the fast case would reach row 45; it is held to the 40 rows.
  EXPECT_EQ(end.range->last, 40u);
  // No previous sample: the velocity is 0.
  EXPECT_FALSE(plan_prefetch(std::nullopt, 1.0, 300.0f, pitch, viewport, 100).range);
}

// The tile widths fit 16 points of margin and 8 between tiles: 1000 gives (1000 - 16 - 4 × 8) / 5
// = 190.4. Too narrow a width still yields one column, and the tile stays at 1 point or more, so
// dividing by either meets no zero.
TEST(ResultsListRules, GridColumnsFollowTheWidthAt192PointsEach) {
  struct Case {
    float width;
    std::size_t columns;
    float tile;
  } cases[] = {{200.0f, 1, 184.0f}, {400.0f, 2, 188.0f}, {1000.0f, 5, 190.4f}, {50.0f, 1, 34.0f}, {10.0f, 1, 1.0f}};
  for (const auto& c : cases) {
    const GridGeometry g = grid_geometry(c.width);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_NEAR(g.tile_width, c.tile, 1e-3) << c.width;
  }
}

TEST(ResultsListRules, HoverPlaybackStartsOnceAfterAFifthOfASecondAndStopsOnLeaving) {
  // The state carries over between calls, so the calls run in time order and each expectation
  // depends on those before it.
  GridHoverPlaybackState s;
  const std::optional<std::string> a = "a.wav", b = "b.wav";
  EXPECT_EQ(update_hover_playback(s, a, false, 10.0), HoverPlayback::nothing);
  EXPECT_EQ(update_hover_playback(s, a, false, 10.19), HoverPlayback::nothing);
  // The limit is inclusive. In doubles 10.2 - 10.0 falls just short of 0.2, so a plain difference
  // compared with 0.2 would miss this frame.
  EXPECT_EQ(update_hover_playback(s, a, false, 10.2), HoverPlayback::start);
  EXPECT_EQ(update_hover_playback(s, a, false, 10.5), HoverPlayback::nothing);  // once
  // Another tile restarts the wait.
  EXPECT_EQ(update_hover_playback(s, b, false, 11.0), HoverPlayback::nothing);
  // The change from "a" to "b" at 11.0 reported nothing rather than a stop, although "a" had
  // started; the new wait counts from 11.0.
  EXPECT_EQ(update_hover_playback(s, b, false, 11.1), HoverPlayback::nothing);
  EXPECT_EQ(update_hover_playback(s, b, false, 11.2), HoverPlayback::start);
  EXPECT_EQ(update_hover_playback(s, std::nullopt, false, 11.3), HoverPlayback::stop);
  // The stop comes once, on the call that first sees no tile under the pointer.
  EXPECT_EQ(update_hover_playback(s, std::nullopt, false, 11.4), HoverPlayback::nothing);
  // A button pressed while hovering prevents the start for that hover.
  EXPECT_EQ(update_hover_playback(s, a, false, 12.0), HoverPlayback::nothing);
  EXPECT_EQ(update_hover_playback(s, a, true, 12.1), HoverPlayback::nothing);
  // The button is up again and half a second has passed since 12.0, yet the press at 12.1 still
  // blocks this hover.
  EXPECT_EQ(update_hover_playback(s, a, false, 12.5), HoverPlayback::nothing);
  // Leaving reports a stop even though this hover started nothing, so the caller must cope with a
  // stop that has no start before it.
  EXPECT_EQ(update_hover_playback(s, std::nullopt, false, 12.6), HoverPlayback::stop);
}

TEST(ResultsListRules, TileColoursHashThePathsUtf16Units) {
  // An empty path returns the start value. Each further unit is XORed in first and multiplied
  // afterwards, wrapping at 32 bits.
  EXPECT_EQ(path_colour_hash(""), 2166136261u);
  EXPECT_EQ(path_colour_hash("a"), (2166136261u ^ 0x61u) * 16777619u);
  // A character beyond the BMP is two surrogate units.
  const std::uint32_t one = (2166136261u ^ 0xD83Du) * 16777619u;
  // The four UTF-8 bytes are decoded and hashed as 0xD83D, then 0xDE00; hashing the bytes directly
  // would give such paths another colour.
  EXPECT_EQ(path_colour_hash("\xF0\x9F\x98\x80"), (one ^ 0xDE00u) * 16777619u);
  EXPECT_EQ(path_colour_hash("/x/y.wav"), path_colour_hash("/x/y.wav"));
}

TEST(ResultsListRules, HeaderSortKeysMinimumWidthsAndTheFitThatASecondDoubleClickUndoes) {
  for (std::string_view key : {"Description", "Library", "Tag", "Filename", "Duration", "SuperTag", "Channels", "Category"}) {
    EXPECT_EQ(col_sort_key(key), std::optional(key));
  }
  // nullopt marks a header that does not sort. The match is case-sensitive, so "filename" gets it
  // too.
  EXPECT_EQ(col_sort_key("Artwork"), std::nullopt);
  EXPECT_EQ(col_sort_key("filename"), std::nullopt);
  EXPECT_FLOAT_EQ(min_column_width("Filename"), 42.0f);
  EXPECT_FLOAT_EQ(min_column_width("SuperTag"), 180.0f);

  // For each column the map keeps the width before the fit and the fitted width. When the current
  // width still matches the remembered fit, apply_autofit returns the earlier width and drops the
  // entry; otherwise it fits and remembers.
  ColumnAutofits fits;
  EXPECT_FLOAT_EQ(apply_autofit(fits, "Filename", 100.0f, 250.0f), 250.0f);
  // 250.2 still counts as the fitted 250, so a small rounding difference does not turn the undo
  // into a second fit.
  EXPECT_FLOAT_EQ(apply_autofit(fits, "Filename", 250.2f, 250.0f), 100.0f);  // undone
  EXPECT_TRUE(fits.empty());
  EXPECT_FLOAT_EQ(apply_autofit(fits, "Filename", 100.0f, 10.0f), 42.0f);     // never below the minimum
  fits["SuperTag"] = {20.0f, 300.0f};
  EXPECT_FLOAT_EQ(apply_autofit(fits, "SuperTag", 300.0f, 300.0f), 180.0f);    // the width before, held to 180

  std::vector<db::AssetRowDto> rows(3);
  rows[0].filename = "abc";
  rows[1].filename = "abcdefgh";
  rows[1].super_tag = "music/rain, wind";
  // One fixed width per character and font lets a result show which font was measured: 5 for
  // headers, 7 for row text, 6 for the remaining one, used for pills.
  const MeasureIn measure = [](FitFont font, std::string_view s) {
    return static_cast<float>(s.size()) * (font == FitFont::header ? 5.0f : font == FitFont::row ? 7.0f : 6.0f);
  };
  // The longest name, 8 × 7 = 56, beats the header's 8 × 5 = 40; with 12 added the column needs
  // 68.
  EXPECT_FLOAT_EQ(column_fit_width("Filename", "Filename", rows, measure), 8 * 7.0f + 12.0f);
  // No row has a value here and the label is short, so the minimum width decides.
  EXPECT_FLOAT_EQ(column_fit_width("Tag", "Tag", rows, measure), 42.0f);
  EXPECT_FLOAT_EQ(column_fit_width("Waveform", "Waveform", rows, measure), 140.0f);
  EXPECT_FLOAT_EQ(column_fit_width("Index", "#", rows, measure), 7.0f + 12.0f + 2.0f);  // "3", at least the label
  // "rain" and "wind": (24 + 14) × 2 + 10 + 4.
  EXPECT_FLOAT_EQ(column_fit_width("SuperTag", "SuperTag", rows, measure), 38.0f * 2 + 14.0f);
}

TEST(ResultsListRules, PillsSplitTrimAndShowTheTextAfterTheLastSlash) {
  // "music/rain" and "rain" both stay although they look alike as pills: splitting keeps the whole
  // tag, and tag_display_text shortens it for display. Blank pieces between commas are dropped.
  EXPECT_EQ(split_super_tags("music/rain, rain ,, wind"), (Keys{"music/rain", "rain", "wind"}));
  EXPECT_EQ(split_super_tags(" , "), Keys{});
  EXPECT_EQ(tag_display_text("music/rain"), "rain");
  EXPECT_EQ(tag_display_text("a/b/c"), "c");
  EXPECT_EQ(tag_display_text("wind"), "wind");
}

TEST(ResultsListRules, ListPillsStopWhenEightPointsOrLessRemainAndGridPillsKeepToOneLine) {
  const std::vector<std::size_t> order = {0, 1, 2};
  const std::vector<float> widths = {50.0f, 50.0f, 50.0f};
  // Cell from 0 to 120: the second pill is cut to what remains, the third does not show.
  auto list = list_pill_layout(order, widths, 6.0f, 116.0f, 15.0f, 20.0f);
  // With gaps of 4 the second pill runs from 60 to 110. The third would start at 114, only 2
  // points before the right edge at 116.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FLOAT_EQ(list[0].rect.min_x, 6.0f);
  EXPECT_FLOAT_EQ(list[1].rect.min_x, 60.0f);
  EXPECT_FLOAT_EQ(list[1].rect.max_x, 110.0f);
  // 15 is the line's vertical centre, so a pill 20 high starts at 15 - 10 = 5.
  EXPECT_FLOAT_EQ(list[0].rect.min_y, 5.0f);
  // From 6 to 14 exactly 8 points remain, which is still too little for the first pill.
  auto narrow = list_pill_layout(order, widths, 6.0f, 14.0f, 15.0f, 20.0f);
  EXPECT_TRUE(narrow.empty());
  // A 14-point region never fits a second line.
  const std::vector<float> forty = {40.0f, 40.0f, 40.0f};
  auto grid = grid_pill_layout(order, forty, {0.0f, 0.0f, 110.0f, 14.0f});
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_FLOAT_EQ(grid[1].rect.min_x, 53.0f);
  EXPECT_TRUE(grid_pill_layout(order, widths, {0.0f, 0.0f, 13.0f, 14.0f}).empty());
}

TEST(ResultsListRules, APillDragStartsOnAPillOfAnAssetWithTwoTagsOrMore) {
  const Keys tags = {"rain", "wind", "fire"};
  const std::vector<PillHit> hits = {{"rain", {10, 0, 50, 20}}, {"wind", {54, 0, 90, 20}}, {"fire", {94, 0, 120, 20}}};
  // The first point is the press and picks the pill; the second is the pointer now and sets the
  // grab offset, 62 - 54 = 8. So current_x is 62 - 8 = 54 and the pill does not jump. The initial
  // target is the next tag, which means the pill's own place.
  auto drag = begin_super_tag_pill_drag("/a.wav", 0, tags, hits, std::pair{60.0f, 10.0f}, std::pair{62.0f, 10.0f});
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->owner, "/a.wav");
  EXPECT_EQ(drag->drag.key, "wind");
  EXPECT_EQ(drag->drag.target, std::optional<std::string>("fire"));
  EXPECT_FLOAT_EQ(drag->drag.grab_offset, 8.0f);
  EXPECT_FLOAT_EQ(drag->drag.current_x, 54.0f);
  // The pointer has gone from 60 to 62, but beginning a drag does not yet count as moving it.
  EXPECT_FALSE(drag->drag.moved);
  // The last tag has no target; a press beside every pill and a single tag start nothing.
  EXPECT_EQ(begin_super_tag_pill_drag("/a.wav", 1, tags, hits, std::pair{100.0f, 5.0f}, std::nullopt)->drag.target,
            std::nullopt);
  EXPECT_FALSE(begin_super_tag_pill_drag("/a.wav", 0, tags, hits, std::pair{200.0f, 5.0f}, std::nullopt));
  // The press at (20, 5) does hit "rain", so it is the tag count that refuses the drag.
  EXPECT_FALSE(begin_super_tag_pill_drag("/a.wav", 0, Keys{"rain"}, hits, std::pair{20.0f, 5.0f}, std::nullopt));
  // The target while dragging: the first other pill whose centre key lies beyond.
  const std::vector<PlacedPill> placed = {{0, {10, 0, 50, 20}}, {1, {54, 0, 90, 20}}, {2, {94, 0, 120, 20}}};
  // A centre key is y × 10000 + x, so pills on a lower line rank after those on the line above. At
  // y 10 the other centres are 72 and 107: from 100 "fire" is next, from 200 nothing is.
  EXPECT_EQ(pill_drag_target(tags, placed, 0, 10.0f * 10000.0f + 100.0f), std::optional<std::string>("fire"));
  EXPECT_EQ(pill_drag_target(tags, placed, 0, 10.0f * 10000.0f + 200.0f), std::nullopt);
}

// The text is split, trimmed and joined again with bare commas. nullopt means there is no new
// text: the tag already stands there, is its own target, is blank or is not in the list.
TEST(ResultsListRules, ReorderingAnAssetsTagsMovesOneTagBeforeAnother) {
  struct Case {
    std::string_view text, tag;
    std::optional<std::string_view> before;
    std::optional<std::string> result;
  } cases[] = {
      {"rain,wind,fire", "fire", "rain", "fire,rain,wind"},
      {"rain, wind ,fire", "rain", std::nullopt, "wind,fire,rain"},
      {"rain,wind,fire", "rain", "gone", "wind,fire,rain"},   // a missing target: the end
      {"rain,wind", "rain", "wind", std::nullopt},            // unchanged
      {"rain,wind", "wind", "wind", std::nullopt},
      {"rain,wind", "snow", std::nullopt, std::nullopt},
      {"rain,wind", "  ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reordered_super_tags(c.text, c.tag, c.before), c.result) << c.text << " " << c.tag;
  }
}

TEST(ResultsListRules, TheListsColourParserTakesOnlyAHashAndSixDigits) {
  // Surrounding spaces are trimmed and both letter cases are read: A4 is 164 and 97 is 151.
  EXPECT_EQ(parse_hex_color(" #00A497 "), (Rgb{0, 164, 151}));
  EXPECT_EQ(parse_hex_color("#00a497"), (Rgb{0, 164, 151}));
  // "00A4971" has the right length but no hash, and "#00A49G" has both but ends in a letter that
  // is no hex digit, so length, hash and digits each need their check.
  for (std::string_view bad : {"#00A4", "00A4971", "#00A497FF", "red", "#00A49G", ""}) {
    EXPECT_EQ(parse_hex_color(bad), std::nullopt) << bad;
  }
}

TEST(ResultsListRules, PeaksReduceToBucketMaximaOfAbsoluteValues) {
  const std::vector<float> v = {1, -2, 3, -4, 5, 6, -7, 8, 9, -10};
  // The bucket edges are i × 10 / 4 rounded down, 0, 2, 5, 7 and 10, so buckets of 2 and 3 values
  // alternate and each value falls into exactly one.
  EXPECT_EQ(aggregate_peaks(v, 0, 10, 4), (std::vector<float>{2, 5, 7, 10}));
  // With fewer values than buckets each value gets its own, and the result is shorter than asked
  // for.
  EXPECT_EQ(aggregate_peaks(std::vector<float>{1, -2, 3}, 0, 3, 8), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(aggregate_peaks(v, 0, 99, 0), std::vector<float>{});
  EXPECT_EQ(aggregate_peaks(v, 5, 5, 3), std::vector<float>{});
  // NaN is skipped, and a bucket with nothing else gives 0. A NaN let through would fail this
  // comparison, as it equals nothing.
  EXPECT_EQ(aggregate_peaks(std::vector<float>{NAN, 1.0f, NAN, NAN}, 0, 4, 2), (std::vector<float>{1, 0}));
  EXPECT_EQ(aggregate_envelope(std::vector<float>{0.1f, 0.5f, 0.2f, 0.9f}, 2), (std::vector<float>{0.5f, 0.9f}));
  EXPECT_EQ(aggregate_envelope(std::vector<float>{0.1f, 0.5f}, 8), (std::vector<float>{0.1f, 0.5f}));
  EXPECT_TRUE(aggregate_envelope({}, 8).empty());
}

// Several spellings of a column lead to one field, but the match is exact, case included.
// "Composer" and "Performer" show the artist in their cells, yet they cannot be edited.
TEST(ResultsListRules, EditableColumnsAreAnExactTable) {
  struct Case {
    std::string_view column;
    std::optional<std::string_view> field;
  } cases[] = {
      {"BPM", "bpm"},           {"Mood", "mood"},
      {"Notes", "notes"},       {"Artist", "artist"},
      {"FX NAME", "fx_name"},   {"FXName", "fx_name"},
      {"FX name", "fx_name"},   {"FXName_tr", "fx_name_tr"},
      {"Library", "library"},   {"Filename", "filename"},
      {"Filename_tr", "filename_tr"}, {"Category", "category"},
      {"SubCategory", "sub_category"}, {"Keywords", "keywords"},
      {"Keywords_tr", "keywords_tr"}, {"Description", "description"},
      {"Description_tr", "description_tr"}, {"TrackTitle", "track_title"},
      {"Track Title", "track_title"}, {"User Comments", "user_comments"},
      {"Composer", std::nullopt}, {"Performer", std::nullopt},
      {"Category_tr", std::nullopt}, {"Duration", std::nullopt},
      {"keywords_tr", std::nullopt}, {"filename", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(editable_field_key(c.column), c.field) << c.column;
}

TEST(ResultsListRules, AFileNameEditShowsTheStemAndKeepsTheExtension) {
  EXPECT_EQ(buffer_for_field_edit("filename", "a.wav"), "a");
  EXPECT_EQ(buffer_for_field_edit("filename", "boom.take.wav"), "boom.take");
  EXPECT_EQ(buffer_for_field_edit("filename", ".wav"), "");
  // A dot with nothing after it starts no extension, and neither does one before a slash, so both
  // names are shown whole.
  EXPECT_EQ(buffer_for_field_edit("filename", "take."), "take.");
  EXPECT_EQ(buffer_for_field_edit("filename", "a.b/c"), "a.b/c");
  EXPECT_EQ(commit_edited_field("filename", "kick.wav", " snare "), "snare.wav");
  // A typed extension that equals the old one apart from case is dropped before the old one is
  // added; otherwise the name would become "snare.WAV.wav".
  EXPECT_EQ(commit_edited_field("filename", "kick.wav", "snare.WAV"), "snare.wav");
  EXPECT_EQ(buffer_for_field_edit("description", "x.y"), "x.y");
  EXPECT_EQ(commit_edited_field("filename", "a.wav", "b"), "b.wav");
  // A blank stem keeps the old name, so a cleared field cannot leave a file called just ".wav".
  EXPECT_EQ(commit_edited_field("filename", "a.wav", "   "), "a.wav");
  EXPECT_EQ(commit_edited_field("filename", "a.wav", ""), "a.wav");
  EXPECT_EQ(commit_edited_field("filename", "noext", "b"), "b");
  // Trimming and extensions belong to file names; other fields are stored exactly as typed.
  EXPECT_EQ(commit_edited_field("bpm", "a.wav", " 120 "), " 120 ");
  // Stems that would point the name somewhere else, or at nothing, are refused.
  for (std::string_view bad : {"../x", "a/b", "a\\b", "..", ".", "a\tb", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(check_filename_stem(bad)) << bad;
  }
  // Blank stems pass because commit_edited_field turns them into the old name.
  for (std::string_view fine : {"b", "boom take", "雷声", "a.b", "", "  "}) EXPECT_TRUE(check_filename_stem(fine)) << fine;
}

TEST(ResultsListRules, PatchingARowSetsFixedFieldsAndAddsReplacesOrRemovesExtraOnes) {
  db::AssetRowDto row;
  row.filename = "a.wav";
  row.metadata_fields = {{"BPM", "120"}, {"user comments", "old"}};
  // The patch takes field keys such as "bpm" and finds the extra field "BPM"; an empty value
  // removes the entry instead of storing an empty one.
  patch_row_metadata_field(row, "bpm", "");
  EXPECT_FALSE(cell_text(row, "BPM"));
  patch_row_metadata_field(row, "user_comments", "new");
  ASSERT_EQ(row.metadata_fields.size(), 1u);
  // An existing entry keeps its own spelling of the key, so the row does not gain a second
  // comments field.
  EXPECT_EQ(row.metadata_fields[0].key, "user comments");
  EXPECT_EQ(row.metadata_fields[0].value, "new");
  patch_row_metadata_field(row, "mood", "calm");
  // A new entry gets the column's spelling, "Mood", not the field key.
  EXPECT_EQ(row.metadata_fields.back().key, "Mood");
  patch_row_metadata_field(row, "notes", "");  // absent and empty: nothing
  EXPECT_EQ(row.metadata_fields.size(), 2u);
  patch_row_metadata_field(row, "filename", "");
  // The file name is a plain string and can only become empty, while the optional description
  // below becomes nullopt.
  EXPECT_EQ(row.filename, "");
  patch_row_metadata_field(row, "description", "d");
  EXPECT_EQ(row.description, std::optional<std::string>("d"));
  patch_row_metadata_field(row, "description", "");
  EXPECT_EQ(row.description, std::nullopt);
  patch_row_metadata_field(row, "Description", "ignored");  // keys are exact
  EXPECT_EQ(row.description, std::nullopt);
  EXPECT_EQ(row_metadata_field_value(row, "mood"), "calm");
}

TEST(ResultsListRules, RowHeightMakesRoomForPillsAndCoversStayAtMost256Pixels) {
  EXPECT_FLOAT_EQ(list_row_height(24.0f, false, 12.0f), 24.0f);
  EXPECT_FLOAT_EQ(list_row_height(24.0f, true, 12.0f), 24.0f);
  // Pills raise a row of 20 to 24 and, with the larger third argument, to 28; a row already 24
  // high keeps its height.
  EXPECT_FLOAT_EQ(list_row_height(20.0f, true, 12.0f), 24.0f);
  EXPECT_FLOAT_EQ(list_row_height(20.0f, true, 22.0f), 28.0f);
  // The cover is 4 points lower than the row, then scaled to pixels: (30 - 4) × 2 = 52. 300 would
  // give 592 and is held to 256, and a row of 2 still gives 1 pixel.
  EXPECT_EQ(thumbnail_texture_size(30.0f, 1.0f), 26u);
  EXPECT_EQ(thumbnail_texture_size(30.0f, 2.0f), 52u);
  EXPECT_EQ(thumbnail_texture_size(300.0f, 2.0f), 256u);
  EXPECT_EQ(thumbnail_texture_size(2.0f, 0.5f), 1u);
}

// One row with a distinct value in every fixed field and an extra field named after
// every column key: each of the hundred columns shows its own field.
TEST(ResultsListRules, EveryColumnShowsItsOwnField) {
  db::AssetRowDto row;
  row.path = "/lib/a.wav";
  row.filename = "a.wav";
  row.filename_tr = "a-tr";
  row.library = "lib";
  row.fx_name = "fx";
  row.fx_name_tr = "fx-tr";
  row.artist = "artist";
  row.category = "cat";
  row.subcategory = "sub";
  row.keywords = "kw";
  row.keywords_tr = "kw-tr";
  row.description = "desc";
  row.description_tr = "desc-tr";
  row.audio_filetype = "wav";
  row.imported_at = "2024-01-01";
  row.duration = "65";
  row.sample_rate = 48000;
  row.bit_depth = 24;
  // Zero is a set value and shows as "0"; an unset count shows nothing.
  row.channels = 0;
  const std::map<std::string_view, std::string_view> fixed = {
      {"Filename", "a.wav"},   {"Filename_tr", "a-tr"},      {"FilePath", "/lib/a.wav"}, {"Library", "lib"},
      {"FX NAME", "fx"},       {"FXName_tr", "fx-tr"},       {"Artist", "artist"},       {"Composer", "artist"},
      {"Performer", "artist"}, {"Category", "cat"},          {"SubCategory", "sub"},     {"Keywords", "kw"},
      {"Keywords_tr", "kw-tr"}, {"Description", "desc"},     {"Description_tr", "desc-tr"},
      {"AudioFileType", "wav"}, {"ImportedDate", "2024-01-01"}, {"Duration", "01:05"},  {"SampleRate", "48000"},
      {"BitDepth", "24"},      {"Channels", "0"},
  };
  std::size_t keys = 0;
  for (const auto& column : list_engine::default_columns()) {
    if (column.is_fill) continue;
    ++keys;
    // Columns with a fixed field get an extra one too, so the test also proves that the fixed
    // field wins when both exist.
    row.metadata_fields.push_back({column.key, "x:" + column.key});
  }
  // The fill column holds no data and is left out of the count. A change in the number of columns
  // fails here and calls for a look at the map above.
  EXPECT_EQ(keys, 100u);
  for (const auto& column : list_engine::default_columns()) {
    if (column.is_fill) continue;
    const auto found = fixed.find(column.key);
    const std::string expected = found != fixed.end() ? std::string(found->second) : "x:" + column.key;
    EXPECT_EQ(cell_text(row, column.key), std::optional(expected)) << column.key;
  }
  // The user comments fall back to "UserComments" when the first is empty.
  db::AssetRowDto comments;
  comments.metadata_fields = {{"user comments", ""}, {"UserComments", "said"}};
  EXPECT_EQ(cell_text(comments, "User Comments"), std::optional<std::string>("said"));
  EXPECT_EQ(cell_text(comments, "Channels"), std::nullopt);
}

// Parts are added up with their signs and only a negative total is refused: "-1:70" is -60 + 70 =
// 10, "-5" is unreadable. Display cuts fractions, lets minutes run past 59 and returns unreadable
// text as it came.
TEST(ResultsListRules, DurationsParseAndShowAsMinutesAndSeconds) {
  struct Case {
    std::string_view text;
    std::optional<double> seconds;
    std::string_view shown;
  } cases[] = {
      {"65", 65.0, "01:05"},     {"1:05.9", 65.9, "01:05"}, {"1:2:3", 3723.0, "62:03"}, {"abc", std::nullopt, "abc"},
      {" 12 ", 12.0, "00:12"},   {"-5", std::nullopt, "-5"}, {"6000", 6000.0, "100:00"}, {"1:2:3:4", std::nullopt, "1:2:3:4"},
      {"", std::nullopt, ""},    {"-1:70", 10.0, "00:10"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_duration_seconds(c.text);
    // This must stop the test on a mismatch, since the expected seconds are read below whenever
    // the text was parsed.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_NEAR(*parsed, *c.seconds, 1e-9) << c.text;
    }
    EXPECT_EQ(format_duration_mm_ss(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace quillmar::asset_list
