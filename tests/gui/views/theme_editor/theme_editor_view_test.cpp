// The theme editor's pieces drawn headless: the dock's actions, the overlay's picking and
// the inspector's sections, each read back through the requests it pushed.
#include "gui/views/theme_editor/theme_editor_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::theme_editor::theme_editor_view_test {
namespace {

using C = style::ComponentClass;
using S = style::InteractionState;
using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using requests::TeQueue;
using requests::TeRequest;

using Piece = void (*)(const ThemeEditorView&, TeQueue&);

// Picks the requests of one type out of a queue, as copies in the order they were pushed. R has to
// be one of the alternatives of TeRequest, or std::get_if does not compile.
template <typename R>
std::vector<R> of_kind(const TeQueue& queue) {
  std::vector<R> out;
  for (const TeRequest& r : queue.items()) {
    if (const R* found = std::get_if<R>(&r)) out.push_back(*found);
  }
  return out;
}

// Fixture that draws one piece at a time and inspects what it asks for. Requests are collected but
// never carried out, so a test that needs the result of one sets editor_ or the registry itself
// before drawing again. The harness lives as long as the test, which is why a popup opened in one
// draw can be used in the next.
class ThemeEditorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_ = theme::Theme::load_preset("morning-mist");
    registry_ = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme_));
    editor_.open = true;
  }

  // Being const, this hands out pointers to const: a piece cannot change editor_ or theme_ through
  // them and has to push requests. They point at the fixture's own members, so edits made between
  // two draws are seen by the second.
  ThemeEditorView view() const {
    return ThemeEditorView{.editor = &editor_, .registry = registry_, .hits = hits_, .theme = &theme_,
                           .content = {0, 0, 1280, 800}};
  }
  // The drawing functions share one signature, so a plain function pointer selects the piece under
  // test.
  Frame<TeQueue> draw(Piece piece, const Script& script = {}) {
    return harness_.draw<TeQueue>([piece](const ThemeEditorView& v, TeQueue& q) { piece(v, q); }, view(), script);
  }
  // Puts the editor in the state that follows a pick, keeping the selected item, its class and the
  // chain in agreement. The occurrence counts from 0, whereas the inspector's text counts from 1.
  // The rectangle equals the default of record(), so a pick and a recorded element coincide.
  void pick(C component, std::uint64_t occurrence = 0, std::uint64_t count = 1) {
    editor_.selected = style::PickChainItem{.rect = {300, 200, 600, 400}, .occurrence = occurrence,
                                            .occurrence_count = count, .component = component};
    editor_.selected_class = component;
    editor_.chain = {editor_.selected};
  }
  // Gives the main page one user override, which is what the restore buttons need before they take
  // a click.
  void set_list_fill() {
    style::StyleOverride o;
    o.fill = theme::Color32{1, 2, 3, 255};
    registry_->lock()->set_page_class(style::Page::Main, C::ListBackground, o);
  }
  // Adds to the shared hit list. The fixture never empties it, so the elements recorded in one
  // test add up.
  void record(C component, style::HitRect rect = {300, 200, 600, 400}) { hits_->push({rect, component}); }

  quillmar::testing::EnglishInterface english_;
  theme::Theme theme_;
  style::SharedStyleRegistry registry_;
  style::SharedHitList hits_ = std::make_shared<style::HitList>();
  style::ThemeEditorState editor_;
  FrameHarness harness_;
};

TEST_F(ThemeEditorViewTest, DockActionsFollowTheirStates) {
  auto frame = draw(draw_dock);
  const auto* restore = frame.item("Restore All");
  const auto* undo = frame.item("Undo");
  ASSERT_NE(restore, nullptr);
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(frame.item("Done"), nullptr);
  EXPECT_LT(undo->rect.max.x, restore->rect.min.x) << "the row reads right to left from Done";
  // Without user overrides and history, Restore all, Undo and Redo take no click.
  frame = draw(draw_dock, Script().click(restore->rect.centre()).click(undo->rect.centre()));
  // Checks the whole queue, so a click on a disabled button may not push a request of any kind.
  EXPECT_TRUE(frame.requests.items().empty());

  set_list_fill();
  frame = draw(draw_dock, Script().click(restore->rect.centre()));
  // The first click only arms the button; restoring takes a second click, on the confirmation.
  EXPECT_EQ(of_kind<requests::TeArmRestoreAll>(frame.requests).size(), 1u);
  // Set by hand, as the arming request above was only collected. The button then carries another
  // label and has to be looked up again.
  editor_.reset_all_armed = true;
  frame = draw(draw_dock);
  const auto* confirm = frame.item("Confirm Restore");
  ASSERT_NE(confirm, nullptr);
  frame = draw(draw_dock, Script().click(confirm->rect.centre()));
  EXPECT_EQ(of_kind<requests::TeRestoreAll>(frame.requests).size(), 1u);

  // Both positions are read from the previous frame while the arguments are built, before the
  // assignment replaces it. One script holds both clicks, so a single draw must yield both
  // requests.
  frame = draw(draw_dock, Script().click(frame.item("Done")->rect.centre()).click(frame.item("Use Interface")->rect.centre()));
  EXPECT_EQ(of_kind<requests::TeFinish>(frame.requests).size(), 1u);
  EXPECT_EQ(of_kind<requests::TeToggleOperate>(frame.requests).size(), 1u);
}

