#pragma once
// Our own dropdown: a styled button, 28 points high, showing the current choice with "▼"
// (or "▲" while open), and a popup list of options under it (4 points below, as wide as the
// button, at most 240 points high in whole rows, scrolling beyond). Any pick, a click outside and Escape
// close the list. The caller passes the options and the current choice every frame and
// gets back the option picked in this frame.
//
// Beside it, the look that ImGui's own combo box gives its popup list in a resolved style.
#include <imgui.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gui/widgets/styled_surface.h"

namespace quillmar::widgets {

inline constexpr float kDropdownHeight = 28;
inline constexpr float kDropdownRowHeight = 28;
inline constexpr float kDropdownListMaxHeight = 240;
inline constexpr float kDropdownGap = 4;

struct DropdownArgs {
  std::string_view label;  // on the button, normally the current choice's name
  float width = 0;         // the button is max(width, 1) wide
  std::span<const std::string> options;
  std::optional<std::size_t> selected;  // highlighted in the list; outside the options: none
  ResolvedStyle style;
  std::optional<Color32> hover_overlay;  // painted over the hovered button unless transparent
  std::span<const std::string> tooltips;  // entry i, when not blank, on option i; may be shorter
};

struct DropdownResult {
  Response response;                   // the button's
  std::optional<std::size_t> picked;   // the option clicked in this frame
};

// The button's colours in its state, first match: open, hovered, keyboard focus, rest,
// disabled. Hovered (also while open) takes the hover stroke width and scale.
struct DropdownLook {
  Color32 fill;
  Color32 text;
  Color32 stroke;
  float stroke_width = 0;
  float size_factor = 1;
  bool style_fill = false;  // closed, enabled and idle: the style's own fill or gradient
  DropShadow shadow;
};
DropdownLook dropdown_look(const ResolvedStyle& s, bool open, bool enabled, bool hovered, bool focused);
// The arrow's size for a label size: at least 11.
float dropdown_arrow_size(float label_size);
// Whether the tooltip entry is shown: present and not blank.
bool shows_option_tooltip(std::span<const std::string> tooltips, std::size_t index);

// The button's id, from the current id stack and the key.
ImGuiID dropdown_id(std::string_view key);
template <typename Key>
ImGuiID dropdown_id(const Key& key) {
  const std::size_t hash = std::hash<Key>{}(key);
  return dropdown_id(std::string_view(reinterpret_cast<const char*>(&hash), sizeof hash));
}
// The popup's id, from the button's.
ImGuiID dropdown_popup_id(ImGuiID button_id);

DropdownResult database_dropdown_impl(ImGuiID id, const DropdownArgs& args);
template <typename Key>
DropdownResult database_dropdown_impl(const Key& key, const DropdownArgs& args) {
  return database_dropdown_impl(dropdown_id(key), args);
}

// The settings window's hover highlight from one of its appearance colours (unmultiplied): its
// red, green and blue at alpha 24.
Color32 settings_hover_overlay_color(Color32 appearance_colour);
// The dropdown in the settings window's colours: the hover overlay made from the settings
// colour, no tooltips.
template <typename Key>
DropdownResult dropdown_popup(const Key& key, DropdownArgs args, Color32 settings_colour) {
  args.hover_overlay = settings_hover_overlay_color(settings_colour);
  args.tooltips = {};
  return database_dropdown_impl(dropdown_id(key), args);
}

// The popup list of ImGui's combo box in a resolved style: its colours, and the popup's
// border width. Applied for as long as the scope lives.
using ColourSetting = std::pair<ImGuiCol, Color32>;
std::array<ColourSetting, 11> combo_popup_colours(const ResolvedStyle& s);
class ComboPopupStyle {
 public:
  explicit ComboPopupStyle(const ResolvedStyle& s);
  ~ComboPopupStyle();
  ComboPopupStyle(const ComboPopupStyle&) = delete;
  ComboPopupStyle& operator=(const ComboPopupStyle&) = delete;
};

}  // namespace quillmar::widgets
