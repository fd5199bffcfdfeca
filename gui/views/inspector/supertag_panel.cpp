/*
 * Draws the super-tag page: a heading, a scroll area of categories with their pills, and two mode
 * buttons below. A pill drag is copied from the state into the frame's PanelFrame, moved to the
 * pointer, aimed at a drop target by the category that owns it, and returned together with the
 * frame's actions; the caller must pass it back in for the drag to go on. Within a category the
 * order is fixed: lay out, aim, submit the pills as buttons, then paint them, so the painting uses
 * the drag as the gestures left it and can put the dragged pill on top.
 */
#include "gui/views/inspector/supertag_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/list_columns.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::inspector {
namespace {

namespace st = supertag;
using asset_list::SuperTagPillDrag;
using style::ComponentClass;
using st::PanelFrame;
using st::SuperTagPanelState;

ImU32 panel_u32(sidebar_tree::Rgba8 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// ImGui adds its item spacing after each item, so that much is taken off first: 14 px with a
// spacing of 4 becomes a 10 px item. A height below the spacing still advances by the spacing.
void panel_space(float height) { ImGui::Dummy({0.0f, std::max(height - ImGui::GetStyle().ItemSpacing.y, 0.0f)}); }

void record_rect(const SuperTagPanelState& s, ImVec2 min, ImVec2 max, ComponentClass component) {
  s.style.record({min.x, min.y, max.x, max.y}, component);
}

// A null font stands for the window's current font.
struct PillFont {
  ImFont* font = nullptr;
  float size = 12.0f;
  ImU32 colour = IM_COL32_WHITE;
};

float panel_text_width(const PillFont& f, const std::string& text) {
  if (f.font == nullptr) return ImGui::CalcTextSize(text.c_str()).x;
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.c_str()).x;
}

// The pill's fill, then its outline inside the edge, then the label centred on it.
void paint_panel_tag_pill(ImDrawList& draw, ImVec2 min, ImVec2 max, const st::PillVisuals& look, const PillFont& font,
                          const std::string& text) {
  draw.AddRectFilled(min, max, panel_u32(look.fill), 8.0f);
  if (look.stroke_width > 0.0f) {
    // A stroke is centred on its path, so moving the path in by half the width keeps the whole
    // outline within the pill; a 2 px stroke runs 1 px inside the edge.
    const float h = look.stroke_width * 0.5f;
    draw.AddRect({min.x + h, min.y + h}, {max.x - h, max.y - h}, panel_u32(look.stroke), 8.0f, 0, look.stroke_width);
  }
  ImFont* f = font.font != nullptr ? font.font : ImGui::GetFont();
  const ImVec2 size = f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.c_str());
  draw.AddText(f, font.size, {(min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f}, font.colour,
               text.c_str());
}

void paint_plus(ImDrawList& draw, ImVec2 min, ImVec2 max, float font_size, ImU32 colour) {
  const st::PlusGlyph g = st::plus_glyph(max.x - min.x, max.y - min.y, font_size);
  const ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  draw.AddLine({c.x - g.arm, c.y}, {c.x + g.arm, c.y}, colour, g.stroke);
  draw.AddLine({c.x, c.y - g.arm}, {c.x, c.y + g.arm}, colour, g.stroke);
}

std::optional<context_menu::MenuState> menu_at(context_menu::MenuKind kind, context_menu::MenuTarget target) {
  // ImGui has no usable position when the mouse is absent, so no menu is offered then.
  if (!ImGui::IsMousePosValid()) return std::nullopt;
  const ImVec2 p = ImGui::GetIO().MousePos;
  return context_menu::MenuState{std::move(target), p.x, p.y, kind};
}

// Takes the slot's panel record (another view's drag is left alone) and moves it: toward
// its target while settling, with the pointer otherwise.
void follow_panel_drag(const SuperTagPanelState& s, PanelFrame& f) {
  // A drag of another kind is not copied into the frame; the flag set here only stops the pills
  // from starting one of their own.
  if (s.drag && s.drag->kind != st::PANEL_DRAG_KIND) {
    f.row_drag_active = true;
    return;
  }
  f.drag = s.drag;
  if (!f.drag) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (f.drag->drag.settling) {
    // True means the pill has arrived and the record is dropped; until then each frame asks for
    // another one.
    if (st::settle_panel_drag(*f.drag, io.DeltaTime)) {
      f.drag.reset();
    } else {
      f.repaint_soon = true;
    }
  } else if (ImGui::IsMousePosValid()) {
    // The record holds the pill's top left corner, so the grab offset is taken off the pointer: a
    // pill held 10 px in with the pointer at x 250 sits at 240. With no valid pointer it stays
    // where it was.
    f.drag->drag.current_x = io.MousePos.x - f.drag->drag.grab_offset;
    f.drag->current_y = io.MousePos.y - f.drag->grab_offset_y;
    f.repaint_soon = true;
  }
}

// One category's pills laid out for this frame: names in configuration order, where each
// sits (by tag index), the "+" slot, the area they fill.
struct CategoryLayout {
  std::vector<std::string> shown;
  std::vector<st::PillRect> slot;  // by tag index
  // Empty in filter mode, where tags cannot be added.
  std::optional<st::PillRect> add_slot;
  // Tag indices in the order they are shown, which differs from the configuration order while a
  // drag previews a move.
  std::vector<std::size_t> order;
  // Empty when the drag belongs to another category or its tag is no longer listed here.
  std::optional<std::size_t> dragged;
  ImVec2 origin{};
  ImVec2 size{};
};

// Works out sizes and places without submitting an item. Returns nothing only in filter mode with
// no tags, since edit mode has at least the "+" slot.
std::optional<CategoryLayout> lay_out_category(const st::PanelCategory& c, bool filter_mode, const PillFont& font,
                                               const PanelFrame& f) {
  CategoryLayout out;
  std::vector<std::string> names;
  for (const auto& t : c.tags) {
    names.push_back(t.name);
    // Only the translated text is measured and painted; ids, drag keys and actions keep the
    // untranslated name.
    out.shown.push_back(i18n::translate(t.name));
  }
  const bool own_drag = st::drag_in_category(f.drag, c.name);
  if (own_drag) {
    const auto found = std::find(names.begin(), names.end(), f.drag->drag.key);
    if (found != names.end()) out.dragged = static_cast<std::size_t>(found - names.begin());
  }
  // The target used here is the one already in the record; aim_panel_drag picks the next one from
  // this layout, so the other pills make room a frame after the pointer moves.
  out.order = asset_list::reorder_display_order(
      names, own_drag ? std::optional<std::string_view>(f.drag->drag.key) : std::nullopt,
      own_drag && f.drag->drag.target ? std::optional<std::string_view>(*f.drag->drag.target) : std::nullopt);
  std::vector<float> widths;
  // Text plus 6 px on each side, so a 40 px label gives a 52 px pill.
  for (std::size_t i : out.order) widths.push_back(std::max(panel_text_width(font, out.shown[i]) + 12.0f, 1.0f));
  // The "+" goes last in the list so that it wraps with the pills; its slot is therefore the last
  // one.
  if (!filter_mode) widths.push_back(20.0f);
  if (widths.empty()) return std::nullopt;
  const float avail = ImGui::GetContentRegionAvail().x;
  const std::vector<st::PillRect> slots = st::layout_wrapped_pills(widths, 0.0f, 0.0f, avail);
  float height = 0.0f;
  for (const auto& r : slots) height = std::max(height, r.max_y);
  out.origin = ImGui::GetCursorScreenPos();
  out.size = {avail, height};
  const auto moved = [&](st::PillRect r) {
    return st::PillRect{r.min_x + out.origin.x, r.min_y + out.origin.y, r.max_x + out.origin.x, r.max_y + out.origin.y};
  };
  out.slot.resize(names.size());
  // Slots come back in display order and are stored by tag index: with the order {1, 0, 2} the
  // first slot goes to tag 1. The screen origin is added at the same time, as the layout starts
  // from 0, 0.
  for (std::size_t k = 0; k < out.order.size(); ++k) out.slot[out.order[k]] = moved(slots[k]);
  if (!filter_mode) out.add_slot = moved(slots.back());
  return out;
}

// The dragged pill stays in the area; the drop target follows the pointer.
void aim_panel_drag(const st::PanelCategory& c, const CategoryLayout& l, PanelFrame& f) {
  // Runs only for the category that holds the drag, and not while settling, when the pill moves by
  // itself toward a fixed point.
  if (!l.dragged || !st::drag_in_category(f.drag, c.name) || f.drag->drag.settling) return;
  SuperTagPillDrag& d = *f.drag;
  const st::PillRect& own = l.slot[*l.dragged];
  const float w = own.max_x - own.min_x, h = own.max_y - own.min_y;
  // In an area 200 px wide starting at x 10, a 60 px pill may sit from 10 to 150. The inner max
  // keeps the upper bound from falling below the lower one, which std::clamp does not allow, when
  // the pill is wider than the area.
  d.drag.current_x = std::clamp(d.drag.current_x, l.origin.x, std::max(l.origin.x, l.origin.x + l.size.x - w));
  d.current_y = std::clamp(d.current_y, l.origin.y, std::max(l.origin.y, l.origin.y + l.size.y - h));
  // Without a valid mouse position the held point is worked back from the pill's place and the
  // grab offset.
  st::PillPoint pointer{d.drag.current_x + d.drag.grab_offset, d.current_y + d.grab_offset_y};
  if (ImGui::IsMousePosValid()) pointer = {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y};
  std::vector<std::string> names;
  for (const auto& t : c.tags) names.push_back(t.name);
  // Names and slots are both indexed by tag here, not by display order.
  d.drag.target = st::panel_drop_target(names, l.slot, l.dragged, pointer);
  // The pill will settle in the slot the preview now gives it, so the point is refreshed each
  // frame as that slot moves.
  d.drag.settle_x = own.min_x;
  d.settle_y = own.min_y;
}

// Where the pill is painted: the dragged one where the drag holds it, the others gliding
// to their slots while a drag of the category runs.
ImVec2 painted_min(const st::PanelCategory& c, const CategoryLayout& l, std::size_t i, const PanelFrame& f) {
  const st::PillRect& r = l.slot[i];
  const bool own_drag = st::drag_in_category(f.drag, c.name);
  if (own_drag && l.dragged == i) return {f.drag->drag.current_x, f.drag->current_y};
  const std::string& name = c.tags[i].name;
  // The id is built from the tag's name and not its index, so a pill's glide carries on when its
  // place in the list changes.
  const ImGuiID x_id = ImGui::GetID(("st-pill-x" + name).c_str());
  const ImGuiID y_id = ImGui::GetID(("st-pill-y" + name).c_str());
  return {widgets::glide_toward(x_id, r.min_x, own_drag, asset_list::SLIDE_SECONDS),
          widgets::glide_toward(y_id, r.min_y, own_drag, asset_list::SLIDE_SECONDS)};
}

// The press, drag and release of one pill (the item just submitted).
void pill_drag_gestures(const st::PanelCategory& c, std::size_t i, const st::PillRect& slot, bool draggable,
                        PanelFrame& f) {
  // Must be called straight after the pill's button, because it reads the state and id of the last
  // item.
  const std::string& tag = c.tags[i].name;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The flag lives in the window's storage under a key derived from the pill's id, and so lasts
  // from the press to the release across frames.
  const ImGuiID started_key = ImHashStr("st-drag-started", 0, ImGui::GetItemID());
  const bool started = storage->GetBool(started_key, false);
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui reports dragging only past its own distance threshold, so a small wobble during a click
  // starts nothing. The flag lets this happen once per press.
  if (draggable && ImGui::IsItemActive() && !started && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    storage->SetBool(started_key, true);
    // A record already there, such as a pill still settling, is not replaced; the flag is set all
    // the same, so this press will not count as a click.
    if (!f.drag) {
      SuperTagPillDrag d;
      d.owner = c.name;
      d.kind = st::PANEL_DRAG_KIND;
      d.drag.key = tag;
      // The first target is the tag that already follows this one: with A, B, C, grabbing A gives
      // B, and grabbing C gives none.
      if (i + 1 < c.tags.size()) d.drag.target = c.tags[i + 1].name;
      // Measured from where the button went down, because the pointer has already moved by now. A
      // press at x 130 on a pill starting at 118 gives an offset of 12.
      const ImVec2 p = io.MouseClickedPos[ImGuiMouseButton_Left];
      d.drag.grab_offset = p.x - slot.min_x;
      d.grab_offset_y = p.y - slot.min_y;
      d.drag.current_x = d.drag.settle_x = slot.min_x;
      d.current_y = d.settle_y = slot.min_y;
      f.drag = std::move(d);
    }
  }
  const bool mine = st::drag_in_category(f.drag, c.name) && f.drag->drag.key == tag;
  // MouseDelta is the travel since the last frame, and moved stays set once it has been; a release
  // without it ends the drag with no reorder.
  if (ImGui::IsItemActive() && mine && !f.drag->drag.settling &&
      std::hypot(io.MouseDelta.x, io.MouseDelta.y) > asset_list::DRAG_MOVE_THRESHOLD) {
    f.drag->drag.moved = true;
  }
  if (!ImGui::IsItemDeactivated() || !started) return;
  // Cleared before the return below, so the next press on this pill starts afresh whoever owns the
  // record.
  storage->SetBool(started_key, false);
  if (!mine || f.drag->drag.settling) return;  // another pill's record, or a settling one, stays
  // Takes the record out of the frame, which ends the drag here. The reorder carries both the drop
  // point and the slot, the two ends of the way the pill has left to go.
  const SuperTagPillDrag d = *std::exchange(f.drag, std::nullopt);
  if (d.drag.moved) {
    f.actions.reorder = st::PendingPanelReorder{c.name, tag, d.drag.target, {d.drag.current_x, d.current_y},
                                                {d.drag.settle_x, d.settle_y}};
  }
}

void draw_one_pill(const st::PanelCategory& c, const CategoryLayout& l, std::size_t i, bool draggable,
                   PanelFrame& f) {
  const st::PanelTag& tag = c.tags[i];
  const st::PillRect& slot = l.slot[i];
  const std::string path = st::panel_tag_path(c.name, tag.name);
  ImGui::PushID(tag.name.c_str());
  ImGui::SetCursorScreenPos({slot.min_x, slot.min_y});
  // Read before the gestures run, since they clear the flag on release, and the button also
  // reports its click on release. The id is computed by hand because the item does not exist yet;
  // it matches the button's as both use the same name in the same scope.
  const bool was_started = ImGui::GetStateStorage()->GetBool(
      ImHashStr("st-drag-started", 0, ImGui::GetID("st-pill")), false);
  const bool own_moved = st::drag_in_category(f.drag, c.name) && f.drag->drag.key == tag.name && f.drag->drag.moved;
  const bool pressed = ImGui::InvisibleButton("st-pill", widgets::at_least_one_pixel(ImVec2(slot.max_x - slot.min_x, slot.max_y - slot.min_y)));
  const bool hovered = ImGui::IsItemHovered();
  pill_drag_gestures(c, i, slot, draggable, f);
  // A press that became a drag ends without a click, even when it is released over the pill.
  if (pressed && !was_started && !own_moved) f.actions.clicked_tag = path;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    if (auto menu = menu_at(context_menu::MenuKind::SuperTag, context_menu::target::SuperTag{path})) {
      f.actions.context_menu = std::move(menu);
    }
  }
  // No tooltip while a pill drag is held or settling, so nothing covers the drop area.
  if (hovered && !f.drag) {
    // Named as the header and the pill read, in the window's language.
    ImGui::SetTooltip("%s", st::panel_tag_path(i18n::translate(c.name), i18n::translate(tag.name)).c_str());
  }
  ImGui::PopID();
}

