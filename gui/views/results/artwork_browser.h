#pragma once
// The artwork browser, the side panel's "图片" tab: the distinct covers of the current list
// as a grid of tiles (folder name, channel badge, asset count). A click scopes the list to
// the cover's sounds (a second click on the active cover removes that scope), a secondary
// click opens the artwork popover. While covers are extracted or the first answer is on
// its way it shows a spinner with the extraction's progress; without covers an empty state.
// Only the tiles in view (and one row either side) are drawn and asked of the cover cache.
#include "gui/models/artwork_browser_model.h"
#include "gui/models/cover_cache.h"
#include "gui/models/requests.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::results {

// `covers` may be null (no window textures): the tiles then show their background.
// Asks for a repaint in 200 ms through `repaint_after_ms` while an extraction runs.
struct ArtworkBrowserFrame {
  bool repaint_soon = false;
};
ArtworkBrowserFrame draw_artwork_browser(const artwork_browser::ArtworkBrowserState& state, const style::StyleCtx& ctx,
                                         list_engine::CoverCache* covers, requests::RequestQueue& queue);

}  // namespace quillmar::views::results
