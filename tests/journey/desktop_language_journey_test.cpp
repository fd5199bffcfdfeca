// The window speaks the user's language. A first start on a fresh home follows the desktop's
// LANG; then, in English and in Japanese, the main window, every kind of context menu, the
// library menu, each settings page, the super-tag panel and the effects panel show no Chinese
// text except what the library holds (names, folders, tags and descriptions of its sounds).
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// ---- Han characters ----

// The next code point of UTF-8 text at `at` (advanced past it); U+FFFD for a broken byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
  at += length;
  return cp;
}

bool is_han(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

// The runs of Han characters of a text, in order.
std::vector<std::string> han_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string run;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    if (is_han(next_code_point(text, at))) {
      run.append(text.substr(from, at - from));
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// ---- What may show Han characters ----

// Every text the library holds of its sounds: names, paths, folders, descriptions, tags,
// metadata values, projects, and the user's trees (favourites, groups). The super-tag
// vocabulary is left out: its built-in names are the window's, translated where shown.
std::vector<std::string> library_texts(const fs::path& library) {
  std::vector<std::string> texts;
  auto db = db::Connection::open(library.string(), SQLITE_OPEN_READONLY);
  if (!db) throw JourneyError("the library could not be opened: " + db.error());
  for (const char* table : {"assets", "asset_tags", "asset_metadata_values", "asset_directories", "projects",
                            "project_imports", "ui_tree_state"}) {
    auto statement = db->prepare(std::string("SELECT * FROM ") + table);
    if (!statement) continue;  // a table this library does not have
    while (true) {
      auto row = statement->step();
      if (!row || !*row) break;
      for (int column = 0; column < statement->column_count(); ++column) {
        if (statement->column_type(column) != SQLITE_TEXT) continue;
        std::string value = statement->column_text(column);
        if (std::string_view(table) == "ui_tree_state" && value.find("\"color_palette\"") != std::string::npos) continue;
        texts.push_back(std::move(value));
      }
    }
  }
  return texts;
}

// The Japanese table's texts: a Japanese window writes kanji of its own.
const std::vector<std::string>& japanese_texts() {
  static const std::vector<std::string> texts = [] {
    std::ifstream in(fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "resources/i18n/ja.json");
    const auto table = nlohmann::json::parse(in, nullptr, false);
    std::vector<std::string> out;
    if (!table.is_object()) return out;
    for (const auto& [source, translation] : table.items()) {
      if (translation.is_string()) out.push_back(translation.get<std::string>());
    }
    return out;
  }();
  return texts;
}

// Whether a run of Han characters lies inside one of the texts.
bool inside_any(const std::string& run, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (text.find(run) != std::string::npos) return true;
  }
  return false;
}

// The frame's texts that show Han characters neither the library's data nor (in a Japanese
// window) the Japanese table explains, as "window: text" lines; empty when there are none.
std::set<std::string> untranslated_texts(const FrameDump& frame, const std::vector<std::string>& data,
                                         bool japanese) {
  std::set<std::string> found;
  for (const DrawnText& t : frame.texts) {
    // The language choice names each language in its own script.
    if (t.text.find("简体中文") != std::string::npos || t.text.find("日本語") != std::string::npos) continue;
    for (const std::string& run : han_runs(t.text)) {
      if (inside_any(run, data)) continue;
      if (japanese && inside_any(run, japanese_texts())) continue;
      found.insert((t.window.empty() ? std::string("(overlay)") : t.window) + ": " + t.text);
      break;
    }
  }
  return found;
}

std::string lines_of(const std::set<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  " + t;
  return out;
}

// ---- The first start follows the desktop ----

struct Desktop {
  std::string lang;
  std::string name;      // of the test and its screenshots
  std::string language;  // the setting the window takes
};

// Shown in the test's name as what it is.
void PrintTo(const Desktop& desktop, std::ostream* out) { *out << "LANG=" << desktop.lang; }

class DesktopLanguageJourney : public ::testing::TestWithParam<Desktop> {};

TEST_P(DesktopLanguageJourney, TheFirstStartSpeaksTheDesktopsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Desktop& desktop = GetParam();
  // No language chosen yet: the harness writes no user configuration.
  Journey journey({.name = "desktop-language-" + desktop.name, .language = "", .env = {{"LANG", desktop.lang}}});
  journey.start();
  // The default tab's title in the desktop's language.
  const std::string tab = in_language(desktop.language, "全部素材");
  const FrameDump& shown = journey.wait_until("the default tab reading \"" + tab + "\"", [&](const FrameDump& f) {
    return f.text_containing(tab) != nullptr;
  });
  if (desktop.language != "简体中文") {
    EXPECT_EQ(shown.text_containing("全部素材"), nullptr) << shown.all_text();
  }
  journey.screenshot("first-start");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // The choice is remembered, so a later start keeps it whatever the desktop says then.
  std::ifstream in(journey.home() / ".config/quillmar/user_settings.json");
  const auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("language", ""), desktop.language);
}

