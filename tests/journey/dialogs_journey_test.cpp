// The window's dialogs stay reachable, and each prompt opens on its own text: the settings'
// "Add output bus" stays in front of the settings after a click on them, closes with
// Escape, its Cancel and its OK (whose click adds the bus, not a click on the page behind);
// a name prompt opened after another starts with its own text selected, so typing replaces
// it; Escape closes the settings once no field of theirs is being edited; and a walk of the
// dialogs, popups and prompts the main window and the settings open.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/translate/translate_test_pack.h"
#include "core/db/app_db.h"
#include "core/lifecycle/sync_config.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kSettings = "Settings";
constexpr std::string_view kPromptWindow = "text-prompt-overlay";

// Where the root window whose name holds `prefix` lies among those shown (back to front).
int depth_of_prefix(const FrameDump& f, std::string_view prefix) {
  for (std::size_t i = 0; i < f.windows.size(); ++i) {
    if (f.windows[i].name.find(prefix) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The window is shown and lies above every other root window but its own popups.
bool frontmost(const FrameDump& f, std::string_view prefix, std::string_view below) {
  const int depth = depth_of_prefix(f, prefix);
  return depth >= 0 && depth > depth_of_prefix(f, below);
}

const ShownWindow* window_named(const FrameDump& f, std::string_view prefix) {
  for (const ShownWindow& w : f.windows) {
    if (w.name.find(prefix) != std::string::npos) return &w;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += " | " + t;
  return all;
}

// A point of the settings window away from the dialog over it: its left edge, halfway down.
ImVec2 on_the_settings_beside(const FrameDump& f, std::string_view dialog) {
  const ShownWindow* settings = window_named(f, kSettings);
  const ShownWindow* over = window_named(f, dialog);
  if (settings == nullptr || over == nullptr) throw JourneyError("no settings window or no " + std::string(dialog));
  const ImVec2 at(settings->rect.min.x + 40, (settings->rect.min.y + settings->rect.max.y) * 0.5f);
  if (over->rect.contains(at)) throw JourneyError("the dialog covers the settings' left edge");
  return at;
}

// How many stereo buses the routing table lists: the texts under its "Channels" header, each
// bus row's layout ("Stereo" in this English window).
int bus_rows(const FrameDump& f) {
  const auto header = std::find_if(f.texts.begin(), f.texts.end(), [](const DrawnText& t) {
    return t.window.starts_with(kSettings) && t.text == "Channels";
  });
  if (header == f.texts.end()) return 0;
  return static_cast<int>(std::count_if(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) {
    return t.window.starts_with(kSettings) && std::fabs(t.bounds.min.x - header->bounds.min.x) < 12 &&
           t.bounds.min.y > header->bounds.max.y && t.text == "Stereo";
  }));
}

void open_the_audio_page_at_the_routing(Journey& journey) {
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click(Target("Audio").in_window(std::string(kSettings)));
  const Target add = Target("Add bus").in_window(std::string(kSettings));
  journey.wait_for_text(english("输出设备"));
  // The routing table is at the page's end: the wheel brings its bus rows into view.
  journey.move(Target(english("输出设备")).in_window(std::string(kSettings)));
  for (int turns = 0; turns < 20 && (!add.point_on(journey.frame()).has_value() || bus_rows(journey.frame()) == 0);
       ++turns) {
    journey.wheel(-5);
  }
  journey.wait_for(add, 5s);
}

void open_the_add_bus_dialog(Journey& journey) {
  journey.click(Target("Add bus").in_window(std::string(kSettings)));
  journey.wait_until("the add-bus dialog in front", [](const FrameDump& f) {
    return frontmost(f, "Add output bus", kSettings);
  }, 5s);
}

TEST(DialogsJourney, TheAddBusDialogStaysInFrontOfTheSettingsAndClosesWithEscapeCancelAndOk) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "dialogs-add-bus"});
  journey.start();
  journey.wait_for(kSettingsButton);
  open_the_audio_page_at_the_routing(journey);
  const int buses = bus_rows(journey.frame());
  ASSERT_GE(buses, 1) << journey.frame().all_text();

  open_the_add_bus_dialog(journey);
  journey.screenshot("1-open");
  // A click on the settings beside the dialog: the dialog stays in front of them.
  journey.click(on_the_settings_beside(journey.frame(), "Add output bus"));
  journey.nudge();
  const FrameDump& clicked = journey.frame();
  journey.screenshot("2-after-a-click-on-the-settings");
  EXPECT_TRUE(frontmost(clicked, "Add output bus", kSettings)) << "the dialog went behind the settings";
  // Escape closes it, the settings stay.
  journey.key("Escape");
  journey.wait_until("the dialog closed by Escape", [](const FrameDump& f) { return !shows_window(f, "Add output bus"); }, 5s);
  EXPECT_TRUE(shows_window(journey.frame(), kSettings));

  // Its Cancel, after a click on the settings.
  open_the_add_bus_dialog(journey);
  journey.click(on_the_settings_beside(journey.frame(), "Add output bus"));
  journey.click(Target("Cancel").in_window("Add output bus"));
  journey.wait_until("the dialog closed by Cancel", [](const FrameDump& f) { return !shows_window(f, "Add output bus"); }, 5s);
  EXPECT_EQ(bus_rows(journey.frame()), buses) << "Cancel added a bus";

  // Its OK, after a click on the settings: the bus is added and the dialog closes.
  open_the_add_bus_dialog(journey);
  journey.click(on_the_settings_beside(journey.frame(), "Add output bus"));
  journey.click(Target("OK").in_window("Add output bus"));
  const FrameDump* added = journey.try_wait_until([&](const FrameDump& f) {
    return !shows_window(f, "Add output bus") && bus_rows(f) == buses + 1;
  }, 5s);
  journey.screenshot("3-bus-added");
  EXPECT_NE(added, nullptr) << "no new bus:" << joined(texts_of_window(journey.frame(), kSettings));
  EXPECT_TRUE(shows_window(journey.frame(), kSettings));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The text the prompt's field shows (its own window's texts, the title aside).
