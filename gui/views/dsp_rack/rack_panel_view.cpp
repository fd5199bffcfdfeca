/*
 * Draws the effects rack's side panel: a header, a strip of rack-wide buttons, column titles, a
 * scrolling list of slots and a status line. The rack itself is never changed here: every click is
 * written into the output, as an action, a slot to select or a flag, for the caller to carry out.
 * Values derived once per frame, such as the slot count and whether a render runs, are handed to
 * the parts so that they agree on what is enabled. Most parts place items at absolute positions
 * and then set the cursor or reserve their size, so the next part starts in the right place.
 */
#include "gui/views/dsp_rack/rack_panel_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/dsp_rack/rack_widgets.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::dsp_rack {
namespace {

namespace act = rack_action;
using i18n::translate;

constexpr float kInset = 6.0f;
constexpr float kGap = 3.0f;
constexpr float kHeaderHeight = 28.0f;
constexpr float kRowHeight = 32.0f;
constexpr float kOrderColumn = 18.0f;
constexpr float kMonitorColumn = 24.0f;
constexpr float kLeastFlexible = 86.0f;
constexpr float kStatusReserve = 28.0f;
constexpr float kLeastListHeight = 120.0f;
constexpr theme::Color32 kWhite{255, 255, 255, 255};

ImU32 im(theme::Color32 c) { return widgets::to_imgui(c); }

// The slot list's columns: the buttons' at least their first widths (40, 44, 44), wider where
// their label at the panel's text size needs it; the plug-in's column takes the rest.
struct RackColumns {
  float edit = 40.0f;
  float bypass = 44.0f;
  float preset = 44.0f;
  float flexible = kLeastFlexible;
};

// Six columns have five gaps between them. At the least widths the fixed part is 18 + 40 + 24 + 44
// + 44 + 15 = 185, so 300 available leaves 115 for the plug-in. With 250 the remainder of 65 is
// raised to 86 and the row runs past the available width.
RackColumns rack_columns(float available) {
  RackColumns c;
  c.edit = fitted_width(translate("编辑"), 40.0f);
  c.bypass = fitted_width(translate("旁路"), 44.0f);
  c.preset = fitted_width(translate("预设"), 44.0f);
  const float fixed = kOrderColumn + c.edit + kMonitorColumn + c.bypass + c.preset + 5 * kGap;
  c.flexible = std::max(available - fixed, kLeastFlexible);
  return c;
}

void same_line() { ImGui::SameLine(0.0f, kGap); }

void draw_header(const RackPanelView& view, const RackDerived& d, RackPanelOutput& out) {
  const RackPalette& pal = view.palette;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const std::string title = translate("效果器机架");
  const ImVec2 title_size = text_size(title, 15.0f);
  // Title and count are painted straight into the draw list and take no layout space; the count's
  // x therefore has to be worked out from the title's measured width.
  paint_text(draw, ImVec2(at.x, std::floor(at.y + (kHeaderHeight - title_size.y) * 0.5f)), 15.0f, pal[RackColour::Text],
             title);
  const std::string count = std::to_string(d.active_count) + "/" + std::to_string(d.slot_count);
  const ImVec2 count_size = text_size(count, rack_text_size());
  paint_text(draw, ImVec2(at.x + title_size.x + 6.0f, std::floor(at.y + (kHeaderHeight - count_size.y) * 0.5f)),
             rack_text_size(), pal[RackColour::Muted], count);

  const float y = at.y + (kHeaderHeight - kRackButtonHeight) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(at.x + width - 24.0f, y));
  RackButton collapse = plain_button(pal);
  collapse.width = 24.0f;
  collapse.label = "‹";
  collapse.tooltip = translate("收起效果器机架");
  if (rack_button("##collapse", collapse)) out.close_panel = true;
  RackButton clear = plain_button(pal);
  // There is nothing to clear in an empty rack, and during a render the rack must stay as it is.
  clear.enabled = !d.rendering && d.slot_count > 0;
  clear.label = translate("清空");
  clear.width = fitted_width(clear.label, 40.0f);
  // Placed from the right edge inwards, past the collapse button: in a header 300 wide, a button
  // of 40 starts at 300 - 24 - 3 - 40 = 233.
  ImGui::SetCursorScreenPos(ImVec2(at.x + width - 24.0f - kGap - clear.width, y));
  clear.tooltip = translate("移除效果器机架中的所有插件");
  if (rack_button("##clear", clear)) out.action = act::Clear{};
  // Back to the header's corner to reserve its whole area as one item, wherever the buttons left
  // the cursor.
  ImGui::SetCursorScreenPos(at);
  ImGui::ItemSize(ImVec2(width, kHeaderHeight));
}

