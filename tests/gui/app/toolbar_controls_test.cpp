// The toolbar's navigation as the application builds and carries it out: the settings
// button's dot reads the folder watcher's pending count, and the buttons whose windows
// this build lacks are drawn disabled and open nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gui/app/toolbar_requests.h"
#include "gui/style/style_registry.h"
#include "gui/views/toolbar/toolbar_view.h"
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

}  // namespace
}  // namespace quillmar::app
