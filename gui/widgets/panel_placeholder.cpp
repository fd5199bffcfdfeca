/*
 * Writes the title straight into the window's draw list, adding no item, so the cursor stays put.
 */
#include "gui/widgets/panel_placeholder.h"

#include <imgui.h>

#include <algorithm>

namespace quillmar::widgets {

void panel_placeholder(std::string_view title) {
  const char* begin = title.data();
  const char* end = title.data() + title.size();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 size = ImGui::CalcTextSize(begin, end);
  // A title wider or taller than the room starts at its edge instead of before it.
  const ImVec2 at(origin.x + std::max(0.0f, (room.x - size.x) * 0.5f),
                  origin.y + std::max(0.0f, (room.y - size.y) * 0.5f));
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), begin, end);
}

}  // namespace quillmar::widgets
