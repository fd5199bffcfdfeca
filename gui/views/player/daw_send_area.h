#pragma once
// The send strip at the right end of the transport bar and its target popup ("daw-menu"):
// the target button (its left part sends, its right 22 points open the popup), the "导入到"
// tag, the video editors' track chips and drop-down; the popup lists the nine targets
// (those whose route is not there yet greyed, with the reason on hover) and the selected
// target's export settings: its integration install, sample rate, bit depth and transfer
// folder. Both draw from the view they are given and push one player request per gesture.
#include "gui/models/daw_send.h"
#include "gui/models/requests.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::player {

inline constexpr float kDawPopupWidth = 422.0f;
inline constexpr float kDawPopupHeight = 404.0f;
inline constexpr float kDawListWidth = 172.0f;
inline constexpr float kDawSettingsWidth = 250.0f;
inline constexpr float kDawPopupTop = 8.0f;
inline constexpr float kDawRowHeight = 40.0f;

// Draws the strip from right to left so that its right edge is at `right`, its elements
// centred on `centre_y` (screen coordinates), then the popup while it is open. Returns the
// strip's left edge: the status area ends there.
float draw_daw_send_strip(const style::StyleCtx& ctx, const app::DawSendView& view, float right, float centre_y,
                          requests::RequestQueue& queue);

}  // namespace quillmar::views::player
