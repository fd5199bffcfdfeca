// The window's theme duties: the appearance file reconciled with the library's settings at
// start, the selection applied again on the first frame, the light/dark clock, and style
// edits saved a moment after the last one.
#include "gui/app/theme_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/appearance_startup.h"
#include "gui/style/style_overrides_file.h"
#include "gui/style/theme_settings.h"
#include "tests/gui/app/env_lookup.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps every repaint request in order, an immediate one as 0 ms, so tests can check both the
// delay asked for and that nothing was asked.
struct RecordedRepaints final : backend::RepaintHandle {
  void request_repaint() override { asked.push_back(0ms); }
  void request_repaint_after(std::chrono::milliseconds delay) override { asked.push_back(delay); }
  std::vector<std::chrono::milliseconds> asked;
};

using ::quillmar::testing::env_of;

// Seconds of local time on a fixed day. 20,000 whole days end exactly at midnight, so at(7, 0, 0)
// is 1,728,000,000 + 25,200 = 1,728,025,200. The clock is handed this value directly, which keeps
// the tests independent of the machine's time and time zone.
std::int64_t at(int hour, int minute, int second) {
  const std::int64_t some_day = 20'000LL * 86'400;  // a local midnight
  return some_day + hour * 3600 + minute * 60 + second;
}

class ThemeDutiesTest : public ::testing::Test {
 protected:
  // Builds a complete look from the default preset, so that the settings, the theme and the style
  // registry agree before a test changes one of them. The preset's name is taken back from the
  // look that was built.
  void SetUp() override {
    auto look = theme::build_theme_look({}, app.settings.settings.theme_preset, 1);
    app.settings.settings.theme_preset = look.name;
    app.theme.theme = std::move(look.theme);
    app.theme.style_registry = std::make_shared<style::SharedRegistry>(std::move(look.registry));
  }
  // Every frame of a test carries the same instant, so waiting is simulated by moving the time of
  // the last edit back and not by sleeping.
  FrameContext frame() { return FrameContext{repaint, now}; }
  std::string_view active_preset() { return app.theme.style_registry->lock()->preset_id; }

  // Declared before the app so that the temporary home is in place when the app is constructed and
  // remains until it is destroyed.
  quillmar::testing::ScopedHome home;
  QuillmarApp app;
  RecordedRepaints repaint;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// The variable holds a preset's id while the settings receive its display name: "berry-candy" is
// selected as "莓果软糖".
TEST_F(ThemeDutiesTest, TheFirstFrameAppliesTheForcedThemeOnceAndMakesItTheSelection) {
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"QUILLMAR_THEME", "berry-candy"}}, "莓果软糖"},
      {{{"QUILLMAR_THEME", ""}}, "石灰蓝"},  // empty: nothing applied
      {{}, "石灰蓝"},
      {{{"QUILLMAR_THEME", "\xff"}}, "石灰蓝"},  // not text: counts as unset
  };
  for (const auto& [env, selection] : cases) {
    app.settings.settings.theme_preset = "石灰蓝";
    // The flag is set even when nothing was applied, so each case has to clear it to count as a
    // first frame.
    app.theme.startup_theme_applied = false;
    auto context = frame();
    apply_startup_theme_once(app, context, env_of(env));
    EXPECT_EQ(app.settings.settings.theme_preset, selection);
    EXPECT_TRUE(app.theme.startup_theme_applied);
  }
  auto context = frame();
  app.settings.settings.theme_preset = "晨雾";
  // The flag is still set from the last case, so this valid id is ignored and the user's later
  // choice stands.
  apply_startup_theme_once(app, context, env_of({{"QUILLMAR_THEME", "deep-ink"}}));
  EXPECT_EQ(app.settings.settings.theme_preset, "晨雾");  // once per run
}

