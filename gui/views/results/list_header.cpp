// The column header: a cell per visible column with its label, the sort arrow and a
// divider; clicks sort (after the double-click interval), separators resize, a double
// click fits, a drag reorders, a right click opens the column chooser.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/models/list_columns.h"
#include "gui/models/results_requests.h"
#include "gui/views/results/results_parts.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::results {
namespace {

using asset_list::ReorderDrag;
using style::ComponentClass;

constexpr int kFocusWashAlpha = 24;

// A column that is both visible and not the fill column. `index` is its place in `state.columns`,
// while everything else in the header refers to it by its position in the filtered vector; with a
// hidden column at 0, the first entry has index 1 and position 0. Mixing the two would resize or
// drag the wrong column.
struct VisibleColumn {
  std::size_t index = 0;
  std::string key;
  std::string label;
  float width = 0.0f;
};


// What the pointer and keyboard did to the header this frame. The cells fill it in while they are
// laid out, and `draw_list_header` turns it into requests after painting, so that a later cell can
// still veto what an earlier one asked for.
struct HeaderGestures {
  bool cancel_sort = false;
  std::optional<std::string> sort_request;
  std::optional<std::size_t> autofit;
  // Position among the visible columns and the new width, already held at the column's minimum.
  std::optional<std::pair<std::size_t, float>> resize;
  bool resize_ended = false;
  bool drop = false;
  std::optional<ImVec2> menu_at;
  std::optional<std::pair<std::size_t, float>> candidate;  // column, grab offset
  std::optional<std::string> focus;  // the cell a primary click gave the keyboard
};

// A cell of this frame: its column and where it is drawn.
struct HeaderCell {
  std::size_t column = 0;
  float x = 0.0f;
};

// References to locals of `draw_list_header`; valid for that call's painting and not to be kept.
struct HeaderLooks {
  const ResolvedStyle& text;
  const ResolvedStyle& divider;
  const FontAt& label_font;
  const FontAt& arrow_font;
};

// One column's separator and cell this frame: resize, auto-fit, the drag's start and
// follow-up, the sort click, the menu click.
void cell_gestures(const VisibleColumn& c, std::size_t position, float x, float top, float height, float x0,
                   std::optional<ReorderDrag>& drag, HeaderGestures& g) {
  // `drag` is the caller's working copy for this frame, so changes here take effect for the cells
  // after this one and for the painting.
  const ImGuiIO& io = ImGui::GetIO();
  // The id comes from the column's place in `state.columns`, not from its place on screen. While a
  // drag shuffles the display order, the held cell keeps its id and so stays the active item.
  ImGui::PushID(static_cast<int>(c.index));
  // The separator first: it takes the pointer where it overlaps the cell.
  ImGui::SetCursorScreenPos({x + c.width - 3.0f, top});
  // ImGui asserts on an invisible button of zero size, hence the floor of one pixel for a header
  // or column squeezed to nothing.
  ImGui::InvisibleButton("colsep", widgets::at_least_one_pixel(ImVec2(6.0f, height)));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (ImGui::IsItemActive() && io.MouseDelta.x != 0.0f) {
    // The width grows by this frame's movement: 120 wide and a pointer 8 to the left gives 112, or
    // the column's minimum if that is larger.
    g.resize = {position, std::max(asset_list::min_column_width(c.key), c.width + io.MouseDelta.x)};
  }
  // Without the distance test, a plain click on the separator would count as a finished resize and
  // have the columns persisted.
  if (ImGui::IsItemDeactivated() && io.MouseDragMaxDistanceSqr[0] > 0.0f) g.resize_ended = true;
  if (ImGui::IsItemHovered() && ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) == 2) {
    g.autofit = position;
    g.cancel_sort = true;
  }
  // The menu itself is not opened here: the separator leaves `menu_at` unset, and
  // `menu_click_and_drag_aim` then picks up the same click as one on the header beside the cells.
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) g.cancel_sort = true;

  ImGui::SetCursorScreenPos({x, top});
  // The button takes both mouse buttons, so a right press makes the cell active too. That is why
  // the steps below ask again which button is down or was released.
  const bool pressed = ImGui::InvisibleButton("cell", widgets::at_least_one_pixel(ImVec2(c.width - 4.0f, height)),
                                              ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool hovered = ImGui::IsItemHovered();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) g.focus = c.key;
  // A focused cell activated from the keyboard sorts as a plain click does.
  if (pressed && GImGui->ActiveIdSource == ImGuiInputSource_Nav && !(drag && drag->key == c.key)) {
    if (auto sort = asset_list::col_sort_key(c.key)) g.sort_request = std::string(*sort);
  }
  if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (!drag || drag->key != c.key) {
      // The slightest movement of a held cell makes it a candidate. The second value is how far
      // into the cell the press landed: a press at 250 on a cell drawn at 200 gives 50, which
      // keeps the same spot of the cell under the pointer during the drag.
      if (io.MouseDragMaxDistanceSqr[0] > 0.0f) g.candidate = {position, io.MouseClickedPos[0].x - x};
    } else if (!drag->settling) {
      if (std::fabs(io.MouseDelta.x) > asset_list::DRAG_MOVE_THRESHOLD) drag->moved = true;
      drag->pointer_x = io.MousePos.x;
      // The left edge follows the pointer less the grab offset but stops at the first column's
      // start, so a cell can't be pulled off the left side.
      drag->current_x = std::max(drag->pointer_x - drag->grab_offset, x0);
    }
  }
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    g.menu_at = io.MousePos;
    g.cancel_sort = true;
  }
  // The first click of a double click has already asked for a delayed sort on its release; the
  // second press has to cancel it. Further quick clicks cancel too but don't fit the column again.
  const int clicks = hovered ? ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) : 0;
  if (clicks == 2) {
    g.autofit = position;
    g.cancel_sort = true;
  } else if (clicks >= 3) {
    g.cancel_sort = true;
  }
  if (ImGui::IsItemDeactivated()) {
    const bool dragged_far = io.MouseDragMaxDistanceSqr[0] > asset_list::DRAG_MOVE_THRESHOLD * asset_list::DRAG_MOVE_THRESHOLD;
    // Set on any release of the dragged cell, moved or not; `draw_list_header` decides whether it
    // amounts to a reorder.
    if (drag && drag->key == c.key) g.drop = true;
    // A sort needs a left release over the same cell, a single click and little movement. The
    // click count keeps the second release of a double click from asking for the sort that its
    // press has just cancelled.
    if (hovered && !dragged_far && io.MouseClickedLastCount[0] == 1 && io.MouseReleased[0]) {
      if (auto sort = asset_list::col_sort_key(c.key)) g.sort_request = std::string(*sort);
    }
  }
  ImGui::PopID();
}

