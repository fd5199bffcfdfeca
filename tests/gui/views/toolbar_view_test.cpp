// The toolbar drawn headless: the strip's pure rules (badge, navigation bar, popup colour
// and placement, chip colours), then the view under scripted input: the chips and what
// their marks ask, the search field's typing and Enter, the history menu and the popups'
// closing, the frame a popup first appears in asking for the next, the popups' glass, the navigation buttons and the icon button's looks, the search box narrowed in a narrow window; the drag strip under the
// controls (the window system's hit test over every drawn control and over the empty
// stretches), hover tooltips, and the buttons whose windows this build lacks.
#include "gui/views/toolbar/toolbar_view.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gui/models/glass_backdrop.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/toolbar/toolbar_parts.h"
#include "tests/gui/support/english_interface.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/tooltip_lines.h"

namespace quillmar::views::toolbar {
namespace {

namespace tb = quillmar::toolbar;
namespace rq = quillmar::requests;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;
using quillmar::testing::lines_read_as;
using quillmar::testing::tooltip_lines;

// Takes the whole queue and keeps the toolbar's own requests in the order they were made; requests
// of other kinds are dropped along the way. Call it once for each frame and search the returned
// vector as often as needed.
std::vector<rq::ToolbarRequest> toolbar_requests(rq::RequestQueue& queue) {
  std::vector<rq::ToolbarRequest> out;
  for (auto& request : queue.take_all()) {
    if (auto* t = std::get_if<rq::ToolbarRequest>(&request)) out.push_back(std::move(*t));
  }
  return out;
}

// Gives the first request of type T, or null when there is none. The pointer looks into the
// caller's vector, so keep that vector in a local while the result is read. Where only presence is
// checked, a temporary will do, since it lives to the end of the expression.
template <typename T>
const T* find_request(const std::vector<rq::ToolbarRequest>& requests) {
  for (const auto& r : requests) {
    if (const T* t = std::get_if<T>(&r)) return t;
  }
  return nullptr;
}

// The state most tests start from: a style resolved from a real preset and four plain colours.
// Whatever is not set here keeps the default of ToolbarState, so a test sets just what it is
// about. The registry and the hit list are made anew on each call and are not shared between two
// base states.
tb::ToolbarState base_state() {
  tb::ToolbarState s;
  auto registry = std::make_shared<style::SharedRegistry>(
      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  s.style = style::StyleCtx{registry, std::make_shared<style::HitList>(), style::Page::Main, false};
  s.colours.card_background = theme::Color32{30, 34, 44, 255};
  s.colours.border = theme::Color32{60, 60, 70, 255};
  s.colours.text_primary = theme::Color32{230, 230, 230, 255};
  s.colours.text_secondary = theme::Color32{150, 150, 150, 255};
  return s;
}

// Gives the drawing function the (state, queue) form the harness calls. The null window means that
// tests drawing through it have no window to move or maximise; those that need one pass a
// FakeWindow instead.
void view(const tb::ToolbarState& state, rq::RequestQueue& queue) { draw_toolbar(state, queue, nullptr); }

// The colours double as the chips' identity: the tests give the same values to chip() and then
// look for them in the drawn rectangles. Two chips in one frame need two colours, or chip_of finds
// the first for both.
constexpr ImU32 kSearchChip = IM_COL32(0x11, 0x22, 0x33, 0xFF);
constexpr ImU32 kScopeChip = IM_COL32(0xCE, 0x52, 0x42, 0xFF);

// Leaves the chip's filter field at its default; a test of a filter chip sets it afterwards.
tb::Chip chip(tb::ChipKind kind, std::string text, theme::Color32 colour, bool locked = false) {
  tb::Chip c;
  c.kind = kind;
  c.text = std::move(text);
  c.colour = colour;
  c.locked = locked;
  return c;
}

// The chip of a colour and the centre of its removal mark.
struct FoundChip {
  quillmar::testing::Rect rect;
  ImVec2 mark;
};
// Finds a chip by fill and by a height strictly between 20 and 24, which keeps out other shapes of
// the same colour. The mark is taken as 14 left of the chip's right edge at mid height: a chip
// ending at x 200 and running from y 70 to 92 has its mark at (186, 81). Should the view move the
// mark or change the chip's height, the clicks in the chip tests follow from here.
std::optional<FoundChip> chip_of(const quillmar::testing::Drawing& frame, ImU32 colour) {
  for (const auto& r : frame.rects) {
    if (r.colour == colour && r.rect.height() > 20 && r.rect.height() < 24) {
      return FoundChip{r.rect, ImVec2(r.rect.max.x - 14, r.rect.centre().y)};
    }
  }
  return std::nullopt;
}

TEST(ToolbarRulesTest, BadgeNavigationBarHoverColourAndPanelPlacement) {
  struct Badge {
    std::uint64_t count;
    const char* text;
    float width;
  };
  // The counts sit on both sides of each step: 9 and 10 where the second digit widens the badge,
  // 99 and 100 where the text stops counting and reads 99+.
  for (const Badge& b : {Badge{9, "9", 14}, Badge{10, "10", 16}, Badge{99, "99", 16}, Badge{100, "99+", 22},
                         Badge{5000, "99+", 22}}) {
    EXPECT_EQ(tb::badge_text(b.count), b.text) << b.count;
    // The function gives half the width, so it is doubled before it is compared with the whole
    // width in the table.
    EXPECT_EQ(2 * tb::badge_half_width(b.count), b.width) << b.count;
  }
  EXPECT_EQ(tb::nav_buttons(true).size(), 8u);
  EXPECT_EQ(tb::nav_buttons(false).size(), 7u);
  // Seven buttons of 26, the six gaps of 22 between them and 24 more: 182 + 132 + 24 = 338.
  EXPECT_EQ(tb::nav_bar_width(7), 7 * 26 + 6 * 22 + 24);
  EXPECT_EQ(tb::nav_buttons(true)[6], tb::NavKind::Settings) << "history comes before settings";
  // The flag picks the direction: without it each channel rises by 20, with it each falls by 13
  // (255 to 242). The alpha stays at 255 in both.
  EXPECT_EQ(tb::popup_hover_colour({0, 0, 0, 255}, false), (theme::Color32{20, 20, 20, 255}));
  EXPECT_EQ(tb::popup_hover_colour({255, 255, 255, 255}, true), (theme::Color32{242, 242, 242, 255}));
  // A panel wanted at 200 fits, since 200 + 470 + 8 = 678 is well inside 1400, and stays there.
  // One wanted at 1200 is pushed back to 922. In a strip of 300 the right limit would be -178, so
  // the left limit of 8 has the last word.
  EXPECT_EQ(tb::advanced_panel_x(200, 0, 1400), 200);
  EXPECT_EQ(tb::advanced_panel_x(1200, 0, 1400), 1400 - 470 - 8) << "kept 8 inside the right edge";
  EXPECT_EQ(tb::advanced_panel_x(0, 0, 300), 8) << "never further left than 8 inside";
}

TEST(ToolbarRulesTest, ChipColoursComeFromTheTextTheMarkColourOrTheFallback) {
  // The empty text leaves the 32-bit FNV-1a starting value untouched. For an ASCII letter the
  // UTF-16 unit has the same value as the byte, so "a" gives the well-known byte hash after one
  // step. A change to the hash would give existing chip texts other palette colours.
  EXPECT_EQ(tb::fnv1a_utf16(""), 2166136261u);
  EXPECT_EQ(tb::fnv1a_utf16("a"), 0xE40C292Cu);
  const std::vector<std::string> palette{"#112233", "#445566", "#778899"};
  const auto a = tb::chip_colour_for_text("搜索", palette);
  EXPECT_EQ(a, tb::chip_colour_for_text("搜索", palette)) << "the same text, the same colour";
  // With no palette there is nothing to pick from, and an entry that is not a hex colour, such as
  // "teal" below, ends the same way: both give the one fixed fallback.
  EXPECT_EQ(tb::chip_colour_for_text("x", {}), (theme::Color32{0x00, 0xA4, 0x97, 0xFF}));
  const std::vector<std::string> broken{"teal"};
  EXPECT_EQ(tb::chip_colour_for_text("x", broken), (theme::Color32{0x00, 0xA4, 0x97, 0xFF}));
  // A mark colour that is given is used as it is. Without one, a hex colour written inside the
  // text is read out of it, ahead of the palette, which does not hold 5A79BA.
  EXPECT_EQ(tb::scope_chip_colour(std::string("#CE5242"), "目录: x", palette), (theme::Color32{0xCE, 0x52, 0x42, 0xFF}));
  EXPECT_EQ(tb::scope_chip_colour(std::nullopt, "标记色: #5A79BA", palette), (theme::Color32{0x5A, 0x79, 0xBA, 0xFF}));
  // Lower-case digits are accepted, but the leading # is required: the same digits without it give
  // no colour.
  EXPECT_EQ(tb::parse_hex_color("#5a79ba"), (theme::Color32{0x5A, 0x79, 0xBA, 0xFF}));
  EXPECT_FALSE(tb::parse_hex_color("5A79BA"));
}

TEST(ToolbarRulesTest, EditRangesCountCharactersNotBytes) {
  const std::string text = "雨声rain";
  // The two Chinese characters take three bytes each in UTF-8 and the four letters one each, so
  // the text is 10 bytes long but 6 characters.
  EXPECT_EQ(tb::char_count(text), 6u);
  // A selection dragged backwards arrives with its end before its start; the result is put in
  // rising order, so 4 to 1 becomes 1 to 4.
  EXPECT_EQ(tb::edit_range(text, tb::CharRange{4, 1}), (tb::CharRange{1, 4}));
  EXPECT_EQ(tb::edit_range(text, tb::CharRange{2, 2}), (tb::CharRange{0, 6})) << "no selection: the whole text";
  EXPECT_EQ(tb::edit_range(text, tb::CharRange{5, 40}), (tb::CharRange{5, 6})) << "clipped to the text";
  // An empty text has nothing to edit, so there is no range at all, not an empty one.
  EXPECT_FALSE(tb::edit_range("", std::nullopt));
  // The end is exclusive: characters 1 and 2 are taken, which are bytes 3 to 7 of the text.
  // Counting in bytes would cut the first character apart.
  EXPECT_EQ(tb::chars_of(text, {1, 3}), "声r");
  EXPECT_EQ(tb::without_chars(text, {1, 3}), "雨ain");
}

class ToolbarViewTest : public ::testing::Test {
 protected:
  // One harness serves all the draws of a test, so what the interface remembers, such as the focus
  // of the search field, carries over from one draw to the next. Some tests rely on that and send
  // a key without clicking first.
  FrameHarness harness_;
};

TEST_F(ToolbarViewTest, WithoutSearchScopeOrFilterTheChipRowIsEmpty) {
  const auto frame = harness_.draw(view, base_state());
  // Looks for a rectangle of a chip's height, but only below y 60, so that controls higher up in
  // the toolbar are not taken for chips.
  for (const auto& r : frame.rects) EXPECT_FALSE(r.rect.height() > 20 && r.rect.height() < 24 && r.rect.min.y > 60);
}

// The notice line runs on the chip row's band, after the chips (from the strip's left edge
// without any); a success is green, a failure red, anything else the muted text; a notice
// too long for the room is cut and shows itself whole on hover; no notice, no line.
TEST_F(ToolbarViewTest, TheNoticeLineFollowsTheChipsOnTheirBandInTheColourOfItsOutcome) {
  auto state = base_state();
  // Resolved from the state's own style instead of being written as a number, so the check holds
  // whatever colour the preset gives this text.
  const auto muted = widgets::to_imgui(state.style.resolve(style::ComponentClass::ToolbarSearchPlaceholderText).text_color);
  const auto notice_of = [](const quillmar::testing::Drawing& frame, std::string_view text) {
    return frame.text(text);
  };
  state.notice = "Found 12 sounds";
  auto frame = harness_.draw(view, state);
  const auto* alone = notice_of(frame, "Found 12 sounds");
  ASSERT_NE(alone, nullptr) << frame.all_text();
  EXPECT_EQ(alone->colour, muted);
  const auto* hint = frame.text("??");  // the search field's hint "搜索"
  ASSERT_NE(hint, nullptr);
  EXPECT_GT(alone->bounds.min.y, hint->bounds.max.y) << "under the search box";

  state.chips = {chip(tb::ChipKind::Search, "dog", {0x11, 0x22, 0x33, 0xFF})};
  frame = harness_.draw(view, state);
  const auto search = chip_of(frame, kSearchChip);
  const auto* after = notice_of(frame, "Found 12 sounds");
  ASSERT_TRUE(search && after);
  EXPECT_GE(after->bounds.min.x, search->rect.max.x + 12) << "after the last chip";
  EXPECT_NEAR(after->bounds.centre().y, search->rect.centre().y, 3.0f) << "on the chips' band";

  struct Tone {
    const char* text;
    const char* drawn;
    ImU32 colour;
  };
  // Only the notice text differs between the two cases, so the colour has to come from the text
  // itself. The second string is what the harness's font makes of the first.
  for (const Tone t : {Tone{"✓ Library refreshed", "? Library refreshed", IM_COL32(0x2E, 0x9E, 0x5B, 0xFF)},
                       Tone{"✕ Switch failed", "? Switch failed", IM_COL32(0xC0, 0x43, 0x2E, 0xFF)}}) {
    state.notice = t.text;
    frame = harness_.draw(view, state);
    const auto* drawn = notice_of(frame, t.drawn);
    ASSERT_NE(drawn, nullptr) << t.text << "\n" << frame.all_text();
    EXPECT_EQ(drawn->colour, t.colour) << t.text;
  }

  state.notice = std::string(400, 'x');
  frame = harness_.draw(view, state);
  const quillmar::testing::DrawnText* cut = nullptr;
  for (const auto& t : frame.texts) {
    // The cut line may end differently from the notice, so it is recognised by how it starts.
    if (t.text.starts_with("xxxx")) cut = &t;
  }
  ASSERT_NE(cut, nullptr);
  EXPECT_LT(cut->text.size(), 400u) << "cut to the room left";
  EXPECT_LE(cut->bounds.max.x, 1280.0f);
  // The pointer looks into the old frame. Its centre is read before the new frame is assigned over
  // it; after this line it must be found again before it is used, as is done for the long path
  // below.
  frame = harness_.draw(view, state, Script().move_to(cut->bounds.centre()));
  EXPECT_TRUE(lines_read_as(tooltip_lines(frame), *state.notice)) << "the whole notice on hover";

  // A notice naming a path longer than the window is wide reads whole in its tooltip, every
  // line of it on the screen.
  std::string path = "/home/a user";
  while (path.size() < 400) path += "/a folder of a long name";
  // The loop stops at 420 characters (12 to start with and 17 times 24), and the path goes in
  // twice, so the notice is more than 840 characters long and cannot fit on one line.
  state.notice = "Exported 5 CSV files to " + path + "/export/csv-20260101120000; backup: " + path + "/backup.db";
  frame = harness_.draw(view, state);
  cut = frame.text_containing("Exported 5 CSV files to /home/a user");
  ASSERT_NE(cut, nullptr) << frame.all_text();
  EXPECT_NE(cut->text, *state.notice) << "cut to the room left";
  frame = harness_.draw(view, state, Script().move_to(cut->bounds.centre()));
  EXPECT_TRUE(lines_read_as(tooltip_lines(frame), *state.notice)) << frame.all_text();
  EXPECT_GT(tooltip_lines(frame).size(), 1u) << "wrapped";
  for (const auto& t : frame.texts) {
    // The notice itself is drawn in the toolbar too; only the tooltip's lines are measured here,
    // against both sides of the screen.
    if (!t.window.starts_with("##Tooltip")) continue;
    EXPECT_GE(t.bounds.min.x, 0.0f) << t.text;
    EXPECT_LE(t.bounds.max.x, 1280.0f) << t.text;
  }

  state.notice.reset();
  frame = harness_.draw(view, state);
  for (const auto& t : frame.texts) EXPECT_EQ(t.text.find("Found"), std::string::npos);
}

TEST_F(ToolbarViewTest, ChipMarksClearTheSearchAndAnUnlockedScopeAndRightClickTogglesTheLock) {
  auto state = base_state();
  state.chips = {chip(tb::ChipKind::Search, "搜索: dog", {0x11, 0x22, 0x33, 0xFF}),
                 chip(tb::ChipKind::Scope, "目录: Foley", {0xCE, 0x52, 0x42, 0xFF})};
  auto first = harness_.draw(view, state);
  const auto search = chip_of(first, kSearchChip);
  const auto scope = chip_of(first, kScopeChip);
  ASSERT_TRUE(search && scope);
  EXPECT_LT(search->rect.max.x + 5, scope->rect.min.x) << "chips follow each other 6 apart";

  // The positions come from the first frame. They hold for the later ones because the chips, and
  // so their layout, stay the same.
  auto frame = harness_.draw(view, state, Script().click(search->mark));
  auto requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::ClearSearchChip>(requests));

  frame = harness_.draw(view, state, Script().click(scope->mark));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::ClearScopeChip>(requests));

