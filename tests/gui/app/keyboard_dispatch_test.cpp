// The window's keyboard: the fixed keys (digits + Enter, Ctrl+A, F9, double Space) before
// the shortcut table, text focus, zoom bounds and the selection and region clearing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/app/keyboard_test_script.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"
#include "gui/models/context_menu.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using shortcuts::Key;
using shortcuts::Modifiers;
using shortcuts::ShortcutAction;

// Each helper sets one flag on a default Modifiers, so a test that holds two at once builds the
// value itself with designated initializers, as for Shift with command.
Modifiers command() { Modifiers m; m.command = true; return m; }
Modifiers shift() { Modifiers m; m.shift = true; return m; }
Modifiers alt() { Modifiers m; m.alt = true; return m; }

// The state is filled in by hand and press() calls dispatch_key_presses directly, so no window or
// backend takes part. What carries over from one press to the next, such as unfinished digits or
// the last Space, lives in app_, and a test can spread a key sequence over several frames.
class KeyboardDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"}) {
      db::AssetRowDto row;
      row.path = path;
      app_.list.rows.push_back(row);
    }
    // The loaded file is row 0. Tests that select row 1 can therefore tell a request to play the
    // selection, "/lib/b.wav", from the file that was already loaded.
    app_.player.transport.loaded_path = "/lib/a.wav";
    app_.player.transport.duration_seconds = 2.0;
    app_.player.transport.playhead_seconds = 0.5;
  }

  // One frame's presses at `at` after the start.
  void press(std::vector<Key> keys, Modifiers modifiers = {}, bool text_focus = false,
             std::chrono::milliseconds at = 0ms) {
    // start_ is fixed for the whole test and only `at` moves the frame's time, so calls that leave
    // it out all happen at the same instant.
    FrameContext frame{repaint_, start_ + at};
    KeyboardInput input;
    input.pressed = std::move(keys);
    input.modifiers = modifiers;
    input.text_has_focus = text_focus;
    dispatch_key_presses(app_, frame, input);
  }

  // The labels keep the order of active_markers, so comparing the result checks the order as well
  // as the count.
  std::vector<std::string> marker_labels() const {
    std::vector<std::string> labels;
    for (const auto& marker : app_.player.markers.active_markers) labels.push_back(marker.label);
    return labels;
  }

  QuillmarApp app_;
  backend::testing::FakeRepaint repaint_;
  Instant start_ = std::chrono::steady_clock::now();
};

TEST_F(KeyboardDispatchTest, DigitsThenEnterNameAMarkerAndEnterAlonePlaysTheSelectedRow) {
  app_.list.selected_index = 1;
  press({Key::Num1, Key::Num2});
  press({Key::Enter});  // a later frame still finishes the number
  EXPECT_EQ(marker_labels(), std::vector<std::string>{"12"});
  EXPECT_FALSE(app_.player.transport.requested_path) << "the Enter named the marker and played nothing";

  press({Key::Num4});
  // Were the 4 still held, a marker "4" would show up in the labels checked two lines below.
  press({Key::Enter}, shift());  // a modifier empties the digits too
  // One marker exists by now, so the count plus one gives the label "2".
  press({Key::M}, shift());      // the numbered marker: the count plus one
  EXPECT_EQ(marker_labels(), (std::vector<std::string>{"12", "2"}));

  // Keys of one frame are handled in the order of the vector: 3 starts a number, B drops it, and
  // Enter finds no digits left and plays row 1.
  press({Key::Num3, Key::B, Key::Enter});  // another key between drops the digits
  // The operator[] would add an empty list for a path without markers, so a missing entry fails
  // here as size 0. Two means that the dropped 3 made no marker.
  EXPECT_EQ(app_.player.markers.waveform_markers["/lib/a.wav"].size(), 2U);
  EXPECT_EQ(app_.player.transport.requested_path, "/lib/b.wav") << "Enter without digits plays the selection";
}

TEST_F(KeyboardDispatchTest, WhileTheSettingsWindowRecordsABindingNoShortcutActs) {
  app_.polls.settings_shortcut_capture = ShortcutAction::TogglePlay;
  app_.list.selected_index = 1;
  // Outside a capture this would name a marker "1", and the Ctrl+A after it would select all three
  // rows.
  press({Key::Num1, Key::Enter});
  press({Key::A}, command());
  EXPECT_TRUE(marker_labels().empty());
  EXPECT_FALSE(app_.player.transport.pending_load_path);
  EXPECT_EQ(app_.list.selected_paths.size(), 0u);
  app_.polls.settings_shortcut_capture.reset();
  press({Key::A}, command());
  EXPECT_EQ(app_.list.selected_paths.size(), 3u) << "the keys act again once the capture ends";
}

