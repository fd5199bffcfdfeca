#pragma once
// The player: the transport bar along the top, the waveform zone under it (the level
// meter, the radar and the waveform box with its ruler, lanes, regions, selection,
// markers, playhead and controls) and the status row at the bottom. It draws the
// `PlayerPanelState` it is given and pushes one player request per gesture.
#include "gui/models/player_panel.h"
#include "gui/models/requests.h"
#include "gui/models/transport_rules.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::player {

struct PlayerPanelView {
  const style::StyleCtx& ctx;
  app::TransportBarView transport{};
  const app::PlayerPanelState* panel = nullptr;  // none: an empty player
};

void draw_player_panel(const PlayerPanelView& view, requests::RequestQueue& queue);

}  // namespace quillmar::views::player
