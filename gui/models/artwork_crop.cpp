/*
 * Stateless crop geometry and the rules for dropped images. visible_fraction gives the share of
 * each axis that shows, and both dragged_centre and shown_origin work from that share: one turns
 * pointer movement into a new centre, the other turns the centre into the offset where the shown
 * part begins.
 */
#include "gui/models/artwork_crop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/utf8.h"

namespace quillmar::artwork_crop {

Fraction visible_fraction(std::uint32_t width, std::uint32_t height, float zoom) {
  if (width == 0 || height == 0) return {};
  const float side = static_cast<float>(std::min(width, height));
  // A zoom under 100 counts as 100. A 1600 × 800 image at zoom 200 shows 800 / 1600 × 0.5 = 0.25
  // across and 0.5 down.
  const float zoomed = std::min(1.0f, 100.0f / std::max(zoom, 100.0f));
  return {side / static_cast<float>(width) * zoomed, side / static_cast<float>(height) * zoomed};
}

float dragged_centre(float centre, float visible, float delta, float extent) {
  // The centre's 0..100 runs over the hidden part only, so a drag is scaled by visible / hidden,
  // and a hidden part near 0 would divide by almost nothing. With half the image visible, a drag
  // of 32 over an extent of 320 moves the centre from 50 to 40.
  const float hidden = 1.0f - visible;
  if (extent <= 0.0f || hidden <= 0.000001f) return centre;
  return std::clamp(centre - 100.0f * visible * delta / (extent * hidden), 0.0f, 100.0f);
}

Fraction shown_origin(Fraction visible, float x, float y) {
  return {(1.0f - visible.x) * std::clamp(x, 0.0f, 100.0f) / 100.0f,
          (1.0f - visible.y) * std::clamp(y, 0.0f, 100.0f) / 100.0f};
}

std::uint32_t row_preview_pixels(float pixels_per_point) {
  const float pixels = std::ceil(std::max(pixels_per_point, 1.0f) * ROW_PREVIEW_SIDE);
  return static_cast<std::uint32_t>(std::clamp(pixels, 1.0f, static_cast<float>(ROW_PREVIEW_MAX_PIXELS)));
}

bool is_supported_artwork_drop_path(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || !utf8::is_valid(path)) return false;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> kImageExtensions{"png", "jpg", "jpeg", "gif", "webp"};
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) != kImageExtensions.end();
}

std::vector<std::string> drop_targets(const std::vector<std::string>& selected_in_order,
                                      const std::optional<std::string>& player_file,
                                      const std::optional<std::string>& focused_row) {
  if (!selected_in_order.empty()) return selected_in_order;
  if (player_file && !player_file->empty()) return {*player_file};
  if (focused_row && !focused_row->empty()) return {*focused_row};
  return {};
}

}  // namespace quillmar::artwork_crop
