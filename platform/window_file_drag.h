#pragma once
// A file drag from an SDL window: the window's X11 handle as the drag source, its mouse
// capture let go so the drag can take the pointer, and, once the drag holds it, a button
// release put back into the window's own event queue. The real release goes to the drag,
// so without it SDL (and Dear ImGui over it) would still see the button held, and SDL
// would swallow the next press as a repeat. Call on the thread that runs the window.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_drag.h"

struct SDL_Window;

namespace quillmar::platform {

// Null `window`: no window yet (FILE_DRAG_NO_WINDOW, after the files are checked).
std::expected<std::shared_ptr<const FileDragSession>, FileDragError> drag_files_from_window(
    SDL_Window* window, const std::vector<std::string>& paths, FileDragOptions options = {});

}  // namespace quillmar::platform