  // The right click lands 12 inside the chip's left edge, away from the mark, so the lock is
  // toggled from the chip's body. It must not ask for the scope to be cleared as well.
  frame = harness_.draw(view, state, Script().click(ImVec2(scope->rect.min.x + 12, scope->mark.y), ImGuiMouseButton_Right));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::ToggleScopeLock>(requests));
  EXPECT_FALSE(find_request<rq::ClearScopeChip>(requests));

  // The view only asks; nothing here carries the requests out. The toggle asked for above left the
  // state as it was, so the test locks the chip itself.
  state.chips[1].locked = true;
  frame = harness_.draw(view, state, Script().click(scope->mark));
  requests = toolbar_requests(frame.requests);
  EXPECT_FALSE(find_request<rq::ClearScopeChip>(requests)) << "a locked chip's padlock does nothing";
}

TEST_F(ToolbarViewTest, AFilterChipMarkRemovesItsField) {
  auto state = base_state();
  auto c = chip(tb::ChipKind::Filter, "声道 2", {0x11, 0x22, 0x33, 0xFF});
  // The field is what tells one filter chip from another: it has to come back in the removal
  // request, or the receiver could not know which filter to drop.
  c.field = advanced_filter::AdvancedFilterField::Channels;
  state.chips = {c};
  const auto first = harness_.draw(view, state);
  const auto found = chip_of(first, kSearchChip);
  ASSERT_TRUE(found);
  auto frame = harness_.draw(view, state, Script().click(found->mark));
  const auto requests = toolbar_requests(frame.requests);
  const auto* removed = find_request<rq::RemoveAdvancedFilterChip>(requests);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->field, advanced_filter::AdvancedFilterField::Channels);
}

