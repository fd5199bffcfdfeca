#pragma once
// Prepared player states for the window's screenshot tests, only in builds with the test
// hooks: QUILLMAR_TEST_PLAYER_PRESET=transport plays QUILLMAR_TEST_PLAYER_FILE at 1.5×;
// =fast-fx shows the fast-effects page with four cards switched on at the top of the rack;
// =drag-refused drags QUILLMAR_TEST_PLAYER_FILE out (a missing file: the refusal's notice);
// =daw-send sends QUILLMAR_TEST_PLAYER_FILE to the selected target; =daw-popup opens the
// target popup with export settings; =daw-install-prompt asks to install the target's
// integration.
#include "gui/app/app_state.h"

namespace quillmar::app {

// Applies the preset once per process; nothing without the hooks or the variable.
void apply_player_test_presets(QuillmarApp& app);

}  // namespace quillmar::app
