/*
 * Turns a resolved style into ImGui drawing along two paths. For ImGui's own widgets the style
 * becomes per-state visuals, which a scope pushes as colours, variables and a font and pops at its
 * end; for custom widgets a state is picked from the response, and its shadow, fill and stroke are
 * painted directly. Where a background depends on a size known only after the content ran, draw
 * channels are reserved first, the content goes into the last one, and the lower ones are painted
 * afterwards and merged. Code that lays out or pushes needs a current ImGui window.
 */
#include "gui/widgets/styled_surface.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/widgets/gradient.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::widgets {
namespace {

// Rounded half away from zero and limited; NaN is the low end.
int rounded_in(float value, int low, int high) {
  // NaN has to leave here: clamp would pass it through, and casting it to int is undefined.
  // Otherwise 2.5 gives 3, -2.5 gives -3, and 300 with a high end of 255 gives 255.
  if (std::isnan(value)) return low;
  return static_cast<int>(std::clamp(std::round(value), static_cast<float>(low), static_cast<float>(high)));
}

// NaN compares false, so it becomes 0 as well.
float positive(float value) { return value > 0 ? value : 0.0f; }

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// Shape places reserved under later content: channel i is place i, the last one the content.
class Places {
 public:
  // Two places make three channels: 0 and 1 wait for the background, and drawing goes on in 2.
  // With no places the list is never split, and select must not be called.
  Places(ImDrawList& draw, int places) : draw_(draw), places_(places) {
    if (places_ == 0) return;
    splitter_.Split(&draw_, places_ + 1);
    splitter_.SetCurrentChannel(&draw_, places_);
  }
  ~Places() { finish(); }
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;
  void select(int place) { splitter_.SetCurrentChannel(&draw_, place); }
  // Merging joins the channels in order, so place 0 ends up lowest. Zeroing places_ makes a second
  // call do nothing, which lets the destructor follow an explicit finish and still merge when the
  // content throws.
  void finish() {
    if (places_ == 0) return;
    splitter_.Merge(&draw_);
    places_ = 0;
  }

 private:
  ImDrawList& draw_;
  int places_;
  // Each object has its own splitter instead of the draw list's built-in one, so styled frames can
  // nest; the inner one must be merged before the outer one changes channel.
  ImDrawListSplitter splitter_;
};

// Needs s.fill_gradient to hold a value; the callers test it first.
void paint_gradient(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s) {
  const auto [from, to] = gradient_colors(*s.fill_gradient);
  gradient::gradient_rect_with_corners(draw, min, max, truncated_radius(s.corner_radius), from, to,
                                       s.fill_gradient->angle);
}

void paint_stroke(ImDrawList& draw, ImVec2 min, ImVec2 max, Color32 colour, float width, float corner_radius) {
  // Written as a negation so that a NaN width is refused along with zero and negative ones.
  if (!(width > 0)) return;
  // ImGui centres a line on its path, so the path moves in by half the width to keep the stroke
  // from spilling out: a width of 4 moves each edge in by 2.
  const float half = width * 0.5f;
  draw.AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), to_imgui(colour),
               rounded_radius(corner_radius), 0, width);
}

}  // namespace

std::uint8_t rounded_radius(float corner_radius) { return static_cast<std::uint8_t>(rounded_in(corner_radius, 0, 255)); }

// A radius of 10.7 gives 10 here and 11 from rounded_radius. The clamp comes before the cast
// because converting a float outside the target's range is undefined.
std::uint8_t truncated_radius(float corner_radius) {
  if (std::isnan(corner_radius)) return 0;
  return static_cast<std::uint8_t>(std::clamp(corner_radius, 0.0f, 255.0f));
}