INSTANTIATE_TEST_SUITE_P(EveryDesktop, DesktopLanguageJourney,
                         ::testing::Values(Desktop{"en_US.UTF-8", "en", "English"}, Desktop{"ja_JP.UTF-8", "ja", "日本語"},
                                           Desktop{"zh_CN.UTF-8", "zh", "简体中文"}, Desktop{"C.UTF-8", "c", "English"}),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return info.param.name; });

// ---- No Chinese in an English or a Japanese window ----

struct Screen {
  std::string language;  // "English" or "日本語"
  std::string menu;      // a QUILLMAR_DEBUG_MENU kind; empty: the window's own screens
};

std::string screen_name(const Screen& s) {
  return std::string(s.language == "English" ? "en" : "ja") + "-" + (s.menu.empty() ? "screens" : "menu-" + s.menu);
}

// The list's first row of a sound (its label begins with the file name).
Target first_row(const FrameDump& frame) {
  for (const DrawnItem& item : frame.items) {
    if (item.window != "list") continue;
    for (std::string_view extension : {".wav", ".flac", ".mp3", ".aif"}) {
      if (item.label.find(extension) != std::string::npos) return Target::id(item.id).in_window("list");
    }
  }
  throw JourneyError("the list shows no row of a sound");
}

void PrintTo(const Screen& screen, std::ostream* out) { *out << screen_name(screen); }

class UntranslatedTextJourney : public ::testing::TestWithParam<Screen> {};

// Each screen visited: what it shows and its screenshot, with the texts that stay Chinese.
// The texts of a window that overlap another of its texts by more than a point each way,
// one pair a line.
std::string texts_drawn_over_each_other(const FrameDump& f, std::string_view window) {
  std::vector<const DrawnText*> texts;
  for (const DrawnText& t : f.texts) {
    if (t.window == window) texts.push_back(&t);
  }
  std::string pairs;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const Rect& a = texts[i]->bounds;
      const Rect& b = texts[j]->bounds;
      const float across = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
      const float down = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
      if (across > 1 && down > 1) pairs += "\n" + texts[i]->text + " / " + texts[j]->text;
    }
  }
  return pairs;
}

// The English words a Japanese window drew from the tables of keys: the columns' and the
// fields' names, and the routing table's speakers and ports.
std::string english_names_drawn(const FrameDump& frame) {
  static constexpr std::string_view kNames[] = {"Tag",      "Artwork", "Waveform", "Filename",   "SuperTag",
                                                "Description", "Duration", "Library", "Channels", "Category",
                                                "Analogue 1", "Analogue 2", "Stereo Out"};
  std::string found;
  for (const DrawnText& t : frame.texts) {
    for (std::string_view name : kNames) {
      if (t.text == name) found += "\n  " + t.window + ": " + t.text;
    }
  }
  return found;
}

struct Visit {
  Journey& journey;
  const std::vector<std::string>& data;
  bool japanese;
  std::string offending;

  void check(const FrameDump& frame, const std::string& step) {
    journey.screenshot(step);
    const auto found = untranslated_texts(frame, data, japanese);
    if (!found.empty()) offending += "\n" + step + ":" + lines_of(found);
    if (japanese) {
      if (const std::string english = english_names_drawn(frame); !english.empty()) offending += "\n" + step + ":" + english;
    }
  }
};

