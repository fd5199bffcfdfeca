#pragma once
// What the editor's pieces share: their fixed colours and sizes, and a line of text in a
// given weight, size and colour.
#include <imgui.h>

#include <string_view>

#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::theme_editor {

inline constexpr theme::Color32 kPanelFill{0x30, 0x36, 0x3F, 0xFF};
inline constexpr theme::Color32 kTextBright{0xF1, 0xF3, 0xF6, 0xFF};
inline constexpr theme::Color32 kTextMuted{0xAA, 0xB2, 0xBE, 0xFF};
inline constexpr theme::Color32 kBlue{0x6E, 0xA8, 0xFE, 0xFF};
inline constexpr theme::Color32 kIdleStroke{0x4C, 0x54, 0x5F, 0xFF};
inline constexpr theme::Color32 kPickGold{0xF1, 0xB8, 0x4B, 0xFF};

// One line of text at the cursor.
void text_line(std::string_view text, float size, theme::Color32 colour,
               style::FontWeight weight = style::FontWeight::Regular);
// Its width in that font.
float text_width(std::string_view text, float size, style::FontWeight weight = style::FontWeight::Regular);
// Draws the text centred in the rectangle on a draw list.
void centred_text(ImDrawList& draw, ImVec2 min, ImVec2 max, std::string_view text, float size, theme::Color32 colour,
                  style::FontWeight weight);
// A vertical gap.
void gap(float points);

}  // namespace quillmar::views::theme_editor