// Values beyond the small integer types saturate instead of wrapping: an offset of 200 becomes
// 127, a blur of 300 becomes 255.
DropShadow style_shadow(Color32 color, float blur, style::Vec2 offset) {
  return {color, static_cast<std::int8_t>(rounded_in(offset.x, -128, 127)),
          static_cast<std::int8_t>(rounded_in(offset.y, -128, 127)), static_cast<std::uint8_t>(rounded_in(blur, 0, 255)),
          0};
}
DropShadow normal_shadow(const ResolvedStyle& s) { return style_shadow(s.shadow_color, s.shadow_blur, s.shadow_offset); }
DropShadow hover_shadow(const ResolvedStyle& s) {
  return style_shadow(s.hover_shadow_color, s.hover_shadow_blur, s.hover_shadow_offset);
}
DropShadow selected_shadow(const ResolvedStyle& s) {
  return style_shadow(s.selected_shadow_color, s.selected_shadow_blur, s.selected_shadow_offset);
}

// The offset moves the rectangle and the spread grows it on every side: an edge pair 10..50 with
// offset 2 and spread 3 becomes 9..55. The radius grows by the spread too, summed as int and
// capped at 255 so that it cannot wrap in its byte.
std::optional<ShadowShape> shadow_shape(ImVec2 min, ImVec2 max, const DropShadow& shadow, float corner_radius) {
  if (shadow.color.a == 0) return std::nullopt;
  const float dx = shadow.offset_x;
  const float dy = shadow.offset_y;
  const float spread = shadow.spread;
  const int radius = std::min(255, static_cast<int>(rounded_radius(corner_radius)) + shadow.spread);
  return ShadowShape{{min.x + dx - spread, min.y + dy - spread},
                     {max.x + dx + spread, max.y + dy + spread},
                     static_cast<std::uint8_t>(radius),
                     shadow.color,
                     shadow.blur};
}

StyleVisuals visuals_of(const ResolvedStyle& s) {
  const float w = positive(s.stroke_width);
  const float hover_w = positive(s.hover_stroke_width);
  const std::uint8_t r = truncated_radius(s.corner_radius);
  // Expansion grows with the scale within -3..4: a scale of 1.05 gives about 0.8, and 1.5 would
  // give 8 but stops at 4. The hovered value multiplies both scales.
  const float e0 = std::clamp(16.0f * (s.scale - 1.0f), -3.0f, 4.0f);
  const float e1 = std::clamp(16.0f * (s.scale * s.hover_scale - 1.0f), -3.0f, 4.0f);
  StyleVisuals v;
  v.noninteractive = {w, s.disabled_stroke, w, s.disabled_text, s.disabled_fill, r, std::nullopt};
  v.inactive = {w, s.stroke_color, w, s.text_color, s.fill, r, e0};
  v.hovered = {hover_w, s.hover_stroke, w, s.hover_text, s.hover_fill, r, e1};
  // Pressed looks the same as hovered; the focus colours go to the open state, which StyleScope
  // uses for an active frame.
  v.active = v.hovered;
  v.open = {w, s.focus_stroke, w, s.focus_text, s.focus_fill, r, e0};
  v.font_size = s.font_size > 1 ? s.font_size : 1.0f;
  v.font_weight = s.font_weight;
  v.button_padding = {s.padding.x, s.padding.y};
  return v;
}

std::pair<Color32, Color32> gradient_colors(const style::Gradient& gradient) {
  return {theme::premultiply(gradient.from), theme::premultiply(gradient.to)};
}

// Works on a copy and changes only the resting fill and the gradient's ends; the fills of the
// other states stay as they are.
ResolvedStyle multiply_style_fill(const ResolvedStyle& s, float k) {
  ResolvedStyle out = s;
  out.fill = theme::scale_channels(s.fill, k);
  if (out.fill_gradient) {
    const auto [from, to] = gradient_colors(*s.fill_gradient);
    out.fill_gradient->from = theme::scale_channels(from, k);
    out.fill_gradient->to = theme::scale_channels(to, k);
  }
  return out;
}

