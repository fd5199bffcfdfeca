// Resolution of one element's style through the registry's layers, with the colours of
// its hover, selected, pressed, focus and disabled looks. It runs for every styled widget
// on every frame: plain values, table lookups, no allocation.
#include "gui/style/style_resolve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "gui/style/style_registry.h"

namespace quillmar::style {
namespace {

// Rounded half away from zero and limited to 0..255. Derived colours round several
// channels per element per frame; after the limit, the truncated value and the exact
// fraction (x − trunc x is exact below 2^23) give what std::round gives, without its call.
std::uint8_t channel(float value) {
  const float x = std::clamp(value, 0.0f, 255.0f);
  const auto whole = static_cast<int>(x);
  return static_cast<std::uint8_t>(x - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

}  // namespace

namespace registry {
namespace {

constexpr float kMinimumContrast = 3.0f;
constexpr int kSearchSteps = 10;
constexpr Color32 kDarkOnColor{0x17, 0x19, 0x1c, 255};
constexpr Color32 kLightOnColor{0xf7, 0xf9, 0xfa, 255};

// Channel byte → linear light. Every styled element on every frame measures contrasts
// (the disabled text search up to a dozen times), so the 256 values are made once.
float linear(std::uint8_t c) {
  static const auto table = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const float v = static_cast<float>(i) / 255.0f;
      t[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table[c];
}

float luminance(Color32 c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); }

// Opaque; each of red, green and blue t × a + (1 − t) × b, rounded.
Color32 mix(Color32 a, Color32 b, float t) {
  return {channel(static_cast<float>(a.r) * t + static_cast<float>(b.r) * (1 - t)),
          channel(static_cast<float>(a.g) * t + static_cast<float>(b.g) * (1 - t)),
          channel(static_cast<float>(a.b) * t + static_cast<float>(b.b) * (1 - t)), 255};
}

float ratio(float la, float lb) { return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f); }

// The bisection's shares are k / 1024, so t × a + (1 − t) × b is exact in single precision
// and its rounding (halves up, all values positive) is exact in integers: the same colour
// as `mix`, without a rounding call per channel and step.
constexpr int kShareOne = 1 << kSearchSteps;
Color32 mix_share(Color32 a, Color32 b, int share) {
  auto one = [share](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>((share * x + (kShareOne - share) * y + kShareOne / 2) >> kSearchSteps);
  };
  return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), 255};
}

}  // namespace

float contrast_ratio(Color32 a, Color32 b) { return ratio(luminance(a), luminance(b)); }

Color32 on_color(Color32 background) {
  return contrast_ratio(kDarkOnColor, background) >= contrast_ratio(kLightOnColor, background) ? kDarkOnColor
                                                                                               : kLightOnColor;
}

namespace {

Color32 search_disabled_text(Color32 text, Color32 background) {
  const float lb = luminance(background);
  const Color32 blend = mix(text, background, 0.54f);
  if (ratio(luminance(blend), lb) >= kMinimumContrast) return blend;
  const Color32 target = on_color(background);
  int low = 0;
  int high = kShareOne;
  for (int step = 0; step < kSearchSteps; ++step) {
    const int mid = (low + high) / 2;
    (ratio(luminance(mix_share(target, blend, mid)), lb) >= kMinimumContrast ? high : low) = mid;
  }
  return mix_share(target, blend, high);
}

// The search is a pure function of two colours, and a frame asks for the same few pairs
// (each class's text over its disabled fill) every time: the answers of each thread's
// recent pairs are kept, so a steady frame searches nothing.
struct DisabledTextMemo {
  static constexpr int kSlotBits = 12;
  struct Slot {
    std::uint64_t key = 0;  // 0: empty (a real key has bit 48 set)
    Color32 value;
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots{};
};

std::uint64_t rgb_key(Color32 text, Color32 background) {
  auto rgb = [](Color32 c) {
    return static_cast<std::uint64_t>(c.r) << 16 | static_cast<std::uint64_t>(c.g) << 8 | c.b;
  };
  return std::uint64_t{1} << 48 | rgb(text) << 24 | rgb(background);
}

}  // namespace

Color32 disabled_text(Color32 text, Color32 background) {
  // Made on a thread's first call, so that threads that never style anything pay nothing.
  thread_local std::unique_ptr<DisabledTextMemo> memo;
  if (!memo) memo = std::make_unique<DisabledTextMemo>();
  const std::uint64_t key = rgb_key(text, background);
  auto& slot = memo->slots[(key * 0x9E3779B97F4A7C15ull) >> (64 - DisabledTextMemo::kSlotBits)];
  if (slot.key != key) slot = {key, search_disabled_text(text, background)};
  return slot.value;
}

}  // namespace registry

namespace {

using CC = ComponentClass;
using IS = InteractionState;

constexpr float kHoverLightenFactor = 0.94f;
constexpr float kHoverLightenOffset = 15.3f;
constexpr std::uint8_t kAccentHoverAlpha = 28;
constexpr float kDisabledFillShare = 0.44f;
constexpr float kHighlightTint = 0.35f;
constexpr float kStateScaleMin = 0.8f;
constexpr float kStateScaleMax = 1.2f;
constexpr float kMinimumFontSize = 1.0f;

// Icon-sized controls keep their size when the user picks a larger or smaller text size.
bool keeps_font_size(CC component) {
  switch (component) {
    case CC::ToolbarSearchHistoryButton:
    case CC::ToolbarSearchIcon:
    case CC::ToolbarActionButton:
    case CC::PlayerButton:
    case CC::PlayerTransportIcon:
      return true;
    default:
      return false;
  }
}

bool reads_at_header_size(Page page) {
  return page == Page::Main || page == Page::Settings || page == Page::Editor || page == Page::Translate;
}

static_assert(std::is_trivially_destructible_v<ResolvedStyle>, "state looks live in plain storage");

// What resolution asks about a class, in one row per class instead of a switch per question.
struct ClassFacts {
  std::optional<CC> parent;
  BaseClass base;
  std::optional<bool> control;
  bool keeps_font_size;
};

const ClassFacts& class_facts(CC component) {
  static const auto table = [] {
    std::array<ClassFacts, kComponentClassCount> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto c = static_cast<CC>(i);
      t[i] = {parent_class_of(c), base_class_of(c), control_kind_of(c), keeps_font_size(c)};
    }
    return t;
  }();
  return table[static_cast<std::size_t>(component)];
}

// Properties that change the look of a state's fill.
bool sets_fill_look(const StyleOverride& o) {
  return o.fill || o.fill_gradient || o.fill_gradient_enabled || o.highlight || o.opacity;
}
bool sets_visual(const StyleOverride& o) {
  return sets_fill_look(o) || o.text_color || o.stroke_color || o.stroke_width;
}
bool disables_interaction(const StyleOverride* o) { return o != nullptr && o->interaction_enabled == false; }

float state_scale(const StyleOverride& o) { return std::clamp(o.scale.value_or(1.0f), kStateScaleMin, kStateScaleMax); }

// The controls' hover fill: a little lighter or darker than the plain fill, whichever reads
// better with the text; the accent, faintly, over a transparent fill.
// The element's look without any state: the four fields of the layered style, with effects
// folded in, that the state looks fall back to.
struct PlainLook {
  Color32 fill;
  Color32 text_color;
  Color32 stroke_color;
  float stroke_width;
};

Color32 control_hover_fill(const PlainLook& plain, Color32 accent) {
  const Color32 fill = plain.fill;
  if (fill.a == 0) {
    const Color32 a = theme::unmultiply(accent);
    return theme::premultiply({a.r, a.g, a.b, kAccentHoverAlpha});
  }
  auto candidate = [&](float offset) {
    return Color32{channel(static_cast<float>(fill.r) * kHoverLightenFactor + offset),
                   channel(static_cast<float>(fill.g) * kHoverLightenFactor + offset),
                   channel(static_cast<float>(fill.b) * kHoverLightenFactor + offset), 255};
  };
  const Color32 lighter = candidate(kHoverLightenOffset);
  const Color32 darker = candidate(0);
  const Color32 chosen = registry::contrast_ratio(lighter, plain.text_color) >=
                                 registry::contrast_ratio(darker, plain.text_color)
                             ? lighter
                             : darker;
  if (fill.a == 255) return chosen;
  return theme::premultiply({chosen.r, chosen.g, chosen.b, fill.a});
}

// Effects at scale 1 and opacity 1 change nothing; most elements have neither, and
// folding them touches every size and colour.
void fold_effects(ResolvedStyle& style) {
  if (style.scale != 1.0f || style.opacity != 1.0f) style.apply_effects();
}

// What an explicit state override adds to the requested state's main fields.
void take_state_geometry(ResolvedStyle& out, const ResolvedStyle& surface) {
  out.fill_gradient = surface.fill_gradient;
  out.corner_radius = surface.corner_radius;
  out.font_size = surface.font_size;
  out.padding = surface.padding;
  out.box_size = surface.box_size;
  out.font_weight = surface.font_weight;
  out.tag_color = surface.tag_color;
  out.selected_tag_color = surface.selected_tag_color;
  out.played_text = surface.played_text;
  out.row_height = surface.row_height;
  out.highlight = surface.highlight;
  out.opacity = surface.opacity;
  out.shadow_color = surface.shadow_color;
  out.shadow_blur = surface.shadow_blur;
  out.shadow_offset = surface.shadow_offset;
}

}  // namespace

