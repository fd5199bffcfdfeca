/*
 * Lays one tree node out across the full available width, paints it straight into the window's
 * draw list and works out which part of it was clicked. A single invisible button covers the row,
 * and an x position then moves right past the check box, the glyph, the count and the marker,
 * leaving the rest to the label. The rectangles made on the way are used for painting and for
 * reading the click, so the two agree. Nothing here is kept between frames: the caller passes in
 * the collapsed and selected flags and gets the outcome back in the result.
 */
#include "gui/views/sidebar/tree_row.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/base/text.h"
#include "gui/style/legibility.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::sidebar {
namespace {

constexpr float kGlyphWidth = 21;
constexpr float kContentInset = 6;
constexpr float kIndentPerLevel = 8;
constexpr float kSpacing = 4;
constexpr float kCheckSide = 13;
constexpr float kCountSize = 11;

ImFont* font_or_current(const fonts::ScaledFont& f) { return f.font != nullptr ? f.font : ImGui::GetFont(); }

// The lookup key is the kind, a NUL byte and the row's key. The separator keeps pairs apart that
// would otherwise join to the same text, such as "ab" with "c" and "a" with "bc". No table, an
// empty table and a key without a mark all give nullopt, and a mark that is found comes back
// premultiplied.
std::optional<theme::Color32> mark_colour(const sidebar_tree::ColorMarks* marks, std::string_view kind,
                                          std::string_view key) {
  if (marks == nullptr || marks->empty()) return std::nullopt;
  std::string lookup;
  lookup.reserve(kind.size() + 1 + key.size());
  lookup.append(kind).push_back('\0');
  lookup.append(key);
  const auto found = marks->find(lookup);
  if (found == marks->end()) return std::nullopt;
  return theme::premultiply({found->second.r, found->second.g, found->second.b, found->second.a});
}

// The disclosure glyph as a shape: a dot for a leaf, a right-pointing triangle when
// collapsed, a down-pointing one when open (drawn, so it never depends on a font's glyphs).
void paint_glyph(ImDrawList& draw, ImVec2 centre, bool has_children, bool collapsed, ImU32 colour) {
  // A leaf returns early, so its collapsed flag has no effect.
  if (!has_children) {
    draw.AddCircleFilled(centre, 2.5f, colour, 12);
    return;
  }
  if (collapsed) {
    const float h = 4.5f;
    draw.AddTriangleFilled(ImVec2(centre.x - h * 0.6f, centre.y - h), ImVec2(centre.x - h * 0.6f, centre.y + h),
                           ImVec2(centre.x + h * 0.9f, centre.y), colour);
  } else {
    const float w = 5.0f;
    draw.AddTriangleFilled(ImVec2(centre.x - w, centre.y - w * 0.55f), ImVec2(centre.x + w, centre.y - w * 0.55f),
                           ImVec2(centre.x, centre.y + w * 0.8f), colour);
  }
}

void paint_arrow_marker(ImDrawList& draw, ImVec2 min, float side, ImU32 colour) {
  // Screen y grows downward, so a is the lower left end and b the upper right. With a side of 12
  // the shaft runs from (2, 10) to (10, 2), and two 5-pixel arms go left and down from its tip.
  const ImVec2 a(min.x + 2, min.y + side - 2);
  const ImVec2 b(min.x + side - 2, min.y + 2);
  draw.AddLine(a, b, colour, 1.3f);
  draw.AddLine(b, ImVec2(b.x - 5, b.y), colour, 1.3f);
  draw.AddLine(b, ImVec2(b.x, b.y + 5), colour, 1.3f);
}

void paint_check_box(ImDrawList& draw, ImVec2 min, bool checked, ImU32 stroke, ImU32 fill) {
  const ImVec2 max(min.x + kCheckSide, min.y + kCheckSide);
  if (checked) {
    draw.AddRectFilled(min, max, fill, 3);
    // The tick's points are fixed offsets drawn for a 13-pixel box. They do not scale, so a change
    // of kCheckSide needs new points here.
    draw.AddPolyline(std::array<ImVec2, 3>{ImVec2(min.x + 3, min.y + 6.5f), ImVec2(min.x + 5.5f, min.y + 9.5f),
                                           ImVec2(min.x + 10, min.y + 3.5f)}
                         .data(),
                     3, IM_COL32(255, 255, 255, 255), 0, 1.6f);
  } else {
    draw.AddRect(min, max, stroke, 3, 0, 1.0f);
  }
}

// The row's count and its ↗ or + marker from `x`; where the label starts.
float paint_count_and_marker(ImDrawList& draw, const sidebar_tree::TreeNode& row, float x, float mid, ImU32 count_colour,
                             ImU32 marker_colour) {
  // This tests whether a count is present, not its value, so a count of 0 is still drawn and still
  // takes up width.
  if (row.count) {
    const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, kCountSize);
    ImFont* font = font_or_current(f);
    const std::string text = std::to_string(*row.count);
    const float w = font->CalcTextSizeA(kCountSize, FLT_MAX, 0, text.c_str()).x;
    draw.AddText(font, kCountSize, ImVec2(x, mid - kCountSize * 0.6f), count_colour, text.c_str());
    x += w + kSpacing;
  }
  if (row.marker == sidebar_tree::TreeRowMarker::Arrow) {
    paint_arrow_marker(draw, ImVec2(x, mid - 6), 12, marker_colour);
    x += 12 + kSpacing;
  } else if (row.marker == sidebar_tree::TreeRowMarker::Plus) {
    // The plus is text in the count's colour, while the arrow above is drawn in the marker colour.
    // Both advance x by their own width plus the spacing, and a row with neither leaves x where
    // the count ended.
    const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 13);
    ImFont* font = font_or_current(f);
    draw.AddText(font, 13, ImVec2(x, mid - 13 * 0.6f), count_colour, "+");
    x += font->CalcTextSizeA(13, FLT_MAX, 0, "+").x + kSpacing;
  }
  return x;
}

