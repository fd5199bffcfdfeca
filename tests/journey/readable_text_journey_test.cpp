// The words of the effects rack and of the editing-application tiles read at the window's
// body size at 1400 × 860: the rack's row labels, "NO PLUGIN" and its column titles, and
// each tile of the send popup carrying its application's initials large enough to read.
// The built-in effects tab in every built-in theme and both languages: each word it draws,
// from its first card to its last, at the list's column titles' size or larger, and no two
// knob names running into each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"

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

// The details panel's texts drawn smaller than `least`, each with its size.
std::vector<std::string> small_texts(const FrameDump& frame, float least) {
  std::vector<std::string> out;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("details") && t.size + 0.01f < least) out.push_back(t.text + " (" + std::to_string(t.size) + ")");
  }
  return out;
}

// Texts of the panel whose boxes overlap on one line: names that run into each other.
std::vector<std::string> touching_texts(const FrameDump& frame) {
  std::vector<std::string> out;
  std::vector<const DrawnText*> texts;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("details")) texts.push_back(&t);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const Rect& a = texts[i]->bounds;
      const Rect& b = texts[j]->bounds;
      const bool overlap = a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
      if (overlap) out.push_back(texts[i]->text + " / " + texts[j]->text);
    }
  }
  return out;
}

struct ThemeAndLanguage {
  std::string theme;
  Language language;
};
void PrintTo(const ThemeAndLanguage& p, std::ostream* out) { *out << p.theme << "-" << p.language.code; }

class ReadableEffectsJourney : public ::testing::TestWithParam<ThemeAndLanguage> {};

TEST_P(ReadableEffectsJourney, EveryWordOfTheEffectsTabReadsAtTheListHeadersSize) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const auto& [theme, l] = GetParam();
  Journey journey({.name = "readable-fx-" + theme + "-" + l.code,
                   .library_assets = 5,
                   .language = l.name,
                   .env = {{"QUILLMAR_WINDOW_SIZE", "1400x860"}, {"QUILLMAR_THEME", theme}}});
  journey.start();
  const FrameDump& first = journey.wait_until("the list's column titles", [&](const FrameDump& f) {
    return list_header_size(f, l.name) > 0;
  });
  const float header = list_header_size(first, l.name);
  journey.click(Target::icon("fx-rounded").in_window("details"));
  const std::string low_cut = in_language(l.name, "低切") + " " + in_language(l.name, "开");
  journey.wait_for_text(low_cut);
  journey.screenshot("1-effects");
  // The panel scrolled a few wheel clicks at a time to its end: every card's words are seen.
  std::set<std::string> seen;
  std::vector<std::string> small, touching;
  for (int turn = 0; turn < 60; ++turn) {
    const FrameDump& f = journey.frame();
    std::size_t fresh = 0;
    for (const DrawnText& t : f.texts) {
      if (t.window.starts_with("details")) fresh += seen.insert(t.text).second ? 1 : 0;
    }
    for (std::string& t : small_texts(f, header)) small.push_back(std::move(t));
    for (std::string& t : touching_texts(f)) touching.push_back(std::move(t));
    if (turn > 0 && fresh == 0) break;
    const auto details = std::find_if(f.windows.begin(), f.windows.end(), [](const ShownWindow& w) { return w.name == "details"; });
    ASSERT_NE(details, f.windows.end());
    journey.move(details->rect.centre());
    journey.wheel(-3);
  }
  journey.screenshot("2-effects-end");
  std::sort(small.begin(), small.end());
  small.erase(std::unique(small.begin(), small.end()), small.end());
  std::sort(touching.begin(), touching.end());
  touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
  std::string small_list, touching_list;
  for (const std::string& t : small) small_list += t + "\n";
  for (const std::string& t : touching) touching_list += t + "\n";
  EXPECT_TRUE(small.empty()) << "under the list header's " << header << " points:\n" << small_list;
  EXPECT_TRUE(touching.empty()) << "running into each other:\n" << touching_list;
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

