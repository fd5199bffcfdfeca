// Super-tag pills of rows and tiles: their layout (with the dragged pill's preview
// order), painting, and the row's or tile's drag gestures: a pill drag reorders the
// asset's tags, any other drag takes the sounds out of the window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/i18n/i18n.h"
#include "gui/views/results/results_parts.h"
#include "gui/widgets/inline_editing.h"

namespace quillmar::views::results {
namespace {

ImU32 pill_colour(const ResultsViewState& state, const std::string& tag) {
  if (state.tag_colours != nullptr) {
    if (auto found = state.tag_colours->find(tag); found != state.tag_colours->end()) return colour_of(found->second);
    const std::string display(asset_list::tag_display_text(tag));
    if (auto found = state.tag_colours->find(display); found != state.tag_colours->end()) return colour_of(found->second);
  }
  return colour_of(state.accent);
}

}  // namespace

std::vector<asset_list::PillHit> draw_pills(const ResultsViewState& state, const ResolvedStyle& pill_style,
                                            const std::vector<std::string>& tags, const PillPlacement& at,
                                            PanelFrame& out) {
  std::vector<asset_list::PillHit> hits;
  if (tags.empty()) return hits;
  const bool grid = at.kind == 1;
  const FontAt font = font_at(pill_style.font_weight, grid ? std::min(pill_style.font_size, 9.0f) : pill_style.font_size);
  std::vector<std::string> shown;
  std::vector<float> natural;
  shown.reserve(tags.size());
  natural.reserve(tags.size());
  for (const std::string& tag : tags) {
    shown.push_back(asset_list::tag_shown_text(tag));
    natural.push_back(text_width(font, shown.back()) + (grid ? 0.0f : 14.0f));
  }

  // This row's or tile's drag, when it holds one of its kind.
  asset_list::SuperTagPillDrag* drag = nullptr;
  if (out.pill_drag && out.pill_drag->owner == at.asset_path && out.pill_drag->kind == at.kind) drag = &*out.pill_drag;
  std::optional<std::size_t> dragged;
  if (drag) {
    const auto found = std::find(tags.begin(), tags.end(), drag->drag.key);
    if (found != tags.end()) dragged = static_cast<std::size_t>(found - tags.begin());
  }
  if (drag && dragged && !drag->drag.settling) {
    const float left_limit = grid ? at.left : at.left;
    const float right_limit = at.right;
    const float width = grid ? natural[*dragged] + 10.0f : natural[*dragged];
    drag->drag.current_x = std::clamp(drag->drag.current_x, left_limit, std::max(left_limit, right_limit - width));
  }
  const std::vector<std::size_t> order = asset_list::reorder_display_order(
      tags, drag ? std::optional<std::string_view>(drag->drag.key) : std::nullopt,
      drag && drag->drag.target ? std::optional<std::string_view>(*drag->drag.target) : std::nullopt);
  const std::vector<asset_list::PlacedPill> placed =
      grid ? asset_list::grid_pill_layout(order, natural, {at.left, at.top, at.right, at.bottom})
           : asset_list::list_pill_layout(order, natural, at.left, at.right, at.centre_y,
                                          asset_list::list_pill_height(pill_style.font_size));

  if (drag && dragged && !drag->drag.settling) {
    const asset_list::PlacedPill* own = nullptr;
    for (const auto& p : placed) {
      if (p.tag == *dragged) own = &p;
    }
    const float width = own ? own->rect.max_x - own->rect.min_x : (grid ? natural[*dragged] + 10.0f : natural[*dragged]);
    const float centre_y = grid ? (own ? own->rect.centre_y() : (at.top + at.bottom) * 0.5f) : at.centre_y;
    const float key = centre_y * 10000.0f + drag->drag.current_x + width * 0.5f;
    drag->drag.target = asset_list::pill_drag_target(tags, placed, *dragged, key);
    if (own) drag->drag.settle_x = own->rect.min_x;
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiID base = ImGui::GetID(grid ? "grid-supertag-pill" : "supertag-pill");
  auto paint = [&](const asset_list::PlacedPill& p) {
    asset_list::PillRect rect = p.rect;
    const float width = rect.max_x - rect.min_x;
    const bool is_dragged = drag && dragged && p.tag == *dragged;
    if (is_dragged) {
      rect.min_x = drag->drag.current_x;
      rect.max_x = rect.min_x + width;
    } else {
      // Both edges glide: in a tile a pill whose slot moved to another line travels there.
      const ImGuiID id = ImHashStr(tags[p.tag].c_str(), 0, ImHashStr(at.asset_path.data(), at.asset_path.size(), base));
      const float height = rect.max_y - rect.min_y;
      rect.min_x = widgets::glide_toward(ImHashStr("x", 0, id), rect.min_x, drag != nullptr, asset_list::SLIDE_SECONDS);
      rect.min_y = widgets::glide_toward(ImHashStr("y", 0, id), rect.min_y, drag != nullptr, asset_list::SLIDE_SECONDS);
      rect.max_x = rect.min_x + width;
      rect.max_y = rect.min_y + height;
    }
    const ImVec2 min{rect.min_x, rect.min_y};
    const ImVec2 max{rect.max_x, rect.max_y};
    draw->AddRectFilled(min, max, pill_colour(state, tags[p.tag]), grid ? 6.0f : 8.0f);
    const float inset = grid ? 10.0f : 14.0f;
    const float room = std::max(width - inset, 1.0f);
    const ImVec2 text_min{min.x + (width - room) * 0.5f, min.y};
    draw_fitted_text(*draw, font, colour_of(pill_style.text_color), shown[p.tag], text_min, {text_min.x + room, max.y}, true);
    if (state.style.recording) record_hit(state, {min.x, min.y, max.x, max.y}, style::ComponentClass::SuperTagPillText);
    hits.push_back({tags[p.tag], rect});
  };
  for (const auto& p : placed) {
    if (!(drag && dragged && p.tag == *dragged)) paint(p);
  }
  for (const auto& p : placed) {
    if (drag && dragged && p.tag == *dragged) paint(p);
  }
  return hits;
}

void handle_item_drag(const ResultsViewState& state, std::size_t index, std::uint8_t kind,
                      const std::vector<std::string>& tags, const std::vector<asset_list::PillHit>& hits,
                      PanelFrame& out) {
  const ImGuiIO& io = ImGui::GetIO();
  const std::string& path = state.rows[index].path;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID item = ImGui::GetItemID();
  const ImGuiID started_key = ImHashStr("drag-started", 0, item);
  const bool started = storage->GetBool(started_key, false);
  const bool active = ImGui::IsItemActive();

  if (active && !started && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    storage->SetBool(started_key, true);
    // While any pill drag exists (also one still settling) a new drag does nothing.
    if (!out.pill_drag) {
      auto pill = asset_list::begin_super_tag_pill_drag(
          path, kind, tags, hits, std::pair{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y},
          ImGui::IsMousePosValid() ? std::optional(std::pair{io.MousePos.x, io.MousePos.y}) : std::nullopt);
      if (pill) {
        out.pill_drag = std::move(pill);
      } else {
        out.drag_out = index;
      }
    }
  } else if (active && started && out.pill_drag && out.pill_drag->owner == path && out.pill_drag->kind == kind &&
             !out.pill_drag->drag.settling) {
    if (std::hypot(io.MouseDelta.x, io.MouseDelta.y) > asset_list::DRAG_MOVE_THRESHOLD) out.pill_drag->drag.moved = true;
  }

  if (ImGui::IsItemDeactivated() && started) {
    storage->SetBool(started_key, false);
    if (out.pill_drag && out.pill_drag->owner == path) {
      const asset_list::SuperTagPillDrag drag = *out.pill_drag;
      if (drag.kind == kind && drag.drag.moved && !drag.drag.settling) {
        out.pill_drop = asset_list::PendingSuperTagPillReorder{path, drag.drag.key, drag.drag.target, drag.drag.current_x,
                                                               drag.drag.settle_x, kind};
        out.pill_drop_consumed = true;
        out.pill_drag.reset();
      } else if (!drag.drag.settling) {
        out.pill_drag.reset();
      }
    }
  }
}

void handle_item_clicks(const ResultsViewState& state, std::size_t index, bool hovered,
                        const std::vector<asset_list::PillHit>& hits, ImVec2 mouse, PanelFrame& out) {
  if (!hovered) return;
  if (ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) == 2) out.double_click = index;
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right)) return;
  const db::AssetRowDto& row = state.rows[index];
  const auto pill = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.rect.contains(mouse.x, mouse.y); });
  if (pill != hits.end()) {
    out.super_tag_menu = requests::OpenSuperTagMenu{row.path, pill->tag, mouse.x, mouse.y};
    return;
  }
  if (!state.is_selected_path(row.path)) out.click = requests::RowClick{index, false, false, std::nullopt};
  out.file_menu = requests::OpenFileMenu{index, mouse.x, mouse.y};
}

}  // namespace quillmar::views::results
