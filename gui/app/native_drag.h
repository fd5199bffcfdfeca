#pragma once
// Files dragged out of the main window: the drag session's slot, the start of a drag and
// the frame's poll that ends it and recognises the files coming back onto the window
// itself (those are not imported). GUI thread only.
#include <optional>
#include <string>
#include <vector>

#include "gui/app/native_drag_state.h"
#include "platform/file_drag.h"

namespace quillmar::app::native_drag {

// True while a started drag has not ended.
bool drag_session_running(NativeDragArea& area);
// Starts a drag of `paths` (symbolic links resolved, folders and missing files left out);
// nothing when it started or was ignored because one runs.
std::optional<platform::FileDragError> drag_files(NativeDragArea& area, const std::vector<std::string>& paths);
// 2 when the dropped files are exactly the dragged ones (as sets of paths), else 1 when
// the drag has finished and 0 while it runs.
int returned_drop_action(const std::vector<std::string>& dragged, const std::vector<std::string>& dropped,
                         bool finished);
// The frame's step: true when `dropped` (this frame's drops onto the window) are the
// running drag's own files, which the caller then discards. Ends a finished session.
bool poll_drag_session(NativeDragArea& area, const std::vector<std::string>& dropped);

}  // namespace quillmar::app::native_drag
