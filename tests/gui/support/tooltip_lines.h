#pragma once
// What a tooltip says in a drawn frame: its lines, top to bottom, and whether they read as
// one text. A wrapped line breaks on a space that neither line draws.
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

}  // namespace quillmar::testing