// One header cell: its fill, label, sort arrow, divider, and the drag's marks.
void paint_header_cell(ImDrawList& draw, const ResultsViewState& state, const VisibleColumn& c, float cell_x, float top,
                       float height, const std::optional<ReorderDrag>& drag, const HeaderLooks& looks) {
  const ResolvedStyle& text = looks.text;
  const ResolvedStyle& divider = looks.divider;
  const FontAt& label_font = looks.label_font;
  const FontAt& arrow_font = looks.arrow_font;
  const ImVec2 min{cell_x, top};
  const ImVec2 max{cell_x + c.width, top + height};
  // The fill is drawn square, since rounded corners would show gaps between neighbouring cells.
  ResolvedStyle cell_look = text;
  cell_look.corner_radius = 0.0f;
  widgets::paint_style_fill(draw, min, {max.x - 4.0f, max.y}, cell_look);
  const ImVec2 label_min{min.x + 8.0f, min.y};
  // In a column narrower than 16 the right inset would pass the left one. At a width of 12, the
  // right edge would be 4 and the left 8; the maximum turns that into an empty span at 8 instead
  // of an inverted one.
  const ImVec2 label_max{std::max(max.x - 8.0f, label_min.x), max.y};
  draw_fitted_text(draw, label_font, colour_of(text.text_color), c.label, label_min, label_max);
  if (state.style.recording) record_hit(state, {label_min.x, label_min.y, label_max.x, label_max.y}, ComponentClass::ListHeaderText);
  const bool dragged = drag && drag->key == c.key;
  if (dragged) {
    // The accent is brought back to straight colour first, because the alpha is then set
    // separately in `IM_COL32`.
    const theme::Color32 a = theme::unmultiply(state.accent);
    draw.AddRectFilled(min, max, IM_COL32(a.r, a.g, a.b, 30));
  }
  const auto sort = asset_list::col_sort_key(c.key);
  if (sort && state.sort_key && *state.sort_key == *sort) {
    const char* arrow = state.sort_ascending ? "▲" : "▼";
    const float w = text_width(arrow_font, arrow);
    draw.AddText(arrow_font.font, arrow_font.size, {max.x - 8.0f - w, (min.y + max.y - arrow_font.size) * 0.5f},
                  colour_of(text.text_color), arrow);
  }
  draw.AddLine({max.x, min.y + 4.0f}, {max.x, max.y - 4.0f}, colour_of(divider.stroke_color), 1.0f);
  if (state.style.recording) record_hit(state, {max.x - 3.0f, min.y, max.x + 3.0f, max.y}, ComponentClass::ListHeaderDivider);
  // The mark is on the left edge of the target, as the dragged column lands before it. A drag
  // without a target, which means the end of the list, draws no mark.
  if (drag && drag->target && *drag->target == c.key) {
    draw.AddLine({min.x, min.y}, {min.x, max.y}, colour_of(state.accent), 2.0f);
  }
  // The cell that holds the keyboard: a faint wash and a ring in the accent colour.
  if (state.header_focus_key && *state.header_focus_key == c.key) {
    const theme::Color32 a = theme::unmultiply(state.accent);
    draw.AddRectFilled({min.x + 1.0f, min.y + 1.0f}, {max.x - 5.0f, max.y - 1.0f}, IM_COL32(a.r, a.g, a.b, kFocusWashAlpha));
    draw.AddRect({min.x + 1.0f, min.y + 1.0f}, {max.x - 5.0f, max.y - 1.0f}, IM_COL32(a.r, a.g, a.b, 255), 0.0f, 0, 1.5f);
  }
}

