// The list rows: background, selection bar and one cell per visible column (mark box,
// index, rating, cover, waveform strip with its playhead, pills, texts or the inline
// editor), and what the pointer does to a row, reported into the panel's frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/models/asset_cells.h"
#include "gui/style/legibility.h"
#include "gui/views/results/results_parts.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::results {
namespace {

constexpr ImU32 kEmptyStar = IM_COL32(0xC5, 0xCF, 0xD5, 255);
constexpr theme::Color32 kCoverPlaceholder{0x2A, 0x33, 0x38, 255};
constexpr ImU32 kWaveformPlaceholder = IM_COL32(0xD5, 0xDD, 0xE1, 255);


// Two ranges for one strip: the cell bounds decide whether a press counts as a seek, the inner
// bounds turn its x into a time.
struct WaveformArea {
  float cell_min_x = 0, cell_max_x = 0, inner_left = 0, inner_width = 0;
};

// A waveform strip: the cache's envelope as one mesh of bars about a centre line, the
// played part and the playhead in the stroke colour. Returns whether ready peaks drew.
bool draw_waveform_strip(ImDrawList& draw, const ResultsViewState& state, const std::string& path, float left,
                         float right, float top, float bottom, ImU32 colour, ImU32 played_colour, float height_factor,
                         float centre_factor, ImU32 placeholder, float playhead_width) {
  const float ppp = std::max(ImGui::GetIO().DisplayFramebufferScale.y, 1.0f);
  const float centre = snap_to_pixels((top + bottom) * 0.5f, ppp);
  const float half = (bottom - top) * 0.5f;
  const float width = right - left;
  asset_list::ListWaveformEntry entry;
  // Without a callback the entry keeps its default kind, and the tests below treat it accordingly.
  if (state.pictures.waveform) entry = state.pictures.waveform(path);
  using Kind = asset_list::ListWaveformEntry::Kind;
  // Unavailable peaks leave the cell empty, while any other state that isn't ready gets a flat
  // placeholder line. Both return false, so neither can be used for seeking.
  if (entry.kind == Kind::unavailable) return false;
  if (entry.kind != Kind::ready) {
    if (width > 0.0f) draw.AddLine({left, centre}, {right, centre}, placeholder, 1.0f);
    return false;
  }
  // About one bar per unit of width, and at least one: a strip 200.7 wide gets 200 buckets.
  const std::size_t buckets = static_cast<std::size_t>(std::max(width, 1.0f));
  const std::vector<float> env = asset_list::aggregate_envelope(entry.envelope, buckets);
  draw.AddLine({left, centre}, {right, centre}, scaled_colour(colour, centre_factor), 1.0f);
  const bool is_player = state.player_path && *state.player_path == path;
  if (half > 0.0f && !env.empty() && width > 0.0f) {
    const std::size_t n = env.size();
    // Room for n rectangles is reserved at once, six indices and four vertices each, as `PrimRect`
    // writes without reserving. What is reserved must match what is written by the time the loop's
    // leftovers are returned.
    draw.PrimReserve(static_cast<int>(n * 6), static_cast<int>(n * 4));
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Each bar's right edge uses the same formula as the next one's left edge, so after snapping
      // they meet without gaps or overlaps.
      const float x0 = snap_to_pixels(left + static_cast<float>(k) * width / static_cast<float>(n), ppp);
      const float x1 = snap_to_pixels(left + static_cast<float>(k + 1) * width / static_cast<float>(n), ppp);
      // Even silence shows as a thin bar: with a half height of 10 and a factor of 0.9, a peak of
      // 0.5 reaches 4.5 and a peak of 0 still 0.5. A half height below 0.5 is taken as it is,
      // because `std::clamp` requires its lower bound not to exceed the upper.
      const float a = half < 0.5f ? half : std::clamp(env[k] * half * height_factor, 0.5f, half);
      const float y0 = snap_to_pixels(centre - a, ppp);
      const float y1 = snap_to_pixels(centre + a, ppp);
      if (x1 <= x0 || y1 <= y0) continue;
      // A bar counts as played once its middle is reached. With 100 bars and progress 0.25, bar 24
      // (0.245) is played and bar 25 (0.255) isn't.
      const bool is_played = is_player && (static_cast<float>(k) + 0.5f) / static_cast<float>(n) <= state.playback_progress;
      draw.PrimRect({x0, y0}, {x1, y1}, is_played ? played_colour : colour);
      ++used;
    }
    // The bars skipped after snapping give their reserved room back.
    const std::size_t unused = n - used;
    // With 10 bars reserved and 3 skipped, 18 indices and 12 vertices go back. Left in place, they
    // would be drawn as garbage triangles.
    if (unused > 0) draw.PrimUnreserve(static_cast<int>(unused * 6), static_cast<int>(unused * 4));
  }
  if (is_player) {
    const float x = left + state.playback_progress * width;
    draw.AddLine({x, top}, {x, bottom}, played_colour, playhead_width);
  }
  return true;
}

