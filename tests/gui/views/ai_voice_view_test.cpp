/*
 * Draws the AI voice window headless from hand-built states and checks the texts, controls,
 * rectangles and requests that come out. A test fills a state, wraps it in a view, draws once to
 * find a control by its label, then draws again with a scripted click or key at that place and
 * reads the requests. Nothing here carries a request out, so a state changes only where a test
 * changes it. The harness keeps the interface's own state from one draw to the next, which lets a
 * list opened in one draw be used in a later one.
 */
#include "gui/views/ai_voice/ai_voice_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::ai_voice {
namespace {

namespace rq = quillmar::ai_voice::request;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using Requests = std::vector<av::AiVoiceRequest>;

// Picks the requests of one type out of the mixed list, in the order they were asked. The type has
// to be named at the call, as no argument gives it. Other kinds are passed over, so a test that
// wants no request whatever looks at the frame's whole list instead.
template <typename T>
std::vector<T> of(const Requests& requests) {
  std::vector<T> out;
  for (const auto& r : requests) {
    if (const auto* wanted = std::get_if<T>(&r)) out.push_back(*wanted);
  }
  return out;
}

// Fits the window's drawing function to the two arguments the harness passes. The close flag and
// the returned drop zones are thrown away; the tests that need either one use a lambda of their
// own.
void draw_window(const AiVoiceView& view, Requests& requests) {
  bool close = false;
  (void)draw_ai_voice_window(view, requests, close);
}

// The window's styles as the morning-mist preset gives them (texts need their font sizes).
AvStyle preset_style() {
  using style::ComponentClass;
  using style::Page;
  // The position in this list is the position in AvStyle::styles, so the order has to match the
  // one the window reads them by: swapping two entries gives two controls each other's style. The
  // array's size is fixed, and an entry left out would not stop the build but leave a default pair
  // at the end.
  static constexpr std::array<std::pair<Page, ComponentClass>, 16> kClasses{{
      {Page::AiVoice, ComponentClass::AiVoiceWindowBg},      {Page::AiVoice, ComponentClass::AiVoiceBrandTitle},
      {Page::AiVoice, ComponentClass::AiVoiceModelDropdown}, {Page::Main, ComponentClass::PlayerDbBtn},
      {Page::AiVoice, ComponentClass::AiVoiceSegment},       {Page::AiVoice, ComponentClass::AiVoiceItemCard},
      {Page::AiVoice, ComponentClass::AiVoiceStageBadge},    {Page::AiVoice, ComponentClass::AiVoicePaneTitle},
      {Page::AiVoice, ComponentClass::AiVoiceRefZone},       {Page::AiVoice, ComponentClass::AiVoiceTextInput},
      {Page::AiVoice, ComponentClass::AiVoiceOutputBox},     {Page::AiVoice, ComponentClass::AiVoiceGenerateBtn},
      {Page::AiVoice, ComponentClass::AiVoiceProgressBar},   {Page::AiVoice, ComponentClass::AiVoiceActionBtn},
      {Page::AiVoice, ComponentClass::AiVoiceBodyText},      {Page::Main, ComponentClass::PlayerWaveformBox},
  }};
  const auto registry = style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"));
  AvStyle out;
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    // Resolved for the default interaction state only; no hovered or pressed style is looked up
    // here.
    out.styles[i] = registry.resolve_for_state(kClasses[i].first, kClasses[i].second, style::InteractionState::Default);
  }
  return out;
}

class AiVoiceViewTest : public ::testing::Test {
 protected:
  // The view keeps a pointer to the caller's state: the state must outlive the view, and a later
  // change to it shows in the next draw without a new view. The pending list is sized here once,
  // so the items have to be added or cleared before this call.
  AiVoiceView view_of(const av::AiVoiceState& state) const {
    AiVoiceView view;
    view.state = &state;
    view.style = style_;
    view.pending.resize(state.items.size());
    return view;
  }
  // True only if one drawn text equals the given one in full. A longer text that contains it does
  // not count, and neither does a message split over two lines.
  bool drew(const quillmar::testing::Drawing& frame, const std::string& text) const {
    return std::any_of(frame.texts.begin(), frame.texts.end(), [&](const auto& t) { return t.text == text; });
  }