TEST_P(UntranslatedTextJourney, ShowsNoChineseOutsideTheLibrarysOwnTexts) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Screen& screen = GetParam();
  auto tr = [&](std::string_view source) { return in_language(screen.language, source); };
  JourneyOptions options{.name = "untranslated-" + screen_name(screen), .language = screen.language};
  if (!screen.menu.empty()) options.env.emplace_back("QUILLMAR_DEBUG_MENU", screen.menu);
  Journey journey(std::move(options));
  const std::vector<std::string> data = library_texts(journey.library());
  Visit visit{journey, data, screen.language == "日本語", {}};
  journey.start();
  const Target settings_button = Target::icon("gear-fill").in_window("toolbar");
  journey.wait_for(settings_button);

  if (!screen.menu.empty()) {
    // The menu draws its entries once it has its backdrop; a hand on the mouse makes it draw.
    const auto menu_entries = [](const FrameDump& f) {
      return !texts_of_window(f, "##ctxmenu").empty();  // the column chooser is a menu of its own
    };
    while (journey.try_wait_until(menu_entries, 1s) == nullptr) {
      journey.nudge();
      journey.wait_until("the " + screen.menu + " menu's entries", menu_entries, 5s);
    }
    visit.check(journey.frame(), "menu");
  } else {
    visit.check(journey.wait_until("the list's rows", [](const FrameDump& f) { return !texts_of_window(f, "list").empty(); }),
                "1-main-window");

    journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
    visit.check(journey.wait_until("the library menu",
                                   [](const FrameDump& f) { return !texts_of_window(f, "##ctxmenu-overlay").empty(); }),
                "2-library-menu");
    journey.key("Escape");
    journey.wait_until("the library menu put away", [](const FrameDump& f) { return !shows_window(f, "##ctxmenu-overlay"); });

    // The side panel's pages of a selected sound: its super tags, then the effects.
    journey.click(first_row(journey.frame()));
    journey.click(Target::icon("star-fall-minimalistic-2").in_window("details"));
    visit.check(journey.wait_until("the super-tag panel", [&](const FrameDump& f) { return f.text_containing(tr("音乐")) != nullptr; }),
                "3-super-tags");
    journey.click(Target::icon("fx-rounded").in_window("details"));
    const FrameDump& effects = journey.wait_until("the effects panel", [&](const FrameDump& f) {
      return f.text(tr("启动|switch")) != nullptr || f.text(tr("关闭|switch")) != nullptr;
    });
    visit.check(effects, "4-effects");
    // The knobs' long names ran into each other there.
    EXPECT_EQ(texts_drawn_over_each_other(effects, "details"), "");
    // The mono sound's dual-mono badge on the waveform (offering the conversion) shows its
    // words whole (they were cut a hair short of fitting).
    const std::string dual_mono = tr("转为双单声道");
    for (const DrawnText& t : effects.texts) {
      if (t.window != "player" || !t.text.ends_with("…")) continue;
      const std::string kept = t.text.substr(0, t.text.size() - std::string_view("…").size());
      EXPECT_FALSE(!kept.empty() && dual_mono.starts_with(kept)) << "the badge cut: " << t.text;
    }

    journey.click(settings_button);
    journey.wait_for_text(tr("恢复默认"));
    int page = 0;
    for (std::string_view label : {"常规设置", "音频设置", "主题设置", "数据库", "快捷键设置", "VST设置", "AI语音", "AI翻译",
                                   "相似度搜索", "关于", "建议与反馈", "第三方许可"}) {
      const Target nav(tr(label));
      journey.wait_for(nav);
      journey.click(nav);
      journey.nudge();
      visit.check(journey.frame(), "5-settings-" + std::to_string(++page));
      if (label == "音频设置") {
        // Down to the routing table: its layouts, speakers and ports in the window's words.
        journey.wheel(Target(tr("音频路由")), -20);
        const FrameDump& routing = journey.wait_for(Target(tr("主输出")));
        visit.check(routing, "5-settings-2-routing");
        for (std::string_view english : {"Left", "Right", "Analogue 1", "Analogue 2"}) {
          if (visit.japanese && routing.text(english) != nullptr) visit.offending += "\nrouting: " + std::string(english);
        }
        EXPECT_NE(routing.text(tr("立体声")), nullptr) << routing.all_text();
      }
    }
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_TRUE(visit.offending.empty()) << "texts left in Chinese in a " << screen.language << " window:" << visit.offending;
}

std::vector<Screen> every_screen() {
  std::vector<Screen> screens;
  for (const char* language : {"English", "日本語"}) {
    screens.push_back({language, ""});
    for (const char* menu : {"tag", "header", "dir", "file", "project", "ucs", "group", "fav", "user", "database"}) {
      screens.push_back({language, menu});
    }
  }
  return screens;
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, UntranslatedTextJourney, ::testing::ValuesIn(every_screen()),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                           std::string name = screen_name(info.param);
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quillmar::testing::journey
