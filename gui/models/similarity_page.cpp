/*
 * Stateless helpers that turn progress counters into display values, computing in double and
 * narrowing to float only at the end.
 */
#include "gui/models/similarity_page.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillmar::settings_window {

std::string clap_download_label(std::uint64_t downloaded, std::uint64_t total) {
  return fmt::format("{:.1f} / {:.1f} MB", static_cast<double>(downloaded) / 1e6, static_cast<double>(total) / 1e6);
}

float clap_download_fraction(std::uint64_t downloaded, std::uint64_t total) {
  // With a total of 0, nothing downloaded gives 0 and any downloaded byte gives a full bar.
  const double whole = static_cast<double>(std::max<std::uint64_t>(total, 1));
  return static_cast<float>(std::min(1.0, static_cast<double>(downloaded) / whole));
}

float similarity_build_fraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
}

}  // namespace quillmar::settings_window