  quillmar::testing::EnglishInterface english_;
  AvStyle style_ = preset_style();
  FrameHarness harness_;
};

TEST_F(AiVoiceViewTest, TheEmptyWindowShowsItsCardAndItsButtonAddsAnItem) {
  av::AiVoiceState state;
  state.open = true;
  // A new state already has an item, as other tests use items[0] without adding one, so the list
  // is emptied to get the empty window.
  state.items.clear();
  const AiVoiceView view = view_of(state);
  auto frame = harness_.draw<Requests>(draw_window, view);
  EXPECT_TRUE(drew(frame, "Add an item below to start generating AI speech."));
  // The default font of the harness lacks the full-width plus; the words identify the button.
  const auto add_item = std::find_if(frame.items.begin(), frame.items.end(),
                                     [](const auto& i) { return i.label.ends_with("Add item"); });
  // Turns the search result into a pointer that is null when nothing matched, so the assert below
  // can stop the test before the rectangle is read.
  const auto* add = add_item == frame.items.end() ? nullptr : &*add_item;
  ASSERT_NE(add, nullptr);
  // The pointer leads into the frame that this assignment replaces. The click point is worked out
  // before that happens, but the pointer must not be used afterwards.
  frame = harness_.draw<Requests>(draw_window, view, Script().click(add->rect.centre()));
  EXPECT_EQ(of<rq::AddItem>(frame.requests).size(), 1u);
}

TEST_F(AiVoiceViewTest, AnItemRowDrawsItsPanesAndItsGenerateButtonAsksForTheItem) {
  av::AiVoiceState state;
  state.open = true;
  state.items.resize(2);
  // Only the second row gets a text, and it is the second row's button that is clicked below.
  state.items[1].target_text = "hello";
  const AiVoiceView view = view_of(state);
  auto frame = harness_.draw<Requests>(draw_window, view);
  // Looks at whatever the frame variable holds when it is called, so the counts have to be taken
  // before the click's draw replaces it.
  const auto count = [&](const std::string& text) {
    return std::count_if(frame.texts.begin(), frame.texts.end(), [&](const auto& t) { return t.text == text; });
  };
  EXPECT_EQ(count("Text to speak"), 2) << "one text pane per row";
  // The output pane's "Waiting to generate…" (its ellipsis drawn as the harness font's
  // fallback glyph) and the status strip's idle "Waiting to generate", once per row.
  EXPECT_EQ(std::count_if(frame.texts.begin(), frame.texts.end(),
                          [](const auto& t) { return t.text.starts_with("Waiting to generate") && t.text.size() > 19; }),
            2)
      << "no output yet";
  EXPECT_EQ(count("Waiting to generate"), 2) << "the idle status";
  std::vector<const quillmar::testing::DrawnItem*> generate;
  for (const auto& item : frame.items) {
    if (item.label == "Generate") generate.push_back(&item);
  }
  ASSERT_EQ(generate.size(), 2u);
  // The rows are told apart by height on the screen: the button with the greatest top edge belongs
  // to the lower row, which is item 1 counted from zero. The order in which the controls were
  // drawn does not matter.
  const auto second = std::max_element(generate.begin(), generate.end(),
                                       [](auto* a, auto* b) { return a->rect.min.y < b->rect.min.y; });
  frame = harness_.draw<Requests>(draw_window, view, Script().click((*second)->rect.centre()));
  const auto asked = of<rq::Generate>(frame.requests);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].item, 1u);
}