// Where a dropped column glides to: the x of its slot in the order after the move; none
// when the move leaves the order as it was.
std::optional<float> settle_x_after_drop(const std::vector<std::string>& keys, const std::vector<VisibleColumn>& columns,
                                         const ReorderDrag& dropped, float x0) {
  std::vector<std::string> after = keys;
  const auto from = std::find(after.begin(), after.end(), dropped.key);
  if (from != after.end() && (!dropped.target || *dropped.target != dropped.key)) {
    const std::string moved = *from;
    after.erase(from);
    // The target is looked up after the erase, since erasing invalidates iterators and shifts
    // positions. A target that isn't in the list yields the end, so the column goes last.
    auto to = dropped.target ? std::find(after.begin(), after.end(), *dropped.target) : after.end();
    after.insert(to, moved);
  }
  if (after == keys) return std::nullopt;
  float x = x0;
  for (const std::string& key : after) {
    if (key == dropped.key) break;
    for (const auto& c : columns) {
      if (c.key == key) x += c.width;
    }
  }
  return x;
}

// The width that fits the column's label and every loaded row's text (pills in their font).
float autofit_width(const ResultsViewState& state, const VisibleColumn& c, const FontAt& label_font,
                    const ResolvedStyle& row_text, const ResolvedStyle& pill) {
  const FontAt row_font = font_at(row_text.font_weight, row_text.font_size);
  const FontAt pill_font = font_at(pill.font_weight, pill.font_size);
  // `column_fit_width` knows the cells' contents but not the fonts, so the measuring is handed to
  // it as a callback, which picks the font by the kind of text.
  return asset_list::column_fit_width(c.key, c.label, state.rows, [&](asset_list::FitFont f, std::string_view s) {
    switch (f) {
      case asset_list::FitFont::header: return text_width(label_font, s);
      case asset_list::FitFont::row: return text_width(row_font, s);
      case asset_list::FitFont::pill: return text_width(pill_font, s);
    }
    return 0.0f;
  });
}

// After the cells: a right click on the header beside them, a drag that starts this frame,
// and the column the dragged one would land before.
void menu_click_and_drag_aim(const HeaderLayout& layout, const std::vector<VisibleColumn>& columns,
                             const std::vector<asset_list::DragSlot>& slots, float x0, std::optional<ReorderDrag>& drag,
                             HeaderGestures& g) {
  const ImGuiIO& io = ImGui::GetIO();
  // The header's own right click, beside the cells.
  if (!g.menu_at && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
    const ImVec2 m = io.MousePos;
    if (m.x >= layout.min.x && m.x < layout.max.x && m.y >= layout.min.y && m.y < layout.max.y) {
      g.menu_at = m;
      g.cancel_sort = true;
    }
  }

  // A drag starts here rather than in the cell, once every cell is laid out. `candidate` holds a
  // position in `columns`, so that vector must not be changed in between.
  if (g.candidate) {
    const VisibleColumn& c = columns[g.candidate->first];
    ReorderDrag started;
    started.key = c.key;
    // The first target is the column's right-hand neighbour, which means its present place: with
    // A, B, C, dragging B starts with target C. The last column starts without a target, meaning
    // the end.
    if (g.candidate->first + 1 < columns.size()) started.target = columns[g.candidate->first + 1].key;
    started.grab_offset = g.candidate->second;
    started.pointer_x = io.MousePos.x;
    const float cell_x = io.MousePos.x - g.candidate->second;
    // Starts where the cell stood when it was pressed, so it doesn't jump; the pointer's movement
    // since then is taken up on the next frame.
    started.current_x = started.settle_x = io.MouseClickedPos[0].x - g.candidate->second;
    (void)cell_x;
    drag = started;
  }
  if (drag && !drag->settling && drag->current_x >= x0) {
    float width = 0.0f;
    for (const auto& c : columns) {
      if (c.key == drag->key) width = c.width;
    }
    // Aims with the middle of the dragged cell, not with the pointer, so the result doesn't depend
    // on where the cell was grabbed. At 200 and 80 wide, it aims with 240.
    drag->target = asset_list::drag_target(slots, drag->key, drag->current_x + width * 0.5f);
  }
}

