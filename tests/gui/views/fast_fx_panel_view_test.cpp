// The fast-effects panel drawn headless: the header switch, knobs (drag, Shift, double-click
// reset, a click on an inactive card), the EQ's cut switches, reordering cards by their
// handles, the curve displays' editable plots, and animation only while a slot is active.
#include "gui/views/player/fast_fx_panel_view.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <variant>

#include "core/fast_fx/fast_fx_state.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/repaint_wish.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::player::fast_fx_panel_checks {
namespace {

namespace rq = requests;
namespace act = app::fast_fx_action;
using native_fx::NativeFxKind;
using quillmar::testing::DrawnItem;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Draws a rack through the harness, plays scripted mouse input into it and compares the requests
// left in the queue with the expected ones. Most tests draw a plain frame first to learn where
// items lie, then aim a second script at those places. The panel reports a drag as a request and
// the tests hold the state, so a test that follows a drag over several draws copies curve_drag or
// card_drag back into its state before the next one. Plots, knobs, switches and handles are
// recognised by their exact sizes.
app::FastFxSlotDto slot_of(NativeFxKind kind, std::string id, bool active) {
  // The second argument is the opposite of active: an active slot is asked for with false.
  app::FastFxSlotDto slot = fast_fx_commands::fast_fx_slot(kind, !active);
  slot.id = std::move(id);
  return slot;
}

// Fills rack_state, which a default FastFxUiState leaves unset; the loading test draws that
// default to get the label in place of cards.
app::FastFxUiState rack_of(std::vector<app::FastFxSlotDto> slots) {
  app::FastFxUiState ui;
  ui.rack_state = app::FastFxStateDto{};
  ui.rack_state->slots = std::move(slots);
  return ui;
}

void view(const app::FastFxUiState& state, rq::RequestQueue& queue) {
  // The fixed width keeps the layout the same from draw to draw. The tests rely on it: they match
  // plots by a size of 232 by 138 and one clicks at a plain x of 120. A height of 0 takes what is
  // left of the window.
  ImGui::BeginChild("details", ImVec2(260, 0));
  draw_fast_fx_panel({state, app::FastFxPalette{}}, queue);
  ImGui::EndChild();
}

// With text colours, as a theme gives them (the default palette's are transparent).
void view_in_a_theme(const app::FastFxUiState& state, rq::RequestQueue& queue) {
  app::FastFxPalette palette;
  // ImGui adds no text whose alpha is zero, so the alpha of 255 is what gives the knob names
  // bounds to measure.
  palette.text_primary = palette.text_muted = theme::Color32{220, 220, 220, 255};
  ImGui::BeginChild("details", ImVec2(260, 0));
  draw_fast_fx_panel({state, palette}, queue);
  ImGui::EndChild();
}

// The panel's actions and drags, in the order pushed.
struct Pushed {
  std::vector<app::FastFxPanelAction> actions;
  std::vector<rq::SetFastFxDrags> drags;
};
// Unwraps two variants, first the request as a PlayerRequest, then that as an action or a drag.
// Requests of other kinds are dropped without a failure, and the order between actions and drags
// is lost because they go into separate lists.
Pushed pushed(rq::RequestQueue& queue) {
  Pushed out;
  for (auto& request : queue.take_all()) {
    auto* player = std::get_if<rq::PlayerRequest>(&request);
    if (player == nullptr) continue;
    if (auto* a = std::get_if<rq::ApplyFastFxAction>(player)) out.actions.push_back(a->action);
    if (auto* d = std::get_if<rq::SetFastFxDrags>(player)) out.drags.push_back(*d);
  }
  return out;
}

// The knob cells, in drawing order.
std::vector<DrawnItem> knobs(const quillmar::testing::Drawing& frame) {
  std::vector<DrawnItem> out;
  for (const auto& item : frame.items) {
    // Exact size is the one test for a knob, so another item of the same width and height would be
    // counted as a knob too.
    if (item.rect.width() == app::kKnobCellWidth && item.rect.height() == app::kKnobCellHeight) out.push_back(item);
  }
  return out;
}
TEST(FastFxPanelView, LoadingLabelUntilTheRackIsThere) {
  FrameHarness harness;
  // The state is left at its default, so there is no rack to draw cards from.
  auto frame = harness.draw(view, app::FastFxUiState{});
  EXPECT_EQ(frame.texts.size(), 1u);
  EXPECT_TRUE(frame.requests.empty());
}

TEST(FastFxPanelView, HeaderSwitchAndKnobsOfActiveAndInactiveCards) {
  FrameHarness harness;
  // Cards are drawn in slot order, and the indices below depend on it: toggles[0] belongs to "on",
  // cells[0] and cells[1] to the low pass, and cells[2] to the gain.
  const auto ui = rack_of({slot_of(NativeFxKind::LowPass, "on", true), slot_of(NativeFxKind::Gain, "off", false)});
  const auto first = harness.draw(view, ui);
  const auto toggles = first.items_sized(42, 18);
  ASSERT_EQ(toggles.size(), 2u);
  const auto cells = knobs(first);
  ASSERT_EQ(cells.size(), 3u) << "low pass: frequency and Q; gain: gain";

  auto clicked = harness.draw(view, ui, Script().click(toggles[0].rect.centre()));
  auto actions = pushed(clicked.requests).actions;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], app::FastFxPanelAction(act::SetActive{"on", false}));

  // Dragging the frequency knob up 46 px from 20 Hz reaches the geometric middle.
  auto low = ui;
  // The change is made on a copy, because ui with its default values is drawn again further down.
  low.rack_state->slots[0].parameters[0].value = 20.0f;
  const ImVec2 at = cells[0].rect.centre();
  auto dragged = harness.draw(view, low, Script().press(at).move_to({at.x, at.y - 46}).release({at.x, at.y - 46}));
  actions = pushed(dragged.requests).actions;
  ASSERT_FALSE(actions.empty());
  // A drag may push several values on its way, so the last one is read as the value at the
  // release.
  const auto* set = std::get_if<act::SetParameter>(&actions.back());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->parameter_id, 0u);
  // The knob is logarithmic from 20 to 20000, a ratio of 1000. Half of its sweep gives 20 times
  // the square root of 1000, which is 632.46, so 46 px is half of a full sweep.
  EXPECT_NEAR(set->value, 632.46f, 1.0f);

  // A double-click resets the value; at its default it sends nothing.
  auto reset = harness.draw(view, low, Script().double_click(at));
  actions = pushed(reset.requests).actions;
  ASSERT_FALSE(actions.empty());
  // The knob was drawn at 20 Hz, so going back to the default of 1000 Hz is a real change and has
  // to be sent.
  EXPECT_EQ(actions.back(), app::FastFxPanelAction(act::SetParameter{"on", 0, 1000.0f}));
  // A linear knob recomputes its value exactly, so one at its default sends nothing.
  const auto gain_on = rack_of({slot_of(NativeFxKind::Gain, "g", true)});
  const auto gain_cell = knobs(harness.draw(view, gain_on));
  ASSERT_EQ(gain_cell.size(), 1u);
  auto at_default = harness.draw(view, gain_on, Script().double_click(gain_cell[0].rect.centre()));
  EXPECT_TRUE(pushed(at_default.requests).actions.empty());

  // Shift held while dragging slows the sweep to 0.35 of it.
  constexpr ImGuiKeyModFlags kShift = ImGuiKeyModFlags_Shift;
  // The second press stands in for a move: it takes the pointer to the new place with Shift still
  // held, while move_to is given just a position in these scripts.
  auto fine = harness.draw(view, low,
                           Script()
                               .press(at, ImGuiMouseButton_Left, kShift)
                               .press({at.x, at.y - 46}, ImGuiMouseButton_Left, kShift)
                               .release({at.x, at.y - 46}, ImGuiMouseButton_Left, kShift));
  actions = pushed(fine.requests).actions;
  ASSERT_FALSE(actions.empty());
  set = std::get_if<act::SetParameter>(&actions.back());
  ASSERT_NE(set, nullptr);
  // The same 46 px now counts for 0.5 * 0.35 = 0.175 of the sweep: 20 * 1000^0.175 is about 67 Hz,
  // against 632 Hz without Shift.
  EXPECT_NEAR(set->value, std::exp(std::log(20.0f) + 0.5f * 0.35f * std::log(1000.0f)), 1.0f);

  // On an inactive card a drag changes nothing and a click switches the slot on.
  const ImVec2 gain = cells[2].rect.centre();
  // The script ends with the button still down. Besides showing that the drag sends nothing, this
  // leaves the harness in the middle of a press for the next draw.
  auto inactive_drag = harness.draw(view, ui, Script().press(gain).move_to({gain.x, gain.y - 40}));
  EXPECT_TRUE(pushed(inactive_drag.requests).actions.empty());
  // Lets go of the button held since the previous script, at the point the drag had reached, so
  // that the click that follows is a fresh press and release on the knob.
  auto inactive_click = harness.draw(view, ui, Script().release({gain.x, gain.y - 40}).click(gain));
  actions = pushed(inactive_click.requests).actions;
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.back(), app::FastFxPanelAction(act::SetActive{"off", true}));
}

