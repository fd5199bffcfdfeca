// The results list drawn headless over a generated library with the real backend: paging
// and the wheel, prefetch ahead of a fast scroll, the header's delayed sort, widths, fits
// and reordering, clicks and the selection, a seek by a click in the waveform strip, the
// grid and its hover playback, a pill drag that reorders an asset's tags, and inline edits
// committed, cancelled and refused.
#include "gui/app/results_list.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/library_tabs.h"
#include "gui/app/import_flow.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/app/list_reload.h"
#include "gui/i18n/i18n.h"
#include "gui/models/asset_cells.h"
#include "gui/app/player_transport.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

using quillmar::testing::DrawnText;
using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;
using requests::ResultsRequest;

class ResultsListTest : public testing::LibraryAppTest {
 protected:
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look_and_one_tab();
    app().search_notice = reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_EQ(app().list.rows.size(), 100u);
  }

  Frame<requests::RequestQueue> draw(const Script& script = {}) {
    seen.clear();
    return harness.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_results_list(app(), queue, &seen); }, 0, script);
  }

  template <typename T>
  std::vector<T> seen_of() const {
    std::vector<T> out;
    for (const auto& r : seen) {
      if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
    }
    return out;
  }

  // The header cell's rectangle of a visible column (left, right) on the last drawing.
  std::pair<float, float> column_span(const Frame<requests::RequestQueue>& frame, std::string_view key) {
    const DrawnText* first = frame.text(app().list.columns.front().label);
    float x = 8.0f;  // the harness window's padding
    if (first != nullptr) x = first->pos.x - 8.0f;
    for (const auto& c : app().list.columns) {
      if (!c.visible || c.is_fill) continue;
      if (c.key == key) return {x, x + c.width};
      x += c.width;
    }
    return {0, 0};
  }
  float row_height() const {
    auto look = app_->theme.style_registry->lock()->resolve_for_state(style::Page::Main, style::ComponentClass::ListRowText,
                                                                     style::InteractionState::Default);
    auto pill = app_->theme.style_registry->lock()->resolve_for_state(
        style::Page::Main, style::ComponentClass::SuperTagPillText, style::InteractionState::Default);
    return asset_list::list_row_height(look.row_height, true, pill.font_size);
  }
  // The centre of a row in a column (the list not scrolled).
  ImVec2 cell_centre(const Frame<requests::RequestQueue>& frame, std::size_t row, std::string_view key) {
    const auto [l, r] = column_span(frame, key);
    const float top = 8.0f + asset_list::TAB_STRIP_HEIGHT + asset_list::HEADER_HEIGHT + static_cast<float>(row) * row_height();
    return {(l + r) * 0.5f, top + row_height() * 0.5f};
  }
  float header_y() const { return 8.0f + asset_list::TAB_STRIP_HEIGHT + asset_list::HEADER_HEIGHT * 0.5f; }

  FrameHarness harness{HarnessOptions{.display_size = ImVec2(1280, 800), .add_fonts = {}}};
  std::vector<ResultsRequest> seen;
};

TEST_F(ResultsListTest, TheWheelScrollsAndTheNextPageIsAskedForNearTheEnd) {
  draw();
  EXPECT_TRUE(seen_of<requests::LoadMoreRows>().empty()) << "far from the end";
  EXPECT_FLOAT_EQ(app().list.scroll_offset, 0.0f);
  // 10 wheel lines of 40 points.
  draw(Script().move_to({400, 300}).wheel(-10));
  EXPECT_FLOAT_EQ(app().list.scroll_offset, 400.0f);
  EXPECT_TRUE(seen_of<requests::LoadMoreRows>().empty());
  // Far down: within 12 rows of the end the next page is asked for once per frame.
  draw(Script().move_to({400, 300}).wheel(-60));
  const float max_offset = app().list.scroll_offset;
  draw(Script().move_to({400, 300}).wheel(-60));
  EXPECT_FLOAT_EQ(app().list.scroll_offset, max_offset) << "held at the end";
  EXPECT_FALSE(seen_of<requests::LoadMoreRows>().empty());
  EXPECT_TRUE(app().list.load_more_requested);
  // And a request to bring the selection into view centres it.
  app().list.selected_paths = {app().list.rows[50].path};
  app().list.scroll_to_selection = true;
  draw();
  EXPECT_FALSE(app().list.scroll_to_selection);
  const float viewport = 800.0f - 16.0f - asset_list::TAB_STRIP_HEIGHT - asset_list::HEADER_HEIGHT - 7.0f;
  EXPECT_NEAR(app().list.scroll_offset, 50 * row_height() - (viewport - row_height()) / 2, 1.0f);
}

