// The theme editor over the application state: its keys, what the pieces' requests do
// (picking, pages, restore-all, commits and slider drags), and the one colour edit with its
// undo step, its held-back saves and its super-tag targets.
#include "gui/app/theme_editor_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "gui/app/color_manager.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app::theme_editor_mode_test {
namespace {

using namespace std::chrono_literals;
using C = style::ComponentClass;
using S = style::InteractionState;
using style::Page;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Both kinds of request go into one number and the delay is dropped, so a test can tell that a
// frame was asked for but not when it was wanted.
struct CountedRepaints final : backend::RepaintHandle {
  void request_repaint() override { ++asked; }
  void request_repaint_after(std::chrono::milliseconds) override { ++asked; }
  int asked = 0;
};

using quillmar::testing::NoRequests;

// The rectangle is 100 wide and 50 high from the given x. The defaults describe a class found
// once, occurrence 0 of 1; a test about repeated parts passes its own occurrence and count.
style::PickChainItem item(C component, float x = 0, std::uint64_t occurrence = 0, std::uint64_t count = 1) {
  return style::PickChainItem{.rect = {x, 0, x + 100, 50}, .occurrence = occurrence, .occurrence_count = count,
                              .component = component};
}

// Drives the editor without drawing its window. Requests go through carry, keys through press, and
// picker changes through choose and close_picker, which each end in the poll that a running frame
// would make. The tests then read the result from the application state and the style registry.
class ThemeEditorModeTest : public ::testing::Test {
 protected:
  // The registry is built from the loaded theme, so the preset has to be in place first, and the
  // editor is entered last, when both exist.
  void SetUp() override {
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry =
        std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    enter_theme_editor(app);
  }
  FrameContext frame() { return FrameContext{repaint, now}; }
  // Puts a single request in a queue of its own and carries it out at once, so two calls in a row
  // behave like requests from two separate passes and the state can be checked between them.
  void carry(requests::TeRequest request) {
    requests::TeQueue queue;
    queue.push(std::move(request));
    FrameContext f = frame();
    carry_out_theme_editor_requests(app, f, queue);
  }
  void pick(C component) { carry(requests::TePick{{item(component)}}); }
  // Starts from the override the class already has and replaces just the fill, so a commit leaves
  // the other overridden properties as they were. The registry guard is a temporary that ends with
  // its statement, so the test does not hold the lock while carry runs.
  void commit_fill(C component, theme::Color32 fill, bool dragging = false) {
    style::StyleOverride o = registry()->page_class_override(app.theme.editor.page, component);
    o.fill = fill;
    carry(requests::TeCommitOverride{app.theme.editor.page, component, S::Default, o, dragging});
  }
  // The guard keeps the registry locked for as long as it lives. The tests use it as a temporary
  // within one expression and do not store it, so it is gone before the next request runs.
  style::SharedRegistry::Guard registry() { return app.theme.style_registry->lock(); }
  std::optional<S> preview_state() { return registry()->preview_target.state; }
  // The keyboard is read inside a drawn frame, because the scripted key exists as input only
  // there. The model value 0 and the request type are placeholders that the drawing function
  // ignores.
  void press(ImGuiKey key, ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None) {
    harness.draw<NoRequests>(
        [&](const int&, NoRequests&) {
          FrameContext f = frame();
          handle_theme_editor_shortcuts(app, f, read_keyboard_input());
        },
        0, Script().key(key, modifiers));
  }
  // What the user does in the picker, and the next frame's poll.
  void choose(theme::Color32 straight) {
    // The picker works in fractions, so a byte such as 51 goes in as 51 / 255 = 0.2. Setting the
    // colour changes the panel alone; the poll after it carries the colour on to the style or
    // palette being edited.
    app.color_edit.panel.set_colour({straight.r / 255.0f, straight.g / 255.0f, straight.b / 255.0f, straight.a / 255.0f});
    color_manager::poll_native_panel(app);
  }
  // Hiding the panel is how the user ends an edit. The poll that follows notices it and confirms
  // the edit, so the hide has to come first.
  void close_picker() {
    app.color_edit.panel.hide();
    color_manager::poll_native_panel(app);
  }
  // The starting colour is the resolved fill, even when a stroke or gradient end is edited. The
  // tests of those properties choose a new colour before they check anything, so they do not
  // depend on it.
  void start_style_edit(color_manager::ColorProperty property, C component, S state = S::Default) {
    color_manager::ColorEditTarget target;
    target.property = property;
    target.state = state;
    target.component = component;
    target.color = registry()->resolve_for_state(app.theme.editor.page, component, state).fill;
    color_manager::start_color_edit(app, std::move(target));
  }