// Every knob's name stays inside its own cell in each language, however long the name: the
// EQ's ran into each other ("Low Cut FrequencyLow Shelf Gain").
TEST(FastFxPanelView, KnobNamesStayInsideTheirCellsInEveryLanguage) {
  FrameHarness harness;
  for (const char* language : {"zh", "en", "ja"}) {
    // The language is set for the whole process and not for this harness, which is why the test
    // puts "zh" back at its end.
    i18n::set_language(language);
    for (std::size_t k = 0; k < native_fx::kNativeFxKindCount; ++k) {
      SCOPED_TRACE(std::string(language) + " kind " + std::to_string(k));
      const app::FastFxUiState state = rack_of({slot_of(static_cast<NativeFxKind>(k), "s", true)});
      auto frame = harness.draw(view_in_a_theme, state);
      int names = 0;
      for (const DrawnItem& cell : knobs(frame)) {
        for (const auto& t : frame.texts) {
          // A name is told from the cell's other texts by its height: its top lies 20 to 40 points
          // under the cell's top. Sideways the text's centre decides, not its edges, so a name
          // that is too long still counts as this cell's and then fails the edge checks.
          const float top = t.bounds.min.y - cell.rect.min.y;
          if (t.bounds.centre().x < cell.rect.min.x || t.bounds.centre().x > cell.rect.max.x || top < 20 || top > 40) {
            continue;
          }
          ++names;
          // Half a point of slack on both sides allows for rounding in the text's placement.
          EXPECT_GE(t.bounds.min.x, cell.rect.min.x - 0.5f) << t.text;
          EXPECT_LE(t.bounds.max.x, cell.rect.max.x + 0.5f) << t.text;
        }
      }
      // One name is required per knob. Without this count a name that was missing, or had moved
      // out of the band, would skip the edge checks and the test would still pass.
      EXPECT_EQ(names, static_cast<int>(knobs(frame).size()));
    }
  }
  i18n::set_language("zh");
}