TEST_F(ResultsListTest, AFastSteadyScrollAsksForWaveformsAheadOfTheView) {
  std::set<std::string> asked;
  std::set<std::string> drawn;
  app().results.pictures.prefetch = [&](const std::string& path) { asked.insert(path); };
  app().results.pictures.waveform = [&](const std::string& path) {
    drawn.insert(path);
    return asset_list::ListWaveformEntry{asset_list::ListWaveformEntry::Kind::pending, {}};
  };
  draw();
  EXPECT_TRUE(asked.empty()) << "still: nothing ahead";
  EXPECT_FALSE(drawn.empty()) << "the drawn rows ask for their own";
  EXPECT_FALSE(drawn.contains(app().list.rows[60].path));
  // Two lines a frame at 60 frames a second: far above 2.5 rows a second.
  draw(Script().move_to({400, 300}).wheel(-2).wheel(-2).wheel(-2));
  EXPECT_FALSE(asked.empty());
  const auto last = *std::max_element(asked.begin(), asked.end(), [&](const auto& a, const auto& b) {
    return row_of_path(app(), a) < row_of_path(app(), b);
  });
  EXPECT_GT(*row_of_path(app(), last), 35u) << "looks ahead of the rows on screen";
}

TEST_F(ResultsListTest, AHeaderClickSortsAfterTheDoubleClickIntervalAndADoubleClickFitsInstead) {
  auto first = draw();
  const auto [l, r] = column_span(first, "Filename");
  draw(Script().click({(l + r) * 0.5f, header_y()}));
  ASSERT_TRUE(app().results.pending_header_sort);
  EXPECT_EQ(app().results.pending_header_sort->sort_key, "Filename");
  EXPECT_NE(app().list.sort_key, std::optional<std::string>("Filename")) << "not yet";
  const double due = app().results.pending_header_sort->due_at;
  EXPECT_TRUE(apply_pending_header_sort(app(), due - 0.05));
  EXPECT_FALSE(apply_pending_header_sort(app(), due));
  EXPECT_EQ(app().list.sort_key, std::optional<std::string>("Filename"));
  EXPECT_FALSE(app().results.pending_header_sort);
  ASSERT_TRUE(frames_until_loaded());

  // A double click fits the column and does not sort; a second one restores the width.
  const float before = std::find_if(app().list.columns.begin(), app().list.columns.end(),
                                    [](const auto& c) { return c.key == "Filename"; })
                           ->width;
  auto width_now = [&] {
    return std::find_if(app().list.columns.begin(), app().list.columns.end(), [](const auto& c) { return c.key == "Filename"; })
        ->width;
  };
  draw(Script().double_click({(l + r) * 0.5f, header_y()}));
  EXPECT_FALSE(app().results.pending_header_sort);
  EXPECT_NE(width_now(), before);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("asset-column-view"));
  auto fitted = draw();
  const auto [l2, r2] = column_span(fitted, "Filename");
  draw(Script().double_click({(l2 + r2) * 0.5f, header_y()}));
  EXPECT_FLOAT_EQ(width_now(), before);

  // The separator resizes, never below 42 points.
  auto again = draw();
  const auto [l3, r3] = column_span(again, "Filename");
  draw(Script().press({r3, header_y()}).move_to({r3 - 100, header_y()}).move_to({r3 - 400, header_y()}).release({r3 - 400, header_y()}));
  EXPECT_FLOAT_EQ(width_now(), 42.0f);
  // A click on a column the header cannot sort does nothing.
  auto last = draw();
  const auto [la, ra] = column_span(last, "Artwork");
  draw(Script().click({(la + ra) * 0.5f, header_y()}));
  EXPECT_FALSE(app().results.pending_header_sort);
}