ResolvedStyle StyleRegistry::resolve_interaction_surface(Color32 accent, const ResolvedStyle& base,
                                                         const StyleOverride& state_override) {
  ResolvedStyle surface = base;
  // The state's highlight and scale are not part of its surface: the highlight tints below
  // and is set last, the scale goes back to the base's before the effects fold.
  surface.apply(state_override);
  surface.scale = base.scale;
  const float h = std::clamp(state_override.highlight.value_or(0.0f), 0.0f, 1.0f);
  if (h > 0) {
    // The tint starts from the base fill, not from a fill the override just set.
    const float t = std::min(kHighlightTint * h, 1.0f);
    const Color32 from = base.fill;
    const std::uint8_t alpha = from.a != 0 ? from.a : channel(static_cast<float>(accent.a) * t);
    if (alpha == 0) {
      surface.fill = theme::TRANSPARENT;
    } else {
      auto tint = [t](std::uint8_t a, std::uint8_t b) {
        return channel(static_cast<float>(a) * t + static_cast<float>(b) * (1 - t));
      };
      surface.fill =
          theme::premultiply({tint(accent.r, from.r), tint(accent.g, from.g), tint(accent.b, from.b), alpha});
    }
  }
  fold_effects(surface);
  surface.highlight = h;
  return surface;
}

