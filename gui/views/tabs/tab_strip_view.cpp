#include "gui/views/tabs/tab_strip_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"
#include "gui/models/results_requests.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"

namespace quillmar::views::tabs {
namespace {

using asset_list::ReorderDrag;
using style::ComponentClass;
using style::ResolvedStyle;

constexpr float kStripHeight = asset_list::TAB_STRIP_HEIGHT;
constexpr float kGap = 1.0f;
constexpr std::string_view kDefaultTitle = "全部素材";

ImU32 colour_of(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}

struct TabMetric {
  std::string key;
  std::string label;
  std::size_t index = 0;
  float label_width = 0.0f;
  float width = 0.0f;
  ImU32 colour = 0;
  bool active = false;
  bool is_default = false;
};

void push(requests::RequestQueue& queue, requests::ResultsRequest request) { queue.push(std::move(request)); }

}  // namespace

float tab_width(float label_width) { return std::clamp(label_width + 20.0f, TAB_MIN_WIDTH, TAB_MAX_WIDTH); }

void draw_tab_strip(const asset_list::ResultsViewState& state, requests::RequestQueue& queue) {
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 strip_max{origin.x + width, origin.y + kStripHeight};
  const ImVec2 window_max_before = ImGui::GetCurrentWindow()->DC.CursorMaxPos;

  const ResolvedStyle bar = state.style.resolve(ComponentClass::ListTabBar);
  const ResolvedStyle tab = state.style.resolve(ComponentClass::ListTab);
  const ResolvedStyle text = state.style.resolve(ComponentClass::ListTabText);
  const ResolvedStyle background = state.style.resolve(ComponentClass::ListBackground);
  const float r = std::clamp(background.corner_radius, 0.0f, 255.0f);
  {
    ResolvedStyle look = bar;
    look.corner_radius = r;
    widgets::paint_style_fill(*draw, origin, strip_max, look);
  }
  if (state.style.recording) state.style.record({origin.x, origin.y, strip_max.x, strip_max.y}, ComponentClass::ListTabBar);

  // Metrics.
  const fonts::ScaledFont scaled = widgets::font_for(text.font_weight, text.font_size > 1.0f ? text.font_size : 1.0f);
  ImFont* font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  const float font_size = scaled.size > 0.0f ? scaled.size : text.font_size;
  auto measure = [&](std::string_view s) {
    return font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  };
  const std::string default_label = i18n::translate(kDefaultTitle);
  std::vector<TabMetric> metrics;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < state.tab_titles.size(); ++i) {
    TabMetric m;
    m.index = i;
    m.key = i < state.tab_ids.size() && !state.tab_ids[i].empty() ? state.tab_ids[i] : fmt::format("tab-index-{}", i);
    std::string title = state.tab_titles[i];
    if (i == 0 && (title == kDefaultTitle || title == default_label)) {
      title = default_label;
      m.is_default = true;
    }
    m.label_width = measure(title);
    m.width = tab_width(m.label_width);
    m.label = widgets::truncate_to_width(font, font_size, title, m.width - 20.0f + 0.5f);
    m.colour = colour_of(text.text_color);
    if (i < state.tab_colors.size()) {
      if (auto rgb = asset_list::parse_hex_color(state.tab_colors[i])) m.colour = IM_COL32(rgb->r, rgb->g, rgb->b, 255);
    }
    m.active = i == state.active_tab;
    keys.push_back(m.key);
    metrics.push_back(std::move(m));
  }

  std::optional<ReorderDrag> drag = state.tab_drag;
  bool settle_done = false;
  if (drag) {
    if (drag->settling) {
      settle_done = asset_list::settle_step(*drag, io.DeltaTime);
    } else if (ImGui::IsMousePosValid()) {
      drag->pointer_x = io.MousePos.x;
      drag->current_x = std::max(drag->pointer_x - drag->grab_offset, origin.x);
    }
  }
  const std::vector<std::size_t> order =
      asset_list::reorder_display_order(keys, drag ? std::optional<std::string_view>(drag->key) : std::nullopt,
                                        drag && drag->target ? std::optional<std::string_view>(*drag->target) : std::nullopt);