void paint_category_pills(const SuperTagPanelState& s, const st::PanelCategory& c, const CategoryLayout& l,
                          const PillFont& font, const PanelFrame& f) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  std::optional<std::size_t> on_top;
  const auto paint = [&](std::size_t i) {
    const st::PillRect& r = l.slot[i];
    const ImVec2 min = painted_min(c, l, i, f);
    const ImVec2 max{min.x + (r.max_x - r.min_x), min.y + (r.max_y - r.min_y)};
    const auto colour = asset_list::parse_hex_color(c.tags[i].colour);
    // A colour that does not parse falls back to the accent; a parsed one is made opaque.
    const sidebar_tree::Rgba8 base = colour ? sidebar_tree::Rgba8{colour->r, colour->g, colour->b, 255} : s.colors.accent;
    paint_panel_tag_pill(draw, min, max, st::tag_pill_visuals(base, c.tags[i].active), font, l.shown[i]);
    if (s.style.recording) record_rect(s, min, max, ComponentClass::SuperTagPillText);
  };
  for (std::size_t i : l.order) {
    // Held back until the others are painted, because the draw list paints later shapes over
    // earlier ones.
    if (st::drag_in_category(f.drag, c.name) && l.dragged == i) {
      on_top = i;
    } else {
      paint(i);
    }
  }
  if (on_top) paint(*on_top);
}