  QuillmarApp app;
  CountedRepaints repaint;
  // Read once per test and not advanced, so the frames of one test share the same instant and a
  // time derived from it can be compared for equality.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  FrameHarness harness;
};

TEST_F(ThemeEditorModeTest, EscapeStepsBackOperatingThenThePickThenTheEditor) {
  pick(C::ListBackground);
  carry(requests::TeToggleOperate{});
  // Sets a preview so that the later check, that dropping the pick ends it, has something to end.
  carry(requests::TeSetPreview{S::Hover});
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app.theme.editor.operate_mode);
  EXPECT_EQ(app.theme.editor.selected_class, C::ListBackground) << "leaving operating keeps the pick";
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app.theme.editor.selected_class);
  EXPECT_FALSE(app.theme.editor.selected.component);
  EXPECT_TRUE(app.theme.editor.chain.empty());
  EXPECT_FALSE(preview_state()) << "dropping the pick ends the preview";
  EXPECT_TRUE(app.theme.editor.open);
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app.theme.editor.open);
  EXPECT_FALSE(app.theme.editor.history_ready) << "the next session starts a new history";
}

TEST_F(ThemeEditorModeTest, CtrlZUndoesAndCtrlShiftZRedoes) {
  commit_fill(C::ListBackground, {1, 2, 3, 255});
  ASSERT_EQ(app.theme.editor.undo_stack.size(), 1u);
  press(ImGuiKey_Z);  // without Ctrl: nothing
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 1u);
  press(ImGuiKey_Z, ImGuiKeyModFlags_Ctrl);
  EXPECT_TRUE(app.theme.editor.undo_stack.empty());
  // The class had no fill override before the commit, so undoing returns it to unset and not to
  // some earlier colour.
  EXPECT_FALSE(registry()->page_class_override(Page::Main, C::ListBackground).fill);
  press(ImGuiKey_Z, ImGuiKeyModFlags_Ctrl | ImGuiKeyModFlags_Shift);
  EXPECT_EQ(registry()->page_class_override(Page::Main, C::ListBackground).fill, (theme::Color32{1, 2, 3, 255}));
}

TEST_F(ThemeEditorModeTest, TheKeysAreTheLayoutsKeysTheDispatchReads) {
  // A key as the dispatch names it (the layout's key), with no key of the toolkit's map down:
  // on a layout that types z elsewhere, Ctrl+Z is that key.
  commit_fill(C::ListBackground, {1, 2, 3, 255});
  KeyboardInput undo;
  undo.pressed = {shortcuts::Key::Z};
  // The command modifier is what the dispatch reads for Ctrl in this hand-made input.
  undo.modifiers.command = true;
  FrameContext f = frame();
  handle_theme_editor_shortcuts(app, f, undo);
  EXPECT_TRUE(app.theme.editor.undo_stack.empty());
  KeyboardInput escape;
  escape.pressed = {shortcuts::Key::Escape};
  escape.text_has_focus = true;  // a text field holding the keyboard does not keep Escape
  // One Escape is enough to leave here, because nothing was picked and operating was not switched
  // on.
  handle_theme_editor_shortcuts(app, f, escape);
  EXPECT_FALSE(app.theme.editor.open);
}

