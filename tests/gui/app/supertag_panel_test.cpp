// The SuperTag side panel drawn headless over a generated library with the real backend:
// a pill click tags the selection in edit mode (lit once every selected sound carries it)
// and scopes the list in filter mode; categories collapse; "+" opens the add-tag prompt; a
// pill dragged within its category reorders the vocabulary and glides into place, a slow
// drag does nothing; a row's drag is left alone; secondary clicks open the tag, category
// and area menus, whose choices reach the library, and stay open through the click that
// opened them; a new category is scrolled into view; a library that refuses writes leaves
// rows and vocabulary as they were.
#include "gui/app/supertag_panel_actions.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/inspector_supertags.h"
#include "gui/app/list_reload.h"
#include "gui/app/supertag_actions.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/confirmations.h"
#include "gui/app/context_menu_tag_actions.h"
#include "gui/models/glass_backdrop.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

using quillmar::testing::DrawnItem;
using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;
namespace cm = context_menu;

using quillmar::testing::NoRequests;

// Each category covers its own case. Sfx has three pills and can be reordered, Empty has a header
// but no pill, and Amb has a single pill that cannot be dragged. "rise" has the colour word "red"
// instead of a hex value, so it tests the fallback to the theme's accent colour.
supertag_config::SuperTagConfig panel_test_config() {
  supertag_config::SuperTagConfig config;
  config.color_palette = {"#FF7E79", "#00D2A9"};
  config.categories = {{"Sfx", {{"whoosh", "#CE5242"}, {"hit", "#5A79BA"}, {"rise", "red"}}},
                       {"Empty", {}},
                       {"Amb", {{"room", "#008899"}}}};
  return config;
}

