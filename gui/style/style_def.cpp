/*
 * Reads, writes, layers and applies style properties. The property list below is expanded for
 * writing, merging, counting and both reading forms, so these agree on keys and order;
 * ResolvedStyle::apply is spelled out by hand and has to be extended separately. JSON becomes a
 * sparse StyleOverride, overrides are merged or applied in turn, and apply_effects comes last,
 * since sizes and colours applied after it would miss scale and opacity.
 */
#include "gui/style/style_def.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "gui/style/style_class.h"

namespace quillmar::style {
namespace {

// The 26 properties in declaration order: stored key and member.
#define QUILLMAR_STYLE_PROPERTIES(X)                                                              \
  X("fill", fill) X("fillGradient", fill_gradient) X("fillGradientEnabled", fill_gradient_enabled) \
  X("textColor", text_color) X("strokeColor", stroke_color) X("strokeWidth", stroke_width)        \
  X("cornerRadius", corner_radius) X("fontSize", font_size) X("padding", padding)                 \
  X("boxSize", box_size) X("hoverFill", hover_fill) X("hoverText", hover_text)                    \
  X("selectedFill", selected_fill) X("selectedText", selected_text) X("playedText", played_text)  \
  X("fontWeight", font_weight) X("tagColor", tag_color) X("selectedTagColor", selected_tag_color) \
  X("rowHeight", row_height) X("interactionEnabled", interaction_enabled) X("highlight", highlight) \
  X("opacity", opacity) X("scale", scale) X("shadowColor", shadow_color)                           \
  X("shadowBlur", shadow_blur) X("shadowOffset", shadow_offset)

// Indexed by FontWeight. family builds on the same text, so a changed entry alters both the stored
// name and the font family name.
constexpr std::array<std::string_view, 5> kWeightNames = {"light", "regular", "medium", "semibold", "bold"};

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", text::json_kind(value), expected);
}

// J is nlohmann::json or nlohmann::ordered_json. The Color32 and float overloads have to stand
// above those for pairs and gradients, whose calls find only what is declared before them.
template <typename J>
J value_json(Color32 c) {
  return J::array({c.r, c.g, c.b, c.a});
}
// A float is written in its shortest single-precision form (0.1, not 0.10000000149011612).
template <typename J>
J value_json(float v) {
  // JSON has no NaN or infinity, so null takes their place.
  if (!std::isfinite(v)) return J(nullptr);
  // Whole numbers lose the fraction: 14.0 is written as 14. The bound keeps the cast well inside
  // the range of int64_t; larger values stay floating point.
  if (v == std::trunc(v) && std::fabs(v) < 1e15f) return J(static_cast<std::int64_t>(v));
  return J(std::stod(fmt::format("{}", v)));
}
template <typename J>
J value_json(bool v) {
  return J(v);
}
template <typename J>
J value_json(Vec2 v) {
  return J::array({value_json<J>(v.x), value_json<J>(v.y)});
}
template <typename J>
J value_json(FontWeight v) {
  return J(std::string(name_of(v)));
}
template <typename J>
J value_json(const Gradient& g) {
  J out = J::object();
  out["from"] = value_json<J>(g.from);
  out["to"] = value_json<J>(g.to);
  out["angle"] = value_json<J>(g.angle);
  return out;
}

// The pointer only selects the overload, because C++ cannot overload on the return type; it is
// passed as null and never read. Integers are accepted as well as fractions.
Result<float> read(const nlohmann::json& v, float*) {
  if (!v.is_number()) return err(invalid_type(v, "f32"));
  return v.get<float>();
}
Result<bool> read(const nlohmann::json& v, bool*) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
Result<Color32> read(const nlohmann::json& v, Color32*) { return color_from_json(v); }
Result<FontWeight> read(const nlohmann::json& v, FontWeight*) { return font_weight_from_json(v); }
Result<Vec2> read(const nlohmann::json& v, Vec2*) {
  if (!v.is_array()) return err(invalid_type(v, "a pair of numbers"));
  if (v.size() != 2) return err(fmt::format("invalid length {}, expected a pair of numbers", v.size()));
  auto x = read(v[0], static_cast<float*>(nullptr));
  if (!x) return std::unexpected(x.error());
  auto y = read(v[1], static_cast<float*>(nullptr));
  if (!y) return std::unexpected(y.error());
  return Vec2{*x, *y};
}
Result<Gradient> read(const nlohmann::json& v, Gradient*) {
  if (!v.is_object()) return err(invalid_type(v, "a gradient object"));
  Gradient g;
  // Presence is checked first because operator[] on a const object must not be given a missing
  // key. All three members are required; others are ignored.
  for (const char* key : {"from", "to", "angle"}) {
    if (!v.contains(key)) return err(fmt::format("missing field `{}`", key));
  }
  auto from = color_from_json(v["from"]);
  if (!from) return std::unexpected(from.error());
  auto to = color_from_json(v["to"]);
  if (!to) return std::unexpected(to.error());
  auto angle = read(v["angle"], static_cast<float*>(nullptr));
  if (!angle) return std::unexpected(angle.error());
  return Gradient{*from, *to, *angle};
}

template <typename T>
Result<void> read_property(const nlohmann::json& v, std::optional<T>& slot) {
  // Null leaves the slot as it was, which is unset in the fresh override being read.
  if (v.is_null()) return ok();
  auto value = read(v, static_cast<T*>(nullptr));
  if (!value) return std::unexpected(value.error());
  slot = *value;
  return ok();
}

// J decides the key order: ordered_json keeps the order of insertion, here declaration order,
// while json sorts its keys.
template <typename J>
J override_json(const StyleOverride& o) {
  J out = J::object();
#define QUILLMAR_WRITE(key, member) out[key] = o.member ? value_json<J>(*o.member) : J(nullptr);
  QUILLMAR_STYLE_PROPERTIES(QUILLMAR_WRITE)
#undef QUILLMAR_WRITE
  return out;
}

// Most colours are opaque and stay as they are; only the rest go through the table.
Color32 to_toolkit(Color32 c) { return c.a == 255 ? c : theme::premultiply(c); }

}  // namespace

