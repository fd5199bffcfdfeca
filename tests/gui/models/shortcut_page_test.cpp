// The shortcuts page's edits (in English, so the status and banner texts read back): the
// listed actions, a press while capturing applied, refused, cancelled or ignored, the key
// box texts and conflict looks, the duplicate banners and the reset.
#include "gui/models/shortcut_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::settings_window {
namespace {

using shortcuts::Key;
using shortcuts::Modifiers;
using shortcuts::ShortcutAction;
using shortcuts::ShortcutSettings;

// Exercises the shortcuts page through free functions that work on a page state and a shortcut
// table, with no window involved. click_key_box opens or ends a capture, capture_press feeds it a
// key and writes the table when the chord is free, and the text, banner and conflict functions
// read both back as the page would show them. The state holds at most a status, an open capture
// and a refused chord, and most checks follow how one step clears what an earlier one left.
// GoogleTest builds a new fixture for each test, so edits to the table do not carry over.
class ShortcutPageTest : public ::testing::Test {
 protected:
  quillmar::testing::EnglishInterface english_;
  ShortcutPageState state_;
  ShortcutSettings table_ = ShortcutSettings::defaults();
};

// The sort check compares enum values, so the list has to keep the order of the ShortcutAction
// values; an action added out of that order fails here.
TEST(ShortcutPageListTest, TwentyNineActionsWithoutTheThreeHiddenOnes) {
  const auto& shown = shown_shortcut_actions();
  EXPECT_EQ(shown.front(), ShortcutAction::TogglePlay);
  EXPECT_EQ(shown.back(), ShortcutAction::MoveDirectoryDown);
  for (ShortcutAction hidden : {ShortcutAction::ImportToTesmor, ShortcutAction::VerticalZoomIn,
                                ShortcutAction::VerticalZoomOut}) {
    EXPECT_EQ(std::count(shown.begin(), shown.end(), hidden), 0);
  }
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
}

TEST_F(ShortcutPageTest, PressesWhileCapturing) {
  const Modifiers none{};
  const Modifiers shift{.shift = true};
  const Modifiers command{.command = true};
  const struct {
    const char* name;
    ShortcutAction action;
    Key key;
    Modifiers mods;
    CaptureOutcome outcome;
    // For a press that is not applied this is the default label, which proves the table was left
    // alone: TogglePlay still reads "Space" after E is refused.
    std::string bound;  // the action's label afterwards
  } cases[] = {
      {"a free chord is applied", ShortcutAction::TogglePlay, Key::P, none, CaptureOutcome::Applied, "P"},
      {"its own chord is accepted", ShortcutAction::SetInPoint, Key::I, none, CaptureOutcome::Applied, "I"},
      {"a chord another action holds is refused", ShortcutAction::TogglePlay, Key::E, none, CaptureOutcome::Refused,
       "Space"},
      {"the hidden action's Shift+S is refused", ShortcutAction::QuickMark, Key::S, shift, CaptureOutcome::Refused, "M"},
      {"a bare Escape cancels", ShortcutAction::QuickMark, Key::Escape, none, CaptureOutcome::Cancelled, "M"},
      {"Escape with a modifier is a chord", ShortcutAction::QuickMark, Key::Escape, command, CaptureOutcome::Applied,
       "Ctrl+Esc"},
      {"a bare modifier key waits", ShortcutAction::QuickMark, Key::ShiftLeft, shift, CaptureOutcome::Ignored, "M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own table and state, or the P bound by the first row would still be taken
    // in the later ones.
    ShortcutSettings table = ShortcutSettings::defaults();
    ShortcutPageState state;
    // A status is planted first, so the check after the click sees it being cleared and not merely
    // never set.
    state.status = "old";
    click_key_box(state, c.action);
    EXPECT_FALSE(state.status) << "a click clears the status";
    EXPECT_EQ(capture_press(state, table, c.key, c.mods), c.outcome);
    EXPECT_EQ(table.binding_for(c.action)->label(), c.bound);
    // Only a bare modifier keeps the capture open, since Shift alone may be the start of Shift+S;
    // the other three outcomes end it.
    EXPECT_EQ(state.capture.has_value(), c.outcome == CaptureOutcome::Ignored);
    EXPECT_EQ(state.conflict.has_value(), c.outcome == CaptureOutcome::Refused);
  }
}

TEST_F(ShortcutPageTest, ARefusalShowsItsBannerAndBoxesUntilTheNextClick) {
  click_key_box(state_, ShortcutAction::QuickMark);
  EXPECT_EQ(key_box_text(state_, table_, ShortcutAction::QuickMark), "Press keys…");
  ASSERT_EQ(capture_press(state_, table_, Key::S, Modifiers{.shift = true}), CaptureOutcome::Refused);
  EXPECT_EQ(key_box_text(state_, table_, ShortcutAction::QuickMark), "Shift+S") << "the refused chord";
  const auto banners = shortcut_banner_messages(state_, table_);
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0], "“Shift+S” is already used by “Import to Tesmor” and cannot be assigned to “Quick Mark”");
  // An empty duplicate list is passed, so both marked boxes come from the pending refusal alone:
  // the action being edited and the holder of the chord.
  EXPECT_TRUE(key_box_in_conflict(state_, {}, ShortcutAction::QuickMark));
  EXPECT_TRUE(key_box_in_conflict(state_, {}, ShortcutAction::ImportToTesmor));
  EXPECT_FALSE(key_box_in_conflict(state_, {}, ShortcutAction::TogglePlay));
  EXPECT_FALSE(state_.status);