// A gradient counts as a fill whatever its colours are.
bool has_fill(const ResolvedStyle& s) { return s.fill_gradient.has_value() || !is_transparent(s.fill); }

// Call it straight after the widget: the next item added replaces ImGui's last-item data that all
// of this reads.
Response last_item_response() {
  const ImGuiContext& g = *GImGui;
  Response r;
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  r.hovered = ImGui::IsItemHovered();
  // Focus counts only while ImGui shows its keyboard highlight, so an item focused by a mouse
  // press does not take the focus look.
  r.focused = ImGui::IsItemFocused() && g.NavDisableHighlight == false;
  // This tells a mouse press on the item, not its release; styled_fixed_size_button overwrites it
  // with the button's own result.
  r.clicked = ImGui::IsItemClicked();
  return r;
}

SurfaceLook surface_look(const ResolvedStyle& s, const Response& response, bool selected) {
  if (!response.enabled) {
    return {SurfaceState::Disabled, s.disabled_fill, s.disabled_text, s.disabled_stroke, s.stroke_width, 1,
            normal_shadow(s)};
  }
  DropShadow shadow = normal_shadow(s);
  // The shadow is chosen apart from the colours: a selected widget without a selected shadow still
  // takes the hover shadow while hovered, though its fill, text and stroke stay the selected ones.
  if (selected && s.selected_shadow_enabled) {
    shadow = selected_shadow(s);
  } else if (response.hovered && s.hover_shadow_enabled) {
    shadow = hover_shadow(s);
  }
  if (selected) {
    return {SurfaceState::Selected, s.selected_fill, s.selected_text, s.selected_stroke, s.selected_stroke_width,
            s.selected_scale, shadow};
  }
  if (response.hovered) {
    return {SurfaceState::Hovered, s.hover_fill, s.hover_text, s.hover_stroke, s.hover_stroke_width, s.hover_scale,
            shadow};
  }
  // Focus changes colours only; the stroke width and size remain those of rest.
  if (response.focused) {
    return {SurfaceState::Focused, s.focus_fill, s.focus_text, s.focus_stroke, s.stroke_width, 1, shadow};
  }
  return {SurfaceState::Rest, s.fill, s.text_color, s.stroke_color, s.stroke_width, 1, shadow};
}

fonts::ScaledFont font_for(style::FontWeight weight, float size) {
  // Without a library for the current atlas, ImGui's current font serves at the requested size.
  // Callers here test the font for null before using it.
  if (const fonts::FontLibrary* library = fonts::library_of(ImGui::GetIO().Fonts)) return library->font(weight, size);
  return {ImGui::GetFont(), size};
}

void paint_shadow(ImDrawList& draw, ImVec2 min, ImVec2 max, const DropShadow& shadow, float corner_radius) {
  const auto shape = shadow_shape(min, max, shadow, corner_radius);
  if (!shape) return;
  // The blur is the width of ImGui's anti-aliasing fringe, drawn as a path so that a
  // square shadow is softened too.
  const float fringe = draw._FringeScale;
  // A blur of 12 widens a fringe of 1 to 12, while a blur below the current fringe never narrows
  // it.
  if (shape->blur > 0) draw._FringeScale = std::max(fringe, static_cast<float>(shape->blur));
  draw.PathRect(shape->min, shape->max, shape->radius);
  draw.PathFillConvex(to_imgui(shape->color));
  // The fringe belongs to the whole draw list, so it is put back at once, or every later shape
  // would get the soft edge.
  draw._FringeScale = fringe;
}

void paint_style_fill(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s) {
  // The gradient wins over the flat fill when a style has both.
  if (s.fill_gradient) {
    paint_gradient(draw, min, max, s);
  } else if (!is_transparent(s.fill)) {
    draw.AddRectFilled(min, max, to_imgui(s.fill), rounded_radius(s.corner_radius));
  }
}