std::vector<std::string> prompt_texts(const FrameDump& f) { return texts_of_window(f, kPromptWindow); }

bool prompt_reads(const FrameDump& f, std::string_view text) {
  const std::vector<std::string> texts = prompt_texts(f);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(DialogsJourney, ANamePromptOpensWithItsOwnTextSelectedAfterAnother) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "dialogs-prompts", .library_assets = 0,
                   .sounds = {{.path = "Tones/Beta.wav", .seconds = 1}}, .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  // A favourites folder made from the sound's menu, its name typed into the empty prompt.
  journey.click(list_row_target(journey.frame(), "Beta.wav"), 3);
  journey.move(Target(english("加入收藏夹")).in_window("##ctxmenu-overlay"));
  journey.click(Target(english("新建收藏夹")).in_window("##ctxmenu-overlay"));
  journey.wait_for(Target("OK").in_window(std::string(kPromptWindow)));
  journey.type("Keepers");
  journey.wait_until("the first prompt's name", [](const FrameDump& f) { return prompt_reads(f, "Keepers"); }, 5s);
  journey.key("Return");
  journey.wait_until("the first prompt closed", [](const FrameDump& f) { return !shows_window(f, kPromptWindow); }, 5s);

  // The library menu's new library: its prompt is filled with "New Library", all of it selected.
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", english("新建数据库…"));
  journey.wait_until("the second prompt", [](const FrameDump& f) { return prompt_reads(f, "New Library"); }, 5s);
  journey.wait_until("the field holding the keyboard", [](const FrameDump& f) { return f.active != 0; }, 5s);
  journey.screenshot("1-second-prompt");
  journey.type("second");
  const FrameDump* typed = journey.try_wait_until([](const FrameDump& f) { return prompt_reads(f, "second"); }, 5s);
  journey.screenshot("2-typed");
  EXPECT_NE(typed, nullptr) << "the typing did not replace the prompt's text:" << joined(prompt_texts(journey.frame()));
  journey.key("Escape");
  journey.wait_until("the prompt closed", [](const FrameDump& f) { return !shows_window(f, kPromptWindow); }, 5s);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}


// The settings' field being edited takes the first Escape (its edit ends, the settings stay);
// the next closes the settings.
TEST(DialogsJourney, AFieldOfTheSettingsTakesTheFirstEscapeAndTheSecondClosesThem) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "dialogs-settings-escape", .library_assets = 0,
                   .sounds = {{.path = "Tones/Beta.wav", .seconds = 1}}, .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click(Target(english("AI翻译")).in_window(std::string(kSettings)));
  const Target batch = Target(english("批次大小")).in_window(std::string(kSettings));
  journey.wait_for(batch);
  // The batch size's field: the item on the label's line, left of its "Apply".
  const auto field = [](const FrameDump& f) -> const DrawnItem* {
    const DrawnItem* apply = Target("Apply").in_window(std::string(kSettings)).item_on(f);
    if (apply == nullptr) return nullptr;
    for (const DrawnItem& item : f.items) {
      if (item.window.starts_with(kSettings) && std::fabs(item.rect.centre().y - apply->rect.centre().y) < 4.0f &&
          item.rect.max.x <= apply->rect.min.x && item.rect.width() > 80.0f) {
        return &item;
      }
    }
    return nullptr;
  };
  const FrameDump& page = journey.wait_until("the batch size's field", [&](const FrameDump& f) { return field(f) != nullptr; }, 5s);
  journey.click(Target::id(field(page)->id));
  journey.wait_until("the field holding the keyboard", [](const FrameDump& f) { return f.active != 0; }, 5s);
  journey.screenshot("1-editing");
  journey.key("Escape");
  journey.wait_until("the field's edit ended", [](const FrameDump& f) { return f.active == 0; }, 5s);
  journey.nudge();
  EXPECT_TRUE(shows_window(journey.frame(), kSettings)) << "the field's Escape closed the settings";
  journey.screenshot("2-field-left");
  journey.key("Escape");
  journey.wait_until("the settings closed", [](const FrameDump& f) { return !shows_window(f, kSettings); }, 5s);
  journey.screenshot("3-closed");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The walk: the dialogs, popups, menus, prompts and panels the main window and the settings