TEST_F(KeyboardDispatchTest, TextFocusLetsOnlyCtrlFThrough) {
  app_.list.selected_index = 1;
  // Down would move the selection from 1 to 2 and T would raise the zoom from 0, so the unchanged
  // values below show that both were held back.
  press({Key::Num1, Key::Enter, Key::F9, Key::Space, Key::T, Key::Down}, {}, true);
  press({Key::A}, command(), true);
  EXPECT_TRUE(app_.player.markers.active_markers.empty());
  EXPECT_TRUE(app_.list.selected_paths.empty());
  EXPECT_EQ(app_.keyboard.horizontal_zoom_level, 0);
  EXPECT_EQ(app_.list.selected_index, 1U);
  EXPECT_FALSE(app_.player.transport.requested_path);
  // The flag has to be still unset here, or the check after Ctrl+F would prove nothing.
  EXPECT_FALSE(app_.toolbar.search_focus_requested);

  press({Key::F}, command(), true);
  EXPECT_TRUE(app_.toolbar.search_focus_requested);
}

TEST_F(KeyboardDispatchTest, ADoubleSpaceWithin300MsReplaysAndAnyKeyBetweenCancelsIt) {
  // The first Space falls at 0 ms, so second_at is also the interval between the two.
  struct Case {
    const char* name;
    std::chrono::milliseconds second_at;
    bool key_between;
    bool replays;
  };
  for (const Case& c : {Case{"250 ms", 250ms, false, true}, Case{"350 ms", 350ms, false, false},
                        Case{"key between", 100ms, true, false}}) {
    SCOPED_TRACE(c.name);
    // The cases share one state. A replay leaves the playhead at 0.0, which would fail the 0.5
    // expected by the next case, and a Space remembered from the case before could pair with this
    // one's first.
    app_.player.transport.playhead_seconds = 0.5;
    app_.keyboard.last_space_at.reset();
    press({Key::Space}, {}, false, 0ms);
    ASSERT_TRUE(app_.keyboard.last_space_at);
    // The second Space follows at 100 ms, well inside the limit, so only the B in between can be
    // what stops the replay.
    if (c.key_between) press({Key::B}, {}, false, 50ms);
    press({Key::Space}, {}, false, c.second_at);
    // The replay goes back to the start; two toggles leave the playhead where it was.
    EXPECT_EQ(app_.player.transport.playhead_seconds, c.replays ? 0.0 : 0.5);
    // A replay uses up the remembered Space, so a third press starts over. A Space that came too
    // late is remembered itself and can open a new pair.
    EXPECT_EQ(app_.keyboard.last_space_at.has_value(), !c.replays);
  }

  app_.player.recording.recording_output = true;
  app_.keyboard.last_space_at.reset();
  press({Key::Space});
  EXPECT_FALSE(app_.player.recording.recording_output) << "Space only stopped the recording";
  // With nothing remembered, a Space soon after stopping a recording counts as a first press and
  // not as the second half of a replay.
  EXPECT_FALSE(app_.keyboard.last_space_at);
}

TEST_F(KeyboardDispatchTest, ZoomStaysWithinItsBoundsAndAskForAFrameOnlyWhenItChanged) {
  // Taken before any key, as only the growth of the counter matters and not its value.
  const auto frames_before = repaint_.immediate.load();
  press({Key::R});  // zoom out at level 0
  EXPECT_EQ(app_.keyboard.horizontal_zoom_level, 0);
  EXPECT_FALSE(app_.keyboard.zoom_animation);
  // Eight presses overrun the top level: six of them climb from 0 to 6 and the last two change
  // nothing. The animation therefore still describes the step from level 5 to 6, from 2^5 = 32 to
  // 2^6 = 64. All presses share one instant, so from_factor is the full factor of the level
  // before, not the point a running animation had reached.
  for (int i = 0; i < 8; ++i) press({Key::T});
  EXPECT_EQ(app_.keyboard.horizontal_zoom_level, 6);
  ASSERT_TRUE(app_.keyboard.zoom_animation);
  EXPECT_EQ(app_.keyboard.zoom_animation->from_factor, 32.0f);
  EXPECT_EQ(app_.keyboard.zoom_animation->to_factor, 64.0f);
  EXPECT_GT(repaint_.immediate.load(), frames_before);

  // The vertical zoom has no default key.
  app_.settings.shortcuts.set(ShortcutAction::VerticalZoomIn, {"V", false, false, false, false});
  // The third flag after the key name is Shift, so V alone zooms in and Shift+V zooms out.
  app_.settings.shortcuts.set(ShortcutAction::VerticalZoomOut, {"V", false, false, true, false});
  for (int i = 0; i < 10; ++i) press({Key::V});
  EXPECT_FLOAT_EQ(app_.keyboard.vertical_zoom, MAX_VERTICAL_ZOOM);
  // More presses than on the way up, since this run has to cross the whole range from the maximum
  // to the minimum.
  for (int i = 0; i < 20; ++i) press({Key::V}, shift());
  EXPECT_FLOAT_EQ(app_.keyboard.vertical_zoom, MIN_VERTICAL_ZOOM);
}

