/*
 * Draws the library tabs as one strip and turns clicks, drags and the add button into requests,
 * never changing the state it is given. Each frame measures the tabs in their stored order,
 * derives a preview order from the running drag, places one invisible button per tab in that order
 * and then paints on top. The drag is worked on as a local copy: it goes back through the queue
 * when it differs from the state, or inside the drop request when a release reorders the tabs.
 * Indices refer to the stored order throughout, while the preview order affects only where tabs
 * appear.
 */
#include "gui/views/tabs/tab_strip_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"
#include "gui/models/results_requests.h"
#include "gui/style/legibility.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::tabs {
namespace {

using asset_list::ReorderDrag;
using style::ComponentClass;
using style::ResolvedStyle;

constexpr float kStripHeight = asset_list::TAB_STRIP_HEIGHT;
constexpr float kGap = 1.0f;
// This is both the text to translate and the stored title that measure_tabs compares with to
// recognise the default tab.
constexpr std::string_view kDefaultTitle = "全部素材";

// Expects a premultiplied colour, as the resolved styles hold. A tab's own colour is already
// straight and is packed directly in measure_tabs, so it must not pass through here.
ImU32 colour_of(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}

struct TabMetric {
  std::string key;
  std::string label;
  std::size_t index = 0;
  // The width of the full title, while label may already be cut; paint_tab therefore measures the
  // label again to centre it.
  float label_width = 0.0f;
  float width = 0.0f;
  ImU32 colour = 0;
  theme::Color32 fill{};  // the same colour, for measuring its label
  bool active = false;
  bool is_default = false;
};

void push(requests::RequestQueue& queue, requests::ResultsRequest request) { queue.push(std::move(request)); }

// What one frame of the strip works with: where it is, its looks and font, its tabs.
struct StripFrame {
  ImDrawList* draw = nullptr;
  ImVec2 origin{};
  ImVec2 strip_max{};
  float corner = 0.0f;
  ResolvedStyle tab;
  ResolvedStyle text;
  theme::Color32 bar_fill{};  // the strip under the tabs
  theme::Color32 tab_fill{};  // a plain tab's fill over it
  ImFont* font = nullptr;
  float font_size = 0.0f;
  std::vector<TabMetric> metrics;
  // Runs parallel to metrics, in the stored order; the preview order and a drop are both worked
  // out from these keys.
  std::vector<std::string> keys;
};

struct PlacedTab {
  std::size_t metric = 0;
  // Where the tab is drawn this frame, gliding or dragged, as opposed to its resting place in the
  // slots.
  float x = 0.0f;
  bool hovered = false;
};

// What the pointer did to the tabs this frame.
struct StripInput {
  std::vector<PlacedTab> placed;
  std::vector<asset_list::DragSlot> slots;
  std::optional<std::size_t> activate;
  std::optional<std::pair<std::size_t, ImVec2>> menu;
  // The tab's position in metrics and the distance from its left edge to the point where it was
  // pressed.
  std::optional<std::pair<std::size_t, float>> candidate;
  bool drop = false;
};

// The user's own selected and hover looks of the tabs, when set, win over the tab colour
// and the plain fill.
struct TabOverrides {
  bool selected_fill = false, selected_text = false, hover_fill = false, hover_text = false;
};

float tab_strip_corner(const asset_list::ResultsViewState& state) {
  return std::clamp(state.style.resolve(ComponentClass::ListBackground).corner_radius, 0.0f, 255.0f);
}

void measure_tabs(const asset_list::ResultsViewState& state, StripFrame& f) {
  // The requested size is kept at 1 or more, and a missing font or size falls back to ImGui's
  // current font and the style's size.
  const fonts::ScaledFont scaled = widgets::font_for(f.text.font_weight, f.text.font_size > 1.0f ? f.text.font_size : 1.0f);
  f.font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  f.font_size = scaled.size > 0.0f ? scaled.size : f.text.font_size;
  const std::string default_label = i18n::translate(kDefaultTitle);
  theme::Color32 default_colour = theme::unmultiply(f.text.text_color);
  // Colours fall back in steps: the tab's own, then the default tab colour, then the text colour.
  // A string that does not parse counts as not set.
  if (auto rgb = asset_list::parse_hex_color(state.default_tab_color)) default_colour = {rgb->r, rgb->g, rgb->b, 255};
  for (std::size_t i = 0; i < state.tab_titles.size(); ++i) {
    TabMetric m;
    m.index = i;
    // The list of ids may be shorter than the titles or hold blanks. The substitute key names the
    // position, not the tab, so it does not follow a tab that moves.
    m.key = i < state.tab_ids.size() && !state.tab_ids[i].empty() ? state.tab_ids[i] : fmt::format("tab-index-{}", i);
    std::string title = state.tab_titles[i];
    // Only the first tab can be the default one, whether its title is stored in the source
    // language or already translated. The flag also keeps it from being dragged.
    if (i == 0 && (title == kDefaultTitle || title == default_label)) {
      title = default_label;
      m.is_default = true;
    }
    m.label_width = f.font->CalcTextSizeA(f.font_size, FLT_MAX, 0.0f, title.data(), title.data() + title.size()).x;
    m.width = tab_width(m.label_width);
    // The 20 pixels are the padding tab_width added. A label 60 wide makes a tab of 80 when
    // neither width limit applies, leaving 60.5 for the text; the extra half pixel keeps rounding
    // from cutting a title that fits exactly.
    m.label = widgets::truncate_to_width(f.font, f.font_size, title, m.width - 20.0f + 0.5f);
    theme::Color32 colour = default_colour;
    if (i < state.tab_colors.size()) {
      if (auto rgb = asset_list::parse_hex_color(state.tab_colors[i])) colour = {rgb->r, rgb->g, rgb->b, 255};
    }
    m.colour = IM_COL32(colour.r, colour.g, colour.b, colour.a);
    // Flattened onto the bar, so a translucent default colour is measured as it will look.
    m.fill = style::legible::over(theme::premultiply(colour), f.bar_fill);
    m.active = i == state.active_tab;
    f.keys.push_back(m.key);
    f.metrics.push_back(std::move(m));
  }
}

// One invisible button per tab in preview order; a pressed tab that is not the dragged one
// becomes a drag candidate once it moves a pixel.
StripInput interact_tabs(const StripFrame& f, const std::vector<std::size_t>& order, std::optional<ReorderDrag>& drag) {
  const ImGuiIO& io = ImGui::GetIO();
  StripInput in;
  float slot_x = f.origin.x;
  ImGui::PushID("libtab");
  for (std::size_t position : order) {
    const TabMetric& m = f.metrics[position];
    const bool dragged = drag && drag->key == m.key;
    // The dragged tab sits where the pointer puts it, while the others slide to their slots. The
    // slide is stored under an id made from the tab's key, so it carries on when the order
    // changes.
    const float x = dragged ? drag->current_x : widgets::glide_toward(ImGui::GetID((m.key + "-x").c_str()), slot_x, drag.has_value(), asset_list::SLIDE_SECONDS);
    // Slots record resting places, not animated ones, so a tab still sliding does not disturb the
    // choice of drop target.
    in.slots.push_back({m.key, slot_x, m.width, dragged || m.is_default});
    slot_x += m.width + kGap;
    ImGui::SetCursorScreenPos({x, f.origin.y});
    ImGui::PushID(m.key.c_str());
    ImGui::InvisibleButton("tab", widgets::at_least_one_pixel(ImVec2(m.width, kStripHeight)), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    in.placed.push_back({position, x, hovered});
    if (!m.is_default && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      if (!drag || drag->key != m.key) {
        // The grab offset is taken from the point of the press, not from the current pointer. A
        // tab at 100 pressed at 130 gives 30, so with the pointer at 150 its left edge is at 120
        // and it does not jump when the drag begins.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f)) in.candidate = {position, io.MouseClickedPos[0].x - x};
      } else if (!drag->settling) {
        // Once set, moved stays set for the rest of the drag, even if the pointer returns to where
        // it started.
        if (std::fabs(io.MouseDelta.x) > asset_list::DRAG_MOVE_THRESHOLD) drag->moved = true;
        drag->pointer_x = io.MousePos.x;
        // The left edge stops at the strip's start; there is no such stop on the right.
        drag->current_x = std::max(drag->pointer_x - drag->grab_offset, f.origin.x);
      }
    }
    // True only in the frame the button is let go, which makes it the moment to drop or activate.
    // Activation also needs the pointer to be still on the tab and the press never to have strayed
    // past the threshold; ImGui keeps that distance squared, hence the squared comparison.
    if (ImGui::IsItemDeactivated()) {
      if (drag && drag->key == m.key) in.drop = true;
      const bool dragged_far = io.MouseDragMaxDistanceSqr[0] > asset_list::DRAG_MOVE_THRESHOLD * asset_list::DRAG_MOVE_THRESHOLD;
      if (hovered && io.MouseReleased[0] && !(drag && drag->key == m.key && drag->moved) && !dragged_far) {
        in.activate = m.index;
      }
    }
    // The menu opens when the right button goes down, while activation waits for the left one to
    // come up.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) in.menu = {m.index, io.MousePos};
    ImGui::PopID();
  }
  ImGui::PopID();
  return in;
}

void start_or_retarget_drag(const StripFrame& f, const StripInput& in, std::optional<ReorderDrag>& drag) {
  const ImGuiIO& io = ImGui::GetIO();
  if (in.candidate) {
    const TabMetric& m = f.metrics[in.candidate->first];
    ReorderDrag started;
    started.key = m.key;
    // The target is the tab to insert before. Starting with the next stored tab means the tab
    // keeps its own place, and for the last tab no target stands for the end.
    if (in.candidate->first + 1 < f.metrics.size()) started.target = f.metrics[in.candidate->first + 1].key;
    started.grab_offset = in.candidate->second;
    started.pointer_x = io.MousePos.x;
    // This is the x the tab was drawn at when the drag was detected, so the drag starts from its
    // place on screen.
    started.current_x = started.settle_x = io.MouseClickedPos[0].x - in.candidate->second;
    drag = started;
  }
  if (drag && !drag->settling) {
    float w = 0.0f;
    for (const auto& m : f.metrics) {
      if (m.key == drag->key) w = m.width;
    }
    // The dragged tab's centre decides, not the pointer: at x 120 with a width of 80 it is 160,
    // wherever the tab was grabbed. The preview order of this frame is already fixed, so a new
    // target shows from the next one.
    drag->target = asset_list::drag_target(in.slots, drag->key, drag->current_x + w * 0.5f);
  }
}

TabOverrides read_tab_overrides(const asset_list::ResultsViewState& state) {
  TabOverrides o;
  // Without a registry no look counts as set by the user, and the tab colour and plain fill apply.
  if (!state.style.registry) return o;
  const auto registry = state.style.registry->lock();
  using style::InteractionState;
  o.selected_fill = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTab, InteractionState::Selected);
  o.selected_text = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTabText, InteractionState::Selected);
  o.hover_fill = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTab, InteractionState::Hover);
  o.hover_text = registry->user_interaction_override(style::Page::Main, ComponentClass::ListTabText, InteractionState::Hover);
  return o;
}