class SuperTagPanelTest : public testing::LibraryAppTest {
 protected:
  // Tests address rows 0 to 2 by index, so the list has to be loaded with at least three rows
  // before any of them runs. The vocabulary and the blank row tags are then put straight into the
  // app's state, so a tag found on a row later was put there by the test itself.
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look_and_one_tab();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 50, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 3u);
    app().supertag = panel_test_config();
    // Only the rows in memory are blanked here; nothing is written to the library.
    for (std::size_t r = 0; r < 3; ++r) app().list.rows[r].super_tag = "";
  }

  // Runs the script against the panel alone, in a child 300 wide and 700 high, tall enough to show
  // all three test categories without scrolling. The context menu is not drawn here, so a menu
  // opened by one click does not catch the next one.
  Frame<NoRequests> draw(const Script& script = {}) {
    return harness.draw<NoRequests>(
        [this](const int&, NoRequests&) {
          ImGui::BeginChild("side", {300.0f, 700.0f});
          draw_supertag_panel(app());
          ImGui::EndChild();
        },
        0, script);
  }

  // Sets the path set, the selection order and the selected index together so that they agree:
  // select({0, 1}) gives two paths in that order and index 0, and an empty list leaves no index.
  // Each number must be a valid row, since it is used as an index unchecked.
  void select(const std::vector<std::size_t>& rows) {
    app().list.selected_paths.clear();
    app().list.selection_order.clear();
    for (auto r : rows) {
      app().list.selected_paths.insert(app().list.rows[r].path);
      app().list.selection_order.push_back(app().list.rows[r].path);
    }
    app().list.selected_index = rows.empty() ? std::nullopt : std::optional<std::size_t>(rows.front());
  }

  // Reads the library and not the row, so a test can tell a write that was stored from a change
  // made only to the list in memory.
  std::string stored_tags(std::size_t row) { return stored_tags_of(app().list.rows[row].path); }
  // For use after an action that may reload the list, when a row number may no longer mean the
  // same sound.
  std::string stored_tags_of(const std::string& path) { return stored_super_tag(path); }

  // The trigger aborts every UPDATE of the assets table with the message "read-only", which a test
  // can look for in the notice shown to the user. Reads still work. Tags a test needs in the
  // library must be written before this call, because the trigger stays in place afterwards.
  void refuse_writes() {
    auto made = fixture_->db()->with_connection([](const db::Connection& conn) -> Result<void> {
      return conn.exec("CREATE TRIGGER refuse_panel_writes BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    });
    ASSERT_TRUE(made) << made.error();
  }

  // Gives the tags in vocabulary order, which is what the reorder tests compare. An unknown
  // category and one without tags both give an empty list.
  std::vector<std::string> tag_names(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& c : app_->supertag.categories) {
      if (c.name != category) continue;
      for (const auto& t : c.tags) out.push_back(t.name);
    }
    return out;
  }

  // One harness serves the whole test, so input and panel state carry over from one draw to the
  // next: a button pressed in one script can be released in a later one.
  FrameHarness harness{HarnessOptions{.display_size = ImVec2(1000, 800), .add_fonts = {}}};
};

// The header whose label ends with the category's name.
const DrawnItem* header_of(const Frame<NoRequests>& f, const std::string& name) {
  // The height of 26 tells a header from a pill, which is 20 high. The result points into the
  // frame, so the frame has to outlive it. It is null when no such header was drawn, which is also
  // how a category scrolled out of view shows.
  for (const auto& item : f.items) {
    if (item.label.size() >= name.size() && item.label.ends_with(name) && item.rect.height() == 26.0f) return &item;
  }
  return nullptr;
}

// The "+" pills: 20 × 20 and without text.
std::vector<DrawnItem> add_pills_of(const Frame<NoRequests>& f) {
  // Returns copies in drawing order, one per open category, so a caller may pass a temporary frame
  // and index the result by category.
  std::vector<DrawnItem> out;
  for (const auto& item : f.items) {
    if (item.label.empty() && item.rect.width() == 20.0f && item.rect.height() == 20.0f) out.push_back(item);
  }
  return out;
}

// A click adds the tag to all selected sounds when some lack it and removes it when all have it.
// Both directions are checked in the rows and in the library, since either could change without
// the other.
TEST_F(SuperTagPanelTest, EditModeTagsTheSelectionAndLightsThePill) {
  select({0, 1});
  auto first = draw();
  const DrawnItem* whoosh = first.item("whoosh");
  ASSERT_NE(whoosh, nullptr) << first.all_text();
  EXPECT_FLOAT_EQ(whoosh->rect.height(), 20.0f);
  EXPECT_EQ(first.fill_at(whoosh->rect.centre()), IM_COL32(0xCE, 0x52, 0x42, 255));
  const DrawnItem* rise = first.item("rise");
  ASSERT_NE(rise, nullptr);
  const auto accent = supertag::panel_colors(app().theme.theme).accent;
  // "red" does not parse as a pill colour, so the pill is filled with the accent.
  EXPECT_EQ(first.fill_at(rise->rect.centre()), IM_COL32(accent.r, accent.g, accent.b, 255)) << "unreadable: accent";

  // Filled in beforehand so that the click has something to clear; an empty value would pass the
  // check below without proving anything.
  app().inspector.detail_fields = inspector::DetailFields{app().list.rows[0].path, {}};
  draw(Script().click(whoosh->rect.centre()));
  EXPECT_FALSE(app().inspector.detail_fields) << "the inspector reads the sound again";
  EXPECT_EQ(app().list.rows[0].super_tag, "Sfx/whoosh");
  EXPECT_EQ(app().list.rows[1].super_tag, "Sfx/whoosh");
  EXPECT_EQ(stored_tags(1), "Sfx/whoosh");
  // The lit fill is read from a new frame drawn after the click, when both rows already carry the
  // tag. It is the pill's own colour mixed by 0.08, not a separate highlight colour.
  const auto lit = draw();
  const auto lighter = supertag::mix_color({0xCE, 0x52, 0x42, 255}, 0.08f);
  EXPECT_EQ(lit.fill_at(lit.item("whoosh")->rect.centre()), IM_COL32(lighter.r, lighter.g, lighter.b, 255));
  // The same click again takes the tag off every selected sound.
  draw(Script().click(whoosh->rect.centre()));
  EXPECT_EQ(app().list.rows[0].super_tag, "");
  EXPECT_EQ(stored_tags(0), "");
  EXPECT_FALSE(app().list.scope) << "edit mode never scopes";
}

// A pill's hover text names its category and tag as the pills and headers read them: in the
// window's language, not as the library stores them.
TEST_F(SuperTagPanelTest, APillsHoverTextReadsInTheWindowsLanguage) {
  // Holds the English interface for the length of the test, so the Chinese names in the vocabulary
  // are drawn translated while the stored ones stay as they are.
  quillmar::testing::EnglishInterface english;
  app().supertag.categories = {{"音乐", {{"流行", "#CE5242"}}}};
  select({0});
  const auto first = draw();
  const DrawnItem* pop = first.item("Pop");
  ASSERT_NE(pop, nullptr) << first.all_text();
  // The pointer rests on the pill for a second frame, so that the hover is established by the time
  // the returned frame is drawn.
  const auto hovered = draw(Script().move_to(pop->rect.centre()).move_to(pop->rect.centre()));
  // The tooltip may be drawn in several pieces of text, so all pieces from its window are joined
  // before comparing.
  std::string tip;
  for (const auto& text : hovered.texts) {
    if (text.window.starts_with("##Tooltip")) tip += text.text;
  }
  EXPECT_EQ(tip, "Music/Pop") << hovered.all_text();
}

// Covers both modes in one run: the same pill click that tags in edit mode must only set the
// list's scope here.
TEST_F(SuperTagPanelTest, FilterModeScopesAndHidesThePlus) {
  auto edit = draw();
  EXPECT_EQ(add_pills_of(edit).size(), 3u) << "one + per category, the empty one too";
  ASSERT_GE(edit.items.size(), 2u);
  // The mode buttons have no label to search for, so they are taken as the last two items drawn,
  // edit before filter. The checks on height, width and position that follow confirm the right
  // items were picked.
  const DrawnItem filter_button = edit.items.back();
  const DrawnItem edit_button = edit.items[edit.items.size() - 2];
  EXPECT_FLOAT_EQ(filter_button.rect.height(), 28.0f);
  EXPECT_NEAR(filter_button.rect.width(), edit_button.rect.width(), 0.5f);
  EXPECT_GT(filter_button.rect.min.x, edit_button.rect.max.x);

  draw(Script().click(filter_button.rect.centre()));
  EXPECT_TRUE(app().supertag_filter_mode);
  auto filter = draw();
  EXPECT_TRUE(add_pills_of(filter).empty());
  // The empty category's pill row: "+" alone in edit mode, nothing (no space) in filter mode.
  const auto gap = [](const Frame<NoRequests>& f) {
    // Measures from the bottom of the Empty header to the top of the next one. In edit mode the
    // 20-point "+" and its spacing push this above 40; in filter mode the row is gone and it stays
    // below 30.
    return header_of(f, "Amb")->rect.min.y - header_of(f, "Empty")->rect.max.y;
  };
  ASSERT_NE(header_of(filter, "Empty"), nullptr);
  EXPECT_LT(gap(filter), 30.0f);
  EXPECT_GT(gap(edit), 40.0f);
  // A sound is selected so that a click wrongly treated as tagging would show on row 0.
  select({0});
  draw(Script().click(filter.item("hit")->rect.centre()));
  ASSERT_TRUE(app().list.scope);
  EXPECT_TRUE(app().list.scope->super_tags);
  EXPECT_EQ(app().list.rows[0].super_tag.value_or(""), "") << "filter mode tags nothing";
  // The button's position from the edit-mode frame is used again: the mode buttons stay put
  // although the rows above them take less space in filter mode.
  draw(Script().click(edit_button.rect.centre()));
  EXPECT_FALSE(app().supertag_filter_mode);
}

// Collapsing is remembered by category name, and a second click on the header undoes it.
TEST_F(SuperTagPanelTest, CategoriesCollapseAndThePlusPrompts) {
  auto open = draw();
  const DrawnItem* sfx = header_of(open, "Sfx");
  ASSERT_NE(sfx, nullptr) << open.all_text();
  ASSERT_NE(open.item("whoosh"), nullptr);
  draw(Script().click(sfx->rect.centre()));
  EXPECT_TRUE(app().supertag_collapsed.contains("Sfx"));
  auto closed = draw();
  EXPECT_EQ(closed.item("whoosh"), nullptr);
  EXPECT_NE(closed.item("room"), nullptr);
  // A collapsed category hides its "+" along with its pills, so three become two.
  EXPECT_EQ(add_pills_of(closed).size(), 2u);
  draw(Script().click(header_of(closed, "Sfx")->rect.centre()));
  EXPECT_FALSE(app().supertag_collapsed.contains("Sfx"));

  const auto pluses = add_pills_of(draw());
  ASSERT_EQ(pluses.size(), 3u);
  // The pills come in category order, Sfx, Empty, Amb, so index 2 must open a prompt aimed at Amb.
  draw(Script().click(pluses[2].rect.centre()));
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->kind, TextPromptKind::AddSuperTag);
  EXPECT_EQ(app().text_prompt->target, "Amb");

  app().supertag.categories.clear();
  auto none = draw();
  for (const auto& item : none.items) {
    EXPECT_NE(item.rect.height(), 20.0f) << "no pill";
    EXPECT_NE(item.rect.height(), 26.0f) << "no header";
  }
  // The line is recognised by its colour, which keeps the check independent of the wording and the
  // interface language.
  const auto label = supertag::panel_colors(app().theme.theme).section_label;
  EXPECT_TRUE(std::any_of(none.texts.begin(), none.texts.end(), [&](const auto& t) {
    return t.colour == IM_COL32(label.r, label.g, label.b, label.a);
  })) << "the empty-state line";
}