TEST_F(ToolbarViewTest, TypingEditsTheInputAndEnterSubmits) {
  auto state = base_state();
  state.focus_requested = true;
  auto frame = harness_.draw(view, state);
  auto requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::SearchFocusTaken>(requests));
  // The view answers a focus wish with SearchFocusTaken and leaves the flag alone. The test plays
  // the owner of the state and clears the flag once the answer is in.
  state.focus_requested = false;
  const quillmar::testing::DrawnItem* field = nullptr;
  for (const auto& item : frame.items) {
    // The search field is known by its size, wider than 150 and at least 30 tall. The loop has no
    // break, so the last match counts.
    if (item.rect.width() > 150 && item.rect.height() >= 30) field = &item;
  }
  ASSERT_TRUE(field);
  frame = harness_.draw(view, state, Script().click(field->rect.centre()).type("rain"));
  requests = toolbar_requests(frame.requests);
  const rq::EditSearchInput* last = nullptr;
  // Typing can send an edit for each character, and each carries the whole text, so the last one
  // is the one that has to read "rain".
  for (const auto& r : requests) {
    if (const auto* e = std::get_if<rq::EditSearchInput>(&r)) last = e;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "rain");
  state.focus_requested = false;
  // The text belongs to the state, so the typed edit is carried over by hand before the next
  // frame. Enter then goes to the field that kept the focus from the click above.
  state.search_input = "rain";
  frame = harness_.draw(view, state, Script().key(ImGuiKey_Enter));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::SubmitSearch>(requests));
}