TEST_F(AiVoiceViewTest, TheEnginePickerOffersTheLinuxEngineAndPicksIt) {
  av::AiVoiceState state;
  state.open = true;
  AiVoiceView view = view_of(state);
  // Has the picker open during the draw itself, with no click on its dropdown.
  view.open_engine_picker = true;
  const auto frame = harness_.draw<Requests>(draw_window, view);
  const auto options = av::engine_picker_options(view.platform);
  ASSERT_EQ(options.size(), 1u) << "only VoxCPM (CPU) on Linux";
  // More than one control may carry the option's label, so all matches are gathered and the last
  // one drawn is taken as the entry in the open list.
  std::vector<const quillmar::testing::DrawnItem*> entries;
  for (const auto& item : frame.items) {
    if (item.label == options[0]) entries.push_back(&item);
  }
  ASSERT_FALSE(entries.empty());
  // The list opened by the first draw is still open in the harness, so the request to open it is
  // taken back and the second draw only has to click the entry.
  view.open_engine_picker = false;
  const auto picked = harness_.draw<Requests>(draw_window, view, Script().click(entries.back()->rect.centre()));
  const auto chosen = of<rq::ChooseEngine>(picked.requests);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].option, options[0]);
}

// The controllable clone's presets read in the interface language; the one picked goes into
// the text in its own words, the engine's, and shows again as its translation.
TEST_F(AiVoiceViewTest, TheEmotionPresetsReadInTheInterfaceLanguageAndInsertTheirOwnWords) {
  av::AiVoiceState state;
  state.open = true;
  state.voxcpm_mode = 1;
  // The spaces around the words are part of the check: the preset is recognised by the trimmed
  // text.
  state.items[0].control_text = " 温柔微笑 ";
  const AiVoiceView view = view_of(state);
  auto frame = harness_.draw<Requests>(draw_window, view);
  const auto* shown = frame.item("Gentle, smiling");
  ASSERT_NE(shown, nullptr) << "the preset equal to the trimmed text, translated";
  EXPECT_FALSE(drew(frame, "温柔微笑"));
  (void)harness_.draw<Requests>(draw_window, view, Script().click(shown->rect.centre()));
  // The click in the draw before opened the list. It is drawn once more without a script to get
  // the entries and their places.
  frame = harness_.draw<Requests>(draw_window, view);
  const auto* happy = frame.item("Happy and bright");
  ASSERT_NE(happy, nullptr) << "the open list reads in English";
  for (const auto& item : frame.items) EXPECT_FALSE(quillmar::testing::has_cjk(item.label)) << item.label;
  frame = harness_.draw<Requests>(draw_window, view, Script().click(happy->rect.centre()));
  const auto edits = of<rq::EditSecondText>(frame.requests);
  ASSERT_EQ(edits.size(), 1u);
  // The request carries the preset's Chinese words and not the English label that was clicked.
  // They are the whole new text: the earlier preset is replaced, not added to.
  EXPECT_EQ(edits[0].text, "开心明亮");
}

TEST_F(AiVoiceViewTest, AGenerationInProgressShowsItsProgressAndOffersTheCancel) {
  av::AiVoiceState state;
  state.open = true;
  // A running generation is described in two places, the item's own flag and the state's
  // generating_item, and the test sets both so that they agree.
  state.items[0].generating = true;
  state.items[0].progress = 0.4f;
  // Two lines separated by a line break, of which the window is to show the first only.
  state.items[0].status = "Generating 40%\nstep 4 of 10";
  state.generating_item = 0;
  const AiVoiceView view = view_of(state);
  const auto frame = harness_.draw<Requests>(draw_window, view);
  EXPECT_TRUE(drew(frame, "Generating 40%")) << "the first line of the status";
  EXPECT_FALSE(drew(frame, "step 4 of 10"));
  EXPECT_NE(frame.item("Working"), nullptr) << "the generate button says it works";
}

