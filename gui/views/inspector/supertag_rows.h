#pragma once
// The inspector's mark-colour palette and the selected sound's super-tag pills, drawn
// into the current layout; clicks become requests (supertag_rows.h of the models).
#include <vector>

#include "gui/models/supertag_rows.h"

namespace quillmar::views::inspector {

using SuperTagQueue = std::vector<supertag::SuperTagRequest>;

// 22 × 22 swatches wrapping onto further lines; "+" while the palette has room.
void show_mark_color_palette(const supertag::MarkPaletteView& view, SuperTagQueue& queue);
// Nothing (not even the gap above) unless the selected sound carries a tag.
void show_selected_asset_supertags(const supertag::SelectedTagsView& view, SuperTagQueue& queue);

}  // namespace quillmar::views::inspector
