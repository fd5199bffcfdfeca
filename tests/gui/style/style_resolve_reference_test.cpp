// The resolver against a plain reference: the step-by-step resolution the registry's
// faster path must agree with exactly, over every element of every built-in preset in
// every state, with and without user edits that reach each kind of layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "gui/style/style_registry.h"
#include "gui/style/style_resolve.h"
#include "gui/style/theme.h"

namespace quillmar::style::resolve_reference {
namespace {

// Straightforward resolution: every layer looked up and applied in turn, every state
// surface built from a full copy.
// Rounded half away from zero and limited to 0..255. Derived colours round several
// channels per element per frame; after the limit, the truncated value and the exact
// fraction (x − trunc x is exact below 2^23) give what std::round gives, without its call.
std::uint8_t channel(float value) {
  // Clamping comes first so that the cast stays in range. 127.5 gives 127 with a fraction of 0.5
  // and becomes 128; 300 is limited to 255, whose fraction is 0, so the result never reaches 256.
  const float x = std::clamp(value, 0.0f, 255.0f);
  const auto whole = static_cast<int>(x);
  return static_cast<std::uint8_t>(x - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}


namespace {

using CC = ComponentClass;
using IS = InteractionState;

// Together with the offset this mixes 6% white into a channel: 0.06 × 255 is 15.3. White stays at
// 239.7 + 15.3 = 255 and black rises to 15.
constexpr float kHoverLightenFactor = 0.94f;
constexpr float kHoverLightenOffset = 15.3f;
// Used only when the control's own fill is fully transparent; 28 of 255 is about 11% cover.
constexpr std::uint8_t kAccentHoverAlpha = 28;
// The element's own fill keeps 44% in the derived disabled fill and the panel's fill supplies the
// other 56%.
constexpr float kDisabledFillShare = 0.44f;
// Share of accent in the tint at full highlight; smaller highlights scale it down in proportion.
constexpr float kHighlightTint = 0.35f;
constexpr float kStateScaleMin = 0.8f;
constexpr float kStateScaleMax = 1.2f;
// Keeps a strongly negative font size offset from producing a zero or negative size.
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

// Properties that change the look of a state's fill.
bool sets_fill_look(const StyleOverride& o) {
  // The optionals are tested for presence, so a gradient switch set to false or a highlight or
  // opacity of 0 counts as well.
  return o.fill || o.fill_gradient || o.fill_gradient_enabled || o.highlight || o.opacity;
}
// Hover uses this to tell whether an override touches the look at all. Sizes, fonts, shadows and
// scale do not count, so an override with only those leaves the hover colours as derived.
bool sets_visual(const StyleOverride& o) {
  return sets_fill_look(o) || o.text_color || o.stroke_color || o.stroke_width;
}
// An unset optional does not equal `false`, so only an explicit "off" disables the state; a
// missing override or an unset switch leaves it on.
bool disables_interaction(const StyleOverride* o) { return o != nullptr && o->interaction_enabled == false; }

// Unset means 1. A scale of 2 is limited to 1.2 and one of 0.5 raised to 0.8.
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

// The layered style is left unfolded, because `surface_of` and step 9 start from it and fold
// effects themselves.
PlainLook plain_look(const ResolvedStyle& layered) {
  if (layered.scale == 1.0f && layered.opacity == 1.0f) {
    return {layered.fill, layered.text_color, layered.stroke_color, layered.stroke_width};
  }
  ResolvedStyle folded = layered;
  folded.apply_effects();
  return {folded.fill, folded.text_color, folded.stroke_color, folded.stroke_width};
}

Color32 control_hover_fill(const PlainLook& plain, Color32 accent) {
  const Color32 fill = plain.fill;
  if (fill.a == 0) {
    // The accent is stored premultiplied. Its own alpha has to be taken out before the hover alpha
    // is applied, or a translucent accent would be darkened twice.
    const Color32 a = theme::unmultiply(accent);
    return theme::premultiply({a.r, a.g, a.b, kAccentHoverAlpha});
  }
  // A channel of 100 gives 94 + 15.3, rounded to 109, for the lighter candidate and 94 for the
  // darker one. Both are opaque while their contrast with the text is compared.
  auto candidate = [&](float offset) {
    return Color32{channel(static_cast<float>(fill.r) * kHoverLightenFactor + offset),
                   channel(static_cast<float>(fill.g) * kHoverLightenFactor + offset),
                   channel(static_cast<float>(fill.b) * kHoverLightenFactor + offset), 255};
  };
  const Color32 lighter = candidate(kHoverLightenOffset);
  const Color32 darker = candidate(0);
  // On equal contrast the lighter candidate wins.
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
  // Fill, text colour, stroke and scale are left out on purpose: `resolve` fills those from the
  // state's own fields, and copying them here would overwrite the result of the earlier steps.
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

// Builds the complete look of an element under one state override. `base` must be the unfolded
// layered style, since effects are folded once at the end; passing an already folded one would
// apply its opacity and scale twice.
ResolvedStyle surface_of(Color32 accent, const ResolvedStyle& base, const StyleOverride& state_override) {
  ResolvedStyle surface = base;
  StyleOverride visual = state_override;
  // These three are not applied like ordinary properties. Highlight becomes the tint below, the
  // switch is handled by the callers, and scale is reported by them as a separate number, so
  // folding it into the sizes here would count it twice.
  visual.highlight.reset();
  visual.scale.reset();
  visual.interaction_enabled.reset();
  surface.apply(visual);
  // An unset highlight is 0 and gives no tint; 1.2 counts as 1.
  const float h = std::clamp(state_override.highlight.value_or(0.0f), 0.0f, 1.0f);
  if (h > 0) {
    // The tint starts from the base fill, not from a fill the override just set.
    const float t = std::min(kHighlightTint * h, 1.0f);
    const Color32 from = base.fill;
    // A visible base keeps its alpha. Over a transparent base the tint brings its own: an opaque
    // accent at full highlight gives 255 × 0.35 = 89.25, so 89.
    const std::uint8_t alpha = from.a != 0 ? from.a : channel(static_cast<float>(accent.a) * t);
    // Only a transparent base under an accent with next to no alpha gets here; there is nothing to
    // tint, and the fill is cleared.
    if (alpha == 0) {
      surface.fill = theme::TRANSPARENT;
    } else {
      auto tint = [t](std::uint8_t a, std::uint8_t b) {
        // At full highlight an accent channel of 200 over a base channel of 100 gives 70 + 65 =
        // 135.
        return channel(static_cast<float>(a) * t + static_cast<float>(b) * (1 - t));
      };
      // This replaces the fill that `apply` set above, so an override with both a fill and a
      // positive highlight shows the tinted base and not its own fill.
      surface.fill =
          theme::premultiply({tint(accent.r, from.r), tint(accent.g, from.g), tint(accent.b, from.b), alpha});
    }
  }
  // Folding after the tint lets opacity act on the tinted fill as well.
  fold_effects(surface);
  // Stores the limited value, and 0 when the override sets none, so a highlight in the base style
  // does not carry over into the state.
  surface.highlight = h;
  return surface;
}

// Pointers to members let one loop write the colours of three states and let `resolve` read them
// back by state.
struct StateColors {
  IS state;
  Color32 ResolvedStyle::*fill;
  Color32 ResolvedStyle::*text;
  Color32 ResolvedStyle::*stroke;
};
// The order is relied on: `resolve` indexes this table with 0 for pressed, 1 for focus and 2 for
// disabled.
constexpr StateColors kStateColors[] = {
    {IS::Pressed, &ResolvedStyle::pressed_fill, &ResolvedStyle::pressed_text, &ResolvedStyle::pressed_stroke},
    {IS::Focus, &ResolvedStyle::focus_fill, &ResolvedStyle::focus_text, &ResolvedStyle::focus_stroke},
    {IS::Disabled, &ResolvedStyle::disabled_fill, &ResolvedStyle::disabled_text, &ResolvedStyle::disabled_stroke},
};

// 1. The layered style: defaults, then every preset layer, then every user layer; within a
// class-keyed table the parent's entry before the class's own.
ResolvedStyle layered_style(const StyleRegistry& r, Page page, ComponentClass component, std::optional<CC> parent,
                            BaseClass base) {
  // A base class without defaults starts from a default-constructed style, so the layers after it
  // still have something to apply to.
  const ResolvedStyle* base_style = r.base_defaults.find(base);
  ResolvedStyle layered = base_style ? *base_style : ResolvedStyle{};
  auto layer = [&layered](const StyleOverride* o) {
    if (o != nullptr) layered.apply(*o);
  };
  // Applying the parent first lets the class overwrite it property by property; whatever the class
  // leaves unset is inherited.
  auto class_layer = [&](const StyleTable<CC, StyleOverride>& table) {
    if (parent) layer(table.find(*parent));
    layer(table.find(component));
  };
  auto page_class_layer = [&](const StyleTable<PageClassKey, StyleOverride>& table) {
    if (parent) layer(table.find({page, *parent}));
    layer(table.find({page, component}));
  };
  // The last writer of a property wins, so this order is the precedence. The user layers come
  // after all preset layers, which means that even a user edit to a whole base class beats a
  // preset entry for one class on one page.
  class_layer(r.class_defaults);
  layer(r.preset_global_base.find(base));
  class_layer(r.preset_global_class);
  layer(r.preset_page_base.find({page, base}));
  page_class_layer(r.preset_page_class);
  layer(r.global_base.find(base));
  class_layer(r.global_class);
  layer(r.page_base.find({page, base}));
  page_class_layer(r.page_class);
  // Exempt classes skip both the offset and the floor, so their size comes from the layers alone.
  if (!keeps_font_size(component)) {
    // The main window, the settings and the batch windows draw no word under the list header's size.
    const bool header_floor =
        page == Page::Main || page == Page::Settings || page == Page::Editor || page == Page::Translate;
    // The floor moves with the user's offset. With a header size of 12 and an offset of 2 it is
    // 14, so an element styled at 10 becomes 12 and is then raised to 14.
    const float least = header_floor ? r.theme.list_header_font_size + r.font_size_offset : kMinimumFontSize;
    layered.font_size = std::fmax(layered.font_size + r.font_size_offset, std::fmax(least, kMinimumFontSize));
  }

  return layered;
}

// 2-4. Controls take their state colours from the control defaults of their kind.
void take_control_defaults(ResolvedStyle& out, const StyleRegistry& r, ComponentClass component,
                           std::optional<bool> control, const ResolvedStyle& layered) {
  // Runs before effects are folded into `out`, so the copied colours go through the same folding.
  // A class that is no control, or a kind without defaults, keeps the layered values.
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
  // These two classes take back their own selected colours after the control defaults have
  // overwritten them, so this has to follow the block above. The player button also draws its
  // selected stroke like its plain one, while the navigation item's selected stroke stays as it
  // is.
  if (component == CC::PlayerButton) {
    out.selected_fill = layered.selected_fill;
    out.selected_text = layered.selected_text;
    out.selected_stroke = layered.stroke_color;
    out.selected_stroke_width = layered.stroke_width;
  } else if (component == CC::SettingsNavItem) {
    out.selected_fill = layered.selected_fill;
    out.selected_text = layered.selected_text;
  }

}

// For a control only the hover fill is computed, as the rest came from the control defaults. Other
// classes derive their pressed, focus and disabled colours from `out`, which must already have its
// effects folded.
void derive_state_colours(ResolvedStyle& out, const StyleRegistry& r, ComponentClass component,
                          std::optional<bool> control, const PlainLook& plain) {
  if (control) {
    out.hover_fill = control_hover_fill(plain, r.effective_accent);
  } else {
    out.hover_stroke = out.stroke_color;
    out.selected_stroke = out.stroke_color;
    out.hover_stroke_width = out.stroke_width;
    out.selected_stroke_width = out.stroke_width;
    // Pressed copies hover at this point, before the hover text is replaced by the plain text
    // further down. Moving that block up would change the pressed text of every class that has its
    // own hover text.
    out.pressed_fill = out.hover_fill;
    out.pressed_text = out.hover_text;
    out.pressed_stroke = out.hover_stroke;
    out.focus_fill = out.fill;
    out.focus_text = out.text_color;
    out.focus_stroke = out.stroke_color;
    const ResolvedStyle* panel = r.base_defaults.find(BaseClass::Panel);
    const Color32 panel_fill = panel ? panel->fill : ResolvedStyle{}.fill;
    // A fill channel of 200 over a panel channel of 100 gives 88 + 56 = 144. The result is opaque
    // whatever the alpha of the fill.
    out.disabled_fill = {channel(kDisabledFillShare * out.fill.r + (1 - kDisabledFillShare) * panel_fill.r),
                         channel(kDisabledFillShare * out.fill.g + (1 - kDisabledFillShare) * panel_fill.g),
                         channel(kDisabledFillShare * out.fill.b + (1 - kDisabledFillShare) * panel_fill.b), 255};
    // Text and stroke are both computed against the disabled fill, so that has to be set first.
    out.disabled_text = registry::disabled_text(out.text_color, out.disabled_fill);
    out.disabled_stroke = registry::disabled_text(out.stroke_color, out.disabled_fill);
  }
  // All other classes change only their fill on hover unless a state layer says more; this one
  // keeps the hover text and stroke it already has.
  if (component != CC::ToolbarActionButton) {
    out.hover_text = plain.text_color;
    out.hover_stroke = plain.stroke_color;
    out.hover_stroke_width = plain.stroke_width;
  }

}

// The two layers answer different questions: `interaction` decides whether hover is switched off,
// `visual` supplies the look. For a control the visual layer leaves out preset entries, so a
// preset can switch hover off without being able to recolour it.
void take_hover_layers(ResolvedStyle& out, const StyleRegistry& r, ComponentClass component,
                       const ResolvedStyle& layered, const PlainLook& plain, const StyleRegistry::StateLayers& layers) {
  // 7. Hover from the state layers.
  const StyleOverride* hover = layers.interaction;
  if (disables_interaction(hover)) {
    out.hover_fill = plain.fill;
    out.hover_text = plain.text_color;
    out.hover_stroke = plain.stroke_color;
    out.hover_stroke_width = plain.stroke_width;
    out.hover_shadow_enabled = false;
    out.hover_scale = 1;
  } else if (const StyleOverride* visual = layers.visual;
             visual != nullptr && sets_visual(*visual)) {
    // Starts from `layered`, not `out`, because `out` has its effects folded already.
    const ResolvedStyle surface = surface_of(r.effective_accent, layered, *visual);
    // Only what the override names is taken. One that sets just the text colour keeps the derived
    // hover fill, while one that sets just the opacity does replace the fill, since folding
    // changes it.
    if (sets_fill_look(*visual)) out.hover_fill = surface.fill;
    if (visual->text_color) out.hover_text = surface.text_color;
    if (visual->stroke_color) out.hover_stroke = surface.stroke_color;
    if (visual->stroke_width) out.hover_stroke_width = surface.stroke_width;
  }
  // Stands outside the branches above so that it holds on every path, whatever the layers set.
  if (component != CC::ToolbarActionButton) {
    out.hover_shadow_enabled = false;
    out.hover_scale = 1;
  }

}

void take_selected_layers(ResolvedStyle& out, const StyleRegistry& r, const ResolvedStyle& layered,
                          const PlainLook& plain, const StyleRegistry::StateLayers& layers) {
  // 8. Selected from the state layers.
  const StyleOverride* selected = layers.interaction;
  if (disables_interaction(selected)) {
    out.selected_fill = plain.fill;
    out.selected_text = plain.text_color;
    out.selected_stroke = plain.stroke_color;
    out.selected_stroke_width = plain.stroke_width;
    out.selected_shadow_enabled = false;
    out.selected_scale = 1;
  } else if (const StyleOverride* visual = layers.visual) {
    // Taken even when the override sets nothing else, so an entry can scale the selected element
    // without restyling it.
    out.selected_scale = state_scale(*visual);
    // Checks whether anything besides the switch and the scale is set. Without this a scale-only
    // entry would replace the selected colours with the plain ones and turn on the selected
    // shadow.
    StyleOverride looks = *visual;
    looks.interaction_enabled.reset();
    looks.scale.reset();
    if (!looks.is_empty()) {
      // Unlike hover, selected takes the surface whole. An override that sets only the text colour
      // also gives the selected fill the layered plain fill, in place of the selected fill from
      // before.
      const ResolvedStyle surface = surface_of(r.effective_accent, layered, *visual);
      out.selected_fill = surface.fill;
      out.selected_text = surface.text_color;
      out.selected_stroke = surface.stroke_color;
      out.selected_stroke_width = surface.stroke_width;
      out.selected_shadow_color = surface.shadow_color;
      out.selected_shadow_blur = surface.shadow_blur;
      out.selected_shadow_offset = surface.shadow_offset;
      out.selected_shadow_enabled = true;
    }
  }

}

// Fills the colours of every state first and only then copies the requested one into the main
// fields, so each result carries all state colours. The numbered steps overwrite one another and
// must keep their order.
ResolvedStyle resolve(const StyleRegistry& r, Page page, ComponentClass component, InteractionState state) {
  const std::optional<CC> parent = parent_class_of(component);
  const BaseClass base = base_class_of(component);
  const ResolvedStyle layered = layered_style(r, page, component, parent, base);

  // 2-4. The output starts as the layered style.
  ResolvedStyle out = layered;
  const std::optional<bool> control = control_kind_of(component);
  take_control_defaults(out, r, component, control, layered);

  // 5. Effects; `plain` is the element's look without any state.
  fold_effects(out);
  // Taken from `layered`, which no control defaults or derived colours have touched.
  const PlainLook plain = plain_look(layered);

  // Every state layer this element has, each looked up once.
  const StyleRegistry::StateLayers hover_layers = r.state_layers(page, component, parent, control.has_value(), IS::Hover);
  const StyleRegistry::StateLayers selected_layers = r.state_layers(page, component, parent, control.has_value(), IS::Selected);
  const StyleRegistry::StateLayers pressed_layers = r.state_layers(page, component, parent, control.has_value(), IS::Pressed);
  const StyleRegistry::StateLayers focus_layers = r.state_layers(page, component, parent, control.has_value(), IS::Focus);
  const StyleRegistry::StateLayers disabled_layers = r.state_layers(page, component, parent, control.has_value(), IS::Disabled);
  // `default` stands for Disabled here. The Default state has no layers and never asks for any:
  // step 11 returns before it would.
  auto layer_of = [&](IS s) -> const StyleRegistry::StateLayers& {
    switch (s) {
      case IS::Hover: return hover_layers;
      case IS::Selected: return selected_layers;
      case IS::Pressed: return pressed_layers;
      case IS::Focus: return focus_layers;
      default: return disabled_layers;
    }
  };

  // 6. Derived state colours.
  derive_state_colours(out, r, component, control, plain);

  // 7-8. Hover and selected from the state layers.
  take_hover_layers(out, r, component, layered, plain, layer_of(IS::Hover));
  take_selected_layers(out, r, layered, plain, layer_of(IS::Selected));
  const StyleOverride* hover = layer_of(IS::Hover).interaction;
  const StyleOverride* selected = layer_of(IS::Selected).interaction;

  // 9. Pressed, focus and disabled from the state layers.
  for (const auto& colors : kStateColors) {
    if (const StyleOverride* visual = layer_of(colors.state).visual) {
      // The override is applied directly, without `surface_of`, so no accent tint is mixed into
      // these colours.
      ResolvedStyle look = layered;
      look.apply(*visual);
      fold_effects(look);
      out.*colors.fill = look.fill;
      out.*colors.text = look.text_color;
      out.*colors.stroke = look.stroke_color;
    }
  }

  // 10. The player's buttons show no focus look.
  if (component == CC::PlayerButton) {
    out.focus_fill = plain.fill;
    out.focus_text = plain.text_color;
    out.focus_stroke = plain.stroke_color;
  }

  // 11. The requested state's look in the main fields.
  switch (state) {
    case IS::Default:
      return out;
    case IS::Hover:
      out.fill = out.hover_fill;
      out.text_color = out.hover_text;
      out.stroke_color = out.hover_stroke;
      out.stroke_width = out.hover_stroke_width;
      // This reads the interaction layer, not the visual one, so a control's preset hover entry
      // can still supply the gradient and highlight although its fill was passed over in step 7.
      // Sizes stay as in the default state.
      if (hover != nullptr && !disables_interaction(hover) && sets_visual(*hover)) {
        const ResolvedStyle surface = surface_of(r.effective_accent, layered, *hover);
        out.fill_gradient = surface.fill_gradient;
        out.highlight = surface.highlight;
      }
      return out;
    case IS::Selected:
      out.fill = out.selected_fill;
      out.text_color = out.selected_text;
      out.stroke_color = out.selected_stroke;
      out.stroke_width = out.selected_stroke_width;
      // A selected state that is switched off keeps the plain geometry as well as the plain
      // colours from step 8.
      if (selected != nullptr && !disables_interaction(selected)) {
        take_state_geometry(out, surface_of(r.effective_accent, layered, *selected));
        out.scale = out.selected_scale;
      }
      return out;
    case IS::Pressed:
    case IS::Focus:
    case IS::Disabled: {
      const auto& colors = kStateColors[state == IS::Pressed ? 0 : state == IS::Focus ? 1 : 2];
      out.fill = out.*colors.fill;
      out.text_color = out.*colors.text;
      out.stroke_color = out.*colors.stroke;
      // Only an explicit entry changes sizes and scale; otherwise these states differ from the
      // default in fill, text and stroke colour alone. The stroke width stays the plain one either
      // way.
      if (const StyleOverride* explicit_state = layer_of(state).interaction) {
        take_state_geometry(out, surface_of(r.effective_accent, layered, *explicit_state));
        out.scale = state_scale(*explicit_state);
      }
      return out;
    }
  }
  // Every case above returns, so only a value outside the enumerators gets here.
  return out;
}


using IS = InteractionState;

// One draw supplies the channels and a second decides the alpha: about one colour in three gets a
// random alpha and the rest are opaque, so both the opaque and the translucent paths are reached.
Color32 random_color(std::mt19937& random) {
  const auto v = random();
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(random() % 3 == 0 ? v >> 24 : 255)};
}

// An override setting a random few properties, the effects and the switches included.
StyleOverride random_look(std::mt19937& random) {
  StyleOverride o;
  // True about once in `one_in` draws; `maybe(2)` is a coin toss.
  auto maybe = [&random](int one_in) { return random() % static_cast<unsigned>(one_in) == 0; };
  if (maybe(2)) o.fill = random_color(random);
  if (maybe(5)) o.fill_gradient = Gradient{random_color(random), random_color(random), 90};
  // The first draw decides whether the switch is set and the second its value, so unset, true and
  // false all occur.
  if (maybe(6)) o.fill_gradient_enabled = maybe(2);
  if (maybe(2)) o.text_color = random_color(random);
  if (maybe(3)) o.stroke_color = random_color(random);
  if (maybe(4)) o.stroke_width = static_cast<float>(random() % 4);
  if (maybe(4)) o.corner_radius = static_cast<float>(random() % 12);
  // Sizes from 0 to 19 include some below the minimum, which exercises the floor.
  if (maybe(4)) o.font_size = static_cast<float>(random() % 20);
  if (maybe(5)) o.padding = Vec2{7, 3};
  if (maybe(6)) o.box_size = Vec2{20, 10};
  if (maybe(4)) o.hover_fill = random_color(random);
  if (maybe(5)) o.hover_text = random_color(random);
  if (maybe(4)) o.selected_fill = random_color(random);
  if (maybe(5)) o.selected_text = random_color(random);
  if (maybe(6)) o.played_text = random_color(random);
  if (maybe(5)) o.font_weight = FontWeight::Bold;
  if (maybe(6)) o.tag_color = random_color(random);
  if (maybe(6)) o.selected_tag_color = random_color(random);
  if (maybe(6)) o.row_height = 24;
  if (maybe(6)) o.interaction_enabled = maybe(2);
  // Gives 0, 0.3, 0.6, 0.9 or 1.2, so a highlight that is set to zero and one above the limit both
  // occur.
  if (maybe(4)) o.highlight = static_cast<float>(random() % 5) * 0.3f;
  if (maybe(5)) o.opacity = static_cast<float>(random() % 5) * 0.3f;
  // Runs from 0.6 to 1.4 and so passes both ends of the range that `state_scale` allows.
  if (maybe(5)) o.scale = 0.6f + static_cast<float>(random() % 5) * 0.2f;
  if (maybe(6)) o.shadow_color = random_color(random);
  if (maybe(6)) o.shadow_blur = static_cast<float>(random() % 80);
  if (maybe(6)) o.shadow_offset = Vec2{1, 2};
  return o;
}

// Random entries in every user layer and the state layers, the accent overridden.
void add_user_edits(StyleRegistry& r, std::mt19937& random) {
  auto page = [&random] { return static_cast<Page>(random() % kPageCount); };
  auto base = [&random] { return static_cast<BaseClass>(random() % kBaseClassCount); };
  auto component = [&random] { return static_cast<CC>(random() % kComponentClassCount); };
  // Starting at 1 leaves out the first state; default-state looks belong in `page_class`, which is
  // filled separately.
  auto state = [&random] { return static_cast<IS>(1 + random() % (kInteractionStateCount - 1)); };
  // Goes through the method because the default tables have to be derived again from the new
  // accent; writing the field would leave them untinted. The colour is premultiplied first, the
  // form in which the registry keeps an accent.
  r.apply_accent_override(theme::premultiply(random_color(random)));
  // The tables are written directly, so empty overrides are stored too. A key drawn twice
  // overwrites its entry, which makes the loop counts upper limits.
  for (int i = 0; i < 4; ++i) r.global_base.insert_or_assign(base(), random_look(random));
  for (int i = 0; i < 30; ++i) r.global_class.insert_or_assign(component(), random_look(random));
  for (int i = 0; i < 20; ++i) r.page_base.insert_or_assign({page(), base()}, random_look(random));
  for (int i = 0; i < 200; ++i) r.page_class.insert_or_assign({page(), component()}, random_look(random));
  for (int i = 0; i < 600; ++i) r.page_class_state.insert_or_assign({page(), component(), state()}, random_look(random));
  // A non-zero offset brings the size exemption and the moving floor into play.
  r.font_size_offset = 2;
}

TEST(StyleResolveReferenceTest, EveryPresetElementAndStateAsTheReference) {
  // A fixed seed repeats the same draws on each run. The generator is shared by all presets, so
  // each gets different edits, and one preset's edits depend on the presets before it.
  std::mt19937 random(33);
  for (const auto& preset : theme::builtin_presets()) {
    for (const bool edited : {false, true}) {
      StyleRegistry r = StyleRegistry::from_theme(theme::Theme::load_preset(preset.id));
      if (edited) add_user_edits(r, random);
      for (std::size_t p = 0; p < kPageCount; ++p) {
        for (std::size_t c = 0; c < kComponentClassCount; ++c) {
          for (std::size_t s = 0; s < kInteractionStateCount; ++s) {
            const auto page = static_cast<Page>(p);
            const auto component = static_cast<CC>(c);
            const auto state = static_cast<IS>(s);
            // The comparison covers the whole style and allows no tolerance, so the faster path
            // has to round exactly as the reference does. A change to the resolution rules must be
            // made in both, and the first mismatch ends the test and names its preset, page, class
            // and state.
            ASSERT_TRUE(r.resolve_for_state(page, component, state) == resolve(r, page, component, state))
                << preset.id << (edited ? " edited " : " ") << p << " " << name_of(component) << " " << s;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::style::resolve_reference