std::vector<ThemeAndLanguage> every_theme_in_both_languages() {
  std::vector<ThemeAndLanguage> out;
  for (const char* theme : {"morning-mist", "deep-ink", "berry-candy", "forest-green", "lime-blue", "nuendo-mono",
                            "quiet-studio", "red-white-blue", "vibrant-orange"}) {
    for (const Language& l : both_languages()) out.push_back({theme, l});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryThemeAndLanguage, ReadableEffectsJourney, ::testing::ValuesIn(every_theme_in_both_languages()),
                         [](const ::testing::TestParamInfo<ThemeAndLanguage>& info) {
                           std::string name = info.param.theme + "_" + info.param.language.code;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Whether a text is a word or a number a user reads: it has a letter or a digit (any
// character beyond ASCII counts, save the arrows U+2190..U+21FF and the shapes
// U+2580..U+25FF, such as the sort arrows ▲▼, which are drawn as glyphs, not read).
bool is_words(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (std::isalnum(c) != 0) return true;
      continue;
    }
    if (c == 0xE2 && i + 1 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (second == 0x86 || second == 0x87 || second == 0x96 || second == 0x97) {
        i += 2;
        continue;
      }
    }
    if (c >= 0xC0) return true;
  }
  return false;
}

// Every text of the frame under `least` points that a user reads, each with its window and size.
void note_small_texts(const FrameDump& frame, float least, std::set<std::string>& small) {
  for (const DrawnText& t : frame.texts) {
    if (t.size + 0.01f < least && is_words(t.text)) {
      small.insert(t.window + ": " + t.text + " (" + std::to_string(t.size) + ")");
    }
  }
}

// The texts of the window's root window `window` that pass the edges of the item they are
// drawn over (the smallest one holding the text's middle): words cut by their button.
std::vector<std::string> texts_past_their_items(const FrameDump& frame, std::string_view window) {
  std::vector<std::string> out;
  for (const DrawnText& t : frame.texts) {
    if (t.window != window) continue;
    const DrawnItem* under = nullptr;
    for (const DrawnItem& item : frame.items) {
      if (item.window != window || !item.rect.contains(t.bounds.centre())) continue;
      if (under == nullptr || item.rect.width() * item.rect.height() < under->rect.width() * under->rect.height()) under = &item;
    }
    if (under == nullptr) continue;
    const Rect inside{ImVec2(under->rect.min.x - 0.5f, under->rect.min.y - 0.5f),
                      ImVec2(under->rect.max.x + 0.5f, under->rect.max.y + 0.5f)};
    if (!inside.contains(t.bounds)) {
      out.push_back(t.text + " [" + std::to_string(t.bounds.min.x) + ".." + std::to_string(t.bounds.max.x) + "] over [" +
                    std::to_string(under->rect.min.x) + ".." + std::to_string(under->rect.max.x) + "]");
    }
  }
  return out;
}

// Whether a text is the rack's count of active slots ("0/0", "1/1").
bool is_slot_count(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '/' || std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The rack's words drawn smaller than its count beside its title (drawn at the panel's text
// size): a label made smaller to fit its button, each with its window and size.
void note_shrunk_rack_texts(const FrameDump& frame, std::set<std::string>& shrunk) {
  const auto column = std::find_if(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.window == "details" && is_slot_count(t.text);
  });
  if (column == frame.texts.end()) {
    shrunk.insert("no slot count to measure by");
    return;
  }
  for (const DrawnText& t : frame.texts) {
    const bool racks = t.window == "details" || t.window.starts_with("##Popup");
    if (racks && t.size + 0.01f < column->size && is_words(t.text)) {
      shrunk.insert(t.window + ": " + t.text + " (" + std::to_string(t.size) + " under " + std::to_string(column->size) + ")");
    }
  }
}

// The rack panel of the inspector column with a slot in it, and its presets popup open: the
// strip's, the columns' and the rows' words, and the popup's; none made smaller to fit.
void note_the_racks_small_texts(Journey& journey, const Language& l, float header, std::set<std::string>& small,
                                std::set<std::string>& shrunk) {
  journey.click(Target::icon("audio-cable").in_window("details"));
  journey.wait_for_text(in_language(l.name, "NO PLUGIN"));
  journey.nudge();
  note_small_texts(journey.frame(), header, small);
  note_shrunk_rack_texts(journey.frame(), shrunk);
  journey.screenshot("4-rack");
  journey.click(Target(in_language(l.name, "机架预设")).in_window("details"));
  const FrameDump& popup = journey.wait_for(Target(in_language(l.name, "载入")));
  note_small_texts(popup, header, small);
  note_shrunk_rack_texts(popup, shrunk);
  journey.screenshot("4-rack-presets");
  journey.click(Target(in_language(l.name, "载入")));
  const FrameDump& loaded = journey.wait_until("the preset's slot", [](const FrameDump& f) { return f.text("1/1") != nullptr; });
  note_small_texts(loaded, header, small);
  note_shrunk_rack_texts(loaded, shrunk);
  journey.screenshot("4-rack-slot");
}

class ReadableWindowJourney : public ::testing::TestWithParam<ThemeAndLanguage> {};

// The whole main window before and after a sound is chosen, a tooltip, the rack panel with
// its presets popup, each page of the settings window and the editing-application popup (each
// of its words inside the button it is drawn on): the toolbar, the sidebar, the tabs, the
// list, the inspector, the player with its meters, ruler and pills.
TEST_P(ReadableWindowJourney, EveryWordOfTheMainWindowReadsAtTheListHeadersSize) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const auto& [theme, l] = GetParam();
  Journey journey({.name = "readable-window-" + theme + "-" + l.code,
                   .library_assets = 0,
                   .sounds = {{.path = "Set/Rain Stereo.wav", .channels = 2, .seconds = 3.0},
                              {.path = "Set/Door Mono.wav", .channels = 1, .seconds = 2.0}},
                   .import_sounds = true,
                   // A plug-in of one channel a bus: its slot's name says it runs once per channel.
                   .prepare = [](const fs::path& home) { store_rack_preset(home, "Mono", {{"qm_mono.vst3"}}, true); },
                   .language = l.name,
                   .env = {{"QUILLMAR_WINDOW_SIZE", "1400x860"}, {"QUILLMAR_THEME", theme}}});
  journey.start();
  const FrameDump& first = journey.wait_until("the list's rows under its column titles", [&](const FrameDump& f) {
    return list_header_size(f, l.name) > 0 && list_shows(f, "Rain Stereo");
  });
  const float header = list_header_size(first, l.name);
  std::set<std::string> small;
  note_small_texts(first, header, small);
  journey.screenshot("1-empty-player");
  journey.click(list_row_target(first, "Rain Stereo.wav"));
  const FrameDump& chosen = journey.wait_until("the sound's waveform", [](const FrameDump& f) { return waveform_bars(f) > 20; });
  note_small_texts(chosen, header, small);
  journey.screenshot("2-stereo");
  journey.click(list_row_target(journey.frame(), "Door Mono.wav"));
  const FrameDump& mono = journey.wait_until("the mono sound's waveform", [](const FrameDump& f) {
    return waveform_bars(f) > 20 && texts_containing(f, "Door Mono") > 0;
  });
  note_small_texts(mono, header, small);
  journey.screenshot("3-mono");
  journey.move(kSettingsButton);
  const FrameDump& tip = journey.wait_until("the settings button's tooltip", [](const FrameDump& f) { return !tooltip_text(f).empty(); });
  note_small_texts(tip, header, small);
  journey.screenshot("4-tooltip");
  std::set<std::string> shrunk;
  note_the_racks_small_texts(journey, l, header, small, shrunk);
  // The settings window, each page of its list.
  journey.click(kSettingsButton);
  const FrameDump& settings = journey.wait_for_text(in_language(l.name, "恢复默认"));
  note_small_texts(settings, header, small);
  journey.screenshot("5-settings");
  const std::string window = in_language(l.name, "设置 - Quillmar");
  for (const char* page : {"音频设置", "主题设置", "数据库", "快捷键设置", "VST设置", "AI语音", "AI翻译", "相似度搜索", "关于",
                           "建议与反馈", "第三方许可"}) {
    journey.click(Target(in_language(l.name, page)).in_window(window));
    const std::uint64_t clicked = journey.frame().input.release_frame;
    journey.wait_until(std::string("the page ") + page, [&](const FrameDump& f) { return f.frame > clicked; });
    journey.nudge();
    note_small_texts(journey.frame(), header, small);
  }
  journey.screenshot("6-settings-last-page");
  // The send button's popup of editing applications.
  journey.click(popup_arrow(journey.frame()));
  const FrameDump& popup = journey.wait_for(Target("Pro Tools").in_window("daw-menu"));
  note_small_texts(popup, header, small);
  const std::vector<std::string> cut = texts_past_their_items(popup, "daw-menu");
  journey.screenshot("7-daw-menu");
  // Where each application puts the sound, in the window's language.
  for (const char* place : {"Timeline|word", "Bin|word"}) {
    const std::string word = in_language(l.name, place);
    EXPECT_TRUE(std::any_of(popup.texts.begin(), popup.texts.end(),
                            [&](const DrawnText& t) { return t.window == "daw-menu" && t.text == word; }))
        << word << " is not among:\n" << popup.all_text();
  }
  std::string small_list, cut_list;
  for (const std::string& t : small) small_list += t + "\n";
  for (const std::string& t : cut) cut_list += t + "\n";
  EXPECT_TRUE(small.empty()) << "under the list header's " << header << " points:\n" << small_list;
  EXPECT_TRUE(cut.empty()) << "past the edges of their buttons:\n" << cut_list;
  std::string shrunk_list;
  for (const std::string& t : shrunk) shrunk_list += t + "\n";
  EXPECT_TRUE(shrunk.empty()) << "the rack's words made smaller to fit:\n" << shrunk_list;
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(EveryThemeAndLanguage, ReadableWindowJourney, ::testing::ValuesIn(every_theme_in_both_languages()),
                         [](const ::testing::TestParamInfo<ThemeAndLanguage>& info) {
                           std::string name = info.param.theme + "_" + info.param.language.code;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });


}  // namespace
}  // namespace quillmar::testing::journey
