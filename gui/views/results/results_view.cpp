/*
 * Draws the results panel for one frame as the importing notice, the tile grid or the list, either
 * of which can fall back to an empty state. A body first settles its geometry and the frame's
 * scroll offset on local copies, then draws the visible rows or tiles with that offset. The state
 * comes in const, so a change leaves as a request: scrolling and paging go out before the items
 * draw, clicks, drags, edits and menus after them. The order of those pushes is fixed and differs
 * slightly between list and grid.
 */
#include "gui/views/results/results_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/results_requests.h"
#include "gui/views/results/results_parts.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::results {
namespace {

using asset_list::ScrollSample;
using style::ComponentClass;

// Both the painted width of a bar and, with the frame's stroke, the strip that the bodies keep
// free of rows and tiles.
constexpr float kScrollBarWidth = 6.0f;
constexpr float kScrollBarMinHandle = 12.0f;
// The gap between the top of the body and the start of a vertical track.
constexpr float kScrollBarInnerMargin = 4.0f;


// The wheel of this frame in points (ImGui's wheel counts lines).
ImVec2 wheel_points(bool shift_swaps) {
  // With `shift_swaps`, Shift turns a vertical wheel into a sideways one. The swap is skipped when
  // the device already reports sideways movement, which it would overwrite.
  const ImGuiIO& io = ImGui::GetIO();
  float v = io.MouseWheel * asset_list::WHEEL_LINE_POINTS;
  float h = io.MouseWheelH * asset_list::WHEEL_LINE_POINTS;
  if (shift_swaps && io.KeyShift && std::fabs(h) <= asset_list::SCROLL_EPSILON) {
    h = v;
    v = 0.0f;
  }
  return {h, v};
}

// The rectangle is half open, so a point on a shared edge belongs to one neighbour. The flags let
// child windows count, and keep the answer true while an item is held, so the wheel still scrolls
// during a drag.
bool mouse_inside(ImVec2 min, ImVec2 max) {
  const ImVec2 m = ImGui::GetIO().MousePos;
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         m.x >= min.x && m.y >= min.y && m.x < max.x && m.y < max.y;
}

// A floating scroll bar along the track; drags of its handle move `offset`. True when moved.
bool scroll_bar(const char* id, ImVec2 track_min, ImVec2 track_max, bool vertical, float content, float viewport,
                float& offset, const ResolvedStyle& look) {
  // Content that fits gets no bar and `offset` stays as it was. Past this test `max_offset` and
  // `content` are above zero, so the divisions below hold.
  const float max_offset = std::max(content - viewport, 0.0f);
  if (max_offset <= 0.0f) return false;
  const float track = vertical ? track_max.y - track_min.y : track_max.x - track_min.x;
  // A track this short has no room for the smallest handle, and the clamp below needs its upper
  // bound at or above its lower one.
  if (track <= kScrollBarMinHandle) return false;
  // The handle takes the share of the track that the viewport takes of the content. A 300 point
  // track with a viewport of 400 over content of 1600 gives a handle of 75 and a travel of 225 for
  // offsets 0 to 1200, so dragging 9 points scrolls 48.
  const float handle = std::clamp(track * viewport / content, kScrollBarMinHandle, track);
  // At least one point, because a handle that fills the track would otherwise make the drag divide
  // by zero.
  const float travel = std::max(track - handle, 1.0f);
  ImGui::SetCursorScreenPos(track_min);
  // ImGui asserts on an invisible button of zero size.
  const ImVec2 size = widgets::at_least_one_pixel(ImVec2(track_max.x - track_min.x, track_max.y - track_min.y));
  ImGui::InvisibleButton(id, size);
  const bool engaged = ImGui::IsItemHovered() || ImGui::IsItemActive();
  bool moved = false;
  if (ImGui::IsItemActive()) {
    const ImGuiIO& io = ImGui::GetIO();
    const float delta = vertical ? io.MouseDelta.y : io.MouseDelta.x;
    // The frame of the press handles only the jump; later frames add the mouse movement. A press
    // on the handle itself therefore moves nothing and keeps its grip point.
    if (ImGui::IsItemActivated()) {
      // A press beside the handle jumps the handle's centre to the pointer.
      const float along = vertical ? io.MousePos.y - track_min.y : io.MousePos.x - track_min.x;
      const float at = offset / max_offset * travel;
      if (along < at || along > at + handle) {
        offset = std::clamp((along - handle * 0.5f) / travel * max_offset, 0.0f, max_offset);
        moved = true;
      }
    } else if (delta != 0.0f) {
      offset = std::clamp(offset + delta / travel * max_offset, 0.0f, max_offset);
      moved = true;
    }
  }
  // Computed again because the offset may just have changed; the handle is then painted at its new
  // place in this same frame.
  const float at = offset / max_offset * travel;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A hovered or held bar is drawn fainter, at 0.6 of its colour. The track has 0.35 of the
  // handle's strength, so 0.21 while engaged.
  const float alpha = engaged ? 0.6f : 1.0f;
  const ImU32 track_colour = scaled_colour(colour_of(look.stroke_color), 0.35f * alpha);
  const ImU32 handle_colour = scaled_colour(colour_of(look.stroke_color), alpha);
  if (vertical) {
    // The bar is painted against the far edge of its track, even where the button area is wider
    // than the bar.
    const float x0 = track_max.x - kScrollBarWidth;
    draw->AddRectFilled({x0, track_min.y}, {track_max.x, track_max.y}, track_colour, 3.0f);
    draw->AddRectFilled({x0, track_min.y + at}, {track_max.x, track_min.y + at + handle}, handle_colour, 3.0f);
  } else {
    const float y0 = track_max.y - kScrollBarWidth;
    draw->AddRectFilled({track_min.x, y0}, {track_max.x, track_max.y}, track_colour, 3.0f);
    draw->AddRectFilled({track_min.x + at, y0}, {track_min.x + at + handle, track_max.y}, handle_colour, 3.0f);
  }
  return moved;
}

// The first selected row in list order, else the current row.
std::optional<std::size_t> scroll_target(const ResultsViewState& state) {
  // The selection can hold paths that are not among the loaded rows; the scan then finds none and
  // the current row decides. A current row past the end of the list gives no target, and the
  // callers keep their offset.
  if (state.selection_count() > 0) {
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
      if (state.is_selected_path(state.rows[i].path)) return i;
    }
  }
  if (state.current_row && *state.current_row < state.rows.size()) return state.current_row;
  return std::nullopt;
}

