// The context menus' popups drawn headless: the sticky submenus of the database menu and
// the hover submenu of a sound's menu open and close by where the pointer is; the column
// chooser shows its section by the columns, toggles a column and stays open until a click
// lands outside; what its buttons do to the columns; placement at the screen's edges; the
// sidebar trees' menus in their registry style and metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "gui/app/context_menu_actions.h"
#include "gui/app/context_menu_columns.h"
#include "gui/models/glass_backdrop.h"
#include "gui/widgets/column_chooser.h"
#include "gui/style/style_registry.h"
#include "gui/widgets/context_menu_card.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/message_lines_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;
using quillmar::testing::Script;

// Fixture for the popup tests: one app and one headless frame harness, both fresh for each test.
// The app outlives each draw, so a menu opened in one call is still open, closed or changed in the
// next, and a test steps through an interaction by drawing again with another script.
class MenuPopupTest : public ::testing::Test {
 protected:
  // Runs the real menu step on the fixture's app. The two ints are the harness's own parameters
  // and go unused, because everything the step reads or changes is in app_.
  quillmar::testing::Drawing draw(const Script& script = {}) {
    return harness_.draw<int>([&](const int&, int&) { draw_context_menu_step(app_); }, 0, script);
  }
  // Puts the menu straight into the app's state, replacing any open one, so a test needs no click
  // on a toolbar button or a list row. x and y are the card's top left corner, which row_of()
  // counts from.
  void open(cm::MenuKind kind, cm::MenuTarget target, float x, float y) {
    app_.context_menu = cm::MenuState{std::move(target), x, y, kind};
  }
  // The position of the entry `label` in the menu as built now.
  std::size_t index_of(std::string_view label) {
    // Needs an open menu, since the optional is dereferenced. The entries are rebuilt from the
    // app's current facts, so the index holds only until those facts change.
    const cm::MenuFacts facts = context_menu_facts(app_, *app_.context_menu);
    const auto items = cm::build_entries(app_.context_menu->kind, app_.context_menu->target, facts);
    // Labels are compared in their Chinese source form, not as drawn. The loop stops at the last
    // entry, so a label that is not in the menu yields the last index, and an empty menu yields 0.
    std::size_t index = 0;
    while (index + 1 < items.size() && items[index].label != label) ++index;
    return index;
  }
  // The row of the entry `index` in the menu as built now: its top and height.
  std::pair<float, float> row_of(std::size_t index) {
    // Builds the same list as index_of(), so an index from there names the same entry here. Call
    // it before a click that may close the menu, as it too dereferences the open one.
    const cm::MenuFacts facts = context_menu_facts(app_, *app_.context_menu);
    const auto items = cm::build_entries(app_.context_menu->kind, app_.context_menu->target, facts);
    const auto m = widgets::menu_metrics(app_.context_menu->kind);
    // The margin is rounded before the rows are added up: a margin of 2.5 puts the first row 3
    // points below the card's top. Without the rounding the computed rows would drift from whole
    // points.
    float y = app_.context_menu->y + std::round(m.inner_margin);
    // The palette size matters because a colour row's height depends on it: 66 points for seven
    // colours in the file menu's metrics, 0 for none. Rows above the wanted one thus shift it by
    // their real heights.
    for (std::size_t i = 0; i < index; ++i) y += widgets::item_height(items[i], app_.supertag.color_palette.size(), m);
    return {y, widgets::item_height(items[index], app_.supertag.color_palette.size(), m)};
  }
  // Default state has no style registry, so menus take the glass look unless a test installs one.
  QuillmarApp app_{};
  quillmar::testing::FrameHarness harness_{};
};