void draw_add_pill(const SuperTagPanelState& s, const st::PanelCategory& c, const st::PillRect& slot, PanelFrame& f) {
  ImGui::PushID(c.name.c_str());
  ImGui::SetCursorScreenPos({slot.min_x, slot.min_y});
  const ImVec2 min{slot.min_x, slot.min_y}, max{slot.max_x, slot.max_y};
  if (ImGui::InvisibleButton("st-add", widgets::at_least_one_pixel(ImVec2(max.x - min.x, max.y - min.y)))) f.actions.add_tag_category = c.name;
  const style::ResolvedStyle look = st::resolve_or_plain(s.style, ComponentClass::SuperTagAddButton);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Paints the button's surface for its hover and press state and returns the colour for the plus
  // sign, so it has to come before the sign.
  const theme::Color32 glyph = widgets::paint_response_surface(draw, min, max, look, widgets::last_item_response(), false);
  paint_plus(draw, min, max, look.font_size, widgets::to_imgui(glyph));
  record_rect(s, min, max, ComponentClass::SuperTagAddButton);
  ImGui::PopID();
}

// The pills of one expanded category, then the "+" in edit mode; nothing (no space) when
// there is nothing to show.
void draw_category_pills(const SuperTagPanelState& s, const st::PanelCategory& c, const PillFont& font,
                         PanelFrame& f) {
  const auto layout = lay_out_category(c, s.filter_mode, font, f);
  if (!layout) return;
  ImGui::PushID("pills");
  // Comes before the pills are submitted and painted, so a dragged pill is already held within the
  // area when it is drawn.
  aim_panel_drag(c, *layout, f);
  // A single pill has nowhere to move, and another view's drag must not be joined by a second one.
  const bool draggable = c.tags.size() > 1 && !f.row_drag_active;
  for (std::size_t i : layout->order) draw_one_pill(c, *layout, i, draggable, f);
  paint_category_pills(s, c, *layout, font, f);
  if (layout->add_slot) draw_add_pill(s, c, *layout->add_slot, f);
  ImGui::PopID();
  // The pills were placed at absolute positions, so the cursor returns to the area's corner and
  // one item claims its full size; the next category then starts below the last row.
  ImGui::SetCursorScreenPos(layout->origin);
  ImGui::Dummy(layout->size);
}

