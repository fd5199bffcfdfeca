#pragma once
// The inspector's super-tag rows on the application state: what they draw from (the
// palette, the focused sound's tags and their colours), drawing them, carrying out their
// clicks at once, and growing the palette through the colour picker.
#include "gui/models/supertag_rows.h"

namespace quillmar::app {

struct QuillmarApp;

supertag::MarkPaletteView mark_palette_view(const QuillmarApp& app);
// The focused row's tags; no path when no row within the list is focused.
supertag::SelectedTagsView selected_tags_view(const QuillmarApp& app);

void draw_inspector_supertags(QuillmarApp& app);
// A swatch marks the focused sound, or scopes the list to the colour when none is focused;
// "+" grows the palette; a pill scopes the list by its tag.
void carry_out_supertag_request(QuillmarApp& app, const supertag::SuperTagRequest& request);

// Appends a grey palette colour and opens the picker on it (nothing when the palette is
// full); the configuration from before is the edit's start, so closing the picker keeps
// the new colour and stores it.
void add_palette_color_via_panel(QuillmarApp& app);

}  // namespace quillmar::app
