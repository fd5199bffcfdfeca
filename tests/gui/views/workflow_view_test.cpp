/*
 * Draws the workflow window in headless frames, feeds it scripted mouse and key input, and checks
 * both what was painted and which requests came back. The frame tests build a WorkflowState, point
 * a WorkflowView at it and hand the view to the harness. A click does not change that state: it
 * shows up as a typed entry in the frame's pending requests, so a test that needs another state
 * edits its own copy and draws again. Positions are read from one frame and used by the script of
 * a later one, so a plain frame has to come before a scripted click on an item.
 */
#include "gui/views/workflow/workflow_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::workflow {
namespace {

namespace rq = quillmar::workflow::request;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using quillmar::workflow::WorkflowRequest;
using quillmar::workflow::WorkflowRequests;
using quillmar::workflow::WorkflowState;

void draw_window_view(const WorkflowView& view, WorkflowRequests& requests) { draw_workflow_window(view, requests); }

// Builds an open window on the "filename" field with `count` rows and leaves the action as the
// initial state has it. The names follow the pattern that drawn_rows parses, so the two must
// change together.
WorkflowState editor_with_rows(std::size_t count) {
  WorkflowState s = quillmar::workflow::initial_workflow_state("ready");
  s.open = true;
  s.field = "filename";
  s.rows.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The path starts with "/lib/", so a path drawn on screen is not taken for a file name by the
    // "row-" prefix test in drawn_rows.
    s.rows[i].path = "/lib/row-" + std::to_string(i) + ".wav";
    s.rows[i].filename = "row-" + std::to_string(i) + ".wav";
  }
  return s;
}

// The row numbers whose file names the frame drew.
std::vector<int> drawn_rows(const quillmar::testing::Drawing& frame) {
  std::vector<int> out;
  for (const auto& t : frame.texts) {
    // For "row-12.wav" the substring is "12.wav", and stoi stops at the dot and gives 12. A name
    // drawn twice is counted twice.
    if (t.text.starts_with("row-")) out.push_back(std::stoi(t.text.substr(4)));
  }
  // Sorted so that front() is the lowest row in view, whatever order the texts were drawn in.
  std::sort(out.begin(), out.end());
  return out;
}

// The unlabelled items of one width, in submission order (the action badges, the divider).
std::vector<quillmar::testing::DrawnItem> items_of_width(const quillmar::testing::Drawing& frame, float width) {
  std::vector<quillmar::testing::DrawnItem> out;
  for (const auto& i : frame.items) {
    // Widths are compared with a tolerance of half a point: asking for 8 accepts an item 7.6 wide
    // and refuses one 8.5 wide.
    if (i.label.empty() && std::abs(i.rect.max.x - i.rect.min.x - width) < 0.5f) out.push_back(i);
  }
  return out;
}

// Counts the pending requests of one type. A request is a variant, so T has to be one of its
// alternatives or the call does not compile.
template <typename T>
std::size_t count_of(const WorkflowRequests& q) {
  return static_cast<std::size_t>(std::count_if(q.pending().begin(), q.pending().end(),
                                                [](const WorkflowRequest& r) { return std::holds_alternative<T>(r); }));
}

TEST(WorkflowViewTest, TenThousandRowsDrawOnlyThoseInView) {
  FrameHarness harness;
  const WorkflowState state = editor_with_rows(10000);
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  std::vector<int> rows = drawn_rows(frame);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), 0);
  // The limit is a loose one: it tells a clipped list from a full table of 10000 rows without
  // fixing the exact row height.
  EXPECT_LT(rows.size(), 40u) << "the visible rows plus one, not the table";
  // Scrolled down over the table, a later window of rows of the same length is drawn.
  const ImVec2 over_table{800, 500};
  // The pointer is moved first because ImGui sends the wheel to the window under the mouse. The
  // point has to lie over the table for the rows to scroll.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().move_to(over_table).wheel(-40).wheel(-40));
  const std::vector<int> scrolled = drawn_rows(frame);
  ASSERT_FALSE(scrolled.empty());
  EXPECT_GT(scrolled.front(), 0);
  EXPECT_LT(scrolled.size(), 40u);
}