// A category made from the menu goes last: the panel scrolls it into view, once (the user
// scrolls freely afterwards).
TEST_F(SuperTagPanelTest, ANewCategoryIsScrolledIntoView) {
  // The same panel in a child only 260 high, so its content overflows and has to scroll. The plain
  // draw helper would show every category at once and prove nothing.
  auto short_panel = [this](const Script& script) {
    return harness.draw<NoRequests>(
        [this](const int&, NoRequests&) {
          ImGui::BeginChild("side", {300.0f, 260.0f});
          draw_supertag_panel(app());
          ImGui::EndChild();
        },
        0, script);
  };
  const auto before = short_panel(Script{});
  ASSERT_NE(header_of(before, "Sfx"), nullptr) << before.all_text();
  ASSERT_EQ(header_of(before, "Amb"), nullptr) << "the last category starts below the fold";

  // A target with an empty category name stands for the blank area of the panel. Menu entries are
  // identified by their Chinese text, whatever language the window shows.
  super_tag_menu_action(app(), cm::MenuKind::SuperTagCategory, cm::target::SuperTagCategory{},
                        {cm::ActKind::Entry, "新建分类"});
  ASSERT_TRUE(app().text_prompt);
  app().text_prompt->text = "Foley";
  confirm_text_prompt(app());
  ASSERT_EQ(app().supertag.categories.back().name, "Foley");
  // A single frame has to be enough both to scroll to the new header and to clear the request; a
  // request left set would pull the panel back on every later frame.
  const auto made = short_panel(Script{});
  EXPECT_NE(header_of(made, "Foley"), nullptr) << made.all_text();
  EXPECT_FALSE(app().supertag_reveal_category) << "once";
}

