#pragma once
// Texts made to fit: a compact byte size, and a label cut from the left (keeping its end,
// which for paths and file names is the telling part) with the whole text as a tooltip.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmar::widgets {

// "0 B", "1023 B", "1.5 KB", "150 KB", "1.0 GB": one decimal below 100, none from 100 up.
std::string format_bytes_short(std::uint64_t bytes);

// The width in points of a text laid out on one line.
using MeasureText = std::function<float(std::string_view)>;

// The text itself when it fits in `max_width`; otherwise "…" followed by as many of its
// last characters as fit; empty when not even "…" fits (or the text or width is empty).
// Characters are whole code points; `measure` is asked about O(log n) candidates.
std::string fit_text_from_left(std::string_view text, float max_width, const MeasureText& measure);

// The text itself when its one-line width in the font at `size` is at most `max_width`;
// else its longest start (whole code points) that fits with "…" after it; "…" alone when
// nothing more fits.
std::string truncate_to_width(const ImFont* font, float size, std::string_view text, float max_width);

// A label of the given height, right-aligned in at most `max_size.x` points and centred
// vertically, in `font` (the current font when null) and `colour`. A cut text shows the
// whole text as a tooltip on hover. Returns whether the label area was clicked.
bool adaptive_right_aligned_text(std::string_view text, ImFont* font, ImU32 colour, ImVec2 max_size);

}  // namespace quillmar::widgets