namespace {

using StateLayers = StyleRegistry::StateLayers;

// Every state layer of one element, each looked up once (the default state has none).
struct ElementStateLayers {
  StateLayers hover;
  StateLayers pressed;
  StateLayers selected;
  StateLayers focus;
  StateLayers disabled;

  bool any() const {
    return hover.interaction != nullptr || pressed.interaction != nullptr || selected.interaction != nullptr ||
           focus.interaction != nullptr || disabled.interaction != nullptr;
  }
  const StateLayers& of(IS s) const {
    switch (s) {
      case IS::Hover: return hover;
      case IS::Selected: return selected;
      case IS::Pressed: return pressed;
      case IS::Focus: return focus;
      default: return disabled;
    }
  }
};

ElementStateLayers element_state_layers(const StyleRegistry& r, Page page, CC component, const ClassFacts& facts) {
  const bool control = facts.control.has_value();
  return {r.state_layers(page, component, facts.parent, control, IS::Hover),
          r.state_layers(page, component, facts.parent, control, IS::Pressed),
          r.state_layers(page, component, facts.parent, control, IS::Selected),
          r.state_layers(page, component, facts.parent, control, IS::Focus),
          r.state_layers(page, component, facts.parent, control, IS::Disabled)};
}

// 1. The layered style: defaults, then every preset layer, then every user layer; within a
// class-keyed table the parent's entry before the class's own. Then the text-size offset.
ResolvedStyle layered_style(const StyleRegistry& r, Page page, CC component, const ClassFacts& facts) {
  const std::optional<CC> parent = facts.parent;
  const BaseClass base = facts.base;
  const ResolvedStyle* base_style = r.base_defaults.find(base);
  ResolvedStyle out = base_style ? *base_style : ResolvedStyle{};
  auto layer = [&out](const StyleOverride* o) {
    if (o != nullptr) out.apply(*o);
  };
  auto class_layer = [&](const StyleTable<CC, StyleOverride>& table) {
    if (parent) layer(table.find(*parent));
    layer(table.find(component));
  };
  auto page_class_layer = [&](const StyleTable<PageClassKey, StyleOverride>& table) {
    if (parent) layer(table.find({page, *parent}));
    layer(table.find({page, component}));
  };
  class_layer(r.class_defaults);
  layer(r.preset_global_base.find(base));
  class_layer(r.preset_global_class);
  layer(r.preset_page_base.find({page, base}));
  page_class_layer(r.preset_page_class);
  layer(r.global_base.find(base));
  class_layer(r.global_class);
  layer(r.page_base.find({page, base}));
  page_class_layer(r.page_class);
  if (!facts.keeps_font_size) {
    // As fmax: a size that is not a number gives the floor. In the main window, the
    // settings and the batch editor and translation windows no word is drawn smaller than
    // the list's column titles, whatever size a theme gives it.
    const float size = out.font_size + r.font_size_offset;
    const float header = r.theme.list_header_font_size + r.font_size_offset;
    const float floor = reads_at_header_size(page) && header > kMinimumFontSize ? header : kMinimumFontSize;
    out.font_size = size >= floor ? size : floor;
  }
  return out;
}

// 2-4. Controls take their state colours from the control defaults of their kind; the
// player's buttons and the settings navigation keep their layered selected look.
void take_control_defaults(ResolvedStyle& out, const StyleRegistry& r, CC component, std::optional<bool> control) {
  const Color32 layered_selected_fill = out.selected_fill;
  const Color32 layered_selected_text = out.selected_text;
  if (control) {
    if (const ResolvedStyle* defaults = r.control_defaults.find(*control)) {
      out.hover_fill = defaults->hover_fill;
      out.hover_text = defaults->hover_text;
      out.hover_stroke = defaults->hover_stroke;
      out.hover_stroke_width = defaults->hover_stroke_width;
      out.selected_fill = defaults->selected_fill;
      out.selected_text = defaults->selected_text;
      out.selected_stroke = defaults->selected_stroke;
      out.selected_stroke_width = defaults->selected_stroke_width;
      out.pressed_fill = defaults->pressed_fill;
      out.pressed_text = defaults->pressed_text;
      out.pressed_stroke = defaults->pressed_stroke;
      out.focus_stroke = defaults->focus_stroke;
      out.disabled_fill = defaults->disabled_fill;
      out.disabled_text = defaults->disabled_text;
      out.disabled_stroke = defaults->disabled_stroke;
      // A focused field keeps its own surface; a focused button takes the defaults'.
      out.focus_fill = *control ? out.fill : defaults->focus_fill;
      out.focus_text = *control ? out.text_color : defaults->focus_text;
    }
  }
  if (component == CC::PlayerButton) {
    out.selected_fill = layered_selected_fill;
    out.selected_text = layered_selected_text;
    out.selected_stroke = out.stroke_color;
    out.selected_stroke_width = out.stroke_width;
  } else if (component == CC::SettingsNavItem) {
    out.selected_fill = layered_selected_fill;
    out.selected_text = layered_selected_text;
  }
}

// 6. Derived state colours: the controls' hover fill; for everything else, state looks
// made from the plain look, the disabled ones blended toward the panel.
void derive_state_colours(ResolvedStyle& out, const StyleRegistry& r, const PlainLook& plain, CC component,
                          std::optional<bool> control) {
  if (control) {
    out.hover_fill = control_hover_fill(plain, r.effective_accent);
  } else {
    out.hover_stroke = out.stroke_color;
    out.selected_stroke = out.stroke_color;
    out.hover_stroke_width = out.stroke_width;
    out.selected_stroke_width = out.stroke_width;
    out.pressed_fill = out.hover_fill;
    out.pressed_text = out.hover_text;
    out.pressed_stroke = out.hover_stroke;
    out.focus_fill = out.fill;
    out.focus_text = out.text_color;
    out.focus_stroke = out.stroke_color;
    const ResolvedStyle* panel = r.base_defaults.find(BaseClass::Panel);
    const Color32 panel_fill = panel ? panel->fill : ResolvedStyle{}.fill;
    out.disabled_fill = {channel(kDisabledFillShare * out.fill.r + (1 - kDisabledFillShare) * panel_fill.r),
                         channel(kDisabledFillShare * out.fill.g + (1 - kDisabledFillShare) * panel_fill.g),
                         channel(kDisabledFillShare * out.fill.b + (1 - kDisabledFillShare) * panel_fill.b), 255};
    out.disabled_text = registry::disabled_text(out.text_color, out.disabled_fill);
    out.disabled_stroke = registry::disabled_text(out.stroke_color, out.disabled_fill);
  }
  if (component != CC::ToolbarActionButton) {
    out.hover_text = plain.text_color;
    out.hover_stroke = plain.stroke_color;
    out.hover_stroke_width = plain.stroke_width;
  }
}

// The surface of a state override over the layered style, made at most once per call: the
// hover, selected and requested-state steps usually ask for the same one.
// (Plain storage: an empty optional of it would still be cleared on every call.)
class StateSurface {
 public:
  StateSurface(Color32 accent, const ResolvedStyle* layered) : accent_(accent), layered_(layered) {}
  StateSurface(const StateSurface&) = delete;
  StateSurface& operator=(const StateSurface&) = delete;