// The arrow and the name: one click-sensitive row that flips the category.
void draw_category_header(const SuperTagPanelState& s, const st::PanelCategory& c, PanelFrame& f) {
  const std::string name = i18n::translate(c.name);
  const fonts::ScaledFont bold = widgets::font_for(style::FontWeight::Bold, 13.0f);
  ImFont* name_font = bold.font != nullptr ? bold.font : ImGui::GetFont();
  const ImVec2 name_size = name_font->CalcTextSizeA(bold.size, FLT_MAX, 0.0f, name.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // 16 px for the arrow, a 4 px gap and the name; the name is drawn at x 20 to match, so the click
  // area ends with the text.
  const bool clicked = ImGui::InvisibleButton("st-category", {16.0f + 4.0f + name_size.x, 26.0f});
  if (clicked) f.actions.toggled_category = c.name;
  record_rect(s, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ComponentClass::SuperTagPillText);
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    if (auto menu = menu_at(context_menu::MenuKind::SuperTagCategory, context_menu::target::SuperTagCategory{c.name})) {
      f.actions.context_menu = std::move(menu);
    }
  }
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // The arrow (▶ collapsed, ▼ open) as a shape of the 9-point glyph's size: the interface
  // fonts do not all carry the geometric shapes.
  const ImVec2 c0{at.x + 8.0f, at.y + 13.0f};
  // Comes to 3.24 px, making the collapsed arrow about 5.7 px wide and 6.5 px tall; the open one
  // swaps the two.
  const float r = 0.36f * 9.0f;
  const ImU32 arrow_colour = panel_u32(s.colors.section_label);
  if (c.collapsed) {
    draw.AddTriangleFilled({c0.x - r * 0.75f, c0.y - r}, {c0.x - r * 0.75f, c0.y + r}, {c0.x + r, c0.y}, arrow_colour);
  } else {
    draw.AddTriangleFilled({c0.x - r, c0.y - r * 0.75f}, {c0.x + r, c0.y - r * 0.75f}, {c0.x, c0.y + r}, arrow_colour);
  }
  draw.AddText(name_font, bold.size, {at.x + 20.0f, at.y + (26.0f - name_size.y) * 0.5f}, panel_u32(s.colors.title),
               name.c_str());
}