TEST_F(ThemeEditorModeTest, RestoreAllTakesTwoClicksAndAnythingBetweenCancelsIt) {
  // Gives the undo in the list below a step to take back; that canceller counts only when the undo
  // takes effect.
  commit_fill(C::ListBackground, {1, 2, 3, 255});
  const std::pair<const char*, requests::TeRequest> cancellers[] = {
      {"a pick", requests::TePick{{item(C::ToolbarBackground)}}},
      {"a page change", requests::TeChoosePage{Page::Settings}},
      {"dropping the pick", requests::TeClearPick{}},
      {"an undo that takes effect", requests::TeUndo{}},
  };
  for (const auto& [what, canceller] : cancellers) {
    // Arms again in each round, since the canceller of the round before has disarmed it.
    carry(requests::TeArmRestoreAll{});
    ASSERT_TRUE(app.theme.editor.reset_all_armed);
    carry(canceller);
    EXPECT_FALSE(app.theme.editor.reset_all_armed) << what;
  }
  // The last canceller undid the commit. Redoing it brings the override back, so that restoring
  // has something to remove.
  carry(requests::TeRedo{});
  ASSERT_TRUE(registry()->has_user_overrides());
  pick(C::ListBackground);
  // The count is taken just before restoring and compared relatively, so steps left by the earlier
  // part of the test do not matter.
  const std::size_t steps = app.theme.editor.undo_stack.size();
  carry(requests::TeArmRestoreAll{});
  carry(requests::TeRestoreAll{});
  EXPECT_FALSE(registry()->has_user_overrides());
  EXPECT_EQ(app.theme.editor.undo_stack.size(), steps + 1) << "one undoable change";
  EXPECT_FALSE(app.theme.editor.reset_all_armed);
  EXPECT_FALSE(app.theme.editor.selected_class);
}

TEST_F(ThemeEditorModeTest, APageChangeClearsThePickAndThePreview) {
  // The first item of the chain becomes the selection: it carries occurrence 1, while the second
  // has the default 0, so the check below tells them apart.
  carry(requests::TePick{{item(C::ListRowText, 0, 1, 3), item(C::ListBackground)}});
  EXPECT_EQ(app.theme.editor.selected.occurrence, 1u);
  EXPECT_EQ(app.theme.editor.chain.size(), 2u);
  // The state being edited and the state being previewed are set by separate requests, so both are
  // moved to Hover to show that the page change resets both.
  carry(requests::TeSetEditState{S::Hover});
  carry(requests::TeSetPreview{S::Hover});
  ASSERT_EQ(preview_state(), S::Hover);
  EXPECT_EQ(registry()->previewed_state(Page::Main, C::ListRowText), S::Hover);
  carry(requests::TeChoosePage{Page::Settings});
  EXPECT_EQ(app.theme.editor.page, Page::Settings);
  EXPECT_FALSE(app.theme.editor.selected_class);
  EXPECT_FALSE(app.theme.editor.hover_class);
  EXPECT_EQ(app.theme.editor.edit_state, S::Default);
  EXPECT_FALSE(preview_state());
  EXPECT_GT(repaint.asked, 0) << "every carried-out request asks for the frame that shows it";
}

TEST_F(ThemeEditorModeTest, ACommitThatChangesNothingRecordsNothing) {
  commit_fill(C::ListBackground, {1, 2, 3, 255});
  commit_fill(C::ListBackground, {1, 2, 3, 255});
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 1u);
  carry(requests::TeClearPageClass{Page::Main, C::ListBackground});
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 2u);
  // The first clear removed an override and was a step. This one finds none left, so the count
  // stays at 2.
  carry(requests::TeClearPageClass{Page::Main, C::ListBackground});
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 2u);
}