// The single-line editor of the inline edit in its cell.
void draw_inline_editor(const ResultsViewState& state, const asset_list::InlineEdit& edit, float cell_left,
                        float cell_width, float centre_y, const FontAt& font, PanelFrame& out) {
  // At least 40 wide, so a narrow column still gives a usable field, which then reaches beyond its
  // cell.
  const float width = std::max(cell_width - 8.0f, 40.0f);
  ImGui::SetCursorScreenPos({cell_left + 4.0f, centre_y - 11.0f});
  ImGui::PushID("inline-edit");
  ImGui::PushFont(font.font);
  // The window's font scale brings the loaded font to the wanted size. It belongs to the window,
  // so it has to be set back to 1 below or the following widgets would be scaled too.
  ImGui::SetWindowFontScale(font.size / std::max(font.font->FontSize, 1.0f));
  // The padding fills the field up to a height of 22, matching the 11 above the row's centre where
  // it starts: a 14 font gets 4 above and below.
  const float frame_pad = std::max((22.0f - font.size) * 0.5f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f, frame_pad});
  ImGui::SetNextItemWidth(width);
  // Tells the panel that the pending focus is being used in this frame.
  if (edit.focus_pending) out.edit_focused = true;
  const widgets::InlineTextEditorResult editor = widgets::inline_text_editor("##field", edit.buffer, edit.focus_pending);
  ImGui::PopStyleVar();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::PopID();
  if (editor.changed) out.edit_buffer = *editor.changed;
  // Cancel is tested first, so a frame that reports both discards the edit.
  if (editor.cancel) {
    out.edit_cancel = true;
  } else if (editor.commit) {
    // Takes the text from the editor, since `edit.buffer` may lack what was typed in this frame.
    out.edit_commit = requests::CommitInlineEdit{edit.asset_path, edit.field_key, editor.text};
  }
  (void)state;
}

// A visible column with its editable field. `column` points into `state.columns`, so it is valid
// for this frame's drawing; an empty `field` means the cell can't show the inline editor.
struct ListColumnRef {
  const list_engine::AssetColumn* column;
  std::optional<std::string_view> field;
};

// What every row of one frame shares.
struct ListRowContext {
  const ResultsViewState& state;
  const BodyStyles& styles;
  const RowsLayout& layout;
  ImDrawList* draw = nullptr;
  float ppp = 1.0f;
  std::vector<ListColumnRef> columns{};
  FontAt row_font{};
  FontAt plain_font{};
  ImU32 accent = 0;
  // What a selected row wears (its texts and waveform chosen to read on the selection), and
  // the surfaces under a plain and a hovered row.
  style::legible::SelectedRowLook selected{};
  theme::Color32 plain_surface{}, hovered_surface{};
  bool multi = false;
  std::uint32_t cover_side = 0;
  ImVec2 mouse{};
  // False when the mouse position is invalid or the window isn't hovered; no row then counts as
  // hovered.
  bool pointer_known = false;
};