TEST_F(MenuPopupTest, StickySubmenuFollowsItsRowAndCardAndRemembersItsLabel) {
  // Two libraries, the first one current, so the submenu has both a checked line and one that can
  // be chosen.
  app_.library.databases = {{"lib-a", "/a.db", 10, {}, 3, true}, {"lib-b", "/b.db", 10, {}, 4, false}};
  app_.library.current_database_name = "lib-a";
  open(cm::MenuKind::Database, cm::target::None{}, 200, 150);
  draw();
  const auto [select_y, h] = row_of(index_of("选择数据库…"));
  // 30 points inside the card's left edge at x 200, and halfway down the row.
  const ImVec2 on_row(230, select_y + h / 2);
  auto drawn = draw(Script().move_to(on_row));
  ASSERT_NE(drawn.text("lib-b"), nullptr) << drawn.all_text();
  EXPECT_NE(drawn.text("lib-a"), nullptr) << "the current database behind its check mark";
  // Into the card beside the row: no anchor under the pointer, the remembered label holds.
  const float card_x = drawn.text("lib-b")->pos.x;
  // The point is 10 points below the row's bottom edge, so the row itself can no longer keep the
  // submenu open; only the card can. card_x was copied out as a number, so replacing the drawing
  // does not affect it.
  drawn = draw(Script().move_to({card_x + 20, select_y + h + 10}));
  EXPECT_NE(drawn.text("lib-b"), nullptr);
  // Over the next entry, outside the card: closed.
  drawn = draw(Script().move_to({230, select_y + h * 1.5f}));
  EXPECT_EQ(drawn.text("lib-b"), nullptr);
  // Choosing an entry closes the menu.
  drawn = draw(Script().move_to(on_row));
  const auto* entry = drawn.text("lib-b");
  ASSERT_NE(entry, nullptr);
  // The pointer is moved onto the entry before the click at the same point, so the submenu is
  // still held open by its card when the press arrives.
  draw(Script().move_to({card_x + 20, entry->bounds.centre().y}).click({card_x + 20, entry->bounds.centre().y}));
  EXPECT_FALSE(app_.context_menu.has_value());
}

TEST_F(MenuPopupTest, HoverSubmenuIsOpenOnlyOverItsRowOrCard) {
  // One favourite folder gives the sound's menu a submenu with a name to look for.
  sidebar_tree::FavNode folder;
  folder.id = folder.name = "Foley";
  app_.sidebar.favorite_tree = {folder};
  open(cm::MenuKind::File, cm::target::Asset{"/x.wav"}, 100, 60);
  draw();
  const cm::MenuFacts facts = context_menu_facts(app_, *app_.context_menu);
  const auto items = cm::build_entries(cm::MenuKind::File, app_.context_menu->target, facts);
  // The submenu is found by its kind rather than its label, so the test does not depend on the
  // wording. It takes the first one in the list.
  const auto it = std::find_if(items.begin(), items.end(), [](const cm::Item& i) { return i.kind == cm::ItemKind::Submenu; });
  ASSERT_NE(it, items.end());
  const auto [y, h] = row_of(static_cast<std::size_t>(it - items.begin()));
  auto drawn = draw(Script().move_to({130, y + h / 2}));
  const auto* shown = drawn.text("Foley");
  ASSERT_NE(shown, nullptr) << drawn.all_text();
  // The bounds are read to build the script before the old drawing is overwritten. Look the text
  // up again in the new drawing rather than using shown after this line.
  drawn = draw(Script().move_to({shown->bounds.centre().x, shown->bounds.centre().y}));
  EXPECT_NE(drawn.text("Foley"), nullptr);
  // One row height above the row's top, so the pointer is over neither the row nor its card, and
  // this kind of submenu closes.
  drawn = draw(Script().move_to({130, y - h}));
  EXPECT_EQ(drawn.text("Foley"), nullptr);
}

TEST_F(MenuPopupTest, ColumnChooserSectionToggleAndClosing) {
  open(cm::MenuKind::Header, cm::target::None{}, 100, 40);
  auto drawn = draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  ASSERT_NE(drawn.text("Artist"), nullptr) << drawn.all_text();
  EXPECT_EQ(drawn.text("CatID"), nullptr) << "no further column visible: the section is closed";
  // The cell is clicked by the position of its drawn text, so the test follows the grid's layout
  // instead of fixing the cell's coordinates.
  const auto* artist = drawn.text("Artist");
  draw(Script().click(artist->bounds.centre()));
  // Dereferenced below without a check for the end, so the key must be one of the list's columns.
  const auto col = std::find_if(app_.list.columns.begin(), app_.list.columns.end(), [](auto& c) { return c.key == "Artist"; });
  EXPECT_TRUE(col->visible);
  // A toggle must also mark the column view as changed in the interface state, not just flip the
  // flag in the list.
  EXPECT_TRUE(app_.ui_state.dirty_ui_keys.contains("asset-column-view"));
  EXPECT_TRUE(app_.context_menu.has_value()) << "a cell leaves the chooser open";
  // The section row (26 points under the main grid) opens the further columns.
  draw(Script().click({400, 40 + 440}));
  // The click's own drawing is discarded and the chooser drawn once more, so the check sees the
  // section after it has opened.
  drawn = draw();
  EXPECT_NE(drawn.text("CatID"), nullptr);
  // The card starts at (100, 40), so (50, 20) is both left of it and above it.
  draw(Script().click({50, 20}));
  EXPECT_FALSE(app_.context_menu.has_value());
}