  const ResolvedStyle& of(const StyleOverride& o) {
    if (made_for_ != &o) {
      surface_ = new (storage_) ResolvedStyle(StyleRegistry::resolve_interaction_surface(accent_, *layered_, o));
      made_for_ = &o;
    }
    return *surface_;
  }

 private:
  Color32 accent_;
  const ResolvedStyle* layered_;
  alignas(ResolvedStyle) unsigned char storage_[sizeof(ResolvedStyle)];
  const ResolvedStyle* surface_ = nullptr;
  const StyleOverride* made_for_ = nullptr;
};

// 7. Hover from the state layers.
void apply_hover_layers(ResolvedStyle& out, const PlainLook& plain, const StateLayers& hover, CC component,
                        StateSurface& surface) {
  if (disables_interaction(hover.interaction)) {
    out.hover_fill = plain.fill;
    out.hover_text = plain.text_color;
    out.hover_stroke = plain.stroke_color;
    out.hover_stroke_width = plain.stroke_width;
    out.hover_shadow_enabled = false;
    out.hover_scale = 1;
  } else if (const StyleOverride* visual = hover.visual; visual != nullptr && sets_visual(*visual)) {
    const ResolvedStyle& look = surface.of(*visual);
    if (sets_fill_look(*visual)) out.hover_fill = look.fill;
    if (visual->text_color) out.hover_text = look.text_color;
    if (visual->stroke_color) out.hover_stroke = look.stroke_color;
    if (visual->stroke_width) out.hover_stroke_width = look.stroke_width;
  }
  if (component != CC::ToolbarActionButton) {
    out.hover_shadow_enabled = false;
    out.hover_scale = 1;
  }
}

// 8. Selected from the state layers.
void apply_selected_layers(ResolvedStyle& out, const PlainLook& plain, const StateLayers& selected,
                           StateSurface& surface) {
  if (disables_interaction(selected.interaction)) {
    out.selected_fill = plain.fill;
    out.selected_text = plain.text_color;
    out.selected_stroke = plain.stroke_color;
    out.selected_stroke_width = plain.stroke_width;
    out.selected_shadow_enabled = false;
    out.selected_scale = 1;
  } else if (const StyleOverride* visual = selected.visual) {
    out.selected_scale = state_scale(*visual);
    // Anything set besides the interaction switch and the scale gives a selected look.
    const std::size_t switches = (visual->interaction_enabled ? 1 : 0) + (visual->scale ? 1 : 0);
    if (visual->set_count() > switches) {
      const ResolvedStyle& look = surface.of(*visual);
      out.selected_fill = look.fill;
      out.selected_text = look.text_color;
      out.selected_stroke = look.stroke_color;
      out.selected_stroke_width = look.stroke_width;
      out.selected_shadow_color = look.shadow_color;
      out.selected_shadow_blur = look.shadow_blur;
      out.selected_shadow_offset = look.shadow_offset;
      out.selected_shadow_enabled = true;
    }
  }
}

// The colours of the pressed, focus and disabled looks.
struct StateColors {
  IS state;
  Color32 ResolvedStyle::*fill;
  Color32 ResolvedStyle::*text;
  Color32 ResolvedStyle::*stroke;
};
constexpr StateColors kStateColors[] = {
    {IS::Pressed, &ResolvedStyle::pressed_fill, &ResolvedStyle::pressed_text, &ResolvedStyle::pressed_stroke},
    {IS::Focus, &ResolvedStyle::focus_fill, &ResolvedStyle::focus_text, &ResolvedStyle::focus_stroke},
    {IS::Disabled, &ResolvedStyle::disabled_fill, &ResolvedStyle::disabled_text, &ResolvedStyle::disabled_stroke},
};

// 9. Pressed, focus and disabled from the state layers.
void apply_other_state_layers(ResolvedStyle& out, const ResolvedStyle* layered, const ElementStateLayers& layers) {
  for (const auto& colors : kStateColors) {
    if (const StyleOverride* visual = layers.of(colors.state).visual) {
      ResolvedStyle look = *layered;
      look.apply(*visual);
      fold_effects(look);
      out.*colors.fill = look.fill;
      out.*colors.text = look.text_color;
      out.*colors.stroke = look.stroke_color;
    }
  }
}

// 11. The requested state's look in the main fields.
void show_requested_state(ResolvedStyle& out, IS state, const ElementStateLayers& layers, StateSurface& surface) {
  switch (state) {
    case IS::Default:
      return;
    case IS::Hover: {
      out.fill = out.hover_fill;
      out.text_color = out.hover_text;
      out.stroke_color = out.hover_stroke;
      out.stroke_width = out.hover_stroke_width;
      const StyleOverride* hover = layers.hover.interaction;
      if (hover != nullptr && !disables_interaction(hover) && sets_visual(*hover)) {
        const ResolvedStyle& look = surface.of(*hover);
        out.fill_gradient = look.fill_gradient;
        out.highlight = look.highlight;
      }
      return;
    }
    case IS::Selected: {
      out.fill = out.selected_fill;
      out.text_color = out.selected_text;
      out.stroke_color = out.selected_stroke;
      out.stroke_width = out.selected_stroke_width;
      const StyleOverride* selected = layers.selected.interaction;
      if (selected != nullptr && !disables_interaction(selected)) {
        take_state_geometry(out, surface.of(*selected));
        out.scale = out.selected_scale;
      }
      return;
    }
    case IS::Pressed:
    case IS::Focus:
    case IS::Disabled: {
      const auto& colors = kStateColors[state == IS::Pressed ? 0 : state == IS::Focus ? 1 : 2];
      out.fill = out.*colors.fill;
      out.text_color = out.*colors.text;
      out.stroke_color = out.*colors.stroke;
      if (const StyleOverride* explicit_state = layers.of(state).interaction) {
        take_state_geometry(out, surface.of(*explicit_state));
        out.scale = state_scale(*explicit_state);
      }
      return;
    }
  }
}

}  // namespace