// One row's place and looks.
struct RowLine {
  std::size_t index = 0;
  // Points into `state.rows`; not owned.
  const db::AssetRowDto* row = nullptr;
  float top = 0, left = 0, right = 0, bottom = 0, centre_y = 0;
  bool selected = false;
  bool hovered = false;
  ImU32 text_colour = 0;
};

// What the cells leave for the row's own pointer handling.
struct RowCells {
  std::optional<WaveformArea> waveform_area;
  std::vector<std::string> tags;
  std::vector<asset_list::PillHit> hits;
  // Tells tags that were read and found empty from tags not read yet, as when their column is
  // hidden or scrolled out of view.
  bool tags_read = false;
};

// Computes a row's place from its index alone, so rows can be drawn from any starting point. With
// the area's top at 100, rows 24 high and a scroll of 230, row 10 runs from 110 to 134 with its
// centre at 122.
RowLine place_row(const ListRowContext& ctx, std::size_t i) {
  const ResultsViewState& state = ctx.state;
  const RowsLayout& layout = ctx.layout;
  RowLine line;
  line.index = i;
  line.row = &state.rows[i];
  const db::AssetRowDto& row = *line.row;
  line.top = layout.area_min.y + static_cast<float>(i) * layout.row_height - layout.scroll_y;
  line.left = layout.area_min.x - layout.scroll_x;
  line.right = line.left + layout.row_width;
  line.bottom = line.top + layout.row_height;
  line.centre_y = (line.top + line.bottom) * 0.5f;
  // The current row looks selected while nothing is selected. Once there is a selection,
  // membership by path decides, and the current row gets no special treatment.
  line.selected =
      state.selection_count() == 0 ? (state.current_row && *state.current_row == i) : state.is_selected_path(row.path);
  const ImVec2 clip_min = layout.area_min, clip_max = layout.area_max;
  const ImVec2 m = ctx.mouse;
  // A row partly scrolled out of the area extends under its surroundings; the pointer must be
  // inside the area too before the row is hovered.
  const bool inside_clip = ctx.pointer_known && m.x >= clip_min.x && m.x <= clip_max.x && m.y >= clip_min.y && m.y <= clip_max.y;
  line.hovered = inside_clip && m.x >= line.left && m.x <= line.right && m.y >= line.top && m.y <= line.bottom;
  const bool problem = !row.parse_status.empty() && row.parse_status != "ok";
  // The order matters: selection beats a parse problem, which beats played. A selected row with a
  // problem thus keeps the colour chosen to read on the selection.
  line.text_colour = line.selected              ? colour_of(ctx.selected.text)
                     : problem                  ? kParseProblemText
                     : row_played(state, row)   ? colour_of(ctx.styles.row.played_text)
                                                : colour_of(ctx.styles.row.text_color);
  return line;
}

// The cell under the pointer, editable or not.
void note_hovered_cell(const ListRowContext& ctx, const RowLine& line, PanelFrame& out) {
  if (out.hovered_cell || !line.hovered || ctx.columns.empty()) return;
  const ImVec2 clip_min = ctx.layout.area_min, clip_max = ctx.layout.area_max;
  float x = line.left;
  for (const ListColumnRef& c : ctx.columns) {
    const float a = std::max(x, clip_min.x), b = std::min(x + c.column->width, clip_max.x);
    if (b > a && ctx.mouse.x >= a && ctx.mouse.x <= b) {
      out.hovered_cell = asset_list::ListMetadataEditTarget{line.row->path, c.column->key, a, std::max(line.top, clip_min.y), b,
                                                            std::min(line.bottom, clip_max.y)};
      return;
    }
    x += c.column->width;
  }
}