// Only paints, without adding an item, so the cursor and the last item stay as they were.
void draw_spinner(ImVec2 centre, float radius, theme::Color32 colour) {
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.PathArcTo(centre, radius, t, t + 4.2f, 16);
  draw.PathStroke(im(colour), 0, 2.0f);
}

// Used both for placing the strip and for drawing the button, so the place kept for it fits its
// real width.
float presets_button_width() { return fitted_width(translate("机架预设"), 62.0f); }

// The "机架预设" button and its popup: a click opens the popup below the button, or closes
// it when it was open as the button was pressed.
void draw_presets_button(const RackPanelView& view, bool rendering, RackPanelOutput& out) {
  // Two flags outlive the frame in the window's storage: whether the popup was open at the end of
  // the last frame, and whether it was open when the button went down. Pressing the mouse outside
  // a popup closes it, so by the time the click completes on release the popup already looks
  // closed. Without the second flag, that click would open it again at once.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID was_open_key = ImGui::GetID("preset-popup-was-open");
  const ImGuiID open_at_press_key = ImGui::GetID("preset-popup-open-at-press");
  RackButton presets = plain_button(view.palette);
  presets.enabled = !rendering;
  presets.label = translate("机架预设");
  presets.width = presets_button_width();
  presets.tooltip = translate("加载或保存整个效果器机架");
  const bool clicked = rack_button("##presets", presets);
  // Must run before the first flag is rewritten at the end, as it needs the value from the
  // previous frame.
  if (ImGui::IsItemActivated()) storage.SetBool(open_at_press_key, storage.GetBool(was_open_key));
  // Read right after the button, while it is still the last item.
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  if (clicked && !storage.GetBool(open_at_press_key)) ImGui::OpenPopup("dsp-rack-sidebar-preset");
  ImGui::SetNextWindowPos(below);
  // A height of 0 lets the popup fit its content; only the width is fixed.
  ImGui::SetNextWindowSize(ImVec2(236.0f, 0.0f));
  const bool open = ImGui::BeginPopup("dsp-rack-sidebar-preset");
  if (open) {
    draw_rack_presets_popup(view, out);
    ImGui::EndPopup();
  }
  storage.SetBool(was_open_key, open);
}

// The strip's buttons left to right, Apply at its right end; a button that would pass the
// strip's right edge (longer words, a narrow panel) starts a line of its own below.
struct StripPlaces {
  std::vector<ImVec2> at;  // from the strip's top left
  float height = 0.0f;
};

// Widths 42, 48, 62 and 48 in a strip of 300 put the first three at x 4, 49 and 100. The last one
// needs 165 + 8 + 48 = 221, within 296, so it stays on the line and is set against the right end
// at 248. In a strip of 200 the limit is 196, so it moves to a second line at x 148.
StripPlaces place_strip_buttons(const std::vector<float>& widths, float strip_width) {
  StripPlaces p;
  const float line = kRackButtonHeight + kGap;
  float x = 4.0f;
  float y = 3.0f;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const bool last = i + 1 == widths.size();
    // The last button wants 8 more before it, so it stands apart from its neighbour or wraps
    // sooner.
    const float room = last ? x + (i > 0 ? 8.0f : 0.0f) : x;
    // The first button never wraps: a line above it would be left empty, and it would be no better
    // off below.
    if (i > 0 && room + widths[i] > strip_width - 4.0f) {
      x = 4.0f;
      y += line;
    }
    p.at.emplace_back(last ? strip_width - 4.0f - widths[i] : x, y);
    x += widths[i] + kGap;
  }
  p.height = y + kRackButtonHeight + 3.0f;
  return p;
}