// English messages run about three times the length of their Chinese source: the strip
// gives a message the room it needs, and one too long for that wraps under the strip; every
// glyph of both is drawn (a cut message loses the glyphs past the window's edge).
TEST_F(AiVoiceViewTest, TheStatusStripShowsALongEnglishMessageWhole) {
  const std::string one_line = "Generation failed: the reference audio could not be read";
  const std::string sentence = "The worker stopped before it wrote the output file.";
  const std::string two_lines = sentence + " " + sentence + " " + sentence;
  // The first message is 56 characters long and has to fit on one line; the second is three
  // sentences of 51 with two spaces, 155 in all, and has to take two.
  for (const auto& [message, lines] : {std::pair{one_line, 1}, std::pair{two_lines, 2}}) {
    SCOPED_TRACE(message);
    av::AiVoiceState state;
    state.open = true;
    state.items[0].status = message;
    const AiVoiceView view = view_of(state);
    const auto frame = harness_.draw<Requests>(draw_window, view);
    // The message's lines follow one another in drawing order; a wrapped line break drops
    // its space.
    const auto first = std::find_if(frame.texts.begin(), frame.texts.end(), [&](const auto& t) {
      // The message may be split, so its first line is found as a beginning of it. The minimum of
      // 10 characters keeps out short texts that happen to match, above all an empty one, since
      // every string starts with an empty string.
      return t.text.size() >= 10 && message.starts_with(t.text);
    });
    ASSERT_NE(first, frame.texts.end()) << frame.all_text();
    std::string joined = first->text;
    int drawn = 1;
    // Puts the message together again, giving back the space lost at each break, until it is long
    // enough. A 56-character message drawn whole never enters the loop and counts one line. For
    // the 155-character one, a first line of n characters is followed by one of 154 - n, which
    // with the space makes 155 and two lines. If glyphs are missing, the loop takes in the next
    // text as well and the comparison below fails.
    for (auto t = first + 1; t != frame.texts.end() && joined.size() < message.size(); ++t, ++drawn) {
      joined += " " + t->text;
      EXPECT_GT(t->bounds.min.y, (t - 1)->bounds.min.y) << "under the line before";
      EXPECT_LE(t->bounds.max.x, 1280.0f) << "on the display";
    }
    EXPECT_EQ(joined, message) << "every glyph drawn";
    EXPECT_EQ(drawn, lines);
    // The loop starts with the second line, so the first one's right edge is checked here.
    EXPECT_LE(first->bounds.max.x, 1280.0f) << "on the display";
  }
}

// The header's right end: the engine's start (its stop while it runs) and the two folders;
// the engine waits while a generation runs, the folders never do.
TEST_F(AiVoiceViewTest, TheHeaderStartsOrStopsTheEngineAndOpensTheFolders) {
  av::AiVoiceState state;
  state.open = true;
  state.engine_notice = "The VoxCPM service is running.";
  AiVoiceView view = view_of(state);
  auto frame = harness_.draw<Requests>(draw_window, view);
  EXPECT_TRUE(drew(frame, "The VoxCPM service is running.")) << "the last answer under the buttons";
  struct Case {
    bool running;
    const char* engine_label;
  };
  // The same button changes with the engine: its label names the action it offers, and the
  // request's start flag is the opposite of running.
  for (const Case c : {Case{false, "Start engine"}, Case{true, "Stop engine"}}) {
    view.engine_running = c.running;
    frame = harness_.draw<Requests>(draw_window, view);
    const auto* engine = frame.item(c.engine_label);
    ASSERT_NE(engine, nullptr) << c.engine_label;
    frame = harness_.draw<Requests>(draw_window, view, Script().click(engine->rect.centre()));
    const auto asked = of<rq::EngineAction>(frame.requests);
    ASSERT_EQ(asked.size(), 1u) << c.engine_label;
    EXPECT_EQ(asked[0].start, !c.running);
  }
  std::vector<std::string> kinds;
  for (const char* label : {"Reference folder", "Output folder"}) {
    // Drawn into a variable of its own, so the button's pointer stays valid while the click's
    // result goes into the other frame.
    const auto shown = harness_.draw<Requests>(draw_window, view);
    const auto* button = shown.item(label);
    ASSERT_NE(button, nullptr) << label;
    frame = harness_.draw<Requests>(draw_window, view, Script().click(button->rect.centre()));
    for (const auto& r : of<rq::OpenFolder>(frame.requests)) kinds.push_back(r.kind);
  }
  // Comparing the whole list checks the order and also that each button asked exactly once: a
  // second request from either would make it longer.
  EXPECT_EQ(kinds, (std::vector<std::string>{"reference", "output"}));

  // Reaches the view through its pointer to the state. The stop button is still drawn during a
  // generation and can be clicked, but the click must ask for nothing.
  state.generating_item = 0;
  view.engine_running = true;
  frame = harness_.draw<Requests>(draw_window, view);
  const auto* engine = frame.item("Stop engine");
  ASSERT_NE(engine, nullptr);
  frame = harness_.draw<Requests>(draw_window, view, Script().click(engine->rect.centre()));
  EXPECT_TRUE(of<rq::EngineAction>(frame.requests).empty()) << "the cancel owns the stop while a generation runs";
}