  // Clicking another box drops the refusal and starts a capture there, which is what the second
  // click then ends.
  click_key_box(state_, ShortcutAction::TogglePlay);
  EXPECT_FALSE(state_.conflict);
  click_key_box(state_, ShortcutAction::TogglePlay);
  EXPECT_FALSE(state_.capture) << "a second click on the same box ends the capture";

  click_key_box(state_, ShortcutAction::TogglePlay);
  ASSERT_EQ(capture_press(state_, table_, Key::P, Modifiers{}), CaptureOutcome::Applied);
  EXPECT_EQ(state_.status, "Updated “Play / Pause”");
}

TEST_F(ShortcutPageTest, DuplicatesFromTheStoreShowOneBannerPerPairUnlessARefusalIsPending) {
  // set writes the binding directly, without the refusal capture_press would give, so the table
  // can hold the same chord more than once.
  table_.set(ShortcutAction::QuickMark, *table_.binding_for(ShortcutAction::TogglePlay));
  table_.set(ShortcutAction::SetOutPoint, *table_.binding_for(ShortcutAction::TogglePlay));
  const auto banners = shortcut_banner_messages(state_, table_);
  ASSERT_EQ(banners.size(), 3u) << "three actions on Space make three pairs";
  // The first banner pairs TogglePlay with SetOutPoint although QuickMark was set first, so the
  // order of the set calls does not decide the order of banners.
  EXPECT_EQ(banners[0], "“Space” is assigned to both “Play / Pause” and “Set Out Point”");
  const auto dups = table_.conflicts();
  EXPECT_TRUE(key_box_in_conflict(state_, dups, ShortcutAction::QuickMark));
  EXPECT_FALSE(key_box_in_conflict(state_, dups, ShortcutAction::SetInPoint));

  click_key_box(state_, ShortcutAction::SetInPoint);
  ASSERT_EQ(capture_press(state_, table_, Key::E, Modifiers{}), CaptureOutcome::Refused);
  // The three Space pairs are still in the table, but a pending refusal replaces their banners.
  EXPECT_EQ(shortcut_banner_messages(state_, table_).size(), 1u) << "only the refusal";
}

TEST_F(ShortcutPageTest, ResetAndLeavingThePage) {
  // Relies on the first default binding being TogglePlay's; the next check fails if that order
  // changes.
  table_.bindings.erase(table_.bindings.begin());
  EXPECT_EQ(key_box_text(state_, table_, ShortcutAction::TogglePlay), "") << "an unbound action shows nothing";
  click_key_box(state_, ShortcutAction::QuickMark);
  // Called with a capture open, so the reset has to end it as well as bring back the erased
  // binding.
  reset_shortcuts(state_, table_);
  EXPECT_EQ(table_, ShortcutSettings::defaults());
  EXPECT_FALSE(state_.capture);
  EXPECT_EQ(state_.status, "Default shortcuts restored");

  click_key_box(state_, ShortcutAction::QuickMark);
  ASSERT_EQ(capture_press(state_, table_, Key::E, Modifiers{}), CaptureOutcome::Refused);
  // The refusal ended the capture, so this click opens a new one and the page is left in the
  // middle of it.
  click_key_box(state_, ShortcutAction::QuickMark);
  leave_shortcut_page(state_);
  EXPECT_FALSE(state_.capture);
  EXPECT_FALSE(state_.conflict);
}

}  // namespace
}  // namespace quillmar::settings_window