// Background, separator, selection bar.
void paint_row_fill(const ListRowContext& ctx, const RowLine& line) {
  ImDrawList* draw = ctx.draw;
  const BodyStyles& styles = ctx.styles;
  const ImVec2 min{line.left, line.top}, max{line.right, line.bottom};
  if (line.selected) {
    draw->AddRectFilled(min, max, colour_of(styles.row.selected_fill));
  } else if (line.hovered) {
    draw->AddRectFilled(min, max, colour_of(styles.row.hover_fill));
  } else {
    ResolvedStyle square = styles.row;
    square.corner_radius = 0.0f;
    widgets::paint_style_fill(*draw, min, max, square);
  }
  draw->AddLine({line.left, line.bottom - 0.5f}, {line.right, line.bottom - 0.5f}, colour_of(styles.row.stroke_color), 1.0f);
  if (line.selected) {
    const theme::Color32 a = theme::unmultiply(ctx.state.accent);
    // One selected row gets a solid bar 3 wide, several get a thinner, translucent one.
    draw->AddRectFilled(min, {line.left + (ctx.multi ? 2.0f : 3.0f), line.bottom},
                        ctx.multi ? IM_COL32(a.r, a.g, a.b, 158) : IM_COL32(a.r, a.g, a.b, 255));
  }
}

// The colour under a row's cells, for choosing edges and placeholders that stand out. It tests
// selected before hovered, as `paint_row_fill` does; the two must agree or contrast would be
// judged against the wrong colour.
theme::Color32 row_surface(const ListRowContext& ctx, const RowLine& line) {
  return line.selected ? ctx.selected.fill : line.hovered ? ctx.hovered_surface : ctx.plain_surface;
}

void draw_mark_box_cell(const ListRowContext& ctx, const RowLine& line, float cell_left, float cell_right, PanelFrame& out) {
  const db::AssetRowDto& row = *line.row;
  const float cx = (cell_left + cell_right) * 0.5f;
  const ImVec2 bmin{cx - 7.0f, line.centre_y - 7.0f}, bmax{cx + 7.0f, line.centre_y + 7.0f};
  theme::Color32 box = row.is_favorite ? ctx.styles.tag_box.selected_tag_color : ctx.styles.tag_box.tag_color;
  // A mark colour that parses replaces the favourite or plain colour; one that doesn't leaves it
  // in place.
  if (row.mark_color) {
    if (auto rgb = asset_list::parse_hex_color(*row.mark_color)) box = {rgb->r, rgb->g, rgb->b, 255};
  }
  ctx.draw->AddRectFilled(bmin, bmax, colour_of(box), 3.0f);
  // A box as pale (or as dark) as its row would vanish: an edge that stands out keeps it.
  if (const auto edge = style::legible::box_edge(box, row_surface(ctx, line))) {
    ctx.draw->AddRect({bmin.x + 0.5f, bmin.y + 0.5f}, {bmax.x - 0.5f, bmax.y - 0.5f}, colour_of(*edge), 3.0f, 0, 1.0f);
  }
  // The click area is 20 wide and high, 3 more than the 14 box on each side, to make it easier to
  // hit.
  ImGui::SetCursorScreenPos({bmin.x - 3.0f, bmin.y - 3.0f});
  ImGui::PushID("favbox");
  // Reports the row's path rather than its index; the box itself changes when the panel acts on
  // it.
  if (ImGui::InvisibleButton("box", {20.0f, 20.0f})) out.mark_toggle = row.path;
  ImGui::PopID();
  if (ctx.state.style.recording) record_hit(ctx.state, {bmin.x, bmin.y, bmax.x, bmax.y}, style::ComponentClass::ListTagBox);
}

