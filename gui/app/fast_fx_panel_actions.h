#pragma once
// The fast-effects panel's changes carried out on the rack and patched into the panel's
// cached copy, and the page's load: the rack state the first time the page is shown and
// the audio thread's status on every frame it shows.
#include <optional>

#include "gui/app/app_state.h"
#include "gui/models/fast_fx_panel.h"

namespace quillmar::app {

void apply_fast_fx_action(QuillmarApp& app, const FastFxPanelAction& action);
// While the page is shown: loads the rack once (retrying next frame after a failure) and
// refreshes the realtime status.
void load_fast_fx_page(QuillmarApp& app);
// The cached rack when it has active effects: what drag-outs render through.
std::optional<FastFxStateDto> active_fast_fx_drag_state(const QuillmarApp& app);
// The theme colours the panel paints with.
FastFxPalette fast_fx_palette(const QuillmarApp& app);

}  // namespace quillmar::app