// Scales all four channels, alpha included, so 255 becomes 87 and 200 becomes 68. Working through
// ImGui's shift constants keeps it independent of the packed byte order.
ImU32 dimmed_to_a_third(ImU32 c) {
  auto ch = [&](int s) { return static_cast<ImU32>(std::round(static_cast<float>((c >> s) & 0xFF) * 0.34f)) << s; };
  return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | ch(IM_COL32_A_SHIFT);
}

void paint_tab(const asset_list::ResultsViewState& state, const StripFrame& f, const TabOverrides& overrides,
               const PlacedTab& p, bool first, bool last) {
  ImDrawList* draw = f.draw;
  const TabMetric& m = f.metrics[p.metric];
  const float r = f.corner;
  const ImVec2 min{p.x, f.origin.y};
  const ImVec2 max{p.x + m.width, f.origin.y + kStripHeight};
  widgets::paint_shadow(*draw, min, max, widgets::normal_shadow(f.tab), f.tab.corner_radius);
  // A plain tab's label is the tab text's colour where it reads on the tab's fill.
  ImU32 label_colour = colour_of(style::legible::text_on(f.text.text_color, f.tab_fill));
  if (m.active) {
    const float tl = first ? r : 3.0f;
    const float tr = last ? r : 3.0f;
    const float bottom_r = 3.0f;
    // Rounded corners one by one: the largest radius over the path.
    draw->PathClear();
    // The arc steps count twelfths of a circle clockwise on screen from the right: 6 to 9 is the
    // top left corner, 9 to 12 the top right, 0 to 3 the bottom right and 3 to 6 the bottom left.
    // The corners must stay in this order to give one convex outline.
    draw->PathArcToFast({min.x + tl, min.y + tl}, tl, 6, 9);
    draw->PathArcToFast({max.x - tr, min.y + tr}, tr, 9, 12);
    draw->PathArcToFast({max.x - bottom_r, max.y - bottom_r}, bottom_r, 0, 3);
    draw->PathArcToFast({min.x + bottom_r, max.y - bottom_r}, bottom_r, 3, 6);
    draw->PathFillConvex(overrides.selected_fill ? colour_of(f.tab.selected_fill) : m.colour);
    const theme::Color32 fill = overrides.selected_fill ? style::legible::over(f.tab.selected_fill, f.bar_fill) : m.fill;
    // White reads on most tab colours but not on a yellow or mint one; the user's own
    // selected text stays as set.
    label_colour = overrides.selected_text ? colour_of(f.text.selected_text) : colour_of(style::legible::active_tab_label(fill));
  } else {
    ResolvedStyle look = f.tab;
    look.corner_radius = first || last ? r : 0.0f;
    if (p.hovered && overrides.hover_fill) {
      draw->AddRectFilled(min, max, colour_of(f.tab.hover_fill), look.corner_radius);
    } else {
      widgets::paint_style_fill(*draw, min, max, look);
    }
    if (p.hovered && overrides.hover_text) label_colour = colour_of(f.text.hover_text);
  }
  const float lw = f.font->CalcTextSizeA(f.font_size, FLT_MAX, 0.0f, m.label.c_str()).x;
  // Rounded down to whole pixels so the glyphs do not blur between them.
  const ImVec2 label_pos{std::floor((min.x + max.x - lw) * 0.5f), std::floor((min.y + max.y - f.font_size) * 0.5f)};
  draw->AddText(f.font, f.font_size, label_pos, label_colour, m.label.c_str());
  const float strip_left = min.x + (first ? r : 0.0f);
  const float strip_right = max.x - (last ? r : 0.0f);
  draw->AddRectFilled({strip_left, max.y - 3.0f}, {strip_right, max.y}, m.colour);
  // The active tab's band reaches 2 pixels below the strip, which is why draw_tab_strip extends
  // its clip by the same amount.
  if (m.active) draw->AddRectFilled({strip_left, max.y - 5.0f}, {strip_right, max.y + 2.0f}, dimmed_to_a_third(m.colour), 2.0f);
  if (state.style.recording) {
    state.style.record({min.x, min.y, max.x, max.y}, ComponentClass::ListTab);
    state.style.record({label_pos.x, label_pos.y, label_pos.x + lw, label_pos.y + f.font_size}, ComponentClass::ListTabText);
  }
}