TEST_F(ThemeEditorViewTest, DockAccentSwatchOpensTheAccentAndDefaultRemovesItsOverride) {
  auto frame = draw(draw_dock);
  EXPECT_EQ(frame.item("Default"), nullptr) << "no accent override, no reset";
  const auto* label = frame.text("Accent Colour");
  ASSERT_NE(label, nullptr);
  // Found by place: the first item that starts to the right of the label's end.
  const auto swatch = std::find_if(frame.items.begin(), frame.items.end(), [&](const quillmar::testing::DrawnItem& i) {
    return i.rect.min.x > label->bounds.max.x;
  });
  ASSERT_NE(swatch, frame.items.end());
  frame = draw(draw_dock, Script().click(swatch->rect.centre()));
  const auto edits = of_kind<requests::TeStartColorEdit>(frame.requests);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].target.property, color_manager::ColorProperty::Accent);
  // The accent belongs to the whole theme, so the edit names no component. It starts from the
  // accent in effect, which is the colour the picker should open with.
  EXPECT_FALSE(edits[0].target.component);
  EXPECT_EQ(edits[0].target.color, registry_->lock()->effective_accent);

  // An accent override makes the button appear that was missing from the first frame.
  registry_->lock()->apply_accent_override(theme::Color32{200, 30, 30, 255});
  frame = draw(draw_dock);
  const auto* reset = frame.item("Default");
  ASSERT_NE(reset, nullptr);
  frame = draw(draw_dock, Script().click(reset->rect.centre()));
  EXPECT_EQ(of_kind<requests::TeRemoveAccent>(frame.requests).size(), 1u);
}

TEST_F(ThemeEditorViewTest, DockPageSelectorChoosesAnotherPage) {
  auto frame = draw(draw_dock);
  // The selector is labelled with the current page, which is the main window at the start.
  const auto* combo = frame.item("Main Window");
  ASSERT_NE(combo, nullptr);
  draw(draw_dock, Script().click(combo->rect.centre()));
  frame = draw(draw_dock);  // the popup shows from the frame after it opened
  const auto* settings = frame.item("Settings Window");
  ASSERT_NE(settings, nullptr) << frame.all_text();
  frame = draw(draw_dock, Script().click(settings->rect.centre()));
  const auto chosen = of_kind<requests::TeChoosePage>(frame.requests);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].page, style::Page::Settings);
}

// Every page whose window this build draws can be chosen; the start-up screen, which it
// lacks, is offered disabled with its reason.
TEST_F(ThemeEditorViewTest, EveryPageWithItsWindowIsChosenAndTheStartUpScreenIsDisabledWithItsReason) {
  // Opens the page selector and returns the frame in which its entries show. It uses EXPECT and a
  // check for null because the ASSERT macros return without a value, which a lambda that returns a
  // frame does not allow.
  const auto open_selector = [&] {
    const auto closed = draw(draw_dock);
    const auto* combo = closed.item("Main Window");
    EXPECT_NE(combo, nullptr) << closed.all_text();
    if (combo != nullptr) draw(draw_dock, Script().click(combo->rect.centre()));
    return draw(draw_dock);  // the popup shows from the frame after it opened
  };
  for (const auto& [label, page] : {std::pair{"AI Voice", style::Page::AiVoice}, std::pair{"Editor", style::Page::Editor},
                                    std::pair{"Translate", style::Page::Translate}}) {
    SCOPED_TRACE(label);
    // open_selector finds the dropdown by the main page's name, so each round has to start from
    // that page.
    editor_.page = style::Page::Main;
    const auto shown = open_selector();
    const auto* entry = shown.item(label);
    ASSERT_NE(entry, nullptr) << shown.all_text();
    EXPECT_FALSE(entry->disabled);
    const auto frame = draw(draw_dock, Script().click(entry->rect.centre()));
    const auto chosen = of_kind<requests::TeChoosePage>(frame.requests);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].page, page);
  }
  const auto shown = open_selector();
  const auto* startup = shown.item("Start-up Screen");
  ASSERT_NE(startup, nullptr) << shown.all_text();
  EXPECT_TRUE(startup->disabled);
  // Hovering must still work on the disabled entry, since the tooltip is where its reason is
  // given.
  auto frame = draw(draw_dock, Script().move_to(startup->rect.centre()));
  EXPECT_NE(frame.text("The start-up screen is not part of this build yet"), nullptr) << frame.all_text();
  frame = draw(draw_dock, Script().click(startup->rect.centre()));
  // A click on the disabled entry must not choose the page.
  EXPECT_TRUE(of_kind<requests::TeChoosePage>(frame.requests).empty());
}