// The light preset applies from 7:00:00 up to 18:59:59 and the dark one from 19:00:00. The steps
// sit on both sides of each boundary, and each falls in a different minute, so each is really
// checked.
TEST_F(ThemeDutiesTest, TheClockChecksOncePerMinuteAndMarksTheSettings) {
  auto& settings = app.settings.settings;
  settings.auto_theme_enabled = true;
  settings.auto_theme_light_preset = "morning-mist";
  settings.auto_theme_dark_preset = "deep-ink";
  struct Step {
    std::int64_t local;
    std::string preset;
  };
  const std::vector<Step> steps = {
      {at(6, 59, 59), "石墨蓝"}, {at(7, 0, 0), "晨雾"}, {at(18, 59, 59), "晨雾"}, {at(19, 0, 0), "石墨蓝"},
  };
  for (const auto& step : steps) {
    repaint.asked.clear();
    auto context = frame();
    run_auto_theme_clock(app, context, env_of({}), step.local);
    EXPECT_EQ(settings.theme_preset, step.preset) << step.local;
    // The settings hold the display name and the registry the id, so both are compared to show
    // that the look was switched along with the setting.
    EXPECT_EQ(active_preset(), settings.theme_preset == "晨雾" ? "morning-mist" : "deep-ink");
    // An idle window draws no frames by itself, so the clock has to ask for one a minute ahead to
    // notice the next boundary.
    EXPECT_THAT(repaint.asked, ::testing::Contains(60s));
  }
  // The four steps switch the preset more than once, yet the key is listed a single time.
  EXPECT_THAT(app.ui_state.dirty_ui_keys, ::testing::ElementsAre("app-settings"));
  EXPECT_EQ(app.ui_state.ui_dirty_since, now);  // stamped with the frame's time

  // Within the same minute nothing is checked again, even after the presets changed.
  settings.auto_theme_dark_preset = "quiet-studio";
  auto context = frame();
  // 19:00:30 is in the same minute as the last step, so the new dark preset is not picked up until
  // 19:01:00.
  run_auto_theme_clock(app, context, env_of({}), at(19, 0, 30));
  EXPECT_EQ(settings.theme_preset, "石墨蓝");
  run_auto_theme_clock(app, context, env_of({}), at(19, 1, 0));
  EXPECT_EQ(settings.theme_preset, "静谧蓝灰");
}

// For the clock the mere presence of the variable counts as forced, even with an empty value,
// although an empty value selects nothing on the first frame. The clock then asks for no repaint
// and marks nothing as changed.
TEST_F(ThemeDutiesTest, AThemeForcedFromTheEnvironmentIsNeverSwitchedAutomatically) {
  app.settings.settings.auto_theme_enabled = true;
  for (const std::string forced : {"", "deep-ink"}) {
    repaint.asked.clear();
    auto context = frame();
    run_auto_theme_clock(app, context, env_of({{"QUILLMAR_THEME", forced}}), at(12, 0, 0));
    EXPECT_EQ(app.settings.settings.theme_preset, "石灰蓝") << forced;
    EXPECT_TRUE(repaint.asked.empty());
  }
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.empty());
}

TEST_F(ThemeDutiesTest, EditsAreSavedByTheFirstFrameMoreThan399MsAfterTheLast) {
  const auto store = *style::registry::overrides_path();
  {
    // The block releases the registry's lock before the flush is called.
    auto registry = app.theme.style_registry->lock();
    style::StyleOverride size;
    size.font_size = 20;
    registry->set_page_class(style::Page::Main, style::ComponentClass::ToolbarLogo, size);
  }
  app.theme.theme_overrides_changed_at = now - 399ms;
  auto waiting = frame();
  flush_theme_overrides_when_due(app, waiting);
  EXPECT_FALSE(fs::exists(store));
  // The wait is a fixed 200 ms, not the single millisecond left until the edit is due.
  EXPECT_THAT(repaint.asked, ::testing::ElementsAre(200ms));

  repaint.asked.clear();
  app.theme.theme_overrides_changed_at = now - 400ms;
  auto due = frame();
  flush_theme_overrides_when_due(app, due);
  EXPECT_TRUE(fs::exists(store));
  // Clearing the time marks the edits as saved, so later frames neither write again nor ask for a
  // repaint.
  EXPECT_FALSE(app.theme.theme_overrides_changed_at);
  EXPECT_TRUE(repaint.asked.empty());  // nothing waits any more
}

TEST_F(ThemeDutiesTest, ExitSavesWaitingEditsAtOnce) {
  // The edit is as recent as can be, so an ordinary frame would still wait; leaving must write it
  // regardless of age.
  app.theme.theme_overrides_changed_at = now;
  flush_theme_overrides_at_exit(app);
  EXPECT_TRUE(fs::exists(*style::registry::overrides_path()));
  EXPECT_FALSE(app.theme.theme_overrides_changed_at);
}