void draw_strip(const RackPanelView& view, const RackDerived& d, RackPanelOutput& out) {
  const RackPalette& pal = view.palette;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // A missing rack state reads as switched off, and the button is then disabled as well.
  const bool rack_on = view.data.state && view.data.state->enabled;
  RackButton realtime = plain_button(pal, rack_on);
  realtime.enabled = !d.rendering && view.data.state.has_value();
  realtime.label = translate("实时");
  realtime.width = fitted_width(realtime.label, 42.0f);
  realtime.tooltip = translate("启用或停用整个实时效果器机架");
  RackButton bypass = plain_button(pal, d.all_bypassed);
  bypass.enabled = !d.rendering && d.slot_count > 0;
  bypass.label = translate(d.all_bypassed ? "恢复" : "全旁路");
  // Wide enough for both labels, so toggling the bypass doesn't shift the buttons beside it.
  bypass.width = std::max(fitted_width(translate("恢复"), 48.0f), fitted_width(translate("全旁路"), 48.0f));
  bypass.tooltip = translate("旁路或恢复全部插件");
  RackButton apply = plain_button(pal);
  apply.enabled = !d.rendering && d.can_apply;
  apply.label = translate("应用");
  apply.width = fitted_width(apply.label, 48.0f);
  apply.tooltip = translate("将当前效果器机架应用到选中素材并生成新素材");
  // The order of the widths is the order of the place() indices below. All of them are settled
  // before anything is drawn, because wrapping decides the strip's height.
  const StripPlaces places =
      place_strip_buttons({realtime.width, bypass.width, presets_button_width(), apply.width}, width);

  // Painted before the buttons, since later drawing covers earlier drawing.
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + places.height), im(pal[RackColour::StripFill]));
  ImGui::PushID("strip");
  const auto place = [&](std::size_t i) { ImGui::SetCursorScreenPos(ImVec2(at.x + places.at[i].x, at.y + places.at[i].y)); };
  place(0);
  if (rack_button("##realtime", realtime)) out.action = act::SetEnabled{!rack_on};
  place(1);
  if (rack_button("##bypass-all", bypass)) out.action = act::SetAllBypassed{!d.all_bypassed};
  place(2);
  draw_presets_button(view, d.rendering, out);
  const ImVec2 apply_at(at.x + places.at[3].x, at.y + places.at[3].y);
  // Centred 12 to the left of Apply, so it follows the button when that wraps to another line.
  if (d.rendering) draw_spinner(ImVec2(apply_at.x - 12.0f, apply_at.y + kRackButtonHeight * 0.5f), 7.0f, pal[RackColour::Muted]);
  place(3);
  if (rack_button("##apply", apply)) out.action = act::Render{};
  ImGui::PopID();
  ImGui::SetCursorScreenPos(at);
  ImGui::ItemSize(ImVec2(width, places.height));
}

// The titles over the columns of words; the arrows' and the headphones' narrow columns name
// themselves (their tooltips say what they do), and a title squeezed into them was unreadable.
void draw_column_titles(const RackPalette& pal) {
  const theme::Color32 muted = pal[RackColour::Muted];
  const RackColumns c = rack_columns(ImGui::GetContentRegionAvail().x);
  // An empty label still holds its column's width, so the titles after it line up with the buttons
  // below.
  column_label("", muted, kOrderColumn);
  same_line();
  column_label(translate("编辑"), muted, c.edit);
  same_line();
  column_label("", muted, kMonitorColumn);
  same_line();
  column_label(translate("插件输出"), muted, c.flexible);
  same_line();
  column_label(translate("旁路"), muted, c.bypass);
  same_line();
  column_label(translate("预设"), muted, c.preset);
}

