#pragma once
// The shaping the player gives a curve's column values before drawing it: each column is
// sharpened a little against the mean of its neighbours and never falls below 0.92 of its
// raw value. Band curves (the spectral display) are held to 0..1; the waveform outline is
// not, and can blank the columns that lie outside the window of samples written so far.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmar::app {

// One value per column of [first, last) for band `band` (0..3) of the table.
std::vector<float> shape_band_curve(std::span<const std::array<float, 4>> columns, std::size_t band,
                                    std::size_t first, std::size_t last);

// Which raw outline values count: all (plain), or only the columns whose sample span meets
// the written window (windowed): [W − min(W, L), W) when rolling, else [0, min(W, L)).
struct OutlineWindow {
  bool windowed = false;
  std::uint64_t view_start = 0;  // the view's samples [view_start, view_end)
  std::uint64_t view_end = 0;
  std::uint64_t written = 0;  // W
  std::uint64_t length = 0;   // L
  bool rolling = false;
};

// One value per column of [first, last) of the outline.
std::vector<float> shape_outline_curve(std::span<const float> columns, std::size_t first, std::size_t last,
                                       const OutlineWindow& window);

}  // namespace quillmar::app
