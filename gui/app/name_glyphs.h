#pragma once
// The open library's names in the window's font atlas before they are searched for: once a
// library is open (at start-up as soon as the backend is, and whenever another library's
// state is installed), a worker reads the characters of its names and the window's fonts
// bake the ones the atlas lacks off the GUI thread, into the atlas that replaces the one in
// use (the GUI thread only uploads it). The worker keeps them for the next start
// (name_characters_file.h), whose first atlas holds them. So a Chinese search draws every
// name whole, never as the replacement glyph while a bake of their characters runs, and the
// first frame waits for none of the read.
#include "gui/app/app_state.h"

namespace quillmar::app {

// Hands the fonts the read of the open library's name characters, started at once. Nothing
// without a library or a font hook.
void start_name_glyphs(QuillmarApp& app);

}  // namespace quillmar::app