// The others in preview order, then the dragged tab over them.
void paint_tabs(const asset_list::ResultsViewState& state, const StripFrame& f, const std::vector<std::size_t>& order,
                const StripInput& in, const std::optional<ReorderDrag>& drag) {
  const TabOverrides overrides = read_tab_overrides(state);
  // The ends are taken from the preview order, so the rounded corners pass to whichever tab is
  // currently outermost. With no tabs nothing is placed, and the 0 is never used as an index.
  const std::size_t first_metric = order.empty() ? 0 : order.front();
  const std::size_t last_metric = order.empty() ? 0 : order.back();
  // The first pass paints every tab but the dragged one and the second only that one, because
  // later drawing covers earlier drawing.
  for (int pass = 0; pass < 2; ++pass) {
    for (const PlacedTab& p : in.placed) {
      const bool dragged = drag && drag->key == f.metrics[p.metric].key;
      if (dragged == (pass == 1)) paint_tab(state, f, overrides, p, p.metric == first_metric, p.metric == last_metric);
    }
  }
}

// The "+" after the last slot; true when it was clicked.
bool add_button(const StripFrame& f) {
  float plus_x = f.origin.x;
  // Adds up the resting widths, so the button stays put while tabs slide or are dragged.
  for (const auto& m : f.metrics) plus_x += m.width + kGap;
  ImGui::SetCursorScreenPos({plus_x, f.origin.y});
  const bool add = ImGui::InvisibleButton("##libtab-add", {32.0f, kStripHeight});
  const fonts::ScaledFont plus_font = widgets::font_for(f.text.font_weight, 17.0f);
  ImFont* pf = plus_font.font != nullptr ? plus_font.font : f.font;
  const float pw = pf->CalcTextSizeA(17.0f, FLT_MAX, 0.0f, "+").x;
  f.draw->AddText(pf, 17.0f, {std::floor(plus_x + (32.0f - pw) * 0.5f), std::floor(f.origin.y + (kStripHeight - 17.0f) * 0.5f)},
                  colour_of(f.text.text_color), "+");
  return add;
}