// An English window shows the keys alone (they already read in English), never a Chinese gloss.
TEST_F(MenuPopupTest, TheColumnChooserIsDrawnInEnglish) {
  // Lives to the end of the test, so the menu is opened and drawn under the English interface
  // throughout.
  quillmar::testing::EnglishInterface english;
  open(cm::MenuKind::Header, cm::target::None{}, 100, 40);
  draw();
  const auto drawn = draw();
  EXPECT_NE(drawn.text_containing("Filename"), nullptr) << drawn.all_text();
  EXPECT_EQ(drawn.text_containing("文件名"), nullptr) << "a text drawn in Chinese:\n" << drawn.all_text();
  EXPECT_EQ(drawn.text_containing("采样率"), nullptr) << "a text drawn in Chinese:\n" << drawn.all_text();
}

TEST_F(MenuPopupTest, WhileTheBackdropIsCapturedNothingShowsAndAClickCloses) {
  // A window that reads its frames back, for this test only (even when it fails).
  struct ReadBack {
    ReadBack() { glass::thread_screenshots().enabled = true; }
    // The screenshot state belongs to the thread and outlives the test, so pending requests are
    // drained and reading back is turned off again. As a destructor it also runs when an ASSERT
    // returns early.
    ~ReadBack() {
      glass::thread_screenshots().take_requests();
      glass::thread_screenshots().enabled = false;
    }
  } read_back;
  open(cm::MenuKind::Database, cm::target::None{}, 200, 150);
  auto drawn = draw();
  // With reading back enabled, the first draw asks for a screenshot of what lies behind the card
  // and paints no text, so the card cannot end up in its own backdrop.
  EXPECT_TRUE(drawn.texts.empty()) << drawn.all_text();
  EXPECT_TRUE(glass::thread_screenshots().has_requests());
  // The request is taken but never answered, which leaves the menu waiting while the click
  // arrives.
  glass::thread_screenshots().take_requests();
  draw(Script().click({600, 500}));
  EXPECT_FALSE(app_.context_menu.has_value());
  // Four frames without a screenshot: the plain card shows.
  open(cm::MenuKind::Database, cm::target::None{}, 210, 150);
  // Three draws here and a fourth below, with no screenshot delivered in any of them. Only the
  // fourth is checked, so the menu may not wait longer than that for its backdrop.
  for (int i = 0; i < 3; ++i) draw();
  drawn = draw();
  EXPECT_FALSE(drawn.texts.empty());
}

// Choosing an entry of the library menu closes the menu in the frame that painted its card
// over the blurred backdrop (a dialog opens then): the backdrop's texture must live until
// that frame is rendered, else the freed texture samples the font atlas.
TEST_F(MenuPopupTest, ABackdropLetGoInTheFrameThatPaintedItLivesUntilItIsRendered) {
  struct ReadBack {
    ReadBack() { glass::thread_screenshots().enabled = true; }
    ~ReadBack() {
      glass::thread_screenshots().take_requests();
      glass::thread_screenshots().enabled = false;
      glass::thread_frame_textures().release_drawn();
    }
  } read_back;
  open(cm::MenuKind::Database, cm::target::None{}, 200, 150);
  draw();
  // Stops here if nothing was requested, as the delivery below needs a request to answer.
  ASSERT_TRUE(glass::thread_screenshots().has_requests());
  bool released = false;
  // Answers the taken request with a texture whose callback sets released. The callback runs once
  // the last shared owner lets go, which lets the test see exactly when the texture dies.
  glass::thread_screenshots().deliver_blurred(
      glass::thread_screenshots().take_requests(),
      std::make_shared<const glass::Texture>(77, [&](std::uintptr_t) { released = true; }));
  auto drawn = draw();
  ASSERT_FALSE(drawn.texts.empty()) << "the backdrop arrived: the card shows";
  // The row is worked out while the menu is still open; after the click there is no menu left to
  // measure.
  const auto [y, h] = row_of(index_of("新建数据库…"));  // its name prompt opens
  draw(Script().click({230, y + h / 2}));
  EXPECT_FALSE(app_.context_menu.has_value()) << "the entry was chosen";
  EXPECT_TRUE(app_.text_prompt.has_value());
  EXPECT_FALSE(released) << "the frame that painted the backdrop is not rendered yet";
  // Plays the end of rendering. The menu has already closed, so the textures kept for the drawn
  // frame are the last owner, and releasing them must free the backdrop at once.
  glass::thread_frame_textures().release_drawn();
  EXPECT_TRUE(released);
}

