#include "gui/widgets/context_menu_card.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::widgets {
namespace {

namespace cm = context_menu;

ImVec4 swatch_colour(std::string_view text) {
  const auto c = sidebar_tree::parse_hex(text);
  if (!c) return {0.5f, 0.5f, 0.5f, 1.0f};
  return {c->r / 255.0f, c->g / 255.0f, c->b / 255.0f, 1.0f};
}

// One row of swatches; the index of the clicked one.
std::optional<std::size_t> swatch_row(const char* id, std::size_t count, auto colour_of) {
  std::optional<std::size_t> clicked;
  ImGui::PushID(id);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, 6.0f);
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::ColorButton("##swatch", colour_of(i), ImGuiColorEditFlags_NoTooltip, ImVec2(16, 16))) clicked = i;
    ImGui::PopID();
  }
  ImGui::PopID();
  return clicked;
}

// The card's look, popped by the caller (6 style values, 4 colours).
void push_card_look(const MenuMetrics& metrics) {
  // A plain opaque card: the theme's popup fill and a soft rim (the list must not show
  // through the entries).
  const ImVec4 base = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  const ImVec4 ink = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  const ImVec4 fill{mix(base.x, ink.x, 0.10f), mix(base.y, ink.y, 0.10f), mix(base.z, ink.z, 0.10f), 0.98f};
  ImVec4 rim = ink;
  rim.w = 0.30f;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, rim);
  ImGui::PushStyleColor(ImGuiCol_Separator, rim);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  // Every row, a plain entry or one that opens a submenu, takes the row height.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      ImVec2(4, std::max(2.0f, metrics.item_height - ImGui::GetTextLineHeight())));
}

// One entry of the card: an action, a disabled entry with its reason, a submenu, a
// separator or title, a swatch row, the clear-colour entry, text or the account header.
void draw_menu_item(const MenuCardInput& in, const cm::Item& item, MenuCardOutcome& out, bool& hovered) {
  const std::string text = item.label.empty() ? std::string{} : i18n::translate(item.label);
  switch (item.kind) {
    case cm::ItemKind::Action:
    case cm::ItemKind::ActiveAction:
      if (ImGui::Selectable(text.c_str(), item.kind == cm::ItemKind::ActiveAction))
        out.chosen = cm::Act{cm::ActKind::Entry, item.label, 0, {}};
      break;
    case cm::ItemKind::Disabled:
      ImGui::BeginDisabled();
      ImGui::Selectable(text.c_str(), false);
      ImGui::EndDisabled();
      if (!item.reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", i18n::translate(item.reason).c_str());
      break;
    case cm::ItemKind::Submenu:
      if (ImGui::BeginMenu(text.c_str())) {
        hovered = hovered || ImGui::IsWindowHovered();
        const auto entries = in.submenu ? in.submenu(item.label) : std::vector<cm::SubmenuEntry>{};
        if (entries.empty()) ImGui::TextDisabled("%s", i18n::translate("（空）").c_str());
        int k = 0;
        for (const cm::SubmenuEntry& e : entries) {
          ImGui::PushID(k++);
          if (ImGui::MenuItem(e.label.c_str())) out.chosen = e.act;
          ImGui::PopID();
        }
        ImGui::EndMenu();
      }
      break;
    case cm::ItemKind::Separator: ImGui::Separator(); break;
    case cm::ItemKind::Section: ImGui::TextDisabled("%s", text.c_str()); break;
    case cm::ItemKind::ColorRow: {
      const std::size_t count = in.palette ? in.palette->size() : 0;
      if (const auto i = swatch_row("mark", count, [&](std::size_t i) { return swatch_colour((*in.palette)[i]); }))
        out.chosen = cm::Act{cm::ActKind::Color, {}, *i, {}};
      break;
    }
    case cm::ItemKind::PaletteRow:
      if (const auto i = swatch_row("palette", std::size(cm::kPaletteColours),
                                    [](std::size_t i) { return swatch_colour(cm::kPaletteColours[i]); }))
        out.chosen = cm::Act{cm::ActKind::PaletteColor, {}, *i, {}};
      break;
    case cm::ItemKind::ClearColor:
      if (ImGui::Selectable(i18n::translate("清除颜色").c_str(), false))
        out.chosen = cm::Act{cm::ActKind::ClearColor, {}, 0, {}};
      break;
    case cm::ItemKind::Text: ImGui::TextUnformatted(item.label.c_str()); break;
    case cm::ItemKind::UserHeader:
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::TextUnformatted(in.header_text.c_str());
      ImGui::Dummy(ImVec2(0, 4));
      break;
  }
}

}  // namespace

MenuMetrics menu_metrics(cm::MenuKind kind) {
  MenuMetrics m;
  if (kind == cm::MenuKind::User) {
    m.min_width = 211.0f;
    m.item_height = 36.0f;
  }
  return m;
}

CardRect place_menu_card(float px, float py, float w, float h, float sw, float sh, float margin) {
  CardRect r{px, py, w, h};
  if (r.x + w > sw - margin) r.x = sw - margin - w;
  if (r.y + h > sh - margin) r.y = sh - margin - h;
  r.x = std::max(r.x, margin);
  r.y = std::max(r.y, margin);
  return r;
}

MenuCardOutcome draw_context_menu_card(const MenuCardInput& in) {
  MenuCardOutcome out;
  if (!in.items) return out;
  const MenuMetrics metrics = menu_metrics(in.kind);
  ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    out.close = true;
    return out;
  }

  // The card's size is known from the last frame it was drawn; the first frame places it
  // at the pointer and the next one pulls it inside the screen.
  ImGuiWindow* previous = ImGui::FindWindowByName("##quillmar-context-menu");
  const ImVec2 size = previous ? previous->Size : ImVec2(metrics.min_width, metrics.item_height);
  const CardRect rect = place_menu_card(in.x, in.y, size.x, size.y, io.DisplaySize.x, io.DisplaySize.y,
                                        metrics.screen_margin);
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y));
  ImGui::SetNextWindowSizeConstraints(ImVec2(metrics.min_width, 0), ImVec2(metrics.max_width, io.DisplaySize.y));
  push_card_look(metrics);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoNav;
  bool hovered = false;
  if (ImGui::Begin("##quillmar-context-menu", nullptr, kFlags)) {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    int n = 0;
    for (const cm::Item& item : *in.items) {
      ImGui::PushID(n++);
      draw_menu_item(in, item, out, hovered);
      ImGui::PopID();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(6);
  ImGui::PopStyleColor(4);
  const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  if (!out.chosen && clicked && !hovered && !in.opened_this_frame && !ImGui::IsAnyItemHovered()) out.close = true;
  return out;
}

}  // namespace quillmar::widgets
