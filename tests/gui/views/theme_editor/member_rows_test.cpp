// The inspector's property rows in headless frames: what a row's change commits, the
// derived edits (edge highlight width, gradient seeds) and a slider drag's commits.
#include "gui/views/theme_editor/member_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::theme_editor::member_rows_test {
namespace {

using C = style::ComponentClass;
using P = EditableProp;
using S = style::InteractionState;
using quillmar::testing::DrawnItem;
using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using requests::TeCommitOverride;
using requests::TeQueue;
using style::Page;

// Keeps the override commits in the order they were pushed and drops other requests, so a size
// check on the result counts commits alone. The results are copies and stay usable after the frame
// they came from is assigned again.
std::vector<TeCommitOverride> commits(const TeQueue& queue) {
  std::vector<TeCommitOverride> out;
  for (const requests::TeRequest& r : queue.items()) {
    if (const auto* c = std::get_if<TeCommitOverride>(&r)) out.push_back(*c);
  }
  return out;
}

// Fixture for drawing rows and reading back what they ask for. Nothing here carries a commit out:
// a row pushes a TeCommitOverride into the frame's queue, and a test that wants the next frame to
// show the change writes the value with set_override itself. Page::Main is used both for drawing
// and for overrides, so the two always meet.
class MemberRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_ = theme::Theme::load_preset("morning-mist");
    // A fixed accent lets the gradient test expect exact numbers. It is set before the registry is
    // built from the theme, so both start from the same colour.
    theme_.accent = theme::Color32{115, 150, 255, 255};
    registry_ = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme_));
    editor_.open = true;
  }

  // Draws the rows of one class and state in one frame, with no input unless a script is given.
  // The view is built anew on each call around the same members, so a change to the registry
  // between two calls shows in the second. Tests read a position from one frame and click it in
  // the next, which works because the column and its content keep their place.
  Frame<TeQueue> draw(C component, S state, PropList list, const Script& script = {}) {
    const ThemeEditorView view{.editor = &editor_, .registry = registry_, .hits = hits_, .theme = &theme_,
                               .content = {0, 0, 1280, 800}};
    return harness_.draw<TeQueue>(
        [&](const ThemeEditorView& v, TeQueue& q) {
          ImGui::PushItemWidth(180);
          ImGui::BeginChild("column", ImVec2(180, 700));
          draw_member(v, q, Page::Main, component, state, list);
          ImGui::EndChild();
          // Popped after EndChild because ImGui keeps the item width stack per window and the push
          // was made in the outer one.
          ImGui::PopItemWidth();
        },
        view, script);
  }
  // Writes an override straight into the registry, as though it had been committed earlier. The
  // temporary from lock() lives only to the end of the statement, so it is gone before the next
  // draw.
  void set_override(C component, S state, const style::StyleOverride& o) {
    registry_->lock()->set_page_class_state(Page::Main, component, state, o);
  }
  // The first item below the text (a row's swatch or slider under its label).
  static const DrawnItem* item_below(const Frame<TeQueue>& frame, std::string_view label) {
    const auto* text = frame.text(label);
    if (text == nullptr) return nullptr;
    // Takes the first item in recorded order whose top lies strictly below the label's top. That
    // suits swatches and sliders, which are found by place instead of by a text of their own.
    const auto found = std::find_if(frame.items.begin(), frame.items.end(),
                                    [&](const DrawnItem& i) { return i.rect.min.y > text->pos.y; });
    // The pointer refers into the frame's own items and is invalid once that frame is assigned
    // again, so callers take the coordinates they need first.
    return found == frame.items.end() ? nullptr : &*found;
  }

  // The lookups go by English labels. As the first member it is constructed before the others and
  // destroyed after them.
  quillmar::testing::EnglishInterface english_;
  theme::Theme theme_;
  style::SharedStyleRegistry registry_;
  style::SharedHitList hits_ = std::make_shared<style::HitList>();
  style::ThemeEditorState editor_;
  FrameHarness harness_;
};

TEST_F(MemberRowsTest, AnEdgeHighlightColourWithoutAWidthGetsOne) {
  style::StyleOverride o;
  o.stroke_color = theme::Color32{10, 20, 30, 255};
  set_override(C::ListTab, S::Selected, o);
  // No input is scripted: drawing the row is enough to commit the missing width. A stroke colour
  // with no width gets 1, and the colour itself must come through unchanged.
  const auto frame = draw(C::ListTab, S::Selected, {P::EdgeHighlight});
  const auto c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].state, S::Selected);
  EXPECT_EQ(c[0].value.stroke_width, 1.0f);
  EXPECT_EQ(c[0].value.stroke_color, o.stroke_color);
  EXPECT_NE(frame.item("Reset"), nullptr) << "an overridden row shows its reset";
}