void draw_row_fill(ImRect row, theme::Color32 fill, const RackPalette& pal, bool selected) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(row.Min, row.Max, im(fill));
  draw.AddRectFilled(ImVec2(row.Min.x, row.Max.y - 1.0f), row.Max, im(pal[RackColour::Border]));
  if (selected) draw.AddRectFilled(row.Min, ImVec2(row.Min.x + 2.0f, row.Max.y), im(pal[RackColour::Accent]));
}

// The slot's name as its button reads: how its plug-in fits the sound's channels, and
// whether the live chain dropped it.
std::string slot_name_label(const RackPanelView& view, const DspRackSlotDto& slot) {
  const std::string name = slot_label_with_fit(slot, view.data.plugins);
  // Compares addresses, not ids, so the slot passed in must be the element inside the view's own
  // rack state; a copy would never match as failed.
  return failed_rack_slot(view.data) == &slot ? i18n::tf("{}（已失败）", {name}) : name;
}

// A row is as high as its plug-in's name needs: a name wider than its column takes more lines.
float row_height(std::string_view name, float name_width) {
  // The 6 added are the 3 above the button, where the row's controls start, and 3 below it. The
  // width given must be the one the name button is drawn with, or the lines are counted wrongly.
  return std::max(kRowHeight, rack_button_height(name, name_width) + 6.0f);
}

void draw_name_button(const RackPanelView& view, const DspRackSlotDto& slot, float width, bool rendering,
                      RackPanelOutput& out) {
  const RackPalette& pal = view.palette;
  const bool active = slot_counts_active(slot);
  RackButton name = plain_button(pal);
  name.enabled = !rendering;
  name.width = width;
  name.label = slot_name_label(view, slot);
  // These are the colours of an active slot; the failed case below is applied later and so
  // overrides them.
  if (active) {
    name.fill = pal[RackColour::PluginActive];
    name.text = kWhite;
  }
  name.tooltip = i18n::tf("{}\n右键可移除插件", {slot.plugin_path});
  if (const std::string fit = slot_fit_sentence(slot_channel_fit(slot, view.data.plugins)); !fit.empty()) {
    name.tooltip += "\n" + fit;
  }
  // The slot whose plug-in the realtime chain dropped reads as failed until the rack changes.
  if (failed_rack_slot(view.data) == &slot) {
    name.fill = pal[RackColour::StatusError];
    name.text = kWhite;
    // The reason for the failure goes in front, ahead of the path and the note on channels.
    name.tooltip = rack_failure_text(view.data) + "\n" + name.tooltip;
  }
  if (rack_button("##name", name)) out.select_slot = slot.id;
  // Asks about the last item, so it has to follow the name button directly. The popup's ID lies
  // under the row's pushed slot id, which gives each slot a menu of its own.
  if (!rendering && ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("slot-menu");
  if (ImGui::BeginPopup("slot-menu")) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
    if (ImGui::Selectable(translate("移除插件").c_str())) out.action = act::RemoveSlot{slot.id};
    ImGui::EndPopup();
  }
}