TEST_F(ThemeEditorModeTest, ASliderDragIsOneUndoStepWhenThePointerLetsGo) {
  // Twenty commits with the values 10 to 29, sent as if the slider were still held.
  for (std::uint8_t v = 10; v < 30; ++v) commit_fill(C::ListBackground, {v, v, v, 255}, true);
  EXPECT_TRUE(app.theme.editor.undo_stack.empty()) << "nothing recorded while the slider is held";
  EXPECT_EQ(registry()->page_class_override(Page::Main, C::ListBackground).fill, (theme::Color32{29, 29, 29, 255}))
      << "every step shows at once";
  EXPECT_FALSE(app.theme.theme_overrides_changed_at);
  // The release sends the value the registry already holds, yet it must record a step: the change
  // is measured from before the drag, not from the last live value.
  commit_fill(C::ListBackground, {29, 29, 29, 255}, false);  // let go
  ASSERT_EQ(app.theme.editor.undo_stack.size(), 1u);
  EXPECT_TRUE(app.theme.theme_overrides_changed_at);
  carry(requests::TeUndo{});
  EXPECT_FALSE(registry()->page_class_override(Page::Main, C::ListBackground).fill) << "back to before the drag";
}

TEST_F(ThemeEditorModeTest, AColourEditOfManyLiveChangesIsOneUndoStep) {
  pick(C::ListBackground);
  start_style_edit(color_manager::ColorProperty::Fill, C::ListBackground);
  ASSERT_TRUE(app.color_edit.state.active);
  EXPECT_TRUE(app.color_edit.panel.visible());
  EXPECT_TRUE(app.color_edit.panel.shows_alpha()) << "style colours offer the opacity control";
  // Twenty colours, red 40 to 59, with a poll after each. The override is read every time to show
  // that no change waits for the picker to close.
  for (std::uint8_t v = 40; v < 60; ++v) {
    choose({v, 0, 0, 255});
    EXPECT_EQ(registry()->page_class_override(Page::Main, C::ListBackground).fill, (theme::Color32{v, 0, 0, 255}));
  }
  EXPECT_TRUE(app.theme.editor.undo_stack.empty()) << "live writes record nothing";
  EXPECT_FALSE(app.theme.theme_overrides_changed_at) << "no save while the picker is open";
  close_picker();
  EXPECT_FALSE(app.color_edit.state.active);
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 1u);
  EXPECT_TRUE(app.theme.theme_overrides_changed_at);
  // A single undo goes back past all twenty live colours to the unset fill.
  carry(requests::TeUndo{});
  EXPECT_FALSE(registry()->page_class_override(Page::Main, C::ListBackground).fill);
}

TEST_F(ThemeEditorModeTest, AnUnchangedColourEditRecordsNothingAndGivesTheSaveTimeBack) {
  // A change made earlier is still waiting to be saved. Its time lies 100 ms before the test's
  // instant, so handing it back can be told apart from stamping a new time.
  const auto pending = now - 100ms;
  app.theme.theme_overrides_changed_at = pending;
  start_style_edit(color_manager::ColorProperty::Fill, C::ListBackground);
  EXPECT_FALSE(app.theme.theme_overrides_changed_at) << "held back during the edit";
  // A poll with the picker open and its colour untouched must not count as a change.
  color_manager::poll_native_panel(app);
  close_picker();
  EXPECT_TRUE(app.theme.editor.undo_stack.empty());
  EXPECT_EQ(app.theme.theme_overrides_changed_at, pending);
}

TEST_F(ThemeEditorModeTest, StartingASecondEditOrFinishingConfirmsTheRunningOne) {
  pick(C::ListBackground);
  start_style_edit(color_manager::ColorProperty::Fill, C::ListBackground);
  choose({9, 9, 9, 255});
  // The first edit is still open here. Starting another confirms it without a close, so its colour
  // is kept and becomes a step of its own.
  start_style_edit(color_manager::ColorProperty::Fill, C::ToolbarBackground);
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 1u) << "the first edit confirmed with its last colour";
  EXPECT_EQ(registry()->page_class_override(Page::Main, C::ListBackground).fill, (theme::Color32{9, 9, 9, 255}));
  choose({7, 7, 7, 255});
  // Finishing confirms the second edit before the editor closes, which gives the second step.
  carry(requests::TeFinish{});
  EXPECT_FALSE(app.color_edit.state.active);
  EXPECT_FALSE(app.color_edit.panel.visible()) << "the picker never stays up after its edit";
  EXPECT_EQ(registry()->page_class_override(Page::Main, C::ToolbarBackground).fill, (theme::Color32{7, 7, 7, 255}));
  EXPECT_EQ(app.theme.editor.undo_stack.size(), 2u);
  EXPECT_FALSE(app.theme.editor.open);
}