// With the toolkit's keyboard navigation off, as in the window: a click gives the header
// cell the keyboard and its wash shows where it is; the window's keyboard dispatch moves
// it with the arrows and sorts with Space; a click on a row takes the keyboard back.
TEST_F(ResultsListTest, AHeaderCellTakesTheKeyboardThroughTheWindowsKeyboardDispatch) {
  ASSERT_FALSE(harness.io().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
  backend::testing::FakeRepaint repaint;
  const auto draw_with_keys = [&](const Script& script) {
    return harness.draw<requests::RequestQueue>(
        [&](const int&, requests::RequestQueue& queue) {
          draw_results_list(app(), queue, &seen);
          FrameContext frame{repaint, std::chrono::steady_clock::now()};
          dispatch_key_presses(app(), frame, read_keyboard_input());
        },
        0, script);
  };
  const theme::Color32 a = theme::unmultiply(app().theme.theme.accent);
  const ImU32 wash = IM_COL32(a.r, a.g, a.b, 24);
  const auto washed_column = [&](const Frame<requests::RequestQueue>& frame) -> std::string {
    for (const auto& rect : frame.rects) {
      if (rect.colour != wash) continue;
      for (const auto& c : app().list.columns) {
        const auto [l, r] = column_span(frame, c.key);
        if (c.visible && !c.is_fill && rect.rect.min.x > l && rect.rect.max.x < r) return c.key;
      }
    }
    return {};
  };
  std::vector<std::string> shown;
  for (const auto& c : app().list.columns) {
    if (c.visible && !c.is_fill) shown.push_back(c.key);
  }
  const auto filename = std::find(shown.begin(), shown.end(), "Filename");
  ASSERT_TRUE(filename != shown.end() && filename + 1 != shown.end());
  const std::string next = *(filename + 1);

  auto frame = draw();
  const auto [l, r] = column_span(frame, "Filename");
  draw_with_keys(Script().click({(l + r) * 0.5f, header_y()}));
  EXPECT_EQ(app().results.header_keyboard_key, "Filename");
  app().results.pending_header_sort.reset();
  frame = draw_with_keys(Script().key(ImGuiKey_RightArrow));
  EXPECT_EQ(app().results.header_keyboard_key, next);
  frame = draw_with_keys({});
  EXPECT_EQ(washed_column(frame), next);
  draw_with_keys(Script().key(ImGuiKey_LeftArrow));
  frame = draw_with_keys(Script().key(ImGuiKey_Space));
  EXPECT_EQ(washed_column(frame), "Filename");
  ASSERT_TRUE(app().results.pending_header_sort);
  EXPECT_EQ(app().results.pending_header_sort->sort_key, "Filename");
  EXPECT_FALSE(app().player.transport.pending_load_path) << "Space sorted and played nothing";

  app().results.pending_header_sort.reset();
  draw_with_keys(Script().click(cell_centre(frame, 3, "Filename")));
  EXPECT_FALSE(app().results.header_keyboard_key) << "a click on a row takes the keyboard back";
  frame = draw_with_keys({});
  EXPECT_EQ(washed_column(frame), "");
}

TEST_F(ResultsListTest, DraggingAHeaderCellReordersTheColumnsAndKeepsThem) {
  auto first = draw();
  const auto [fl, fr] = column_span(first, "Filename");
  const auto [dl, dr] = column_span(first, "Description");
  const float y = header_y();
  draw(Script()
           .press({(dl + dr) * 0.5f, y})
           .move_to({(dl + dr) * 0.5f - 20, y})
           .move_to({(dl + dr) * 0.5f - 120, y})
           .move_to({fl + 5, y})
           .move_to({fl + 2, y})
           .release({fl + 2, y}));
  std::vector<std::string> order;
  for (const auto& c : app().list.columns) {
    if (c.key == "Filename" || c.key == "Description") order.push_back(c.key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Description", "Filename"}));
  ASSERT_TRUE(app().results.column_drag);
  EXPECT_TRUE(app().results.column_drag->settling);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("asset-column-view"));
  EXPECT_FALSE(app().results.pending_header_sort) << "a drag never sorts";
  // The glide ends and the drag with it.
  for (int i = 0; i < 60 && app().results.column_drag; ++i) draw();
  EXPECT_FALSE(app().results.column_drag);
}

TEST_F(ResultsListTest, ClicksSelectWithCtrlTogglingAndShiftExtendingFromTheAnchor) {
  auto first = draw();
  const auto& rows = app().list.rows;
  draw(Script().click(cell_centre(first, 2, "Description")));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[2].path}));
  EXPECT_EQ(app().list.selected_index, std::optional<std::size_t>(2));
  EXPECT_EQ(app().list.anchor_path, std::optional<std::string>(rows[2].path));
  draw(Script().click(cell_centre(first, 5, "Description"), ImGuiMouseButton_Left, ImGuiKeyModFlags_Ctrl));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[2].path, rows[5].path}));
  EXPECT_EQ(app().list.selection_order, (std::vector<std::string>{rows[2].path, rows[5].path}));
  draw(Script().click(cell_centre(first, 7, "Description"), ImGuiMouseButton_Left, ImGuiKeyModFlags_Shift));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[5].path, rows[6].path, rows[7].path}));
  EXPECT_EQ(app().list.anchor_path, std::optional<std::string>(rows[5].path)) << "shift keeps the anchor";
  EXPECT_EQ(app().list.selected_index, std::optional<std::size_t>(7));
  // Shift above the anchor selects the same kind of range.
  draw(Script().click(cell_centre(first, 3, "Description"), ImGuiMouseButton_Left, ImGuiKeyModFlags_Shift));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[3].path, rows[4].path, rows[5].path}));
  // A plain click leaves one; ctrl on the only one keeps it.
  draw(Script().click(cell_centre(first, 4, "Description")));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[4].path}));
  draw(Script().click(cell_centre(first, 4, "Description"), ImGuiMouseButton_Left, ImGuiKeyModFlags_Ctrl));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[4].path}));
  EXPECT_TRUE(app().list.selection_order.empty());
  // A right click on an unselected row selects it first, then asks for the file menu.
  draw(Script().click(cell_centre(first, 9, "Description"), ImGuiMouseButton_Right));
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{rows[9].path}));
  ASSERT_TRUE(app().results.context_menu);
  EXPECT_EQ(app().results.context_menu->kind, 3);
  EXPECT_EQ(app().results.context_menu->path, rows[9].path);
}

