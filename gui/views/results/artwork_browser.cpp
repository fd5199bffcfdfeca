/*
 * Draws one frame of a cover grid, or a spinner or an empty message in its place, and turns a
 * click on a tile into a queued request. The entry point at the bottom picks one of the three
 * bodies from the state. The grid skips tiles far out of view, lets the others draw themselves
 * into one shared click slot, and turns that slot into a request once the scroll child has ended.
 * Nothing is remembered here between frames: progress and the active cover come in with the state,
 * textures come from the cache, and results leave through the queue and the returned frame.
 */
#include "gui/views/results/artwork_browser.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::results {

namespace {

namespace ab = artwork_browser;
using style::ComponentClass;
using theme::Color32;

constexpr ImU32 kTileWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kTileLabelBar = IM_COL32(0, 0, 0, 168);
constexpr ImU32 kTileBadge = IM_COL32(0, 0, 0, 170);
// Premultiplied (220, 220, 220, 220) and (80, 80, 80, 80): white at those alphas.
constexpr ImU32 kTileCountText = IM_COL32(255, 255, 255, 220);
constexpr ImU32 kTileHoverBorder = IM_COL32(255, 255, 255, 80);

// Alpha is scaled along with the colours, so a translucent background also gets denser. Each
// channel saturates: with k = 1.15, 100 becomes 115 and 240 would be 276 but stays at 255.
Color32 tile_brightened(Color32 c, float k) {
  const auto scale = [k](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(v) * k), 0L, 255L));
  };
  return Color32{scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// Gives the font only; callers pass the size again when they measure and draw. The current ImGui
// font stands in when no font is found, so the callers can use the pointer unchecked.
ImFont* tile_font_at(float size) {
  const auto scaled = widgets::font_for(style::FontWeight::Regular, size);
  return scaled.font != nullptr ? scaled.font : ImGui::GetFont();
}

// A wrap of 0 measures a single unwrapped line; measuring and drawing must use the same size and
// wrap, or the placement is off.
ImVec2 tile_text_size(ImFont* font, float size, const std::string& text, float wrap = 0.0f) {
  return font->CalcTextSizeA(size, FLT_MAX, wrap, text.c_str());
}

void browser_centred_label(const style::StyleCtx& ctx, ComponentClass component, const std::string& text) {
  const float width = ImGui::GetContentRegionAvail().x;
  const auto s = ctx.resolve(component);
  // CalcTextSize measures at the current font size, so the width is scaled to the style's size:
  // 100 points measured at 16 count as 150 at 24. The inner max keeps the division away from zero.
  const float text_width = ImGui::CalcTextSize(text.c_str()).x * (s.font_size / std::max(ImGui::GetFontSize(), 1.0f));
  // Text wider than the panel gets no indent and starts at the left edge, not at a negative
  // offset.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((width - text_width) * 0.5f, 0.0f));
  (void)widgets::themed_label(ctx, component, text);
}

void browser_spinner(float size, ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 centre(at.x + width * 0.5f, at.y + size * 0.5f);
  // The angle comes from the clock at 6 radians a second, about one turn a second, so the speed
  // doesn't depend on the frame rate.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Three quarters of a circle. The radius is 1.5 short of the box because half of the 2.5 stroke
  // lies outside the path.
  draw.PathArcTo(centre, size * 0.5f - 1.5f, start, start + std::numbers::pi_v<float> * 1.5f, 24);
  draw.PathStroke(colour, 0, 2.5f);
  // Draw list calls don't move the layout cursor; the dummy reserves the space so the next label
  // lands below the spinner.
  ImGui::Dummy(ImVec2(width, size));
}

void draw_browser_loading(const ab::ArtworkBrowserState& state, const style::StyleCtx& ctx) {
  ImGui::Dummy(ImVec2(1, 24));
  browser_spinner(ImGui::GetFontSize(), widgets::to_imgui(ctx.resolve(ComponentClass::EmptyStateTitle).text_color));
  ImGui::Dummy(ImVec2(1, 8));
  browser_centred_label(ctx, ComponentClass::EmptyStateTitle, i18n::translate("正在加载封面…"));
  if (state.extraction_running && state.progress) {
    const auto [processed, total] = *state.progress;
    // Integer division rounds down, so 199 of 200 shows 99% and 100% appears only when all are
    // processed. A total of 0 shows 0% and avoids dividing by zero.
    const std::uint64_t percent = total == 0 ? 0 : processed * 100 / total;
    ImGui::Dummy(ImVec2(1, 7));
    browser_centred_label(ctx, ComponentClass::EmptyStateBody,
                  i18n::tf("正在加载封面 {}/{}（{}%）",
                           {std::to_string(processed), std::to_string(total), std::to_string(percent)}));
  }
}

void draw_browser_empty(const ab::ArtworkBrowserState& state, const style::StyleCtx& ctx) {
  ImGui::Dummy(ImVec2(1, 24));
  const auto badge = ctx.resolve(ComponentClass::EmptyStateBadge);
  const float badge_width = widgets::empty_state_badge_size(badge, "INFO").x;
  // The badge is measured before it is drawn, so the text here must match the one drawn below or
  // it sits off centre.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((ImGui::GetContentRegionAvail().x - badge_width) * 0.5f, 0.0f));
  (void)widgets::themed_empty_state_badge(ctx, ComponentClass::EmptyStateBadge, "INFO");
  ImGui::Dummy(ImVec2(1, 8));
  browser_centred_label(ctx, ComponentClass::EmptyStateTitle,
                i18n::translate(state.query_filtered ? "当前筛选没有封面" : "当前数据库没有封面"));
  ImGui::Dummy(ImVec2(1, 7));
  browser_centred_label(ctx, ComponentClass::EmptyStateBody, i18n::translate("封面会显示在这里，点击可按封面筛选列表。"));
}

// The artwork pointer refers into the state's cover list, so a click must be used up within the
// same draw call. The label is the text shown on the tile, fallback included.
struct ArtworkTileClick {
  const db::UniqueArtworkDto* artwork = nullptr;
  std::string label;
  bool secondary = false;
  ImVec2 at{};
};

void draw_artwork_tile(const db::UniqueArtworkDto& artwork, ImVec2 min, float s, bool active, Color32 background, ImU32 accent,
               list_engine::CoverCache* covers, std::optional<ArtworkTileClick>& click) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + s, min.y + s);
  ImGui::SetCursorScreenPos(min);
  ImGui::PushID("artwork-tile");
  // The hash as ID ties a press to the cover and not to its place in the grid, so a list that
  // shifts between press and release doesn't hand the click to a neighbour.
  ImGui::PushID(artwork.hash.c_str());
  const bool primary = ImGui::InvisibleButton("tile", widgets::at_least_one_pixel(ImVec2(s, s)));
  const bool hovered = ImGui::IsItemHovered();
  // InvisibleButton answers only to the left button by default, so the right one is read
  // separately, on its release over the tile.
  const bool secondary = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  ImGui::PopID();
  ImGui::PopID();

  // Painted first and for every tile: it is what remains visible while the cache has no texture to
  // give.
  draw.AddRectFilled(min, max, widgets::to_imgui(hovered ? tile_brightened(background, 1.15f) : background), ab::TILE_RADIUS);
  if (covers != nullptr) {
    const std::uint32_t bucket = ab::cover_size_bucket(s, ImGui::GetIO().DisplayFramebufferScale.x);
    if (auto texture = covers->get_or_request(artwork.hash, bucket)) {
      const float ppp = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
      // Corners are rounded to whole framebuffer pixels: at a scale of 2, 10.3 becomes 21 / 2 =
      // 10.5.
      const ImVec2 a(std::round(min.x * ppp) / ppp, std::round(min.y * ppp) / ppp);
      const ImVec2 b(std::round(max.x * ppp) / ppp, std::round(max.y * ppp) / ppp);
      draw.AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*texture)), a, b, ImVec2(0, 0),
                           ImVec2(1, 1), kTileWhite, ab::TILE_RADIUS);
    }
  }
  draw.AddRectFilled(ImVec2(min.x, max.y - 34.0f), max, kTileLabelBar, ab::TILE_RADIUS, ImDrawFlags_RoundCornersBottom);

  const std::string label = ab::tile_label(artwork.folder_name).value_or(i18n::translate("未命名"));
  ImFont* label_font = tile_font_at(11.0f);
  // Eight points of margin on either side. The floor matters because ImGui takes a wrap width of 0
  // as no wrapping.
  const float wrap = std::max(s - 16.0f, 8.0f);
  const float label_height = tile_text_size(label_font, 11.0f, label, wrap).y;
  draw.PushClipRect(ImVec2(min.x, max.y - 34.0f), max, true);
  // The label grows upwards from 8 points above the bottom edge, up to 24 points: a height of 13
  // starts 21 above the edge, a height of 40 starts 32 above it and the clip rectangle cuts the
  // rest.
  draw.AddText(label_font, 11.0f, ImVec2(min.x + 8.0f, max.y - 8.0f - std::min(label_height, 24.0f)), kTileWhite,
               label.c_str(), nullptr, wrap);
  draw.PopClipRect();

  if (auto badge = ab::channel_badge(artwork.channels)) {
    ImFont* font = tile_font_at(9.0f);
    const ImVec2 size = tile_text_size(font, 9.0f, *badge);
    const ImVec2 a(min.x + 6.0f, min.y + 6.0f);
    draw.AddRectFilled(a, ImVec2(a.x + size.x + 12.0f, a.y + 16.0f), kTileBadge, 3.0f);
    draw.AddText(font, 9.0f, ImVec2(a.x + 6.0f, a.y + (16.0f - size.y) * 0.5f), kTileWhite, badge->c_str());
  }
  if (artwork.asset_count > 1) {
    const std::string count = std::to_string(artwork.asset_count);
    ImFont* font = tile_font_at(10.0f);
    const ImVec2 size = tile_text_size(font, 10.0f, count);
    draw.AddText(font, 10.0f, ImVec2(max.x - 8.0f - size.x, min.y + 8.0f), kTileCountText, count.c_str());
  }
  if (active) {
    // The inset is half the stroke width, which keeps the line inside the tile; the hover border
    // below does the same with 0.5.
    draw.AddRect(ImVec2(min.x + 1.0f, min.y + 1.0f), ImVec2(max.x - 1.0f, max.y - 1.0f), accent, ab::TILE_RADIUS, 0, 2.0f);
  } else if (hovered) {
    draw.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), kTileHoverBorder, ab::TILE_RADIUS, 0, 1.0f);
  }
  if (hovered) ImGui::SetTooltip("%s", label.c_str());
  if (primary || secondary) {
    ImVec2 at = ImGui::GetIO().MousePos;
    // Without a valid mouse position, the popover is anchored at the tile's centre.
    if (!ImGui::IsMousePosValid(&at)) at = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    click = ArtworkTileClick{&artwork, label, secondary, at};
  }
}

