#pragma once
// The SuperTag side panel on the application state: what it draws from (the vocabulary,
// which pills every sound an edit acts on carries, the mode, the collapsed categories, the
// shared pill drag), drawing it, and carrying out its frame's actions afterwards in their
// fixed order: a dropped pill reorders its category (and glides into place when the
// vocabulary changed), the mode, a collapse, a pill click (tag the selection, or scope the
// list in filter mode), "+" (the add-tag prompt), a context menu.
#include "gui/models/supertag_panel.h"

namespace quillmar::app {

struct QuillmarApp;

supertag::SuperTagPanelState supertag_panel_state(const QuillmarApp& app);
void apply_supertag_panel_frame(QuillmarApp& app, supertag::PanelFrame frame);
// Draws the panel into the current window's available area and carries out what it asked.
void draw_supertag_panel(QuillmarApp& app);

// QUILLMAR_DEBUG_SUPERTAG: the side panel shows the SuperTag panel (taken once).
void apply_supertag_debug_switch(QuillmarApp& app);

}  // namespace quillmar::app
