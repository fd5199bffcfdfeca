// What a user sets in the window is there at the next start: a super tag and a colour mark
// on a sound, a favourites folder holding it, a super-tag category of their own, a wider
// column, another theme and another interface language. A library made afterwards keeps the
// language and the theme, which are the user's, not the library's. A tab narrowed to the
// tagged sounds comes back narrowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gui/style/legibility.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kRememberedSound = "Beta.wav";

// The cell of the sound's row under the header's column, on the last frame.
ImVec2 cell_of(const FrameDump& f, std::string_view column, std::string_view sound) {
  const DrawnItem* header = Target(std::string(column)).in_window("list").item_on(f);
  const DrawnItem* row = list_row(f, sound);
  if (header == nullptr || row == nullptr) throw JourneyError("no " + std::string(column) + " cell of " + std::string(sound));
  return {header->rect.centre().x, row->rect.centre().y};
}

float column_width(const FrameDump& f, std::string_view column) {
  const DrawnItem* header = Target(std::string(column)).in_window("list").item_on(f);
  return header != nullptr ? header->rect.width() : 0;
}

// A point of the list below its rows, where only the panel's background is drawn.
const ImVec2 kListBackground{680, 450};

// What the journey checks before the quit and after the start again.
struct Kept {
  ImU32 mark = 0;
  float filename_width = 0;
  std::optional<ImU32> list_background;
};

bool shows_tag_on_row(const FrameDump& f) {
  const DrawnItem* row = list_row(f, kRememberedSound);
  return row != nullptr && row->label.find("whoosh") != std::string::npos;
}

// The library both journeys import: three tones of their own pitch.
std::vector<ToneFile> three_sounds() {
  return {{.path = "Set/Alpha.wav"}, {.path = "Set/Beta.wav", .frequency = 600}, {.path = "Set/Gamma.wav", .frequency = 900}};
}

void wait_for_three_rows(Journey& journey) {
  journey.wait_until("the three rows", [](const FrameDump& f) {
    return list_shows(f, "Alpha.wav") && list_shows(f, "Beta.wav") && list_shows(f, "Gamma.wav");
  });
}

// The steps of what the user sets, each on the window as the step before left it.
void tag_the_sound(Journey& journey) {
  journey.click(list_row_target(journey.frame(), kRememberedSound));
  journey.click(Target::icon("star-fall-minimalistic-2").in_window("details"));
  journey.click(Target("whoosh").in_window("details"));
  journey.wait_until("the tag on the row", shows_tag_on_row);

}

// A colour mark from the row's menu: its first swatch.
void mark_the_sound(Journey& journey, ImU32 unmarked) {
  // (On the name: the row's middle is its tag pill now, whose menu is the pill's.)
  journey.click(cell_of(journey.frame(), "Filename", kRememberedSound), 3);
  const FrameDump& menu = journey.wait_for(Target(english("颜色标记")).in_window("##ctxmenu-overlay"));
  std::vector<const DrawnItem*> swatches;
  for (const DrawnItem& item : menu.items) {
    if (item.window == "##ctxmenu-overlay" && item.label.empty() && item.rect.width() < 60) swatches.push_back(&item);
  }
  ASSERT_FALSE(swatches.empty()) << menu.all_text();
  journey.click(Target::id(swatches.front()->id).in_window("##ctxmenu-overlay"));
  journey.wait_until("the mark on the row", [&](const FrameDump& f) {
    return !shows_window(f, "##ctxmenu-overlay") && f.fill_at(cell_of(f, "Tag", kRememberedSound)).value_or(unmarked) != unmarked;
  });

}

// A favourites folder holding the sound, made from the sound's own menu: with no folder yet,
// its "Add to Favourites" offers to make one.
void keep_the_sound_in_a_new_favourites_folder(Journey& journey) {
  journey.click(Target::icon("star").in_window("sidebar"));
  journey.click(cell_of(journey.frame(), "Filename", kRememberedSound), 3);
  journey.move(Target(english("加入收藏夹")).in_window("##ctxmenu-overlay"));
  journey.wait_for(Target(english("新建收藏夹")).in_window("##ctxmenu-overlay"));
  journey.screenshot("0-first-favourites-folder");
  journey.click(Target(english("新建收藏夹")).in_window("##ctxmenu-overlay"));
  journey.wait_for(Target("OK"));
  journey.type("Keepers");
  journey.key("Return");
  journey.wait_until("the sound in the favourites folder", [](const FrameDump& f) {
    return std::any_of(f.texts.begin(), f.texts.end(),
                       [](const DrawnText& t) { return t.window == "sidebar" && t.text.starts_with("Beta.wav"); });
  });

}

