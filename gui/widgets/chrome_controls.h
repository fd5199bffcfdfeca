#pragma once
// The theme editor's own controls (the buttons of its dock and inspector, its state tabs
// and its dropdowns) keep one fixed dark look while the user restyles everything else:
// they never take their style from the registry.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gui/widgets/styled_surface.h"

namespace quillmar::theme_editor {

using theme::Color32;
using widgets::ResolvedStyle;
using widgets::Response;

// The button kinds.
inline constexpr std::uint8_t kChromeNormal = 0;
inline constexpr std::uint8_t kChromeOn = 1;  // the chosen tab, a toggled button
inline constexpr std::uint8_t kChromePrimary = 2;
inline constexpr std::uint8_t kChromeDisabled = 3;

// A fresh value on every call: callers change their own copy. Kinds beyond 3 are normal.
ResolvedStyle chrome_button_style(std::uint8_t kind);

// The dropdown look: the colours set on ImGui's style and the border widths. In the popup
// the hovered settings are the idle ones.
struct ChromeColour {
  ImGuiCol which;
  Color32 colour;  // toolkit colour
};
std::array<ChromeColour, 14> chrome_combo_colours(bool popup);
// Sets the closed dropdown's look on a style (its radii and paddings stay).
void apply_chrome_combo_style(ImGuiStyle& style);

// A button in the style, showing the text at the style's font size and weight, exactly
// `size`; a disabled one shows its disabled look and takes no click. `clicked` is the
// button's press.
Response chrome_button(const ResolvedStyle& style, std::string_view text, ImVec2 size, bool enabled = true);

// ImGui's combo box under an identity made from the text, in the chrome look: the caller
// sets the closed text and the width, and draws the popup's contents.
class ChromeCombo {
 public:
  explicit ChromeCombo(std::string_view identity) : identity_(identity) {}
  ChromeCombo& selected_text(std::string_view text) {
    selected_text_ = text;
    return *this;
  }
  ChromeCombo& width(float points) {
    width_ = points;
    return *this;
  }
  // Draws the combo; `contents` runs while its popup is open. The combo's response.
  Response show(const std::function<void()>& contents) const;

 private:
  std::string identity_;
  std::string selected_text_;
  float width_ = 0;  // 0: ImGui's own item width
};
inline ChromeCombo chrome_combo(std::string_view identity) { return ChromeCombo(identity); }

}  // namespace quillmar::theme_editor