ResolvedStyle StyleRegistry::resolve_for_state(Page page, ComponentClass component, InteractionState state) const {
  const ClassFacts& facts = class_facts(component);
  const ElementStateLayers layers = element_state_layers(*this, page, component, facts);

  ResolvedStyle out = layered_style(*this, page, component, facts);
  // State surfaces start from the whole layered style; most elements have no state layer
  // and need only the few fields `take_control_defaults` keeps.
  alignas(ResolvedStyle) unsigned char layered_storage[sizeof(ResolvedStyle)];
  const ResolvedStyle* layered = layers.any() ? new (layered_storage) ResolvedStyle(out) : nullptr;
  take_control_defaults(out, *this, component, facts.control);

  // 5. Effects. The main four fields are still the layered style's, so once folded they are
  // `plain`, the element's look without any state.
  fold_effects(out);
  const PlainLook plain{out.fill, out.text_color, out.stroke_color, out.stroke_width};

  derive_state_colours(out, *this, plain, component, facts.control);
  StateSurface surface(effective_accent, layered);
  apply_hover_layers(out, plain, layers.hover, component, surface);
  apply_selected_layers(out, plain, layers.selected, surface);
  apply_other_state_layers(out, layered, layers);
  // 10. The player's buttons show no focus look.
  if (component == CC::PlayerButton) {
    out.focus_fill = plain.fill;
    out.focus_text = plain.text_color;
    out.focus_stroke = plain.stroke_color;
  }
  show_requested_state(out, state, layers, surface);
  return out;
}

}  // namespace quillmar::style