// The pointer has to move more than 3 points in a frame to start a drag. Once one has started, the
// release must count as a drop and not as a click on the pill.
TEST_F(SuperTagPanelTest, DraggingAPillReordersItsCategoryAndSettles) {
  select({0});  // a click would tag it
  auto first = draw();
  const auto whoosh = first.item("whoosh")->rect;
  const auto rise = first.item("rise")->rect;
  const ImVec2 grab = whoosh.centre();
  const float y = grab.y;
  // The pill is carried past the right edge of "rise", the last pill, so it is inserted at the
  // end: whoosh, hit, rise becomes hit, rise, whoosh. The first moves of 10 and 30 points are well
  // above the drag threshold.
  draw(Script().press(grab).move_to({grab.x + 10, y}).move_to({grab.x + 40, y}).move_to({rise.max.x + 20, y})
           .move_to({rise.max.x + 22, y}).release({rise.max.x + 22, y}));
  EXPECT_EQ(tag_names("Sfx"), (std::vector<std::string>{"hit", "rise", "whoosh"}));
  EXPECT_EQ(app().list.rows[0].super_tag.value_or(""), "") << "a drop is not a click";
  ASSERT_TRUE(app().results.super_tag_pill_drag);
  // Copied because the frames drawn below clear the original once the glide is over. A drop that
  // changes the order keeps the drag record alive with settling set, and the glide runs from it.
  const auto settle = *app().results.super_tag_pill_drag;
  EXPECT_EQ(settle.kind, supertag::PANEL_DRAG_KIND);
  EXPECT_EQ(settle.owner, "Sfx");
  EXPECT_TRUE(settle.drag.settling);
  int frames = 0;
  // The limit of 120 frames turns a glide that does not end into a failed check instead of an
  // endless loop.
  while (app().results.super_tag_pill_drag && frames < 120) {
    draw();
    ++frames;
  }
  EXPECT_FALSE(app().results.super_tag_pill_drag) << "the glide ends";
  auto after = draw();
  EXPECT_GT(after.item("whoosh")->rect.min.x, after.item("rise")->rect.min.x);

  // Slow movement (never more than 3 points a frame) is no move: no reorder, no click.
  const auto hit = after.item("hit")->rect.centre();
  Script slow;
  slow.press(hit);
  // Twelve steps of 2 points add up to 24, far beyond 3 in total, so this shows that the threshold
  // applies to each frame and not to the whole distance.
  for (int i = 1; i <= 12; ++i) slow.move_to({hit.x + 2.0f * i, hit.y});
  slow.release({hit.x + 24, hit.y});
  draw(slow);
  EXPECT_EQ(tag_names("Sfx"), (std::vector<std::string>{"hit", "rise", "whoosh"}));
  EXPECT_FALSE(app().results.super_tag_pill_drag);
  EXPECT_EQ(app().list.rows[0].super_tag.value_or(""), "");

  // Dropped back on its own place: the vocabulary reports no change and nothing glides.
  draw(Script().press(hit).move_to({hit.x + 30, hit.y}).move_to({hit.x + 70, hit.y}).move_to(hit).move_to(hit).release(hit));
  EXPECT_EQ(tag_names("Sfx"), (std::vector<std::string>{"hit", "rise", "whoosh"}));
  EXPECT_FALSE(app().results.super_tag_pill_drag);
  EXPECT_EQ(app().list.rows[0].super_tag.value_or(""), "") << "no click either";
}