// A row selects, and with "autoplay" asks for its play, on the frame that sees the button
// come up (a press alone may still become a drag): that frame's play request is already
// with the backend, named as the load to play the moment it is audible.
TEST_F(ResultsListTest, AClickedRowAsksForItsPlayOnTheFrameThatSeesTheRelease) {
  app().settings.settings.autoplay = true;
  auto first = draw();
  const ImVec2 at = cell_centre(first, 3, "Description");
  draw(Script().press(at));
  EXPECT_FALSE(app().player.transport.pending_load_path);
  draw(Script().release(at));
  const auto& t = app().player.transport;
  EXPECT_EQ(t.pending_load_path, std::optional<std::string>(app().list.rows[3].path));
  EXPECT_TRUE(t.play_when_loaded);
  EXPECT_EQ(app().backend->preview().handles().play_when_loaded_request->load(), t.load_request_id);
}

TEST_F(ResultsListTest, AClickInAReadyWaveformStripSeeksThere) {
  static const std::vector<float> envelope(64, 0.5f);
  app().results.pictures.waveform = [](const std::string&) {
    return asset_list::ListWaveformEntry{asset_list::ListWaveformEntry::Kind::ready, envelope};
  };
  auto first = draw();
  // A row with a known duration.
  std::size_t row = 0;
  for (; row < 10; ++row) {
    const auto& d = app().list.rows[row].duration;
    if (d && asset_list::parse_duration_seconds(*d).value_or(0) > 0) break;
  }
  ASSERT_LT(row, 10u);
  const double duration = *asset_list::parse_duration_seconds(*app().list.rows[row].duration);
  const auto [l, r] = column_span(first, "Waveform");
  const ImVec2 at{l + 4 + (r - l - 8) * 0.5f, cell_centre(first, row, "Waveform").y};
  draw(Script().click(at));
  const auto clicks = seen_of<requests::RowClick>();
  ASSERT_EQ(clicks.size(), 1u);
  ASSERT_TRUE(clicks[0].seek_seconds);
  EXPECT_NEAR(*clicks[0].seek_seconds, duration * 0.5, duration * 0.02);
  EXPECT_EQ(app().list.selected_index, std::optional<std::size_t>(row));
  // A strip still pending gives a click without a seek.
  app().results.pictures.waveform = [](const std::string&) { return asset_list::ListWaveformEntry{}; };
  draw(Script().click(at));
  ASSERT_EQ(seen_of<requests::RowClick>().size(), 1u);
  EXPECT_FALSE(seen_of<requests::RowClick>()[0].seek_seconds);
}

TEST_F(ResultsListTest, TheGridLaysTilesOn140PointLinesAndPlaysAHoveredWaveformAfterAFifthOfASecond) {
  app().settings.settings.list_layout = "grid";
  app().settings.settings.grid_hover_autoplay = true;
  app().results.column_drag = asset_list::ReorderDrag{.key = "Filename"};
  auto frame = draw();
  EXPECT_FALSE(app().results.column_drag) << "the grid clears the column drag";
  EXPECT_EQ(frame.text("Filename"), nullptr) << "no header in the grid";
  // 1280 less the padding and the scroll bar: six tiles a line.
  const asset_list::GridGeometry g = asset_list::grid_geometry(1280.0f - 16.0f - 7.0f);
  ASSERT_EQ(g.columns, 6u);
  // The tiles are the items 132 points tall, in row order.
  std::vector<quillmar::testing::Rect> tiles;
  for (const auto& item : frame.items) {
    if (std::abs(item.rect.height() - asset_list::GRID_TILE_HEIGHT) < 0.5f) tiles.push_back(item.rect);
  }
  ASSERT_GT(tiles.size(), g.columns) << frame.all_text();
  EXPECT_NEAR(tiles[g.columns].min.y - tiles[0].min.y, 140.0f, 0.5f);
  EXPECT_NEAR(tiles[g.columns].min.x, tiles[0].min.x, 0.5f);
  EXPECT_NEAR(tiles[1].min.x - tiles[0].min.x, g.tile_width + 8.0f, 0.5f);
  EXPECT_NEAR(tiles[0].width(), g.tile_width, 0.5f);

  // Hover the first tile's waveform: nothing before 0.2 s, then one start.
  const ImVec2 wave{8.0f + 8.0f + 30.0f, 8.0f + asset_list::TAB_STRIP_HEIGHT + 4.0f + 30.0f};
  Script rest = Script().move_to(wave);
  for (int i = 0; i < 6; ++i) rest.move_to(wave);
  draw(rest);
  EXPECT_EQ(app().results.grid_hover.hovered_path, app().list.rows[0].path);
  EXPECT_TRUE(seen_of<requests::HoverPlayStart>().empty()) << "not before 0.2 s";
  Script more;
  for (int i = 0; i < 10; ++i) more.move_to(wave);
  draw(more);
  EXPECT_TRUE(app().results.grid_hover.triggered);
  EXPECT_EQ(app().list.selected_paths, (list_engine::PathSet{app().list.rows[0].path})) << "started like a click";
  // Leaving the waveforms stops it.
  draw(Script().move_to({wave.x, 8.0f + asset_list::TAB_STRIP_HEIGHT + 4.0f + 120.0f}));
  EXPECT_EQ(seen_of<requests::HoverPlayStop>().size(), 1u);
}