TEST(FastFxPanelView, EqCutSwitchesAndTheMidNodeDrag) {
  FrameHarness harness;
  auto ui = rack_of({slot_of(NativeFxKind::Eq, "eq", true)});
  auto& params = ui.rack_state->slots[0].parameters;
  // Ids 9 and 10 hold the two cut switches. With them gone from the list the panel has to fall
  // back to a default, and a click must ask for the opposite of that default.
  std::erase_if(params, [](const auto& p) { return p.id == 9 || p.id == 10; });
  const auto first = harness.draw(view, ui);
  // The switches, as wide as their words at the list header's size: the row of 18-point
  // items under the card's header row.
  std::vector<DrawnItem> cuts;
  // Finds the top of the highest 18-point item, which marks the card's header row. The cut
  // switches have the same height, so their lower position and a width of at least 54 set them
  // apart.
  float header_row = FLT_MAX;
  for (const auto& item : first.items) {
    if (item.rect.height() == 18) header_row = std::min(header_row, item.rect.min.y);
  }
  for (const auto& item : first.items) {
    if (item.rect.height() == 18 && item.rect.min.y > header_row && item.rect.width() >= 54) cuts.push_back(item);
  }
  ASSERT_EQ(cuts.size(), 2u);
  auto clicked = harness.draw(view, ui, Script().click(cuts[1].rect.centre()));
  auto actions = pushed(clicked.requests).actions;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], app::FastFxPanelAction(act::SetParameter{"eq", 10, 0.0f})) << "absent means on";
  EXPECT_EQ(knobs(first).size(), 9u);

  // The plot: the mid node sits at 1 kHz, 0 dB; dragged to the top it asks for +24 dB.
  const auto plots = first.items_sized(232, 138);
  ASSERT_EQ(plots.size(), 1u);
  const auto& plot = plots[0].rect;
  // The plotting area is inset from the item by 8 points at the left and right and by 10 at the
  // top, so a width of 232 leaves 216 points for the frequency axis.
  const float left = plot.min.x + 8, width = plot.width() - 16, top = plot.min.y + 10;
  // The axis is logarithmic from 20 Hz to 20 kHz. For 1000 Hz the fraction is ln(50) / ln(1000) =
  // 0.566, about 122 points right of the area's left edge; 0 dB lies halfway up.
  const ImVec2 mid(left + width * (std::log(1000.0f) - std::log(20.0f)) / std::log(1000.0f),
                   (plot.min.y + plot.max.y) * 0.5f);
  auto drag = harness.draw(view, ui, Script().press(mid).move_to({mid.x, top - 30}));
  auto out = pushed(drag.requests);
  ASSERT_FALSE(out.drags.empty());
  ASSERT_TRUE(out.drags.front().curve_drag);
  // The drag remembers which node was grabbed by a parameter id, and 2 is the mid node's.
  EXPECT_EQ(out.drags.front().curve_drag->parameter_id, 2u);
  auto dragging = ui;
  // The next draw has to be told of the drag, since the panel continues the one it finds in its
  // state.
  dragging.curve_drag = out.drags.front().curve_drag;
  // The target is 50 points past the right edge and above the top, so both values must stop at
  // their limits of 20000 Hz and 24 dB.
  auto moved = harness.draw(view, dragging, Script().move_to({plot.max.x + 50, top - 30}).release({plot.max.x + 50, top - 30}));
  out = pushed(moved.requests);
  ASSERT_FALSE(out.actions.empty());
  const auto* both = std::get_if<act::SetParameters>(&out.actions.back());
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(both->values.size(), 2u);
  EXPECT_FLOAT_EQ(both->values[0].second, 20000.0f);
  EXPECT_FLOAT_EQ(both->values[1].second, 24.0f);
  ASSERT_FALSE(out.drags.empty());
  EXPECT_FALSE(out.drags.back().curve_drag) << "the release ends the curve drag";
}

