// The theme editor in whole frames of the window: the dock above the panels, the panels
// recording where they were painted, a click picking one and the inspector narrowing the
// panels, the settings, AI voice, editor and translation pages previewed in their place,
// and an editor at rest asking for no further frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/app/frame.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"

namespace quillmar::app::theme_editor_frame_test {
namespace {

using namespace std::chrono_literals;
using C = style::ComponentClass;
using quillmar::testing::Drawing;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

struct Repaints final : backend::RepaintHandle {
  void request_repaint() override { asked.push_back(0ms); }
  void request_repaint_after(std::chrono::milliseconds delay) override { asked.push_back(delay); }
  std::vector<std::chrono::milliseconds> asked;
};

struct ThemeEditorFrameTest : ::testing::Test {
  void SetUp() override {
    language = i18n::current_language();
    i18n::set_language("en");
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry =
        std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    app.theme.startup_theme_applied = true;
    enter_theme_editor(app);
  }
  void TearDown() override { i18n::set_language(language); }

  Drawing frame(const Script& script = {}) {
    struct Nothing {};
    return harness.draw<Nothing>(
        [&](const Nothing&, Nothing&) {
          repaint.asked.clear();
          FrameContext context{repaint, std::chrono::steady_clock::now()};
          run_frame(app, context);
        },
        Nothing{}, script);
  }
  std::vector<C> recorded() {
    std::vector<C> out;
    for (const auto& hit : app.theme.te_hits->entries()) out.push_back(hit.component);
    return out;
  }
  // The panels' own backgrounds among what was recorded (the views record their parts too;
  // the player's view records its waveform zone and status row in its panel's class before
  // the panel records itself, so of a run of one class the last is the panel's).
  std::vector<style::HitEntry> panel_hits() {
    std::vector<style::HitEntry> out;
    for (const auto& hit : app.theme.te_hits->entries()) {
      if (hit.component == C::ToolbarBackground || hit.component == C::PlayerBackground ||
          hit.component == C::SidebarBackground || hit.component == C::DetailsBackground ||
          hit.component == C::ListBackground) {
        if (!out.empty() && out.back().component == hit.component) out.pop_back();
        out.push_back(hit);
      }
    }
    return out;
  }