TEST(WorkflowViewTest, ButtonsFollowTheChosenAction) {
  // Items are looked up by their English labels, so the interface language is settled before the
  // first frame is drawn.
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = editor_with_rows(3);
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  const auto* preview = frame.item("Generate preview");
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->disabled) << "no action chosen";
  // Both indices get the same value, as in the other tests that choose an action.
  state.action = 2;
  state.params_action = 2;
  frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  // The earlier pointer came from the frame that was just overwritten, so the button is looked up
  // again before it is read.
  preview = frame.item("Generate preview");
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(preview->disabled);
  // The script takes the button's centre while the old frame still exists, because the arguments
  // are evaluated before the result is assigned to `frame`.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(preview->rect.centre()));
  EXPECT_EQ(count_of<rq::GeneratePreview>(frame.requests), 1u);
  // The action stays chosen, so the busy status alone accounts for the disabled buttons below.
  state.status_kind = quillmar::workflow::WorkflowStatusKind::Busy;
  frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  EXPECT_TRUE(frame.item("Generate preview")->disabled) << "busy";
  EXPECT_TRUE(frame.item("Clear")->disabled) << "busy";
}

TEST(WorkflowViewTest, TheDividerIsHeldBetweenAFifthAndFourFifths) {
  FrameHarness harness;
  const WorkflowState state = editor_with_rows(3);
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  // The strip over the rows (the other lies over the column titles).
  const auto dividers = items_of_width(frame, 8);
  // The strip is found only by its width of 8, so another unlabelled item of that width would
  // break this count before front() could pick the wrong one.
  ASSERT_EQ(dividers.size(), 2u);
  const ImVec2 at = dividers.front().rect.centre();
  // The press is not released in this script, so the moves count as a drag. It ends at x = 4, by
  // the left edge of the display and far below a fifth of the width, so the lower bound is the one
  // that takes effect.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().press(at).move_to({5, at.y}).move_to({4, at.y}));
  ASSERT_GE(count_of<rq::SetPreviewSplit>(frame.requests), 1u);
  // The last request holds the final position of the drag. The comparison is exact because a held
  // value is the bound itself and not a computed share.
  EXPECT_EQ(std::get<rq::SetPreviewSplit>(frame.requests.pending().back()).split, 0.2f);
  // The harness keeps its input between draws, so the button pressed above is let go here.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().release({4, at.y}));
}

TEST(WorkflowViewTest, PickingAnotherActionAsksForIt) {
  FrameHarness harness;
  WorkflowState state = editor_with_rows(1);
  state.action = 0;
  state.params_action = 0;
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  // Finds a badge by the start of its text and returns a point 4 points inside the text's top left
  // corner. It captures `frame` by reference and so reads whichever frame is current when it is
  // called.
  const auto badge = [&](std::string_view number) {
    for (const auto& t : frame.texts) {
      if (t.text.starts_with(number)) return ImVec2{t.pos.x + 4, t.pos.y + 4};
    }
    // ADD_FAILURE is used because the ASSERT macros return without a value, which a lambda
    // returning ImVec2 cannot do.
    ADD_FAILURE() << "no badge " << number;
    return ImVec2{};
  };
  // Badges are numbered from one in two digits while actions are indexed from zero: "01" is the
  // action 0 already chosen and "03" is index 2.
  const ImVec2 same = badge("01");
  const ImVec2 other = badge("03");
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(same));
  EXPECT_EQ(count_of<rq::PickAction>(frame.requests), 0u) << "the chosen action again changes nothing";
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(other));
  ASSERT_EQ(count_of<rq::PickAction>(frame.requests), 1u);
  EXPECT_EQ(std::get<rq::PickAction>(frame.requests.pending().front()).index, 2u);
}

TEST(WorkflowViewTest, WriteModeSegmentsAreFixedSizeButtonsThatSetTheMode) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = quillmar::workflow::initial_workflow_state("ready");
  state.open = true;
  state.translation_mode = true;
  state.field = "filename";
  // Mode 1 is the overwrite segment, so that one should look chosen, while a click on the other
  // should ask for mode 0.
  state.write_mode = 1;
  WorkflowView view;
  view.state = &state;
  // An opaque colour set by hand makes the chosen segment's fill easy to tell from the faint
  // accent of the other one.
  view.styles.primary_btn.fill = Color32{10, 120, 200, 255};
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  const auto* tr_column = frame.item("Write _tr column");
  const auto* overwrite = frame.item("Overwrite filename");
  ASSERT_NE(tr_column, nullptr);
  ASSERT_NE(overwrite, nullptr);
  for (const auto* segment : {tr_column, overwrite}) {
    EXPECT_FLOAT_EQ(segment->rect.height(), 25);
    // The height is fixed but 68 is only a minimum width, so a longer label may widen its segment.
    EXPECT_GE(segment->rect.width(), 68);
  }
  EXPECT_FLOAT_EQ(overwrite->rect.min.x - tr_column->rect.max.x, 2) << "2 points apart";
  // The chosen segment wears the primary button's look, the others a faint accent.
  EXPECT_EQ(frame.fill_at(overwrite->rect.centre()), to_u32(view.styles.primary_btn.fill));
  EXPECT_EQ(frame.fill_at(tr_column->rect.centre()), to_u32(at_percent(view.palette.accent, 6)));
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(tr_column->rect.centre()));
  ASSERT_EQ(count_of<rq::SetWriteMode>(frame.requests), 1u);
  EXPECT_EQ(std::get<rq::SetWriteMode>(frame.requests.pending().front()).mode, 0u);
  view.inspecting = true;
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(tr_column->rect.centre()));
  EXPECT_EQ(count_of<rq::SetWriteMode>(frame.requests), 0u) << "the theme editor only picks";
}

