// The words of the effects rack and of the editing-application tiles read at the window's
// body size at 1400 × 860: the rack's row labels, "NO PLUGIN" and its column titles, and
// each tile of the send popup carrying its application's initials large enough to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {


TEST(ReadableTextJourney, TheRacksWordsAndTheTilesReadAtTheBodySize) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "readable-text",
                   .library_assets = 5,
                   .env = {{"QUILLMAR_WINDOW_SIZE", "1400x860"}, {"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  const FrameDump& rack = journey.wait_for_text("NO PLUGIN");
  journey.screenshot("1-rack");
  // The frame's texts are measured by their glyphs' ink: words of capitals and letters no taller
  // stand at the cap height, 8 points at the body size (13) and about 5 at the rack's first size, 9.
  for (const char* word : {"Edit", "Preset", "NO PLUGIN", "Live"}) {
    const DrawnText* t = nullptr;
    for (const DrawnText& text : rack.texts) {
      if (text.window == "details" && text.text.starts_with(word)) t = t == nullptr ? &text : t;
    }
    ASSERT_NE(t, nullptr) << word << "\n" << rack.all_text();
    EXPECT_GE(t->bounds.height(), 7.5f) << word;
  }
  const auto edits = std::count_if(rack.texts.begin(), rack.texts.end(), [](const DrawnText& t) {
    return t.window == "details" && t.text.starts_with("Edit");
  });
  EXPECT_EQ(edits, 1) << "the empty rows leave the column's title to name their buttons";

  journey.click(popup_arrow(journey.frame()));
  const FrameDump& popup = journey.wait_for(Target("Pro Tools").in_window("daw-menu"));
  journey.screenshot("2-daw-tiles");
  const DrawnItem* first_row = nullptr;
  for (const DrawnItem& item : popup.items) {
    if (item.window == "daw-menu" && item.label.find("Pro Tools") != std::string::npos &&
        (first_row == nullptr || item.rect.width() < first_row->rect.width())) {
      first_row = &item;
    }
  }
  ASSERT_NE(first_row, nullptr) << popup.all_text();
  // The tile: the row's first 36 points.
  const Rect tile{first_row->rect.min, ImVec2(first_row->rect.min.x + 36.0f, first_row->rect.max.y)};
  int tile_texts = 0;
  for (const DrawnText& t : popup.texts) {
    if (t.window != "daw-menu" || !tile.contains(t.bounds.centre())) continue;
    ++tile_texts;
    EXPECT_EQ(t.text, "PT");
    EXPECT_GE(t.bounds.height(), 7.5f) << t.text << ": its capitals at 12 points or more";
  }
  EXPECT_EQ(tile_texts, 1);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