// open, each in a journey of its own: opened and checked in front, its field (if it has one)
// holding the keyboard with its own text selected, clicked beside (it stays in front, or a
// click outside it closes it by its design), closed with Escape, opened again and closed
// with its button.
struct Dialog {
  std::string name{};                  // for the pictures and the messages
  std::string window{};                // a part of its root window's name
  std::function<void(Journey&)> open{};  // from the main window, or from the settings when `in_settings`
  bool in_settings = false;
  bool has_field = false;
  std::string button{};                // the button that closes it without acting (a menu has none)
  // A click beside a dialog that covers the whole window lands on its backdrop, which
  // closes it (a click outside a prompt or a confirmation cancels it).
  bool click_beside_closes = false;
  // A tool window (the batch editor, the AI windows) is closed by its title bar's cross.
  bool closed_by_its_cross = false;
  // What the journey's home holds beyond the walk's one imported sound.
  std::function<void(const fs::path& home)> scene{};
  // The scene it needs, set before the window starts: the library's sounds watched (a new
  // file there raises the folder-watch prompt), or the journey prepared by `before_start`.
  bool watched = false;
  std::function<void(Journey&)> before_start{};
};

// Root windows in front of the dialog are only its own lists and tooltips.
bool in_front(const FrameDump& f, std::string_view window) {
  const int depth = depth_of_prefix(f, window);
  if (depth < 0) return false;
  for (std::size_t i = static_cast<std::size_t>(depth) + 1; i < f.windows.size(); ++i) {
    const std::string& name = f.windows[i].name;
    if (!name.starts_with("##Popup") && !name.starts_with("##Tooltip") && name.find(window) == std::string::npos) return false;
  }
  return true;
}

std::string windows_of(const FrameDump& f) {
  std::string all;
  for (const ShownWindow& w : f.windows) all += " | " + w.name;
  return all;
}

void open_in_front(Journey& journey, const Dialog& d) {
  d.open(journey);
  journey.wait_until(d.name + " in front", [&](const FrameDump& f) { return in_front(f, d.window); }, 10s);
}

void wait_closed(Journey& journey, const Dialog& d, std::string_view how) {
  journey.wait_until(d.name + " closed by " + std::string(how),
                     [&](const FrameDump& f) { return depth_of_prefix(f, d.window) < 0; }, 5s);
}

// The close button of a window's title bar: its item at the title bar's right end.
ImVec2 title_bar_cross(const FrameDump& f, std::string_view window) {
  const ShownWindow* shown = window_named(f, window);
  if (shown == nullptr) throw JourneyError("no window " + std::string(window));
  for (const DrawnItem& item : f.items) {
    if (item.window.find(window) == std::string::npos) continue;
    if (item.rect.max.x > shown->rect.max.x - 4 - 40 && item.rect.min.y < shown->rect.min.y + 8 &&
        item.rect.max.x - item.rect.min.x < 40) {
      return item.visible.centre();
    }
  }
  throw JourneyError("no cross on the title bar of " + std::string(window));
}

void walk(Journey& journey, const Dialog& d, int n) {
  SCOPED_TRACE(d.name);
  const std::string picture = (n < 10 ? "0" : "") + std::to_string(n);
  open_in_front(journey, d);
  if (d.has_field) {
    // The field has the keyboard, its own text selected: a typed letter replaces all of it.
    journey.wait_until(d.name + "'s field holding the keyboard", [](const FrameDump& f) { return f.active != 0; }, 5s);
    journey.type("q");
    const FrameDump* replaced = journey.try_wait_until([&](const FrameDump& f) {
      const std::vector<std::string> texts = texts_of_window(f, d.window);
      return std::find(texts.begin(), texts.end(), "q") != texts.end();
    }, 5s);
    EXPECT_NE(replaced, nullptr) << d.name << ": the typing did not replace its text:"
                                 << joined(texts_of_window(journey.frame(), d.window));
    // Letters that are shortcuts of the window behind (C captures a detected region, S sends
    // the sound to the editing application) go into the field, and none runs.
    journey.type("cs");
    const FrameDump* typed = journey.try_wait_until([&](const FrameDump& f) {
      const std::vector<std::string> texts = texts_of_window(f, d.window);
      return std::find(texts.begin(), texts.end(), "qcs") != texts.end();
    }, 5s);
    EXPECT_NE(typed, nullptr) << d.name << ": the field did not get every key:"
                              << joined(texts_of_window(journey.frame(), d.window));
    journey.nudge();
    for (const char* shortcut_said : {"播放头不在识别区域内", "Reaper 未运行。请先打开 Reaper 和目标工程。", "DAW 传输尚未就绪"}) {
      EXPECT_FALSE(shows_text(journey.frame(), english(shortcut_said))) << d.name << ": a shortcut ran behind it";
    }
  }
  // The walk's window is English: none of the dialog's words is left in Chinese (the
  // language list names each language in its own words).
  if (d.name != "language-list") {
    for (const std::string& text : texts_of_window(journey.frame(), d.window)) {
      EXPECT_FALSE(has_cjk(text)) << d.name << " shows an untranslated text: " << text;
    }
  }
  journey.screenshot(picture + "-1-open");
  // A click beside it.
  const ShownWindow* settings = window_named(journey.frame(), kSettings);
  const ImVec2 beside = d.in_settings && settings != nullptr
                            ? ImVec2(settings->rect.min.x + 20, settings->rect.max.y - 70)
                            : ImVec2(12, journey.frame().size.y * 0.5f);
  journey.click(beside);
  journey.nudge();
  if (d.click_beside_closes) {
    wait_closed(journey, d, "a click beside it");
    open_in_front(journey, d);
  } else {
    const FrameDump& after = journey.frame();
    EXPECT_TRUE(in_front(after, d.window)) << d.name << " is not in front after a click beside it:" << windows_of(after);
    journey.screenshot(picture + "-2-after-a-click-beside");
  }
  journey.key("Escape");
  wait_closed(journey, d, "Escape");
  if (d.in_settings) {
    // The Escape was the dialog's alone: the settings under it stay.
    journey.nudge();
    EXPECT_TRUE(shows_window(journey.frame(), kSettings)) << d.name << ": its Escape closed the settings too";
  }
  if (d.button.empty() && !d.closed_by_its_cross) return;
  open_in_front(journey, d);
  if (d.closed_by_its_cross) {
    journey.click(title_bar_cross(journey.frame(), d.window));
    wait_closed(journey, d, "its cross");
  } else {
    journey.click(Target(d.button).in_window(d.window));
    wait_closed(journey, d, d.button);
  }
}