// The empty field shows the state's hint (the theme editor's mode) in place of its own,
// and a field with text shows the text, not the hint.
TEST_F(ToolbarViewTest, TheEmptyFieldShowsTheHintItIsGiven) {
  auto state = base_state();
  EXPECT_FALSE(harness_.draw(view, state).text("Editing the theme"));
  state.search_hint = "Editing the theme";
  EXPECT_TRUE(harness_.draw(view, state).text("Editing the theme"));
  state.search_input = "rain";
  const auto typed = harness_.draw(view, state);
  EXPECT_TRUE(typed.text("rain"));
  EXPECT_FALSE(typed.text("Editing the theme"));
}

TEST_F(ToolbarViewTest, TheHistoryMenuRunsAnEntryClosesOnEscapeAndIsInertWhenEmpty) {
  auto state = base_state();
  state.history_open = true;
  state.search_history = {"door slam", "rain"};
  auto first = harness_.draw(view, state);
  const auto* entry = first.text("rain");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(first.text("清空搜索历史") || first.all_text().find("?") != std::string::npos);
  auto frame = harness_.draw(view, state, Script().click(entry->bounds.centre()));
  auto requests = toolbar_requests(frame.requests);
  const auto* applied = find_request<rq::ApplySearchHistoryEntry>(requests);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->entry, "rain");
  // Nothing has changed the state, so the menu is still open on the next draws and both ways of
  // closing it can be tried in turn: Escape first, then a click well away from the toolbar.
  EXPECT_FALSE(find_request<rq::CloseSearchHistory>(requests)) << "a click inside the menu does not close it";

  frame = harness_.draw(view, state, Script().key(ImGuiKey_Escape));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::CloseSearchHistory>(requests));

  frame = harness_.draw(view, state, Script().click(ImVec2(900, 600)));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::CloseSearchHistory>(requests)) << "a click outside closes it";

  state.search_history.clear();
  first = harness_.draw(view, state);
  ASSERT_FALSE(first.texts.empty());
  // Relies on the menu's single row being the last text of the frame. Text drawn after the menu
  // would send the click somewhere else.
  const auto empty_row = first.texts.back().bounds.centre();
  frame = harness_.draw(view, state, Script().click(empty_row));
  requests = toolbar_requests(frame.requests);
  EXPECT_FALSE(find_request<rq::CloseSearchHistory>(requests));
  EXPECT_FALSE(find_request<rq::ClearSearchHistory>(requests));
}

TEST_F(ToolbarViewTest, TheAdvancedFilterPanelEditsItsDraftAndAppliesIt) {
  auto state = base_state();
  state.filter.panel_open = true;
  auto first = harness_.draw(view, state);
  // The labels read "?" in the harness's Latin font: the minimum sample-rate checkbox is
  // the item just before the first field showing "Hz".
  const quillmar::testing::DrawnItem* checkbox = nullptr;
  // Starts at 1 because the item before the match is the one wanted. The first match ends the
  // search, which makes it the minimum's checkbox and not a later one.
  for (std::size_t i = 1; i < first.items.size(); ++i) {
    if (first.items[i].label.find(" Hz") != std::string::npos) {
      checkbox = &first.items[i - 1];
      break;
    }
  }
  ASSERT_TRUE(checkbox);
  // Clicks 6 inside the left edge, where the box is; the middle of the item would fall on its
  // label.
  auto frame = harness_.draw(view, state, Script().click(ImVec2(checkbox->rect.min.x + 6, checkbox->rect.centre().y)));
  auto requests = toolbar_requests(frame.requests);
  const auto* edited = find_request<rq::EditAdvancedFilterDraft>(requests);
  ASSERT_TRUE(edited);
  // Ticking the box fills in a starting value, 44100, since the draft had none. The request
  // carries the whole draft, not just the changed field.
  EXPECT_EQ(edited->draft.sample_rate_min, 44100);
  frame = harness_.draw(view, state, Script().key(ImGuiKey_Escape));
  requests = toolbar_requests(frame.requests);
  EXPECT_TRUE(find_request<rq::CloseAdvancedFilterPanel>(requests));
}