TEST_F(KeyboardDispatchTest, CtrlASelectsAllAndEscapeNarrowsTheSelectionAndClearsTheRegion) {
  press({Key::A}, command());
  EXPECT_EQ(app_.list.selected_paths.size(), 3U);
  // The dirty keys name the UI state still to be saved, so a changed selection has to mark the
  // session here.
  EXPECT_EQ(app_.ui_state.dirty_ui_keys.count("library-session-state"), 1U);

  app_.player.transport.in_point = 0.2;
  app_.player.transport.out_point = 0.8;
  // One press does both jobs: it clears the two region points and narrows three selected rows to
  // the loaded one.
  press({Key::Escape});
  EXPECT_FALSE(app_.player.transport.in_point);
  EXPECT_FALSE(app_.player.transport.out_point);
  EXPECT_EQ(app_.list.selected_paths, (PathSet{"/lib/a.wav"})) << "the playing file stays selected";
  EXPECT_EQ(app_.list.anchor_path, "/lib/a.wav");

  // Without a loaded file Escape has no row to fall back on, so the same key now empties the set.
  app_.player.transport.loaded_path.reset();
  app_.list.selected_paths = {"/lib/b.wav", "/lib/c.wav"};
  press({Key::Escape});
  EXPECT_TRUE(app_.list.selected_paths.empty()) << "nothing loaded or selected: the set empties";
}

TEST_F(KeyboardDispatchTest, ExtraModifiersPickTheirOwnBindingOrNone) {
  app_.list.selected_index = 0;
  press({Key::Down}, shift());  // Shift+Down is bound to nothing
  EXPECT_EQ(app_.list.selected_index, 0U);
  // Ctrl+F alone asks for the search focus. The added Shift must pick the other binding and not
  // fall back to that one.
  press({Key::F}, Modifiers{.shift = true, .command = true});  // reveal, not search
  EXPECT_TRUE(app_.list.scroll_to_selection);
  EXPECT_FALSE(app_.toolbar.search_focus_requested);

  press({Key::Left}, alt());
  // The nudge takes 0.04 s off the 0.5 the fixture starts with.
  EXPECT_NEAR(app_.player.transport.playhead_seconds, 0.46, 1e-9);
  app_.player.transport.playhead_seconds = 1.99;
  // A step of the same size would reach 2.03, past the duration of 2.0, and is cut to the end.
  press({Key::Right}, alt());
  EXPECT_NEAR(app_.player.transport.playhead_seconds, 2.0, 1e-9) << "the nudge stops at the end";

  press({Key::Down});
  EXPECT_EQ(app_.list.selected_index, 1U);

  // The folder tree holds the keyboard: plain arrows are its, Shift+arrows the table's.
  app_.sidebar.directory_tree_focused = true;
  press({Key::Down});
  EXPECT_EQ(app_.list.selected_index, 1U);
  // Shift+Down did nothing at the top of this test. Bound to SelectNext it moves the row from 1 to
  // 2 even though the tree has the focus.
  app_.settings.shortcuts.set(ShortcutAction::SelectNext, {"ArrowDown", false, false, true, false});
  press({Key::Down}, shift());
  EXPECT_EQ(app_.list.selected_index, 2U);
}