// Lays a button over the whole row first and the controls on top of it, so a click between the
// controls still selects the slot. The slot's id, not its index, is pushed as the ImGui ID, so a
// row keeps its widget state when it is moved.
void draw_slot_row(const RackPanelView& view, const RackDerived& d, std::size_t i, RackPanelOutput& out) {
  const RackPalette& pal = view.palette;
  const DspRackSlotDto& slot = view.data.state->slots[i];
  const std::size_t n = view.data.state->slots.size();
  ImGui::PushID(slot.id.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const RackColumns c = rack_columns(width - 2.0f);
  // Measured ahead of everything else, because the row's button and its fill both need the final
  // height.
  const float height = row_height(slot_name_label(view, slot), c.flexible);
  if (ImGui::InvisibleButton("##row", widgets::at_least_one_pixel(ImVec2(width, height)))) out.select_slot = slot.id;
  // Lets the controls drawn later over this button receive the mouse; otherwise the row would keep
  // it for itself.
  ImGui::SetItemAllowOverlap();
  const bool selected = view.data.selected_slot_id == slot.id;
  // The hover test refers to the row's button and has to come before any other item is added.
  // Selection takes precedence over hover.
  const theme::Color32 fill = selected                 ? pal[RackColour::RowSelected]
                              : ImGui::IsItemHovered() ? pal[RackColour::RowHover]
                                                       : pal[RackColour::Row];
  draw_row_fill(ImRect(at, ImVec2(at.x + width, at.y + height)), fill, pal, selected);

  ImGui::SetCursorScreenPos(ImVec2(at.x + 1.0f, at.y + 3.0f));
  // Up isn't offered in the first row nor down in the last, which keeps the targets in range: in a
  // rack of three, the middle slot (1) can go to 0 or 2.
  const MoveClicks moved = draw_move_controls(i > 0, i + 1 < n, d.rendering, pal);
  if (moved.up) out.action = act::MoveSlot{slot.id, static_cast<std::uint32_t>(i - 1)};
  if (moved.down) out.action = act::MoveSlot{slot.id, static_cast<std::uint32_t>(i + 1)};
  same_line();
  RackButton edit = plain_button(pal, view.editor_slot_id == slot.id);
  edit.enabled = !d.rendering;
  edit.width = c.edit;
  edit.label = translate("编辑");
  edit.tooltip = translate("打开此 Slot 的原生插件窗口");
  if (rack_button("##edit", edit)) {
    out.select_slot = slot.id;
    // The final flag separates the two ways into the editor: false here, true from the preset
    // button, which leads to the plug-in's own presets.
    out.action = act::OpenEditor{slot.plugin_id, slot.id, false};
  }
  same_line();
  if (monitor_button(slot.enabled, !d.rendering, pal, translate("启用或停用此 Slot 的监听处理"))) {
    out.action = act::SetSlotEnabled{slot.id, !slot.enabled};
  }
  same_line();
  draw_name_button(view, slot, c.flexible, d.rendering, out);
  same_line();
  RackButton bypass = plain_button(pal, slot.bypassed);
  bypass.enabled = !d.rendering;
  bypass.width = c.bypass;
  bypass.label = translate("旁路");
  bypass.tooltip = translate("旁路或恢复此 Slot");
  if (rack_button("##bypass", bypass)) out.action = act::SetSlotBypassed{slot.id, !slot.bypassed};
  same_line();
  RackButton preset = plain_button(pal);
  preset.enabled = !d.rendering;
  preset.width = c.preset;
  preset.label = translate("预设");
  preset.tooltip = translate("在插件原生窗口中选择厂商预设");
  if (rack_button("##preset", preset)) {
    out.select_slot = slot.id;
    out.action = act::OpenEditor{slot.plugin_id, slot.id, true};
  }
  ImGui::PopID();
  // Set from the row's own top and height, because the cursor otherwise depends on the last
  // control. The 1 added leaves a thin line between rows.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height + 1.0f));
}

// An empty row's button: the column's title above names it, so it carries no label of its
// own (a row of sixteen repeated words read as noise and left them no room).
RackButton empty_row_button(const RackPalette& pal, float width) {
  RackButton b = plain_button(pal);
  b.enabled = false;
  b.width = width;
  b.disabled_tooltip = translate("请先添加插件");
  return b;
}

// Repeats the columns of a filled row with everything disabled except the insert button. That
// button only asks for the picker and passes no position, so each empty row does the same thing.
void draw_empty_row(const RackPanelView& view, bool rendering, std::size_t index, RackPanelOutput& out) {
  const RackPalette& pal = view.palette;
  // The caller passes an index that runs on from the filled slots, which makes the ID differ from
  // row to row.
  ImGui::PushID(("dsp-rack-empty-slot" + std::to_string(index)).c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const RackColumns c = rack_columns(width - 2.0f);
  const std::string no_plugin = translate("NO PLUGIN");
  const float height = row_height(no_plugin, c.flexible);
  draw_row_fill(ImRect(at, ImVec2(at.x + width, at.y + height)), pal[RackColour::Row], pal, false);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 1.0f, at.y + 3.0f));
  (void)draw_move_controls(false, false, rendering, pal);
  same_line();
  (void)rack_button("##edit", empty_row_button(pal, c.edit));
  same_line();
  (void)monitor_button(false, false, pal, translate("请先添加插件"));
  same_line();
  RackButton insert = plain_button(pal);
  insert.enabled = !rendering;
  insert.width = c.flexible;
  insert.label = no_plugin;
  insert.text = pal[RackColour::Muted];
  insert.tooltip = translate("选择并插入 VST3 插件");
  if (rack_button("##insert", insert)) out.open_picker_for_insert = true;
  same_line();
  (void)rack_button("##bypass", empty_row_button(pal, c.bypass));
  same_line();
  (void)rack_button("##preset", empty_row_button(pal, c.preset));
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height + 1.0f));
}