// The Format and Channels boxes open their lists over the panel, which comes to the front
// on every frame: a click on an option is the draft's, and the box then reads it.
TEST_F(ToolbarViewTest, TheAdvancedFilterPanelsFormatAndChannelsTakeAPickFromTheirLists) {
  // With the interface in English the labels can be drawn by the harness's Latin font, so boxes
  // and options can be found by name. It has to live as long as the draws do.
  quillmar::testing::EnglishInterface english;
  struct Pick {
    int box;  // the boxes reading "All", left to right
    const char* option;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const advanced_filter::AdvancedFilter&);
  };
  const Pick picks[] = {
      {0, "WAV", [](const advanced_filter::AdvancedFilter& d) { EXPECT_EQ(d.filetype, "wav"); }},
      {0, "MP3", [](const advanced_filter::AdvancedFilter& d) { EXPECT_EQ(d.filetype, "mp3"); }},
      {1, "2", [](const advanced_filter::AdvancedFilter& d) { EXPECT_EQ(d.channels, 2); }},
  };
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.option);
    // Each pick gets a harness of its own, so a list opened or a box focused for one pick cannot
    // affect the next.
    FrameHarness harness;
    auto state = base_state();
    state.filter.panel_open = true;
    const auto first = harness.draw(view, state);
    std::vector<quillmar::testing::DrawnItem> boxes;
    for (const auto& item : first.items) {
      if (item.window == "advanced-filter-panel" && item.label == "All") boxes.push_back(item);
    }
    ASSERT_EQ(boxes.size(), 2u) << first.all_text();
    // Items come in the order they were drawn. Sorting by the left edge makes the table's index
    // mean the place on the screen: 0 is the format, 1 the channels.
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.rect.min.x < b.rect.min.x; });
    harness.draw(view, state, Script().click(boxes[pick.box].rect.centre()));
    // A list measures itself on the frame it opens and shows on the next.
    const auto opened = harness.draw(view, state);
    const quillmar::testing::DrawnItem* option = opened.item(pick.option);
    ASSERT_NE(option, nullptr) << opened.all_text();
    auto picked = harness.draw(view, state, Script().click(option->rect.centre()));
    const auto requests = toolbar_requests(picked.requests);
    const auto* edited = find_request<rq::EditAdvancedFilterDraft>(requests);
    ASSERT_NE(edited, nullptr) << "the pick reached the draft";
    pick.check(edited->draft);
    // The pick reaches the screen only through the state: without this the box would go on reading
    // "All".
    state.filter.draft = edited->draft;
    const auto shown = harness.draw(view, state);
    const auto* box = shown.item(pick.option);
    ASSERT_NE(box, nullptr) << shown.all_text();
    // An option in an open list has the same label as the box that took it, so the window's name
    // is what tells them apart.
    EXPECT_EQ(box->window, "advanced-filter-panel") << "the box reads the pick, its list has closed";
  }
}

// The toolbar's two popups: the window each draws and how the state opens it.
struct ToolbarPopup {
  const char* window;
  void (*open)(tb::ToolbarState&);
};
// The names are compared with the window names of the drawn texts and, in the glass test, with the
// name on the picture request, so they must match the view's to the letter. Both popup tests run
// through this table; a popup added here is covered by both.
const ToolbarPopup kToolbarPopups[] = {
    {"search-history-menu",
     [](tb::ToolbarState& s) {
       s.history_open = true;
       s.search_history = {"rain"};
     }},
    {"advanced-filter-panel", [](tb::ToolbarState& s) { s.filter.panel_open = true; }},
};

// The window draws a frame only on input or when asked. A popup's first frame (the one
// after the click's request was carried out) only measures it: that frame asks for the
// next, which shows it, and then nothing more is asked for.
TEST_F(ToolbarViewTest, APopupsFirstFrameAsksForTheFrameThatShowsIt) {
  using namespace std::chrono_literals;
  const auto& cases = kToolbarPopups;
  for (const ToolbarPopup& c : cases) {
    FrameHarness harness;
    const tb::ToolbarState closed = base_state();
    tb::ToolbarState open = closed;
    c.open(open);
    auto shows = [&](const quillmar::testing::Drawing& d) {
      // A popup counts as shown when any text is drawn in its window. A frame that only measures
      // it gives none.
      return std::any_of(d.texts.begin(), d.texts.end(), [&](const auto& t) { return t.window == c.window; });
    };
    // Draws the closed toolbar once and discards the wish it may have left, so that a wish read
    // later can only come from the popup.
    harness.draw(view, closed);
    (void)widgets::take_repaint_wish(harness.context());
    // The settling frame draws it closed, the next one open, for the first time.
    int frames = 0;
    // The counter gives the closed state to the first call and the open one to each later call.
    // The result is the popup's first frame only if the body runs exactly twice; a third run would
    // already show it.
    const auto first = harness.draw<rq::RequestQueue>(
        [&](const int&, rq::RequestQueue& queue) { view(frames++ == 0 ? closed : open, queue); }, 0);
    EXPECT_FALSE(shows(first)) << c.window << ": measured, not shown yet";
    // Zero means the next frame is wanted at once. Taking the wish also clears it, so the check at
    // the end sees only what the second frame asked for.
    EXPECT_EQ(widgets::take_repaint_wish(harness.context()), 0ms) << c.window;
    const auto next = harness.draw<rq::RequestQueue>([&](const int&, rq::RequestQueue& queue) { view(open, queue); }, 0,
                                                     Script());
    EXPECT_TRUE(shows(next)) << c.window;
    EXPECT_EQ(widgets::take_repaint_wish(harness.context()), std::nullopt) << c.window << ": settled";
  }
}

