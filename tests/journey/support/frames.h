#pragma once
// Small readings of a frame dump that several journeys share: which windows show, the
// tooltip's lines, the texts of a part of the window.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gui/testing/frame_dump.h"

namespace quillmar::testing::journey {

// A root window whose name starts so is on the frame.
inline bool shows_window(const FrameDump& frame, std::string_view prefix) {
  return std::any_of(frame.windows.begin(), frame.windows.end(),
                     [&](const ShownWindow& w) { return w.name.starts_with(prefix); });
}

// The texts drawn in root windows whose names start so, in drawing order.
inline std::vector<std::string> texts_of_window(const FrameDump& frame, std::string_view prefix) {
  std::vector<std::string> out;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with(prefix)) out.push_back(t.text);
  }
  return out;
}

// The lines of the tooltip shown, joined by a line feed; empty when none shows.
inline std::string tooltip_text(const FrameDump& frame) {
  std::string all;
  for (const std::string& line : texts_of_window(frame, "##Tooltip")) {
    if (!all.empty()) all += '\n';
    all += line;
  }
  return all;
}

// How many texts contain the part.
inline int texts_containing(const FrameDump& frame, std::string_view part) {
  return static_cast<int>(std::count_if(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.text.find(part) != std::string::npos;
  }));
}

// Whether a text has characters of the CJK blocks (an interface text left untranslated).
inline bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // U+3000..U+9FFF and U+FF00..U+FFEF are three-byte sequences led by E3..E9 and EF BC..BF.
    if (lead >= 0xE3 && lead <= 0xE9) return true;
    if (lead == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xBC) return true;
  }
  return false;
}

}  // namespace quillmar::testing::journey