TEST_F(MemberRowsTest, AStateWhoseEffectIsOffShowsOnlyItsCheckbox) {
  style::StyleOverride o;
  o.interaction_enabled = false;
  set_override(C::ListTab, S::Selected, o);
  auto frame = draw(C::ListTab, S::Selected, {P::Fill, P::EdgeHighlight});
  const auto* checkbox = frame.item("Enable Selection Effect");
  ASSERT_NE(checkbox, nullptr) << frame.all_text();
  EXPECT_EQ(frame.text("Edge Highlight"), nullptr);
  // The click position comes from the earlier frame. It is read while the arguments are evaluated,
  // before the assignment replaces the frame that checkbox points into.
  frame = draw(C::ListTab, S::Selected, {P::Fill, P::EdgeHighlight}, Script().click(checkbox->rect.centre()));
  const auto c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  // The field is optional, so this asks for a stored true; an empty field would not compare equal.
  EXPECT_EQ(c[0].value.interaction_enabled, true);
}

TEST_F(MemberRowsTest, TurningTheGradientOnSeedsItFromTheFillAndTheAccent) {
  style::StyleOverride o;
  o.fill = theme::Color32{0x20, 0x40, 0x60, 0xFF};
  set_override(C::ListBackground, S::Default, o);
  auto frame = draw(C::ListBackground, S::Default, {P::Fill});
  const auto* toggle = frame.item("Use Gradient Background");
  ASSERT_NE(toggle, nullptr) << frame.all_text();
  // Kept by value, since toggle points into a frame that is about to be replaced. The same point
  // is clicked again once the gradient is on, so the toggle has to stay where it is when the
  // gradient rows appear.
  const ImVec2 at = toggle->rect.centre();
  frame = draw(C::ListBackground, S::Default, {P::Fill}, Script().click(at));
  auto c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_TRUE(c[0].value.fill_gradient);
  // The start is the fill in decimal: 0x20, 0x40, 0x60 are 32, 64, 96. The end is the accent set
  // in SetUp.
  EXPECT_EQ(c[0].value.fill_gradient->from, (theme::Color32{32, 64, 96, 255}));
  EXPECT_EQ(c[0].value.fill_gradient->to, (theme::Color32{115, 150, 255, 255}));
  EXPECT_EQ(c[0].value.fill_gradient->angle, 90.0f);
  EXPECT_EQ(c[0].value.fill_gradient_enabled, true);

  // Plays the application's part: the committed value becomes the stored override, so the next
  // frame draws the row with its gradient on.
  set_override(C::ListBackground, S::Default, c[0].value);
  frame = draw(C::ListBackground, S::Default, {P::Fill});
  EXPECT_NE(frame.text("Gradient Start"), nullptr) << frame.all_text();
  frame = draw(C::ListBackground, S::Default, {P::Fill}, Script().click(at));
  c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].value.fill_gradient);
  EXPECT_EQ(c[0].value.fill_gradient_enabled, false) << "kept off, so the reset button can clear it";
}

