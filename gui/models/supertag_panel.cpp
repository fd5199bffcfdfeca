/*
 * Works out the tag panel's colours, drag motion, drop place and "+" size purely from its
 * arguments, with no state kept between calls. panel_drop_target turns the pill rectangles and the
 * pointer into the tag to insert before, and settle_panel_drag moves a drag record one step closer
 * to its slot per call until it returns true.
 */
#include "gui/models/supertag_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmar::supertag {
namespace {

// Theme colours carry their alpha multiplied into the channels, so it is taken out before they are
// copied.
sidebar_tree::Rgba8 rgba_of(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return {c.r, c.g, c.b, c.a};
}

theme::Color32 chrome_or(const theme::Theme& t, const char* name, theme::Color32 fallback) {
  const auto it = t.chrome.find(name);
  return it == t.chrome.end() ? fallback : it->second;
}

// Rows beyond the 32-bit range saturate; not-a-number is row 0.
std::int64_t panel_row_of(float y, float top) {
  // With top at 40, y = 100 gives floor(60 / 27) = 2, and a point above top gives a negative row.
  const double row = std::floor((static_cast<double>(y) - top) / PANEL_ROW_PITCH);
  if (std::isnan(row)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamped before the cast, since converting a double beyond the integer's range is undefined.
  return static_cast<std::int64_t>(std::clamp(row, lo, hi));
}

}  // namespace

PanelColors panel_colors(const theme::Theme& t) {
  return {rgba_of(t.accent_blue_seed), rgba_of(chrome_or(t, "supertagTitle", t.text_primary)),
          rgba_of(chrome_or(t, "supertagSectionLabel", t.text_secondary))};
}

std::string panel_tag_path(std::string_view category, std::string_view tag) { return fmt::format("{}/{}", category, tag); }

// The slot is shared with other views, so an equal owner name means nothing unless the kind is the
// panel's.
bool drag_in_category(const std::optional<asset_list::SuperTagPillDrag>& drag, std::string_view category) {
  return drag && drag->kind == PANEL_DRAG_KIND && drag->owner == category;
}

bool settle_panel_drag(asset_list::SuperTagPillDrag& drag, float frame_seconds) {
  const float t = std::clamp(frame_seconds, 0.0f, asset_list::SETTLE_MAX_STEP_SECONDS);
  // The share of the remaining distance depends on elapsed time, so two short frames move the pill
  // as far as one frame of their total length, up to the step limit.
  const float k = 1.0f - std::exp(-asset_list::SETTLE_RATE * t);
  drag.drag.current_x += (drag.drag.settle_x - drag.drag.current_x) * k;
  drag.current_y += (drag.settle_y - drag.current_y) * k;
  return std::fabs(drag.drag.current_x - drag.drag.settle_x) < asset_list::SETTLE_DONE_DISTANCE &&
         std::fabs(drag.current_y - drag.settle_y) < asset_list::SETTLE_DONE_DISTANCE;
}

std::optional<std::string> panel_drop_target(const std::vector<std::string>& names, const std::vector<PillRect>& rects,
                                             std::optional<std::size_t> dragged, PillPoint pointer) {
  struct Other {
    std::int64_t row;
    float x;
    float centre_x;
    std::size_t index;
  };
  const std::size_t n = std::min(names.size(), rects.size());
  float top = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    // The dragged pill is left out so that it cannot shift the row origin. An empty dragged
    // differs from every index, so all pills count then.
    if (i != dragged) top = std::min(top, rects[i].min_y);
  }
  if (!std::isfinite(top)) return std::nullopt;
  std::vector<Other> others;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == dragged) continue;
    const PillRect& r = rects[i];
    others.push_back({panel_row_of((r.min_y + r.max_y) * 0.5f, top), r.min_x, (r.min_x + r.max_x) * 0.5f, i});
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const Other& a, const Other& b) { return a.row != b.row ? a.row < b.row : a.x < b.x; });
  const std::int64_t pointer_row = panel_row_of(pointer.y, top);
  for (const Other& o : others) {
    // A pointer above the top pill has a negative row, so the first pill already lies on a later
    // row and is returned.
    if (o.row > pointer_row || (o.row == pointer_row && o.centre_x > pointer.x)) return names[o.index];
  }
  return std::nullopt;
}

// For a 20 by 20 slot and font size 12, the arm is min(6, 3.36) = 3.36 and the stroke 1.44 is
// raised to 1.5.
PlusGlyph plus_glyph(float width, float height, float font_size) {
  return {std::max(std::min(0.3f * std::min(width, height), 0.28f * font_size), 2.5f),
          std::min(std::max(0.12f * font_size, 1.5f), 2.4f)};
}

}  // namespace quillmar::supertag
