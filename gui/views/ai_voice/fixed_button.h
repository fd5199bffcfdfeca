#pragma once
// The window's fixed-size text button (segments, "生成", "＋ 添加条目"): exactly `size`,
// the style's surface for its state, the label centred; a disabled one ignores clicks.
#include <string_view>

#include <imgui.h>

#include "gui/style/style_def.h"

namespace quillmar::views::ai_voice {

bool fixed_button(std::string_view label, ImVec2 size, const style::ResolvedStyle& style, bool selected, bool enabled);

}  // namespace quillmar::views::ai_voice
