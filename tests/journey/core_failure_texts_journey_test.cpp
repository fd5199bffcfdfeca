// The core's refusals read in the interface language, in English and in Japanese: a
// plug-in editor's Preview pressed with no sound chosen (the picker's status line), and a
// transfer to an editing application that is not running (the player's line). Each reads
// as its table's whole sentence; the English window shows no Han character in it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/reaper_stand_in.h"

namespace quillmar::testing::journey {
// Its own namespace: the journeys are built in unity batches, beside other files' helpers.
namespace core_failure_texts {
namespace {

// The window's words for a source filled with one value said in the same language, as the
// window fills "VST 操作失败：{}" with the core's reason.
std::string sentence(const Language& l, std::string_view pattern, std::string_view inner) {
  std::string out = in_language(l.name, pattern);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, in_language(l.name, inner));
  return out;
}

// The text as the reader reads it: in English no Han character, in Japanese not the source
// (the Japanese sentence differs from the Chinese one it was made from).
void expect_reads_in(const Language& l, const std::string& shown, std::string_view source) {
  if (l.name == "English") {
    EXPECT_FALSE(has_cjk(shown)) << shown;
  } else {
    EXPECT_EQ(shown.find(source), std::string::npos) << shown;
  }
}

const DrawnText* text_in(const FrameDump& f, std::string_view window, std::string_view text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with(window) && t.text.find(text) != std::string::npos) return &t;
  }
  return nullptr;
}

// The plug-in helper's editor window on the screen ("AudioSuite" when it has its bar).
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenRect> editor_window(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  std::optional<ScreenRect> found;
  Window root = DefaultRootWindow(display), parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      if (XFetchName(display, children[i], &title) == 0 || title == nullptr) continue;
      const bool named = std::string_view(title) == "AudioSuite";
      XFree(title);
      XWindowAttributes a{};
      if (!named || XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable) continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
      found = ScreenRect{x, y, a.width, a.height};
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

class CoreFailureTextsJourney : public ::testing::TestWithParam<Language> {};

TEST_P(CoreFailureTextsJourney, PreviewInAPlugInEditorWithNoSoundChosen) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  Journey journey({.name = "core-text-plugin-editor-" + l.code,
                   .prepare = [](const fs::path& home) { place_test_bundles(home, {"qm_gain"}); },
                   .language = l.name});
  journey.start();
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the plug-in picker", [](const FrameDump& f) { return shows_window(f, "vst-picker"); }, 10s);
  journey.click(Target(in_language(l.name, "扫描")).in_window("vst-picker"));
  const std::string finished = in_language(l.name, "扫描完成，发现 {} 个插件");
  journey.wait_until("the scan's result", [&](const FrameDump& f) {
    return text_in(f, "vst-picker", finished.substr(0, finished.find("{}"))) != nullptr;
  }, 60s);
  // Found by its name in the picker's search field, whichever group the picker opens on.
  journey.click(Target(in_language(l.name, "搜索 VST")).in_window("vst-picker"));
  journey.type("QM Gain");
  journey.wait_for(Target("QM Gain").in_window("vst-picker"));
  journey.click(Target("QM Gain").in_window("vst-picker"));

  // The helper's window: Preview is the bar's first button, at the bottom left.
  std::optional<ScreenRect> editor;
  journey.poll_until("the plug-in's editor window", [&] { return (editor = editor_window(journey.display_name())).has_value(); },
                     30s);
  journey.screen_pointer_to(editor->x + 34, editor->y + editor->height - 16);
  journey.screen_press();
  journey.screen_release();

  const std::string source = "请先在素材列表中选择一个音频文件";
  const std::string wanted = sentence(l, "VST 操作失败：{}", source);
  // The helper's window had the pointer and the focus: on a loaded machine the first press
  // on the toolbar may only bring the main window back, so the button is pressed again
  // until the picker shows (once it shows, a press would close it).
  bool picker_shown = false;
  for (int attempt = 0; attempt < 5 && !picker_shown; ++attempt) {
    journey.click(Target::icon("audio-cable").in_window("toolbar"));
    picker_shown =
        journey.try_wait_until([](const FrameDump& f) { return shows_window(f, "vst-picker"); }, 5s) != nullptr;
  }
  ASSERT_TRUE(picker_shown) << journey.frame().all_text();
  const FrameDump& told = journey.wait_until("the refusal on the picker's status line", [&](const FrameDump& f) {
    return text_in(f, "vst-picker", wanted) != nullptr;
  });
  const DrawnText* line = text_in(told, "vst-picker", wanted);
  ASSERT_NE(line, nullptr);
  expect_reads_in(l, line->text, source);
  EXPECT_EQ(line->text, wanted) << "the whole sentence, nothing around it";
  journey.screenshot("1-preview-without-a-sound");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST_P(CoreFailureTextsJourney, ATransferToAnEditorThatIsNotRunning) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  ReaperProcessTurn no_reaper_meanwhile;
  Journey journey({.name = "core-text-transfer-" + l.code, .library_assets = 0,
                   .sounds = {{.path = "Set/Alpha.wav"}}, .import_sounds = true, .language = l.name});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Alpha.wav"); });
  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.click(list_row_target(journey.frame(), "Alpha.wav"), 3);
  journey.click(Target(in_language(l.name, "导入到 DAW")).in_window("##ctxmenu-overlay"));

  const std::string source = "Reaper 未运行。请先打开 Reaper 和目标工程。";
  const std::string wanted = in_language(l.name, source);
  const FrameDump& told = journey.wait_until("the target's answer on the player's line", [&](const FrameDump& f) {
    return text_in(f, "player", wanted) != nullptr;
  });
  const DrawnText* line = text_in(told, "player", wanted);
  ASSERT_NE(line, nullptr);
  expect_reads_in(l, line->text, source);
  journey.screenshot("1-transfer-refused");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(Languages, CoreFailureTextsJourney,
                         ::testing::ValuesIn(both_languages()),
                         [](const auto& info) { return info.param.code; });

}  // namespace
}  // namespace core_failure_texts
}  // namespace quillmar::testing::journey
