#pragma once
// The window's colour picker: a small window of its own, in the theme editor's fixed dark
// look, around ImGui's colour picker. It stands in for a system colour panel and is used
// the same way: open it with a colour, read its colour every frame, ask whether it is still
// shown, hide it when the edit ends. It keeps its colour and visibility itself; the one
// colour edit of the window (gui/app/color_manager.h) drives it.
#include <imgui.h>

#include <array>
#include <string_view>

namespace quillmar::widgets {

// Straight (not premultiplied) red, green, blue, alpha, 0..1.
using PickerRgba = std::array<float, 4>;

class ColorPickerPanel {
 public:
  // Shows the picker with the colour; the opacity control only when `shows_alpha`.
  void open(const PickerRgba& colour, bool shows_alpha);
  const PickerRgba& colour() const { return colour_; }
  // Chooses a colour as the user would (alpha kept at 1 without the opacity control).
  void set_colour(const PickerRgba& colour) {
    colour_ = colour;
    if (!shows_alpha_) colour_[3] = 1.0f;
  }
  bool visible() const { return visible_; }
  bool shows_alpha() const { return shows_alpha_; }
  void hide() { visible_ = false; }

  // Draws the window while shown; true when the user changed the colour or closed the
  // window in this frame (its close button, its done button or Escape; the caller then
  // wants one more frame to read it).
  bool draw(std::string_view title, std::string_view done_label);

 private:
  PickerRgba colour_{0, 0, 0, 1};
  bool visible_ = false;
  bool shows_alpha_ = true;
  bool appearing_ = false;
};

}  // namespace quillmar::widgets
