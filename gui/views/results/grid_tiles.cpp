// The grid: tiles of 132 points on 140-point lines, each with its waveform, pills, mark
// dot and file name; the pointer's dealings with a tile are reported like a row's, plus
// the tile whose waveform is hovered (for hover playback).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/models/asset_cells.h"
#include "gui/views/results/results_parts.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::results {
namespace {

// Used when random colours are on but the palette is empty or the chosen entry is no valid colour.
constexpr ImU32 kFallbackWave = IM_COL32(0x00, 0xA4, 0x97, 255);


// The colour follows from the path, so a sound keeps it across frames and sorting as long as the
// palette stays the same: hash 17 with 5 entries picks entry 2. The empty check must come before
// the modulo, which would divide by zero.
ImU32 tile_wave_colour(const ResultsViewState& state, const BodyStyles& styles, const std::string& path) {
  if (!state.grid_random_colours) return colour_of(styles.tile_waveform_box.text_color);
  if (state.palette.empty()) return kFallbackWave;
  const std::string& text = state.palette[asset_list::path_colour_hash(path) % state.palette.size()];
  if (auto rgb = asset_list::parse_hex_color(text)) return colour_of(*rgb);
  return kFallbackWave;
}

// The file name wrapped into at most three lines of the caption width, the last cut with
// "…"; whether it had to be cut.
bool draw_caption(ImDrawList& draw, const FontAt& font, ImU32 colour, std::string_view name, float x, float width,
                  float centre_y, std::optional<std::string> score_prefix, ImU32 score_colour) {
  // The score is wrapped together with the name, so it takes up room on the first line.
  std::string text = score_prefix ? *score_prefix + std::string(name) : std::string(name);
  std::vector<std::string> lines;
  std::size_t start = 0;
  bool cut = false;
  while (start < text.size()) {
    // The third line takes all the remaining text and is truncated if needed; comparing it with
    // the untruncated rest tells whether something was lost. A name that ends within two lines
    // never gets here and counts as uncut.
    if (lines.size() == 2) {
      const std::string rest = text.substr(start);
      const std::string fitted = widgets::truncate_to_width(font.font, font.size, rest, width);
      cut = fitted != rest;
      lines.push_back(fitted);
      break;
    }
    // The longest run of whole characters that fits (breaks anywhere).
    std::size_t end = start;
    // last_fit marks the end of the longest piece that fits. The break below needs last_fit >
    // start, so even a character wider than the line is accepted; otherwise start would never
    // advance and the outer loop would not end.
    std::size_t last_fit = start;
    while (end < text.size()) {
      // Steps over UTF-8 continuation bytes (10xxxxxx), so a three-byte character such as 图 is
      // measured and broken as one.
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      if (text_width(font, std::string_view(text).substr(start, next - start)) > width && last_fit > start) break;
      last_fit = next;
      end = next;
    }
    lines.push_back(text.substr(start, last_fit - start));
    start = last_fit;
  }
  const float line_h = font.size * 1.2f;
  // Centres the block of lines: three lines at size 11 are 3 × 13.2 = 39.6 high and start 19.8
  // above the centre, within the 48 points of the clip.
  float y = centre_y - line_h * static_cast<float>(lines.size()) * 0.5f;
  draw.PushClipRect({x, centre_y - 24.0f}, {x + width, centre_y + 24.0f}, true);
  // Counts the prefix bytes still to be drawn in the score colour, since a narrow tile can break
  // inside the prefix: of the 5 bytes of "87%  ", a first line of 3 leaves 2 for the second.
  std::size_t prefix_left = score_prefix ? score_prefix->size() : 0;
  for (const std::string& line : lines) {
    float lx = x;
    std::string_view body = line;
    if (prefix_left > 0) {
      const std::size_t take = std::min(prefix_left, line.size());
      draw.AddText(font.font, font.size, {lx, y}, score_colour, line.data(), line.data() + take);
      lx += text_width(font, std::string_view(line).substr(0, take));
      body = std::string_view(line).substr(take);
      prefix_left -= take;
    }
    draw.AddText(font.font, font.size, {lx, y}, colour, body.data(), body.data() + body.size());
    y += line_h;
  }
  draw.PopClipRect();
  return cut;
}

// The tile's shadow, fill (selected, hovered or at rest) and border.
void paint_tile(ImDrawList& draw, const ResolvedStyle& tile, ImVec2 min, ImVec2 max, bool selected, bool hovered, bool multi,
                ImU32 accent) {
  const float left = min.x, top = min.y, right = max.x, bottom = max.y;
  widgets::paint_shadow(draw, {left, top}, {right, bottom}, widgets::normal_shadow(tile), tile.corner_radius);
  if (selected) {
    draw.AddRectFilled({left, top}, {right, bottom}, colour_of(tile.selected_fill), 7.0f);
  } else if (hovered) {
    draw.AddRectFilled({left, top}, {right, bottom}, colour_of(tile.hover_fill), 7.0f);
  } else {
    // The resting fill is painted from a style, so a copy carries the radius of 7 that the
    // selected and hover fills use.
    ResolvedStyle rounded = tile;
    rounded.corner_radius = 7.0f;
    widgets::paint_style_fill(draw, {left, top}, {right, bottom}, rounded);
  }
  if (selected) {
    draw.AddRect({left, top}, {right, bottom}, accent, 7.0f, 0, 1.5f);
    // Drawn over the border as a bar on the left edge, thinner when several tiles are selected.
    draw.AddRectFilled({left, top}, {left + (multi ? 2.0f : 3.0f), bottom}, accent, 7.0f,
                        ImDrawFlags_RoundCornersLeft);
  } else {
    // A style without a stroke still gets a border of one point.
    draw.AddRect({left, top}, {right, bottom}, colour_of(tile.stroke_color), 7.0f, 0, std::max(tile.stroke_width, 1.0f));
  }
}

// The tile's waveform from the list's waveform cache: bars, the played part and the
// playhead; a faint line while it loads. Whether an envelope was drawn.
bool draw_tile_waveform(ImDrawList& draw, const ResultsViewState& state, const BodyStyles& styles,
                        const db::AssetRowDto& row, ImVec2 min, ImVec2 max, float ppp) {
  const float wave_left = min.x, wave_top = min.y, wave_right = max.x, wave_bottom = max.y;
  const ImU32 c = tile_wave_colour(state, styles, row.path);
  bool ready = false;
  // The centre line is snapped to a pixel before bars are laid around it, so their upper and lower
  // halves match.
  const float centre = snap_to_pixels((wave_top + wave_bottom) * 0.5f, ppp);
  const float half = (wave_bottom - wave_top) * 0.5f;
  const float width = wave_right - wave_left;
  asset_list::ListWaveformEntry entry;
  // The callback may be unset; the entry then keeps its default kind, which decides what is drawn.
  if (state.pictures.waveform) entry = state.pictures.waveform(row.path);
  using Kind = asset_list::ListWaveformEntry::Kind;
  if (entry.kind == Kind::ready) {
    ready = true;
    // Asks for one value per whole point of width and at least one: 150.6 points ask for 150. The
    // loop still goes by the size that comes back.
    const std::vector<float> env = asset_list::aggregate_envelope(entry.envelope, static_cast<std::size_t>(std::max(width, 1.0f)));
    draw.AddLine({wave_left, centre}, {wave_right, centre}, scaled_colour(c, 0.4f), 1.0f);
    const bool is_player = state.player_path && *state.player_path == row.path;
    const ImU32 played_colour = colour_of(styles.waveform.stroke_color);
    for (std::size_t k = 0; k < env.size() && half > 0.0f; ++k) {
      const float m = static_cast<float>(env.size());
      // Both edges use the same formula, so the right edge of bar k is the left edge of bar k + 1
      // and snapping leaves neither gap nor overlap.
      const float x0 = snap_to_pixels(wave_left + static_cast<float>(k) * width / m, ppp);
      const float x1 = snap_to_pixels(wave_left + static_cast<float>(k + 1) * width / m, ppp);
      // With half = 20, a value of 0.5 gives 9.2 points and silence still gives 0.5. Below half =
      // 0.5 the clamp's bounds would be reversed, which std::clamp doesn't allow, so that case is
      // taken out first.
      const float a = half < 0.5f ? half : std::clamp(env[k] * half * 0.92f, 0.5f, half);
      // Snapping can fold a narrow bar to no width.
      if (x1 <= x0) continue;
      // A bar turns played when the progress reaches its middle: bar 4 of 10 at 0.45.
      const bool is_played = is_player && (static_cast<float>(k) + 0.5f) / m <= state.playback_progress;
      draw.AddRectFilled({x0, snap_to_pixels(centre - a, ppp)}, {x1, snap_to_pixels(centre + a, ppp)}, is_played ? played_colour : c);
    }
    if (is_player) {
      const float x = wave_left + state.playback_progress * width;
      draw.AddLine({x, wave_top}, {x, wave_bottom}, played_colour, std::max(styles.waveform.stroke_width, 0.5f));
    }
  } else if (entry.kind != Kind::unavailable) {
    // Neither ready nor unavailable means still on its way; an unavailable waveform leaves the
    // area blank.
    draw.AddLine({wave_left, centre}, {wave_right, centre}, scaled_colour(c, 0.35f), 1.0f);
  }
  return ready;
}

// "87%  " before the caption while a similarity list is shown.
std::optional<std::string> similarity_prefix(const ResultsViewState& state, const std::string& path) {
  if (state.similarity_scores == nullptr) return std::nullopt;
  const auto found = state.similarity_scores->find(path);
  // NaN and infinity are turned away here because lround has no defined result for them. Finite
  // scores are clamped below: 0.874 shows 87%, 1.03 shows 100%.
  if (found == state.similarity_scores->end() || !std::isfinite(found->second)) return std::nullopt;
  return fmt::format("{}%  ", std::clamp(std::lround(found->second * 100.0f), 0L, 100L));
}

// The tile's mark dot (the sound's mark colour, else favourite or plain) with its button;
// whether it was clicked.
bool draw_mark_dot(ImDrawList& draw, const ResultsViewState& state, const BodyStyles& styles, const db::AssetRowDto& row,
                   float left, float band, PanelFrame& out) {
  ImU32 dot = colour_of(row.is_favorite ? styles.tag_box.selected_tag_color : styles.tag_box.tag_color);
  if (row.mark_color) {
    // A mark colour that can't be parsed leaves the favourite or plain colour in place.
    if (auto rgb = asset_list::parse_hex_color(*row.mark_color)) dot = colour_of(*rgb);
  }
  draw.AddCircleFilled({left + 16.0f, band + 25.0f}, 7.0f, dot);
  // The button is larger than the dot and shares its centre: 4 + 12 = 16 across and 13 + 12 = 25
  // down.
  ImGui::SetCursorScreenPos({left + 4.0f, band + 13.0f});
  bool mark_clicked = false;
  if (ImGui::InvisibleButton("mark", {24.0f, 24.0f})) {
    out.mark_toggle = row.path;
    mark_clicked = true;
  }
  if (state.style.recording) record_hit(state, {left + 4.0f, band + 13.0f, left + 28.0f, band + 37.0f}, style::ComponentClass::ListTagBox);
  return mark_clicked;
}

}  // namespace

