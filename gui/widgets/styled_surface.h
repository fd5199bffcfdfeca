#pragma once
// Styled surfaces: a resolved style turned into pixels. Either ImGui's own widgets take the
// style (colours per state, font, stroke, radius, padding), or the parts ImGui cannot draw
// itself are painted here: gradient fills, soft shadows, the state surfaces of custom
// widgets, and styled frames around any content, whose shadow and fill lie under it.
//
// Radii: gradient meshes and ImGui's own widgets take the style's corner radius truncated
// to 0..255; flat fills, strokes and shadows take it rounded. A custom widget's state is
// chosen in the order disabled, selected, hovered, keyboard focus, rest.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "gui/style/font_atlas.h"
#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::widgets {

using style::ResolvedStyle;
using theme::Color32;

std::uint8_t rounded_radius(float corner_radius);
std::uint8_t truncated_radius(float corner_radius);

struct DropShadow {
  Color32 color;  // toolkit colour
  std::int8_t offset_x = 0;
  std::int8_t offset_y = 0;
  std::uint8_t blur = 0;
  std::uint8_t spread = 0;
  bool operator==(const DropShadow&) const = default;
};
// The colour as is, blur rounded to 0..255, offsets rounded to −128..127, no spread.
DropShadow style_shadow(Color32 color, float blur, style::Vec2 offset);
DropShadow normal_shadow(const ResolvedStyle& s);
DropShadow hover_shadow(const ResolvedStyle& s);
DropShadow selected_shadow(const ResolvedStyle& s);

// What `paint_shadow` draws: none when the colour's alpha is 0.
struct ShadowShape {
  ImVec2 min;
  ImVec2 max;
  std::uint8_t radius = 0;
  Color32 color;
  std::uint8_t blur = 0;
};
std::optional<ShadowShape> shadow_shape(ImVec2 min, ImVec2 max, const DropShadow& shadow, float corner_radius);

// One interaction state's look for ImGui's own widgets.
struct WidgetVisuals {
  float bg_stroke_width = 0;
  Color32 bg_stroke;
  float fg_stroke_width = 0;
  Color32 fg_stroke;  // the text and glyph colour
  Color32 fill;       // also the weak fill
  std::uint8_t radius = 0;
  std::optional<float> expansion;  // none: left as it was
};
struct StyleVisuals {
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  float font_size = 1;
  style::FontWeight font_weight = style::FontWeight::Regular;
  ImVec2 button_padding;
};
StyleVisuals visuals_of(const ResolvedStyle& s);

std::pair<Color32, Color32> gradient_colors(const style::Gradient& gradient);
ResolvedStyle multiply_style_fill(const ResolvedStyle& s, float k);
bool has_fill(const ResolvedStyle& s);

// The look of a custom widget in its state.
enum class SurfaceState : std::uint8_t { Disabled, Selected, Hovered, Focused, Rest };
struct SurfaceLook {
  SurfaceState state = SurfaceState::Rest;
  Color32 fill;
  Color32 text;
  Color32 stroke_color;
  float stroke_width = 0;
  float size_factor = 1;
  DropShadow shadow;
};
// What ImGui says of a widget this frame.
struct Response {
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
  bool hovered = false;
  bool focused = false;
  bool clicked = false;
};
// The last item ImGui added, as a response.
Response last_item_response();
SurfaceLook surface_look(const ResolvedStyle& s, const Response& response, bool selected);

// ImGui's widgets and texts take the font of the weight at the size for as long as the
// scope lives.
class FontScope {
 public:
  FontScope(style::FontWeight weight, float size);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  float window_font_scale_ = 1;
  bool font_pushed_ = false;
};

// Applies a style to ImGui's own widgets for as long as the scope lives; everything is
// restored at its end. Inside a disabled block the widgets wear the style's disabled
// colours as they are, without ImGui's own fading.
class StyleScope {
 public:
  explicit StyleScope(const ResolvedStyle& s);
  ~StyleScope();
  StyleScope(const StyleScope&) = delete;
  StyleScope& operator=(const StyleScope&) = delete;

 private:
  int colours_ = 0;
  int vars_ = 0;
  FontScope font_;
};

// The font of the weight at the size, from the fonts the context draws with.
fonts::ScaledFont font_for(style::FontWeight weight, float size);

void paint_shadow(ImDrawList& draw, ImVec2 min, ImVec2 max, const DropShadow& shadow, float corner_radius);
void paint_style_fill(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s);
void paint_style_frame(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s);
// Paints the surface of the widget's state and returns that state's text colour.
Color32 paint_response_surface(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s,
                               const Response& response, bool selected);

struct InnerMargin {
  std::int8_t left = 0;
  std::int8_t right = 0;
  std::int8_t top = 0;
  std::int8_t bottom = 0;
};
// Runs `content` inside a frame wearing the style: shadow and fill under the content, the
// stroke around it. Returns the frame's rectangle.
Response styled_frame(const ResolvedStyle& s, InnerMargin margin, const std::function<void()>& content);
// Runs `widget` (which adds one ImGui widget and returns `last_item_response()`) with the
// style applied, its shadow and gradient under it.
Response styled_scope(const ResolvedStyle& s, const std::function<Response()>& widget);

// Frame contents.
void centred_row(ImVec2 size, const std::function<void()>& content);
void centred_column(const std::function<void()>& content);
void caption_line(const ResolvedStyle& s, std::string_view text);
void progress_header(float font_size, style::FontWeight weight, Color32 label_colour, Color32 value_colour,
                     float progress);
// p × 100 rounded half away from zero (NaN is 0, saturating), with "%".
std::string progress_percent(float progress);

}  // namespace quillmar::widgets