void draw_artwork_grid(const ab::ArtworkBrowserState& state, const style::StyleCtx& ctx, list_engine::CoverCache* covers,
               requests::RequestQueue& queue) {
  // Dereferenced unchecked: the caller comes here only with a non-null, non-empty list.
  const auto& artworks = *state.artworks;
  const Color32 background = ctx.resolve(ComponentClass::DetailsArtworkBox).fill;
  const ImU32 accent = widgets::to_imgui(ctx.resolve(ComponentClass::ToolbarActionButton).selected_text);
  std::optional<ArtworkTileClick> click;
  // The grid keeps the panel's frame clear.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ab::GRID_GAP, ab::GRID_GAP));
  // A borderless child ignores WindowPadding unless AlwaysUseWindowPadding is set. The padding is
  // read when the child begins, so the style can be popped straight after.
  const bool open = ImGui::BeginChild("artwork-browser-scroll", ImVec2(0, 0), false,
                                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  if (open) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ab::GridLayout grid = ab::lay_out_grid(width, artworks.size());
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 clip_min = ImGui::GetWindowPos();
    const ImVec2 clip_max(clip_min.x + ImGui::GetWindowWidth(), clip_min.y + ImGui::GetWindowHeight());
    for (std::size_t i = 0; i < artworks.size(); ++i) {
      const std::size_t column = i % grid.columns;
      const std::size_t row = i / grid.columns;
      // Tiles fill row by row: with 3 columns, index 7 lands in column 1 of row 2. The layout must
      // give at least one column, as it is the divisor.
      const ImVec2 min(origin.x + static_cast<float>(column) * grid.pitch, origin.y + static_cast<float>(row) * grid.pitch);
      if (min.x > clip_max.x || min.x + grid.tile < clip_min.x) continue;
      // One extra pitch is kept above and below, so covers are requested before they scroll in:
      // with a pitch of 100 and a view ending at 500, a tile at 600 is still drawn and one at 601
      // is not.
      if (min.y > clip_max.y + grid.pitch || min.y + grid.tile < clip_min.y - grid.pitch) continue;
      const bool active = state.active_hash && *state.active_hash == artworks[i].hash;
      draw_artwork_tile(artworks[i], min, grid.tile, active, background, accent, covers, click);
    }
    // Each tile moved the cursor and skipped rows added no height, so the full content size is
    // declared from the origin; the scroll range depends on it.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, grid.content_height));
  }
  // EndChild is due even when BeginChild returned false.
  ImGui::EndChild();
  if (!click) return;
  if (click->secondary) {
    queue.push(ab::OpenArtworkPopover{ab::make_popover(false, click->artwork->sample_path, click->artwork->hash,
                                                       click->label, click->at.x, click->at.y)});
  } else {
    // The same request goes out whether or not the cover is already active; telling the two apart
    // is left to the receiver.
    queue.push(ab::ScopeByArtwork{click->artwork->hash, click->label});
  }
}

}  // namespace

ArtworkBrowserFrame draw_artwork_browser(const ab::ArtworkBrowserState& state, const style::StyleCtx& ctx,
                                         list_engine::CoverCache* covers, requests::RequestQueue& queue) {
  ArtworkBrowserFrame frame;
  const bool has_covers = state.artworks != nullptr && !state.artworks->empty();
  // Covers already at hand stay on screen while an extraction goes on; the spinner appears only
  // when there are none.
  if (has_covers) {
    draw_artwork_grid(state, ctx, covers, queue);
  } else if (state.extraction_running || state.request_in_flight) {
    draw_browser_loading(state, ctx);
  } else {
    draw_browser_empty(state, ctx);
  }
  frame.repaint_soon = state.extraction_running;
  return frame;
}

}  // namespace quillmar::views::results
