/*
 * Turns a byte count into the cache row's short size text, in steps of 1024.
 */
#include "gui/models/database_page.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace quillmar::settings_window {

std::string waveform_cache_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at TB, the last unit, so the index stays inside the table; 1536 bytes leave 1.5 and KB.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  char number[64];
  std::snprintf(number, sizeof number, value < 10.0 ? "%.1f" : "%.0f", value);
  return std::string(number) + " " + std::string(kUnits[unit]);
}

}  // namespace quillmar::settings_window