// Each call builds a registry of its own, so a preview target set in one test cannot reach
// another.
style::SharedStyleRegistry preset_registry() {
  return std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
}

// A preview target names a page, a class and a state, and only a style matching both page and
// class may take that state. Here the editor's primary button resolves as hovered, while the same
// class on the translation page and the editor's other classes stay at their default state.
TEST(WorkflowViewTest, StylesResolveOnTheWindowsPageInThePreviewedState) {
  const auto registry = preset_registry();
  // The result of lock() is a temporary that ends with this statement, so it is gone before the
  // styles are resolved below.
  registry->lock()->preview_target =
      style::PreviewTarget{style::Page::Editor, ComponentClass::WorkflowPrimaryBtn, style::InteractionState::Hover};
  // Gives the expected value by naming the state outright, so it does not depend on the preview
  // target.
  const auto resolved = [&](style::Page page, ComponentClass c, style::InteractionState state) {
    return registry->lock()->resolve_for_state(page, c, state);
  };
  const WfStyle editor = WfStyle::resolve(false, registry);
  const WfStyle translation = WfStyle::resolve(true, registry);
  EXPECT_EQ(editor.primary_btn,
            resolved(style::Page::Editor, ComponentClass::WorkflowPrimaryBtn, style::InteractionState::Hover));
  EXPECT_EQ(translation.primary_btn,
            resolved(style::Page::Translate, ComponentClass::WorkflowPrimaryBtn, style::InteractionState::Default));
  for (ComponentClass c : kWfStyleClasses) {
    if (c == ComponentClass::WorkflowPrimaryBtn) continue;
    EXPECT_EQ(editor.of(c), resolved(style::Page::Editor, c, style::InteractionState::Default)) << static_cast<int>(c);
  }
  // A null registry is accepted and leaves the window background equal to a default ResolvedStyle.
  EXPECT_EQ(WfStyle::resolve(false, nullptr).window_bg, ResolvedStyle{}) << "no registry: the built-in values";
}

// The classes the frame reported, in paint order.
std::vector<ComponentClass> hit_classes(const style::HitList& hits) {
  // A class painted several times appears several times, so callers should search the list and not
  // compare its length.
  std::vector<ComponentClass> out;
  for (const auto& e : hits.entries()) out.push_back(e.component);
  return out;
}

// No word of the editor is drawn under the list header's size: the cards' subtitles and the
// action list's step numbers were read at 9 points where the header is 11.
TEST(WorkflowViewTest, TheCardsSubtitlesAndStepNumbersReadAtTheListHeadersSizeAtLeast) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = editor_with_rows(3);
  WorkflowView view;
  view.state = &state;
  const auto registry = preset_registry();
  view.styles = WfStyle::resolve(false, registry);
  // The reference size comes from the main page's list header in the same registry that styles the
  // window, so both sides of the comparison follow the preset.
  const float header = registry->lock()->resolve_for_state(style::Page::Main, ComponentClass::ListHeaderText,
                                                           style::InteractionState::Default).font_size;
  // Guards the comparisons below: a header size that resolved to zero would let a text of any size
  // pass.
  ASSERT_GE(header, 11.0f);
  const auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  // These words are checked by name first, because the loop over all texts would also pass if they
  // were not drawn at all.
  for (const char* word : {"Actions", "Settings", "01", "02"}) {
    const auto* text = frame.text(word);
    ASSERT_NE(text, nullptr) << word << "\n" << frame.all_text();
    // The margin of 0.01 absorbs float rounding in the drawn size.
    EXPECT_GE(text->size + 0.01f, header) << word;
  }
  for (const auto& t : frame.texts) EXPECT_GE(t.size + 0.01f, header) << t.text;
}