void draw_cover_cell(const ListRowContext& ctx, const RowLine& line, float cell_left, float cell_right, float column_width) {
  const db::AssetRowDto& row = *line.row;
  const float row_height = ctx.layout.row_height;
  // The cover is a square that fits the column and leaves 2 above and below in the row: a column
  // 40 wide in a row 24 high gives 20. The outer maximum keeps the side at 1 or more.
  const float side = std::max(std::min({column_width, std::max(row_height - 4.0f, 1.0f), row_height}), 1.0f);
  const float cx = (cell_left + cell_right) * 0.5f;
  // Just the top left corner is snapped; the other is derived from it, so the side keeps its
  // length and the picture isn't stretched by rounding.
  const ImVec2 amin{snap_to_pixels(cx - side * 0.5f, ctx.ppp), snap_to_pixels(line.centre_y - side * 0.5f, ctx.ppp)};
  const ImVec2 amax{amin.x + side, amin.y + side};
  std::optional<asset_list::ListCover> cover;
  const bool has_hash = row.artwork_hash && row.artwork_hash->find_first_not_of(" \t") != std::string::npos;
  if (has_hash && ctx.state.pictures.cover) cover = ctx.state.pictures.cover(*row.artwork_hash, ctx.cover_side);
  // The default cover stands for rows without artwork. A row that has a hash but no picture to
  // show gets the plain placeholder below instead, so the default never poses as its cover. A hash
  // of blanks counts as none.
  if (!cover && !has_hash && ctx.state.pictures.default_cover) cover = ctx.state.pictures.default_cover(ctx.cover_side);
  if (cover && cover->texture != nullptr) {
    ctx.draw->AddImageRounded(cover->texture, amin, amax, {0, 0}, {1, 1}, IM_COL32_WHITE, 4.0f);
  } else {
    const theme::Color32 placeholder = style::legible::placeholder_on(row_surface(ctx, line), kCoverPlaceholder);
    ctx.draw->AddRectFilled(amin, amax, colour_of(placeholder), 4.0f);
  }
}

// A text cell: the inline editor when this cell is being edited, else the fitted text
// (the file name led by a similarity score when one is shown).
void draw_text_cell(const ListRowContext& ctx, const RowLine& line, const ListColumnRef& c, float cell_left, float cell_right,
                    PanelFrame& out) {
  const ResultsViewState& state = ctx.state;
  const db::AssetRowDto& row = *line.row;
  const std::string& key = c.column->key;
  // The edit has to belong to the list as well as to this path and field, so an edit going on
  // elsewhere for the same asset doesn't open a second editor here.
  if (c.field && state.inline_edit && state.inline_edit->in_list && state.inline_edit->asset_path == row.path &&
      state.inline_edit->field_key == *c.field) {
    draw_inline_editor(state, *state.inline_edit, cell_left, c.column->width, line.centre_y,
                       key == "Filename" ? ctx.row_font : ctx.plain_font, out);
    return;
  }
  const auto text = asset_list::cell_text(row, key);
  if (!text) return;
  const ImVec2 lmin{cell_left + 6.0f, line.top};
  const ImVec2 lmax{std::max(cell_left + 6.0f, cell_right - 6.0f), line.bottom};
  if (key == "Filename" && state.similarity_scores != nullptr) {
    // A score that isn't finite is treated as missing, since rounding it to an integer has no
    // defined result.
    if (auto found = state.similarity_scores->find(row.path);
        found != state.similarity_scores->end() && std::isfinite(found->second)) {
      // A score of 0.873 shows as 87%; values outside 0 to 1 are held at 0% or 100%.
      const long score = std::clamp(std::lround(found->second * 100.0f), 0L, 100L);
      const std::string prefix = fmt::format("{}%  ", score);
      const float pw = text_width(ctx.row_font, prefix);
      ctx.draw->AddText(ctx.row_font.font, ctx.row_font.size, {lmin.x, line.centre_y - ctx.row_font.size * 0.5f}, ctx.accent,
                        prefix.c_str());
      // The name starts after the measured prefix and is fitted into what is left, so the score
      // stays whole and the name gives way.
      draw_fitted_text(*ctx.draw, ctx.row_font, line.text_colour, *text, {lmin.x + pw, line.top}, lmax);
      return;
    }
  }
  draw_fitted_text(*ctx.draw, ctx.row_font, line.text_colour, *text, lmin, lmax);
  if (state.style.recording) record_hit(state, {lmin.x, lmin.y, lmax.x, lmax.y}, style::ComponentClass::ListRowText);
}