BodyStyles resolve_body(const ResultsViewState& state) {
  BodyStyles s;
  s.row = state.style.resolve(ComponentClass::ListRowText);
  s.tag_box = state.style.resolve(ComponentClass::ListTagBox);
  s.waveform = state.style.resolve(ComponentClass::ListWaveform);
  s.pill = state.style.resolve(ComponentClass::SuperTagPillText);
  s.list = state.style.resolve(ComponentClass::ListBackground);
  // Resolved for the grid alone; in the list this style keeps its default value and must not be
  // relied on.
  if (state.grid_layout) s.tile_waveform_box = state.style.resolve(ComponentClass::PlayerWaveformBox);
  return s;
}

// The answer goes into the row height. A hidden column or a fill column does not count.
bool supertag_visible(const ResultsViewState& state) {
  return std::any_of(state.columns.begin(), state.columns.end(),
                     [](const auto& c) { return c.visible && !c.is_fill && c.key == "SuperTag"; });
}

// The reports in their fixed order, after the rows or tiles drew.
void apply_reports(const ResultsViewState& state, PanelFrame& out, requests::RequestQueue& queue, bool list) {
  // A drag-out leaves before the pill and mark requests in the list and after them in the grid.
  // The two tests on `list` exclude each other, so it is pushed once at most.
  if (list && out.drag_out) push_request(queue, requests::DragOutRow{*out.drag_out});
  // Compared with the drag the frame started from, so an unchanged drag sends nothing and an ended
  // one sends the empty value that clears it.
  if (out.pill_drag != state.pill_drag) push_request(queue, requests::SetPillDrag{out.pill_drag});
  if (out.pill_drop) push_request(queue, requests::DropPill{*out.pill_drop});
  if (out.mark_toggle) push_request(queue, requests::ToggleAssetMark{*out.mark_toggle});
  if (!list && out.drag_out) push_request(queue, requests::DragOutRow{*out.drag_out});
  if (out.edit_focused) push_request(queue, requests::InlineEditFocused{});
  if (out.edit_buffer) push_request(queue, requests::SetInlineEditBuffer{*out.edit_buffer});
  // Cancel wins when both were reported in one frame. Changed editor text has already been pushed,
  // so it comes ahead of the commit.
  if (out.edit_cancel) {
    push_request(queue, requests::CancelInlineEdit{});
  } else if (out.edit_commit) {
    push_request(queue, *out.edit_commit);
  }
  if (out.click) push_request(queue, *out.click);
}