// A drag on an editable plot from its centre to a point far outside it: the values clamp.
TEST(FastFxPanelView, TheOtherEditablePlotsClampWhatADragAsksFor) {
  FrameHarness harness;
  struct Case {
    NativeFxKind kind;
    ImVec2 offset;  // from the plot's centre
    std::vector<std::pair<std::uint32_t, float>> expected;
  };
  // Screen y grows downwards, so a negative y offset pulls towards the top of the plot. An offset
  // of 400 leaves a plot of 232 by 138 from its centre in either direction. The limiter's plot is
  // dragged up and down and yields one value, the others yield two.
  const Case cases[] = {
      {NativeFxKind::Delay, {400, -400}, {{0, 2000.0f}, {1, 0.95f}}},
      {NativeFxKind::Delay, {-400, 400}, {{0, 1.0f}, {1, 0.0f}}},
      {NativeFxKind::Compressor, {400, -400}, {{0, 0.0f}, {1, 20.0f}}},
      {NativeFxKind::Compressor, {-400, 400}, {{0, -48.0f}, {1, 1.0f}}},
      {NativeFxKind::Limiter, {0, -400}, {{0, 0.0f}}},
      {NativeFxKind::Limiter, {0, 400}, {{0, -12.0f}}},
  };
  for (const auto& c : cases) {
    auto ui = rack_of({slot_of(c.kind, "s", true)});
    const auto plots = harness.draw(view, ui).items_sized(232, 138);
    ASSERT_EQ(plots.size(), 1u);
    const ImVec2 centre = plots[0].rect.centre();
    // The press is a draw of its own, because the drag it starts must be in the state before the
    // move is played.
    auto press = harness.draw(view, ui, Script().press(centre));
    auto started = pushed(press.requests);
    ASSERT_FALSE(started.drags.empty());
    ui.curve_drag = started.drags.back().curve_drag;
    const ImVec2 to(centre.x + c.offset.x, centre.y + c.offset.y);
    auto drag = harness.draw(view, ui, Script().move_to(to).release(to));
    auto moved = pushed(drag.requests);
    ASSERT_FALSE(moved.actions.empty()) << static_cast<int>(c.kind);
    // A plot with two values sends SetParameters and one with a single value sends SetParameter;
    // both are brought into one list of pairs. They are compared exactly, so a clamp has to land
    // on the limit itself.
    std::vector<std::pair<std::uint32_t, float>> got;
    if (const auto* many = std::get_if<act::SetParameters>(&moved.actions.front())) got = many->values;
    if (const auto* one = std::get_if<act::SetParameter>(&moved.actions.front())) got.emplace_back(one->parameter_id, one->value);
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.kind) << " by " << c.offset.x << "," << c.offset.y;
  }
}