TEST_F(ThemeEditorViewTest, OverlayPicksTheSmallestRecordedElementOnAClick) {
  record(C::ListBackground, {0, 48, 1000, 700});
  record(C::ListRowText, {10, 100, 900, 130});
  // The point lies in both rectangles. The row covers 900 × 30 = 27,000 and the list 1000 × 652 =
  // 652,000, so the row comes first in the chain and the list behind it.
  auto frame = draw(draw_overlay, Script().click(ImVec2(50, 110)));
  const auto picks = of_kind<requests::TePick>(frame.requests);
  ASSERT_EQ(picks.size(), 1u);
  ASSERT_EQ(picks[0].chain.size(), 2u);
  EXPECT_EQ(picks[0].chain[0].component, C::ListRowText);
  EXPECT_EQ(picks[0].chain[1].component, C::ListBackground);
  const auto hovers = of_kind<requests::TeSetHover>(frame.requests);
  ASSERT_FALSE(hovers.empty());
  // Several hover requests may arrive while the script runs; the last one tells what is outlined
  // in the end.
  EXPECT_EQ(hovers.back().item.component, C::ListRowText);

  // Nothing recorded there: the pick stays.
  frame = draw(draw_overlay, Script().click(ImVec2(1100, 750)));
  // A click on an empty spot pushes no pick at all, not one with an empty chain.
  EXPECT_TRUE(of_kind<requests::TePick>(frame.requests).empty());
  // Operating: the overlay senses nothing.
  editor_.operate_mode = true;
  frame = draw(draw_overlay, Script().click(ImVec2(50, 110)));
  EXPECT_TRUE(of_kind<requests::TePick>(frame.requests).empty());
}

// Requests ask for another frame: an editor at rest must push none, or it would redraw
// for ever.
TEST_F(ThemeEditorViewTest, AnEditorAtRestAsksForNothing) {
  pick(C::ListRowText);
  record(C::ListRowText);
  for (Piece piece : {draw_dock, draw_inspector, draw_overlay}) {
    // The first draw lets the piece settle with the mouse in place, and whatever it pushes is
    // ignored. The second repeats the same input and has to stay silent. The point lies outside
    // the recorded element, so the overlay has nothing to hover.
    draw(piece, Script().move_to(ImVec2(1100, 780)));
    const auto frame = draw(piece, Script().move_to(ImVec2(1100, 780)));
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty queue. It prints the index of the request's type within the variant.
    EXPECT_TRUE(frame.requests.items().empty()) << frame.requests.items().front().index();
  }
}

TEST_F(ThemeEditorViewTest, OpeningTheInteractionSectionPreviewsAStateAndFoldingItEndsThePreview) {
  pick(C::TreeBodyText);
  auto frame = draw(draw_inspector);
  const auto* section = frame.item("Interaction Effects");
  ASSERT_NE(section, nullptr) << frame.all_text();
  // Kept by value, because the same header is clicked again later to fold the section.
  const ImVec2 at = section->rect.centre();
  // Opening the section asks for two things that belong together: the state whose rows are edited
  // and the preview of that state in the interface.
  frame = draw(draw_inspector, Script().click(at));
  auto states = of_kind<requests::TeSetEditState>(frame.requests);
  auto previews = of_kind<requests::TeSetPreview>(frame.requests);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, S::Selected) << "tree texts offer only the selected state";
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.back().state, S::Selected);

  // The application carried them out; the section shows the state's rows.
  editor_.edit_state = S::Selected;
  // The edited state and the previewed one now agree with the open section. That is what keeps the
  // next frame quiet; a section that asked again on every frame would never come to rest.
  registry_->lock()->preview_target = style::PreviewTarget{style::Page::Main, C::TreeBodyText, S::Selected};
  frame = draw(draw_inspector);
  EXPECT_TRUE(frame.requests.items().empty());
  EXPECT_NE(frame.item("Selected"), nullptr) << "the one state tab";
  EXPECT_EQ(frame.item("Hover"), nullptr);
  frame = draw(draw_inspector, Script().click(at));  // fold
  states = of_kind<requests::TeSetEditState>(frame.requests);
  previews = of_kind<requests::TeSetPreview>(frame.requests);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, S::Default);
  ASSERT_FALSE(previews.empty());
  // A preview request without a state ends the preview, while the edited state goes back to
  // Default.
  EXPECT_FALSE(previews.back().state);
}