// A drop that changes the order asks for the reorder (and never activates); true then.
bool drop_dragged_tab(const StripFrame& f, std::optional<ReorderDrag>& drag, StripInput& in, requests::RequestQueue& queue) {
  if (!in.drop || !drag) return false;
  ReorderDrag dropped = *drag;
  // The drag ends here whatever follows. When this returns false, the caller finds its copy
  // different from the state and pushes the cleared drag.
  drag.reset();
  if (!dropped.moved || dropped.settling) return false;
  std::vector<std::string> after = f.keys;
  const auto from = std::find(after.begin(), after.end(), dropped.key);
  if (from != after.end() && (!dropped.target || *dropped.target != dropped.key)) {
    // The key is copied first because erasing invalidates the iterator. The target is looked up
    // after the erase: with A, B, C, D, dropping B before D gives A, C, B, D. No target, or one
    // that is no longer there, puts the tab at the end.
    const std::string moved = *from;
    after.erase(from);
    after.insert(dropped.target ? std::find(after.begin(), after.end(), *dropped.target) : after.end(), moved);
  }
  if (after == f.keys) return false;
  // Adds up the tabs now ahead of the dropped one to find where it should come to rest. With
  // widths of 80 and two tabs ahead, that is the strip's start plus 162.
  float x = f.origin.x;
  for (const std::string& key : after) {
    if (key == dropped.key) break;
    for (const auto& m : f.metrics) {
      if (m.key == key) x += m.width + kGap;
    }
  }
  dropped.settle_x = x;
  // The same release may also have counted as a click, and a reorder must not switch tabs.
  in.activate.reset();
  push(queue, requests::DropLibraryTab{dropped});
  return true;
}

}  // namespace