// Later shapes cover earlier ones, hence shadow, fill, stroke. Content has to be drawn after this
// call.
void paint_style_frame(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s) {
  paint_shadow(draw, min, max, normal_shadow(s), s.corner_radius);
  paint_style_fill(draw, min, max, s);
  paint_stroke(draw, min, max, s.stroke_color, s.stroke_width, s.corner_radius);
}

Color32 paint_response_surface(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s,
                               const Response& response, bool selected) {
  const SurfaceLook look = surface_look(s, response, selected);
  const ImVec2 centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  // The surface scales about its centre: 100 by 40 at the origin with a factor of 1.1 spans
  // -5..105 by -2..42. Only the painting grows; the item's layout rectangle is untouched.
  const ImVec2 half{(max.x - min.x) * 0.5f * look.size_factor, (max.y - min.y) * 0.5f * look.size_factor};
  const ImVec2 smin{centre.x - half.x, centre.y - half.y};
  const ImVec2 smax{centre.x + half.x, centre.y + half.y};
  paint_shadow(draw, smin, smax, look.shadow, s.corner_radius);
  // The gradient belongs to rest alone; every other state shows its flat fill, or none if that is
  // transparent.
  if (look.state == SurfaceState::Rest && s.fill_gradient) {
    paint_gradient(draw, smin, smax, s);
  } else if (!is_transparent(look.fill)) {
    draw.AddRectFilled(smin, smax, to_imgui(look.fill), rounded_radius(s.corner_radius));
  }
  paint_stroke(draw, smin, smax, look.stroke_color, look.stroke_width, s.corner_radius);
  return look.text;
}

FontScope::FontScope(style::FontWeight weight, float size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Saved before the early return, since the destructor restores it even when no font was pushed.
  window_font_scale_ = window->FontWindowScale;
  const fonts::ScaledFont f = font_for(weight, size);
  if (f.font == nullptr) return;
  ImGui::PushFont(f.font);
  font_pushed_ = true;
  const float parent = window->ParentWindow != nullptr ? window->ParentWindow->FontWindowScale : 1.0f;
  // ImGui's text size is base size × window scale × parent window's scale, so the wanted size is
  // divided by the other two: size 15 with base 20 and parent scale 1.5 sets 0.5. The push must
  // come first because it sets the base size.
  ImGui::SetWindowFontScale(f.size / (GImGui->FontBaseSize * parent));
}

FontScope::~FontScope() {
  if (font_pushed_) ImGui::PopFont();
  // This acts on the current window, so the scope has to end in the window where it began.
  ImGui::SetWindowFontScale(window_font_scale_);
}

StyleScope::StyleScope(const ResolvedStyle& s) : font_(s.font_weight, s.font_size > 1 ? s.font_size : 1.0f) {
  const StyleVisuals v = visuals_of(s);
  const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  const WidgetVisuals& rest = disabled ? v.noninteractive : v.inactive;
  // Counts each push, so the destructor pops exactly as many colours as were pushed.
  auto colour = [this](ImGuiCol which, Color32 c) {
    ImGui::PushStyleColor(which, to_imgui(c));
    ++colours_;
  };
  // With a gradient the resting fill is left transparent, because styled_scope paints the gradient
  // under the widget and an opaque fill would hide it.
  const Color32 rest_fill = s.fill_gradient && !disabled ? theme::TRANSPARENT : rest.fill;
  // ImGui has one text colour for all states of a button, so the resting one stays on hover; the
  // same goes for the border's colour and width.
  colour(ImGuiCol_Text, rest.fg_stroke);
  colour(ImGuiCol_TextDisabled, v.noninteractive.fg_stroke);
  colour(ImGuiCol_Button, rest_fill);
  colour(ImGuiCol_ButtonHovered, v.hovered.fill);
  colour(ImGuiCol_ButtonActive, v.active.fill);
  colour(ImGuiCol_FrameBg, rest_fill);
  colour(ImGuiCol_FrameBgHovered, v.hovered.fill);
  colour(ImGuiCol_FrameBgActive, v.open.fill);
  colour(ImGuiCol_Border, rest.bg_stroke);
  colour(ImGuiCol_CheckMark, rest.fg_stroke);
  colour(ImGuiCol_SliderGrab, rest.fg_stroke);
  colour(ImGuiCol_SliderGrabActive, v.active.fg_stroke);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, v.inactive.radius);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, rest.bg_stroke_width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, v.button_padding);
  vars_ = 3;
  if (disabled) {
    // BeginDisabled has multiplied the alpha by its fading factor; pushing 1 replaces that
    // product. It is a fourth variable, so the count has to follow.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 1.0f);
    ++vars_;
  }
}