// The list's rows and this panel share one drag record, told apart by its kind, with the owner
// being a sound's path or a category name. The panel must not take over, change or clear a record
// that belongs to a row.
TEST_F(SuperTagPanelTest, ARowsDragIsLeftAloneAndSingleTagsDoNotDrag) {
  asset_list::SuperTagPillDrag row_drag;
  row_drag.owner = app().list.rows[0].path;
  row_drag.kind = 0;
  row_drag.drag.key = "x";
  app().results.super_tag_pill_drag = row_drag;
  auto first = draw();
  const auto grab = first.item("whoosh")->rect.centre();
  // A movement that would reorder Sfx if the record were free.
  draw(Script().press(grab).move_to({grab.x + 40, grab.y}).move_to({grab.x + 140, grab.y}).release({grab.x + 140, grab.y}));
  EXPECT_EQ(app().results.super_tag_pill_drag, row_drag);
  EXPECT_EQ(tag_names("Sfx"), (std::vector<std::string>{"whoosh", "hit", "rise"}));

  // The record has to be free again, or the next check would pass just because a row's drag still
  // occupied it.
  app().results.super_tag_pill_drag.reset();
  const auto room = draw().item("room")->rect.centre();
  // The button is still held when the record is checked, since a release could already have ended
  // a drag. The 40-point move is fast enough to start one, so only the lack of a second tag
  // prevents it.
  draw(Script().press(room).move_to({room.x + 40, room.y}));
  EXPECT_FALSE(app().results.super_tag_pill_drag) << "one tag: no drag";
  draw(Script().release({room.x + 40, room.y}));
}

