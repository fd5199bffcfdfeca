// The controls around the waveform: the two zoom handles, the dual-mono badge's click, the
// pill row in the box's top-right corner (identify, find similar, loop, clear, selection
// length) and the status row under the box (channel buttons, mono and stereo, the tag
// filter, the path).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"
#include "gui/style/style_resolve.h"
#include "gui/views/player/player_paint.h"
#include "gui/views/player/player_panel_parts.h"
#include "gui/views/player/player_widgets.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player::panel {
namespace {

namespace rq = requests;

// Twice the 10 point corner radius in `paint_pill`, which makes the ends half circles; change both
// together.
constexpr float kPillHeight = 20.0f;

// For fixed source strings only. Tooltips with a number in them are built with `i18n::tf` and go
// to `widgets::tooltip` directly.
widgets::Response hover_text(const widgets::Response& r, std::string_view source) {
  return widgets::tooltip(r, i18n::translate(source));
}

// The frame's state is read-only here, so the sliders work on local copies and a change leaves as
// a request. The new value shows once the state carries it.
void zoom_handles(const PanelFrame& f, rq::RequestQueue& queue) {
  const app::PanelRect& box = f.layout.box;
  const style::ResolvedStyle slider = f.ctx.resolve(style::ComponentClass::PlayerSlider);
  float vertical = f.s.vertical_zoom;
  // The track is 24 points wide and centred on the box's left edge, so half of it lies outside the
  // box.
  const app::PanelRect vtrack{box.x0 - 12, box.y0, box.x0 + 12, box.y1};
  const auto v = wave_zoom_handle_slider("wave-vertical-zoom", vtrack, true, vertical, 0.5f, 4.0f,
                                         slider.stroke_color, slider.text_color);
  hover_text(v.response, "纵向缩放");
  f.ctx.record({vtrack.x0, vtrack.y0, vtrack.x1, vtrack.y1}, style::ComponentClass::PlayerSlider);
  if (v.changed) push(queue, rq::SetVerticalZoom{vertical});
  float level = static_cast<float>(f.s.zoom_level);
  // Straddles the bottom edge in the same way. Starting 20 points in keeps it clear of the
  // vertical track, which reaches 12 points into the box.
  const app::PanelRect htrack{box.x0 + 20, box.y1 - 12, box.x0 + 108, box.y1 + 12};
  const auto h = wave_zoom_handle_slider("wave-horizontal-zoom", htrack, false, level, 0.0f, 6.0f,
                                         slider.stroke_color, slider.text_color);
  hover_text(h.response,
             "可在快捷键设置中调整横向缩放；Ctrl/⌘+滚轮连续横向缩放；Alt+滚轮跳档横向缩放；Mac 上 "
             "Option+Shift+滚轮调整波形纵向缩放");
  f.ctx.record({htrack.x0, htrack.y0, htrack.x1, htrack.y1}, style::ComponentClass::PlayerSlider);
  if (h.changed) {
    // The slider moves smoothly but the zoom level is a whole number, so movement within one level
    // sends nothing.
    const int next = app::zoom_level_from_slider(level);
    if (next != f.s.zoom_level) push(queue, rq::SetHorizontalZoomLevel{next});
  }
}

// Uses the rectangle `badge_rect` gives, so the click area follows the badge and is absent when
// the badge isn't drawn.
void badge_click(const PanelFrame& f, rq::RequestQueue& queue) {
  const auto rect = badge_rect(f);
  if (!rect) return;
  ImGui::SetCursorScreenPos(min_of(*rect));
  ImGui::BeginDisabled(f.s.downmix_running);
  const bool clicked = ImGui::InvisibleButton("wave-dual-mono", widgets::at_least_one_pixel(v2(rect->width(), rect->height())));
  // Has to be read straight after the button, while that is still ImGui's last item.
  const widgets::Response r = widgets::last_item_response();
  ImGui::EndDisabled();
  // ImGui doesn't report a disabled item as hovered by default, so the hand cursor stays away
  // while a downmix runs.
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  hover_text(r, "单声道转双单声道");
  f.ctx.record({rect->x0, rect->y0, rect->x1, rect->y1}, style::ComponentClass::PlayerRuler);
  if (clicked && !f.s.downmix_running) push(queue, rq::ClickDualMonoBadge{});
}

// The row is laid out from right to left, so a pill's width must be known before its left edge can
// be placed; it is measured once and kept with the text.
struct Pill {
  std::string text;
  float width = 36;
};

// The pills' words at the list header's size, the least a word of the window is drawn at.
constexpr float kPillTextSize = 11.0f;

Pill pill_of(std::string text) {
  const Font font = font_of(style::FontWeight::Light, kPillTextSize);
  // Adds 6 points of padding on each side, with a floor of 36: a 40 point word gives 52, a 20
  // point word gives 36.
  const float w = std::max(text_size(font, text).x + 12.0f, 36.0f);
  return {std::move(text), w};
}

// The pill look on a surface: white at 200, text in the colour for it, a faint outline.
void paint_pill(ImDrawList& draw, ImVec2 a, ImVec2 b, std::string_view label, float fill_factor) {
  // Premultiplied, this white is 200 in all four channels. Scaling them together fades the pill;
  // at 0.55 each becomes 110.
  const Color32 fill = scale_all(rgba(255, 255, 255, 200), fill_factor);
  draw.AddRectFilled(a, b, col(fill), 10.0f);
  draw.AddRect(a, b, col(rgba(0, 0, 0, 42)), 10.0f, 0, 1.0f);
  const Font font = font_of(style::FontWeight::Light, kPillTextSize);
  const ImVec2 ts = text_size(font, label);
  // Picked for the unscaled fill, so the text colour doesn't change when the pill is pressed or
  // disabled.
  const Color32 on = style::registry::on_color(rgba(255, 255, 255, 200));
  text(draw, font, v2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), col(on), label);
}