// Files dragged over the window by another program: the zone under the drag is outlined
// and tinted in the highlight colour; over the gap between rows, or with no drag, nothing.
TEST_F(AiVoiceViewTest, AFileDragOverAReferenceBoxHighlightsThatBoxOnly) {
  av::AiVoiceState state;
  state.open = true;
  state.items.resize(2);
  AiVoiceView view = view_of(state);
  view.highlight = theme::Color32{200, 100, 40, 255};
  // The expected fill is worked out by the same conversion the window uses and is then matched
  // exactly, so a change to the tint's strength in the window has to be made here too.
  const ImU32 tint = widgets::to_imgui(scaled(view.highlight, 12));
  av::DropZones zones;
  // Keeps the drop zones that the window returns. The list lives outside the lambda and holds the
  // result of the latest call.
  const auto draw = [&](const AiVoiceView& v, Requests& requests) {
    bool close = false;
    zones = draw_ai_voice_window(v, requests, close);
  };
  (void)harness_.draw<Requests>(draw, view);
  ASSERT_EQ(zones.reference.size(), 2u);
  const av::DropZone second = zones.reference[1];  // the next draw replaces the list
  const auto tinted = [&](const quillmar::testing::Drawing& frame) {
    std::vector<quillmar::testing::Rect> out;
    for (const auto& r : frame.rects) {
      if (r.colour == tint) out.push_back(r.rect);
    }
    return out;
  };
  struct Case {
    const char* name;
    bool hovering;
    std::optional<std::pair<float, float>> pointer;
    bool highlighted;
  };
  // The middle of the second box, and the base for the gap's point too: the same x, 3 pixels above
  // the box's top edge, which lies between the two rows.
  const float cx = (second.x0 + second.x1) / 2, cy = (second.y0 + second.y1) / 2;
  // The first case leaves the pointer over the box and takes away only the drag, so it shows that
  // a position by itself highlights nothing.
  for (const Case& c : {Case{"no drag", false, std::pair{cx, cy}, false},
                        Case{"over the second box", true, std::pair{cx, cy}, true},
                        Case{"over the gap", true, std::pair{cx, second.y0 - 3}, false}}) {
    SCOPED_TRACE(c.name);
    view.files_hovering = c.hovering;
    view.drag_pointer = c.pointer;
    const auto frame = harness_.draw<Requests>(draw, view);
    const auto rects = tinted(frame);
    if (!c.highlighted) {
      EXPECT_TRUE(rects.empty());
      continue;
    }
    // Exactly one tinted rectangle, so the first row's box stays plain; its four edges are then
    // compared with the second zone's.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].min.x, second.x0, 1.5f);
    EXPECT_NEAR(rects[0].min.y, second.y0, 1.5f);
    EXPECT_NEAR(rects[0].max.x, second.x1, 1.5f);
    EXPECT_NEAR(rects[0].max.y, second.y1, 1.5f);
  }
  // The drag's target as the window keeps it: the box under the pointer, none over the gap.
  EXPECT_EQ(av::drop_hover(zones, std::pair{cx, cy}, state).reference, 1u);
  EXPECT_EQ(av::drop_hover(zones, std::pair{cx, second.y0 - 3}, state).reference, std::nullopt);
  // Stands for the target remembered from an earlier frame. It is set only now, so that the
  // answers above came from the pointer's position alone.
  state.ref_drop_hover = 1;
  EXPECT_EQ(av::drop_hover(zones, std::nullopt, state).reference, 1u) << "without a position the last target stays";
}