// Picks the drawing by the column's key. A key without a case of its own falls through to the text
// cell, so a new plain column needs no branch here.
void draw_one_cell(const ListRowContext& ctx, const RowLine& line, const ListColumnRef& c, float cell_left, float cell_right,
                   RowCells& cells, PanelFrame& out) {
  const ResultsViewState& state = ctx.state;
  const BodyStyles& styles = ctx.styles;
  const db::AssetRowDto& row = *line.row;
  const std::string& key = c.column->key;
  const float top = line.top, bottom = line.bottom;
  if (key == "Tag") {
    draw_mark_box_cell(ctx, line, cell_left, cell_right, out);
  } else if (key == "Index") {
    // Shown from 1, and aligned to the right edge so that the digits line up.
    const std::string text = fmt::format("{}", line.index + 1);
    const float w = text_width(ctx.row_font, text);
    ctx.draw->AddText(ctx.row_font.font, ctx.row_font.size, {cell_right - 6.0f - w, line.centre_y - ctx.row_font.size * 0.5f},
                      line.text_colour, text.c_str());
  } else if (key == "Rating") {
    // Ratings outside 0 to 5 are held to that range: 3 gives three full and two empty stars, 9
    // gives five full ones.
    const std::int64_t r = std::clamp<std::int64_t>(row.rating, 0, 5);
    std::string stars;
    for (std::int64_t k = 0; k < 5; ++k) stars += k < r ? "★" : "☆";
    const ImU32 colour = line.selected ? colour_of(ctx.selected.text) : row.rating < 1 ? kEmptyStar : ctx.accent;
    draw_fitted_text(*ctx.draw, ctx.plain_font, colour, stars, {cell_left + 6.0f, top}, {cell_right, bottom});
  } else if (key == "Artwork") {
    draw_cover_cell(ctx, line, cell_left, cell_right, c.column->width);
  } else if (key == "Waveform") {
    if (state.style.recording) record_hit(state, {cell_left, top, cell_right, bottom}, style::ComponentClass::ListWaveform);
    // The strip is inset by 4 on either side. These inner edges are also what a seek is measured
    // against, so the click and the drawn playhead agree.
    const float il = cell_left + 4.0f, ir = cell_right - 4.0f;
    const theme::Color32 bars = line.selected ? ctx.selected.waveform : styles.waveform.text_color;
    const theme::Color32 played = line.selected ? ctx.selected.played : styles.waveform.stroke_color;
    const bool ready = draw_waveform_strip(*ctx.draw, state, row.path, il, ir, top + 6.0f, bottom - 6.0f, colour_of(bars),
                                           colour_of(played), 0.9f, 0.4f, kWaveformPlaceholder,
                                           std::max(styles.waveform.stroke_width, 0.5f));
    // Left unset for a strip that isn't ready, which makes a click there a plain row click.
    if (ready) cells.waveform_area = WaveformArea{cell_left, cell_right, il, ir - il};
  } else if (key == "SuperTag") {
    if (!cells.tags_read && row.super_tag) cells.tags = asset_list::split_super_tags(*row.super_tag);
    // Set even when the row has no tags, so `draw_row_cells` doesn't go looking for them again.
    cells.tags_read = true;
    PillPlacement at{row.path, 0, cell_left + 6.0f, cell_right - 4.0f, top, bottom, line.centre_y};
    auto placed = draw_pills(state, styles.pill, cells.tags, at, out);
    cells.hits.insert(cells.hits.end(), placed.begin(), placed.end());
  } else {
    draw_text_cell(ctx, line, c, cell_left, cell_right, out);
  }
}

