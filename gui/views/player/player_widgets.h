#pragma once
// The player panel's small widgets: the zoom handle (a thin track with a 6×6 square), the
// numbered channel button and the right-aligned path label cut from the left. Each draws,
// reports through its result and keeps nothing between frames.
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "gui/models/player_panel.h"
#include "gui/style/style_ctx.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::player {

struct ZoomHandleResult {
  widgets::Response response;
  bool changed = false;
};
// Senses clicks and drags over `track`; a click or drag moves `value` within [min, max].
ZoomHandleResult wave_zoom_handle_slider(const char* id, const app::PanelRect& track, bool vertical, float& value,
                                         float min, float max, theme::Color32 handle, theme::Color32 active_handle);

// The selected look of the channel button: selected colours kept while hovered, no hover shadow.
style::ResolvedStyle channel_button_look(const style::ResolvedStyle& s, bool selected);
// Button "index + 1", 20 × 20, in the `PlayerChannelBtn` style.
widgets::Response player_channel_button(const style::StyleCtx& ctx, bool selected, std::uint32_t index);

// The path right-aligned in the available width, cut from the left; `clicked` becomes true
// on a click when clickable (never false).
void player_path_label(const style::StyleCtx& ctx, std::string_view text, float row_height, bool clickable,
                       bool& clicked);

}  // namespace quillmar::views::player