TEST_F(AiVoiceViewTest, UnderTheThemeEditorTheControlsRecordTheirRectanglesAndTakeNoAction) {
  av::AiVoiceState state;
  state.open = true;
  AiVoiceView view = view_of(state);
  // Shared between the test and the view's style context, which lets the test read what a draw has
  // recorded.
  const auto hits = std::make_shared<style::HitList>();
  view.style_ctx = style::StyleCtx{nullptr, hits, style::Page::AiVoice, false};
  (void)harness_.draw<Requests>(draw_window, view);
  EXPECT_TRUE(hits->entries().empty()) << "nothing is recorded unless the editor records";
  // Recording and inspecting are switched on together, as under the editor. The checks below cover
  // both results: the controls' rectangles are listed, and a click takes no action.
  view.style_ctx.recording = true;
  view.inspecting = true;
  auto frame = harness_.draw<Requests>(draw_window, view);
  const auto* generate = frame.item("Generate");
  ASSERT_NE(generate, nullptr);
  // The element the editor picks at a point is the last one recorded over it.
  const auto picked_at = [&](ImVec2 at) {
    std::optional<style::ComponentClass> picked;
    for (const auto& hit : hits->entries()) {
      const auto& r = hit.rect;
      if (at.x >= r.min_x && at.x < r.max_x && at.y >= r.min_y && at.y < r.max_y) picked = hit.component;
    }
    return picked;
  };
  EXPECT_EQ(picked_at(generate->rect.centre()), style::ComponentClass::AiVoiceGenerateBtn);
  const auto classes = [&] {
    std::vector<style::ComponentClass> out;
    for (const auto& hit : hits->entries()) out.push_back(hit.component);
    return out;
  }();
  for (auto c : {style::ComponentClass::AiVoiceWindowBg, style::ComponentClass::AiVoiceModelDropdown,
                 style::ComponentClass::AiVoiceSegment, style::ComponentClass::AiVoiceItemCard,
                 style::ComponentClass::AiVoiceRefZone, style::ComponentClass::AiVoiceTextInput,
                 style::ComponentClass::AiVoiceOutputBox, style::ComponentClass::AiVoiceProgressBar,
                 style::ComponentClass::AiVoiceActionBtn}) {
    EXPECT_NE(std::find(classes.begin(), classes.end(), c), classes.end()) << static_cast<int>(c);
  }
  hits->clear();
  frame = harness_.draw<Requests>(draw_window, view, Script().click(generate->rect.centre()));
  // Looks at the unfiltered list, so a request of any kind fails the test, not just one to
  // generate.
  EXPECT_TRUE(frame.requests.empty()) << "the theme editor only picks";
}

// Escape closes the window as its title bar's cross does, but not while a field of it
// holds the keys (the field gives up its edit first).
TEST_F(AiVoiceViewTest, EscapeClosesTheWindowOnceNoFieldHoldsTheKeys) {
  av::AiVoiceState state;
  state.open = true;
  state.items.resize(1);
  AiVoiceView view = view_of(state);
  bool closed = false;
  // Remembers a close asked for in any call. The harness may run the callback more than once for a
  // draw, and a later call that does not ask would otherwise wipe out the answer.
  const auto draw = [&](const AiVoiceView& v, Requests& requests) {
    bool close = false;
    (void)draw_ai_voice_window(v, requests, close);
    closed = closed || close;
  };
  auto frame = harness_.draw<Requests>(draw, view);
  EXPECT_FALSE(closed);
  (void)harness_.draw<Requests>(draw, view, Script().key(ImGuiKey_Escape));
  EXPECT_TRUE(closed) << "Escape left the window open";

  // The flag never goes back by itself, so it is cleared before the second half. The window is
  // still there to be drawn: the close was only asked for, and state.open is still true.
  closed = false;
  // The line to speak: its field under its hint.
  const auto hint = std::find_if(frame.texts.begin(), frame.texts.end(),
                                 [](const auto& t) { return t.text.starts_with("Type the dialogue"); });
  ASSERT_NE(hint, frame.texts.end());
  (void)harness_.draw<Requests>(draw, view, Script().click(hint->bounds.centre()).key(ImGuiKey_Escape));
  // The click on the hint puts the keys in the field, so the Escape that follows in the same
  // script goes to the field and the window must not ask to close.
  EXPECT_FALSE(closed) << "the field's Escape closed the window";
}

}  // namespace
}  // namespace quillmar::views::ai_voice