// A super-tag category of the user's own, from the SuperTag panel's menu.
void make_a_category(Journey& journey) {
  journey.click(ImVec2(1300, 450), 3);
  journey.click(Target(english("新建分类")).in_window("##ctxmenu-overlay"));
  journey.wait_for(Target("OK"));
  journey.type("Foley");
  journey.key("Return");
  journey.wait_until("the new category", [](const FrameDump& f) { return f.text("Foley") != nullptr; });

}

// The Filename column 60 points wider, dragged by its right edge.
void widen_the_filename_column(Journey& journey) {
  const DrawnItem* filename = Target("Filename").in_window("list").item_on(journey.frame());
  ASSERT_NE(filename, nullptr);
  const float width_before = filename->rect.width();
  const ImVec2 edge(filename->rect.max.x + 3, filename->rect.centre().y);
  journey.press(edge);
  journey.move(ImVec2(edge.x + 30, edge.y));
  journey.release(ImVec2(edge.x + 60, edge.y));
  journey.wait_until("the wider column", [&](const FrameDump& f) {
    return std::fabs(column_width(f, "Filename") - (width_before + 60)) < 2;
  });

}

// Another theme and another language, in the settings.
void choose_a_theme_and_a_language(Journey& journey) {
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target("Theme").in_window("Settings"));
  journey.click(Target("Lime Blue").in_window("Settings"));
  journey.click(Target("Berry Candy").in_window("##Popup"));
  journey.wait_for(Target("Berry Candy").in_window("Settings"));
  journey.click(Target("General").in_window("Settings"));
  journey.click(Target("English").in_window("Settings"));
  journey.click(Target("简体中文").in_window("##Popup"));
  // The first frame in the new language draws every text whole.
  const FrameDump& switched = journey.wait_for_text("常规设置");
  EXPECT_TRUE(switched.missing_glyphs.empty()) << switched.missing_glyphs.size() << " characters as the replacement";
  journey.screenshot("1-set");
  journey.click("×");
  journey.wait_for_text_gone("恢复默认");

}

// The sidebar's text of a favourite sound, or null.
const DrawnText* favourite_name(const FrameDump& f, std::string_view name) {
  for (const DrawnText& t : f.texts) {
    if (t.window == "sidebar" && t.text == name) return &t;
  }
  return nullptr;
}