// The first half checks which menu and target each click chooses; the second calls the menu
// actions directly, without drawing a menu.
TEST_F(SuperTagPanelTest, SecondaryClicksOpenTheirMenusWhoseChoicesReachTheLibrary) {
  auto first = draw();
  draw(Script().click(first.item("hit")->rect.centre(), ImGuiMouseButton_Right));
  ASSERT_TRUE(app().context_menu);
  EXPECT_EQ(app().context_menu->kind, cm::MenuKind::SuperTag);
  EXPECT_EQ(app().context_menu->target, cm::MenuTarget(cm::target::SuperTag{"Sfx/hit"}));
  draw(Script().click(header_of(first, "Amb")->rect.centre(), ImGuiMouseButton_Right));
  EXPECT_EQ(app().context_menu->kind, cm::MenuKind::SuperTagCategory);
  EXPECT_EQ(app().context_menu->target, cm::MenuTarget(cm::target::SuperTagCategory{"Amb"}));
  const auto room = first.item("room")->rect;
  // A point to the right of and below the last pill hits neither pill nor header, so the menu is
  // for the area and its target has no category name.
  draw(Script().click({room.max.x + 120, room.max.y + 60}, ImGuiMouseButton_Right));
  EXPECT_EQ(app().context_menu->target, cm::MenuTarget(cm::target::SuperTagCategory{}));

  // The menus' choices: a palette colour, a deletion that reaches the sounds, a prompt.
  const cm::MenuTarget hit = cm::target::SuperTag{"Sfx/hit"};
  // The number is a zero-based palette index. The colour expected for index 1 is not one of the
  // two in the test vocabulary's color_palette, so the menu takes its colours from elsewhere.
  super_tag_menu_action(app(), cm::MenuKind::SuperTag, hit, {cm::ActKind::PaletteColor, "", 1});
  EXPECT_EQ(app().supertag.categories[0].tags[1].color, "#CE5242");
  // An index past the end of the palette leaves the colour as it was.
  super_tag_menu_action(app(), cm::MenuKind::SuperTag, hit, {cm::ActKind::PaletteColor, "", 9});
  EXPECT_EQ(app().supertag.categories[0].tags[1].color, "#CE5242") << "no seventh colour";
  const std::string path0 = app().list.rows[0].path;
  // The sound has a second tag so that the deletion can be seen to remove just its own entry from
  // the comma-separated list: "Sfx/hit,Amb/room" becomes "Amb/room".
  ASSERT_TRUE(write_asset_supertags(app(), path0, "Sfx/hit,Amb/room"));
  super_tag_menu_action(app(), cm::MenuKind::SuperTag, hit, {cm::ActKind::Entry, "删除标签"});
  EXPECT_EQ(tag_names("Sfx"), (std::vector<std::string>{"whoosh", "rise"}));
  EXPECT_EQ(stored_tags_of(path0), "Amb/room");
  EXPECT_FALSE(super_tag_menu_action(app(), cm::MenuKind::SuperTag, cm::target::Asset{"/x"},
                                            {cm::ActKind::Entry, "删除标签"}))
      << "a target of another shape does nothing";
  super_tag_menu_action(app(), cm::MenuKind::SuperTagCategory, cm::target::SuperTagCategory{"Amb"},
                               {cm::ActKind::Entry, "重命名分类"});
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->kind, TextPromptKind::RenameSuperTagCategory);
  ASSERT_TRUE(frames_until_loaded());
  // The sound is looked up by its remaining tag once the list has loaded, because its row number
  // may have changed. The row count is returned when nothing matches, and the assertion below
  // catches that.
  const std::size_t row = [&] {
    for (std::size_t i = 0; i < app().list.rows.size(); ++i) {
      if (app().list.rows[i].super_tag.value_or("") == "Amb/room") return i;
    }
    return app().list.rows.size();
  }();
  ASSERT_LT(row, app().list.rows.size());
  // The inspector's pill menu opens on the window's one menu and removes the sound's tag.
  carry_out_supertag_request(app(), supertag::OpenSuperTagRowMenu{{cm::target::AssetSuperTag{app().list.rows[row].path, "Amb/room"},
                                                                    10.0f, 20.0f, cm::MenuKind::AssetSuperTag}});
  ASSERT_TRUE(app().context_menu);
  EXPECT_EQ(app().context_menu->kind, cm::MenuKind::AssetSuperTag);
  EXPECT_TRUE(super_tag_menu_action(app(), cm::MenuKind::AssetSuperTag,
                                           cm::target::AssetSuperTag{app().list.rows[row].path, "Amb/room"},
                                           {cm::ActKind::Entry, "删除"}));
  EXPECT_EQ(app().list.rows[row].super_tag, "");
}