// One interactive pill ending at `right`; returns its response and moves `right` on.
widgets::Response pill_button(const char* id, const Pill& pill, float& right, float top, bool enabled) {
  const ImVec2 a(right - pill.width, top), b(right, top + kPillHeight);
  ImGui::SetCursorScreenPos(a);
  ImGui::BeginDisabled(!enabled);
  // Takes the right button too, so that a caller can test for a right click on the item
  // afterwards.
  ImGui::InvisibleButton(id, widgets::at_least_one_pixel(v2(pill.width, kPillHeight)), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  widgets::Response r = widgets::last_item_response();
  // Replaces the response's own click with a left press, so a right press isn't taken for one. It
  // acts on press, not on release.
  r.clicked = enabled && ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImGui::EndDisabled();
  // Disabled outranks pressed, and pressed outranks hovered.
  const float factor = !enabled ? 0.55f : (ImGui::IsItemActive() ? 0.85f : (r.hovered ? 1.12f : 1.0f));
  paint_pill(*ImGui::GetWindowDrawList(), a, b, pill.text, std::min(factor, 1.0f));
  // Leaves a 4 point gap. With `right` at 500 and a width of 52, the pill starts at 448 and the
  // next one ends at 444.
  right = a.x - 4.0f;
  return r;
}

// Call order is screen order from the right: each pill moves `right` on, so without the identify
// pill the first selection pill takes its place in the corner.
void pill_row(const PanelFrame& f, rq::RequestQueue& queue) {
  const app::PanelRect& box = f.layout.box;
  float right = box.x1 - 32.0f;
  const float top = f.layout.ruler.y1 + 8.0f;
  const std::size_t regions = f.s.regions != nullptr ? f.s.regions->size() : 0;
  // Regions already found keep the pill in view even when showing them is switched off. A null
  // region list counts as none.
  if ((f.s.duration > 0.0 && f.s.show_regions) || regions > 0) {
    const Pill ident = pill_of(regions > 0 ? i18n::tf("识别 {}", {std::to_string(regions)}) : i18n::translate("识别"));
    const widgets::Response r = pill_button("wave-ident", ident, right, top, true);
    hover_text(r, "捕捉识别区域；Shift+R 捕捉，左右方向键跳转");
    // With regions present a click captures them, otherwise it opens the settings. Both branches
    // are wrapped in `PlayerRequest` because the conditional needs one common type.
    if (r.clicked) push(queue, regions > 0 ? rq::PlayerRequest(rq::CaptureIdentifiedRegions{})
                                           : rq::PlayerRequest(rq::OpenIdentifySettings{}));
    // Tests ImGui's last item, so it must come before the next pill is submitted. A right click
    // opens the settings whether or not there are regions.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) push(queue, rq::OpenIdentifySettings{});
  }
  // The remaining pills act on the selection or describe it, so the row ends here without one.
  if (!f.s.selection) return;
  const widgets::Response similar = pill_button("wave-similar", pill_of(i18n::translate("Similar")), right, top, true);
  hover_text(similar, "用选区查找相似素材");
  f.ctx.record({similar.min.x, similar.min.y, similar.max.x, similar.max.y}, style::ComponentClass::PlayerUtilityBtn);
  if (similar.clicked) push(queue, rq::FindSimilar{});
  const widgets::Response loop = pill_button("wave-loop", pill_of(i18n::translate("Loop")), right, top, true);
  hover_text(loop, "循环播放选区");
  f.ctx.record({loop.min.x, loop.min.y, loop.max.x, loop.max.y}, style::ComponentClass::PlayerUtilityBtn);
  if (loop.clicked) push(queue, rq::ToggleLoop{});
  const widgets::Response clear = pill_button("wave-clear", pill_of(i18n::translate("Clear")), right, top, true);
  hover_text(clear, "清除选区");
  f.ctx.record({clear.min.x, clear.min.y, clear.max.x, clear.max.y}, style::ComponentClass::PlayerUtilityBtn);
  if (clear.clicked) push(queue, rq::ClearSelection{});
  const auto [start, end] = *f.s.selection;
  // Painted only, with no ImGui item under it, so it never answers the pointer. A selection from
  // 1.5 to 3.75 shows 2.25.
  const Pill length = pill_of(i18n::tf("选区 {}s", {fmt::format("{:.2f}", end - start)}));
  paint_pill(*ImGui::GetWindowDrawList(), v2(right - length.width, top), v2(right, top + kPillHeight), length.text, 1.0f);
}

}  // namespace