TEST_F(MenuPopupTest, ASidebarStyleWithAGradientFillsTheCardWithIt) {
  using style::ComponentClass;
  app_.theme.theme = theme::Theme::load_preset("morning-mist");
  // Without a registry menu_row_style() gives no style, and the override below would have nowhere
  // to go.
  app_.theme.style_registry =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app_.theme.theme));
  // Colours no theme paints a card with: every vertex in them belongs to the gradient.
  constexpr theme::Color32 kFrom{250, 10, 20, 255}, kTo{10, 20, 250, 255};
  // The override needs both the gradient and its enabled flag. With 0 as the third value the blend
  // runs from left to right, which the edge checks below rely on.
  style::StyleOverride gradient;
  gradient.fill_gradient = style::Gradient{kFrom, kTo, 0};
  gradient.fill_gradient_enabled = true;
  app_.theme.style_registry->lock()->set_page_class(style::Page::Main, ComponentClass::GroupContextMenu, gradient);
  // The vertices of the last frame in the gradient's end colours, by their x.
  auto end_vertices = [&] {
    // GetDrawData() reads from the current ImGui context, so the harness's context has to be
    // selected first.
    ImGui::SetCurrentContext(harness_.context());
    std::vector<float> from_x, to_x;
    const ImDrawData* data = ImGui::GetDrawData();
    // The draw data may be null, in which case both lists stay empty and the assertions on them
    // fail cleanly.
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        // Packed colours are compared exactly, so vertices with a blend between the two ends are
        // left out.
        if (v.col == widgets::to_imgui(kFrom)) from_x.push_back(v.pos.x);
        if (v.col == widgets::to_imgui(kTo)) to_x.push_back(v.pos.x);
      }
    }
    return std::pair{from_x, to_x};
  };
  open(cm::MenuKind::Group, cm::target::None{}, 200, 150);
  // Checks that the override reaches the resolved style before drawing, so a later failure points
  // to the painting and not to the registry.
  ASSERT_TRUE(menu_row_style(app_, cm::MenuKind::Group)->fill_gradient);
  draw();
  const auto drawn = draw();
  ASSERT_FALSE(drawn.texts.empty());
  // Really the right end of the rightmost text. The card extends beyond its text, so the vertices
  // in the second colour must all lie further right than this.
  const float card_right = std::max_element(drawn.texts.begin(), drawn.texts.end(), [](auto& a, auto& b) {
                             return a.bounds.max.x < b.bounds.max.x;
                           })->bounds.max.x;
  const auto [from_x, to_x] = end_vertices();
  ASSERT_FALSE(from_x.empty()) << "the card's left edge takes the first colour";
  ASSERT_FALSE(to_x.empty()) << "its right edge the second";
  // 200 is the x the menu was opened at, with one point of tolerance.
  for (const float x : from_x) EXPECT_NEAR(x, 200.0f, 1.0f);
  for (const float x : to_x) EXPECT_GT(x, card_right);
  // Without the gradient the card is flat again.
  app_.theme.style_registry->lock()->set_page_class(style::Page::Main, ComponentClass::GroupContextMenu, {});
  draw();
  const auto [flat_from, flat_to] = end_vertices();
  EXPECT_TRUE(flat_from.empty() && flat_to.empty());
}

TEST_F(MenuPopupTest, ToolbarMenusBecomeTheOpenMenuAndCloseWithIt) {
  app_.toolbar.open_menu = toolbar::ToolbarMenu::Database;
  app_.toolbar.menu_x = 900;
  app_.toolbar.menu_y = 60;
  draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  EXPECT_EQ(app_.context_menu->kind, cm::MenuKind::Database);
  EXPECT_EQ(app_.context_menu->x, 900.0f);
  draw(Script().click({20, 700}));
  EXPECT_FALSE(app_.context_menu.has_value());
  EXPECT_FALSE(app_.toolbar.open_menu.has_value()) << "the button no longer shows its menu open";

  // A sound's menu replaces the account menu, and the account button lets go.
  app_.toolbar.open_menu = toolbar::ToolbarMenu::User;
  // The account menu has to be open before the sound's request arrives, otherwise nothing would be
  // replaced.
  draw();
  app_.results.context_menu = ListMenuRequest{.kind = 3, .origin = 3, .x = 300, .y = 300, .index = 0, .path = "/a.wav"};
  draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  EXPECT_EQ(app_.context_menu->kind, cm::MenuKind::File);
  EXPECT_FALSE(app_.toolbar.open_menu.has_value());
}