// The panel and the window's one menu drawn in the same frames, as the window draws them
// (its menus wait for their backdrop's screenshot first): the secondary click that opens a
// menu while the panel draws leaves it open with its entries (the menu's step took it for
// one opened earlier, and the same click closed it).
TEST_F(SuperTagPanelTest, ASecondaryClickOpensItsMenuInTheFramesThatDrawIt) {
  quillmar::testing::EnglishInterface english;
  // The screenshot setting outlives this test, so a destructor puts it back and drops the waiting
  // requests even when an assertion leaves the test early.
  struct ReadBack {
    ReadBack() { glass::thread_screenshots().enabled = true; }
    ~ReadBack() {
      glass::thread_screenshots().take_requests();
      glass::thread_screenshots().enabled = false;
    }
  } read_back;
  // The library and the row in memory are given the same tag, so the inspector has a pill to show
  // for the selected sound.
  ASSERT_TRUE(write_asset_supertags(app(), app().list.rows[0].path, "Amb/room"));
  app().list.rows[0].super_tag = "Amb/room";
  select({0});
  // The order within the frame matters: the panel and the inspector handle the click and open the
  // menu, then the menu step runs and sees that same click. Drawing the menu in a separate frame
  // would not exercise this.
  auto with_menu = [this](const Script& script) {
    return harness.draw<NoRequests>(
        [this](const int&, NoRequests&) {
          ImGui::BeginChild("side", {300.0f, 700.0f});
          draw_supertag_panel(app());
          ImGui::EndChild();
          ImGui::SameLine();
          ImGui::BeginChild("details", {300.0f, 300.0f});
          draw_inspector_supertags(app());
          ImGui::EndChild();
          draw_context_menu_step(app());
        },
        0, script);
  };
  const auto first = with_menu(Script{});
  // The panel is the left 300 points, the inspector's tags beside it.
  auto first_item = [&](bool in_inspector, auto&& wanted) -> const DrawnItem* {
    for (const auto& item : first.items) {
      if ((item.rect.min.x > 300.0f) == in_inspector && wanted(item)) return &item;
    }
    return nullptr;
  };
  auto labelled = [](std::string_view label) { return [label](const DrawnItem& i) { return i.label == label; }; };
  const DrawnItem* room = first_item(false, labelled("room"));
  const DrawnItem* tag_of_sound = first_item(true, labelled("room"));
  // The swatch is picked out by its size of 22 by 22.
  const DrawnItem* swatch =
      first_item(true, [](const DrawnItem& i) { return i.rect.width() == 22.0f && i.rect.height() == 22.0f; });
  ASSERT_TRUE(room && tag_of_sound && swatch) << first.all_text();
  struct Case {
    const char* what;
    ImVec2 at;
    cm::MenuKind kind;
    const char* entry;
  };
  const Case cases[] = {
      {"the categories' area", {room->rect.max.x + 120, room->rect.max.y + 60}, cm::MenuKind::SuperTagCategory,
       "New category"},
      {"a category's header", header_of(first, "Amb")->rect.centre(), cm::MenuKind::SuperTagCategory, "New category"},
      {"a tag's pill", room->rect.centre(), cm::MenuKind::SuperTag, "Rename tag"},
      {"the inspector's colour swatch", swatch->rect.centre(), cm::MenuKind::SuperTagColor, "Filter by this colour"},
      {"the inspector's pill of the sound's tag", tag_of_sound->rect.centre(), cm::MenuKind::AssetSuperTag, "Delete"},
  };
  for (const Case& c : cases) {
    // Each case starts without a menu; otherwise the click would also be a click outside the one
    // left by the case before.
    app().context_menu.reset();
    with_menu(Script().click(c.at, ImGuiMouseButton_Right));
    ASSERT_TRUE(app().context_menu) << c.what << ": closed by the click that opened it";
    EXPECT_EQ(app().context_menu->kind, c.kind) << c.what;
    // Without a screenshot the plain card shows after a few frames.
    auto shown = with_menu(Script{});
    // Allows up to five frames in all for the card to appear, and stops at the first that shows
    // the entry.
    for (int i = 0; i < 4 && shown.text(c.entry) == nullptr; ++i) shown = with_menu(Script{});
    EXPECT_NE(shown.text(c.entry), nullptr) << c.what << ":\n" << shown.all_text();
  }
  // A click outside the open menu puts it away.
  with_menu(Script().click({990, 790}));
  EXPECT_FALSE(app().context_menu);
}