// Kept apart from `apply_reports` because the grid puts its hover playback requests between the
// two. Of the two menus the super-tag one wins, so one frame opens one menu at most.
void apply_menus_and_double_click(PanelFrame& out, requests::RequestQueue& queue) {
  if (out.double_click) push_request(queue, requests::RowDoubleClick{*out.double_click});
  if (out.super_tag_menu) {
    push_request(queue, *out.super_tag_menu);
  } else if (out.file_menu) {
    push_request(queue, *out.file_menu);
  }
}

// Draws the header, then the rows under it. The steps depend on each other: sizes give the scroll
// limits, wheel and bars settle the offset within them, and the offset chooses the rows to
// prefetch and to draw.
void draw_list_body(const ResultsViewState& state, ImVec2 min, ImVec2 max, requests::RequestQueue& queue) {
  const ResolvedStyle background = state.style.resolve(ComponentClass::ListBackground);
  draw_list_header(state, {min, {max.x, min.y + asset_list::HEADER_HEIGHT}, std::max(state.scroll_x, 0.0f)}, queue);
  const ImVec2 area_min{min.x, min.y + asset_list::HEADER_HEIGHT};
  const ImVec2 area_max{max.x, std::max(max.y, area_min.y)};

  // Without rows the sideways offset returns to zero, while the vertical one and the last scroll
  // sample are kept. Nothing is sent when the offset is already zero and no scroll to the
  // selection is waiting.
  if (state.rows.empty()) {
    if (state.scroll_x != 0.0f || state.scroll_selection_into_view) {
      push_request(queue, requests::SetListScroll{0.0f, state.scroll_y, state.scroll_sample.value_or(ScrollSample{}), false,
                                          state.scroll_selection_into_view});
    }
    // There is no cell under the pointer now, so one remembered from an earlier frame is cleared.
    push_request(queue, requests::SetHoveredEditCell{});
    draw_empty_list_state(state, area_min, area_max, queue);
    return;
  }

  const BodyStyles styles = resolve_body(state);
  // A style height of 1 or less counts as unset and becomes 30 before the pills' needs are
  // considered.
  const float row_height = asset_list::list_row_height(styles.row.row_height > 1.0f ? styles.row.row_height : 30.0f,
                                                       supertag_visible(state), styles.pill.font_size);
  const float pitch = row_height;
  float columns_width = 0.0f;
  // Fill columns are left out of the total, and a negative width counts as zero.
  for (const auto& c : state.columns) {
    if (c.visible && !c.is_fill) columns_width += std::max(c.width, 0.0f);
  }
  // Reserved on the right and at the bottom whether or not a bar shows, so rows do not change size
  // when one appears. A stroke of 1 gives 7 points.
  const float bar_allocation = std::max(background.stroke_width, 1.0f) + kScrollBarWidth;
  const ImVec2 viewport{std::max(area_max.x - area_min.x - bar_allocation, 0.0f),
                        std::max(area_max.y - area_min.y - bar_allocation, 0.0f)};
  // At least as wide as the viewport, so rows reach across a wide panel and `max_x` is then zero.
  const float content_w = std::max({viewport.x, columns_width, 1.0f});
  const float content_h = static_cast<float>(state.rows.size()) * pitch;
  const float max_x = std::max(content_w - viewport.x, 0.0f);
  // The largest offset: 100 rows of 30 points in a viewport of 600 give 3000 - 600 = 2400.
  const float max_y = std::max(content_h - viewport.y, 0.0f);

  // Paging ahead of the end.
  if (asset_list::wants_next_page(state.has_more_rows, state.page_request_in_flight, max_y - state.scroll_y, viewport.y,
                                  asset_list::list_rows_ahead_points(pitch, state.text_search), state.text_search)) {
    push_request(queue, requests::LoadMoreRows{});
  }

  float scroll_x = state.scroll_x;
  float scroll_y = state.scroll_y;
  bool scroll_input = false;
  // A requested scroll to the selection takes the place of the wheel for this frame. It does not
  // count as scroll input by itself.
  if (state.scroll_selection_into_view) {
    if (auto target = scroll_target(state)) scroll_y = asset_list::centred_offset(*target, pitch, viewport.y, max_y);
  } else if (!state.plugin_window_open && mouse_inside(area_min, area_max)) {
    const ImVec2 delta = wheel_points(true);
    // ImGui reports wheel movement up or left as positive, and both lower the offset, hence the
    // subtraction.
    scroll_x = std::clamp(scroll_x - delta.x, 0.0f, max_x);
    scroll_y = std::clamp(scroll_y - delta.y, 0.0f, max_y);
    scroll_input = delta.x != 0.0f || delta.y != 0.0f;
  }
  // Needed for the paths that skipped the wheel: the list may have shrunk or the panel grown since
  // the offset was stored.
  scroll_x = std::clamp(scroll_x, 0.0f, max_x);
  scroll_y = std::clamp(scroll_y, 0.0f, max_y);

  // Scroll bars inside the rows' rounded frame.
  const float r = std::min({std::max(background.corner_radius, 0.0f), (area_max.x - area_min.x) * 0.5f,
                            (area_max.y - area_min.y) * 0.5f});
  const float stroke = std::max(background.stroke_width, 1.0f);
  // The offsets before the bars run. A difference of more than half a point afterwards means a bar
  // was used, and counts as scroll input like the wheel.
  const float set_x = scroll_x, set_y = scroll_y;
  scroll_bar("##rows-vbar", {area_max.x - stroke - kScrollBarWidth, area_min.y + kScrollBarInnerMargin},
             {area_max.x - stroke, area_max.y - r - bar_allocation}, true, content_h, viewport.y, scroll_y, background);
  scroll_bar("##rows-hbar", {area_min.x + r, area_max.y - stroke - kScrollBarWidth},
             {area_max.x - r - bar_allocation, area_max.y - stroke}, false, content_w, viewport.x, scroll_x, background);
  if (std::fabs(scroll_x - set_x) > 0.5f || std::fabs(scroll_y - set_y) > 0.5f) scroll_input = true;

  // Prefetch ahead of a fast, steady scroll.
  const double now = ImGui::GetTime();
  const asset_list::PrefetchPlan plan =
      asset_list::plan_prefetch(state.scroll_sample, now, scroll_y, pitch, viewport.y, state.rows.size());
  // The picture callbacks are optional and tested before each use. The planned range excludes its
  // `last` index.
  if (plan.range && state.pictures.prefetch) {
    for (std::size_t i = plan.range->first; i < plan.range->last; ++i) state.pictures.prefetch(state.rows[i].path);
  }
  if (scroll_input && state.pictures.notify_scroll_input) state.pictures.notify_scroll_input();
  // Sent in every frame that has rows, moved or not: the time and offset form the sample that
  // `plan_prefetch` gets from the state to judge the next movement.
  push_request(queue, requests::SetListScroll{scroll_x, scroll_y, ScrollSample{now, scroll_y, plan.velocity}, scroll_input,
                                      state.scroll_selection_into_view});

  RowsLayout rows;
  rows.area_min = area_min;
  // Ends before the strip reserved for the bars, so the rows do not paint over them.
  rows.area_max = {area_min.x + viewport.x, area_min.y + viewport.y};
  rows.row_height = row_height;
  rows.row_width = content_w;
  rows.scroll_x = scroll_x;
  rows.scroll_y = scroll_y;
  // Rows outside this range are not drawn, which keeps the cost of a frame tied to the viewport
  // and not to the length of the list.
  const asset_list::IndexRange range = asset_list::visible_range(scroll_y, scroll_y + viewport.y, pitch, state.rows.size());
  rows.first = range.first;
  rows.last = range.last;

  PanelFrame out;
  // The drag must be carried over before drawing. Left empty, it would differ from the state in
  // `apply_reports` and cancel a drag in progress.
  out.pill_drag = state.pill_drag;
  draw_rows(state, styles, rows, out);
  if (state.style.recording) {
    record_hit(state, {rows.area_min.x, rows.area_min.y, rows.area_max.x, rows.area_max.y}, ComponentClass::ListRowText);
  }
  apply_reports(state, out, queue, true);
  apply_menus_and_double_click(out, queue);
  // Sent even when empty, so that leaving a cell clears it.
  push_request(queue, requests::SetHoveredEditCell{out.hovered_cell});
}