// ---------------------------------------------------------------------------------------
// The appearance file at start and on each write of the settings

class AppearanceFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home.home() / ".config" / "quillmar"; }
  fs::path file() const { return folder() / "theme_settings.json"; }
  quillmar::testing::ScopedHome home;
};

// A file that loads replaces the library's appearance completely: members it lacks get the
// defaults, not the library's values. One unusable number rejects the whole file, which is then
// written anew from the library.
TEST_F(AppearanceFileTest, TheFileWinsWhenItReadsAndIsRewrittenFromTheLibraryWhenItDoesNot) {
  // The library's own record differs from every default it could be confused with.
  sidebar_tree::AppSettingsKv library = sidebar_tree::AppSettingsKv::defaults();
  library.theme_preset = "活力橙";
  library.font_size = 0;
  library.list_layout = "grid";
  theme::GlobalThemeSettings seven;
  seven.font_size = 2;
  // Expected values also pass through stored_appearance before the comparison, so a preset may be
  // spelled here in a different form from the one in the file.
  theme::GlobalThemeSettings aliased;
  aliased.theme_preset = "晨雾";
  aliased.auto_theme_light_preset = "berry-candy";
  aliased.auto_theme_dark_preset = "nuendo-mono";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    theme::GlobalThemeSettings expected;  // the appearance taken into the settings
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"empty object: the defaults", "{}", theme::GlobalThemeSettings{}, false},
      {"another member still loads", R"({"layout_v9": 1})", theme::GlobalThemeSettings{}, false},
      {"text size 7 is read as 2", R"({"font_size": 7})", seven, false},
      {"names converted",
       R"({"theme_preset": "professional-gray", "auto_theme_light_preset": "莓果软糖", "auto_theme_dark_preset": "晨雾"})",
       aliased, false},
      {"negative size: from the library", R"({"font_size": -1})", library, true},
      {"fractional size: from the library", R"({"font_size": 1.5})", library, true},
      {"no file: from the library", std::nullopt, library, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so that the case without a file really starts with
    // none.
    fs::remove_all(folder());
    if (c.file) quillmar::testing::write_file(file(), *c.file);
    auto settings = library;
    lay_appearance_file_over(settings, folder());
    // Only the appearance part of the settings is compared, and the library's record given as an
    // expected value is cut down to that same part.
    EXPECT_EQ(static_cast<const theme::GlobalThemeSettings&>(settings), stored_appearance(c.expected));
    const auto text = quillmar::testing::read_file(file());
    if (c.rewritten) {
      EXPECT_EQ(theme::global_theme_settings_from_text(text).value(), stored_appearance(library));
    } else {
      // A file that loaded must stay exactly as it was, including members this code does not know,
      // such as layout_v9.
      EXPECT_EQ(text, *c.file);
    }
  }
}

// The two fields are stored in opposite forms: the chosen preset as its display name, with
// surrounding spaces dropped, and the automatic ones as ids.
TEST_F(AppearanceFileTest, EachSettingsWriteStoresTheAppearanceInItsStoredForm) {
  sidebar_tree::AppSettingsKv settings = sidebar_tree::AppSettingsKv::defaults();
  settings.theme_preset = " lime-blue ";
  settings.auto_theme_dark_preset = "静谧蓝灰";
  ASSERT_TRUE(save_appearance_file(settings, folder()));
  const auto stored = theme::global_theme_settings_from_text(quillmar::testing::read_file(file())).value();
  EXPECT_EQ(stored.theme_preset, "石灰蓝");
  EXPECT_EQ(stored.auto_theme_dark_preset, "quiet-studio");

  EXPECT_EQ(save_appearance_file(settings, std::nullopt).error(), "无法解析配置目录");
  // A plain file stands where a parent folder is needed, so the folder cannot be created and the
  // save has to report failure.
  quillmar::testing::write_file(home.home() / "blocked", "a file");
  EXPECT_FALSE(save_appearance_file(settings, home.home() / "blocked" / "quillmar"));
}

}  // namespace
}  // namespace quillmar::app