TEST(FastFxPanelView, AClickOnAnInactivePlotSwitchesItOnExceptForTheListeningOnes) {
  FrameHarness harness;
  for (const auto& [kind, enables] : std::vector<std::pair<NativeFxKind, bool>>{
           {NativeFxKind::Chopper, true}, {NativeFxKind::Delay, true}, {NativeFxKind::Compressor, true},
           {NativeFxKind::Eq, false}, {NativeFxKind::Reverb, false}, {NativeFxKind::Doppler, false}}) {
    const auto ui = rack_of({slot_of(kind, "s", false)});
    const auto first = harness.draw(view, ui);
    // The plot's top is worked out from the first item's bottom edge: 20 points under it, or 40
    // for the EQ, whose card has a row of cut switches under the header. Another 60 points down is
    // well inside a plot 138 high.
    const float top = first.items.front().rect.max.y + (kind == NativeFxKind::Eq ? 40.0f : 20.0f);
    auto clicked = harness.draw(view, ui, Script().click({120, top + 60}));
    const auto actions = pushed(clicked.requests).actions;
    if (enables) {
      ASSERT_FALSE(actions.empty()) << static_cast<int>(kind);
      EXPECT_EQ(actions.back(), app::FastFxPanelAction(act::SetActive{"s", true})) << static_cast<int>(kind);
    } else {
      EXPECT_TRUE(actions.empty()) << static_cast<int>(kind);
    }
  }
}

TEST(FastFxPanelView, AnimatedPlotsAskForFramesOnlyWhileActive) {
  FrameHarness harness;
  // The wish is taken and dropped before a kind is drawn, so one left by the previous kind cannot
  // be mistaken for this kind's.
  for (const NativeFxKind kind : {NativeFxKind::Chopper, NativeFxKind::Flanger, NativeFxKind::Vibrato,
                                  NativeFxKind::Phaser, NativeFxKind::Doppler}) {
    (void)widgets::take_repaint_wish(harness.context());
    harness.draw(view, rack_of({slot_of(kind, "s", false)}));
    EXPECT_FALSE(widgets::take_repaint_wish(harness.context())) << "inactive " << static_cast<int>(kind);
    harness.draw(view, rack_of({slot_of(kind, "s", true)}));
    // The wish must be present and equal to 33 ms, about 30 frames a second.
    EXPECT_EQ(widgets::take_repaint_wish(harness.context()), std::chrono::milliseconds(33)) << static_cast<int>(kind);
  }
  harness.draw(view, rack_of({slot_of(NativeFxKind::Compressor, "s", true), slot_of(NativeFxKind::Reverb, "r", true)}));
  EXPECT_FALSE(widgets::take_repaint_wish(harness.context())) << "still plots cost no frames";
}

TEST(FastFxPanelView, EveryCurveKindDrawsFromItsSlotAndTheOthersDrawNone) {
  FrameHarness harness;
  int with_plot = 0;
  for (std::size_t k = 0; k < native_fx::kNativeFxKindCount; ++k) {
    const auto kind = static_cast<NativeFxKind>(k);
    auto slot = slot_of(kind, "s", true);
    auto frame = harness.draw(view, rack_of({slot}));
    const bool plotted = !frame.items_sized(232, 138).empty();
    // What was drawn is held against has_curve in the kind's info, so the two have to change
    // together.
    EXPECT_EQ(plotted, app::kind_info(kind).has_curve) << k;
    with_plot += plotted ? 1 : 0;
    // An empty parameter list draws the kind's default picture without failing.
    slot.parameters.clear();
    (void)harness.draw(view, rack_of({slot}));
  }
  // The total is written out as a second check: a kind that lost both its plot and its has_curve
  // flag would pass the comparison above but not this one. Adding a kind with a curve means
  // raising it.
  EXPECT_EQ(with_plot, 14);
}

