#pragma once
// The artwork popover: a small card opened by a secondary click on a cover (the
// inspector's artwork or an artwork browser tile). From the inspector it carries the
// artwork size slider; always the rows "打开所在位置" (reveal the file) and "查找相似内容"
// (scope the list to the cover), each disabled without its path or hash. Escape or a
// primary press outside the card asks to close it. The card's outcome of the frame is
// pushed as one request.
#include <imgui.h>

#include "gui/models/artwork_browser_model.h"
#include "gui/models/requests.h"

namespace quillmar::views::inspector {

// The theme's "surface_elevated", "border_default", "text_primary", "text_muted" and
// "surface_elevated_strong", as the toolkit draws them.
struct ArtworkPopoverColours {
  ImU32 surface = 0;
  ImU32 border = 0;
  ImU32 text = 0;
  ImU32 muted = 0;
  ImU32 hover = 0;
};

// Draws the open popover in a foreground area "artwork-size-popover" at its clamped place.
void draw_artwork_popover(const artwork_browser::ArtworkPopoverState& state, const ArtworkPopoverColours& colours,
                          requests::RequestQueue& queue);

// The action row: true only when enabled and clicked with the primary button.
bool paint_artwork_context_action_row(const char* label, ImVec2 min, ImVec2 max, bool enabled, ImU32 text,
                                      ImU32 muted, ImU32 hover);

}  // namespace quillmar::views::inspector