TEST_F(ThemeEditorViewTest, InspectorMatchCountAndMemberSelectorOnlyForVisibleMembers) {
  EXPECT_TRUE(draw(draw_inspector).texts.empty()) << "no pick, no panel";
  pick(C::ToolbarSearchText);
  record(C::ToolbarSearchText);
  auto frame = draw(draw_inspector);
  // One occurrence gets the short text; the longer one, with the position, appears once there are
  // several.
  EXPECT_NE(frame.text("1 matching element"), nullptr) << frame.all_text();
  EXPECT_EQ(frame.text("Edit Target"), nullptr) << "one visible member: no selector";

  // Occurrence 0 of 3 is shown as no. 1.
  pick(C::ToolbarSearchText, 0, 3);
  // The selector appears once other classes of the same group are recorded, that is, visible in
  // the interface. Before this, only the picked text was in the hit list.
  record(C::ToolbarSearchIcon);
  record(C::ToolbarSearchInput);
  frame = draw(draw_inspector);
  EXPECT_NE(frame.text("Affects 3 matching elements (currently no. 1)"), nullptr) << frame.all_text();
  EXPECT_NE(frame.text("Edit Target"), nullptr);
  EXPECT_NE(frame.text("Base Appearance"), nullptr);
}

TEST_F(ThemeEditorViewTest, InspectorCloseDropsThePickAndRestoreNeedsOverrides) {
  pick(C::ListBackground);
  auto frame = draw(draw_inspector);
  const auto* close = frame.item("x");
  ASSERT_NE(close, nullptr);
  // Kept by value, since the frame is replaced several times before the close button is clicked.
  const ImVec2 close_at = close->rect.centre();
  const auto* restore = frame.item("Restore This Element");
  ASSERT_NE(restore, nullptr);
  frame = draw(draw_inspector, Script().click(restore->rect.centre()));
  EXPECT_TRUE(of_kind<requests::TeClearPageClass>(frame.requests).empty()) << "nothing to restore yet";
  set_list_fill();
  // Drawn again before the next click: the override adds a reset button that moves the restore
  // button down, so the old position would miss it.
  frame = draw(draw_inspector);
  restore = frame.item("Restore This Element");  // below the fill's reset button now
  ASSERT_NE(restore, nullptr);
  EXPECT_NE(frame.item("Reset"), nullptr);
  frame = draw(draw_inspector, Script().click(restore->rect.centre()));
  EXPECT_EQ(of_kind<requests::TeClearPageClass>(frame.requests).size(), 1u);
  frame = draw(draw_inspector, Script().click(close_at));
  // Guards the front() below, which must not be called on an empty queue.
  ASSERT_FALSE(frame.requests.items().empty());
  EXPECT_TRUE(std::holds_alternative<requests::TeClearPick>(frame.requests.items().front()));
}

TEST_F(ThemeEditorViewTest, AFillSwatchAsksThePickerForTheFillClass) {
  pick(C::ListRowText);
  auto frame = draw(draw_inspector);
  const auto* label = frame.text("Background Colour");
  ASSERT_NE(label, nullptr) << frame.all_text();
  // The swatch has no label of its own, so the first unlabelled item below the top of the row's
  // text is taken.
  const auto swatch = std::find_if(frame.items.begin(), frame.items.end(), [&](const quillmar::testing::DrawnItem& i) {
    return i.rect.min.y > label->pos.y && i.label.empty();
  });
  ASSERT_NE(swatch, frame.items.end());
  frame = draw(draw_inspector, Script().click(swatch->rect.centre()));
  const auto edits = of_kind<requests::TeStartColorEdit>(frame.requests);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].target.property, color_manager::ColorProperty::Fill);
  EXPECT_EQ(edits[0].target.component, C::ListBackground) << "the row text's fill is the list's";
  // The picker has to start from the colour in effect for the list background, not from that of
  // the picked row text.
  EXPECT_EQ(edits[0].target.color, registry_->lock()->resolve_for_state(style::Page::Main, C::ListBackground, S::Default).fill);
}

}  // namespace
}  // namespace quillmar::views::theme_editor::theme_editor_view_test