TEST_F(ThemeEditorModeTest, GradientEndsAndStateStrokeWidthsStartFromTheResolvedStyle) {
  start_style_edit(color_manager::ColorProperty::GradientTo, C::ListBackground);
  choose({200, 100, 0, 255});
  auto o = registry()->page_class_override(Page::Main, C::ListBackground);
  ASSERT_TRUE(o.fill_gradient);
  EXPECT_EQ(o.fill_gradient->from, (theme::Color32{200, 100, 0, 255})) << "no gradient anywhere: both ends";
  EXPECT_EQ(o.fill_gradient->to, (theme::Color32{200, 100, 0, 255}));
  EXPECT_EQ(o.fill_gradient->angle, 90.0f);
  EXPECT_EQ(o.fill_gradient_enabled, true);
  choose({0, 0, 255, 255});
  // The earlier value was a copy, so the override is read again to see the second choice.
  o = registry()->page_class_override(Page::Main, C::ListBackground);
  EXPECT_EQ(o.fill_gradient->from, (theme::Color32{200, 100, 0, 255})) << "later changes move only the edited end";
  EXPECT_EQ(o.fill_gradient->to, (theme::Color32{0, 0, 255, 255}));
  close_picker();

  start_style_edit(color_manager::ColorProperty::StrokeColor, C::ListRowText, S::Hover);
  choose({1, 2, 3, 255});
  // A hover edit is stored under its state, apart from the class's base override, so it is read
  // through the state lookup.
  const auto hover = registry()->page_class_state_override(Page::Main, C::ListRowText, S::Hover);
  ASSERT_TRUE(hover.stroke_width);
  // Choosing a stroke colour also writes a width, taken from the resolved style. The preset
  // decides the number, so the test asks just that it is present and not negative.
  EXPECT_GE(*hover.stroke_width, 0.0f);
  EXPECT_EQ(app.color_edit.state.edit_stroke_width, hover.stroke_width);
  close_picker();
}

TEST_F(ThemeEditorModeTest, SuperTagColoursAreOpaqueAndSavedOnlyOnConfirmation) {
  // Marks the configuration as already waiting to be saved, so that starting the edit has a mark
  // to hold back.
  app.ui_state.dirty_ui_keys.insert("supertag-config");
  color_manager::ColorEditTarget target;
  // A palette slot in place of a component makes this an edit of a mark colour and not of a style.
  target.palette_slot = 0;
  target.color = {160, 160, 160, 255};
  color_manager::start_color_edit(app, std::move(target));
  EXPECT_FALSE(app.color_edit.panel.shows_alpha()) << "no opacity control for mark colours";
  EXPECT_FALSE(app.ui_state.dirty_ui_keys.contains("supertag-config")) << "live colours are not written";
  app.color_edit.panel.set_colour({0, 0, 0, 0});
  color_manager::poll_native_panel(app);
  EXPECT_EQ(app.supertag.color_palette.at(0), "#000000") << "a transparent choice stores opaque black";
  close_picker();
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("supertag-config"));
  EXPECT_TRUE(app.theme.editor.undo_stack.empty()) << "mark colours are not style history";

  // Back to the colour it had, with nothing waiting before: nothing to save.
  app.ui_state.dirty_ui_keys.clear();
  const std::string before = app.supertag.color_palette.at(0);
  // The target was moved into the first edit, so it is reset before it is used again.
  target = {};
  target.palette_slot = 0;
  color_manager::start_color_edit(app, std::move(target));
  close_picker();
  EXPECT_EQ(app.supertag.color_palette.at(0), before);
  EXPECT_FALSE(app.ui_state.dirty_ui_keys.contains("supertag-config"));
}

}  // namespace
}  // namespace quillmar::app::theme_editor_mode_test