// The label, then two spaces and the suffix in the same colour (a UCS row's a little
// smaller), cut to the space from `from` to `to`.
void paint_label(ImDrawList& draw, const sidebar_tree::TreeNode& row, std::string_view kind, const style::ResolvedStyle& s,
                 ImVec2 from, ImVec2 to, ImU32 label_colour) {
  float x = from.x;
  const float right = to.x;
  const ImVec2 min(from.x, from.y), max(to.x, to.y);
  const float mid = (min.y + max.y) * 0.5f;
  const fonts::ScaledFont f = widgets::font_for(s.font_weight, s.font_size);
  ImFont* font = font_or_current(f);
  // The clip is intersected with the one already in force and must be popped on every path, so an
  // early return must not be added between here and the pop. On a narrow panel or a deep row the
  // space can be zero or negative, and then neither text is drawn.
  ImGui::PushClipRect(from, to, true);
  float avail = right - x;
  if (avail > 0) {
    const std::string shown = widgets::truncate_to_width(font, s.font_size, row.label, avail);
    draw.AddText(font, s.font_size, ImVec2(x, mid - s.font_size * 0.6f), label_colour, shown.c_str());
    const float used = font->CalcTextSizeA(s.font_size, FLT_MAX, 0, shown.c_str()).x;
    x += used;
    avail -= used;
  }
  // The suffix gets only what the label left over, so a long label squeezes it out first. The two
  // leading spaces are part of the string being cut and are therefore counted in the width.
  if (!row.suffix.empty() && avail > 0) {
    const float size = kind == "ucs" ? std::max(s.font_size - 2, 1.0f) : s.font_size;
    const fonts::ScaledFont sf = widgets::font_for(s.font_weight, size);
    ImFont* suffix_font = font_or_current(sf);
    const std::string shown = widgets::truncate_to_width(suffix_font, size, "  " + row.suffix, avail);
    draw.AddText(suffix_font, size, ImVec2(x, mid - size * 0.6f), label_colour, shown.c_str());
  }
  ImGui::PopClipRect();
}

