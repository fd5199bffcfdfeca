/*
 * Shortens values until they fit a label: byte counts become a number with one unit, and texts
 * lose code points until their measured width is small enough. Both cutters list the code point
 * boundaries, then search by halving for the largest count whose candidate, ellipsis included,
 * still fits. The candidate is measured whole, so the ellipsis is never added to a width already
 * used up. The right-aligned label builds on the left cutter and needs a current ImGui window,
 * since it submits an item and draws over it.
 */
#include "gui/widgets/text_fitting.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "core/base/utf8.h"
#include "gui/widgets/item_size.h"

namespace quillmar::widgets {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

struct Unit {
  std::uint64_t size;
  const char* name;
};
// Largest first: format_bytes_short takes the first unit not above the value, so another order
// would print gigabytes as KB.
constexpr Unit kUnits[] = {{1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};

// Byte offsets where each code point of `text` starts, and its length at the end.
std::vector<std::size_t> code_point_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!utf8::is_continuation_byte(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  }
  // The closing offset makes entry k the end of the first k code points, for k up to size() - 1. A
  // one-byte letter followed by a two-byte one gives 0, 1, 3; an empty text gives just 0.
  starts.push_back(text.size());
  return starts;
}

// The most code points, 0 … `most`, that `fits` accepts; `fits` holds for 0 and, as
// widths grow with each code point kept, for every count below one it accepts: found by halving.
std::size_t most_that_fit(std::size_t most, const std::function<bool(std::size_t)>& fits) {
  std::size_t lo = 0;
  std::size_t hi = most;
  while (lo < hi) {
    // Rounded up so that mid is above lo. With lo 2 and hi 3, rounding down would test 2 again and
    // never end.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

float text_width(ImFont* font, std::string_view text) {
  const float size = font->FontSize;
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace

std::string format_bytes_short(std::uint64_t bytes) {
  for (const Unit& unit : kUnits) {
    if (bytes < unit.size) continue;
    // 1536 bytes give 1.5 KB; 153600 give 150 KB, without the decimal.
    const double value = static_cast<double>(bytes) / static_cast<double>(unit.size);
    return value < 100.0 ? fmt::format("{:.1f} {}", value, unit.name) : fmt::format("{:.0f} {}", value, unit.name);
  }
  return fmt::format("{} B", bytes);
}

std::string fit_text_from_left(std::string_view text, float max_width, const MeasureText& measure) {
  // Written as a negated comparison so that a NaN width also returns the empty text.
  if (text.empty() || !(max_width > 0.0f)) return {};
  if (measure(text) <= max_width) return std::string(text);
  // Makes sure that zero kept code points fit, which the search takes for granted and does not
  // measure.
  if (measure(kEllipsis) > max_width) return {};
  const std::vector<std::size_t> starts = code_point_starts(text);
  const std::size_t count = starts.size() - 1;
  auto candidate = [&](std::size_t kept) {
    // Keeping 0 starts at the closing offset, so the result is the ellipsis alone.
    return std::string(kEllipsis) + std::string(text.substr(starts[count - kept]));
  };
  return candidate(most_that_fit(count, [&](std::size_t kept) { return measure(candidate(kept)) <= max_width; }));
}

std::string truncate_to_width(const ImFont* font, float size, std::string_view text, float max_width) {
  auto measure = [&](std::string_view t) { return font->CalcTextSizeA(size, FLT_MAX, 0, t.data(), t.data() + t.size()).x; };
  if (measure(text) <= max_width) return std::string(text);
  const std::vector<std::size_t> starts = code_point_starts(text);
  // Keeping 0 leaves just the ellipsis, which is returned unmeasured and can be wider than
  // `max_width`.
  auto candidate = [&](std::size_t kept) { return std::string(text.substr(0, starts[kept])) + std::string(kEllipsis); };
  // Widths grow with each code point kept: the longest start that fits.
  return candidate(
      most_that_fit(starts.size() - 1, [&](std::size_t kept) { return measure(candidate(kept)) <= max_width; }));
}

bool adaptive_right_aligned_text(std::string_view text, ImFont* font, ImU32 colour, ImVec2 max_size) {
  if (font == nullptr) font = ImGui::GetFont();
  const std::string fitted =
      fit_text_from_left(text, max_size.x, [font](std::string_view candidate) { return text_width(font, candidate); });
  const float fitted_width = text_width(font, fitted);
  // With a NaN limit std::min would return NaN, which would reach the button's size and the text
  // position.
  const float width = std::isnan(max_size.x) ? fitted_width : std::min(max_size.x, fitted_width);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::PushID(text.data(), text.data() + text.size());
  const bool clicked =
      ImGui::InvisibleButton("##fitted-label", at_least_one_pixel(ImVec2(width, max_size.y)));
  ImGui::PopID();
  const ImVec2 at(origin.x + width - fitted_width, origin.y + (max_size.y - font->FontSize) * 0.5f);
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize, at, colour, fitted.data(), fitted.data() + fitted.size());
  // AddText submits no item, so the hover test still refers to the invisible button.
  if (fitted != text && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
  }
  return clicked;
}

}  // namespace quillmar::widgets