// A header cell holding the keyboard takes the arrows between the shown columns (stopping
// at the ends), Space and Enter as its activation (a sortable column's click-to-sort, due
// after the double-click interval) and Escape; the other keys, and all of them once it has
// let go, stay the window's.
TEST_F(KeyboardDispatchTest, AHeaderCellHoldingTheKeyboardMovesAndSortsWithItsKeys) {
  using list_engine::AssetColumn;
  // The first flag says whether a column is shown and the second marks the filler. The stops for
  // the keyboard are therefore Filename, Artwork and Duration.
  app_.list.columns = {AssetColumn{"Filename", "Filename", 200, true, false}, AssetColumn{"Tag", "Tag", 90, false, false},
                       AssetColumn{"Artwork", "Artwork", 60, true, false}, AssetColumn{"Duration", "Duration", 80, true, false},
                       AssetColumn{"fill", "", 0, true, true}};
  app_.tabs.tab_ids = {"tab-1"};
  app_.list.selected_index = 0;
  app_.results.header_keyboard_key = "Filename";
  // Used in place of press() because the header's sort is timed in toolkit seconds with a
  // double-click interval, which press() does not set.
  const auto at = [&](Key key, double now) {
    FrameContext frame{repaint_, start_};
    KeyboardInput input;
    input.pressed = {key};
    input.toolkit_seconds = now;
    input.double_click_seconds = 0.3;
    dispatch_key_presses(app_, frame, input);
  };
  at(Key::Left, 1.0);
  EXPECT_EQ(app_.results.header_keyboard_key, "Filename") << "the first column stops it";
  EXPECT_EQ(app_.player.transport.playhead_seconds, 0.5) << "no region step or nudge";
  at(Key::Right, 1.0);
  EXPECT_EQ(app_.results.header_keyboard_key, "Artwork") << "the hidden column is passed over";
  at(Key::Space, 1.0);
  EXPECT_FALSE(app_.results.pending_header_sort) << "a column the header cannot sort";
  EXPECT_FALSE(app_.keyboard.last_space_at) << "Space was the header's, not the player's";
  // The first Right goes from Artwork to Duration, and the second finds only the filler and stays.
  at(Key::Right, 1.0);
  at(Key::Right, 1.0);
  EXPECT_EQ(app_.results.header_keyboard_key, "Duration") << "the filler is no column to stop on";
  at(Key::Enter, 2.0);
  ASSERT_TRUE(app_.results.pending_header_sort);
  EXPECT_EQ(app_.results.pending_header_sort->sort_key, "Duration");
  EXPECT_EQ(app_.results.pending_header_sort->tab_id, "tab-1");
  // Enter at 2.0 plus the interval of 0.3 gives 2.3.
  EXPECT_DOUBLE_EQ(app_.results.pending_header_sort->due_at, 2.3);
  at(Key::Down, 2.0);
  EXPECT_EQ(app_.list.selected_index, 1U) << "the rows keep their arrows";

  app_.settings.settings.list_layout = "grid";
  // In the list layout this would step back to Artwork. The key is kept through the grid, so the
  // header still holds it when the list returns.
  at(Key::Left, 2.0);
  EXPECT_EQ(app_.results.header_keyboard_key, "Duration") << "no header in the grid";
  app_.settings.settings.list_layout = "list";
  at(Key::Escape, 2.0);
  EXPECT_FALSE(app_.results.header_keyboard_key);
  // With the header released, Up moves the row from 1 back to 0.
  at(Key::Up, 2.0);
  EXPECT_EQ(app_.list.selected_index, 0U);
}

// S sends the selection to the selected target (here without a backend to send with);
// Shift+S's target is not part of this build and says so of that target.
TEST_F(KeyboardDispatchTest, STransfersAndShiftSSaysItsTargetIsNotReady) {
  press({Key::S}, Modifiers{});
  quillmar::app::testing::expect_player_line(app_, "DAW 导入后端不可用");
  // Cleared so that the second check cannot be met by a line left over from the first press.
  app_.search_notice.reset();
  press({Key::S}, shift());
  quillmar::app::testing::expect_notice_line(app_, i18n::translate("导入到 Tesmor 尚未就绪"));
}

TEST(KeyScriptTest, ChordsReadWithTheirModifiersAndAnUnknownKeyRefusesTheScript) {
  // The double space after the 1 must not produce an empty chord, hence exactly three.
  auto chords = parse_key_script("1  Enter Ctrl+Shift+F");
  ASSERT_TRUE(chords);
  ASSERT_EQ(chords->size(), 3U);
  EXPECT_EQ((*chords)[0].pressed, std::vector<Key>{Key::Num1});
  EXPECT_EQ((*chords)[2].pressed, std::vector<Key>{Key::F});
  // "Ctrl" in a script sets the command flag, the same one the shortcuts use.
  EXPECT_TRUE((*chords)[2].modifiers.command && (*chords)[2].modifiers.shift && !(*chords)[2].modifiers.alt);
  // One bad part refuses the whole script: here the key is unknown, in the next line the modifier.
  EXPECT_FALSE(parse_key_script("Ctrl+Nothing"));
  EXPECT_FALSE(parse_key_script("Meta+A"));
}

class FolderWatchKeyTest : public testing::EventAppTest {};

TEST_F(FolderWatchKeyTest, F9WithWatchingOffSaysSoWithoutBlockingTheFrame) {
  FrameContext frame = context();
  KeyboardInput input;
  input.pressed = {Key::F9};
  dispatch_key_presses(*app_, frame, input);
  // A receiver still in place after the dispatch shows that the key returned before the answer was
  // in.
  EXPECT_TRUE(app_->keyboard.folder_watch_toggle_rx) << "the status is read on a worker";
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    // The poll takes the answer and drops the receiver, so the notice is looked at only once the
    // receiver is gone.
    poll_folder_watch_toggle(*app_);
    return !app_->keyboard.folder_watch_toggle_rx;
  }));
  quillmar::app::testing::expect_notice_line(*app_, i18n::translate("文件夹监听未开启"));
}

}  // namespace
}  // namespace quillmar::app
