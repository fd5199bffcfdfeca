/*
 * Picks the colours of tag pills and places pills in wrapped rows, each function depending on its
 * arguments alone. tag_pill_colour finds the base colour, tag_pill_visuals derives the active look
 * from it, and layout_wrapped_pills returns one rectangle per width in the same order, so indices
 * match.
 */
#include "gui/models/supertag_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gui/models/results_list.h"

namespace quillmar::supertag {

// The full text is looked up before the display text, so a colour for the exact tag wins over one
// for its short name.
sidebar_tree::Rgba8 tag_pill_colour(const SelectedTagsView& view, const std::string& tag) {
  if (auto found = view.colours.find(tag); found != view.colours.end()) return found->second;
  const std::string name(asset_list::tag_display_text(tag));
  if (auto found = view.colours.find(name); found != view.colours.end()) return found->second;
  return view.accent;
}

style::ResolvedStyle resolve_or_plain(const style::StyleCtx& ctx, style::ComponentClass component) {
  if (!ctx.registry) return {};
  return ctx.resolve(component);
}

sidebar_tree::Rgba8 swatch_colour(const std::string& entry) {
  if (auto rgb = asset_list::parse_hex_color(entry)) return {rgb->r, rgb->g, rgb->b, 255};
  return {0xA0, 0xA0, 0xA0, 255};
}

namespace {

// Clamped before the cast, which is undefined for values that do not fit.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

// Moves each channel toward white and keeps alpha: 100 at t = 0.08 becomes 100 + 155 * 0.08,
// rounded to 112.
sidebar_tree::Rgba8 mix_color(sidebar_tree::Rgba8 c, float t) {
  if (c.a == 0) return {0, 0, 0, 0};
  const double f = std::clamp(static_cast<double>(t), 0.0, 1.0);
  const auto mix = [&](std::uint8_t ch) { return channel(ch + (255.0 - ch) * f); };
  return {mix(c.r), mix(c.g), mix(c.b), c.a};
}

PillVisuals tag_pill_visuals(sidebar_tree::Rgba8 c, bool active) {
  if (!active) return {c, 0.0f, {0, 0, 0, 0}};
  PillVisuals v{mix_color(c, 0.08f), 2.0f, {}};
  // Light pills get a darker outline and dark ones a lighter one. "#D6A800" has luminance 0.64, so
  // its outline is (146, 114, 0).
  const double luminance = (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0;
  if (c.a == 0) {
    v.stroke = {0, 0, 0, 0};
  } else if (luminance >= 0.58) {
    v.stroke = {channel(c.r * 0.68), channel(c.g * 0.68), channel(c.b * 0.68), c.a};
  } else {
    v.stroke = mix_color(c, 0.52f);
  }
  return v;
}

std::vector<PillRect> layout_wrapped_pills(const std::vector<float>& widths, float origin_x, float origin_y,
                                           float max_width) {
  const float limit = std::max(max_width, 1.0f);
  std::vector<PillRect> out;
  out.reserve(widths.size());
  float x = 0.0f, y = 0.0f;
  for (float width : widths) {
    const float w = std::clamp(width, 1.0f, limit);
    // The test for x > 0 keeps a pill as wide as the limit from leaving an empty row above it.
    if (x + w > limit && x > 0.0f) {
      x = 0.0f;
      // Equal to PANEL_ROW_PITCH, by which panel_drop_target counts rows; the two have to change
      // together.
      y += 27.0f;
    }
    out.push_back({origin_x + x, origin_y + y, origin_x + x + w, origin_y + y + 20.0f});
    x += w + 4.0f;
  }
  return out;
}

}  // namespace quillmar::supertag