void open_from_library_menu(Journey& journey, const char* entry) {
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", english(entry));
}

void open_from_sound_menu(Journey& journey, const char* entry, const char* submenu = nullptr) {
  journey.click(list_row_target(journey.frame(), "Beta.wav"), 3);
  if (submenu != nullptr) journey.move(Target(english(submenu)).in_window("##ctxmenu-overlay"));
  journey.click(Target(english(entry)).in_window("##ctxmenu-overlay"));
}

void open_from_settings_page(Journey& journey, const char* page, const char* button) {
  journey.click(Target(english(page)).in_window(std::string(kSettings)));
  const Target opener = Target(english(button)).in_window(std::string(kSettings));
  journey.wait_for(Target(english(page)).in_window(std::string(kSettings)));
  for (int turns = 0; turns < 12 && !opener.point_on(journey.frame()).has_value(); ++turns) {
    const ShownWindow* settings = window_named(journey.frame(), kSettings);
    if (settings == nullptr) break;
    journey.move(ImVec2(settings->rect.max.x - 60, (settings->rect.min.y + settings->rect.max.y) * 0.5f));
    journey.wheel(-5);
  }
  journey.click(opener);
}

// The editor opened (unless it shows), a parameter of its first action typed into and left,
// then Escape: the editor asks whether to drop the edit.
void ask_to_discard_the_editors_edits(Journey& j) {
  const std::string editor = english("批量元数据编辑器 - Quillmar");
  if (!shows_window(j.frame(), editor)) {
    j.click(Target::icon("editor-file").in_window("toolbar"));
    j.click(Target(english("查找替换") + "  ›").in_window(editor));
    const FrameDump& picked = j.wait_until("the action's parameters", [&](const FrameDump& f) {
      return std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) {
        return t.text == english("查找") && t.window.find(editor) != std::string::npos;
      });
    }, 5s);
    const auto caption = std::find_if(picked.texts.begin(), picked.texts.end(), [&](const DrawnText& t) {
      return t.text == english("查找") && t.window.find(editor) != std::string::npos;
    });
    j.click(ImVec2(caption->bounds.min.x + 40, caption->bounds.max.y + 14));
    j.wait_until("the parameter's field holding the keyboard", [](const FrameDump& f) { return f.active != 0; }, 5s);
    j.type_and_key("Door", "Return");
    j.wait_until("the field left", [](const FrameDump& f) { return f.active == 0; }, 5s);
  }
  j.key("Escape");
}

// The library the window opens is unreadable: the window starts again on it, and its
// first frames say that no library is open.
void start_on_an_unreadable_library(Journey& j) {
  if (j.window_running()) j.quit();
  std::string garbage(64 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(j.library(), std::ios::binary | std::ios::trunc) << garbage;
  j.start();
}

// Folders beside the library's sounds, each holding a sound and a cover image: the import
// of each is asked about once, and the walk opens the question three times.
constexpr std::array<const char*, 3> kCoveredFolders{"Covered/Robin", "Covered/Wren", "Covered/Finch"};

void folders_with_covers(const fs::path& home) {
  // Tones of their own: a sound the library holds already is not imported again.
  double frequency = 2000;
  for (const char* folder : kCoveredFolders) {
    write_tone_file(home / folder / "Song.wav", {.seconds = 1, .frequency = frequency += 500});
    std::ofstream(home / folder / "cover.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0" "cover";
  }
}

// The next folder not yet imported, dropped on the list.
void drop_a_folder_with_a_cover(Journey& j) {
  const FrameDump& f =
      j.wait_until("no import card", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); }, 30s);
  const auto imported = static_cast<std::size_t>(std::count_if(f.texts.begin(), f.texts.end(), [](const DrawnText& t) {
    return t.window == "list" && t.text.starts_with("Song.wav");
  }));
  if (imported >= kCoveredFolders.size()) throw JourneyError("every folder with a cover is imported already");
  j.drop({j.home() / kCoveredFolders[imported]}, ImVec2(680, 400));
}