void draw_waveform_controls(const PanelFrame& f, ImDrawList& /*draw*/, rq::RequestQueue& queue) {
  if (f.layout.box.width() <= 0.0f) return;
  zoom_handles(f, queue);
  badge_click(f, queue);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Intersected with the clip already in force, so a row too long for a narrow box is cut at its
  // edge. The zoom handles are drawn before this because they reach outside the box.
  draw.PushClipRect(min_of(f.layout.box), max_of(f.layout.box), true);
  pill_row(f, queue);
  draw.PopClipRect();
}

namespace {

// The request carries the channel counted from 0, while the tooltip shows it counted from 1.
void channel_buttons(const PanelFrame& f, rq::RequestQueue& queue) {
  for (std::uint32_t i = 0; i < f.s.channel_buttons; ++i) {
    const bool selected =
        std::find(f.s.selected_channels.begin(), f.s.selected_channels.end(), i) != f.s.selected_channels.end();
    const widgets::Response r = player_channel_button(f.ctx, selected, i);
    widgets::tooltip(r, i18n::tf("点击仅显示 CH{}；按住 Cmd/Ctrl 点击可添加或移除此声道", {std::to_string(i + 1)}));
    if (r.clicked) {
      const ImGuiIO& io = ImGui::GetIO();
      // Either Ctrl or the Cmd/Super key marks the click as adding or removing a channel instead
      // of showing it alone.
      push(queue, rq::ClickChannelButton{i, io.KeyCtrl || io.KeySuper});
    }
    // Also follows the last button, so the mono toggle continues on the same line.
    ImGui::SameLine();
  }
}

// The request's argument tells the two apart: 0 for mono, 1 for stereo. While a downmix runs both
// are disabled, and the same condition is tested again at the click before anything is pushed.
void downmix_toggles(const PanelFrame& f, rq::RequestQueue& queue) {
  ImGui::BeginDisabled(f.s.downmix_running);
  const widgets::Response mono = widgets::themed_selectable(f.ctx, style::ComponentClass::PlayerChannelMode,
                                                            f.s.mono_active, i18n::translate("Mono"));
  ImGui::EndDisabled();
  widgets::tooltip(mono, i18n::translate("将当前素材合并为单声道临时文件"));
  if (mono.clicked && !f.s.downmix_running) push(queue, rq::ToggleChannelDownmix{0});
  ImGui::SameLine();
  // Stereo also depends on the state allowing it; mono doesn't.
  const bool stereo_on = f.s.stereo_enabled && !f.s.downmix_running;
  ImGui::BeginDisabled(!stereo_on);
  const widgets::Response stereo = widgets::themed_selectable(f.ctx, style::ComponentClass::PlayerChannelMode,
                                                              f.s.stereo_active, i18n::translate("Stereo"));
  ImGui::EndDisabled();
  widgets::tooltip(stereo, i18n::translate("将 3 声道及以上素材合并为立体声临时文件"));
  if (stereo.clicked && stereo_on) push(queue, rq::ToggleChannelDownmix{1});
  ImGui::SameLine();
}

}  // namespace