// The list's pills wear the colours of the configured vocabulary, as the inspector's do,
// and a colour changed there is the pill's at the next frame.
TEST_F(ResultsListTest, PillsTakeTheConfiguredTagColours) {
  std::size_t row = 0;
  for (; row < 20; ++row) {
    if (!asset_list::split_super_tags(app().list.rows[row].super_tag.value_or("")).empty()) break;
  }
  ASSERT_LT(row, 20u) << "the library has no tagged row on screen";
  // The fixture's tags are bare names; the vocabulary's colour of a name is its pill's.
  const std::string tag = asset_list::split_super_tags(*app().list.rows[row].super_tag).front();
  add_supertag_category(app(), "Test");
  add_supertag(app(), "Test", tag);
  for (auto& c : app().list.columns) {
    if (c.key == "SuperTag") c.width = 300.0f;
  }
  const auto has_fill = [](const Frame<requests::RequestQueue>& frame, ImU32 colour) {
    return std::any_of(frame.rects.begin(), frame.rects.end(), [&](const auto& r) { return r.colour == colour; });
  };
  for (const auto& [hex, colour] : {std::pair{"#12AB34", IM_COL32(0x12, 0xAB, 0x34, 255)},
                                    std::pair{"#AB1234", IM_COL32(0xAB, 0x12, 0x34, 255)}}) {
    set_supertag_color(app(), "Test/" + tag, hex);
    EXPECT_TRUE(has_fill(draw(), colour)) << hex;
  }
}

TEST_F(ResultsListTest, DraggingAPillReordersTheAssetsTags) {
  // A loaded row with two tags or more.
  std::size_t row = 0;
  for (; row < 20; ++row) {
    if (asset_list::split_super_tags(app().list.rows[row].super_tag.value_or("")).size() >= 2) break;
  }
  ASSERT_LT(row, 20u) << "the library has no row with two tags on screen";
  const std::string path = app().list.rows[row].path;
  const auto tags = asset_list::split_super_tags(*app().list.rows[row].super_tag);
  for (auto& c : app().list.columns) {
    if (c.key == "SuperTag") c.width = 300.0f;
  }
  auto first = draw();
  const auto [l, r] = column_span(first, "SuperTag");
  const float y = cell_centre(first, row, "SuperTag").y;
  const ImVec2 grab{l + 6 + 8, y};  // on the first pill
  draw(Script().press(grab).move_to({grab.x + 20, y}).move_to({grab.x + 80, y}).move_to({r - 10, y}).move_to({r - 8, y}).release({r - 8, y}));
  const auto now = asset_list::split_super_tags(app().list.rows[row].super_tag.value_or(""));
  ASSERT_EQ(now.size(), tags.size());
  EXPECT_EQ(now.back(), tags.front()) << "the first tag went to the end";
  EXPECT_TRUE(seen_of<requests::DragOutRow>().empty()) << "a pill drag is not a drag-out";
  EXPECT_TRUE(seen_of<requests::RowClick>().empty()) << "the drop selects nothing";
  ASSERT_TRUE(app().results.super_tag_pill_drag);
  EXPECT_TRUE(app().results.super_tag_pill_drag->drag.settling);
  // Stored in the library too.
  auto stored = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::string> {
    auto statement = conn.prepare("SELECT super_tag FROM assets WHERE path = ?1");
    if (!statement) return err(statement.error());
    if (auto bound = statement->bind_all(path); !bound) return err(bound.error());
    auto stepped = statement->step();
    if (!stepped || !*stepped) return err("no row");
    return statement->column_text(0);
  });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(asset_list::split_super_tags(*stored), now);
}

