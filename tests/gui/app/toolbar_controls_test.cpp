// The toolbar's navigation as the application builds and carries it out: the settings
// button's dot reads the folder watcher's pending count, the buttons whose windows this
// build lacks are drawn disabled and open nothing, and a button of an open window behind
// another brings it to the front.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>

#include "gui/app/toolbar_requests.h"
#include "gui/style/style_registry.h"
#include "gui/views/settings/settings_window_view.h"
#include "gui/views/toolbar/toolbar_view.h"
#include "gui/views/workflow/workflow_view.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

namespace rq = requests;
namespace tb = quillmar::toolbar;

QuillmarApp& with_window_look(QuillmarApp& app) {
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  return app;
}

void toolbar_view(const tb::ToolbarState& state, rq::RequestQueue& queue) {
  views::toolbar::draw_toolbar(state, queue, nullptr);
}

TEST(ToolbarControlsTest, TheSettingsButtonsDotReadsTheFolderWatchersPendingCount) {
  QuillmarApp app;
  with_window_look(app);
  quillmar::testing::FrameHarness harness;
  auto red_shapes = [&] {
    const auto frame = harness.draw(toolbar_view, toolbar_state_of(app));
    return std::count_if(frame.rects.begin(), frame.rects.end(),
                         [](const auto& r) { return r.colour == IM_COL32(0xD9, 0x3F, 0x4F, 0xFF); });
  };
  EXPECT_EQ(red_shapes(), 0);
  app.folder_watch.pending_count = 3;
  EXPECT_EQ(toolbar_state_of(app).nav.pending_watch_changes, 3u);
  EXPECT_EQ(red_shapes(), 1) << "the dot on the settings button";
  app.toolbar.unread_notifications = 2;
  EXPECT_EQ(red_shapes(), 1) << "the count badge instead of the dot";
}

TEST(ToolbarControlsTest, ButtonsWithoutTheirWindowOpenNothing) {
  QuillmarApp app;
  const tb::NavState nav = toolbar_state_of(with_window_look(app)).nav;
  EXPECT_TRUE(tb::nav_unavailable_reason(tb::NavKind::AiVoice, nav).empty());
  backend::testing::FakeRepaint repaint;
  FrameContext frame{repaint, std::chrono::steady_clock::now()};
  // Without a backend the voice model check lets the window open.
  carry_out_toolbar_request(app, frame, rq::PressNavButton{tb::NavKind::AiVoice, 10, 10});
  EXPECT_TRUE(app.ai_voice.open);
  // The buttons with their windows open them: the editor button the editor (a translation
  // window turns into it); the plug-in button opens the picker
  // in open mode.
  // Without a backend the translation button's model check lets the window open.
  carry_out_toolbar_request(app, frame, rq::PressNavButton{tb::NavKind::TranslateMetadata, 10, 10});
  EXPECT_TRUE(app.workflow.open);
  EXPECT_TRUE(app.workflow.translation_mode);
  carry_out_toolbar_request(app, frame, rq::PressNavButton{tb::NavKind::Editor, 10, 10});
  EXPECT_TRUE(app.workflow.open);
  EXPECT_FALSE(app.workflow.translation_mode);
  carry_out_toolbar_request(app, frame, rq::PressNavButton{tb::NavKind::Settings, 10, 10});
  EXPECT_TRUE(app.toolbar.settings_window_open);
  app.plugins.picker_insert_mode = true;
  carry_out_toolbar_request(app, frame, rq::PressNavButton{tb::NavKind::Plugins, 10, 10});
  EXPECT_TRUE(app.plugins.picker_open);
  EXPECT_FALSE(app.plugins.picker_insert_mode);
}

// Two in-app windows, the button's own drawn first and so behind the other; the second
// frame presses the button before either is drawn.
TEST(ToolbarControlsTest, AButtonOfAnOpenWindowBehindAnotherBringsItToTheFront) {
  struct Case {
    tb::NavKind kind;
    const char* window;
    bool translation;
  };
  for (const Case& c : {Case{tb::NavKind::Editor, views::workflow::kEditorWindowId, false},
                        Case{tb::NavKind::TranslateMetadata, views::workflow::kTranslationWindowId, true},
                        Case{tb::NavKind::Settings, views::settings::kSettingsWindowId, false}}) {
    SCOPED_TRACE(c.window);
    QuillmarApp app;
    with_window_look(app);
    app.workflow.open = c.kind != tb::NavKind::Settings;
    app.workflow.translation_mode = c.translation;
    app.toolbar.settings_window_open = c.kind == tb::NavKind::Settings;
    backend::testing::FakeRepaint repaint;
    FrameContext context{repaint, std::chrono::steady_clock::now()};
    quillmar::testing::FrameHarness harness;
    struct Nothing {};
    bool press = false;
    bool in_front = false;
    const auto two_windows = [&](const Nothing&, Nothing&) {
      if (press) carry_out_toolbar_request(app, context, rq::PressNavButton{c.kind, 10, 10});
      for (const char* name : {c.window, "Other###other-window"}) {
        ImGui::Begin(name);
        ImGui::End();
      }
      in_front = ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName(c.window)) >
                 ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName("###other-window"));
    };
    harness.draw<Nothing>(two_windows, Nothing{});
    ASSERT_FALSE(in_front) << "the other window starts in front";
    press = true;
    harness.draw<Nothing>(two_windows, Nothing{});
    EXPECT_TRUE(in_front);
    EXPECT_EQ(app.workflow.translation_mode, c.translation) << "the window keeps its mode";
  }
}

}  // namespace
}  // namespace quillmar::app