// Both popups are frosted glass like the context menus: the first frame asks the window
// for a picture of itself and shows nothing, the card comes over the picture's blurred
// texture once it is in, and a closed popup lets its picture go.
TEST(ToolbarGlassTest, ThePopupsWaitForTheirBackdropShowTheCardOverItAndLetItGoWhenClosed) {
  const auto& cases = kToolbarPopups;
  // An arbitrary texture id: it only has to be the one that the harness's naming function below
  // recognises among the drawn images.
  constexpr std::uintptr_t kBackdrop = 77;
  // An unusual colour, so that the card's tint can be found among the rectangles of the frame.
  constexpr ImU32 kGlassFill = IM_COL32(0x21, 0x43, 0x65, 0xBE);
  // A window that reads its frames back, for this test only (even when it fails).
  struct ReadBack {
    // The store belongs to the thread and not to this test, so the switch has to be turned back
    // and the leftovers taken out at the end. An ASSERT leaves the test by returning, and the
    // destructor still runs then.
    ReadBack() { glass::thread_screenshots().enabled = true; }
    ~ReadBack() {
      glass::thread_screenshots().take_requests();
      glass::thread_screenshots().enabled = false;
      glass::thread_frame_textures().release_drawn();
    }
  } read_back;
  for (const ToolbarPopup& c : cases) {
    HarnessOptions options;
    options.name_image = [](ImTextureID id) -> std::optional<std::string> {
      if (reinterpret_cast<std::uintptr_t>(id) == kBackdrop) return "backdrop";
      return std::nullopt;
    };
    FrameHarness harness(options);
    tb::ToolbarState closed = base_state();
    closed.glass.fill = kGlassFill;
    tb::ToolbarState open = closed;
    c.open(open);
    auto shows = [&](const quillmar::testing::Drawing& d) {
      return std::any_of(d.texts.begin(), d.texts.end(), [&](const auto& t) { return t.window == c.window; });
    };
    auto waiting = harness.draw(view, open);
    EXPECT_FALSE(shows(waiting)) << c.window << ": nothing until the picture is in";
    auto requested = glass::thread_screenshots().take_requests();
    ASSERT_FALSE(requested.empty()) << c.window;
    // Other requests may come before it; the popup's is expected last and is known by the window's
    // name.
    EXPECT_EQ(requested.back().name, c.window);
    bool released = false;
    // The callback runs when the last owner of the texture lets it go, which makes the end of the
    // picture's life visible to the test. The pointer is handed over without keeping a copy, so
    // the test itself does not hold the texture alive.
    glass::thread_screenshots().deliver_blurred(
        std::move(requested), std::make_shared<const glass::Texture>(kBackdrop, [&](std::uintptr_t) { released = true; }));
    auto shown = harness.draw(view, open);
    // Only the second of the two frames after the delivery is examined, which gives the popup a
    // frame to take in the picture.
    shown = harness.draw(view, open);
    ASSERT_TRUE(shows(shown)) << c.window;
    const auto backdrop = std::find_if(shown.images.begin(), shown.images.end(),
                                       [](const auto& i) { return i.name == "backdrop"; });
    ASSERT_NE(backdrop, shown.images.end()) << c.window << ": the card lies on the blurred picture";
    // The tint is matched by colour and by its left and bottom edges, each within 1.5 of the
    // picture's, since rounding may set them slightly apart.
    const auto fill = std::find_if(shown.rects.begin(), shown.rects.end(), [&](const auto& r) {
      return r.colour == kGlassFill && std::abs(r.rect.min.x - backdrop->rect.min.x) < 1.5f &&
             std::abs(r.rect.max.y - backdrop->rect.max.y) < 1.5f;
    });
    EXPECT_NE(fill, shown.rects.end()) << c.window << ": the glass tint over it, the size of the card";
    EXPECT_FALSE(released);
    // Drawing the popup closed and then dropping the textures of the drawn frame must together
    // give up the last reference. The check before this line makes sure that it was not given up
    // while the card was showing.
    harness.draw(view, closed);
    glass::thread_frame_textures().release_drawn();
    EXPECT_TRUE(released) << c.window << ": a closed popup lets its picture go";
  }
}

TEST_F(ToolbarViewTest, NavigationButtonsAskForTheirTargetAndTheSettingsBadgeShowsItsCount) {
  auto state = base_state();
  // The two counts differ, so the text "3" found below can only be the unread one: neither 2 nor
  // the sum 5 would match.
  state.nav.unread_notifications = 3;
  state.nav.pending_watch_changes = 2;
  const auto first = harness_.draw(view, state);
  int badges = 0;
  for (const auto& r : first.rects) {
    if (r.colour == IM_COL32(0xD9, 0x3F, 0x4F, 0xFF)) ++badges;
  }
  EXPECT_EQ(badges, 1) << "the count badge, not the dot";
  const auto* three = first.text("3");
  ASSERT_TRUE(three);
  // The badge sits on the settings button's top-right corner: that button is left of it.
  auto frame = harness_.draw(view, state, Script().click(ImVec2(three->bounds.min.x - 10, three->bounds.max.y + 10)));
  auto requests = toolbar_requests(frame.requests);
  const auto* pressed = find_request<rq::PressNavButton>(requests);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->kind, tb::NavKind::Settings);
}

TEST_F(ToolbarViewTest, TheFieldTakesACursorRangeInCharactersAndReportsItsSelection) {
  auto state = base_state();
  state.search_input = "雨声ab";
  state.focus_requested = true;
  (void)harness_.draw(view, state);
  state.focus_requested = false;
  // In "雨声ab" characters 1 to 3 are 声 and a, bytes 3 to 7. The field has the focus from the frame
  // before, and the range is expected back unchanged, so the conversion to bytes and back is
  // covered both ways.
  state.cursor_request = tb::CharRange{1, 3};
  auto frame = harness_.draw(view, state);
  auto requests = toolbar_requests(frame.requests);
  const rq::NoteSearchField* note = nullptr;
  for (const auto& r : requests) {
    if (const auto* n = std::get_if<rq::NoteSearchField>(&r)) note = n;
  }
  ASSERT_TRUE(note);
  // Tells the state's owner that the range was applied, so that the request can be dropped.
  EXPECT_TRUE(note->cursor_taken);
  ASSERT_TRUE(note->selection);
  // Start and end may come in either order, so the smaller and the larger are compared.
  EXPECT_EQ(std::min(note->selection->start, note->selection->end), 1u);
  EXPECT_EQ(std::max(note->selection->start, note->selection->end), 3u);
}

// The navigation buttons as drawn, left to right: the items of their painted 30 × 30 size.
std::vector<quillmar::testing::DrawnItem> nav_buttons_drawn(const quillmar::testing::Drawing& frame) {
  std::vector<quillmar::testing::DrawnItem> out;
  for (const auto& item : frame.items) {
    // The buttons are 26 and painted 2 larger on each side, which makes 30. The comparison is
    // exact, so another size or scale gives an empty list; the callers check for eight before they
    // use an index.
    if (item.rect.width() == 30 && item.rect.height() == 30) out.push_back(item);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rect.min.x < b.rect.min.x; });
  return out;
}