TEST(WorkflowViewTest, WhileInspectedTheControlsOnlyRecordWhereTheyWerePainted) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = editor_with_rows(3);
  // With an action chosen the preview button is enabled, so a click that brings no request is
  // explained by the inspection and not by a disabled button.
  state.action = 2;
  state.params_action = 2;
  WorkflowView view;
  view.state = &state;
  view.styles = WfStyle::resolve(false, preset_registry());
  auto hits = std::make_shared<style::HitList>();
  // The context carries no registry, so the look comes from view.styles, which was resolved
  // beforehand. The hit list is shared with the test, which reads it after the frame.
  view.style_ctx = style::StyleCtx{nullptr, hits, style::Page::Editor, true};
  view.inspecting = true;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  const std::vector<ComponentClass> seen = hit_classes(*hits);
  // One frame has to report every class in kWfStyleClasses, so a class added to that list also
  // needs a place in the window that records it.
  for (ComponentClass c : kWfStyleClasses) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), c), seen.end()) << "not recorded: " << static_cast<int>(c);
  }
  const auto* preview = frame.item("Generate preview");
  ASSERT_NE(preview, nullptr);
  hits->clear();
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(preview->rect.centre()));
  EXPECT_TRUE(frame.requests.pending().empty()) << "an inspected control takes no action";
  // Not inspected, nothing is recorded.
  hits->clear();
  // Recording and inspecting are separate flags on the context and the view, and both are cleared
  // for an ordinary frame.
  view.style_ctx.recording = false;
  view.inspecting = false;
  harness.draw<WorkflowRequests>(draw_window_view, view);
  EXPECT_TRUE(hits->entries().empty());
}

// Makes the display 1400 points wide so that the 1300 point window of the header test fits inside
// it.
quillmar::testing::HarnessOptions wide_display() {
  quillmar::testing::HarnessOptions options;
  options.display_size = {1400, 800};
  return options;
}

// The header's drop-downs by their captions' rows.
float caption_y(const quillmar::testing::Drawing& frame, std::string_view caption) {
  // A missing caption gives -1. Two missing captions would therefore compare as equal, which is
  // why callers first assert that "Scope" lies above zero.
  const auto* text = frame.text(caption);
  return text == nullptr ? -1 : text->pos.y;
}

// The window's surface alone, in a window of `width` by 800.
quillmar::testing::Drawing draw_surface_of_width(FrameHarness& harness, const WorkflowView& view, float width) {
  // The lambda opens a window of its own and draws only the surface into it, so the width under
  // test is set exactly. ImGui applies the position and size to the next Begin, so both calls must
  // come before it.
  return harness.draw<WorkflowRequests>(
      [width](const WorkflowView& v, WorkflowRequests& q) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({width, 800});
        ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_surface(v, q, true);
        ImGui::End();
      },
      view);
}

TEST(WorkflowViewTest, NarrowHeadersFoldTheirControlsIntoTwoRows) {
  quillmar::testing::EnglishInterface english;
  WorkflowState state = quillmar::workflow::initial_workflow_state("ready");
  state.open = true;
  state.translation_mode = true;
  state.field = "filename";
  WorkflowView view;
  view.state = &state;
  // Wide enough: the four drop-downs on one row.
  {
    // Each width gets a new harness, so no window size or layout is carried over from the other
    // case.
    FrameHarness harness(wide_display());
    const auto frame = draw_surface_of_width(harness, view, 1300);
    ASSERT_GT(caption_y(frame, "Scope"), 0);
    EXPECT_FLOAT_EQ(caption_y(frame, "Source language"), caption_y(frame, "Scope"));
  }
  // Narrower than 1220: the language pair folds under the scope and the field.
  {
    FrameHarness harness(wide_display());
    const auto frame = draw_surface_of_width(harness, view, 1100);
    ASSERT_GT(caption_y(frame, "Scope"), 0);
    EXPECT_FLOAT_EQ(caption_y(frame, "Translated field"), caption_y(frame, "Scope"));
    // A gap of more than 20 points means a real second row and not a small shift in the baseline.
    EXPECT_GT(caption_y(frame, "Source language"), caption_y(frame, "Scope") + 20);
    EXPECT_FLOAT_EQ(caption_y(frame, "Target language"), caption_y(frame, "Source language"));
  }
}