// A resize, an auto-fit and the end of a resize, as requests.
void push_width_requests(const ResultsViewState& state, const std::vector<VisibleColumn>& columns, const HeaderGestures& g,
                         const FontAt& label_font, const ResolvedStyle& row_text, const ResolvedStyle& pill,
                         requests::RequestQueue& queue) {
  if (g.resize) {
    const VisibleColumn& c = columns[g.resize->first];
    // Changes too small to matter are dropped, which includes pushing further against the minimum
    // width.
    if (std::fabs(g.resize->second - c.width) > asset_list::SCROLL_EPSILON) push_request(queue, requests::ResizeColumn{c.key, g.resize->second});
  }
  if (g.autofit) {
    const VisibleColumn& c = columns[*g.autofit];
    const float fit = autofit_width(state, c, label_font, row_text, pill);
    push_request(queue, requests::AutofitColumn{c.key, fit});
  }
  // Comes after the width changes, so a resize pushed in the same frame is in the queue before the
  // request to persist.
  if (g.resize_ended) push_request(queue, requests::PersistColumns{});
}

// Every cell but the dragged one, then the dragged one on top, clipped to the header.
void paint_header_cells(ImDrawList& draw, const ResultsViewState& state, const std::vector<VisibleColumn>& columns,
                        const std::vector<HeaderCell>& cells, float top, float height,
                        const std::optional<ReorderDrag>& drag, const HeaderLooks& looks) {
  const auto is_dragged = [&](const HeaderCell& cell) { return drag && drag->key == columns[cell.column].key; };
  for (const HeaderCell& cell : cells) {
    if (!is_dragged(cell)) paint_header_cell(draw, state, columns[cell.column], cell.x, top, height, drag, looks);
  }
  // A second pass over the same cells; in a single one, the cells after the dragged column would
  // be painted over it.
  for (const HeaderCell& cell : cells) {
    if (is_dragged(cell)) paint_header_cell(draw, state, columns[cell.column], cell.x, top, height, drag, looks);
  }
}

}  // namespace

