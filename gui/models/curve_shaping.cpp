/*
 * Sharpens columns of curve values for drawing by pushing each away from the mean of its two
 * neighbours. Both public functions run the same loop with their own strength and a reader for the
 * raw value; the outline's reader can blank columns that lie outside the written window.
 */
#include "gui/models/curve_shaping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::app {
namespace {

constexpr float kBandSharpening = 0.28f;
constexpr float kOutlineSharpening = 0.2f;

// With k 0.28, a peak of 0.5 between 0.3 and 0.1 rises to about 0.553. A dip of 0.2 between two
// 0.8 would fall to 0.093, but the floor holds it at 0.184.
float shaped(float a, float previous, float next, float k) {
  const float m = (previous + next) * 0.5f;
  const float s = 0.08f * m + 0.92f * (a + k * (a - m));
  const float floor = 0.92f * a;
  if (std::isnan(s)) return floor;
  return std::max(floor, s);
}

// Shapes columns [first, last) of `count`, reading the raw value of column c through `raw`.
template <typename Raw>
std::vector<float> shape(std::size_t count, std::size_t first, std::size_t last, float k, bool clamp, Raw raw) {
  std::vector<float> out;
  if (first >= last || last > count) return out;
  out.reserve(last - first);
  for (std::size_t c = first; c < last; ++c) {
    const float a = raw(c);
    // Neighbours are read from the whole curve, even outside [first, last), so a part shaped alone
    // matches the full result. At either end the column stands in for its missing neighbour.
    const float previous = c == 0 ? a : raw(c - 1);
    const float next = raw(std::min(c + 1, count - 1));
    float v = shaped(a, previous, next, k);
    if (clamp) v = std::clamp(v, 0.0f, 1.0f);
    out.push_back(v);
  }
  return out;
}

// a × b / c with a product too large for 64 bits taken as the largest value.
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) product = std::numeric_limits<std::uint64_t>::max();
  return product / c;
}

bool column_visible(std::size_t c, std::size_t count, const OutlineWindow& w) {
  if (count == 0 || w.written == 0 || w.length == 0 || w.view_end <= w.view_start) return false;
  const std::uint64_t kept = std::min(w.written, w.length);
  // When rolling, the kept span ends at `written`: 1500 written with length 1000 keeps 500 to
  // 1500.
  const std::uint64_t window_start = w.rolling ? w.written - kept : 0;
  const std::uint64_t window_end = w.rolling ? w.written : kept;
  const std::uint64_t span = w.view_end - w.view_start;
  const std::uint64_t start = w.view_start + scaled(c, span, count);
  // Widened to at least one unit, since with more columns than units a column's start and end can
  // coincide.
  const std::uint64_t end = std::min(std::max(start + 1, w.view_start + scaled(c + 1, span, count)), w.view_end);
  return start < window_end && end > window_start;
}

}  // namespace

std::vector<float> shape_band_curve(std::span<const std::array<float, 4>> columns, std::size_t band,
                                    std::size_t first, std::size_t last) {
  if (band > 3) return {};
  return shape(columns.size(), first, last, kBandSharpening, true,
               [&](std::size_t c) { return columns[c][band]; });
}

std::vector<float> shape_outline_curve(std::span<const float> columns, std::size_t first, std::size_t last,
                                       const OutlineWindow& window) {
  if (!window.windowed) {
    return shape(columns.size(), first, last, kOutlineSharpening, false, [&](std::size_t c) { return columns[c]; });
  }
  return shape(columns.size(), first, last, kOutlineSharpening, false, [&](std::size_t c) {
    // Hidden columns read as 0 for their neighbours too, so the curve is also sharpened against
    // the window's edge.
    return column_visible(c, columns.size(), window) ? columns[c] : 0.0f;
  });
}

}  // namespace quillmar::app
