// Shortcuts sent as one instant chord, as remote desktops and key tools send them: Control
// and the key pressed and released in one burst of X input. Ctrl+S writes the selected
// sound's metadata into its file (and sends nothing to an editing application, which a plain
// S would), and Ctrl+A in the search field selects its text, so the next letter replaces it;
// the same with xdotool's timing, which may draw a frame between any two of its events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/base/user_text.h"
#include "core/db/connection.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace shortcut_chord {
namespace {

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShortcutChordJourney, CtrlSInOneBurstWritesTheMetadataAndSendsNothing) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "chord-ctrl-s", .library_assets = 0, .sounds = {{.path = "Door.wav", .seconds = 0.5}},
                   .import_sounds = true});
  {
    auto conn = db::open_configured_existing_connection(journey.library(), "journey", db::MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    const auto described = conn->exec("UPDATE assets SET description = 'A heavy door slams' WHERE path LIKE '%Door.wav'");
    ASSERT_TRUE(described) << described.error();
  }
  const fs::path sound = journey.sounds_folder() / "Door.wav";
  ASSERT_EQ(file_bytes(sound).find("A heavy door slams"), std::string::npos);
  journey.start();
  const FrameDump& listed = journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door.wav"); });
  journey.click(list_row_target(listed, "Door.wav"));
  journey.screenshot("1-selected");

  journey.chord("s", kCtrl);
  const std::string written = user_text::fill(english("已写入 {} 个文件的元数据。|one"), {"1"});
  const FrameDump& told = journey.wait_until("the write's outcome: " + written, [&](const FrameDump& f) {
    return notice_line(f).find(written) != std::string::npos;
  });
  journey.screenshot("2-written");
  // A plain S would have sent the sound to the editing application, which is not running.
  const std::string refusal = english("Reaper 未运行。请先打开 Reaper 和目标工程。");
  EXPECT_FALSE(shows_text(told, refusal.substr(0, 20))) << told.all_text();
  EXPECT_NE(file_bytes(sound).find("A heavy door slams"), std::string::npos) << "the description written into the file";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(ShortcutChordJourney, CtrlAInOneBurstSelectsTheSearchFieldsText) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "chord-ctrl-a"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  const Target field = Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f);
  journey.click(field);
  journey.type("door");
  journey.wait_until("the door search on the notice line",
                     [](const FrameDump& f) { return notice_line(f).find("Search “door”: ") != std::string::npos; });
  journey.chord("a", kCtrl);
  journey.type("forest");
  const FrameDump& searched = journey.wait_until("the next search on the notice line", [](const FrameDump& f) {
    const std::string line = notice_line(f);
    return line.find("Search “forest”: ") != std::string::npos || line.find("Search “doorforest”: ") != std::string::npos;
  });
  journey.screenshot("1-replaced");
  EXPECT_NE(notice_line(searched).find("Search “forest”: "), std::string::npos)
      << "the typed word replaced the selected one: " << notice_line(searched);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The search field's text with xdotool's timing: four BackSpaces 12 ms apart take four
// letters, and Ctrl+A selects it every time, so the next word replaces it.
TEST(ShortcutChordJourney, KeysAsXdotoolSendsThemAllReachTheSearchField) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "chord-xdotool-search"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  const Target field = Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f);
  journey.click(field);
  journey.type("doorbell");
  journey.wait_until("the doorbell search",
                     [](const FrameDump& f) { return notice_line(f).find("Search “doorbell”: ") != std::string::npos; });
  journey.xdotool_key("BackSpace", kNoModifier, 4);
  const FrameDump* door = journey.try_wait_until([](const FrameDump& f) {
    return notice_line(f).find("Search “door”: ") != std::string::npos;
  }, 10s);
  journey.screenshot("1-four-backspaces");
  ASSERT_NE(door, nullptr) << "four BackSpaces did not take four letters: " << notice_line(journey.frame());
  std::string last = "door";
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const std::string word = std::string("wood") + static_cast<char>('a' + attempt);
    journey.xdotool_key("a", kCtrl);
    journey.type(word);
    const FrameDump& searched = journey.wait_until("the next search on the notice line", [&](const FrameDump& f) {
      const std::string line = notice_line(f);
      return line.find("Search “" + word + "”: ") != std::string::npos ||
             line.find("Search “" + last + word + "”: ") != std::string::npos;
    });
    ASSERT_NE(notice_line(searched).find("Search “" + word + "”: "), std::string::npos)
        << "Ctrl+A did not select the field's text: " << notice_line(searched);
    last = word;
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Ctrl+S with xdotool's timing, twenty times over, each time with a new description in the
// library: each writes it into the file, and none is read as a plain S (a send to the
// editing application, which is not running and would say so).
TEST(ShortcutChordJourney, CtrlSAsXdotoolSendsItWritesEveryTime) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "chord-xdotool-ctrl-s", .library_assets = 0, .sounds = {{.path = "Door.wav", .seconds = 0.5}},
                   .import_sounds = true});
  const fs::path sound = journey.sounds_folder() / "Door.wav";
  journey.start();
  const FrameDump& listed = journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door.wav"); });
  journey.click(list_row_target(listed, "Door.wav"));
  const std::string refusal = english("Reaper 未运行。请先打开 Reaper 和目标工程。");
  const std::string written = user_text::fill(english("已写入 {} 个文件的元数据。|one"), {"1"});
  const std::string description = "Door take slams";
  {
    auto conn = db::open_configured_existing_connection(journey.library(), "journey", db::MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    const auto described =
        conn->exec("UPDATE assets SET description = '" + description + "' WHERE path LIKE '%Door.wav'");
    ASSERT_TRUE(described) << described.error();
  }
  // A write replaces the file: each Ctrl+S that reaches the window as Ctrl+S leaves a new one.
  const auto file_id = [&] {
    struct stat st {};
    return ::stat(sound.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const ino_t before = file_id();
    journey.xdotool_key("s", kCtrl);
    journey.poll_until("the file written again", [&] { return file_id() != before; }, 30s);
    // This write's outcome (its start put its progress on the line), so the next finds
    // none running.
    const FrameDump& told = journey.wait_until("the write's outcome: " + written, [&](const FrameDump& f) {
      return notice_line(f).find(written) != std::string::npos;
    });
    ASSERT_FALSE(shows_text(told, refusal.substr(0, 20))) << "read as a plain S";
  }
  EXPECT_NE(file_bytes(sound).find(description), std::string::npos) << "the description written into the file";
  journey.screenshot("1-written");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Escape as xdotool sends it closes the sound's context menu, every time, once the menu
// is drawn.
TEST(ShortcutChordJourney, EscapeAsXdotoolSendsItClosesTheContextMenu) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "chord-xdotool-escape", .library_assets = 0, .sounds = {{.path = "Beta.wav", .seconds = 0.5}},
                   .import_sounds = true});
  journey.start();
  const FrameDump& listed = journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  const Target row = list_row_target(listed, "Beta.wav");
  const auto menu_shown = [](const FrameDump& f) { return shows_window(f, "##ctxmenu-overlay"); };
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    journey.click(row, 3);
    journey.wait_until("the context menu", menu_shown);
    if (attempt == 0) journey.screenshot("1-menu");
    journey.xdotool_key("Escape");
    journey.wait_until("the context menu closed", [&](const FrameDump& f) { return !menu_shown(f); });
  }
  journey.screenshot("2-closed");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace shortcut_chord
}  // namespace quillmar::testing::journey
