#pragma once
// The value types of the style system: a sparse `StyleOverride` that layers are made of, the
// complete `ResolvedStyle` of one widget, `Gradient` and `FontWeight`; layering (merge),
// equality, applying an override onto a resolved style and folding scale and opacity.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"
#include "gui/style/theme_color.h"

namespace quillmar::style {

using theme::Color32;

enum class FontWeight : std::uint8_t { Light, Regular, Medium, Semibold, Bold };

// The toolkit font family of the embedded font of that weight ("misans-regular", …).
std::string family(FontWeight weight);
std::string_view name_of(FontWeight weight);
Result<FontWeight> font_weight_from_json(const nlohmann::json& value);

struct Vec2 {
  float x = 0;
  float y = 0;
  bool operator==(const Vec2&) const = default;  // numeric: 0 == -0, NaN never equal
};

// A two-colour linear fill; both ends unmultiplied, the angle in degrees (0 runs left to
// right, 90 top to bottom).
struct Gradient {
  Color32 from;
  Color32 to;
  float angle = 0;
  bool operator==(const Gradient&) const = default;
};

// Every property optional; declaration order is the written key order, the positional
// form's order and the order merge and apply visit.
struct StyleOverride {
  std::optional<Color32> fill;
  std::optional<Gradient> fill_gradient;
  std::optional<bool> fill_gradient_enabled;
  std::optional<Color32> text_color;
  std::optional<Color32> stroke_color;
  std::optional<float> stroke_width;
  std::optional<float> corner_radius;
  std::optional<float> font_size;
  std::optional<Vec2> padding;
  std::optional<Vec2> box_size;
  std::optional<Color32> hover_fill;
  std::optional<Color32> hover_text;
  std::optional<Color32> selected_fill;
  std::optional<Color32> selected_text;
  std::optional<Color32> played_text;
  std::optional<FontWeight> font_weight;
  std::optional<Color32> tag_color;
  std::optional<Color32> selected_tag_color;
  std::optional<float> row_height;
  std::optional<bool> interaction_enabled;
  std::optional<float> highlight;
  std::optional<float> opacity;
  std::optional<float> scale;
  std::optional<Color32> shadow_color;
  std::optional<float> shadow_blur;
  std::optional<Vec2> shadow_offset;

  // Every property set in `other` replaces this one's.
  void merge(const StyleOverride& other);
  bool is_empty() const;
  // How many properties are set.
  std::size_t set_count() const;
  bool operator==(const StyleOverride&) const = default;
};

inline constexpr std::size_t kStyleOverrideKeyCount = 26;

// Text form: every key in declaration order, null where unset.
nlohmann::ordered_json to_ordered_json(const StyleOverride& value);
// Value form (inside theme documents): the same keys, in ascending byte order.
nlohmann::json to_json_value(const StyleOverride& value);
// An object (keys optional, null = unset, unknown keys skipped) or the positional array.
// Repeated keys are refused earlier, by the strict text pass.
Result<StyleOverride> style_override_from_json(const nlohmann::json& value);

// Colour [r, g, b, a] of integers 0..255, unmultiplied.
nlohmann::json color_to_json(Color32 color);
Result<Color32> color_from_json(const nlohmann::json& value);

struct ResolvedStyle {
  std::optional<Gradient> fill_gradient;
  Color32 fill{0, 0, 0, 0};
  Color32 text_color{200, 200, 200, 255};
  Color32 stroke_color{60, 60, 60, 255};
  float stroke_width = 0;
  float corner_radius = 4;
  float font_size = 14;
  Vec2 padding{8, 4};
  Vec2 box_size{0, 0};
  Color32 hover_fill{50, 50, 50, 255};
  Color32 hover_text{255, 255, 255, 255};
  Color32 hover_stroke{60, 60, 60, 255};
  float hover_stroke_width = 0;
  Color32 hover_shadow_color{0, 0, 0, 0};
  float hover_shadow_blur = 0;
  Vec2 hover_shadow_offset{0, 0};
  Color32 selected_fill{46, 78, 126, 255};
  Color32 selected_text{255, 255, 255, 255};
  Color32 played_text{245, 200, 66, 255};
  Color32 selected_stroke{60, 60, 60, 255};
  float selected_stroke_width = 0;
  Color32 selected_shadow_color{0, 0, 0, 0};
  float selected_shadow_blur = 0;
  Vec2 selected_shadow_offset{0, 0};
  Color32 tag_color{224, 231, 234, 255};
  Color32 selected_tag_color{0, 0, 0, 0};
  float row_height = 30;
  float highlight = 0;
  float opacity = 1;
  float scale = 1;
  float hover_scale = 1;
  float selected_scale = 1;
  Color32 shadow_color{0, 0, 0, 0};
  float shadow_blur = 0;
  Vec2 shadow_offset{0, 0};
  Color32 pressed_fill{42, 42, 42, 255};
  Color32 pressed_text{255, 255, 255, 255};
  Color32 pressed_stroke{80, 80, 80, 255};
  Color32 focus_fill{50, 50, 50, 255};
  Color32 focus_text{255, 255, 255, 255};
  Color32 focus_stroke{110, 168, 254, 255};
  Color32 disabled_fill{32, 32, 32, 255};
  Color32 disabled_text{120, 120, 120, 255};
  Color32 disabled_stroke{50, 50, 50, 255};
  bool hover_shadow_enabled = false;
  bool selected_shadow_enabled = false;
  FontWeight font_weight = FontWeight::Regular;

  // Writes what the override sets (colours premultiplied; highlight and opacity limited to
  // 0..1, scale to 0.5..1.5, shadow blur to 0..64).
  void apply(const StyleOverride& override_);
  // Folds scale into sizes and opacity into colours; a second call folds them again.
  void apply_effects();
  bool operator==(const ResolvedStyle&) const = default;
};

}  // namespace quillmar::style