// In the window at its minimum width and narrower (a window manager may not keep to the
// minimum), every navigation button, the account menu's last, lies inside the toolbar: the
// search box gives way, and only there; it keeps clear of the buttons.
TEST(ToolbarWidthTest, EveryButtonStaysInsideTheToolbarAtTheMinimumWidthAndBelow) {
  // The first argument is the room inside the toolbar, 28 less than the window: 1046 gives 1018
  // and 1000 gives 972. At 972 the box loses the missing 46. One button fewer frees 26 + 22 = 48,
  // more than those 46, so the box is whole again. At 300 the box stops at its minimum width.
  EXPECT_EQ(tb::search_box_width(1018, 8), 380) << "a window of 1046 holds the whole box";
  EXPECT_EQ(tb::search_box_width(1400, 8), 380);
  EXPECT_EQ(tb::search_box_width(972, 8), 380 - 46);
  EXPECT_EQ(tb::search_box_width(972, 7), 380) << "seven buttons leave the room of one more";
  EXPECT_EQ(tb::search_box_width(300, 8), tb::kSearchBoxMinWidth);
  for (const float window_width : {1400.0f, 1046.0f, 1000.0f}) {
    // The window's toolbar panel keeps 14 inside each side, the harness's window 8: the
    // harness is 12 narrower than the window it stands for.
    HarnessOptions o;
    // For a window of 1400 this gives 1388, and 8 inside each side leaves 1372, the same as 1400
    // less 14 on each side. The height of 90 is the strip tests' as well.
    o.display_size = ImVec2(window_width - 12, 90);
    FrameHarness harness(o);
    const auto frame = harness.draw(view, base_state());
    const float right = window_width - 12 - 8;
    const auto nav = nav_buttons_drawn(frame);
    ASSERT_EQ(nav.size(), 8u) << window_width;
    for (const auto& button : nav) {
      EXPECT_LE(button.rect.max.x, right) << window_width << ": a button at " << button.rect.min.x;
    }
    const auto field = std::find_if(frame.items.begin(), frame.items.end(), [](const auto& item) {
      // The lower bound is 40 here because the field may be narrowed; it still keeps out the
      // buttons of 30. The upper bound keeps out the strip's own item, which spans the toolbar.
      return item.rect.width() > 40 && item.rect.height() >= 30 && item.rect.width() < 400;
    });
    ASSERT_NE(field, frame.items.end()) << window_width;
    EXPECT_LT(field->rect.max.x, nav.front().rect.min.x) << window_width << ": the field runs under the buttons";
  }
}

// Counts what the drag strip asks of the window and keeps its regions, as the native
// window does for its hit test.
struct FakeWindow : widgets::WindowControls {
  int maximised = 0;
  int moves = 0;
  // Areas are noted while the toolbar draws and answer a hit test only after they are published,
  // which the strip tests' draw() does after each frame.
  widgets::DragRegions regions;
  void toggle_maximised() override { ++maximised; }
  void start_move() override { ++moves; }
  void note_drag_region(const widgets::DragStripArea& area) override { regions.note(area); }
};

// The toolbar in a window 1400 wide whose strip moves `window`.
class ToolbarStripTest : public ::testing::Test {
 protected:
  // The options come from a static function, since the harness is built from them before the
  // fixture is complete.
  ToolbarStripTest() : harness_(options()) {}
  static HarnessOptions options() {
    HarnessOptions o;
    o.display_size = ImVec2(1400, 90);
    return o;
  }
  // Strip tests draw through here and not through the harness directly: publishing after the frame
  // is what makes the regions match the controls just drawn. The local `view` hides the function
  // of that name and passes the fake window along.
  quillmar::testing::Frame<rq::RequestQueue> draw(const tb::ToolbarState& state, const Script& script = {}) {
    auto view = [this](const tb::ToolbarState& s, rq::RequestQueue& q) { draw_toolbar(s, q, &window_); };
    auto frame = harness_.draw<rq::RequestQueue>(view, state, script);
    window_.regions.publish(*harness_.context());
    return frame;
  }
  static std::vector<quillmar::testing::DrawnItem> nav_items(const quillmar::testing::Drawing& frame) {
    return nav_buttons_drawn(frame);
  }
  // Half a point inside the upper edge is surely on the control but as far up as it goes, where
  // the strip would be most likely to win the pointer.
  static ImVec2 top_edge(const quillmar::testing::Rect& r) { return {r.centre().x, r.min.y + 0.5f}; }

  // The order of the members matters: the language is set before the harness is built, and the
  // window outlives the harness because members are destroyed in reverse.
  quillmar::testing::EnglishInterface english_;
  FakeWindow window_;
  FrameHarness harness_;
};

TEST_F(ToolbarStripTest, TheHitTestAnswersDraggableOnlyOverTheStripsEmptyStretches) {
  auto state = base_state();
  state.chips = {chip(tb::ChipKind::Search, "搜索: dog", {0x11, 0x22, 0x33, 0xFF})};
  const auto frame = draw(state);
  // The harness draws inside its window's padding of 8: the toolbar's content runs from 8
  // to 82 and the strip to 8 below its middle. The strip's own item spans the toolbar;
  // every other item is a control.
  const float strip_bottom = (8.0f + 82.0f) / 2 + 8;
  std::vector<const quillmar::testing::DrawnItem*> controls;
  for (const auto& item : frame.items) {
    // The strip's bottom is (8 + 82) / 2 + 8 = 53. Items that start lower belong to the chip row,
    // and the one wider than 1000 is the strip itself.
    if (item.rect.width() < 1000 && item.rect.min.y < strip_bottom) controls.push_back(&item);
  }
  const auto nav = nav_items(frame);
  ASSERT_EQ(nav.size(), 8u);
  ASSERT_GE(controls.size(), nav.size() + 7 + 3) << "the buttons, the seven logo letters, the search box's three";
  for (const auto* item : controls) {
    for (const ImVec2 at : {item->rect.centre(), top_edge(item->rect)}) {
      // A tall control can have its centre below the strip. The answer there is no for another
      // reason, so the point would prove nothing.
      if (at.y >= strip_bottom) continue;
      EXPECT_FALSE(window_.regions.draggable(at)) << "an item at " << at.x << "," << at.y;
    }
  }
  // The search box's margins beside its field are the box's too.
  const quillmar::testing::DrawnItem* field = nullptr;
  for (const auto& item : frame.items) {
    if (item.rect.width() > 150 && item.rect.height() >= 30 && item.rect.width() < 1000) field = &item;
  }
  ASSERT_TRUE(field);
  EXPECT_FALSE(window_.regions.draggable(ImVec2(field->rect.max.x + 6, field->rect.centre().y)));
  const struct {
    ImVec2 at;
    const char* where;
  } empty[] = {
      {{(nav.front().rect.min.x + field->rect.max.x + 12) / 2, 40}, "between the search box and the buttons"},
      {{(nav[0].rect.max.x + nav[1].rect.min.x) / 2, 40}, "between two buttons"},
      {{nav.back().rect.max.x + 60, 40}, "right of the buttons"},
      {{nav[3].rect.centre().x, 12}, "above the buttons"},
      {{205, 40}, "between the logo and the search box"},
  };
  for (const auto& e : empty) EXPECT_TRUE(window_.regions.draggable(e.at)) << e.where;
  EXPECT_FALSE(window_.regions.draggable(ImVec2(40, 20))) << "the first 76 points are the window's own";
  EXPECT_FALSE(window_.regions.draggable(ImVec2(nav[3].rect.centre().x, strip_bottom + 2))) << "below the strip";
}

