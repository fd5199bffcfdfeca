#pragma once
// The one colour edit of the window: which colour is being chosen (a mark-colour palette
// slot, a super-tag's colour, one colour of a style entry, or the accent), what it was
// when the edit started, and what the edit holds back while it runs. The edit's steps live
// in gui/app/color_manager.h; the picker window that chooses the colour is
// widgets/color_picker_panel.h. Here: the record and the conversions between the window's
// colours and the picker's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/models/supertag_config.h"
#include "gui/style/style_class.h"
#include "gui/style/style_store.h"
#include "gui/style/theme_color.h"

namespace quillmar::color_manager {

using theme::Color32;

// Which colour of a style entry an edit writes (the stored keys of a style override).
enum class ColorProperty : std::uint8_t {
  Fill,
  GradientFrom,
  GradientTo,
  TextColor,
  StrokeColor,
  SelectedFill,
  HoverFill,
  TagColor,
  PlayedText,
  Accent,  // the registry's accent override, no entry involved
};

struct ColorManagerState {
  std::optional<std::size_t> palette_slot{};                   // wins over the other targets
  std::optional<style::OverrideSnapshot> style_snapshot{};     // the user layer at the start
  std::optional<supertag_config::SuperTagConfig> supertag_snapshot{};
  std::optional<std::string> tag_path{};                       // "category/tag"
  std::optional<float> gradient_angle{};    // what a new gradient gets
  std::optional<float> edit_stroke_width{};  // a stroke width this edit wrote
  // The pending save time of the style edits, held back while a style edit runs.
  std::optional<std::chrono::steady_clock::time_point> held_save_time{};
  Color32 color{};          // toolkit colour, the target's now
  Color32 initial_color{};  // at the start
  bool supertag_was_dirty = false;
  bool active = false;
  style::InteractionState state = style::InteractionState::Default;
  ColorProperty property = ColorProperty::Fill;
  // None: the theme editor's picked class.
  std::optional<style::ComponentClass> component{};

  bool is_supertag_target() const { return palette_slot.has_value() || tag_path.has_value(); }
};

// What an opener describes: the target and the colour it starts from.
struct ColorEditTarget {
  ColorProperty property = ColorProperty::Fill;
  style::InteractionState state = style::InteractionState::Default;
  std::optional<style::ComponentClass> component{};
  Color32 color{};  // toolkit colour
  std::optional<std::size_t> palette_slot{};
  std::optional<std::string> tag_path{};
  // The configuration from before a palette colour was added, kept as the edit's start.
  std::optional<supertag_config::SuperTagConfig> supertag_snapshot{};
};

// A colour as the picker shows it: straight sRGB components 0..1.
struct PanelColour {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
  bool operator==(const PanelColour&) const = default;
};

// Toolkit colour → picker: unmultiplied (rounding half up, limited to 0..255), then / 255.
PanelColour to_panel(Color32 toolkit);
// Picker → toolkit colour: each component limited to 0..1, × 255 rounded half away from
// zero; alpha 0 is transparent black, 255 keeps the channels, any other is premultiplied.
Color32 from_panel(PanelColour panel);
// The unmultiplied channels with alpha 255 (a super-tag colour has no opacity).
Color32 opaque(Color32 toolkit);
// "#rrggbb" in lower-case hex of the colour's bytes.
std::string supertag_text(Color32 colour);

}  // namespace quillmar::color_manager