// Lays out the cells and reads their gestures first, then paints, then queues the requests.
// `state` is never written: the drag is worked on as a local copy and the outcome goes through
// `queue`, so a change shows once the requests have been handled.
void draw_list_header(const ResultsViewState& state, const HeaderLayout& layout, requests::RequestQueue& queue) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();
  ResolvedStyle bg = state.style.resolve(ComponentClass::ListHeaderBg);
  const ResolvedStyle text = state.style.resolve(ComponentClass::ListHeaderText);
  const ResolvedStyle divider = state.style.resolve(ComponentClass::ListHeaderDivider);
  const ResolvedStyle row_text = state.style.resolve(ComponentClass::ListRowText);
  const ResolvedStyle pill = state.style.resolve(ComponentClass::SuperTagPillText);
  bg.corner_radius = 0.0f;
  widgets::paint_style_fill(*draw, layout.min, layout.max, bg);
  if (state.style.recording) {
    record_hit(state, {layout.min.x, layout.min.y, layout.max.x, layout.max.y}, ComponentClass::ListHeaderBg);
  }

  const float top = layout.min.y;
  const float height = layout.max.y - layout.min.y;
  // The cells' origin moves left with horizontal scrolling, while the background stays at
  // `layout.min`.
  const float x0 = layout.min.x - layout.scroll_x;
  std::vector<VisibleColumn> columns;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < state.columns.size(); ++i) {
    const auto& c = state.columns[i];
    if (!c.visible || c.is_fill) continue;
    // A column still labelled with its key reads in the interface language.
    columns.push_back({i, c.key, c.label == c.key ? list_engine::shown_column_name(c.key) : c.label, c.width});
    // `keys` and `columns` run in parallel: the positions in `order` index both.
    keys.push_back(c.key);
  }

  std::optional<ReorderDrag> drag = state.column_drag;
  const std::optional<float> pointer_x =
      ImGui::IsMousePosValid() ? std::optional<float>(io.MousePos.x) : std::nullopt;
  // Advances the drag before the cells are placed. When a settling glide ends, the drag is kept
  // until after painting, so this last frame still draws the column where it arrived.
  const bool settle_done = drag && asset_list::follow_reorder_drag(*drag, pointer_x, x0, io.DeltaTime);
  const std::vector<std::size_t> order =
      asset_list::reorder_display_order(keys, drag ? std::optional<std::string_view>(drag->key) : std::nullopt,
                                        drag && drag->target ? std::optional<std::string_view>(*drag->target) : std::nullopt);

  HeaderGestures g;

  std::vector<HeaderCell> cells;
  std::vector<asset_list::DragSlot> slots;
  float slot_x = x0;
  ImGui::PushID("colhdr");
  for (std::size_t position : order) {
    const VisibleColumn& c = columns[position];
    const bool dragged = drag && drag->key == c.key;
    // The dragged cell follows its own x while the others slide toward their slots. The glide's id
    // comes from the key, so its progress stays with the column when its position changes.
    const float x = dragged ? drag->current_x : widgets::glide_toward(ImGui::GetID(c.key.c_str()), slot_x, drag.has_value(), asset_list::SLIDE_SECONDS);
    // Records the slot and not the gliding x, so the drop target doesn't flicker while neighbours
    // are still sliding.
    slots.push_back({c.key, slot_x, c.width, dragged});
    slot_x += c.width;
    cells.push_back({position, x});

    cell_gestures(c, position, x, top, height, x0, drag, g);
  }
  ImGui::PopID();

  // The keyboard goes to the clicked cell, and back to the window on a click elsewhere.
  if (g.focus) {
    if (g.focus != state.header_focus_key) push_request(queue, requests::FocusHeaderCell{g.focus});
  } else if (state.header_focus_key && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    push_request(queue, requests::FocusHeaderCell{});
  }

  menu_click_and_drag_aim(layout, columns, slots, x0, drag, g);

  // Painting: every cell but the dragged one, then the dragged one on top.
  const FontAt label_font = font_at(text.font_weight, text.font_size);
  const FontAt arrow_font = font_at(text.font_weight, 9.0f);
  const HeaderLooks looks{text, divider, label_font, arrow_font};
  // Keeps scrolled or dragged cells from painting outside the header.
  draw->PushClipRect(layout.min, layout.max, true);
  paint_header_cells(*draw, state, columns, cells, top, height, drag, looks);
  draw->PopClipRect();

  // Actions, in their order.
  push_width_requests(state, columns, g, label_font, row_text, pill, queue);

  if (g.drop && drag) {
    ReorderDrag dropped = *drag;
    drag.reset();
    // A press that barely moved also starts a drag, but one without `moved`. It falls through with
    // the drag cleared, so the click can still sort.
    if (dropped.moved && !dropped.settling) {
      if (const auto settle_x = settle_x_after_drop(keys, columns, dropped, x0)) {
        dropped.settle_x = *settle_x;
        // The request carries the whole drag with its glide destination, which is why this path
        // returns without a `SetColumnDrag`: that would overwrite it with an empty drag.
        push_request(queue, requests::DropColumn{dropped});
        drag = std::nullopt;
        // A release that reorders must not sort as well, so even a sort asked for in this frame
        // becomes a cancel.
        if (g.cancel_sort || g.sort_request) push_request(queue, requests::CancelHeaderSort{});
        if (g.menu_at) push_request(queue, requests::OpenHeaderMenu{g.menu_at->x, g.menu_at->y});
        return;
      }
    }
  }
  if (settle_done) drag.reset();
  // Pushed on a difference alone, so an idle header adds nothing to the queue.
  if (drag != state.column_drag) push_request(queue, requests::SetColumnDrag{drag});

  // A cancel wins over a sort request of the same frame.
  if (g.cancel_sort) {
    push_request(queue, requests::CancelHeaderSort{});
  } else if (g.sort_request) {
    // The sort waits for the double-click time, leaving a second click the chance to cancel it.
    push_request(queue, requests::RequestHeaderSort{*g.sort_request, std::max(static_cast<double>(io.MouseDoubleClickTime), 0.0)});
  }
  if (g.menu_at) push_request(queue, requests::OpenHeaderMenu{g.menu_at->x, g.menu_at->y});
}

}  // namespace quillmar::views::results
