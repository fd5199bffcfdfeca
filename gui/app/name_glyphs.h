#pragma once
// The open library's names in the window's font atlas before they are drawn: once a library
// is open (at start-up and whenever another library's state is installed) a worker reads
// the characters of its names, and the window's fonts bake the ones the atlas lacks off the
// GUI thread (at start-up in the first atlas, which the first frame waits for anyway). So the list
// and the first Chinese search draw every name whole, never as the replacement glyph while
// a bake of their characters runs.
#include "gui/app/app_state.h"

namespace quillmar::app {

// Starts reading the open library's name characters and hands the read to the fonts (an
// empty one without a library). Nothing without a font hook.
void start_name_glyphs(QuillmarApp& app);

}  // namespace quillmar::app
