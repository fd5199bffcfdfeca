#include "gui/views/player/player_view.h"

#include <imgui.h>

#include "gui/i18n/i18n.h"
#include "gui/views/player/transport_bar.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::player {

void draw_player_panel(const PlayerPanelView& view, requests::RequestQueue& queue) {
  draw_transport_bar(view.ctx, view.transport, queue);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2.0f);
  ImGui::BeginChild("player-body", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  widgets::panel_placeholder(i18n::translate("播放器"));
  ImGui::EndChild();
}

}  // namespace quillmar::views::player
