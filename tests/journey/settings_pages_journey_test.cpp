// Every page of the settings window visited once on a fresh home, through its navigation
// entry clicked with the pointer. The window draws again only when something changes, so a
// page's first frame is what the user looks at until the pointer moves: each page is laid
// out on it as on the next frame (no control or text wider or narrower on the second).
// One picture per page: journey-settings-pages-<n>-<page>.png, and the licences page scrolled
// to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

const std::string kSettingsWindow = english("设置 - Quillmar");

// The navigation, top to bottom (source texts: the entry and its page's heading read alike),
// with the name of each page's picture and, for a page whose figures come from a worker, a
// part of a text it shows until they are in.
struct Page {
  std::string_view source;
  std::string_view picture;
  std::string_view loading = {};
};
const Page kPages[] = {
    {"常规设置", "general"},
    {"音频设置", "audio"},
    {"主题设置", "theme"},
    {"数据库", "database", "Counting…"},
    {"快捷键设置", "shortcuts"},
    {"VST设置", "vst"},
    {"AI语音", "ai-voice"},
    {"AI翻译", "ai-translation"},
    {"相似度搜索", "similarity", "Encoder , 0 dimensions"},
    {"关于", "about"},
    {"建议与反馈", "feedback"},
    {"第三方许可", "licences"},
};

// What of the settings window a frame laid out: its items by id, its texts by what they
// read (a text drawn twice keeps its first place).
struct Layout {
  std::map<ImGuiID, Rect> items;
  std::map<std::string, Rect> texts;
};

Layout layout_of(const FrameDump& f) {
  Layout layout;
  for (const DrawnItem& item : f.items) {
    if (item.window.starts_with(kSettingsWindow)) layout.items.emplace(item.id, item.rect);
  }
  for (const DrawnText& text : f.texts) {
    if (text.window.starts_with(kSettingsWindow)) layout.texts.emplace(text.text, text.bounds);
  }
  return layout;
}

// The page's heading beside its navigation entry: the text shows twice in the window.
bool shows_page(const FrameDump& f, const std::string& title) {
  int seen = 0;
  for (const DrawnText& text : f.texts) seen += text.window.starts_with(kSettingsWindow) && text.text == title;
  return seen >= 2;
}

// What the second frame laid out otherwise than the first: sizes of the same item or text.
std::vector<std::string> size_changes(const Layout& first, const Layout& second) {
  std::vector<std::string> changes;
  auto differs = [](const Rect& a, const Rect& b) {
    return std::abs(a.width() - b.width()) > 0.5f || std::abs(a.height() - b.height()) > 0.5f;
  };
  for (const auto& [id, rect] : second.items) {
    const auto before = first.items.find(id);
    if (before != first.items.end() && differs(before->second, rect)) {
      changes.push_back("item " + std::to_string(id) + ": " + std::to_string(before->second.width()) + " wide, then " +
                        std::to_string(rect.width()));
    }
  }
  // A text of the first frame that the second does not draw was laid out again (wrapped
  // otherwise, cut otherwise).
  for (const auto& [text, rect] : first.texts) {
    if (!second.texts.contains(text)) changes.push_back("\"" + text + "\" only on the first frame");
  }
  for (const auto& [text, rect] : second.texts) {
    const auto before = first.texts.find(text);
    if (before == first.texts.end()) {
      changes.push_back("\"" + text + "\" only on the second frame");
    } else if (differs(before->second, rect)) {
      changes.push_back("\"" + text + "\": " + std::to_string(before->second.width()) + " wide, then " +
                        std::to_string(rect.width()));
    }
  }
  return changes;
}

