/*
 * Turns recorded hit rectangles into what picking needs. hit_chain_at filters them by point,
 * numbers the survivors within their class over the whole input, then sorts and thins the list.
 * dash_segments computes the outline as plain geometry, and dashed_outline puts that geometry on a
 * draw list. No state is kept between calls.
 */
#include "gui/views/theme_editor/hit_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::theme_editor {
namespace {

bool contains(const style::HitRect& r, ImVec2 p) {
  // Comparisons with NaN are false, so a NaN coordinate never matches.
  return r.min_x <= p.x && p.x <= r.max_x && r.min_y <= p.y && p.y <= r.max_y;
}

float side(float low, float high) {
  const float d = high - low;
  return d > 0.0f ? d : 0.0f;  // negative and NaN give 0
}

float area(const style::HitRect& r) { return side(r.min_x, r.max_x) * side(r.min_y, r.max_y); }

}  // namespace

std::vector<style::PickChainItem> hit_chain_at(std::span<const style::HitEntry> hits, ImVec2 point) {
  std::vector<style::PickChainItem> items;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!contains(hits[i].rect, point)) continue;
    style::PickChainItem item{.rect = hits[i].rect, .component = hits[i].component};
    // Counts over all hits, not just those under the point: with classes A, B, A, A and i = 2,
    // occurrence becomes 1 and occurrence_count 3.
    for (std::size_t j = 0; j < hits.size(); ++j) {
      if (hits[j].component != hits[i].component) continue;
      if (j < i) ++item.occurrence;
      ++item.occurrence_count;
    }
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](const style::PickChainItem& a, const style::PickChainItem& b) {
    return area(a.rect) < area(b.rect);
  });
  std::unordered_set<std::uint8_t> seen;
  // Relies on the sort above: the smallest item of a class comes first and is kept, later ones of
  // that class go.
  std::erase_if(items, [&](const style::PickChainItem& item) {
    return !seen.insert(static_cast<std::uint8_t>(*item.component)).second;
  });
  return items;
}

std::vector<DashSegment> dash_segments(const style::HitRect& r) {
  constexpr float kDash = 6.0f;
  constexpr float kStep = 10.0f;
  std::vector<DashSegment> out;
  // A rectangle too large for 10-point steps in floats (or not finite) gets no dashes.
  auto drawable = [](float low, float high) {
    // The last test keeps the loops below finite: where floats lie too far apart, adding the step
    // would leave the position unchanged.
    return std::isfinite(low) && std::isfinite(high) && (high - low) / kStep < 100000.0f && low + kStep > low;
  };
  if (!drawable(r.min_x, r.max_x) || !drawable(r.min_y, r.max_y)) return out;
  if (r.max_x > r.min_x) {
    // An edge from 0 to 25 gives dashes 0-6, 10-16 and 20-25, the last cut at the corner.
    for (float x = r.min_x; x < r.max_x; x += kStep) {
      const float e = std::min(x + kDash, r.max_x);
      out.push_back({{x, r.min_y}, {e, r.min_y}});
      out.push_back({{x, r.max_y}, {e, r.max_y}});
    }
  }
  if (r.max_y > r.min_y) {
    for (float y = r.min_y; y < r.max_y; y += kStep) {
      const float e = std::min(y + kDash, r.max_y);
      out.push_back({{r.min_x, y}, {r.min_x, e}});
      out.push_back({{r.max_x, y}, {r.max_x, e}});
    }
  }
  return out;
}

void dashed_outline(ImDrawList& draw, const style::HitRect& rect, theme::Color32 colour) {
  const ImU32 c = widgets::to_imgui(colour);
  for (const DashSegment& d : dash_segments(rect)) draw.AddLine(d.from, d.to, c, 1.5f);
}

}  // namespace quillmar::views::theme_editor