TEST_F(ToolbarStripTest, AButtonShowsItsTooltipWhenHoveredAndTakesAClickAtItsTopEdge) {
  const auto state = base_state();
  const auto nav = nav_items(draw(state));
  ASSERT_EQ(nav.size(), 8u);
  const auto& settings = nav[6];
  for (const ImVec2 at : {settings.rect.centre(), top_edge(settings.rect)}) {
    auto frame = draw(state, Script().move_to(at));
    ASSERT_TRUE(frame.hits.hovered) << at.y;
    // Compares ids, because the strip lies under the button and both contain the point; the one
    // that has the pointer must be the button.
    EXPECT_EQ(frame.hits.hovered->id, settings.id) << "the button, not the drag strip, has the pointer at " << at.y;
    EXPECT_TRUE(frame.text(i18n::translate("设置"))) << "the tooltip without a click at " << at.y;
    frame = draw(state, Script().click(at));
    const auto requests = toolbar_requests(frame.requests);
    const auto* pressed = find_request<rq::PressNavButton>(requests);
    ASSERT_TRUE(pressed) << at.y;
    EXPECT_EQ(pressed->kind, tb::NavKind::Settings);
    // A click on the button must not start moving the window as well.
    EXPECT_EQ(window_.moves, 0);
  }
}

TEST_F(ToolbarStripTest, ButtonsWithoutTheirWindowAreDisabledAndSayWhy) {
  const auto state = base_state();
  const auto nav = nav_items(draw(state));
  ASSERT_EQ(nav.size(), 8u);
  const struct {
    std::size_t index;
    std::string_view reason;
  } cases[] = {{0, tb::kPluginsNotReady},
               {1, tb::kEditorNotReady},
               {2, tb::kMetadataTranslationNotReady},
               {3, tb::kAiVoiceNotReady}};
  for (const auto& c : cases) {
    // The index runs along the buttons from left to right and is used for the name below too, so
    // the drawn order and that of nav_buttons(true) have to agree.
    const auto& button = nav[c.index];
    auto frame = draw(state, Script().move_to(button.rect.centre()));
    EXPECT_TRUE(frame.text(i18n::translate(c.reason))) << c.reason;
    EXPECT_TRUE(frame.text(i18n::translate(tb::nav_label(tb::nav_buttons(true)[c.index])))) << "its name above it";
    frame = draw(state, Script().click(top_edge(button.rect)));
    EXPECT_TRUE(frame.text(i18n::translate(c.reason))) << "still said after a click: " << c.reason;
    // The press has to be held back by the view: a disabled button shows its reason and sends no
    // request.
    EXPECT_FALSE(find_request<rq::PressNavButton>(toolbar_requests(frame.requests))) << c.reason;
  }
  // With the toolbar's tooltips off the reason stays; the name goes.
  auto quiet = state;
  quiet.nav.tooltips_enabled = false;
  const auto frame = draw(quiet, Script().move_to(nav[0].rect.centre()));
  EXPECT_TRUE(frame.text(i18n::translate(tb::kPluginsNotReady)));
  EXPECT_FALSE(frame.text(i18n::translate("插件")));
  // A button whose window is there works.
  auto ready = state;
  // Only the plugins' flag is set, so this button alone changes from its reason to a working
  // press.
  ready.nav.plugins_ready = true;
  auto pressed = draw(ready, Script().click(nav[0].rect.centre()));
  EXPECT_FALSE(pressed.text(i18n::translate(tb::kPluginsNotReady)));
  const auto presses = toolbar_requests(pressed.requests);
  const auto* press = find_request<rq::PressNavButton>(presses);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->kind, tb::NavKind::Plugins);
}

TEST_F(ToolbarViewTest, ADoubleClickInTheUpperHalfMaximisesButNotOnTheChipRowOrTheWindowButtons) {
  auto state = base_state();
  FakeWindow window;
  // Passes a fake window, which the fixture's own drawing function does not, so that the double
  // click has something to maximise.
  auto with_window = [&window](const tb::ToolbarState& s, rq::RequestQueue& q) { draw_toolbar(s, q, &window); };
  HarnessOptions options;
  options.display_size = ImVec2(1400, 90);
  FrameHarness harness(options);
  (void)harness.draw<rq::RequestQueue>(with_window, state, Script().double_click(ImVec2(1200, 20)));
  // The count is never reset: the two later checks expect it to stay at 1, which means that their
  // clicks added nothing. In a toolbar 90 tall the strip ends at 53, so y 20 is on it and y 80 is
  // not.
  EXPECT_EQ(window.maximised, 1);
  (void)harness.draw<rq::RequestQueue>(with_window, state, Script().double_click(ImVec2(1200, 80)));
  EXPECT_EQ(window.maximised, 1) << "the lower half is not the strip";
  (void)harness.draw<rq::RequestQueue>(with_window, state, Script().double_click(ImVec2(40, 20)));
  EXPECT_EQ(window.maximised, 1) << "the first 76 points are the window's own";
}

TEST_F(ToolbarViewTest, ADisabledSelectedIconButtonWearsItsDisabledFill) {
  style::ResolvedStyle s;
  // Three fills that cannot be mistaken for each other, so the colour drawn tells which rule won.
  s.fill = theme::Color32{10, 10, 10, 255};
  s.selected_fill = theme::Color32{0, 0, 200, 255};
  s.disabled_fill = theme::Color32{90, 90, 90, 255};
  auto body = [&](bool disabled) {
    return [&s, disabled](const int&, rq::RequestQueue&) { (void)icon_button_styled(icons::Icon::Gear, s, true, disabled); };
  };
  auto frame = harness_.draw<rq::RequestQueue>(body(true), 0);
  ASSERT_FALSE(frame.rects.empty());
  // The button's fill is the last rectangle drawn. It is selected in both runs; disabled has to
  // win over selected here, and the selected fill shows only once the button is enabled.
  EXPECT_EQ(frame.rects.back().colour, IM_COL32(90, 90, 90, 255));
  EXPECT_EQ(frame.rects.back().rect.width(), 30) << "the 26-point button painted 2 larger on each side";
  frame = harness_.draw<rq::RequestQueue>(body(false), 0);
  EXPECT_EQ(frame.rects.back().colour, IM_COL32(0, 0, 200, 255));
}

}  // namespace
}  // namespace quillmar::views::toolbar