// What this frame's clicks on the row mean: the check box, the disclosure (Ctrl: the whole
// subtree), the row or item itself, or a secondary click for the menu.
void read_row_clicks(const sidebar_tree::TreeNode& row, std::string_view kind, ImVec2 min, ImVec2 max, const ImRect& check_rect,
                     const ImRect& glyph_rect, bool left_clicked, bool right_clicked, TreeRowResult& result) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The right and bottom edges are exclusive, so a pointer exactly on an edge shared by two rows
  // belongs to the lower one only.
  const bool in_row = mouse.x >= min.x && mouse.x < max.x && mouse.y >= min.y && mouse.y < max.y;
  const bool ctrl = ImGui::GetIO().KeyCtrl;
  // An item never folds, even if it has children.
  const bool can_toggle = row.has_children && !row.is_item;
  if (left_clicked && in_row) {
    // The check box is tested before the disclosure. A click on the disclosure of a row that
    // cannot toggle leaves the action unset, so it falls through below and activates the row like
    // a click on its label.
    if (row.check_state && check_rect.Contains(mouse)) {
      result.action = TreeRowAction::CheckToggled;
    } else if (glyph_rect.Contains(mouse)) {
      if (can_toggle) {
        result.action = TreeRowAction::Toggle;
        result.ctrl_held = ctrl;
      }
    }
    if (result.action == TreeRowAction::NoAction) {
      result.action = row.is_item ? TreeRowAction::ActivateItem : TreeRowAction::Activate;
    }
  }
  if (right_clicked && in_row) {
    // Ctrl with the secondary button on the disclosure of a folder: the subtree toggle.
    if (kind == "library" && ctrl && can_toggle && glyph_rect.Contains(mouse)) {
      result.action = TreeRowAction::Toggle;
      result.ctrl_held = true;
    } else {
      result.secondary_click = mouse;
    }
  }
}

}  // namespace

// A row height that is NaN or infinite is ignored in favour of the font's. With a font of 13 and a
// row height of 16 the result is 19; with a font of 10 and a row height of 12 the floor of 18
// applies.
float tree_row_height(const style::ResolvedStyle& s) {
  const float by_font = s.font_size + 6;
  const float wanted = std::isfinite(s.row_height) ? std::max(s.row_height, by_font) : by_font;
  return std::max(wanted, 18.0f);
}