void draw_slot_list(const RackPanelView& view, const RackDerived& d, float status_height, RackPanelOutput& out) {
  // Leaves room for the status line below: with 500 available and a status 20 high, 30 is kept and
  // the list gets 470. With only 100 available the list still takes 120 and the panel's content
  // overflows.
  const float height = std::max(ImGui::GetContentRegionAvail().y - std::max(kStatusReserve, status_height + 10.0f),
                                kLeastListHeight);
  ImGui::BeginChild("dsp-rack-sidebar-slots", ImVec2(0.0f, height), false, ImGuiWindowFlags_NoBackground);
  const std::size_t n = view.data.state ? view.data.state->slots.size() : 0;
  for (std::size_t i = 0; i < n; ++i) draw_slot_row(view, d, i, out);
  // Empty rows fill the list up to the usual number. A rack that has reached it still gets one, so
  // there is always a row to insert from; the test also keeps the unsigned subtraction from
  // wrapping round.
  const std::size_t empties = n < kRackRowsShown ? kRackRowsShown - n : 1;
  for (std::size_t k = 0; k < empties; ++k) draw_empty_row(view, d.rendering, n + k, out);
  // The last row ends by merely moving the cursor; this empty item makes that position count as
  // content, so the list can scroll to its foot.
  ImGui::ItemSize(ImVec2(0.0f, 0.0f));
  ImGui::EndChild();
}

// The status line wraps at the rack's text size: a render's path is read whole, never shrunk.
void draw_status_line(const RackPanelView& view, const std::string& line) {
  // The colour depends only on a reported realtime error, not on the text being shown.
  const bool failing = view.data.realtime_status && view.data.realtime_status->last_error.has_value();
  const theme::Color32 colour = failing ? view.palette[RackColour::StatusError] : view.palette[RackColour::Muted];
  wrapped_label(line, rack_text_size(), colour);
}

}  // namespace

void draw_rack_panel(const RackPanelView& view, RackPanelOutput& out) {
  const RackDerived d = derive_rack_values(view.data.state, view.selected_path, view.rendering);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // Fills the whole area before the child window opens; the child has no background of its own, so
  // this colour shows through, also in the inset around it.
  ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + available.x, origin.y + available.y),
                                            im(view.palette[RackColour::AreaFill]));
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kInset, origin.y + kInset));
  // The inset is taken off on both sides, so 300 wide becomes 288. A very small panel would go to
  // zero or below, which ImGui reads as a request to fill the remaining space.
  const ImVec2 size = widgets::at_least_one_pixel(ImVec2(available.x - 2 * kInset, available.y - 2 * kInset));
  ImGui::BeginChild("dsp-rack-sidebar", widgets::at_least_one_pixel(size), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));
  draw_header(view, d, out);
  draw_strip(view, d, out);
  if (view.helper_missing) wrapped_label(*view.helper_missing, rack_text_size(), view.palette[RackColour::StatusError]);
  draw_column_titles(view.palette);
  // Built before the list although it is drawn after it: its wrapped height decides how much the
  // list must leave free.
  const std::string status = rack_status_line(view.status_message, view.data, d.active_count);
  draw_slot_list(view, d, wrapped_height(status, rack_text_size(), ImGui::GetContentRegionAvail().x), out);
  draw_status_line(view, status);
  // Pushed inside the child, so it is popped before the child ends.
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

}  // namespace quillmar::views::dsp_rack