// Hover playback in the grid: starts over a tile's waveform after its wait, stops when the
// pointer leaves or when it may not run.
void grid_hover_playback(const ResultsViewState& state, const PanelFrame& out, bool allowed, bool busy, double now,
                         requests::RequestQueue& queue) {
  // Worked on as a copy and sent back at the end only if it changed.
  asset_list::GridHoverPlaybackState hover = state.grid_hover;
  // Lost focus, a turning wheel or an open menu or window stops a running playback and forgets the
  // wait. A mouse button in play takes the other branch, where `update_hover_playback` is told
  // that playback is blocked and decides itself.
  if (!allowed && !busy) {
    if (hover.triggered && !hover.hovered_path.empty()) push_request(queue, requests::HoverPlayStop{});
    hover = {};
  } else {
    std::optional<std::string> path;
    // The hover is followed by path and not by index, so it stays with the same sound when rows
    // are inserted or sorted.
    if (out.hovered_waveform_tile) path = state.rows[*out.hovered_waveform_tile].path;
    const asset_list::HoverPlayback answer = asset_list::update_hover_playback(hover, path, busy || !allowed, now);
    if (answer == asset_list::HoverPlayback::start && out.hovered_waveform_tile) {
      push_request(queue, requests::HoverPlayStart{*out.hovered_waveform_tile});
    } else if (answer == asset_list::HoverPlayback::stop) {
      push_request(queue, requests::HoverPlayStop{});
    }
  }
  if (hover != state.grid_hover) push_request(queue, requests::SetGridHover{hover});
}

