#pragma once
// The window's one colour edit, over the application state: an opener describes the
// target (a style colour of the theme editor, the accent, a mark-colour palette slot or a
// super-tag's colour) and starts the edit; every frame reads the picker and writes a
// changed colour into the target at once; closing the picker (or starting another edit,
// finishing the theme editor, leaving the program) confirms it. A style edit, however many
// live writes it made, is one undo step and one save; a super-tag edit holds its saving
// back until it is confirmed. The picker itself is widgets::ColorPickerPanel.
#include "gui/app/app_state.h"
#include "gui/models/color_edit.h"

namespace quillmar::app::color_manager {

using quillmar::color_manager::ColorEditTarget;
using quillmar::color_manager::ColorManagerState;
using quillmar::color_manager::ColorProperty;

// Confirms a running edit, describes the new one and opens the picker on it: what every
// opener does.
void start_color_edit(QuillmarApp& app, ColorEditTarget target);

// The steps behind it, for openers that fill the state themselves.
void open_native_panel(QuillmarApp& app);
// Once per frame, first: a changed colour goes into the target; a closed picker confirms.
void poll_native_panel(QuillmarApp& app);
// Ends the edit keeping its colour; nothing while no edit runs.
void confirm_color_edit(QuillmarApp& app);
// Writes the colour into the style target as a live preview (no undo step, no save).
void apply_fill(QuillmarApp& app, theme::Color32 colour);
void clear_edit_state(ColorManagerState& state);

// Draws the picker window while an edit runs, asking for the frame that reads a change.
void draw_color_picker(QuillmarApp& app);

}  // namespace quillmar::app::color_manager