TEST(WorkflowViewTest, TheHistoryListOffersTheFirstTwelveAndLoadsThePickedOne) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = quillmar::workflow::initial_workflow_state("ready");
  state.open = true;
  state.translation_mode = true;
  state.field = "filename";
  // The id and the title differ ("id-2" against "history 2"), so the request can be checked to
  // carry the id and not the visible text.
  for (int i = 0; i < 20; ++i) state.histories.push_back({"id-" + std::to_string(i), "history " + std::to_string(i)});
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  const auto* button = frame.item("History");
  ASSERT_NE(button, nullptr);
  // This click only opens the list. Its entries are looked for in the next frame.
  harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(button->rect.centre()));
  frame = harness.draw<WorkflowRequests>(draw_window_view, view);  // the list opens under the button
  const auto* first = frame.text("history 0");
  ASSERT_NE(first, nullptr);
  // Rolled to its end, the list stops at the twelfth.
  const auto end = harness.draw<WorkflowRequests>(draw_window_view, view,
                                                  Script().move_to(first->bounds.centre()).wheel(-10).wheel(-10));
  EXPECT_NE(end.text("history 11"), nullptr);
  EXPECT_EQ(end.text("history 12"), nullptr);
  EXPECT_EQ(end.text("history 19"), nullptr);
  // How far the list rolls depends on its height, so the entry at index 2 may be out of view. The
  // twelfth, at index 11, then stands in for it, and expected_id follows the same choice.
  const auto* third = end.text("history 2") != nullptr ? end.text("history 2") : end.text("history 11");
  const std::string expected_id = end.text("history 2") != nullptr ? "id-2" : "id-11";
  ASSERT_NE(third, nullptr);
  ASSERT_NE(third, nullptr);
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(third->bounds.centre()));
  ASSERT_EQ(count_of<rq::LoadHistory>(frame.requests), 1u);
  EXPECT_EQ(std::get<rq::LoadHistory>(frame.requests.pending().front()).id, expected_id);
}

// Escape over the window asks the shell to close it (which may first ask about unwritten
// edits); a parameter field holding the keys, or an open list, takes that Escape itself,
// and the next Escape is the window's again.
TEST(WorkflowViewTest, EscapeAsksToCloseTheWindowOnceNoFieldOrListHoldsTheKeys) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  WorkflowState state = editor_with_rows(1);
  state.action = 0;
  state.params_action = 0;
  // Gives action 0 its default parameters, so that its "Find" field is there to be clicked further
  // down.
  state.params = quillmar::workflow_actions::default_params(0);
  WorkflowView view;
  view.state = &state;
  auto frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().key(ImGuiKey_Escape));
  EXPECT_EQ(count_of<rq::CloseOnEscape>(frame.requests), 1u);
  EXPECT_EQ(count_of<rq::Close>(frame.requests), 0u) << "Escape does not close without asking the shell";

  const auto caption = std::find_if(frame.texts.begin(), frame.texts.end(), [](const auto& t) { return t.text == "Find"; });
  ASSERT_NE(caption, frame.texts.end());
  // The field is reached through its caption: 40 points right of the caption's left edge and 12
  // below its bottom. A caption with left edge 100 and bottom 300 gives the point (140, 312).
  const ImVec2 field{caption->bounds.min.x + 40, caption->bounds.max.y + 12};
  // The click and the key share one script, so the field already holds the keyboard when Escape
  // arrives.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(field).key(ImGuiKey_Escape));
  EXPECT_EQ(count_of<rq::CloseOnEscape>(frame.requests), 0u) << "the field's Escape closed the window";
  // The field gave up the keyboard with the previous Escape, so the same key now reaches the
  // window.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().key(ImGuiKey_Escape));
  EXPECT_EQ(count_of<rq::CloseOnEscape>(frame.requests), 1u);

  // An open list takes the Escape: it closes, the window stays.
  const auto* scope = frame.item("Selected files");
  // The button is found by the choice it currently shows, so the label depends on the scope in the
  // initial state.
  ASSERT_NE(scope, nullptr) << frame.all_text();
  harness.draw<WorkflowRequests>(draw_window_view, view, Script().click(scope->rect.centre()));
  frame = harness.draw<WorkflowRequests>(draw_window_view, view);  // the list opens under the button
  ASSERT_NE(frame.text("Selected folders"), nullptr) << "the scope's list did not open";
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().key(ImGuiKey_Escape));
  EXPECT_EQ(count_of<rq::CloseOnEscape>(frame.requests), 0u) << "the list's Escape closed the window";
  // One more frame is drawn because the check is on what is painted once the list has closed.
  frame = harness.draw<WorkflowRequests>(draw_window_view, view);
  EXPECT_EQ(frame.text("Selected folders"), nullptr) << "the list stayed open";

  view.inspecting = true;
  frame = harness.draw<WorkflowRequests>(draw_window_view, view, Script().key(ImGuiKey_Escape));
  EXPECT_EQ(count_of<rq::CloseOnEscape>(frame.requests), 0u) << "an inspected window takes no action";
}

}  // namespace
}  // namespace quillmar::views::workflow
