#pragma once
// The player: waveform, transport and levels of the loaded sound. The transport bar is
// drawn along its top (transport_bar.h); until the waveform view is built the rest of the
// panel shows its name.
#include "gui/models/requests.h"
#include "gui/models/transport_rules.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::player {

struct PlayerPanelView {
  const style::StyleCtx& ctx;
  app::TransportBarView transport{};
};

void draw_player_panel(const PlayerPanelView& view, requests::RequestQueue& queue);

}  // namespace quillmar::views::player