// The control on the row of a label: the first item of the window right of the label's text.
const DrawnItem* control_of_row(const FrameDump& f, const std::string& row_label) {
  const DrawnText* text = f.text(row_label);
  if (text == nullptr) return nullptr;
  for (const DrawnItem& item : f.items) {
    if (item.window.starts_with(kSettingsWindow) && item.rect.min.x > text->bounds.max.x &&
        item.rect.min.y <= text->bounds.centre().y && item.rect.max.y >= text->bounds.centre().y) {
      return &item;
    }
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  return all;
}

TEST(SettingsPagesJourney, EveryPageIsLaidOutOnItsFirstFrameAsOnItsNext) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "settings-pages"});
  journey.start();
  // A page opened before the bake of every size has landed draws its texts scaled from the
  // first bake's sizes, and they move once when it lands: the pages are compared after it.
  journey.poll_until("the fonts baked at every size", [&] {
    return journey.output().find("[Quillmar][fonts] every size baked") != std::string::npos;
  }, 60s);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  int n = 0;
  for (const auto& [source, picture, loading] : kPages) {
    const std::string title = english(source);
    SCOPED_TRACE(title);
    ++n;
    journey.click(Target(title).in_window(kSettingsWindow));
    // The click's own frame switches the page; the frame after it, which the window draws
    // by itself, is the page with its data: what stays until the pointer moves. The window
    // may have drawn both before the release was read.
    const std::uint64_t clicked = journey.frame().input.release_frame;
    const FrameDump first = journey.wait_until(
        "the page " + title + " drawn after its click",
        [&](const FrameDump& f) {
          return f.frame > clicked && shows_page(f, title) && (loading.empty() || !shows_text(f, loading));
        },
        10s);
    journey.screenshot((n < 10 ? "0" : "") + std::to_string(n) + "-" + std::string(picture));
    // The pointer moves: the window draws the page again.
    journey.nudge();
    const FrameDump& second = journey.frame();
    ASSERT_GT(second.frame, first.frame);
    const std::vector<std::string> changes = size_changes(layout_of(first), layout_of(second));
    EXPECT_TRUE(changes.empty()) << title << " changed on its second frame:" << joined(changes);

    if (source == "主题设置") {
      // The theme list opened over the page: whole rows, the last above the font combo.
      const DrawnItem* font = control_of_row(second, english("主题字体"));
      const DrawnItem* theme = control_of_row(second, english("界面主题"));
      ASSERT_TRUE(font != nullptr && theme != nullptr) << second.all_text();
      const Rect font_combo = font->rect;
      journey.click(Target::id(theme->id).in_window(kSettingsWindow));
      const FrameDump& open = journey.wait_until("the theme list", [](const FrameDump& f) { return shows_window(f, "##Popup"); });
      journey.screenshot(std::string("03-theme-list"));
      float last_row_bottom = 0;
      for (const DrawnItem& row : open.items) {
        if (!row.window.starts_with("##Popup") || row.visible.height() <= 0) continue;
        EXPECT_NEAR(row.visible.height(), row.rect.height(), 0.5f) << row.label << " is cut by the list's edge";
        last_row_bottom = std::max(last_row_bottom, row.visible.max.y);
      }
      EXPECT_LE(last_row_bottom, font_combo.min.y) << "the list's last row lies over the font combo";
      journey.key("Escape");
      journey.wait_until("the theme list closed", [](const FrameDump& f) { return !shows_window(f, "##Popup"); });
    } else if (source == "AI语音") {
      // An engine's state and the reason beside it read as two: they ran together.
      const std::string not_found = english("尚未找到 VoxCPM。");
      const FrameDump& status = journey.wait_until("VoxCPM's status", [&](const FrameDump& f) {
        return f.text_containing(not_found) != nullptr;
      });
      EXPECT_EQ(status.text_containing(not_found)->text, english("未安装") + " · " + not_found);
    } else if (source == "VST设置") {
      EXPECT_NE(second.text_containing("Effects Rack"), nullptr) << second.all_text();
    } else if (source == "关于") {
      // A build without the maker's addresses: the manual button is off, with its reason.
      const DrawnItem* manual = Target(english("使用说明")).in_window(kSettingsWindow).item_on(second);
      ASSERT_NE(manual, nullptr) << second.all_text();
      EXPECT_TRUE(manual->disabled);
      EXPECT_NE(second.text(english("为专业声音创作而设计")), nullptr) << second.all_text();
      // The build lists nobody: each credit row keeps its heading with a dash after it.
      EXPECT_NE(second.text_containing(english("声音指导")), nullptr) << second.all_text();
      EXPECT_NE(second.text_containing(english("特别鸣谢")), nullptr) << second.all_text();
    } else if (source == "第三方许可") {
      // The table is longer than the page: the wheel brings its last group, the system's
      // runtime, into view.
      journey.wheel(Target("Dear ImGui").in_window(kSettingsWindow), -40);
      journey.wait_for_text("GNU C Library");
      journey.screenshot("12-licences-end");
    }
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