std::string_view name_of(FontWeight weight) { return kWeightNames[static_cast<std::size_t>(weight)]; }

std::string family(FontWeight weight) { return "misans-" + std::string(name_of(weight)); }

// The index of the name found is the weight, so kWeightNames must keep the order of FontWeight.
Result<FontWeight> font_weight_from_json(const nlohmann::json& value) {
  auto name = variant_name(value);
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < kWeightNames.size(); ++i) {
    if (kWeightNames[i] == *name) return static_cast<FontWeight>(i);
  }
  return err(unknown_variant(*name, kWeightNames));
}

nlohmann::json color_to_json(Color32 color) { return value_json<nlohmann::json>(color); }

Result<Color32> color_from_json(const nlohmann::json& v) {
  if (!v.is_array()) return err(invalid_type(v, "an array of 4 integers 0..255"));
  if (v.size() != 4) return err(fmt::format("invalid length {}, expected an array of 4 integers", v.size()));
  std::uint8_t bytes[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& item = v[i];
    // Refuses 255.0 although it is whole, since the JSON library holds it as a floating-point
    // value.
    if (!item.is_number_integer()) return err(invalid_type(item, "u8"));
    // One type covers both the signed and the unsigned range, so the check below sees -1 as
    // negative and a huge unsigned value as huge, without wrapping.
    const auto n = item.is_number_unsigned() ? static_cast<long double>(item.get<std::uint64_t>())
                                             : static_cast<long double>(item.get<std::int64_t>());
    if (n < 0 || n > 255) return err(fmt::format("invalid value: {}, expected u8", text::json_kind(item)));
    bytes[i] = static_cast<std::uint8_t>(n);
  }
  return Color32{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// A merge can replace a value but not clear it, as unset properties in other are passed over. A
// font_size of 16 merged over a fill and a font_size of 14 leaves the fill and gives 16.
void StyleOverride::merge(const StyleOverride& other) {
#define QUILLMAR_MERGE(key, member) \
  if (other.member) member = other.member;
  QUILLMAR_STYLE_PROPERTIES(QUILLMAR_MERGE)
#undef QUILLMAR_MERGE
}

// Counts presence, not value: an opacity of 0 or a flag set to false counts.
std::size_t StyleOverride::set_count() const {
  std::size_t count = 0;
#define QUILLMAR_COUNT(key, member) count += member.has_value() ? 1 : 0;
  QUILLMAR_STYLE_PROPERTIES(QUILLMAR_COUNT)
#undef QUILLMAR_COUNT
  return count;
}

bool StyleOverride::is_empty() const { return set_count() == 0; }

nlohmann::ordered_json to_ordered_json(const StyleOverride& value) {
  return override_json<nlohmann::ordered_json>(value);
}
nlohmann::json to_json_value(const StyleOverride& value) { return override_json<nlohmann::json>(value); }

// Stops at the first bad property and returns its error, so a half-filled override never gets out.
Result<StyleOverride> style_override_from_json(const nlohmann::json& v) {
  StyleOverride o;
  if (v.is_object()) {
#define QUILLMAR_READ(key, member)                                       \
  if (const auto it = v.find(key); it != v.end()) {                      \
    if (auto read = read_property(*it, o.member); !read) return std::unexpected(read.error()); \
  }
    QUILLMAR_STYLE_PROPERTIES(QUILLMAR_READ)
#undef QUILLMAR_READ
    return o;
  }
  if (v.is_array()) {
    // kStyleOverrideKeyCount is a separate constant and has to grow with the property list, or a
    // full array would be refused here.
    if (v.size() > kStyleOverrideKeyCount) {
      return err(fmt::format("invalid length {}, expected at most {} elements in sequence", v.size(),
                             kStyleOverrideKeyCount));
    }
    // The position stands for the key: [null, null, null, [255, 0, 0, 255]] sets text_color alone,
    // at index 3. A shorter array leaves the rest unset.
    std::size_t index = 0;
#define QUILLMAR_READ_AT(key, member)                                                              \
  if (index < v.size()) {                                                                          \
    if (auto read = read_property(v[index], o.member); !read) return std::unexpected(read.error()); \
  }                                                                                                \
  ++index;
    QUILLMAR_STYLE_PROPERTIES(QUILLMAR_READ_AT)
#undef QUILLMAR_READ_AT
    return o;
  }
  return err(invalid_type(v, "a style override"));
}

// Unset properties keep what the defaults or earlier calls wrote, so the last override to set one
// wins. interaction_enabled has no member in ResolvedStyle and is not carried over.
void ResolvedStyle::apply(const StyleOverride& o) {
  auto limit = [](float v, float lo, float hi) { return std::min(std::max(v, lo), hi); };
  if (o.fill) fill = to_toolkit(*o.fill);
  if (o.fill_gradient) fill_gradient = *o.fill_gradient;
  // Runs after the gradient is set, so false removes this override's own gradient as well as an
  // inherited one; an unset flag removes nothing. A later override with true does not bring it
  // back, whereas true merged over false before applying keeps the gradient.
  if (o.fill_gradient_enabled == false) fill_gradient.reset();
  if (o.text_color) text_color = to_toolkit(*o.text_color);
  if (o.stroke_color) stroke_color = to_toolkit(*o.stroke_color);
  if (o.stroke_width) stroke_width = *o.stroke_width;
  if (o.corner_radius) corner_radius = *o.corner_radius;
  if (o.font_size) font_size = *o.font_size;
  if (o.padding) padding = *o.padding;
  if (o.box_size) box_size = *o.box_size;
  if (o.hover_fill) hover_fill = to_toolkit(*o.hover_fill);
  if (o.hover_text) hover_text = to_toolkit(*o.hover_text);
  if (o.selected_fill) selected_fill = to_toolkit(*o.selected_fill);
  if (o.selected_text) selected_text = to_toolkit(*o.selected_text);
  if (o.played_text) played_text = to_toolkit(*o.played_text);
  if (o.font_weight) font_weight = *o.font_weight;
  if (o.tag_color) tag_color = to_toolkit(*o.tag_color);
  if (o.selected_tag_color) selected_tag_color = to_toolkit(*o.selected_tag_color);
  if (o.row_height) row_height = *o.row_height;
  if (o.highlight) highlight = limit(*o.highlight, 0.0f, 1.0f);
  if (o.opacity) opacity = limit(*o.opacity, 0.0f, 1.0f);
  if (o.scale) scale = limit(*o.scale, 0.5f, 1.5f);
  if (o.shadow_color) shadow_color = to_toolkit(*o.shadow_color);
  if (o.shadow_blur) shadow_blur = limit(*o.shadow_blur, 0.0f, 64.0f);
  if (o.shadow_offset) shadow_offset = *o.shadow_offset;
}

void ResolvedStyle::apply_effects() {
  // Limited again because scale is a public member that can be set without apply.
  const float s = std::min(std::max(scale, 0.5f), 1.5f);
  // At a scale of 1.5, a font size of 14 becomes 21 and a padding of 8 by 4 becomes 12 by 6.
  // Shadow blur and offsets are not listed and keep their size.
  for (float* size : {&stroke_width, &corner_radius, &font_size, &padding.x, &padding.y, &box_size.x, &box_size.y,
                      &hover_stroke_width, &selected_stroke_width, &row_height}) {
    *size *= s;
  }
  const float o = std::min(std::max(opacity, 0.0f), 1.0f);
  // Named one by one, so a new colour member takes part in opacity only once it is added here.
  for (Color32* color : {&fill, &text_color, &stroke_color, &hover_fill, &hover_text, &hover_stroke,
                         &hover_shadow_color, &selected_fill, &selected_text, &played_text, &selected_stroke,
                         &selected_shadow_color, &tag_color, &selected_tag_color, &shadow_color, &pressed_fill,
                         &pressed_text, &pressed_stroke, &focus_fill, &focus_text, &focus_stroke, &disabled_fill,
                         &disabled_text, &disabled_stroke}) {
    *color = theme::scale_channels(*color, o);
  }
  if (fill_gradient) {
    for (Color32* end : {&fill_gradient->from, &fill_gradient->to}) {
      // Gradient ends are unmultiplied, so only alpha takes the opacity: 255 at 0.5 gives 127.5,
      // rounded to 128. The clamp keeps the result within what the cast can hold.
      end->a = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(end->a) * o), 0.0f, 255.0f));
    }
  }
}

}  // namespace quillmar::style