RowCells draw_row_cells(const ListRowContext& ctx, const RowLine& line, PanelFrame& out) {
  const ImVec2 clip_min = ctx.layout.area_min, clip_max = ctx.layout.area_max;
  RowCells cells;
  float x = line.left;
  for (const ListColumnRef& c : ctx.columns) {
    const float cell_left = x;
    const float cell_right = x + c.column->width;
    // Moved on before the visibility test, so a skipped column still takes up its width and the
    // ones after it stay in place.
    x = cell_right;
    if (cell_right < clip_min.x || cell_left > clip_max.x) continue;
    draw_one_cell(ctx, line, c, cell_left, cell_right, cells, out);
  }
  // The row's drag handling needs the tags even if their column was not drawn.
  if (!cells.tags_read && line.row->super_tag) cells.tags = asset_list::split_super_tags(*line.row->super_tag);
  return cells;
}

// The row itself, after its cells, so the mark box and the editor take the pointer first.
// A click inside a ready waveform strip also seeks there.
void row_pointer_actions(const ListRowContext& ctx, const RowLine& line, const RowCells& cells, PanelFrame& out) {
  const ImGuiIO& io = ImGui::GetIO();
  const db::AssetRowDto& row = *line.row;
  ImGui::SetCursorScreenPos({line.left, line.top});
  ImGui::InvisibleButton("row", widgets::at_least_one_pixel(ImVec2(ctx.layout.row_width, ctx.layout.row_height)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool row_hovered = ImGui::IsItemHovered();
  const bool released = ImGui::IsItemDeactivated() && io.MouseReleased[0] && row_hovered;
  // Squared distances are compared, which saves the root: with a threshold of 6, the drag begins
  // at 36.
  const bool dragged_far = io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
  // Taken before `handle_item_drag`, which receives the same frame and may change the drag; the
  // release that ends a moved pill must not also count as a click on its row.
  const bool own_moved_drag = out.pill_drag && out.pill_drag->owner == row.path && out.pill_drag->drag.moved;
  handle_item_drag(ctx.state, line.index, 0, cells.tags, cells.hits, out);
  if (released && !dragged_far && !out.pill_drop_consumed && !own_moved_drag) {
    // Ctrl and Super are treated alike, so either key works as the modifier.
    requests::RowClick click{line.index, io.KeyCtrl || io.KeySuper, io.KeyShift, std::nullopt};
    // The seek uses the place where the button was pressed, not where it came up.
    const ImVec2 at = io.MouseClickedPos[0];
    const auto& area = cells.waveform_area;
    if (area && at.x >= area->cell_min_x && at.x <= area->cell_max_x && at.y >= line.top && at.y <= line.bottom &&
        area->inner_width > 0.0f) {
      const auto seconds = row.duration ? asset_list::parse_duration_seconds(*row.duration) : std::nullopt;
      if (seconds && *seconds > 0.0) {
        // With the strip starting at 100 and 200 wide, a press at 150 gives 0.25, which is 60
        // seconds into a track of 240. A press in the cell's side margins is held to the start or
        // the end. The width was tested above, so there is no division by zero.
        const double t = std::clamp((at.x - area->inner_left) / area->inner_width, 0.0f, 1.0f);
        click.seek_seconds = *seconds * t;
      }
    }
    // Set with or without a seek time: a missing or zero duration still leaves a click on the row.
    out.click = click;
  }
  handle_item_clicks(ctx.state, line.index, row_hovered, cells.hits, ctx.mouse, out);
}

}  // namespace

// Moves the pill drag on by one frame before any row is drawn. Drags with a `kind` above 1 are
// left alone. A settling drag runs until `settle_step` reports the end; otherwise the pill follows
// the pointer. The frame of the release keeps the drag, because the row still has to see the drop.
void follow_pill_drag(PanelFrame& out) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!out.pill_drag || out.pill_drag->kind > 1) return;
  auto& d = out.pill_drag->drag;
  if (d.settling) {
    if (asset_list::settle_step(d, io.DeltaTime)) out.pill_drag.reset();
  } else if (!io.MouseDown[0] && !io.MouseReleased[0]) {
    // The button came up while the row was out of view: no row saw the drop, and a drag
    // left behind would block every later one.
    out.pill_drag.reset();
  } else if (ImGui::IsMousePosValid()) {
    d.pointer_x = io.MousePos.x;
    d.current_x = d.pointer_x - d.grab_offset;
  }
}