void a_picture(const fs::path& home) {
  constexpr int kSide = 64;
  std::vector<unsigned char> pixels(kSide * kSide * 3, 200);
  fs::create_directories(home / "Pictures");
  if (stbi_write_png((home / "Pictures/Cover.png").c_str(), kSide, kSide, 3, pixels.data(), kSide * 3) == 0) {
    throw JourneyError("the picture could not be written");
  }
}

// The inspector's artwork box: the largest square item of the details panel.
ImVec2 inspector_artwork(Journey& j) {
  const FrameDump& f = j.wait_until("the inspector's artwork", [](const FrameDump& f) {
    return std::any_of(f.items.begin(), f.items.end(), [](const DrawnItem& i) {
      const float w = i.rect.max.x - i.rect.min.x, h = i.rect.max.y - i.rect.min.y;
      return i.window == "details" && w > 60 && std::fabs(w - h) < 1;
    });
  }, 10s);
  const DrawnItem* box = nullptr;
  for (const DrawnItem& i : f.items) {
    const float w = i.rect.max.x - i.rect.min.x, h = i.rect.max.y - i.rect.min.y;
    if (i.window == "details" && w > 60 && std::fabs(w - h) < 1 &&
        (box == nullptr || w > box->rect.max.x - box->rect.min.x)) {
      box = &i;
    }
  }
  return box->visible.centre();
}

// The history button at the search box's left: the toolbar's item nearest left of the
// advanced filter's icon, on its line.
ImVec2 search_history_button(const FrameDump& f) {
  const DrawnItem* filter = Target::icon("filter-1").in_window("toolbar").item_on(f);
  if (filter == nullptr) throw JourneyError("no advanced filter icon in the toolbar");
  const DrawnItem* nearest = nullptr;
  for (const DrawnItem& i : f.items) {
    if (i.window != "toolbar" || &i == filter || i.rect.max.x > filter->rect.min.x + 0.5f) continue;
    if (i.rect.min.y > filter->rect.max.y || i.rect.max.y < filter->rect.min.y) continue;
    if (nearest == nullptr || i.rect.max.x > nearest->rect.max.x) nearest = &i;
  }
  if (nearest == nullptr) throw JourneyError("no history button beside the filter icon");
  return nearest->visible.centre();
}

// The voice pack's files without its runtime: the window opens and says what is missing.
void a_voice_pack_without_its_runtime(const fs::path& home) {
  const fs::path pack = home / ".local/share/quillmar/AIEngine/voxcpm";
  fs::create_directories(pack / "models/checkpoints");
  std::ofstream(pack / "manifest.json") << "{}";
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    std::ofstream(pack / "models/checkpoints" / name) << "x";
  }
}

// The rack panel of the inspector column, its stored preset loaded: one slot.
void open_the_rack_with_a_slot(Journey& journey) {
  if (journey.frame().text("1/1") != nullptr) return;
  journey.click(Target::icon("audio-cable").in_window("details"));
  journey.wait_for_text("NO PLUGIN");
  journey.nudge();
  load_rack_preset(journey, "Gain", "1/1");
  journey.nudge();
}

// A new sound in the watched folder: the watcher finds it and asks about the change.
void add_a_watched_sound(Journey& journey) {
  static int added = 0;
  write_tone_file(journey.sounds_folder() / ("Fresh " + std::to_string(++added) + ".wav"), {.seconds = 0.5});
}

// The settings' data-disk folder, holding a library of the open one's name already.
void prepare_a_data_disk_with_a_library_of_the_same_name(Journey& journey) {
  const fs::path disk = journey.home() / "Data Disk";
  fs::create_directories(disk);
  fs::copy_file(journey.library(), disk / journey.library().filename(), fs::copy_options::overwrite_existing);
  auto db = db::AppDb::open_at(journey.library());
  if (!db) throw JourneyError(db.error());
  if (auto set = db::set_sync_folder(**db, disk.string()); !set) throw JourneyError(set.error());
}

// The theme editor's accent swatch in its dock.
const DrawnItem* accent_swatch(const FrameDump& f) {
  for (const DrawnItem& item : f.items) {
    if (item.window.starts_with("te-dock") && item.rect.width() == 28.0f && item.rect.height() == 20.0f) return &item;
  }
  return nullptr;
}