// The library menu the toolbar opens, drawn in an English window: every entry and the
// current library's line read in English (the harness font draws the Latin-1 characters,
// "?" for any other).
TEST_F(MenuPopupTest, TheLibraryMenuIsDrawnInEnglish) {
  quillmar::testing::EnglishInterface english;
  db::DatabaseInfoDto library;
  library.name = "library";
  library.is_current = true;
  library.asset_count = 130;
  // 1,468,006 / 1,048,576 is just under 1.4, so the line reads "1.4 MB" in units of 1024; units of
  // 1000 would give 1.5.
  library.size_bytes = 1'468'006;
  app_.library.databases = {library};
  app_.library.current_database_name = "library";
  app_.toolbar.open_menu = toolbar::ToolbarMenu::Database;
  app_.toolbar.menu_x = 900;
  app_.toolbar.menu_y = 60;
  draw();
  const auto drawn = draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  const cm::MenuFacts facts = context_menu_facts(app_, *app_.context_menu);
  std::size_t entries = 0;
  for (const cm::Item& item : cm::build_entries(cm::MenuKind::Database, cm::target::None{}, facts)) {
    // Entries without a label, such as separators, have no text to look for.
    if (item.label.empty()) continue;
    // A text entry's label is already the finished line, while the others are turned into their
    // shown text and then translated, the way the card gets its words.
    const std::string english_text =
        item.kind == cm::ItemKind::Text ? item.label : i18n::translate(cm::shown_text(item));
    // Characters the harness font lacks come out as "?", so only the part before the first one is
    // searched: a label ending in an ellipsis is matched by the words before it. With no "?" the
    // whole text is used.
    const std::string read = testing::as_drawn(english_text);
    EXPECT_NE(drawn.text_containing(read.substr(0, read.find('?'))), nullptr) << english_text << " in:\n"
                                                                              << drawn.all_text();
    ++entries;
  }
  // Keeps the loop from passing on a short or empty list.
  EXPECT_GE(entries, 14u);
  EXPECT_NE(drawn.text_containing("library"), nullptr) << drawn.all_text();
  EXPECT_NE(drawn.text_containing("130 sounds, 1.4 MB"), nullptr) << drawn.all_text();
  // Three in a row mean a run of undrawable characters, as Chinese would give; a single "?" from
  // an ellipsis is allowed.
  EXPECT_EQ(drawn.text_containing("???"), nullptr) << "a text drawn in Chinese:\n" << drawn.all_text();
}

TEST(ContextMenuTagActions, SuperTagAndSearchMenusCallTheirOperations) {
  QuillmarApp app;
  // Builds the action that a click on an entry sends, named by its Chinese source label even when
  // the window shows English.
  const auto entry = [](std::string_view label) { return cm::Act{cm::ActKind::Entry, std::string(label), 0, {}}; };
  perform_context_menu_action(app, cm::MenuKind::SuperTagCategory, cm::target::SuperTagCategory{"Foley"}, entry("新建分类"));
  ASSERT_TRUE(app.text_prompt.has_value());
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::NewSuperTagCategory);
  // Cleared so that the next check can only see a prompt opened by the next call.
  app.text_prompt.reset();
  // Wrong target shapes and out-of-range swatches do nothing.
  perform_context_menu_action(app, cm::MenuKind::SuperTagCategory, cm::target::None{}, entry("新建分类"));
  EXPECT_FALSE(app.text_prompt.has_value());
  const auto before = app.supertag;
  perform_context_menu_action(app, cm::MenuKind::SuperTag, cm::target::SuperTag{"A/b"},
                              cm::Act{cm::ActKind::PaletteColor, {}, 6, {}});
  // Compared as JSON, so a change to anything the state writes out would show, not only to the
  // palette.
  EXPECT_EQ(app.supertag.to_json(), before.to_json());
  EXPECT_FALSE(perform_context_menu_action(app, cm::MenuKind::AssetSuperTag, cm::target::Asset{"/a.wav"}, entry("删除")));
  // The search field's menu edits the field.
  app.list.search_input = "rain";
  perform_context_menu_action(app, cm::MenuKind::Search, cm::target::None{}, entry("粘贴"));
  // Paste is checked by the request it raises on the toolbar, not by a change to the field's text.
  EXPECT_TRUE(app.toolbar.search_paste_requested);
}

