#pragma once
// The registry's theme-derived defaults: one complete style per base class, the state
// colours of button-like and field-like controls, and one override per component class,
// all computed from a theme's colour and size tokens. `StyleRegistry::from_theme` (defined
// with them) adds the built-in preset layers.
#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::theme {
struct Theme;
}

namespace quillmar::style {

struct StyleRegistry;

namespace class_defaults {

// Derived colours: per channel in single precision, rounded half away from zero, limited
// to 0..255, opaque.
Color32 scale(Color32 c, float k);
Color32 lift(Color32 c, float k, float d);
Color32 blend(Color32 a, float w, Color32 b);
// Darker in a light theme, lighter in a dark one.
Color32 hover_shade(const theme::Theme& theme, Color32 c);

// Fills base_defaults, control_defaults and class_defaults of the registry from the theme.
void derive(const theme::Theme& theme, StyleRegistry& registry);

}  // namespace class_defaults
}  // namespace quillmar::style
