// The overlay: an invisible layer over the content that outlines the element under the
// pointer, picks on a click and outlines the picked element with its label.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/theme_editor/editor_parts.h"
#include "gui/views/theme_editor/hit_chain.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::theme_editor {
namespace {

constexpr theme::Color32 kChipText{0x15, 0x19, 0x1F, 0xFF};

bool is_number(ImVec2 p) { return !std::isnan(p.x) && !std::isnan(p.y) && ImGui::IsMousePosValid(&p); }

std::vector<style::PickChainItem> chain_at(const ThemeEditorView& view, ImVec2 point) {
  const std::vector<style::HitEntry> hits = view.hits->entries();  // one short hold of the hit list
  return hit_chain_at(hits, point);
}

// The picked element where this frame painted it (the layout moves when the inspector
// opens): the same occurrence of its class, else where it was picked.
style::PickChainItem where_now(const ThemeEditorView& view, style::PickChainItem picked) {
  std::uint64_t seen = 0;
  for (const style::HitEntry& hit : view.hits->entries()) {
    if (hit.component != picked.component) continue;
    if (seen++ == picked.occurrence) {
      picked.rect = hit.rect;
      break;
    }
  }
  return picked;
}

float clip_low(float value, float bound) { return std::isnan(value) ? bound : std::max(value, bound); }
float clip_high(float value, float bound) { return std::isnan(value) ? bound : std::min(value, bound); }

std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void pick_outline(const ThemeEditorView& view, ImDrawList& draw, const style::PickChainItem& picked,
                  const style::HitRect& r) {
  const style::ComponentClass component = *picked.component;
  const std::string label = i18n::translate(class_label(component));
  const style::HitRect clipped{clip_low(picked.rect.min_x, r.min_x), clip_low(picked.rect.min_y, r.min_y),
                               clip_high(picked.rect.max_x, r.max_x), clip_high(picked.rect.max_y, r.max_y)};
  if (!(clipped.min_x < clipped.max_x) || !(clipped.min_y < clipped.max_y)) return;
  const ImVec2 f_min{clipped.min_x - 2, clipped.min_y - 2};
  const ImVec2 f_max{clipped.max_x + 2, clipped.max_y + 2};

  const style::ResolvedStyle s = [&] {
    const auto registry = view.registry->lock();
    return registry->resolve_for_state(view.editor->page, component, view.editor->edit_state);
  }();
  if (!widgets::is_transparent(s.shadow_color)) {
    const widgets::DropShadow shadow = widgets::style_shadow(s.shadow_color, s.shadow_blur, s.shadow_offset);
    widgets::paint_shadow(draw, f_min, f_max, shadow, s.corner_radius);
  }
  draw.AddRect(f_min, f_max, widgets::to_imgui(kPickGold), 5.0f, 0, 2.0f);

  // The chip sits above the frame and may reach over the dock.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  draw.PushClipRect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
                    false);
  const float n = static_cast<float>(code_points(label));
  const ImVec2 chip_min{f_min.x, f_min.y - 22};
  const ImVec2 chip_max{f_min.x + 13 * n + 16, f_min.y - 4};
  draw.AddRectFilled(chip_min, chip_max, widgets::to_imgui(kPickGold), 4.0f);
  centred_text(draw, chip_min, chip_max, label, 11, kChipText, style::FontWeight::Bold);
  draw.PopClipRect();
}

}  // namespace

void draw_overlay(const ThemeEditorView& view, requests::TeQueue& queue) {
  const style::ThemeEditorState& e = *view.editor;
  const style::HitRect& w = view.content;
  const style::HitRect r{w.min_x, w.min_y + kDockHeight, e.selected_class ? w.max_x - kInspectorWidth : w.max_x,
                         w.max_y};
  const ImVec2 size = widgets::at_least_one_pixel(ImVec2(r.max_x - r.min_x, r.max_y - r.min_y));
  ImGui::SetNextWindowPos(ImVec2(r.min_x, r.min_y));
  ImGui::SetNextWindowSize(size);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollbar;
  // Operating: the overlay senses nothing, so the interface below gets the pointer.
  if (e.operate_mode) flags |= ImGuiWindowFlags_NoInputs;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("theme-editor-overlay", nullptr, flags);
  ImGui::PopStyleVar(2);
  // Above the panels (which never come to the front themselves) but below the dock, so
  // the dock's popups, the inspector and the colour picker stay above it.
  if (ImGuiWindow* dock = ImGui::FindWindowByName("te-dock")) {
    ImGui::BringWindowToDisplayBehind(ImGui::GetCurrentWindow(), dock);
  } else {
    widgets::bring_current_window_to_display_front();
  }

  style::PickChainItem hovered;
  style::PickChainItem selected = e.selected;
  if (!e.operate_mode) {
    const bool clicked = ImGui::InvisibleButton("te-overlay-sense", size);
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (ImGui::IsItemHovered() && is_number(pointer)) {
      const auto chain = chain_at(view, pointer);
      if (!chain.empty()) hovered = chain.front();
    }
    if (clicked && is_number(pointer)) {
      auto chain = chain_at(view, pointer);
      if (!chain.empty()) {
        selected = chain.front();
        queue.push(requests::TePick{std::move(chain)});
      }
    }
  }
  if (!(hovered == e.hovered)) queue.push(requests::TeSetHover{hovered});

  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (hovered.component) {
    dashed_outline(draw,
                   style::HitRect{hovered.rect.min_x - 2, hovered.rect.min_y - 2, hovered.rect.max_x + 2,
                                  hovered.rect.max_y + 2},
                   kPickGold);
  }
  if (selected.component) pick_outline(view, draw, where_now(view, selected), r);
  ImGui::End();
}

}  // namespace quillmar::views::theme_editor