void draw_grid_body(const ResultsViewState& state, ImVec2 min, ImVec2 max, requests::RequestQueue& queue) {
  // The grid has no columns or editable cells, so a column drag and a hovered cell left over from
  // the list are dropped first, even when the grid is empty.
  if (state.column_drag) push_request(queue, requests::SetColumnDrag{});
  push_request(queue, requests::SetHoveredEditCell{});
  if (state.rows.empty()) {
    if (state.scroll_x != 0.0f || state.scroll_selection_into_view) {
      push_request(queue, requests::SetListScroll{0.0f, state.scroll_y, state.scroll_sample.value_or(ScrollSample{}), false,
                                          state.scroll_selection_into_view});
    }
    draw_empty_list_state(state, min, max, queue);
    return;
  }
  const ResolvedStyle background = state.style.resolve(ComponentClass::ListBackground);
  const BodyStyles styles = resolve_body(state);
  const float bar_allocation = std::max(background.stroke_width, 1.0f) + kScrollBarWidth;
  const float usable = std::max(max.x - min.x - bar_allocation, 1.0f);
  // The geometry comes from the width left beside the bar; its column count must be at least 1 for
  // the divisions below.
  const asset_list::GridGeometry geometry = asset_list::grid_geometry(usable);
  // Rounded up so that a partly filled last line counts: 10 tiles in 4 columns give (10 + 3) / 4 =
  // 3 lines.
  const std::size_t lines = (state.rows.size() + geometry.columns - 1) / geometry.columns;
  // The full height, since the grid has no horizontal bar to make room for.
  const float viewport_h = std::max(max.y - min.y, 0.0f);
  const float content_h = static_cast<float>(lines) * asset_list::GRID_LINE_PITCH;
  const float max_y = std::max(content_h - viewport_h, 0.0f);

  if (asset_list::wants_next_page(state.has_more_rows, state.page_request_in_flight, max_y - state.scroll_y, viewport_h,
                                  asset_list::grid_rows_ahead_points(state.text_search), state.text_search)) {
    push_request(queue, requests::LoadMoreRows{});
  }

  float scroll_y = state.scroll_y;
  bool scroll_input = false;
  // Any wheel movement counts here, even outside the grid or too small to scroll, because it holds
  // back hover playback further down.
  bool wheel_this_frame = ImGui::GetIO().MouseWheel != 0.0f || ImGui::GetIO().MouseWheelH != 0.0f;
  if (state.scroll_selection_into_view) {
    if (auto target = scroll_target(state)) {
      scroll_y = asset_list::centred_offset(*target / geometry.columns, asset_list::GRID_LINE_PITCH, viewport_h, max_y);
    }
  } else if (!state.plugin_window_open && mouse_inside(min, max)) {
    const float delta = ImGui::GetIO().MouseWheel * asset_list::WHEEL_LINE_POINTS;
    if (std::fabs(delta) > asset_list::SCROLL_EPSILON) {
      scroll_y -= delta;
      scroll_input = true;
    }
  }
  scroll_y = std::clamp(scroll_y, 0.0f, max_y);
  const float set_y = scroll_y;
  const float stroke = std::max(background.stroke_width, 1.0f);
  scroll_bar("##grid-vbar", {max.x - stroke - kScrollBarWidth, min.y + kScrollBarInnerMargin}, {max.x - stroke, max.y - 4.0f},
             true, content_h, viewport_h, scroll_y, background);
  if (std::fabs(scroll_y - set_y) > 0.5f) scroll_input = true;

  const double now = ImGui::GetTime();
  // Planned in lines, not tiles, so pitch and count are those of lines. The loops below turn each
  // line back into its tiles.
  const asset_list::PrefetchPlan plan =
      asset_list::plan_prefetch(state.scroll_sample, now, scroll_y, asset_list::GRID_LINE_PITCH, viewport_h, lines);
  if (plan.range && state.pictures.prefetch) {
    for (std::size_t line = plan.range->first; line < plan.range->last; ++line) {
      for (std::size_t k = 0; k < geometry.columns; ++k) {
        const std::size_t i = line * geometry.columns + k;
        if (i < state.rows.size()) state.pictures.prefetch(state.rows[i].path);
      }
    }
  }
  if (scroll_input && state.pictures.notify_scroll_input) state.pictures.notify_scroll_input();
  // The sideways offset is sent as zero, because the grid does not scroll that way.
  push_request(queue, requests::SetListScroll{0.0f, scroll_y, ScrollSample{now, scroll_y, plan.velocity}, scroll_input,
                                      state.scroll_selection_into_view});

  // Hover playback may start only with the window focused, no button or wheel in play and
  // no menu or other window open.
  const ImGuiIO& io = ImGui::GetIO();
  // The frames of the press and of the release count as well as the time between them, so playback
  // cannot start on the very frame a click ends.
  bool busy = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
    busy = busy || io.MouseDown[b] || io.MouseClicked[b] || io.MouseReleased[b];
  }
  const bool allowed = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !busy && !wheel_this_frame &&
                       !state.context_menu_open && !state.plugin_window_open && !state.settings_window_open;

  GridLayout grid;
  grid.area_min = min;
  grid.area_max = {min.x + usable, max.y};
  grid.geometry = geometry;
  grid.scroll_y = scroll_y;
  const asset_list::IndexRange range =
      asset_list::visible_range(scroll_y, scroll_y + viewport_h, asset_list::GRID_LINE_PITCH, lines);
  grid.first_line = range.first;
  grid.last_line = range.last;

  PanelFrame out;
  out.pill_drag = state.pill_drag;
  draw_grid(state, styles, grid, out);

  // The reports: pills, mark, drag-out, click, hover playback, double click, menus.
  apply_reports(state, out, queue, false);
  // With autoplay off the stored hover state is left alone and no playback request is sent.
  if (state.grid_hover_autoplay) grid_hover_playback(state, out, allowed, busy, now, queue);
  apply_menus_and_double_click(out, queue);
}

}  // namespace