// The colour picker on the accent colour: the settings' theme page enters the theme editor
// (closing the settings), whose dock's swatch opens the picker.
void open_the_accent_colour(Journey& journey) {
  if (accent_swatch(journey.frame()) == nullptr) {
    journey.click(kSettingsButton);
    journey.wait_for_text("Restore defaults");
    open_from_settings_page(journey, "主题设置", "进入高级模式");
    journey.wait_until("the theme editor's accent swatch", [](const FrameDump& f) { return accent_swatch(f) != nullptr; }, 10s);
  }
  journey.click(Target::id(accent_swatch(journey.frame())->id));
}

void store_a_gain_preset(Journey& journey) { store_rack_preset(journey.home(), "Gain", {{"qm_gain.vst3"}}); }

// Settings, the colour picker, the sign-in form and the rack's popups.
std::vector<Dialog> windows_over_the_main_window() {
  return {
      {.name = "settings", .window = std::string(kSettings),
       .open = [](Journey& j) {
         j.click(kSettingsButton);
         j.wait_for_text("Restore defaults");
       },
       .button = "×"},
      {.name = "colour-picker", .window = "Colour###quillmar-colour-picker",
       .open = open_the_accent_colour, .button = "Done"},
      {.name = "sign-in", .window = "account-form-overlay",
       .open = [](Journey& j) {
         j.click(Target::icon("user-circle").in_window("toolbar"));
         j.click(Target(english("登录…")).in_window("##ctxmenu-overlay"));
       },
       .has_field = true, .button = "Cancel", .click_beside_closes = false},  // typed into: kept
      {.name = "rack-presets", .window = "##Popup",
       .open = [](Journey& j) {
         open_the_rack_with_a_slot(j);
         j.click(Target(english("机架预设")).in_window("details"));
       },
       .has_field = true, .click_beside_closes = true, .before_start = store_a_gain_preset},
      {.name = "rack-slot-menu", .window = "##Popup",
       .open = [](Journey& j) {
         open_the_rack_with_a_slot(j);
         j.click(Target("QM Gain").in_window("details"), 3);
       },
       .click_beside_closes = true, .before_start = store_a_gain_preset},
  };
}

// The library's, the list's, the search's and the player's prompts, menus and panels.
std::vector<Dialog> library_list_and_player_dialogs() {
  return {
      {.name = "new-library", .window = std::string(kPromptWindow),
       .open = [](Journey& j) { open_from_library_menu(j, "新建数据库…"); },
       .has_field = true, .button = "Cancel", .click_beside_closes = true},
      {.name = "rename-library", .window = std::string(kPromptWindow),
       .open = [](Journey& j) { open_from_library_menu(j, "重命名数据库…"); },
       .has_field = true, .button = "Cancel", .click_beside_closes = true},
      {.name = "import-folders", .window = "file-dialog-overlay",
       .open = [](Journey& j) { open_from_library_menu(j, "导入文件夹…"); },
       .has_field = true, .button = "Cancel"},
      {.name = "new-favourites-folder", .window = std::string(kPromptWindow),
       .open = [](Journey& j) { open_from_sound_menu(j, "新建收藏夹", "加入收藏夹"); },
       .has_field = true, .button = "Cancel", .click_beside_closes = true},
      {.name = "remove-sound", .window = "database-confirmation-overlay",
       .open = [](Journey& j) { open_from_sound_menu(j, "删除数据(不删除文件)"); },
       .button = "Cancel", .click_beside_closes = true},
      {.name = "restore-deleted-library", .window = "database-recovery-overlay",
       .open = [](Journey& j) { open_from_library_menu(j, "恢复已删除数据库…"); },
       .button = "Close", .click_beside_closes = true},
      {.name = "new-super-tag-category", .window = std::string(kPromptWindow),
       .open = [](Journey& j) {
         j.click(Target::icon("star-fall-minimalistic-2").in_window("details"));
         j.click(ImVec2(1300, 450), 3);
         j.click(Target(english("新建分类")).in_window("##ctxmenu-overlay"));
       },
       .has_field = true, .button = "Cancel", .click_beside_closes = true},
      {.name = "search-field-menu", .window = "##ctxmenu-overlay",
       .open = [](Journey& j) { j.click(Target("Search").in_window("toolbar"), 3); },
       .click_beside_closes = true},
      {.name = "advanced-filter", .window = "advanced-filter-panel",
       .open = [](Journey& j) { j.click(Target::icon("filter-1").in_window("toolbar")); },
       .click_beside_closes = true},
      {.name = "waveform-menu", .window = "##ctxmenu-overlay",
       .open = [](Journey& j) {
         j.click(list_row_target(j.frame(), "Beta.wav"));
         j.wait_until("the waveform", [](const FrameDump& f) { return waveform_bars(f) >= 100; }, 20s);
         j.click(ImVec2(800, 700), 3);
       },
       .click_beside_closes = true},
      {.name = "region-detection-settings", .window = "###identify-settings",
       .open = [](Journey& j) {
         if (list_row(j.frame(), "Beta.wav") != nullptr && waveform_bars(j.frame()) < 100) {
           j.click(list_row_target(j.frame(), "Beta.wav"));
           j.wait_until("the waveform", [](const FrameDump& f) { return waveform_bars(f) >= 100; }, 20s);
         }
         j.click(ImVec2(800, 700), 3);
         j.click(Target(english("识别区域设置")).in_window("##ctxmenu-overlay"));
       }},
      {.name = "library-menu", .window = "##ctxmenu-overlay",
       .open = [](Journey& j) { j.click(Target::icon("layers-minimalistic").in_window("toolbar")); },
       .click_beside_closes = true},
      {.name = "sound-menu", .window = "##ctxmenu-overlay",
       .open = [](Journey& j) { j.click(list_row_target(j.frame(), "Beta.wav"), 3); },
       .click_beside_closes = true},
      {.name = "send-to-target", .window = "daw-menu",
       .open = [](Journey& j) { j.click(popup_arrow(j.frame())); },
       .click_beside_closes = true},
      {.name = "batch-editor", .window = english("批量元数据编辑器 - Quillmar"),
       .open = [](Journey& j) { j.click(Target::icon("editor-file").in_window("toolbar")); }, .closed_by_its_cross = true},
      {.name = "batch-editor-discard-edits", .window = "database-confirmation-overlay",
       .open = ask_to_discard_the_editors_edits, .button = "Cancel", .click_beside_closes = true},
  };
}