// Draws the lines from first_line up to but not including last_line. Each tile is painted first,
// then its mark button, caption and tile button are laid on top, and what the user did is written
// to `out`; the rows themselves are not changed.
void draw_grid(const ResultsViewState& state, const BodyStyles& styles, const GridLayout& layout, PanelFrame& out) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiIO& io = ImGui::GetIO();
  const float ppp = std::max(io.DisplayFramebufferScale.y, 1.0f);
  follow_pill_drag(out);
  const std::size_t n = layout.geometry.columns;
  const float tile_w = layout.geometry.tile_width;
  // Two points below the row font, held between 9.5 and 11 so that three caption lines fit the
  // tile's lower band.
  const FontAt caption_font =
      font_at(styles.row.font_weight, std::clamp(styles.row.font_size - 2.0f, 9.5f, 11.0f));
  const ImU32 accent = colour_of(state.accent);
  const bool multi = state.selection_count() >= 2;
  const ImVec2 mouse = io.MousePos;
  // AllowWhenBlockedByActiveItem keeps the hover alive while a mouse button is held on an item, as
  // during a drag.
  const bool pointer_known = ImGui::IsMousePosValid() &&
                             ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  ImGui::PushClipRect(layout.area_min, layout.area_max, true);
  for (std::size_t line = layout.first_line; line < layout.last_line; ++line) {
    const float line_top = layout.area_min.y + static_cast<float>(line) * asset_list::GRID_LINE_PITCH - layout.scroll_y;
    for (std::size_t col = 0; col < n; ++col) {
      const std::size_t i = line * n + col;
      if (i >= state.rows.size()) break;
      const db::AssetRowDto& row = state.rows[i];
      // Eight points of margin, then eight between tiles: with a width of 150, column 2 starts 8 +
      // 316 = 324 from the area's edge.
      const float left = layout.area_min.x + 8.0f + static_cast<float>(col) * (tile_w + 8.0f);
      const float top = line_top + 4.0f;
      const float right = left + tile_w;
      const float bottom = top + asset_list::GRID_TILE_HEIGHT;
      // The lowest 50 points hold the mark dot and the caption, both centred at band + 25;
      // waveform and pills stay above.
      const float band = bottom - 50.0f;
      // The current row is highlighted only while nothing is selected; after that, the selection
      // alone decides.
      const bool selected = state.selection_count() == 0 ? (state.current_row && *state.current_row == i)
                                                         : state.is_selected_path(row.path);
      // Worked out from the geometry because the fill is painted before the tile's button exists.
      // The area check keeps the scrolled-out part of a tile from reacting.
      const bool hovered = pointer_known && mouse.x >= left && mouse.x <= right && mouse.y >= top && mouse.y <= bottom &&
                           mouse.y >= layout.area_min.y && mouse.y <= layout.area_max.y;
      const ResolvedStyle& tile = styles.row;

      paint_tile(*draw, tile, {left, top}, {right, bottom}, selected, hovered, multi, accent);

      const std::vector<std::string> tags = row.super_tag ? asset_list::split_super_tags(*row.super_tag) : std::vector<std::string>{};
      const float wave_left = left + 8.0f, wave_right = right - 8.0f;
      // Tags cost the waveform 15 points of height, which make room for the pills between it and
      // the band.
      const float wave_top = top + 12.0f, wave_bottom = tags.empty() ? band - 7.0f : band - 22.0f;
      if (state.style.recording) record_hit(state, {wave_left, wave_top, wave_right, wave_bottom}, style::ComponentClass::ListWaveform);
      if (hovered && mouse.x >= wave_left && mouse.x <= wave_right && mouse.y >= wave_top && mouse.y <= wave_bottom) {
        out.hovered_waveform_tile = i;
      }
      draw->AddLine({left + 1.0f, band}, {right - 1.0f, band}, colour_of(tile.stroke_color), 1.0f);

      const bool ready = draw_tile_waveform(*draw, state, styles, row, {wave_left, wave_top}, {wave_right, wave_bottom}, ppp);

      // The row index keeps the "mark" and "tile" button IDs apart from those of the other tiles.
      ImGui::PushID(static_cast<int>(i));
      std::vector<asset_list::PillHit> hits;
      if (!tags.empty()) {
        PillPlacement at{row.path, 1, left + 8.0f, right - 8.0f, band - 18.0f, band - 4.0f, band - 11.0f};
        hits = draw_pills(state, styles.pill, tags, at, out);
      }

      // Remembered because the tile's button covers the dot as well: a click on the mark must not
      // also count as a click on the row.
      const bool mark_clicked = draw_mark_dot(*draw, state, styles, row, left, band, out);

      // The caption.
      const ImU32 text_colour = selected ? colour_of(tile.selected_text)
                                : (!row.parse_status.empty() && row.parse_status != "ok") ? kParseProblemText
                                : row_played(state, row) ? colour_of(tile.played_text)
                                                     : colour_of(tile.text_color);
      const std::optional<std::string> prefix = similarity_prefix(state, row.path);
      const float caption_x = left + 30.0f;
      const bool cut = draw_caption(*draw, caption_font, text_colour, row.filename, caption_x,
                                    std::max((right - 8.0f) - caption_x, 1.0f), band + 25.0f, prefix, accent);
      if (state.style.recording) record_hit(state, {left, top, right, bottom}, style::ComponentClass::ListRowText);

      // The tile.
      ImGui::SetCursorScreenPos({left, top});
      // Spans the whole tile and takes both mouse buttons, so presses on the caption, waveform and
      // empty space all end up in one item.
      ImGui::InvisibleButton("tile", widgets::at_least_one_pixel(ImVec2(tile_w, asset_list::GRID_TILE_HEIGHT)),
                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
      const bool tile_hovered = ImGui::IsItemHovered();
      if (cut && tile_hovered) ImGui::SetTooltip("%s", row.filename.c_str());
      // Deactivation means the press began on this tile, and the hover test that it also ended
      // there. MouseReleased[0] is needed because the right button can activate the item too.
      const bool released = ImGui::IsItemDeactivated() && io.MouseReleased[0] && tile_hovered;
      // ImGui keeps the greatest distance since the press, so dragging away and back is still no
      // click. Both sides are squared: a threshold of 6 compares against 36.
      const bool dragged_far = io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
      // Read before handle_item_drag, which receives `out` and can change the drag; the click test
      // below needs the state from before.
      const bool own_moved_drag = out.pill_drag && out.pill_drag->owner == row.path && out.pill_drag->drag.moved;
      // Comes before the click test so that a drop it marks as consumed isn't reported as a click
      // as well.
      handle_item_drag(state, i, 1, tags, hits, out);
      if (released && !dragged_far && !mark_clicked && !out.pill_drop_consumed && !own_moved_drag) {
        requests::RowClick click{i, io.KeyCtrl || io.KeySuper, io.KeyShift, std::nullopt};
        // The place of the press counts, not that of the release, so a small slip of the hand
        // doesn't change what was hit.
        const ImVec2 at = io.MouseClickedPos[0];
        const bool on_pill = std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.rect.contains(at.x, at.y); });
        // Seeking needs a drawn envelope and a press outside the pills; elsewhere the click goes
        // out without a position.
        if (!on_pill && ready && at.x >= wave_left && at.x <= wave_right && at.y >= wave_top && at.y <= wave_bottom &&
            wave_right > wave_left) {
          // A missing, unreadable or zero duration only leaves the seek position empty; the row
          // click is still reported.
          const auto seconds = row.duration ? asset_list::parse_duration_seconds(*row.duration) : std::nullopt;
          if (seconds && *seconds > 0.0) {
            // The fraction of the width becomes a time: 25 points into a waveform 100 wide is 2
            // seconds of an 8 second sound.
            click.seek_seconds = *seconds * std::clamp((at.x - wave_left) / (wave_right - wave_left), 0.0f, 1.0f);
          }
        }
        out.click = click;
      }
      handle_item_clicks(state, i, tile_hovered, hits, mouse, out);
      ImGui::PopID();
    }
  }
  ImGui::PopClipRect();
}

}  // namespace quillmar::views::results