TEST_F(ResultsListTest, AnInlineEditCommitsWithEnterAndCancelsWithEscape) {
  auto first = draw();
  const ImVec2 cell = cell_centre(first, 0, "Description");
  draw(Script().move_to(cell));
  ASSERT_TRUE(app().results.hovered_edit_cell);
  EXPECT_EQ(app().results.hovered_edit_cell->column_key, "Description");
  begin_hovered_metadata_edit(app(), std::pair{cell.x, cell.y});
  ASSERT_TRUE(app().results.inline_edit);
  EXPECT_EQ(app().results.inline_edit->field_key, "description");
  EXPECT_TRUE(app().results.inline_edit->in_list);
  const std::string path = app().list.rows[0].path;
  draw(Script().move_to(cell));  // the editor takes the focus
  EXPECT_FALSE(app().results.inline_edit->focus_pending);
  draw(Script().key(ImGuiKey_A, ImGuiKeyModFlags_Ctrl).type("Thunder far away").key(ImGuiKey_Enter));
  EXPECT_FALSE(app().results.inline_edit);
  EXPECT_EQ(app().list.rows[0].description, std::optional<std::string>("Thunder far away"));
  ASSERT_TRUE(frames_until([&] {
    poll_metadata_writes(app());
    return app().results.metadata_writes.empty();
  }));
  auto fields = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::string> {
    auto statement = conn.prepare("SELECT description FROM assets WHERE path = ?1");
    if (!statement) return err(statement.error());
    if (auto bound = statement->bind_all(path); !bound) return err(bound.error());
    auto stepped = statement->step();
    if (!stepped || !*stepped) return err("no row");
    return statement->column_text(0);
  });
  ASSERT_TRUE(fields) << fields.error();
  EXPECT_EQ(*fields, "Thunder far away");

  // Escape discards: the row keeps its text.
  begin_hovered_metadata_edit(app(), std::pair{cell.x, cell.y});
  draw(Script().move_to(cell));
  draw(Script().type(" and more").key(ImGuiKey_Escape));
  EXPECT_FALSE(app().results.inline_edit);
  EXPECT_EQ(app().list.rows[0].description, std::optional<std::string>("Thunder far away"));
  // Over a read-only column the shortcut discards a running edit.
  app().results.inline_edit = asset_list::InlineEdit{path, "description", "x", false, false};
  const ImVec2 duration = cell_centre(first, 0, "Duration");
  draw(Script().move_to(duration));
  begin_hovered_metadata_edit(app(), std::pair{duration.x, duration.y});
  EXPECT_FALSE(app().results.inline_edit);
}

TEST_F(ResultsListTest, RefusedEditsKeepTheStoredValueAndSayWhy) {
  const std::string path = app().list.rows[0].path;
  const std::string name = app().list.rows[0].filename;
  // A stem that would name another place never reaches the library.
  commit_inline_edit(app(), path, "filename", "../elsewhere");
  EXPECT_EQ(app().list.rows[0].filename, name);
  ASSERT_TRUE(app().search_notice);
  EXPECT_TRUE(app().results.metadata_writes.empty());
  // A stem is stored with the old extension; a blank one keeps the name.
  commit_inline_edit(app(), path, "filename", "renamed");
  const std::string ext = name.substr(name.rfind('.'));
  EXPECT_EQ(app().list.rows[0].filename, "renamed" + ext);
  EXPECT_EQ(app().list.rows[0].path, path) << "the row still points at its file";
  commit_inline_edit(app(), path, "filename", "   ");
  EXPECT_EQ(app().list.rows[0].filename, "renamed" + ext);
  ASSERT_TRUE(frames_until([&] {
    poll_metadata_writes(app());
    return app().results.metadata_writes.empty();
  }));
  // The library refuses an edit of a sound it does not hold: the row goes back.
  app().search_notice.reset();
  app().list.rows[1].path = "/not/in/the/library.wav";
  const auto before = app().list.rows[1].keywords;
  commit_inline_edit(app(), "/not/in/the/library.wav", "keywords", "storm");
  EXPECT_EQ(app().list.rows[1].keywords, std::optional<std::string>("storm")) << "shown while it is written";
  ASSERT_TRUE(frames_until([&] {
    poll_metadata_writes(app());
    return app().results.metadata_writes.empty();
  }));
  EXPECT_EQ(app().list.rows[1].keywords, before);
  ASSERT_TRUE(app().search_notice);
}

TEST_F(ResultsListTest, TheTabStripActivatesAddsAndReordersTabs) {
  app().tabs.tab_titles = {"全部素材", "Rain", "A very long tab title that cannot fit"};
  app().tabs.tab_ids = {"session-test-0", "session-test-1", "session-test-2"};
  app().tabs.tab_colors = {"#7A81FF", "nonsense", "#00A497"};
  pad_tab_lists(app());
  auto first = draw();
  const DrawnText* rain = first.text("Rain");
  ASSERT_NE(rain, nullptr) << first.all_text();
  // The long title is cut with an ellipsis and the tab is 142 points wide.
  bool cut = false;
  for (const auto& t : first.texts) cut = cut || (t.text.starts_with("A very") && t.text != "A very long tab title that cannot fit");
  EXPECT_TRUE(cut) << first.all_text();
  // Drag "Rain" past the long tab: it moves to the end and is not activated.
  const ImVec2 at = rain->bounds.centre();
  draw(Script().press(at).move_to({at.x + 30, at.y}).move_to({at.x + 150, at.y}).move_to({at.x + 250, at.y}).release({at.x + 250, at.y}));
  EXPECT_EQ(app().tabs.tab_ids, (std::vector<std::string>{"session-test-0", "session-test-2", "session-test-1"}));
  EXPECT_EQ(app().tabs.active_tab, 0u);
  // The default tab cannot be dragged.
  auto second = draw();
  const ImVec2 all = {8.0f + 20.0f, 8.0f + 15.0f};
  draw(Script().press(all).move_to({all.x + 100, all.y}).move_to({all.x + 300, all.y}).release({all.x + 300, all.y}));
  EXPECT_EQ(app().tabs.tab_ids.front(), "session-test-0");
  (void)second;
}

