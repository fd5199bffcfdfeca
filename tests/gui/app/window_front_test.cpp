// The in-app windows the toolbar opens, in whole frames: pressing the button of a window
// that is already open but behind another brings it in front (the editor, the translation
// window, the AI voice window), rather than leaving it where it was.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/app/frame.h"
#include "gui/app/workflow_window.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"

namespace quillmar::app::window_front_test {
namespace {

using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;

struct Repaints final : backend::RepaintHandle {
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
};

constexpr std::string_view kEditor = "###quillmar-editor-window";
constexpr std::string_view kTranslation = "###quillmar-translation-window";
constexpr std::string_view kAiVoice = "###quillmar-aivoice-window";

struct WindowFrontTest : ::testing::Test {
  void SetUp() override {
    language = i18n::current_language();
    i18n::set_language("en");
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry =
        std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    app.theme.startup_theme_applied = true;
    build_ai_voice_state(app);
    build_workflow_state(app);
  }
  void TearDown() override { i18n::set_language(language); }

  // One frame of the window; `before` runs inside it, ahead of the frame's drawing (where
  // the toolbar's press is carried out). Then the shown windows' ids, back to front.
  std::vector<std::string> frame(const std::function<void()>& before = {}) {
    struct Nothing {};
    std::vector<std::string> order;
    (void)harness.draw<Nothing>(
        [&](const Nothing&, Nothing&) {
          if (before) before();
          FrameContext context{repaint, std::chrono::steady_clock::now()};
          run_frame(app, context);
          order.clear();
          for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active || window->ParentWindow != nullptr) continue;
            const std::string_view name = window->Name;
            if (const auto at = name.find("###"); at != std::string_view::npos) order.emplace_back(name.substr(at));
          }
        },
        Nothing{});
    return order;
  }
  static int depth(const std::vector<std::string>& order, std::string_view id) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == id) return static_cast<int>(i);
    }
    return -1;
  }

  quillmar::testing::ScopedHome home;
  std::string language;
  QuillmarApp app;
  Repaints repaint;
  FrameHarness harness{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

TEST_F(WindowFrontTest, AToolbarButtonBringsItsOpenWindowInFrontOfTheOtherWindow) {
  struct Case {
    const char* name;
    bool translation;
    std::string_view pressed, other;
    std::function<void(QuillmarApp&)> press;
  };
  const Case cases[] = {
      {"editor", false, kEditor, kAiVoice, press_workflow_editor_button},
      {"translation", true, kTranslation, kAiVoice, press_workflow_translation_button},
      {"AI voice", false, kAiVoice, kEditor, open_ai_voice_window},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.workflow.open = true;
    app.workflow.translation_mode = c.translation;
    app.ai_voice.open = true;
    frame();
    // The other window in front, as after the user clicked into it.
    auto order = frame([&] { ImGui::SetWindowFocus(std::string(c.other).c_str()); });
    order = frame();
    ASSERT_GE(depth(order, c.pressed), 0);
    ASSERT_GT(depth(order, c.other), depth(order, c.pressed)) << "the pressed window starts behind";
    order = frame([&] { c.press(app); });
    order = frame();
    EXPECT_GT(depth(order, c.pressed), depth(order, c.other)) << "the pressed window comes in front";
    EXPECT_TRUE(app.workflow.open && app.ai_voice.open) << "both stay open";
  }
}

}  // namespace
}  // namespace quillmar::app::window_front_test