// The font member is destroyed after this body, so the style is undone in the reverse order of its
// construction.
StyleScope::~StyleScope() {
  ImGui::PopStyleVar(vars_);
  ImGui::PopStyleColor(colours_);
}

Response styled_frame(const ResolvedStyle& s, InnerMargin margin, const std::function<void()>& content) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const bool shadow = s.shadow_color.a != 0;
  const bool fill = has_fill(s);
  const bool stroke = s.stroke_width > 0;
  // The count must match the selects below, which take places in the same order: shadow, fill,
  // stroke. A missing part takes no place.
  const int places = int{shadow} + int{fill} + int{stroke};
  Places reserved(draw, places);

  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(add(start, ImVec2(margin.left, margin.top)));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  // The lower bound keeps the margins when the content is empty: start 100 with margins of 8 ends
  // at 116, and content reaching 150 ends at 158.
  const ImVec2 max{std::max(content_max.x, start.x + margin.left) + margin.right,
                   std::max(content_max.y, start.y + margin.top) + margin.bottom};
  ImGui::SetCursorScreenPos(start);
  // The layout sees one item covering the margins too, and the response below describes this item,
  // not the content's last widget.
  ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));

  int place = 0;
  if (shadow) {
    reserved.select(place++);
    paint_shadow(draw, start, max, normal_shadow(s), s.corner_radius);
  }
  if (fill) {
    reserved.select(place++);
    paint_style_fill(draw, start, max, s);
  }
  if (stroke) {
    reserved.select(place++);
    paint_stroke(draw, start, max, s.stroke_color, s.stroke_width, s.corner_radius);
  }
  reserved.finish();
  Response r = last_item_response();
  r.min = start;
  r.max = max;
  return r;
}

Response styled_scope(const ResolvedStyle& s, const std::function<Response()>& widget) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Whether the widget is hovered is known only after it ran, so a place is reserved if some
  // state's shadow is visible. An empty place draws nothing.
  const bool shadow = s.shadow_color.a != 0 || s.hover_shadow_color.a != 0 || s.selected_shadow_color.a != 0;
  const bool gradient = s.fill_gradient.has_value();
  Places reserved(draw, int{shadow} + int{gradient});
  Response response;
  {
    // The block ends the style and font before the painting; the response carries what is needed
    // out of it.
    StyleScope scope(s);
    response = widget();
  }
  int place = 0;
  if (shadow) {
    reserved.select(place++);
    const DropShadow look = response.enabled && response.hovered && s.hover_shadow_enabled ? hover_shadow(s)
                                                                                          : normal_shadow(s);
    // The widget's own rectangle moved by the offset: no spread.
    paint_shadow(draw, response.min, response.max, DropShadow{look.color, look.offset_x, look.offset_y, look.blur, 0},
                 s.corner_radius);
  }
  if (gradient) {
    reserved.select(place++);
    // A hovered widget fills itself with the pushed hover colour and a disabled one with its flat
    // fill, so the reserved place stays empty then.
    if (response.enabled && !response.hovered && !response.focused) paint_gradient(draw, response.min, response.max, s);
  }
  return response;
}

