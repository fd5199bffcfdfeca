#pragma once
// Carries out what the views asked of the player, on the application state: each request
// kind calls the one operation of player_transport, player_markers, identified_regions or
// radar_scratch that serves it. Runs after the views drew, with or without a backend.
#include "gui/app/app_state.h"
#include "gui/models/player_requests.h"

namespace quillmar::app {

void carry_out_player_request(QuillmarApp& app, requests::PlayerRequest request);

}  // namespace quillmar::app
