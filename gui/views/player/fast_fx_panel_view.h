#pragma once
// The fast-effects panel: one card per rack slot in rack order, each with its name and
// colour, a drag handle that reorders the rack, an on/off switch, the EQ's cut switches,
// the curve display and one knob per parameter. What the user changed in a frame is pushed
// as one `ApplyFastFxAction` after the cards are drawn; the card and curve drags travel to
// the next frame as `SetFastFxDrags`.
#include "gui/models/fast_fx_panel.h"
#include "gui/models/requests.h"

namespace quillmar::views::player {

struct FastFxPanelView {
  const app::FastFxUiState& state;
  app::FastFxPalette palette{};
};

void draw_fast_fx_panel(const FastFxPanelView& view, requests::RequestQueue& queue);

// One slot's knob grid (52 × 58 cells, wrapping at `columns`); may set the pending action.
void fast_fx_draw_knobs(const app::FastFxSlotDto& slot, theme::Color32 accent, bool active,
                        const app::FastFxPalette& palette, std::size_t columns,
                        std::optional<app::FastFxPanelAction>& pending);

}  // namespace quillmar::views::player