// The height is kept in the window's storage from frame to frame. A row of height 40 whose content
// last took 24 starts it 8 lower; on the first frame the default puts it at the top. Rows under
// the same id stack share the entry, so callers drawing several push an id.
void centred_row(ImVec2 size, const std::function<void()>& content) {
  const float width = std::max(size.x - 24.0f, 0.0f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID("##centred_row");
  // Centred on the height the content took on the frame before.
  const float last = storage->GetFloat(id, size.y);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + std::max((size.y - last) * 0.5f, 0.0f)));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  storage->SetFloat(id, ImGui::GetItemRectSize().y);
  ImGui::SetCursorScreenPos(start);
  // The row takes exactly this size in the layout, whatever the content's height; the width does
  // not clip the content.
  ImGui::Dummy(ImVec2(width, size.y));
}

// The same one-frame delay as in centred_row, for the width: 300 available and 100 taken last time
// start the content 100 to the right. The group itself is the layout item, and the stored entry is
// likewise shared under one id stack.
void centred_column(const std::function<void()>& content) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float available = ImGui::GetContentRegionAvail().x;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID("##centred_column");
  const float last = storage->GetFloat(id, available);
  ImGui::SetCursorScreenPos(ImVec2(start.x + std::max((available - last) * 0.5f, 0.0f), start.y));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  storage->SetFloat(id, ImGui::GetItemRectSize().x);
}

void caption_line(const ResolvedStyle& s, std::string_view text) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const fonts::ScaledFont f = font_for(s.font_weight, std::max(s.font_size * 11.0f / 15.0f, 1.0f));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Added before the font test, so the line keeps its height even when nothing can be drawn.
  ImGui::Dummy(ImVec2(w, 18));
  if (f.font == nullptr) return;
  const std::string shown = truncate_to_width(f.font, f.size, text, w);
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, pos, to_imgui(s.text_color), shown.c_str());
  // A differing byte length means the text was cut, and only then does the tooltip show it whole.
  // The hover test refers to the dummy, as AddText adds no item.
  if (shown.size() != text.size() && ImGui::IsItemHovered()) {
    // The length is passed because a string_view need not end in a null, and the fixed format
    // keeps percent signs in the text literal.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

// 0.456 gives "46%". Progress is not held to 0..1, so 1.5 gives "150%".
std::string progress_percent(float progress) {
  const float scaled = std::round(progress * 100.0f);
  long long value = 0;
  if (!std::isnan(scaled)) {
    value = static_cast<long long>(std::clamp(scaled, static_cast<float>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<float>(std::numeric_limits<std::int32_t>::max())));
    // As a float the upper limit rounds up to 2147483648, one too many, so the integer clamp
    // brings it back to 2147483647.
    value = std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  }
  return std::to_string(value) + "%";
}

void progress_header(float font_size, style::FontWeight weight, Color32 label_colour, Color32 value_colour,
                     float progress) {
  const fonts::ScaledFont f = font_for(weight, font_size);
  // Without a font nothing is drawn and no layout space is taken, unlike in caption_line.
  if (f.font == nullptr) return;
  const std::string label = i18n::translate("总进度");
  const std::string value = progress_percent(progress);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 label_size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, label.c_str());
  const ImVec2 value_size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, value.c_str());
  const float height = std::max(label_size.y, value_size.y);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Each text is centred in the taller one's height; the value ends at the right edge, so 30 wide
  // in 200 starts at 170.
  draw.AddText(f.font, f.size, ImVec2(pos.x, pos.y + (height - label_size.y) * 0.5f), to_imgui(label_colour), label.c_str());
  draw.AddText(f.font, f.size, ImVec2(pos.x + width - value_size.x, pos.y + (height - value_size.y) * 0.5f),
               to_imgui(value_colour), value.c_str());
  // AddText does not move the cursor, so this item reserves the line.
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace quillmar::widgets