// ImGui's shift constants keep this right for either channel order. A channel of 128 at 0.35 gives
// 44.8, stored as 45; a factor above 1 stops at 255.
ImU32 scaled_colour(ImU32 colour, float k) {
  auto channel = [&](int shift) {
    const float v = static_cast<float>((colour >> shift) & 0xFF) * k;
    return static_cast<ImU32>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  return (channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT) | (channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT) |
         (channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT) | (channel(IM_COL32_A_SHIFT) << IM_COL32_A_SHIFT);
}

void record_hit(const ResultsViewState& state, const style::HitRect& rect, style::ComponentClass component) {
  if (!state.style.recording) return;
  const ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  const style::HitRect cut{std::max(rect.min_x, clip_min.x), std::max(rect.min_y, clip_min.y),
                           std::min(rect.max_x, clip_max.x), std::min(rect.max_y, clip_max.y)};
  // A rectangle wholly outside the clip comes out with a negative size and is dropped here, as are
  // slivers of a point or less. A row from 80 to 110 under a clip that starts at 100 is recorded
  // as 100 to 110.
  if (cut.max_x - cut.min_x > 1.0f && cut.max_y - cut.min_y > 1.0f) state.style.record(cut, component);
}

// The font in the result is ImGui's current one when the weight has none, so text can be measured
// and drawn with it directly.
FontAt font_at(style::FontWeight weight, float size) {
  const fonts::ScaledFont f = widgets::font_for(weight, size > 1.0f ? size : 1.0f);
  return {f.font != nullptr ? f.font : ImGui::GetFont(), f.size > 0.0f ? f.size : size};
}

// Measured as unwrapped text. The end pointer is passed because a string view need not end in a
// null. The font must be set, as `font_at` does; a default `FontAt` holds null.
float text_width(const FontAt& font, std::string_view text) {
  return font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void draw_fitted_text(ImDrawList& draw, const FontAt& font, ImU32 colour, std::string_view text, ImVec2 min, ImVec2 max,
                      bool centred) {
  const float width = max.x - min.x;
  if (width <= 0.0f || text.empty()) return;
  const std::string shown = widgets::truncate_to_width(font.font, font.size, text, width);
  if (shown.empty()) return;
  // Measures the text as cut, so a shortened one is centred by what is visible.
  const float w = text_width(font, shown);
  const float x = centred ? min.x + (width - w) * 0.5f : min.x;
  const float y = (min.y + max.y - font.size) * 0.5f;
  draw.PushClipRect(min, max, true);
  // The origin is rounded down to whole coordinates to keep glyphs sharp. Text 61 wide centred in
  // a box from 20 to 120 starts at 39.5 and is drawn at 39.
  draw.AddText(font.font, font.size, {std::floor(x), std::floor(y)}, colour, shown.data(), shown.data() + shown.size());
  draw.PopClipRect();
}

namespace {

// A column of the empty states: the badge, the title and the texts (translated),
// centred, 40 points below the top. Returns where the column ends.
float draw_state_column(const ResultsViewState& state, ImVec2 min, ImVec2 max,
                        const std::vector<std::pair<ComponentClass, std::string>>& lines) {
  ImGui::PushClipRect(min, max, true);
  const float centre = (min.x + max.x) * 0.5f;
  float y = min.y + 40.0f;
  const std::string badge = "AUD";  // a mark, not a word
  const ResolvedStyle badge_style = state.style.resolve(ComponentClass::EmptyStateBadge);
  const ImVec2 size = widgets::empty_state_badge_size(badge_style, badge);
  ImGui::SetCursorScreenPos({centre - size.x * 0.5f, y});
  widgets::themed_empty_state_badge(state.style, ComponentClass::EmptyStateBadge, badge);
  y += size.y;
  // The space above the first, second and third text; further texts reuse the last value.
  constexpr float kGaps[] = {10.0f, 8.0f, 4.0f};
  std::size_t gap = 0;
  for (const auto& [component, text] : lines) {
    y += kGaps[std::min<std::size_t>(gap++, 2)];
    const ResolvedStyle look = state.style.resolve(component);
    const FontAt font = font_at(look.font_weight, look.font_size);
    // Long text is placed as if it were at most the panel's width less 16, which leaves 8 points
    // on each side.
    const float w = std::min(text_width(font, text), std::max(max.x - min.x - 16.0f, 1.0f));
    ImGui::SetCursorScreenPos({centre - w * 0.5f, y});
    ImGui::PushTextWrapPos(centre + w * 0.5f + 1.0f);
    widgets::themed_label(state.style, component, text);
    ImGui::PopTextWrapPos();
    // Taken from ImGui's cursor, so a label of several lines pushes the next one down by its real
    // height. The item spacing is included, also in the returned end.
    y = ImGui::GetCursorScreenPos().y;
  }
  ImGui::PopClipRect();
  return y;
}

// A button under the empty state's texts, centred: the toolbar buttons' colours with the
// empty state's text size (the toolbar's size is for its icons).
bool empty_state_button(const ResultsViewState& state, ImVec2 min, ImVec2 max, float top, std::string_view label) {
  ResolvedStyle look = state.style.resolve(ComponentClass::ToolbarActionButton);
  const ResolvedStyle body = state.style.resolve(ComponentClass::EmptyStateBody);
  // One point above the body text but kept between 11 and 16: a body of 13 gives 14.
  look.font_size = std::clamp(body.font_size + 1.0f, 11.0f, 16.0f);
  look.font_weight = style::FontWeight::Medium;
  const std::string text = i18n::translate(label);
  const FontAt font = font_at(look.font_weight, look.font_size);
  // 16 points of padding on each side of the label, as long as the panel is wide enough; otherwise
  // the width is capped.
  const ImVec2 size{std::min(text_width(font, text) + 32.0f, std::max(max.x - min.x - 16.0f, 1.0f)), 30.0f};
  // Without room for its full height the button is left out and reports no press.
  if (top + size.y > max.y) return false;
  ImGui::SetCursorScreenPos({(min.x + max.x - size.x) * 0.5f, top});
  bool pressed = false;
  const widgets::Response r = widgets::styled_scope(look, [&] {
    // The response must be read straight after the button, while it is still ImGui's last item.
    pressed = ImGui::Button(text.c_str(), size);
    return widgets::last_item_response();
  });
  state.style.record({r.min.x, r.min.y, r.max.x, r.max.y}, ComponentClass::ToolbarActionButton);
  return pressed;
}

}  // namespace

// The first case that applies is shown, so their order matters: no library, then a similarity
// search, then a narrowed list, and last the empty library. The button and its request belong to
// that last case alone.
void draw_empty_list_state(const ResultsViewState& state, ImVec2 min, ImVec2 max, requests::RequestQueue& queue) {
  if (state.no_library) {
    // Nothing can be dropped in or imported: the invitation would be false.
    draw_state_column(state, min, max,
                      {{ComponentClass::EmptyStateTitle, i18n::translate("没有打开的数据库")},
                       {ComponentClass::EmptyStateBody, *state.no_library},
                       {ComponentClass::EmptyStateHint, i18n::translate("打开或新建一个数据库后，才能导入和浏览声音。")}});
    return;
  }
  // A similarity search that found nothing says so, and what to do instead.
  if (state.similarity_outcome) {
    draw_state_column(state, min, max,
                      {{ComponentClass::EmptyStateTitle, *state.similarity_outcome},
                       {ComponentClass::EmptyStateBody, i18n::translate("换一个素材查找相似，或关闭相似搜索的标签。")}});
    return;
  }
  // A narrowed list says what holds no sounds; only an empty library invites an import.
  if (state.narrowed_scope || state.narrowed_search) {
    // With both a scope and a search set, the title names the scope while the advice below is the
    // one for searches.
    const std::string title = state.narrowed_scope ? i18n::tf("「{}」中没有素材", {*state.narrowed_scope})
                                                   : i18n::tf("没有找到匹配“{}”的素材", {*state.narrowed_search});
    draw_state_column(state, min, max,
                      {{ComponentClass::EmptyStateTitle, title},
                       {ComponentClass::EmptyStateBody, i18n::translate(state.narrowed_search
                                                                            ? "试试别的关键词，或清除筛选条件。"
                                                                            : "换一个分类或文件夹，或清除筛选条件。")}});
    return;
  }
  // The column's end sets the top of the button, 16 points lower, so the button follows texts of
  // any height.
  const float end = draw_state_column(state, min, max,
                                      {{ComponentClass::EmptyStateTitle, i18n::translate("素材列表为空")},
                                       {ComponentClass::EmptyStateBody, i18n::translate("拖入音频或文件夹即可导入。")},
                                       {ComponentClass::EmptyStateHint, i18n::translate("如果已设置筛选，请先清除筛选条件。")}});
  // Importing needs no drag: from a remote desktop, a tiling window manager or the keyboard.
  if (empty_state_button(state, min, max, end + 16.0f, "导入文件夹…")) push_request(queue, requests::ChooseImportFolders{});
}

void draw_importing_state(const ResultsViewState& state, ImVec2 min, ImVec2 max) {
  draw_state_column(state, min, max,
                    {{ComponentClass::EmptyStateTitle, i18n::translate("正在导入…")},
                     {ComponentClass::EmptyStateBody, i18n::translate("导入完成后将显示素材列表。")}});
}

// Expects the cursor at the panel's top left corner and takes all the remaining space. A running
// import comes before either layout; the queue is not passed on then, so no scroll, paging or
// click requests arise.
void draw_results_panel(const ResultsViewState& state, requests::RequestQueue& queue) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 area = widgets::at_least_one_pixel(avail);
  const ImVec2 max{origin.x + area.x, origin.y + area.y};
  if (state.import_running) {
    draw_importing_state(state, origin, max);
  } else if (state.grid_layout) {
    draw_grid_body(state, origin, max, queue);
  } else {
    draw_list_body(state, origin, max, queue);
  }
  // The panel covers exactly its region: rows and header cells that reach past it are
  // clipped, and must not make the window around it scroll under the wheel.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // `CursorMaxPos` is how far ImGui believes the content reaches, and the window's scroll range
  // follows from it. It is cut back to the panel first; the dummy then stands for the whole panel
  // in the layout, and the last line sets the extent to exactly the panel's corner.
  const ImVec2 kept = window->DC.CursorMaxPos;
  ImGui::SetCursorScreenPos(origin);
  window->DC.CursorMaxPos = ImVec2(std::min(kept.x, max.x), std::min(kept.y, max.y));
  ImGui::Dummy(area);
  window->DC.CursorMaxPos = max;
}

}  // namespace quillmar::views::results