void draw_category_list(const SuperTagPanelState& s, PanelFrame& f) {
  if (s.categories.empty()) {
    const widgets::FontScope font(style::FontWeight::Regular, 12.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, panel_u32(s.colors.section_label));
    ImGui::TextUnformatted(i18n::translate("（暂无分类）").c_str());
    ImGui::PopStyleColor();
    return;
  }
  const style::ResolvedStyle pill = st::resolve_or_plain(s.style, ComponentClass::SuperTagPillText);
  const fonts::ScaledFont scaled = widgets::font_for(pill.font_weight, pill.font_size);
  // The style's own size stands in when no font was found for the weight.
  const PillFont font{scaled.font, scaled.font != nullptr ? scaled.size : pill.font_size,
                      widgets::to_imgui(pill.text_color)};
  for (const auto& c : s.categories) {
    // Scopes the fixed ids used for the header and the pills, which would otherwise be the same in
    // every category.
    ImGui::PushID(c.name.c_str());
    draw_category_header(s, c, f);
    if (c.collapsed) {
      panel_space(14.0f);
    } else {
      panel_space(5.0f);
      draw_category_pills(s, c, font, f);
      panel_space(14.0f);
    }
    // Its end at the bottom of the view, so the whole category shows.
    if (s.reveal_category == c.name) ImGui::SetScrollHereY(1.0f);
    ImGui::PopID();
  }
}