// Paths in `played_paths` count as played regardless of the setting. The row's stored play count
// and last-played time count only with `remember_session_state` on, and a time of nothing but
// whitespace is no time.
bool row_played(const ResultsViewState& state, const db::AssetRowDto& row) {
  if (state.played_paths != nullptr && state.played_paths->contains(row.path)) return true;
  if (!state.remember_session_state) return false;
  if (row.play_count >= 1) return true;
  return row.last_played_at && row.last_played_at->find_first_not_of(" \t\r\n") != std::string::npos;
}

// Works out once what the rows share, then handles each row in turn: place, hovered cell, fill,
// cells, pointer. What the user did is left in `out`; `state` is only read.
void draw_rows(const ResultsViewState& state, const BodyStyles& styles, const RowsLayout& layout, PanelFrame& out) {
  const ImGuiIO& io = ImGui::GetIO();
  follow_pill_drag(out);
  ListRowContext ctx{state, styles, layout};
  ctx.draw = ImGui::GetWindowDrawList();
  ctx.ppp = std::max(io.DisplayFramebufferScale.x, 1.0f);
  for (const auto& c : state.columns) {
    // The pointers stay good because `state.columns` is const here and isn't resized while the
    // rows are drawn.
    if (c.visible && !c.is_fill) ctx.columns.push_back({&c, asset_list::editable_field_key(c.key)});
  }
  ctx.row_font = font_at(styles.row.font_weight, styles.row.font_size);
  ctx.plain_font = font_at(style::FontWeight::Regular, styles.row.font_size);
  ctx.accent = colour_of(state.accent);
  const theme::Color32 list_fill = styles.list.fill;
  ctx.selected = style::legible::selected_row_look(styles.row.selected_fill, styles.row.selected_text,
                                                   styles.waveform.text_color, styles.waveform.stroke_color, list_fill);
  // A translucent row fill is laid over the list's own fill, giving the colour actually seen
  // behind the cells.
  ctx.plain_surface = style::legible::over(styles.row.fill, list_fill);
  ctx.hovered_surface = style::legible::over(styles.row.hover_fill, list_fill);
  ctx.multi = state.selection_count() >= 2;
  ctx.cover_side = asset_list::thumbnail_texture_size(layout.row_height, ctx.ppp);
  ctx.mouse = io.MousePos;
  // Without the second flag, the window would stop counting as hovered while a pressed item is
  // held, and rows would lose their hover during a drag.
  ctx.pointer_known = ImGui::IsMousePosValid() &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

  ImGui::PushClipRect(layout.area_min, layout.area_max, true);
  // Just the rows from `first` up to but not including `last` are drawn. The second test covers a
  // layout that reaches past the rows there are, including an empty list.
  for (std::size_t i = layout.first; i < layout.last && i < state.rows.size(); ++i) {
    const RowLine line = place_row(ctx, i);
    note_hovered_cell(ctx, line, out);
    paint_row_fill(ctx, line);
    // The cells reuse the same widget names in each row; the index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    const RowCells cells = draw_row_cells(ctx, line, out);
    row_pointer_actions(ctx, line, cells, out);
    ImGui::PopID();
  }
  ImGui::PopClipRect();
}

}  // namespace quillmar::views::results