// The start-up notice, the artwork's dialogs, the tool windows and the account menu.
std::vector<Dialog> start_up_artwork_and_tool_dialogs() {
  return {
      {.name = "start-up-notice", .window = "action-notice", .open = start_on_an_unreadable_library,
       .button = english("关闭")},
      {.name = "artwork-question", .window = "database-confirmation-overlay", .open = drop_a_folder_with_a_cover,
       .button = english("稍后"), .click_beside_closes = true, .scene = folders_with_covers},
      {.name = "artwork-crop", .window = english("编辑封面图片"),
       .open = [](Journey& j) {
         j.click(list_row_target(j.frame(), "Beta.wav"));
         j.drop({j.home() / "Pictures/Cover.png"}, ImVec2(680, 400));
       },
       .button = english("取消"), .scene = a_picture},
      {.name = "artwork-size-popover", .window = "artwork-size-popover",
       .open = [](Journey& j) {
         j.click(list_row_target(j.frame(), "Beta.wav"));
         j.click(inspector_artwork(j), 3);
       },
       .click_beside_closes = true},
      {.name = "delete-library", .window = "database-confirmation-overlay",
       .open = [](Journey& j) {
         j.click(Target::icon("layers-minimalistic").in_window("toolbar"));
         j.move(Target(english("删除数据库…")).in_window("##ctxmenu-overlay"));
         j.click(Target("Spare").in_window("##ctxmenu-overlay"));
       },
       .button = "Cancel", .click_beside_closes = true,
       .scene = [](const fs::path& home) { std::ofstream(home / "Spare.db", std::ios::binary); }},
      {.name = "search-history", .window = "search-history-menu",
       .open = [](Journey& j) { j.click(search_history_button(j.frame())); }, .click_beside_closes = true},
      {.name = "ai-voice-window", .window = english("AI 语音 - Quillmar"),
       .open = [](Journey& j) { j.click(Target::icon("voice").in_window("toolbar")); },
       .closed_by_its_cross = true, .scene = a_voice_pack_without_its_runtime},
      {.name = "translation-window", .window = english("AI 元数据翻译 - Quillmar"),
       .open = [](Journey& j) { j.click(Target::icon("translation-metadata").in_window("toolbar")); },
       .closed_by_its_cross = true,
       .scene = [](const fs::path& home) {
         translate_testing::make_translate_pack(home / ".local/share/quillmar/AIEngine/translate");
       }},
      {.name = "plug-in-picker", .window = "vst-picker",
       .open = [](Journey& j) { j.click(Target::icon("audio-cable").in_window("toolbar")); },
       .has_field = true, .click_beside_closes = true},
      {.name = "translation-model-needed", .window = "database-confirmation-overlay",
       .open = [](Journey& j) { j.click(Target::icon("translation-metadata").in_window("toolbar")); },
       .button = "Cancel", .click_beside_closes = true},
      {.name = "ai-voice-model-needed", .window = "database-confirmation-overlay",
       .open = [](Journey& j) { j.click(Target::icon("voice").in_window("toolbar")); },
       .button = "Cancel", .click_beside_closes = true},
      {.name = "account-menu", .window = "##ctxmenu-overlay",
       .open = [](Journey& j) { j.click(Target::icon("user-circle").in_window("toolbar")); },
       .click_beside_closes = true},
  };
}