bool mode_button(const SuperTagPanelState& s, const char* label, bool current, ImVec2 size) {
  const style::ResolvedStyle rest = st::resolve_or_plain(s.style, ComponentClass::SuperTagModeButton);
  const style::ResolvedStyle look = current ? widgets::selected_look(rest) : rest;
  const std::string text = i18n::translate(label);
  bool pressed = false;
  // The response is read inside the scope, while the button is still the last item.
  const widgets::Response r = widgets::styled_scope(look, [&] {
    pressed = ImGui::Button(text.c_str(), size);
    return widgets::last_item_response();
  });
  record_rect(s, r.min, r.max, ComponentClass::SuperTagModeButton);
  return pressed;
}

void draw_mode_bar(const SuperTagPanelState& s, PanelFrame& f) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, ImGui::GetStyle().ItemSpacing.y});
  // The 8 px taken off is the spacing pushed just above, so the two buttons fill the row exactly:
  // 308 px gives 150 each. Both numbers must change together.
  const ImVec2 size{std::max((ImGui::GetContentRegionAvail().x - 8.0f) * 0.5f, 0.0f), 28.0f};
  if (mode_button(s, "编辑", !s.filter_mode, size)) f.actions.new_mode = false;
  ImGui::SameLine();
  if (mode_button(s, "筛选", s.filter_mode, size)) f.actions.new_mode = true;
  ImGui::PopStyleVar();
  panel_space(10.0f);
}