  std::optional<std::size_t> activate;
  std::optional<std::pair<std::size_t, ImVec2>> menu;
  std::optional<std::pair<std::size_t, float>> candidate;
  bool drop = false;
  struct Placed {
    std::size_t metric = 0;
    float x = 0.0f;
    bool hovered = false;
  };
  std::vector<Placed> placed;
  std::vector<asset_list::DragSlot> slots;
  float slot_x = origin.x;
  ImGui::PushID("libtab");
  for (std::size_t position : order) {
    const TabMetric& m = metrics[position];
    const bool dragged = drag && drag->key == m.key;
    const float x = dragged ? drag->current_x : widgets::glide_toward(ImGui::GetID((m.key + "-x").c_str()), slot_x, drag.has_value(), asset_list::SLIDE_SECONDS);
    slots.push_back({m.key, slot_x, m.width, dragged || m.is_default});
    slot_x += m.width + kGap;
    ImGui::SetCursorScreenPos({x, origin.y});
    ImGui::PushID(m.key.c_str());
    ImGui::InvisibleButton("tab", {m.width, kStripHeight}, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    placed.push_back({position, x, hovered});
    if (!m.is_default && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      if (!drag || drag->key != m.key) {
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f)) candidate = {position, io.MouseClickedPos[0].x - x};
      } else if (!drag->settling) {
        if (std::fabs(io.MouseDelta.x) > asset_list::DRAG_MOVE_THRESHOLD) drag->moved = true;
        drag->pointer_x = io.MousePos.x;
        drag->current_x = std::max(drag->pointer_x - drag->grab_offset, origin.x);
      }
    }
    if (ImGui::IsItemDeactivated()) {
      if (drag && drag->key == m.key) drop = true;
      const bool dragged_far = io.MouseDragMaxDistanceSqr[0] > asset_list::DRAG_MOVE_THRESHOLD * asset_list::DRAG_MOVE_THRESHOLD;
      if (hovered && io.MouseReleased[0] && !(drag && drag->key == m.key && drag->moved) && !dragged_far) {
        activate = m.index;
      }
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) menu = {m.index, io.MousePos};
    ImGui::PopID();
  }
  ImGui::PopID();

  if (candidate) {
    const TabMetric& m = metrics[candidate->first];
    ReorderDrag started;
    started.key = m.key;
    if (candidate->first + 1 < metrics.size()) started.target = metrics[candidate->first + 1].key;
    started.grab_offset = candidate->second;
    started.pointer_x = io.MousePos.x;
    started.current_x = started.settle_x = io.MouseClickedPos[0].x - candidate->second;
    drag = started;
  }
  if (drag && !drag->settling) {
    float w = 0.0f;
    for (const auto& m : metrics) {
      if (m.key == drag->key) w = m.width;
    }
    drag->target = asset_list::drag_target(slots, drag->key, drag->current_x + w * 0.5f);
  }

  // The user's own selected and hover looks of the tabs, when set, win over the tab colour
  // and the plain fill.
  bool selected_fill_set = false, selected_text_set = false, hover_fill_set = false, hover_text_set = false;
  if (state.style.registry) {
    const auto registry = state.style.registry->lock();
    using style::InteractionState;
    selected_fill_set = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTab, InteractionState::Selected);
    selected_text_set = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTabText, InteractionState::Selected);
    hover_fill_set = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTab, InteractionState::Hover);
    hover_text_set = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTabText, InteractionState::Hover);
  }

  // Painting: the others in preview order, then the dragged tab.
  const std::size_t first_metric = order.empty() ? 0 : order.front();
  const std::size_t last_metric = order.empty() ? 0 : order.back();
  auto paint = [&](const Placed& p) {
    const TabMetric& m = metrics[p.metric];
    const ImVec2 min{p.x, origin.y};
    const ImVec2 max{p.x + m.width, origin.y + kStripHeight};
    const bool first = p.metric == first_metric;
    const bool last = p.metric == last_metric;
    const float tl = first ? r : (m.active ? 3.0f : 0.0f);
    const float tr = last ? r : (m.active ? 3.0f : 0.0f);
    const float bottom_r = m.active ? 3.0f : 0.0f;
    widgets::paint_shadow(*draw, min, max, widgets::normal_shadow(tab), tab.corner_radius);
    ImU32 label_colour = colour_of(text.text_color);
    if (m.active) {
      // Rounded corners one by one: the largest radius over the path.
      draw->PathClear();
      draw->PathArcToFast({min.x + tl, min.y + tl}, tl, 6, 9);
      draw->PathArcToFast({max.x - tr, min.y + tr}, tr, 9, 12);
      draw->PathArcToFast({max.x - bottom_r, max.y - bottom_r}, bottom_r, 0, 3);
      draw->PathArcToFast({min.x + bottom_r, max.y - bottom_r}, bottom_r, 3, 6);
      draw->PathFillConvex(selected_fill_set ? colour_of(tab.selected_fill) : m.colour);
      label_colour = selected_text_set ? colour_of(text.selected_text) : IM_COL32_WHITE;
    } else {
      ResolvedStyle look = tab;
      look.corner_radius = first || last ? r : 0.0f;
      if (p.hovered && hover_fill_set) {
        draw->AddRectFilled(min, max, colour_of(tab.hover_fill), look.corner_radius);
      } else {
        widgets::paint_style_fill(*draw, min, max, look);
      }
      if (p.hovered && hover_text_set) label_colour = colour_of(text.hover_text);
    }
    const float lw = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, m.label.c_str()).x;
    const ImVec2 label_pos{std::floor((min.x + max.x - lw) * 0.5f), std::floor((min.y + max.y - font_size) * 0.5f)};
    draw->AddText(font, font_size, label_pos, label_colour, m.label.c_str());
    const float strip_left = min.x + (first ? r : 0.0f);
    const float strip_right = max.x - (last ? r : 0.0f);
    draw->AddRectFilled({strip_left, max.y - 3.0f}, {strip_right, max.y}, m.colour);
    if (m.active) {
      const auto scale = [](ImU32 c) {
        auto ch = [&](int s) { return static_cast<ImU32>(std::round(static_cast<float>((c >> s) & 0xFF) * 0.34f)) << s; };
        return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | ch(IM_COL32_A_SHIFT);
      };
      draw->AddRectFilled({strip_left, max.y - 5.0f}, {strip_right, max.y + 2.0f}, scale(m.colour), 2.0f);
    }
    if (state.style.recording) {
      state.style.record({min.x, min.y, max.x, max.y}, ComponentClass::ListTab);
      state.style.record({label_pos.x, label_pos.y, label_pos.x + lw, label_pos.y + font_size}, ComponentClass::ListTabText);
    }
  };
  draw->PushClipRect(origin, {strip_max.x, strip_max.y + 2.0f}, true);
  for (const Placed& p : placed) {
    if (!(drag && drag->key == metrics[p.metric].key)) paint(p);
  }
  for (const Placed& p : placed) {
    if (drag && drag->key == metrics[p.metric].key) paint(p);
  }

  // The "+" after the last slot.
  float plus_x = origin.x;
  for (const auto& m : metrics) plus_x += m.width + kGap;
  ImGui::SetCursorScreenPos({plus_x, origin.y});
  const bool add = ImGui::InvisibleButton("##libtab-add", {32.0f, kStripHeight});
  const fonts::ScaledFont plus_font = widgets::font_for(text.font_weight, 17.0f);
  ImFont* pf = plus_font.font != nullptr ? plus_font.font : font;
  const float pw = pf->CalcTextSizeA(17.0f, FLT_MAX, 0.0f, "+").x;
  draw->AddText(pf, 17.0f, {std::floor(plus_x + (32.0f - pw) * 0.5f), std::floor(origin.y + (kStripHeight - 17.0f) * 0.5f)},
                colour_of(text.text_color), "+");
  draw->PopClipRect();

  // Drop, then the actions in their order.
  bool reordered = false;
  if (drop && drag) {
    ReorderDrag dropped = *drag;
    drag.reset();
    if (dropped.moved && !dropped.settling) {
      std::vector<std::string> after = keys;
      const auto from = std::find(after.begin(), after.end(), dropped.key);
      if (from != after.end() && (!dropped.target || *dropped.target != dropped.key)) {
        const std::string moved = *from;
        after.erase(from);
        after.insert(dropped.target ? std::find(after.begin(), after.end(), *dropped.target) : after.end(), moved);
      }
      if (after != keys) {
        float x = origin.x;
        for (const std::string& key : after) {
          if (key == dropped.key) break;
          for (const auto& m : metrics) {
            if (m.key == key) x += m.width + kGap;
          }
        }
        dropped.settle_x = x;
        activate.reset();  // a drop that reorders never activates
        push(queue, requests::DropLibraryTab{dropped});
        reordered = true;
      }
    }
  }
  if (!reordered) {
    if (settle_done) drag.reset();
    if (drag != state.tab_drag) push(queue, requests::SetTabDrag{drag});
  }
  if (activate) push(queue, requests::ActivateLibraryTab{*activate});
  if (add) push(queue, requests::AddLibraryTab{});
  if (menu) push(queue, requests::OpenTabMenu{menu->first, menu->second.x, menu->second.y});

  // Tabs beyond the right edge are clipped; they must not widen the window around them.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos = ImVec2(std::max(window_max_before.x, strip_max.x), std::max(window_max_before.y, strip_max.y));
  ImGui::SetCursorScreenPos({origin.x, strip_max.y});
}

}  // namespace quillmar::views::tabs