// Bars 4 points wide inside the plot: the dry impulse and the echo taps.
std::size_t narrow_bars(const quillmar::testing::Drawing& frame) {
  const auto plots = frame.items_sized(232, 138);
  if (plots.empty()) return 0;
  std::size_t n = 0;
  // The width is compared with a small tolerance for float error, and bars must lie wholly inside
  // the first plot, so the frame should hold a single card.
  for (const auto& r : frame.rects) n += std::abs(r.rect.width() - 4.0f) < 0.01f && plots[0].rect.contains(r.rect) ? 1 : 0;
  return n;
}

TEST(FastFxPanelView, EchoTapsFollowTheTimesAndTheirCaps) {
  FrameHarness harness;
  struct Case {
    NativeFxKind kind;
    std::uint32_t time_id;
    float time;
    std::size_t bars;
  };
  // Delay: the dry impulse and two halves per tap; flanger (depth 0, so the delay holds): one bar per tap.
  const Case cases[] = {{NativeFxKind::Delay, 0, 2000.0f, 1 + 2 * 1}, {NativeFxKind::Delay, 0, 100.0f, 1 + 2 * 12},
                        {NativeFxKind::Flanger, 0, 10.0f, 1 + 1}, {NativeFxKind::Flanger, 0, 0.1f, 1 + 8}};
  // Worked through, the delay shows 3 bars at 2000 and 25 at 100, and the flanger 2 at 10 and 9 at
  // 0.1: a shorter time fits more taps into the plot.
  for (const auto& c : cases) {
    auto slot = slot_of(c.kind, "s", false);
    for (auto& p : slot.parameters) {
      if (p.id == c.time_id) p.value = c.time;
      if (c.kind == NativeFxKind::Flanger && p.id == 1) p.value = 0.0f;
    }
    EXPECT_EQ(narrow_bars(harness.draw(view, rack_of({slot}))), c.bars) << static_cast<int>(c.kind) << " " << c.time;
  }
}

TEST(FastFxPanelView, DraggingACardByItsHandleReordersTheRack) {
  FrameHarness harness;
  // Four cards of the same kind have the same height, so the distance between the first two
  // handles serves as the pitch of the whole rack.
  auto ui = rack_of({slot_of(NativeFxKind::Gain, "A", true), slot_of(NativeFxKind::Gain, "B", true),
                     slot_of(NativeFxKind::Gain, "C", true), slot_of(NativeFxKind::Gain, "D", true)});
  const auto first = harness.draw(view, ui);
  const auto handles = first.items_sized(18, 18);
  ASSERT_EQ(handles.size(), 4u);
  const float pitch = handles[1].rect.min.y - handles[0].rect.min.y;
  const ImVec2 grab = handles[0].rect.centre();
  auto start = harness.draw(view, ui, Script().press(grab));
  auto out = pushed(start.requests);
  ASSERT_FALSE(out.drags.empty());
  ASSERT_TRUE(out.drags.back().card_drag);
  // From here on the drag lives in ui, and it is replaced after the move so that the release sees
  // the latest target.
  ui.card_drag = out.drags.back().card_drag;
  EXPECT_EQ(ui.card_drag->target_index, 0u);

  // Down by two and a half cards: A's centre lies between C and D.
  const ImVec2 there(grab.x, grab.y + pitch * 2.5f);
  auto moving = harness.draw(view, ui, Script().move_to(there));
  out = pushed(moving.requests);
  ASSERT_FALSE(out.drags.empty());
  ui.card_drag = out.drags.back().card_drag;
  ASSERT_TRUE(ui.card_drag);
  // The target is A's index once it has been taken out of its old place: after B and C the order
  // is B, C, A, D, which puts A at 2.
  EXPECT_EQ(ui.card_drag->target_index, 2u);
  EXPECT_TRUE(ui.card_drag->moved);
  auto dropped = harness.draw(view, ui, Script().release(there));
  out = pushed(dropped.requests);
  ASSERT_FALSE(out.actions.empty());
  EXPECT_EQ(out.actions.back(), app::FastFxPanelAction(act::MoveSlot{"A", 2}));
  ASSERT_FALSE(out.drags.empty());
  EXPECT_FALSE(out.drags.back().card_drag);

  // A drag that never left its place sends nothing.
  ui.card_drag.reset();
  // Pressed and let go on the same spot, so the card keeps its index and no MoveSlot may come out.
  auto still = harness.draw(view, ui, Script().press(grab).release(grab));
  EXPECT_TRUE(pushed(still.requests).actions.empty());
}

}  // namespace
}  // namespace quillmar::views::player::fast_fx_panel_checks
