#pragma once
// Picking: the chain of recorded elements under a point (smallest first, one per class)
// and the dashed outline the overlay draws around the hovered one.
#include <imgui.h>

#include <span>
#include <vector>

#include "gui/style/style_ctx.h"
#include "gui/style/theme_color.h"
#include "gui/style/theme_history.h"

namespace quillmar::views::theme_editor {

// Every hit containing the point (bounds included; NaN never matches), with its place
// among the hits of its class, sorted by area (stable), the first of each class kept.
std::vector<style::PickChainItem> hit_chain_at(std::span<const style::HitEntry> hits, ImVec2 point);

struct DashSegment {
  ImVec2 from;
  ImVec2 to;
};
// The dashes of the outline: 6 points long, one every 10; horizontal edges first.
std::vector<DashSegment> dash_segments(const style::HitRect& rect);
// Draws them 1.5 points wide in the toolkit colour.
void dashed_outline(ImDrawList& draw, const style::HitRect& rect, theme::Color32 colour);

}  // namespace quillmar::views::theme_editor
