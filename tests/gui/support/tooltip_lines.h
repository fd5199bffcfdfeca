#pragma once
// What a tooltip says in a drawn frame: its lines, top to bottom, and whether they read as
// one text; and whether a frame draws a text whole, wrapped or not. A wrapped line breaks on
// a space that neither line draws.
//
//   const auto hovered = harness.draw(view, state, Script().move_to(cut->bounds.centre()));
//   EXPECT_TRUE(lines_read_as(tooltip_lines(hovered), "the whole text"));
#include <string>
#include <string_view>
#include <vector>

#include "gui/testing/drawn_frame.h"

namespace quillmar::testing {

inline std::vector<std::string> tooltip_lines(const DrawnFrame& frame) {
  std::vector<std::string> out;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("##Tooltip")) out.push_back(t.text);
  }
  return out;
}

// Whether `lines`, one after another, are `text`: each goes on where the one before ended,
// or after the spaces a wrap broke on.
inline bool lines_read_as(const std::vector<std::string>& lines, std::string_view text) {
  if (lines.empty()) return text.empty();
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      while (!text.substr(at).starts_with(lines[i]) && at < text.size() && text[at] == ' ') ++at;
    }
    if (lines[i].empty() || !text.substr(at).starts_with(lines[i])) return false;
    at += lines[i].size();
  }
  return at == text.size();
}

// Whether the frame draws `text` whole on one line, or wrapped over lines that follow each
// other (a dialog's body that names a long path).
inline bool drawn_whole(const DrawnFrame& frame, std::string_view text) {
  const auto& texts = frame.texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!text.starts_with(texts[i].text) || texts[i].text.empty()) continue;
    std::vector<std::string> lines;
    std::size_t length = 0;
    for (std::size_t j = i; j < texts.size() && length <= text.size(); ++j) {
      lines.push_back(texts[j].text);
      length += texts[j].text.size();
      if (lines_read_as(lines, text)) return true;
    }
  }
  return false;
}

}  // namespace quillmar::testing