TreeRowResult tree_row_scope(const sidebar_tree::TreeNode& row, std::string_view kind, bool collapsed, bool selected,
                             const sidebar_tree::ColorMarks* marks, const style::ResolvedStyle& s,
                             theme::Color32 surface) {
  // The begin and end pointers let the key be hashed without a terminating NUL. Rows drawn in the
  // same scope need different keys, or ImGui would treat their buttons as one item.
  ImGui::PushID(row.key.data(), row.key.data() + row.key.size());
  TreeRowResult result;
  const float h = tree_row_height(s);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 max(min.x + width, min.y + h);
  result.min = min;
  result.max = max;
  // One button takes both mouse buttons and reports the press on release, so the release flags
  // below tell which one it was. The item queries must follow directly, because they refer to the
  // last item submitted.
  const bool pressed = ImGui::InvisibleButton("row", widgets::at_least_one_pixel(ImVec2(width, h)),
                                              ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool left_clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  const bool right_clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  const bool hovered = ImGui::IsItemHovered();
  // A row scrolled out of sight has taken its layout space and filled in min and max by now, so
  // only the painting and the click handling are skipped. The id pushed above has to be popped
  // here too.
  if (!ImGui::IsItemVisible()) {
    ImGui::PopID();
    return result;
  }

  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const auto mark = mark_colour(marks, kind, row.key);
  if (selected) draw.AddRectFilled(min, max, widgets::to_imgui(s.selected_fill), 6);
  // A mark takes the bar even on a selected row; the tag colour is used only for a selection
  // without a mark.
  std::optional<theme::Color32> bar = mark;
  if (!bar && selected) bar = s.tag_color;
  if (bar) draw.AddRectFilled(min, ImVec2(min.x + 3, max.y), widgets::to_imgui(*bar));

  // What the row puts on its selection, and a mark on the panel, must read there: a mark
  // keeps its hue, taken toward black or white only as far as that takes; the selection's
  // text is the style's where it reads (one preset's was a dark grey on a crimson fill).
  namespace lg = style::legible;
  // The selection fill may be translucent, so it is flattened onto the surface first; contrast has
  // to be measured against the colour that ends up on screen.
  const theme::Color32 under = selected ? lg::over(s.selected_fill, surface) : surface;
  const theme::Color32 selected_text = selected ? lg::text_on(s.selected_text, under, lg::kBodyText) : s.selected_text;
  // The mark outranks the selection for the label and the glyph, with the glyph held to the
  // large-text threshold. The count ignores the mark.
  const ImU32 label_colour = widgets::to_imgui(mark       ? lg::mark_on(*mark, under, lg::kBodyText)
                                               : selected ? selected_text
                                                          : s.text_color);
  const ImU32 glyph_colour = widgets::to_imgui(mark       ? lg::mark_on(*mark, under, lg::kLargeText)
                                               : selected ? selected_text
                                                          : s.stroke_color);
  const ImU32 count_colour = widgets::to_imgui(selected ? selected_text : s.stroke_color);

  // Depth 0 starts 3 pixels in, depth 1 at 14 and depth 2 at 22: the first step is 11 pixels and
  // each later one 8.
  float x = min.x + kContentInset - (row.depth == 0 ? 3.0f : 0.0f) + static_cast<float>(row.depth) * kIndentPerLevel;
  const float right = max.x - kContentInset;
  const float mid = (min.y + max.y) * 0.5f;

  ImRect check_rect;
  // An unchecked box is still a box: it is the presence of a state that reserves these 17 pixels,
  // not its value.
  if (row.check_state) {
    check_rect = ImRect(ImVec2(x, mid - kCheckSide * 0.5f), ImVec2(x + kCheckSide, mid + kCheckSide * 0.5f));
    paint_check_box(draw, check_rect.Min, *row.check_state, glyph_colour, widgets::to_imgui(s.tag_color));
    x += kCheckSide + kSpacing;
  }
  // The clickable area spans the row's full height, not just the small shape. Leaves reserve the
  // same width, which keeps siblings aligned.
  const ImRect glyph_rect(ImVec2(x, min.y), ImVec2(x + kGlyphWidth, max.y));
  paint_glyph(draw, glyph_rect.GetCenter(), row.has_children, collapsed, glyph_colour);
  x += kGlyphWidth + kSpacing;

  x = paint_count_and_marker(draw, row, x, mid, count_colour, widgets::to_imgui(s.tag_color));

  paint_label(draw, row, kind, s, ImVec2(x, min.y), ImVec2(right, max.y), label_colour);

  // Clicks are read only now because the check box and glyph rectangles depend on the layout
  // above.
  read_row_clicks(row, kind, min, max, check_rect, glyph_rect, left_clicked, right_clicked, result);
  if (hovered && kind != "library" && row.tooltip && !text::trim_unicode_white_space(*row.tooltip).empty()) {
    widgets::Response response;
    response.min = min;
    response.max = max;
    response.hovered = true;
    widgets::tooltip(response, *row.tooltip);
  }
  ImGui::PopID();
  return result;
}

}  // namespace quillmar::views::sidebar