TEST(ColumnChooser, SectionDefaultsToWhetherAFurtherColumnIsVisible) {
  QuillmarApp app;
  // CatID is the first of the further columns. It is made visible before the chooser is first
  // drawn, so a single drawing must already show the section open.
  for (auto& c : app.list.columns)
    if (c.key == "CatID") c.visible = true;
  quillmar::testing::FrameHarness harness;
  app.context_menu = cm::MenuState{cm::target::None{}, 100, 10, cm::MenuKind::Header};
  const auto drawn = harness.draw<int>([&](const int&, int&) { draw_context_menu_step(app); }, 0);
  EXPECT_NE(drawn.text("CatID"), nullptr);
}

TEST(ColumnChooser, ButtonsAndCellsChangeTheColumnsAndReloadOnceForMetadata) {
  QuillmarApp app;
  // Dereferences the search result unchecked, so it may only be asked for keys that exist; that is
  // why the unknown key below is checked through the outcome alone.
  auto visible = [&](std::string_view key) {
    return std::find_if(app.list.columns.begin(), app.list.columns.end(), [&](auto& c) { return c.key == key; })->visible;
  };
  widgets::ColumnChooserOutcome toggle;
  toggle.toggled = "User Comments";  // needs each row's metadata
  EXPECT_TRUE(apply_column_chooser(app, toggle).reloaded);
  EXPECT_TRUE(visible("User Comments"));
  toggle.toggled = "BPM";
  const auto second = apply_column_chooser(app, toggle);
  EXPECT_TRUE(second.changed);
  EXPECT_FALSE(second.reloaded) << "the metadata is fetched already";
  toggle.toggled = "NoSuchKey";
  // changed reports that a toggle was asked for, not that a column was found: an unknown key still
  // gives true, an empty outcome false.
  EXPECT_TRUE(apply_column_chooser(app, toggle).changed);
  EXPECT_FALSE(apply_column_chooser(app, {}).changed);

  // The last column is hidden first, so that show_all would be caught if it touched it. The check
  // on the others therefore stops one short of the end.
  app.list.columns.back().visible = false;  // the filler
  widgets::ColumnChooserOutcome all;
  all.show_all = true;
  apply_column_chooser(app, all);
  EXPECT_TRUE(std::all_of(app.list.columns.begin(), app.list.columns.end() - 1, [](auto& c) { return c.visible; }));
  EXPECT_FALSE(app.list.columns.back().visible) << "the filler keeps its flag";

  app.results.column_autofit["Filename"] = {};
  widgets::ColumnChooserOutcome restore;
  restore.restore_default = true;
  apply_column_chooser(app, restore);
  // Whole columns are compared, so the filler's flag cleared above must be back at its default as
  // well. The fitted widths go too, as they belonged to the old layout.
  EXPECT_EQ(app.list.columns, list_engine::default_columns());
  EXPECT_TRUE(app.results.column_autofit.empty());
}

TEST(MenuPlacement, CardsKeepEightPointsFromTheEdges) {
  // Submenus overlap their row by 2 points: a row from 100 to 300 puts the card at 298, not 300.
  const widgets::CardRect screen{0, 0, 1400, 860};
  // A sticky submenu beside its row, or on its left near the right edge; clamped in height.
  EXPECT_EQ(widgets::submenu_card_rect({100, 100, 200, 24}, screen, 240, 53, 240), (widgets::CardRect{298, 100, 240, 53}));
  // On the right the card would run from 1348 to 1588, past the limit of 1392, so it flips to the
  // left: 1150 + 2 - 240 = 912. Its height of 400 is cut to the maximum of 240.
  EXPECT_EQ(widgets::submenu_card_rect({1150, 100, 200, 24}, screen, 240, 400, 240),
            (widgets::CardRect{912, 100, 240, 240}));
  EXPECT_EQ(widgets::submenu_card_rect({100, 800, 200, 24}, screen, 240, 200, 240).y, 860 - 8 - 200);
  // The account menu: right edge at the anchor, 8 points below it.
  EXPECT_EQ(widgets::toolbar_popover_rect(screen, 1380, 60, 211, 120), (widgets::CardRect{1169, 68, 211, 120}));
  // 100 - 211 would be -111, so the left margin of 8 takes over.
  EXPECT_EQ(widgets::toolbar_popover_rect(screen, 100, 60, 211, 120).x, 8);
  // The column chooser moves up to fit, and further up with its section open.
  EXPECT_EQ(widgets::place_column_chooser(300, 700, widgets::column_chooser_height(false), screen).y, 386);
  // The closed chooser is 466 points high (860 - 8 - 466 = 386) and the open one 778 (860 - 8 -
  // 778 = 74).
  EXPECT_EQ(widgets::place_column_chooser(300, 700, widgets::column_chooser_height(true), screen).y, 74);
  EXPECT_EQ(widgets::place_column_chooser(1000, 10, 466, screen).x, 1400 - 8 - 728);
  // The 728 point card does not fit a 700 point screen. The right limit would give -36, so the
  // left margin wins and the card runs over on the right.
  EXPECT_EQ(widgets::place_column_chooser(1000, 10, 466, {0, 0, 700, 860}).x, 8);
}

