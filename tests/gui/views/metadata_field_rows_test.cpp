// The inspector's metadata field rows, one frame at a time: hidden rows, the empty state, the double click
// that asks for an edit, the editor of an edit begun in the inspector (never one begun in
// the list), and Escape beating a focus lost in the same frame.
#include "gui/views/inspector/metadata_field_rows.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::inspector {
namespace {

using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Draws the metadata rows from a fixed list and reads back the texts and the requests to begin,
// commit or cancel an edit. Tests start from input(), change their own MetadataFieldRows and draw
// it. Requests are not applied between draws, so a test that follows an edit sets current_edit
// itself. It draws one frame with focus_pending set before it types, since keys reach the editor
// once it has the focus.
struct Fixture : ::testing::Test {
  FrameHarness harness;
  style::SharedStyleRegistry registry = std::make_shared<style::SharedRegistry>(
      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  // The rows cover the cases tested: Duration is read-only, Description can be edited, Notes is
  // empty, and "supertagging" would vanish too if keys were hidden by a prefix compared without
  // regard to case.
  Rows rows = {{"Filename", "boom.wav"}, {"Duration", "00:05"}, {"Notes", ""},
               {"SuperTag", "rain,wind"}, {"supertagging", "kept"}, {"Description", "a door"}};

  MetadataFieldRows input() {
    MetadataFieldRows in;
    in.rows = rows;
    in.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
    // The edit in the editor test carries this same path, so it belongs to the sound whose rows
    // are drawn.
    in.selected_path = "/s/boom.wav";
    return in;
  }
};

TEST_F(Fixture, TheSuperTagsAreLeftOutAndEmptyValuesStay) {
  const auto frame = harness.draw(draw_metadata_field_rows, input());
  const std::string all = frame.all_text();
  EXPECT_NE(all.find("Filename"), std::string::npos);
  EXPECT_NE(all.find("Notes"), std::string::npos) << "an empty value stays, so it can be filled in";
  // The hidden row is looked for by its value, which no other row contains; its key is too close
  // to "supertagging" to be a clear sign.
  EXPECT_EQ(all.find("rain,wind"), std::string::npos);
  EXPECT_NE(all.find("supertagging"), std::string::npos) << "a longer key that begins with it is shown";
}

TEST_F(Fixture, WithoutRowsTheEmptyStateShows) {
  auto in = input();
  in.rows = {};
  const auto frame = harness.draw(draw_metadata_field_rows, in);
  EXPECT_NE(frame.text("INFO"), nullptr);
  EXPECT_EQ(frame.texts.size(), 3u) << "the badge, the title and the body";
}

TEST_F(Fixture, ADoubleClickOnAnEditableValueAsksForItsEdit) {
  const auto first = harness.draw(draw_metadata_field_rows, input());
  // The position is read from a plain first frame and used for the clicks below, which works as
  // long as the rows stay laid out the same.
  const auto* value = first.text("a door");
  ASSERT_NE(value, nullptr) << first.all_text();
  const auto frame = harness.draw(draw_metadata_field_rows, input(), Script().double_click(value->bounds.centre()));
  ASSERT_TRUE(frame.requests.edit_request);
  // The request names the field in lower case, although the row's key is "Description".
  EXPECT_EQ(frame.requests.edit_request->field_key, "description");
  EXPECT_EQ(frame.requests.edit_request->value, "a door");
  // A read-only field reacts to nothing; without a selected path nothing is editable.
  const auto* duration = first.text("00:05");
  ASSERT_NE(duration, nullptr);
  EXPECT_FALSE(harness.draw(draw_metadata_field_rows, input(), Script().double_click(duration->bounds.centre()))
                   .requests.edit_request);
  auto none = input();
  // The rows are still drawn without a path, so the click lands on the same text and just the
  // missing path holds the edit back.
  none.selected_path.reset();
  EXPECT_FALSE(harness.draw(draw_metadata_field_rows, none, Script().double_click(value->bounds.centre())).requests.edit_request);
  // Rows that describe another sound than the selected one are read-only.
  auto other = input();
  other.editable = false;
  EXPECT_FALSE(harness.draw(draw_metadata_field_rows, other, Script().double_click(value->bounds.centre())).requests.edit_request);
}

TEST_F(Fixture, OnlyAnEditBegunInTheInspectorShowsItsEditor) {
  auto in = input();
  // in_list is true at first, which marks the edit as begun in the list.
  in.current_edit = asset_list::InlineEdit{"/s/boom.wav", "description", "a door", true, false};
  auto frame = harness.draw(draw_metadata_field_rows, in);
  EXPECT_NE(frame.text("a door"), nullptr) << "begun in the list: the value stays a label";
  in.current_edit->in_list = false;
  // One frame with focus_pending set gives the editor the keyboard; the flag is then cleared, as
  // it would otherwise ask for the focus again while the keys are played.
  in.current_edit->focus_pending = true;
  frame = harness.draw(draw_metadata_field_rows, in);
  in.current_edit->focus_pending = false;
  frame = harness.draw(draw_metadata_field_rows, in, Script().type(" shut").key(ImGuiKey_Enter));
  ASSERT_TRUE(frame.requests.commit);
  // The typed text is added after the old value, so the caret stands at its end when the editor
  // takes the focus.
  EXPECT_EQ(frame.requests.commit->text, "a door shut");
  // Enter ended the editing in the field, so the focus has to be asked for once more before Escape
  // can be tried.
  in.current_edit->focus_pending = true;
  frame = harness.draw(draw_metadata_field_rows, in);
  in.current_edit->focus_pending = false;
  // The typed letter makes the text differ from the stored value, so a commit sent by mistake
  // would carry a real change.
  frame = harness.draw(draw_metadata_field_rows, in, Script().type("x").key(ImGuiKey_Escape));
  EXPECT_TRUE(frame.requests.cancel);
  EXPECT_FALSE(frame.requests.commit) << "Escape beats the focus it loses";
}

}  // namespace
}  // namespace quillmar::views::inspector