  quillmar::testing::ScopedHome home;
  std::string language;
  QuillmarApp app;
  Repaints repaint;
  FrameHarness harness{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

TEST_F(ThemeEditorFrameTest, ThePanelsRecordUnderTheDockAndAClickPicksOne) {
  Drawing drawn = frame();
  ASSERT_NE(drawn.text("Advanced Theme Mode"), nullptr) << drawn.all_text();
  EXPECT_LT(drawn.text("Advanced Theme Mode")->pos.y, 48.0f);
  const auto hits = panel_hits();
  std::vector<C> panels;
  for (const auto& hit : hits) panels.push_back(hit.component);
  EXPECT_EQ(panels, (std::vector<C>{C::ToolbarBackground, C::PlayerBackground, C::SidebarBackground,
                                    C::DetailsBackground, C::ListBackground}));
  for (const auto& hit : app.theme.te_hits->entries()) EXPECT_GE(hit.rect.min_y, 48.0f) << "below the dock";

  // Low in the list: its upper middle holds the empty list's texts and import button.
  const ImVec2 in_list{(hits[4].rect.min_x + hits[4].rect.max_x) * 0.5f, hits[4].rect.max_y - 30.0f};
  frame(Script().click(in_list));
  EXPECT_EQ(app.theme.editor.selected_class, C::ListBackground);
  EXPECT_EQ(app.theme.editor.hover_class, C::ListBackground);
  drawn = frame();
  EXPECT_NE(drawn.text("Base Appearance"), nullptr) << "the inspector shows the pick";
  for (const auto& hit : app.theme.te_hits->entries()) {
    EXPECT_LE(hit.rect.max_x, 1400.0f - 200.0f) << "the inspector's column narrows the panels";
  }
}

TEST_F(ThemeEditorFrameTest, AnotherPageRecordsNothingOfTheMainWindow) {
  frame();
  ASSERT_FALSE(recorded().empty());
  // The editor's page shows the batch editor's surface in place of the panels: only its
  // classes are picked.
  app.theme.editor.page = style::Page::Editor;
  frame();
  ASSERT_FALSE(recorded().empty());
  for (C c : recorded()) {
    EXPECT_GE(c, C::WorkflowWindowBg) << static_cast<int>(c);
    EXPECT_LE(c, C::WorkflowBodyText) << static_cast<int>(c);
  }
  EXPECT_FALSE(app.workflow.translation_mode);
  app.theme.editor.page = style::Page::Translate;
  frame();
  EXPECT_TRUE(app.workflow.translation_mode) << "the translate page shows the translation window";
  EXPECT_FALSE(recorded().empty());
}

// The AI voice, editor and translation pages draw their window's surface in place of the
// panels: only the page's classes are recorded, and a click in the surface picks one.
TEST_F(ThemeEditorFrameTest, TheWindowPagesRecordOnlyTheirClassesAndAClickPicksOne) {
  struct Case {
    style::Page page;
    C first, last;
  };
  for (const Case& c : {Case{style::Page::AiVoice, C::AiVoiceWindowBg, C::AiVoiceBodyText},
                        Case{style::Page::Editor, C::WorkflowWindowBg, C::WorkflowBodyText},
                        Case{style::Page::Translate, C::WorkflowWindowBg, C::WorkflowBodyText}}) {
    SCOPED_TRACE(static_cast<int>(c.page));
    clear_theme_editor_pick(app);
    app.theme.editor.page = c.page;
    frame();
    const std::vector<C> hits = recorded();
    ASSERT_FALSE(hits.empty());
    for (C hit : hits) {
      EXPECT_GE(hit, c.first) << static_cast<int>(hit);
      EXPECT_LE(hit, c.last) << static_cast<int>(hit);
    }
    std::optional<style::HitEntry> background;
    for (const auto& hit : app.theme.te_hits->entries()) {
      if (hit.component == c.first) background = hit;
    }
    ASSERT_TRUE(background);
    EXPECT_GE(background->rect.min_y, 48.0f) << "below the dock";
    frame(Script().click(ImVec2((background->rect.min_x + background->rect.max_x) * 0.5f,
                                (background->rect.min_y + background->rect.max_y) * 0.5f)));
    ASSERT_TRUE(app.theme.editor.selected_class);
    EXPECT_GE(*app.theme.editor.selected_class, c.first);
    EXPECT_LE(*app.theme.editor.selected_class, c.last);
    EXPECT_TRUE(app.theme.editor.open);
  }
}

TEST_F(ThemeEditorFrameTest, TheSettingsPageShowsTheSettingsFrameInPlaceOfThePanelsAndItsClassesArePicked) {
  frame();
  app.theme.editor.page = style::Page::Settings;
  Drawing drawn = frame();
  EXPECT_NE(drawn.text("Advanced Theme Mode"), nullptr) << "the dock stays";
  EXPECT_NE(drawn.text("General"), nullptr) << drawn.all_text();
  EXPECT_NE(drawn.text("Restore defaults"), nullptr);
  const std::vector<C> hits = recorded();
  for (const C settings_class : {C::SettingsHeaderBg, C::SettingsNavBg, C::SettingsContentBg, C::SettingsTitle,
                                 C::SettingsNavItem, C::SettingsButton}) {
    EXPECT_NE(std::find(hits.begin(), hits.end(), settings_class), hits.end())
        << "class " << static_cast<int>(settings_class) << " recorded";
  }
  for (const C main_class : {C::ToolbarBackground, C::ListBackground, C::PlayerBackground, C::DetailsBackground}) {
    EXPECT_EQ(std::find(hits.begin(), hits.end(), main_class), hits.end()) << "no panel of the main window";
  }
  std::optional<style::HitEntry> nav;
  for (const auto& hit : app.theme.te_hits->entries()) {
    EXPECT_GE(hit.rect.min_y, 48.0f) << "below the dock";
    if (hit.component == C::SettingsNavBg) nav = hit;
  }
  ASSERT_TRUE(nav);
  // A click on the navigation column below its items picks the column's class.
  frame(Script().click(ImVec2((nav->rect.min_x + nav->rect.max_x) * 0.5f, nav->rect.max_y - 12.0f)));
  EXPECT_EQ(app.theme.editor.selected_class, C::SettingsNavBg);
  EXPECT_TRUE(app.theme.editor.open);
  // Back on the main page the panels are drawn again.
  app.theme.editor.page = style::Page::Main;
  clear_theme_editor_pick(app);
  frame();
  const std::vector<C> main_hits = recorded();
  EXPECT_NE(std::find(main_hits.begin(), main_hits.end(), C::ListBackground), main_hits.end());
  EXPECT_EQ(std::find(main_hits.begin(), main_hits.end(), C::SettingsNavBg), main_hits.end());
}

// A state the editor previews for one AI voice class (its hover, say) is what the page's
// preview paints that class in; the other classes stay in their normal state.
TEST_F(ThemeEditorFrameTest, TheAiVoicePreviewPaintsTheClassInTheStateTheEditorPreviews) {
  app.theme.editor.page = style::Page::AiVoice;
  const auto resolved = [&](C c, style::InteractionState state) {
    return app.theme.style_registry->lock()->resolve_for_state(style::Page::AiVoice, c, state);
  };
  const auto hover = resolved(C::AiVoiceGenerateBtn, style::InteractionState::Hover);
  const auto normal = resolved(C::AiVoiceGenerateBtn, style::InteractionState::Default);
  ASSERT_NE(hover.fill, normal.fill) << "the preset's hover must differ for the check to mean anything";
  // The generate button picked in the preview and its hover state chosen in the inspector,
  // which then asks the registry to preview that state.
  const Drawing first = frame();
  const auto* generate = first.item("Generate");
  ASSERT_NE(generate, nullptr) << "the preview draws the window's item";
  frame(Script().click(generate->rect.centre()));
  ASSERT_EQ(app.theme.editor.selected_class, C::AiVoiceGenerateBtn);
  const Drawing inspector = frame();
  const auto* effects = inspector.text("Interaction Effects");
  ASSERT_NE(effects, nullptr) << inspector.all_text();
  frame(Script().click(effects->bounds.centre()));
  const Drawing opened = frame();
  const auto* hover_tab = opened.item("Hover");
  ASSERT_NE(hover_tab, nullptr) << opened.all_text();
  frame(Script().click(hover_tab->rect.centre()));
  frame();
  ASSERT_EQ(app.theme.style_registry->lock()->preview_target,
            (style::PreviewTarget{style::Page::AiVoice, C::AiVoiceGenerateBtn, style::InteractionState::Hover}));
  const auto styles = resolve_ai_voice_style(app);
  EXPECT_EQ(styles[views::ai_voice::AvClass::GenerateBtn].fill, hover.fill);
  EXPECT_EQ(styles[views::ai_voice::AvClass::ActionBtn].fill,
            resolved(C::AiVoiceActionBtn, style::InteractionState::Default).fill);
}

TEST_F(ThemeEditorFrameTest, AnEditorAtRestAsksForNoFrame) {
  frame(Script().move_to(ImVec2(700, 400)));
  frame(Script().move_to(ImVec2(700, 400)));
  frame(Script().move_to(ImVec2(700, 400)));
  EXPECT_TRUE(repaint.asked.empty());
}

}  // namespace
}  // namespace quillmar::app::theme_editor_frame_test
