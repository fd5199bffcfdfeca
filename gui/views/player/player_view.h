#pragma once
// The player: waveform, transport and levels of the loaded sound.
// Until the panel's own view is built it shows its name where the layout puts it.
#include "gui/models/requests.h"

namespace quillmar::views::player {

void draw_player_panel(requests::RequestQueue& queue);

}  // namespace quillmar::views::player