void draw_status_row(const PanelFrame& f, rq::RequestQueue& queue) {
  const app::PanelRect& row = f.layout.status;
  const ImVec2 a(row.x0 + 4, row.y0 + 2), b(row.x1 - 4, row.y1 - 2);
  // Too little room is left inside the margins for a child window, so the row is skipped before
  // any ImGui scope is opened.
  if (b.x - a.x <= 1.0f || b.y - a.y <= 1.0f) return;
  ImGui::SetCursorScreenPos(a);
  // The child gives the row its own layout cursor and clips a long path. ImGui requires `EndChild`
  // whatever `BeginChild` returns, so the result isn't tested.
  ImGui::BeginChild("player-status", widgets::at_least_one_pixel(v2(b.x - a.x, b.y - a.y)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // Pushed inside the child, so it has to be popped before `EndChild`.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v2(6, 0));
  const style::ResolvedStyle path_style = f.ctx.resolve(style::ComponentClass::PlayerPathText);
  const Font font = font_of(path_style.font_weight, path_style.font_size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string channel = i18n::translate("Channel");
  const ImVec2 ts = text_size(font, channel);
  // Centred by hand in the 20 point row: text 14 points high starts 3 points down. Drawing into
  // the list doesn't move the layout cursor, so the `Dummy` below reserves the space.
  text(*ImGui::GetWindowDrawList(), font, v2(at.x, at.y + (20 - ts.y) / 2), col(path_style.text_color), channel);
  f.ctx.record({at.x, at.y, at.x + ts.x, at.y + 20}, style::ComponentClass::PlayerPathText);
  ImGui::Dummy(v2(ts.x, 20));
  ImGui::SameLine();
  channel_buttons(f, queue);
  downmix_toggles(f, queue);
  const widgets::Response tag = widgets::styled_stateful_icon_button_selected(
      f.ctx.resolve(style::ComponentClass::PlayerChannelMode), widgets::Icon::CheckDone, f.s.tag_filter_on, v2(20, 20));
  f.ctx.record({tag.min.x, tag.min.y, tag.max.x, tag.max.y}, style::ComponentClass::PlayerChannelMode);
  widgets::tooltip(tag, i18n::translate("筛选所有已加 Tag 的素材"));
  if (tag.clicked) push(queue, rq::ToggleTagFilter{});
  ImGui::SameLine();
  bool clicked = false;
  // An empty path or a lone dash names no file, so the label is passed as not clickable.
  const bool clickable = !f.s.path_text.empty() && f.s.path_text != "—";
  player_path_label(f.ctx, f.s.path_text, b.y - a.y, clickable, clicked);
  if (clicked) push(queue, rq::RevealPlayerPath{f.s.path_text});
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

}  // namespace quillmar::views::player::panel