theme::Color32 opaque(std::array<unsigned char, 3> rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

// After the restart: each of the steps above as it was left.
void check_what_was_kept(Journey& journey, const Kept& before) {
  journey.start();
  const FrameDump& again = journey.wait_until("the rows in Chinese", [](const FrameDump& f) {
    return f.text("全部素材") != nullptr && list_shows(f, "Beta.wav");
  });
  journey.screenshot("3-started-again");
  EXPECT_TRUE(shows_tag_on_row(again)) << again.all_text();
  // The sidebar was left on the favourites and the sound selected, so its row there is selected
  // too; its name must read on the selection as the screen shows it.
  const FrameDump& favourites = journey.wait_until("the favourite sound in the sidebar", [](const FrameDump& f) {
    return favourite_name(f, kRememberedSound) != nullptr;
  });
  const DrawnText& name = *favourite_name(favourites, kRememberedSound);
  const ScreenPicture screen = journey.picture();
  const int beside = static_cast<int>(name.bounds.max.x) + 24;
  const int line = static_cast<int>(name.bounds.centre().y);
  const theme::Color32 selection = opaque(screen.at(beside, line));
  EXPECT_NE(selection, opaque(screen.at(beside, line + 80))) << "the row is drawn selected, unlike the panel below it";
  const theme::Color32 text = theme::premultiply(widgets::straight_of(name.colour));
  EXPECT_GE(style::legible::contrast_over(text, selection), style::legible::kBodyText)
      << "the selected favourite's name on its selection";
  EXPECT_EQ(again.fill_at(cell_of(again, "Tag", kRememberedSound)).value_or(0), before.mark);
  EXPECT_NEAR(column_width(again, "Filename"), before.filename_width, 1);
  EXPECT_EQ(again.fill_at(kListBackground), before.list_background) << "the theme's list background";
  journey.click(Target::icon("star").in_window("sidebar"));
  journey.wait_for(Target("Keepers").in_window("sidebar"));
  journey.click(Target::icon("star-fall-minimalistic-2").in_window("details"));
  // The category is the last one: scrolled down to, as the user scrolls the panel.
  const Target foley = Target("Foley").in_window("details");
  const auto shows_foley = [&](const FrameDump& f) { return foley.item_on(f) != nullptr; };
  journey.move(ImVec2(1300, 450));
  // The frame that takes a wheel's clicks shows the panel scrolled by them.
  for (int turns = 0; turns < 10 && !shows_foley(journey.frame()); ++turns) journey.wheel(-5);
  journey.wait_for(foley, 1s);

}

// A new library, made from the library menu: the language and the theme stay.
void make_a_library_that_keeps_language_and_theme(Journey& journey, const Kept& before) {
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  journey.click(Target("新建数据库 …").in_window("##ctxmenu-overlay"));
  journey.wait_for(Target("确定"));
  journey.key("a", kCtrl);
  journey.type("Second Library");
  journey.click("确定");
  const FrameDump& fresh = journey.wait_until("the new library's empty list", [](const FrameDump& f) {
    return f.text("素材列表为空") != nullptr;
  });
  journey.screenshot("4-new-library");
  EXPECT_NE(fresh.text("全部素材"), nullptr) << fresh.all_text();
  EXPECT_EQ(fresh.fill_at(kListBackground), before.list_background) << "the theme's list background";
}

TEST(PersistenceJourney, WhatTheUserSetIsThereAtTheNextStartAndANewLibraryKeepsLanguageAndTheme) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "persistence", .library_assets = 0,
                   .sounds = three_sounds(),
                   .import_sounds = true});
  journey.start();
  wait_for_three_rows(journey);
  const ImU32 unmarked = journey.frame().fill_at(cell_of(journey.frame(), "Tag", "Alpha.wav")).value_or(0);
  tag_the_sound(journey);
  ASSERT_NO_FATAL_FAILURE(mark_the_sound(journey, unmarked));
  keep_the_sound_in_a_new_favourites_folder(journey);
  make_a_category(journey);
  ASSERT_NO_FATAL_FAILURE(widen_the_filename_column(journey));
  choose_a_theme_and_a_language(journey);

  Kept before;
  before.mark = journey.frame().fill_at(cell_of(journey.frame(), "Tag", kRememberedSound)).value_or(0);
  before.filename_width = column_width(journey.frame(), "Filename");
  before.list_background = journey.frame().fill_at(kListBackground);
  journey.screenshot("2-before-quit");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  check_what_was_kept(journey, before);
  make_a_library_that_keeps_language_and_theme(journey, before);
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The player's tag filter narrows the tab to the tagged sounds; the tab comes back so at the
// next start (journey-persistence-tagged-only-*.png).
TEST(PersistenceJourney, ATabNarrowedToTheTaggedSoundsIsRestoredNarrowed) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "persistence-tagged-only", .library_assets = 0,
                   .sounds = three_sounds(),
                   .import_sounds = true});
  journey.start();
  wait_for_three_rows(journey);
  journey.click(list_row_target(journey.frame(), kRememberedSound));
  journey.click(Target::icon("star-fall-minimalistic-2").in_window("details"));
  journey.click(Target("whoosh").in_window("details"));
  journey.wait_until("the tag on the row", shows_tag_on_row);
  const auto only_the_tagged = [](const FrameDump& f) {
    return list_shows(f, "Beta.wav") && !list_shows(f, "Alpha.wav") && !list_shows(f, "Gamma.wav");
  };
  journey.click(Target::icon("check-done-02").in_window("player"));
  journey.wait_until("only the tagged sound", only_the_tagged);
  journey.screenshot("1-tagged-only");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  journey.start();
  journey.wait_until("the restored tab with only the tagged sound", only_the_tagged);
  journey.screenshot("2-restored");
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