TEST_F(ResultsListTest, ATabWhoseColourDoesNotReadTakesTheDefaultTabColour) {
  app().tabs.tab_titles = {"全部素材", "Rain", "Wind"};
  app().tabs.tab_ids = {"session-test-0", "session-test-1", "session-test-2"};
  app().tabs.tab_colors = {"#7A81FF", "#abc"};  // three digits, and none for "Wind"
  app().tabs.default_tab_color = "#123456";
  pad_tab_lists(app());
  const auto frame = draw();
  int strips = 0;
  for (const auto& r : frame.rects) {
    if (r.colour == IM_COL32(0x12, 0x34, 0x56, 0xFF) && r.rect.height() <= 3.5f) ++strips;
  }
  EXPECT_EQ(strips, 2) << "the colour strips under Rain and Wind";
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

// The empty list offers the import without a drag: its button asks for the folder dialog;
// with no dialog to ask (no window) the notice line says why nothing opened.
TEST_F(ResultsListTest, TheEmptyListsImportButtonAsksForTheFolderDialog) {
  quillmar::testing::EnglishInterface english;
  app().list.rows.clear();
  const auto shown = draw();
  const auto* button = shown.item("Import Folders?");  // "…" is drawn as "?" by the test's font
  ASSERT_NE(button, nullptr) << shown.all_text();
  const auto* title = shown.text("The sound list is empty");
  ASSERT_NE(title, nullptr);
  EXPECT_GT(button->rect.min.y, title->bounds.max.y) << "under the empty state's texts";
  draw(Script().click(button->rect.centre()));
  EXPECT_EQ(seen_of<requests::ChooseImportFolders>().size(), 1u);
  ASSERT_TRUE(app().polls.import_folder_question) << "the question is asked";
  FrameContext frame{*repaint_, clock_->now()};
  poll_import_folder_choice(app(), frame);
  EXPECT_FALSE(app().polls.import_folder_question);
  ASSERT_TRUE(app().search_notice);
  EXPECT_TRUE(app().search_notice->starts_with("✕ ")) << *app().search_notice;
  EXPECT_FALSE(app().polls.pending_import) << "nothing to import";
}

// A list narrowed to nothing (a category, a folder, a search) says what holds no sounds and
// invites no import: the library is not empty, that part of it is.
TEST_F(ResultsListTest, AnEmptyCategoryOrSearchSaysSoAndOffersNoImport) {
  quillmar::testing::EnglishInterface english;
  struct Case {
    const char* name;
    std::optional<std::string> scope_label;
    std::string search_text;
    const char* title;
  };
  const Case cases[] = {
      {"a UCS category", "UCS: AIR", "", "No sounds in ?UCS: AIR?"},  // the test's font draws “ ” as "?"
      {"a search", std::nullopt, "  rain ", "No sounds match ?rain?"},
      {"a search in a folder", "目录: Street", "rain", "No sounds in ?Folders: Street?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().list.rows.clear();
    app().list.scope_label = c.scope_label;
    app().list.search_text = c.search_text;
    const auto shown = draw();
    EXPECT_NE(shown.text(c.title), nullptr) << shown.all_text();
    EXPECT_EQ(shown.text("The sound list is empty"), nullptr);
    EXPECT_EQ(shown.item("Import Folders?"), nullptr) << "no import offered";
  }
  // A similarity search that found nothing says so, not that its chip holds no sounds.
  app().list.search_text.clear();
  set_similarity_label(app(), "相似搜索: a.wav (0 条)");
  app().similarity.status = i18n::translate("没有足够相似的素材。");
  const auto shown = draw();
  EXPECT_NE(shown.text("No sound is similar enough."), nullptr) << shown.all_text();
  EXPECT_NE(shown.text("Find sounds similar to another one, or close the similarity chip."), nullptr);
  EXPECT_EQ(shown.text_containing("No sounds in"), nullptr);
}

TEST_F(ResultsListTest, TheImportingStateLastsOnlyWhileAnImportWorkerRuns) {
  auto progress = [](std::string phase, std::string source) {
    backend::ImportProgress p;
    p.phase = std::move(phase);
    p.source = std::move(source);
    return p;
  };
  EXPECT_FALSE(import_running(app()));
  app().backend->import().offer_progress(progress("processing", "command"));
  EXPECT_TRUE(import_running(app()));
  auto frame = draw();
  EXPECT_EQ(frame.text(app().list.rows[0].filename), nullptr) << "only the importing state is drawn";
  EXPECT_NE(frame.text("AUD"), nullptr);
  // A cancelled import never keeps the list away.
  app().backend->import().offer_progress(progress("canceled", "command"));
  EXPECT_FALSE(import_running(app()));
  app().backend->import().clear_import_progress();
  app().backend->import().offer_progress(progress("processing", "folder-watch"));
  EXPECT_FALSE(import_running(app())) << "the folder watcher's imports leave the list alone";
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

TEST_F(ResultsListTest, APillDragWhoseRowLeftTheViewEndsWhenTheButtonIsUp) {
  asset_list::SuperTagPillDrag drag;
  drag.owner = "/far/below.wav";
  drag.drag.key = "rain";
  drag.drag.moved = true;
  app().results.super_tag_pill_drag = drag;
  draw(Script().move_to({400, 300}));
  EXPECT_FALSE(app().results.super_tag_pill_drag) << "no row will ever see its drop";
  // The SuperTag panel's own drags are not the list's to end.
  drag.kind = 3;
  app().results.super_tag_pill_drag = drag;
  draw(Script().move_to({400, 300}));
  EXPECT_TRUE(app().results.super_tag_pill_drag);
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

TEST_F(ResultsListTest, TheThemeEditorPicksOnlyWhatTheListShows) {
  app().theme.editor.open = true;
  app().theme.te_hits->clear();
  draw(Script().move_to({400, 300}).wheel(-1));  // a row now lies half under the header
  const float rows_top = 8.0f + asset_list::TAB_STRIP_HEIGHT + asset_list::HEADER_HEIGHT;
  std::set<style::ComponentClass> seen_classes;
  for (const auto& hit : app().theme.te_hits->entries()) {
    seen_classes.insert(hit.component);
    EXPECT_GT(hit.rect.max_x - hit.rect.min_x, 1.0f);
    EXPECT_GT(hit.rect.max_y - hit.rect.min_y, 1.0f);
    if (hit.component == style::ComponentClass::SuperTagPillText || hit.component == style::ComponentClass::ListTagBox) {
      EXPECT_GE(hit.rect.min_y, rows_top) << "cut at the rows' top";
    }
  }
  for (auto c : {style::ComponentClass::ListTabBar, style::ComponentClass::ListTab, style::ComponentClass::ListHeaderBg,
                 style::ComponentClass::ListHeaderDivider, style::ComponentClass::ListRowText, style::ComponentClass::ListTagBox,
                 style::ComponentClass::ListWaveform, style::ComponentClass::SuperTagPillText}) {
    EXPECT_TRUE(seen_classes.contains(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

// A row dragged in the drawn list goes out through the window's drag source (here the
// test's, which keeps what it was given): its file, or the reason nothing went.
TEST_F(ResultsListTest, ARowDraggedOutOfTheListHandsItsFileToTheDragSource) {
  quillmar::testing::TempDir dir;
  const std::filesystem::path file = std::filesystem::canonical(dir.path()) / "Drag Me.wav";
  std::ofstream(file) << "RIFF";
  std::vector<std::vector<std::string>> started;
  app().polls.native_drag.starter = [&](const std::vector<std::string>& paths) {
    started.push_back(paths);
    return std::expected<std::shared_ptr<const platform::FileDragSession>, platform::FileDragError>(nullptr);
  };
  struct Case {
    const char* what;
    std::size_t row;
    std::optional<std::string> path;  // given to the row first
    std::vector<std::vector<std::string>> started;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"a real file goes out", 3, file.string(), {{file.string()}}, std::nullopt},
      {"a file that is gone says so", 4, (dir.path() / "gone.wav").string(), {},
       "无法拖出素材：没有可拖出的有效文件。"},
  };
  for (const auto& c : cases) {
    started.clear();
    app().transport_notice.reset();
    app().list.selected_paths.clear();
    if (c.path) app().list.rows[c.row].path = *c.path;
    auto first = draw();
    const ImVec2 at = cell_centre(first, c.row, "Description");
    draw(Script().press(at).move_to({at.x + 10, at.y + 2}).move_to({at.x + 40, at.y + 6}).release({at.x + 40, at.y + 6}));
    EXPECT_EQ(seen_of<requests::DragOutRow>().size(), 1u) << c.what;
    EXPECT_EQ(started, c.started) << c.what;
    EXPECT_EQ(app().transport_notice, c.notice) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::app
