#pragma once
// The transport bar along the top of the player panel: volume and speed with their
// read-outs, the time read-out and the framed group of play, reverse, record, loop,
// shuffle and render, the bar's notice and the folder watcher's line (its sync, the drives
// away), and at the right end the send strip of the editing applications with its target
// popup (daw_send_area.h). It draws from the values it is given and pushes one player
// request per gesture.
#include "gui/models/requests.h"
#include "gui/models/transport_rules.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::player {

inline constexpr float kTransportBarHeight = 36.0f;

// Draws into the current window over the available width, `kTransportBarHeight` high.
void draw_transport_bar(const style::StyleCtx& ctx, const app::TransportBarView& view,
                        requests::RequestQueue& queue);

}  // namespace quillmar::views::player
