#pragma once
// The artwork crop dialog and the default-artwork row as data: the dialog's fixed sizes and
// zoom range, the crop arithmetic of its 320 × 320 pan area (what part of the image shows,
// how a drag moves the crop centre), the image files a drop may carry, the sounds a dropped
// image is for, what the dialog and the row draw from and what the dialog answers.
//
// A crop is a centre (x, y in percent, 0..100) and a zoom (percent, 100..300): the shown
// square's side is min(w, h) × 100 / zoom, placed at (w − side) × x / 100 across and
// (h − side) × y / 100 down (`list_engine::square_crop` gives the pixels).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::artwork_crop {

inline constexpr float DIALOG_WIDTH = 380;
inline constexpr float DIALOG_HEIGHT = 450;
inline constexpr float PAN_AREA_SIDE = 320;
inline constexpr float MIN_ZOOM = 100;
inline constexpr float MAX_ZOOM = 300;
// The row's preview is 48 points; its texture at most 512 pixels.
inline constexpr float ROW_PREVIEW_SIDE = 48;
inline constexpr std::uint32_t ROW_PREVIEW_MAX_PIXELS = 512;
inline constexpr float ROW_MAX_WIDTH = 520;

struct Fraction {
  float x = 1;
  float y = 1;
  bool operator==(const Fraction&) const = default;
};

// The part of the image the pan area shows on each axis (1: all of it).
Fraction visible_fraction(std::uint32_t width, std::uint32_t height, float zoom);
// One axis of a drag: the centre after moving the pointer by `delta` over an area of
// `extent`, the image following the pointer; clamped to 0..100. An axis that shows all of
// the image (or an empty area) does not move.
float dragged_centre(float centre, float visible, float delta, float extent);
// Where the shown part starts in the image, as a fraction of each axis.
Fraction shown_origin(Fraction visible, float x, float y);
// The row's texture side for the display's pixels per point: ceil(max(ppp, 1) × 48) in 1..512.
std::uint32_t row_preview_pixels(float pixels_per_point);

// An image file a drop may carry: "png", "jpg", "jpeg", "gif" or "webp" after the last dot,
// in any letter case; a name that is not valid UTF-8 is none of them.
bool is_supported_artwork_drop_path(std::string_view path);

// The sounds a dropped image is for: the multi-selection in list order when there is one,
// else the file in the player, else the focused row; empty when none of them is.
std::vector<std::string> drop_targets(const std::vector<std::string>& selected_in_order,
                                      const std::optional<std::string>& player_file,
                                      const std::optional<std::string>& focused_row);

// What the dialog shows while it works: reading the image for the pan area, or storing the
// crop (the buttons wait), else ready.
enum class Busy : std::uint8_t { None, Loading, Saving };

struct DialogView {
  bool for_default_artwork = true;  // no target sounds: the title says so
  // The source's texture (0: none yet or none to show) and the image's own size.
  std::uint64_t texture = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  float x = 50;
  float y = 50;
  float zoom = 100;
  std::optional<std::string> status{};
  Busy busy = Busy::None;
  float font_offset = 0;  // the text-size step (−1, 0, +1)
};

// One frame's answer: the crop moved by a drag (stored at once), the zoom moved, a button
// or Escape.
struct DialogAnswer {
  std::optional<Fraction> moved_centre{};  // (x, y) in percent
  std::optional<float> zoom{};
  bool dragging = false;
  bool confirm = false;
  bool cancel = false;
};

// The default-artwork row of the theme page.
struct DefaultArtworkRow {
  bool has_custom = false;
  std::string custom_path{};
  // The 48-point preview: a texture (0: leave the space empty), drawn as a circle for the
  // user's own image and square for the built-in one.
  std::uint64_t preview_texture = 0;
  bool preview_round = false;
  bool chooser_pending = false;
};

}  // namespace quillmar::artwork_crop
