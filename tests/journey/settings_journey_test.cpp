// The settings window reached the way a user reaches it: the toolbar's gear button clicked
// with the pointer, the window shown over the panels, closed again with its × button, its
// default volume in whole percent; its language dropdown taking a pick; the text size taking
// effect at once; and a
// default image chosen on its theme page, which the list's rows without artwork then show.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {


TEST(SettingsJourney, TheToolbarsGearOpensTheSettingsAndTheirCrossClosesThem) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "settings"});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.screenshot("1-main-window");

  journey.click(kSettingsButton);
  const FrameDump& open = journey.wait_for_text("Restore defaults");
  EXPECT_NE(open.text("General"), nullptr) << open.all_text();
  journey.screenshot("2-settings-open");

  // The default volume in whole percent, as the player shows its volume ("50%").
  journey.click(Target(english("音频设置")).in_window(english("设置 - Quillmar")));
  const FrameDump& audio = journey.wait_for_text(english("默认音量"));
  EXPECT_NE(audio.text("50%"), nullptr) << audio.all_text();
  EXPECT_EQ(audio.text_containing("50.000"), nullptr) << audio.all_text();
  journey.screenshot("2b-audio-default-volume");

  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
  journey.wait_for(kSettingsButton);
  journey.screenshot("3-settings-closed");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A dropdown of the settings takes a pick made with the pointer: the language list opened
// from its box, "日本語" clicked, and the window then speaks Japanese.
TEST(SettingsJourney, TheLanguageDropdownTakesAPick) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "settings-language"});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text("Language");
  journey.click(Target("English").in_window("Settings"));
  journey.wait_until("the language list", [](const FrameDump& f) {
    return Target("日本語").in_window("##Popup").point_on(f).has_value();
  }, 5s);
  journey.screenshot("1-list-open");
  journey.click(Target("日本語").in_window("##Popup"));
  journey.wait_until("the settings in Japanese", [](const FrameDump& f) {
    return f.text("言語") != nullptr && !shows_window(f, "##Popup");
  }, 10s);
  journey.screenshot("2-japanese");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// How wide the settings' "Text size" label and the list's "Filename" heading are drawn: a text a
// point larger is a pixel or more wider (its height moves less than a pixel).
struct TextWidths {
  float label = 0;
  float row = 0;
};
TextWidths text_widths(const FrameDump& f) {
  TextWidths heights;
  if (const DrawnText* label = f.text(english("文字大小"))) heights.label = label->bounds.width();
  for (const DrawnText& t : f.texts) {
    if (t.window == "list" && t.text == "Filename") heights.row = t.bounds.width();
  }
  return heights;
}

// "Large" on the theme page: the window's texts grow at once, the settings' own and the
// list's behind them, and the next start draws them at that size.
TEST(SettingsJourney, TheTextSizeTakesEffectAtOnceAndAtTheNextStart) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "settings-text-size", .library_assets = 0,
                   .sounds = {{.path = "Set/Alpha.wav"}, {.path = "Set/Beta.wav", .frequency = 600}},
                   .import_sounds = true});
  journey.start();
  TextWidths medium;
  medium.row = text_widths(journey.wait_until("the rows", [](const FrameDump& f) { return text_widths(f).row > 0; })).row;
  ASSERT_GT(medium.row, 0.0f);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click(Target(english("主题设置")).in_window(english("设置 - Quillmar")));
  medium.label = text_widths(journey.wait_for_text(english("文字大小"))).label;
  ASSERT_GT(medium.label, 0.0f);
  journey.screenshot("1-medium");

  journey.click(Target(english("大")).in_window(english("设置 - Quillmar")));
  journey.wait_until("the settings' texts drawn larger", [&](const FrameDump& f) {
    return text_widths(f).label > medium.label + 2.0f;
  }, 10s);
  journey.screenshot("2-large-at-once");
  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
  const FrameDump& list = journey.wait_until("the list's rows drawn larger", [&](const FrameDump& f) {
    return text_widths(f).row > medium.row + 0.5f;
  }, 10s);
  const TextWidths grown = text_widths(list);
  journey.screenshot("3-rows-larger");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  journey.start();
  const FrameDump& again = journey.wait_until("the rows at the size chosen", [&](const FrameDump& f) {
    return text_widths(f).row > medium.row + 0.5f;
  });
  EXPECT_EQ(text_widths(again).row, grown.row);
  journey.screenshot("4-large-after-a-restart");
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// How many pictures of the frame are drawn from a texture whose name starts so.
int pictures_named(const FrameDump& frame, std::string_view prefix) {
  return static_cast<int>(std::count_if(frame.images.begin(), frame.images.end(),
                                        [&](const DrawnImage& image) { return image.name.starts_with(prefix); }));
}

constexpr std::string_view kBuiltInCover = "default-list-artwork:";
constexpr std::string_view kOwnCover = "artwork-square:list-custom-default-artwork:";

// The list laid out as tiles, from a row's menu (the row under its cover).
void switch_to_grid(Journey& journey, std::string_view cover) {
  const FrameDump& f = journey.frame();
  const auto image =
      std::find_if(f.images.begin(), f.images.end(), [&](const DrawnImage& i) { return i.name.starts_with(cover); });
  if (image == f.images.end()) throw JourneyError("no row shows the cover " + std::string(cover));
  journey.click(image->rect.centre(), 3);
  journey.click(Target("Grid layout").in_window("##ctxmenu-overlay"));
  journey.wait_until("the tiles", [](const FrameDump& d) { return Target("Filename").in_window("list").item_on(d) == nullptr; });
}

