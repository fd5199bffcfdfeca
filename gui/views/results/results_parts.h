#pragma once
// The results panel's parts as they share one frame: the header, the rows, the tiles and
// the pills draw into the panel and report into `PanelFrame`, which the panel turns into
// requests after the rows or tiles have drawn (so nothing changes halfway through).
#include <imgui.h>

#include <cmath>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/requests.h"
#include "gui/models/results_view_state.h"

namespace quillmar::views::results {

using asset_list::ResultsViewState;
using style::ResolvedStyle;

inline ImU32 colour_of(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}
inline ImU32 colour_of(asset_list::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }
inline ImU32 colour_of(sidebar_tree::Rgba8 c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline constexpr ImU32 kParseProblemText = IM_COL32(0xC0, 0x43, 0x2E, 255);
inline float snap_to_pixels(float v, float pixels_per_point) { return std::round(v * pixels_per_point) / pixels_per_point; }
inline void push_request(requests::RequestQueue& queue, requests::ResultsRequest request) { queue.push(std::move(request)); }
// Played in this session, or (remembering sessions) ever played.
bool row_played(const ResultsViewState& state, const db::AssetRowDto& row);
// Every channel (alpha too) times k, rounded.
ImU32 scaled_colour(ImU32 colour, float k);

// Reports a painted rectangle to the theme editor, cut to what the panel shows (the draw
// list's clip): a row scrolled under the header is not picked there.
void record_hit(const ResultsViewState& state, const style::HitRect& rect, style::ComponentClass component);

// The styles of the body, resolved once per frame.
struct BodyStyles {
  ResolvedStyle row, tag_box, waveform, pill, tile_waveform_box;
  ResolvedStyle list;  // the panel under the rows
};

// A font and size (the context's default font when the weight has none).
struct FontAt {
  ImFont* font = nullptr;
  float size = 13.0f;
};
FontAt font_at(style::FontWeight weight, float size);
float text_width(const FontAt& font, std::string_view text);
// Draws one line left-aligned (or centred) in the box, cut with "…" to its width, centred
// vertically, clipped to the box.
void draw_fitted_text(ImDrawList& draw, const FontAt& font, ImU32 colour, std::string_view text, ImVec2 min, ImVec2 max,
                      bool centred = false);

// What the parts report in one frame (the hand-over slots).
struct PanelFrame {
  std::optional<requests::RowClick> click{};
  std::optional<std::size_t> double_click{};
  std::optional<std::size_t> drag_out{};
  std::optional<std::string> mark_toggle{};
  std::optional<requests::OpenSuperTagMenu> super_tag_menu{};
  std::optional<requests::OpenFileMenu> file_menu{};
  std::optional<requests::CommitInlineEdit> edit_commit{};
  bool edit_cancel = false;
  std::optional<std::string> edit_buffer{};  // the editor's text when it changed
  bool edit_focused = false;
  std::optional<asset_list::ListMetadataEditTarget> hovered_cell{};
  std::optional<std::size_t> hovered_waveform_tile{};
  std::optional<asset_list::PendingSuperTagPillReorder> pill_drop{};
  bool pill_drop_consumed = false;
  // The pill drag as the frame leaves it (taken from the state at the start).
  std::optional<asset_list::SuperTagPillDrag> pill_drag{};
};

// ---- the header ----
struct HeaderLayout {
  ImVec2 min, max;
  float scroll_x = 0.0f;
};
void draw_list_header(const ResultsViewState& state, const HeaderLayout& layout, requests::RequestQueue& queue);

// ---- the rows ----
struct RowsLayout {
  ImVec2 area_min, area_max;  // the rows' viewport on screen
  float row_height = 30.0f;
  float row_width = 1.0f;
  float scroll_x = 0.0f, scroll_y = 0.0f;
  std::size_t first = 0, last = 0;
};
void draw_rows(const ResultsViewState& state, const BodyStyles& styles, const RowsLayout& layout, PanelFrame& out);

// ---- the tiles ----
struct GridLayout {
  ImVec2 area_min, area_max;
  asset_list::GridGeometry geometry{};
  float scroll_y = 0.0f;
  std::size_t first_line = 0, last_line = 0;
};
void draw_grid(const ResultsViewState& state, const BodyStyles& styles, const GridLayout& layout, PanelFrame& out);

// ---- pills ----
// The pills of one row cell or tile region; their hits in painting order.
struct PillPlacement {
  std::string_view asset_path;
  std::uint8_t kind = 0;  // 0 list, 1 grid
  float left = 0, right = 0, top = 0, bottom = 0, centre_y = 0;
};
std::vector<asset_list::PillHit> draw_pills(const ResultsViewState& state, const ResolvedStyle& pill_style,
                                            const std::vector<std::string>& tags, const PillPlacement& at,
                                            PanelFrame& out);

// The row's or tile's drag gestures over pills and drag-out (shared by rows and tiles).
// The panel's part of a pill drag in the list or the grid: the pointer moves it, a
// settling one glides, and one whose button came up while its row was out of view ends.
void follow_pill_drag(PanelFrame& out);
void handle_item_drag(const ResultsViewState& state, std::size_t index, std::uint8_t kind,
                      const std::vector<std::string>& tags, const std::vector<asset_list::PillHit>& hits,
                      PanelFrame& out);

// A double click and a right click on row or tile `index`: a pill under the pointer opens
// its super-tag menu, elsewhere the file menu (an unselected row is selected first).
void handle_item_clicks(const ResultsViewState& state, std::size_t index, bool hovered,
                        const std::vector<asset_list::PillHit>& hits, ImVec2 mouse, PanelFrame& out);

// ---- the empty states ----
// The empty list: its texts and the "导入文件夹…" button, which asks for the folder dialog.
void draw_empty_list_state(const ResultsViewState& state, ImVec2 min, ImVec2 max, requests::RequestQueue& queue);
void draw_importing_state(const ResultsViewState& state, ImVec2 min, ImVec2 max);

}  // namespace quillmar::views::results