TEST_F(MemberRowsTest, TheLogoSwitchesBetweenGoldAndACustomColour) {
  auto frame = draw(C::ToolbarLogo, S::Default, {P::Text});
  const auto* mode = frame.item("Gold");
  ASSERT_NE(mode, nullptr) << frame.all_text();
  const ImVec2 mode_at = mode->rect.centre();
  EXPECT_EQ(frame.text("Use Gradient Colours"), nullptr) << "gold: nothing more";
  // Opening the dropdown takes a frame of its own, whose result is not needed. The harness carries
  // the open popup over to the next draw, where its entries can be found.
  draw(C::ToolbarLogo, S::Default, {P::Text}, Script().click(mode_at));
  frame = draw(C::ToolbarLogo, S::Default, {P::Text});  // the popup shows
  const auto* custom = frame.item("Custom Colour");
  ASSERT_NE(custom, nullptr) << frame.all_text();
  frame = draw(C::ToolbarLogo, S::Default, {P::Text}, Script().click(custom->rect.centre()));
  auto c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  // A custom colour starts from the theme's gold, converted with unmultiply to the form in which
  // overrides are stored.
  EXPECT_EQ(c[0].value.text_color, theme::unmultiply(theme_.brand_gold));

  style::StyleOverride o;
  o.text_color = theme::Color32{0xD1, 0xB1, 0x71, 0xFF};
  // With a text colour stored, the logo counts as custom and the gradient checkbox appears; in the
  // first frame above, without one, it was absent.
  set_override(C::ToolbarLogo, S::Default, o);
  frame = draw(C::ToolbarLogo, S::Default, {P::Text});
  const auto* gradient = frame.item("Use Gradient Colours");
  ASSERT_NE(gradient, nullptr) << frame.all_text();
  frame = draw(C::ToolbarLogo, S::Default, {P::Text}, Script().click(gradient->rect.centre()));
  c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_TRUE(c[0].value.fill_gradient);
  EXPECT_EQ(c[0].value.fill_gradient->from, (theme::Color32{0xD1, 0xB1, 0x71, 0xFF}));
  // The end is a darker shade of the start, not the accent that a background gradient ends in.
  EXPECT_EQ(c[0].value.fill_gradient->to, (theme::Color32{125, 106, 68, 255}));

  // Back to gold: the logo's own colours go.
  o.fill_gradient = c[0].value.fill_gradient;
  o.fill_gradient_enabled = true;
  set_override(C::ToolbarLogo, S::Default, o);
  frame = draw(C::ToolbarLogo, S::Default, {P::Text});
  // The dropdown is labelled with the current mode, so it is now found under this name and no
  // longer as Gold.
  mode = frame.item("Custom Colour");
  ASSERT_NE(mode, nullptr) << frame.all_text();
  draw(C::ToolbarLogo, S::Default, {P::Text}, Script().click(mode->rect.centre()));
  frame = draw(C::ToolbarLogo, S::Default, {P::Text});
  // The popup's entries come right after the dropdown; they lie over the rows below it,
  // whose texts join their labels.
  const auto gold_entry = std::find_if(frame.items.begin(), frame.items.end(),
                                       [](const DrawnItem& i) { return i.label.ends_with("Gold"); });
  const DrawnItem* gold = gold_entry == frame.items.end() ? nullptr : &*gold_entry;
  ASSERT_NE(gold, nullptr) << frame.all_text();
  frame = draw(C::ToolbarLogo, S::Default, {P::Text}, Script().click(gold->rect.centre()));
  c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].value.text_color);
  EXPECT_FALSE(c[0].value.fill_gradient);
  // EXPECT_FALSE on an optional checks that it is empty. Going back to gold must leave no value at
  // all here, unlike switching off a background gradient, which stores an explicit false.
  EXPECT_FALSE(c[0].value.fill_gradient_enabled);
}

TEST_F(MemberRowsTest, ResetRemovesOnlyThatPropertysFields) {
  auto frame = draw(C::ListRowText, S::Default, {P::Text, P::RowHeight});
  EXPECT_EQ(frame.item("Reset"), nullptr) << "nothing overridden, no reset";
  style::StyleOverride o;
  o.text_color = theme::Color32{1, 2, 3, 255};
  o.row_height = 40;
  set_override(C::ListRowText, S::Default, o);
  frame = draw(C::ListRowText, S::Default, {P::Text, P::RowHeight});
  const auto* reset = frame.item("Reset");  // the first: the text colour's
  ASSERT_NE(reset, nullptr);
  // Both properties are overridden, so two rows can show a reset. The lookup yields the first, and
  // clicking it must leave the row height alone.
  frame = draw(C::ListRowText, S::Default, {P::Text, P::RowHeight}, Script().click(reset->rect.centre()));
  const auto c = commits(frame.requests);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].value.text_color);
  // A commit carries the class's whole override, not just the changed field; a row that sent only
  // its own field would lose the 40 here.
  EXPECT_EQ(c[0].value.row_height, 40.0f);
}

TEST_F(MemberRowsTest, ASliderDragCommitsLiveAndClosesTheDragWhenLetGo) {
  // With an offset of 2, the slider shows two points more than the override stores.
  registry_->lock()->font_size_offset = 2;
  auto frame = draw(C::ListRowText, S::Default, {P::FontSize});
  const auto* slider = item_below(frame, "Font Size");
  ASSERT_NE(slider, nullptr) << frame.all_text();
  // Both ends are taken 2 points inside the slider's edges, so that the press and the release land
  // on it.
  const ImVec2 left{slider->rect.min.x + 2, slider->rect.centre().y};
  const ImVec2 right{slider->rect.max.x - 2, slider->rect.centre().y};
  frame = draw(C::ListRowText, S::Default, {P::FontSize}, Script().press(left).move_to(right).release(right));
  const auto c = commits(frame.requests);
  // At least one live commit and the closing one are needed; the index c.size() - 2 below relies
  // on this.
  ASSERT_GE(c.size(), 2u);
  for (std::size_t i = 0; i + 1 < c.size(); ++i) EXPECT_TRUE(c[i].dragging) << i;
  EXPECT_FALSE(c.back().dragging) << "letting go ends the drag: one undo step";
  // The offset is taken off what the slider shows.
  ASSERT_TRUE(c[c.size() - 2].value.font_size);
  // The last live commit holds the value at the right end: the slider's maximum of 40 less the
  // offset of 2, so 38. The tolerance of 1 allows for stopping 2 points short of the edge.
  EXPECT_NEAR(*c[c.size() - 2].value.font_size, 40.0f - 2.0f, 1.0f);
}

}  // namespace
}  // namespace quillmar::views::theme_editor::member_rows_test