// Rows without artwork show the built-in cover; the tiles of the grid draw none (their
// Part gives a tile no cover): journey-default-cover-built-in-*.png.
TEST(SettingsJourney, RowsWithoutArtworkShowTheBuiltInCoverThenTheGridShowsTheirTiles) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "default-cover-built-in"});
  journey.start();
  journey.wait_until("the rows' built-in cover", [](const FrameDump& f) { return pictures_named(f, kBuiltInCover) > 10; });
  journey.screenshot("1-list");
  switch_to_grid(journey, kBuiltInCover);
  journey.screenshot("2-grid");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(SettingsJourney, ADefaultImageChosenOnTheThemePageReachesTheRowsWithoutArtwork) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // An orange picture with a white band, in the user's Pictures folder.
  const auto prepare = [](const fs::path& home) {
    constexpr int kSide = 300;
    std::vector<unsigned char> pixels(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        unsigned char* p = &pixels[static_cast<std::size_t>((y * kSide + x) * 3)];
        const bool band = y > 120 && y < 180;
        p[0] = 250;
        p[1] = band ? 250 : 140;
        p[2] = band ? 250 : 20;
      }
    }
    fs::create_directories(home / "Pictures");
    ASSERT_NE(stbi_write_png((home / "Pictures/Orange cover.png").c_str(), kSide, kSide, 3, pixels.data(), kSide * 3), 0);
  };
  // The settings open at start on the theme page's default-artwork row.
  Journey journey({.name = "default-artwork", .prepare = prepare, .env = {{"QUILLMAR_TEST_ARTWORK_ROW", "1"}}});
  journey.start();
  const FrameDump& first = journey.wait_until("the rows' built-in cover and the row of the settings", [](const FrameDump& f) {
    return pictures_named(f, kBuiltInCover) > 0 && f.text("Change default artwork") != nullptr;
  });
  EXPECT_EQ(pictures_named(first, kOwnCover), 0);
  journey.screenshot("1-theme-page-row");

  // The image chosen in the in-app chooser, then the crop dialog confirmed.
  journey.click("Change default artwork");
  journey.wait_until("the image chooser", [](const FrameDump& f) { return shows_window(f, "file-dialog"); });
  journey.double_click_to_open(Target("Pictures/").in_window("file-dialog"),
                               Target("Orange cover.png").in_window("file-dialog"));
  journey.click(Target("Orange cover.png").in_window("file-dialog"));
  click_reading(journey, "file-dialog", "Open");
  journey.wait_for_text("Edit default artwork");
  journey.wait_until("the picture in the crop dialog",
                     [](const FrameDump& f) { return f.text_containing("Reading the image") == nullptr; });
  journey.screenshot("2-crop-dialog");
  journey.click("OK");
  const FrameDump& chosen = journey.wait_until("the rows' own cover", [](const FrameDump& f) {
    return f.text("Edit default artwork") == nullptr && pictures_named(f, kOwnCover) > 0;
  });
  EXPECT_EQ(pictures_named(chosen, kBuiltInCover), 0) << "every row without artwork shows the chosen image";

  journey.click("×");
  journey.wait_for_text_gone("Change default artwork");
  const FrameDump& list = journey.wait_until("the list with its own cover", [](const FrameDump& f) {
    return pictures_named(f, kOwnCover) > 0;
  });
  EXPECT_GT(pictures_named(list, kOwnCover), 10) << "one a row";
  journey.screenshot("3-rows-with-the-own-cover");
  switch_to_grid(journey, kOwnCover);
  journey.screenshot("4-grid");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Two presets where colours once vanished, for the eye: "morning-mist"'s selected row with
// its waveform, and "deep-ink"'s settings window with its header, navigation and content.
TEST(SettingsJourney, TheSelectedRowOfALightPresetAndTheSettingsOfADarkOneAreShownForTheEye) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  {
    Journey journey({.name = "contrast-morning-mist",
                     .library_assets = 0,
                     .sounds = {{.path = "Tones/Low A 441.wav"}, {.path = "Tones/High A 882.wav", .frequency = 882.0}},
                     .import_sounds = true,
                     .env = {{"QUILLMAR_THEME", "morning-mist"}}});
    journey.start();
    journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Low A 441.wav"); });
    journey.click(list_row_target(journey.frame(), "Low A 441.wav"));
    journey.wait_until("the selected sound's details and waveform", [](const FrameDump& f) {
      return f.text("Select a sound to see its details") == nullptr && f.text("Select a sound to see its waveform") == nullptr;
    });
    journey.screenshot("1-selected-row");
    const Exit exit = journey.quit();
    EXPECT_EQ(exit.exit_code, 0) << exit.output;
  }
  {
    Journey journey({.name = "contrast-deep-ink", .env = {{"QUILLMAR_THEME", "deep-ink"}}});
    journey.start();
    journey.wait_for(kSettingsButton);
    journey.click(kSettingsButton);
    journey.wait_for_text("Restore defaults");
    journey.screenshot("1-settings");
    const Exit exit = journey.quit();
    EXPECT_EQ(exit.exit_code, 0) << exit.output;
  }
}

}  // namespace
}  // namespace quillmar::testing::journey