TEST(MenuMetricsTable, HeightsAndTheColumnTables) {
  const auto m = widgets::menu_metrics(cm::MenuKind::File);
  const auto user = widgets::menu_metrics(cm::MenuKind::User);
  EXPECT_EQ(user.min_width, 211.0f);
  EXPECT_EQ(user.item_height, 36.0f);
  EXPECT_EQ(user.inner_margin, 4.0f);
  struct Row {
    cm::ItemKind kind;
    float height;
  };
  for (const Row& r : {Row{cm::ItemKind::Action, 24}, Row{cm::ItemKind::Separator, 5}, Row{cm::ItemKind::Section, 18},
                       Row{cm::ItemKind::PaletteRow, 44}, Row{cm::ItemKind::Text, 26}, Row{cm::ItemKind::UserHeader, 62},
                       Row{cm::ItemKind::ClearColor, 24}})
    EXPECT_EQ(widgets::item_height({r.kind, {}, {}}, 0, m), r.height) << static_cast<int>(r.kind);
  // A colour row grows with the palette and vanishes without one, so row positions in a menu
  // depend on the number of colours.
  EXPECT_EQ(widgets::item_height({cm::ItemKind::ColorRow, {}, {}}, 7, m), 66.0f);
  EXPECT_EQ(widgets::item_height({cm::ItemKind::ColorRow, {}, {}}, 0, m), 0.0f);
  const auto main_keys = list_engine::main_column_keys();
  const auto further = list_engine::further_column_keys();
  // The sizes and both ends of each table are pinned, so a column added, dropped or moved across
  // the boundary shows up here.
  ASSERT_EQ(main_keys.size(), 54u);
  ASSERT_EQ(further.size(), 46u);
  EXPECT_EQ(main_keys.front(), "Tag");
  EXPECT_EQ(main_keys.back(), "ImportedDate");
  EXPECT_EQ(further.front(), "CatID");
  EXPECT_EQ(further.back(), "ixmlNote");
  EXPECT_EQ(list_engine::column_label("Tag"), "标记");
  EXPECT_FALSE(list_engine::column_label("Nope"));
}