std::vector<Dialog> main_window_dialogs() {
  std::vector<Dialog> all = windows_over_the_main_window();
  for (auto part : {library_list_and_player_dialogs(), start_up_artwork_and_tool_dialogs()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::vector<Dialog> settings_dialogs() {
  return {
      {.name = "language-list", .window = "##Popup",
       .open = [](Journey& j) {
         j.click(Target(english("常规设置")).in_window(std::string(kSettings)));
         j.click(Target("English").in_window(std::string(kSettings)));
       },
       .in_settings = true, .click_beside_closes = true},
      {.name = "add-bus", .window = "Add output bus",
       .open = [](Journey& j) { open_from_settings_page(j, "音频设置", "添加总线"); },
       .in_settings = true, .button = "Cancel"},
      {.name = "save-as-theme", .window = english("另存为主题"),
       .open = [](Journey& j) { open_from_settings_page(j, "主题设置", "另存为主题"); },
       .in_settings = true, .has_field = true, .button = "Cancel"},
      {.name = "delete-theme", .window = english("确认删除主题"),
       .open = [](Journey& j) {
         open_from_settings_page(j, "主题设置", "另存为主题");
         j.wait_for(Target("Save").in_window(english("另存为主题")));
         j.type("Mine");
         j.click(Target("Save").in_window(english("另存为主题")));
         j.wait_until("the saved theme", [](const FrameDump& f) { return depth_of_prefix(f, english("另存为主题")) < 0; }, 5s);
         j.click(Target(english("删除主题")).in_window(std::string(kSettings)));
       },
       .in_settings = true, .button = "Cancel"},
      {.name = "watched-folders", .window = english("管理监听目录"),
       .open = [](Journey& j) { open_from_settings_page(j, "数据库", "管理监听目录…"); },
       .in_settings = true, .button = english("关闭")},
      {.name = "folder-changes", .window = "folder-watch-confirmation-overlay",
       .open = add_a_watched_sound,
       .in_settings = true, .button = english("忽略"), .click_beside_closes = true, .watched = true},
      {.name = "sync-name-conflict", .window = "database-sync-name-conflict-overlay",
       .open = [](Journey& j) { open_from_settings_page(j, "数据库", "同步到盘（电脑→盘）"); },
       .in_settings = true, .button = english("停止"), .click_beside_closes = true,
       .before_start = prepare_a_data_disk_with_a_library_of_the_same_name},
  };
}

// Escape over the batch editor with a parameter typed asks first; "Discard and Close" drops
// the edit with the window, so the editor opens again with no action chosen.
TEST(DialogsJourney, TheBatchEditorsEscapeAsksBeforeItDropsAnEditAndDiscardDropsIt) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "dialogs-discard-edits", .library_assets = 0,
                   .sounds = {{.path = "Tones/Beta.wav", .seconds = 1}}, .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  const std::string editor = english("批量元数据编辑器 - Quillmar");
  ask_to_discard_the_editors_edits(journey);
  journey.wait_until("the question", [](const FrameDump& f) { return in_front(f, "database-confirmation-overlay"); }, 5s);
  EXPECT_TRUE(shows_window(journey.frame(), editor)) << "the editor closed before the answer";
  journey.screenshot("1-asked");
  journey.click(Target(english("放弃并关闭")).in_window("database-confirmation-overlay"));
  journey.wait_until("the editor closed", [&](const FrameDump& f) {
    return !shows_window(f, editor) && !shows_window(f, "database-confirmation-overlay");
  }, 5s);
  journey.click(Target::icon("editor-file").in_window("toolbar"));
  journey.wait_for_text(english("选择动作后显示详细信息。"), 5s);
  journey.screenshot("2-opened-again-without-the-edit");
  // Nothing edited now: Escape closes it at once.
  journey.key("Escape");
  journey.wait_until("the editor closed by Escape", [&](const FrameDump& f) { return !shows_window(f, editor); }, 5s);
  EXPECT_FALSE(shows_window(journey.frame(), "database-confirmation-overlay"));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

void PrintTo(const Dialog& d, std::ostream* out) { *out << d.name; }

std::vector<Dialog> every_dialog() {
  std::vector<Dialog> all = main_window_dialogs();
  for (Dialog& d : settings_dialogs()) all.push_back(std::move(d));
  return all;
}

// One journey a dialog, so that each is met from a window in its first state.
class DialogWalk : public ::testing::TestWithParam<Dialog> {};

TEST_P(DialogWalk, OpensInFrontTakesItsKeysStaysAfterAClickBesideAndClosesWithEscapeAndItsButton) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Dialog& d = GetParam();
  Journey journey({.name = "dialogs-walk-" + d.name, .library_assets = 0,
                   .sounds = {{.path = "Tones/Beta.wav", .seconds = 1}}, .import_sounds = true,
                   .watch_sounds = d.watched, .prepare = d.scene});
  if (d.before_start) d.before_start(journey);
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  if (d.in_settings) {
    journey.click(kSettingsButton);
    journey.wait_for_text("Restore defaults");
  } else if (d.has_field) {
    // A sound selected, so that a shortcut typed past the field would act and say so.
    journey.click(list_row_target(journey.frame(), "Beta.wav"));
  }
  walk(journey, d, 1);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(EveryDialog, DialogWalk, ::testing::ValuesIn(every_dialog()),
                         [](const ::testing::TestParamInfo<Dialog>& info) {
                           std::string name;
                           for (const char c : info.param.name) name += c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace quillmar::testing::journey