float tab_width(float label_width) { return std::clamp(label_width + 20.0f, TAB_MIN_WIDTH, TAB_MAX_WIDTH); }

void draw_tab_strip(const asset_list::ResultsViewState& state, requests::RequestQueue& queue) {
  const ImGuiIO& io = ImGui::GetIO();
  StripFrame f;
  f.draw = ImGui::GetWindowDrawList();
  f.origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  f.strip_max = {f.origin.x + width, f.origin.y + kStripHeight};
  // Saved before any tab is placed, so the extent the buttons add can be undone at the end.
  const ImVec2 window_max_before = ImGui::GetCurrentWindow()->DC.CursorMaxPos;

  f.tab = state.style.resolve(ComponentClass::ListTab);
  f.text = state.style.resolve(ComponentClass::ListTabText);
  f.corner = tab_strip_corner(state);
  {
    ResolvedStyle look = state.style.resolve(ComponentClass::ListTabBar);
    // Flattened onto the list background and set before measure_tabs, which needs it for each
    // tab's fill.
    f.bar_fill = style::legible::over(look.fill, state.style.resolve(ComponentClass::ListBackground).fill);
    look.corner_radius = f.corner;
    widgets::paint_style_fill(*f.draw, f.origin, f.strip_max, look);
  }
  if (state.style.recording) state.style.record({f.origin.x, f.origin.y, f.strip_max.x, f.strip_max.y}, ComponentClass::ListTabBar);
  f.tab_fill = style::legible::over(f.tab.fill, f.bar_fill);
  measure_tabs(state, f);

  std::optional<ReorderDrag> drag = state.tab_drag;
  const std::optional<float> pointer_x =
      ImGui::IsMousePosValid() ? std::optional<float>(io.MousePos.x) : std::nullopt;
  // Advances the local copy of the drag before the order is taken from it. The result is held
  // until the end, so a drag that has finished settling is still painted this frame.
  const bool settle_done = drag && asset_list::follow_reorder_drag(*drag, pointer_x, f.origin.x, io.DeltaTime);
  const std::vector<std::size_t> order =
      asset_list::reorder_display_order(f.keys, drag ? std::optional<std::string_view>(drag->key) : std::nullopt,
                                        drag && drag->target ? std::optional<std::string_view>(*drag->target) : std::nullopt);
  StripInput in = interact_tabs(f, order, drag);
  start_or_retarget_drag(f, in, drag);

  f.draw->PushClipRect(f.origin, {f.strip_max.x, f.strip_max.y + 2.0f}, true);
  paint_tabs(state, f, order, in, drag);
  const bool add = add_button(f);
  f.draw->PopClipRect();

  // A reorder already carries the drag in its own request, so the separate update is pushed only
  // otherwise, and then only if something changed.
  if (!drop_dragged_tab(f, drag, in, queue)) {
    if (settle_done) drag.reset();
    if (drag != state.tab_drag) push(queue, requests::SetTabDrag{drag});
  }
  if (in.activate) push(queue, requests::ActivateLibraryTab{*in.activate});
  if (add) push(queue, requests::AddLibraryTab{});
  if (in.menu) push(queue, requests::OpenTabMenu{in.menu->first, in.menu->second.x, in.menu->second.y});

  // Tabs beyond the right edge are clipped; they must not widen the window around them.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Takes the earlier extent or the strip itself, whichever is larger, discarding what the tabs
  // and the add button added.
  window->DC.CursorMaxPos = ImVec2(std::max(window_max_before.x, f.strip_max.x), std::max(window_max_before.y, f.strip_max.y));
  ImGui::SetCursorScreenPos({f.origin.x, f.strip_max.y});
}

}  // namespace quillmar::views::tabs