TEST(MenuMetricsTable, ARowStyleAdjustsTheRegularPreset) {
  struct Case {
    float font, row, radius;
    float item_font, section_font, small_font, item_h, section_h, swatch_h, corner;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Font 20 with row 10: section text is 20 - 1.5 and small text 20 - 0.5; the row rises to 28, as
  // 10 is too low for the font; section and swatch rows are 6 above their texts, 24.5 and 25.5.
  // With font 14 the swatch row would be 19.5, so its floor of 22 holds.
  for (const Case& c : {Case{14, 30, 4, 14, 12.5f, 13.5f, 30, 18.5f, 22, 4},
                        Case{20, 10, 6, 20, 18.5f, 19.5f, 28, 24.5f, 25.5f, 6},
                        Case{5, nan, -3, 8, 8, 8, 18, 18, 22, 0},    // floors; a row height that is no number
                        Case{nan, 12, nan, 8, 8, 8, 18, 18, 22, 0}}) {  // broken numbers fall to the floors
    const widgets::MenuMetrics m = widgets::menu_metrics_for_row_style(c.font, c.row, c.radius);
    EXPECT_EQ(m.item_font_size, c.item_font) << c.font;
    EXPECT_EQ(m.section_font_size, c.section_font) << c.font;
    EXPECT_EQ(m.small_font_size, c.small_font) << c.font;
    EXPECT_EQ(m.item_height, c.item_h) << c.font;
    EXPECT_EQ(m.submenu_row_height, c.item_h) << c.font;
    EXPECT_EQ(m.section_height, c.section_h) << c.font;
    EXPECT_EQ(m.swatch_row_height, c.swatch_h) << c.font;
    EXPECT_EQ(m.corner_radius, c.corner) << c.font;
    EXPECT_EQ(m.min_width, 152.0f) << "everything else keeps the preset";
    EXPECT_EQ(m.inner_margin, 2.5f);
  }
}

TEST(MenuRowStyle, SidebarKindsTakeTheirClassInThePreviewedStateAndItsColours) {
  using style::ComponentClass;
  for (const auto& [kind, wanted] :
       {std::pair{cm::MenuKind::Project, ComponentClass::ProjectContextMenu},
        std::pair{cm::MenuKind::ProjectImport, ComponentClass::ProjectContextMenu},
        std::pair{cm::MenuKind::Ucs, ComponentClass::UcsContextMenu}, std::pair{cm::MenuKind::Group, ComponentClass::GroupContextMenu},
        std::pair{cm::MenuKind::Favorite, ComponentClass::FavoriteContextMenu}})
    EXPECT_EQ(menu_row_style_class(kind), wanted) << static_cast<int>(kind);
  // These kinds have no style class, so a registry leaves their look alone.
  for (const cm::MenuKind other : {cm::MenuKind::File, cm::MenuKind::Directory, cm::MenuKind::User, cm::MenuKind::Header})
    EXPECT_FALSE(menu_row_style_class(other)) << static_cast<int>(other);

  QuillmarApp app;
  EXPECT_FALSE(menu_row_style(app, cm::MenuKind::Group)) << "no registry: the glass look";
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  // The registry is locked only while this expression runs, and the style is returned by value, so
  // it stays valid after the lock is gone.
  auto resolved = [&](style::InteractionState state) {
    return app.theme.style_registry->lock()->resolve_for_state(style::Page::Main, ComponentClass::GroupContextMenu, state);
  };
  const auto normal = menu_row_style(app, cm::MenuKind::Group);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->fill, resolved(style::InteractionState::Default).fill);
  EXPECT_FALSE(menu_row_style(app, cm::MenuKind::File));
  // If both states had the same fill, the preview checks below would pass whichever state was
  // used.
  ASSERT_NE(resolved(style::InteractionState::Hover).fill, resolved(style::InteractionState::Default).fill);
  // The theme editor previews the hover state: of this class only.
  app.theme.editor.open = true;
  app.theme.editor.edit_state = style::InteractionState::Hover;
  // Another class is selected first: the group menu must keep its default fill although the editor
  // is previewing hover.
  app.theme.editor.selected_class = ComponentClass::UcsContextMenu;
  EXPECT_EQ(menu_row_style(app, cm::MenuKind::Group)->fill, resolved(style::InteractionState::Default).fill);
  app.theme.editor.selected_class = ComponentClass::GroupContextMenu;
  EXPECT_EQ(menu_row_style(app, cm::MenuKind::Group)->fill, resolved(style::InteractionState::Hover).fill);

  // A copy with a different colour in every field, so a style that mixed up two of them would fail
  // a comparison.
  style::ResolvedStyle row = *normal;
  row.fill = {10, 20, 30, 255};
  row.stroke_color = {40, 50, 60, 255};
  row.stroke_width = 2.5f;
  row.text_color = {70, 80, 90, 255};
  row.disabled_text = {100, 110, 120, 255};
  row.font_weight = style::FontWeight::Bold;
  // The same theme without and with the row style: what the row does not cover must be equal in
  // both.
  const widgets::MenuStyle glass = widgets::menu_style(app.theme.theme);
  const widgets::MenuStyle styled = widgets::menu_style(app.theme.theme, &row);
  EXPECT_EQ(styled.card_fill, widgets::to_imgui(row.fill));
  EXPECT_EQ(styled.glass_tint, widgets::to_imgui(row.fill));
  EXPECT_EQ(styled.border, widgets::to_imgui(row.stroke_color));
  EXPECT_EQ(styled.separator, widgets::to_imgui(row.stroke_color));
  EXPECT_EQ(styled.border_width, 2.5f);
  EXPECT_EQ(styled.text, widgets::to_imgui(row.text_color));
  EXPECT_EQ(styled.disabled_text, widgets::to_imgui(row.disabled_text));
  EXPECT_EQ(styled.font_family, style::family(style::FontWeight::Bold));
  EXPECT_EQ(styled.heading, glass.heading) << "the theme's colours stay";
  EXPECT_EQ(styled.glass_rim, glass.glass_rim);
  // Checks only that the colour moves, not by how much, so the strength of the blend can change
  // without touching this test.
  EXPECT_NE(styled.hover_from, glass.hover_from) << "the hover fill leans toward the style's tint";
}

}  // namespace
}  // namespace quillmar::app