void draw_categories_area(const SuperTagPanelState& s, PanelFrame& f) {
  // Leaves room for the mode bar: its 28 px buttons, the 10 px below them and one item spacing.
  // With 500 px left and a spacing of 4 the list gets 458; it never gets less than 60.
  const float height =
      std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetStyle().ItemSpacing.y + 38.0f), 60.0f);
  ImGui::BeginChild("supertag-categories", widgets::at_least_one_pixel(ImVec2(ImGui::GetContentRegionAvail().x, height)), false,
                    ImGuiWindowFlags_NoBackground);
  draw_category_list(s, f);
  // A secondary click on the area itself offers the category-level entries.
  const bool on_area = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ImGui::EndChild();
  // A pill or header under the pointer has already set its own menu by now and keeps it. The empty
  // target names no category.
  if (on_area && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !f.actions.context_menu) {
    f.actions.context_menu = menu_at(context_menu::MenuKind::SuperTagCategory, context_menu::target::SuperTagCategory{});
  }
}

}  // namespace

PanelFrame show_supertag_panel(const SuperTagPanelState& state) {
  PanelFrame f;
  // Comes first, so the layout and painting below use this frame's pointer.
  follow_panel_drag(state, f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The margins are 8 px at the sides and 16 px above and below, which is why 16 and 32 come off
  // the size on the next line.
  ImGui::SetCursorScreenPos({origin.x + 8.0f, origin.y + 16.0f});
  ImGui::BeginChild("supertag-panel", {std::max(avail.x - 16.0f, 120.0f), std::max(avail.y - 32.0f, 1.0f)}, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  const style::ResolvedStyle title = st::resolve_or_plain(state.style, ComponentClass::SuperTagTitle);
  const std::string heading_text = list_engine::shown_column_name("SuperTag");
  const widgets::Response heading =
      widgets::styled_label(title, {heading_text, title.text_color, title.font_size, title.font_weight});
  record_rect(state, heading.min, heading.max, ComponentClass::SuperTagTitle);
  panel_space(14.0f);
  draw_categories_area(state, f);
  draw_mode_bar(state, f);
  ImGui::EndChild();
  // A drag whose pill was not drawn to see the release ends with the button.
  if (f.drag && !f.drag->drag.settling && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) f.drag.reset();
  // Also covers a drag begun in this frame, which did not exist yet when follow_panel_drag ran.
  if (f.drag) f.repaint_soon = true;
  return f;
}

}  // namespace quillmar::views::inspector