// Rows and vocabulary may change only after the library has accepted the write, so a refusal must
// leave both as they were and tell the user why.
TEST_F(SuperTagPanelTest, ARefusedWriteLeavesRowsAndVocabulary) {
  // Written while the library still accepts updates. Some sound has to carry Sfx/hit, so that
  // deleting the tag or its category needs an update of the assets table for the trigger to
  // refuse.
  ASSERT_TRUE(write_asset_supertags(app(), app().list.rows[0].path, "Sfx/hit"));
  app().list.rows[0].super_tag = "Sfx/hit";
  select({0, 1});
  refuse_writes();
  const auto before = app().supertag;
  auto first = draw();
  draw(Script().click(first.item("whoosh")->rect.centre()));
  EXPECT_EQ(app().list.rows[0].super_tag, "Sfx/hit");
  EXPECT_EQ(app().list.rows[1].super_tag, "");
  ASSERT_TRUE(app().search_notice);
  // The trigger's own message must reach the notice.
  EXPECT_NE(app().search_notice->find("read-only"), std::string::npos) << *app().search_notice;
  const std::string path0 = app().list.rows[0].path;
  super_tag_menu_action(app(), cm::MenuKind::SuperTag, cm::target::SuperTag{"Sfx/hit"},
                               {cm::ActKind::Entry, "删除标签"});
  super_tag_menu_action(app(), cm::MenuKind::SuperTagCategory, cm::target::SuperTagCategory{"Sfx"},
                               {cm::ActKind::Entry, "删除分类"});
  EXPECT_TRUE(app().supertag == before) << "the vocabulary stays";
  EXPECT_EQ(stored_tags_of(path0), "Sfx/hit");
}

}  // namespace
}  // namespace quillmar::app
