#pragma once
// The finished drag-out renders kept from one run to the next: a small JSON file in the
// program's support folder lists each render with what it was made for and what its source
// and its own file were then, so the same region dragged out after a restart hands over its
// render again instead of writing "X 2.wav" beside it. The file is only a hint: one that is
// missing or cannot be read lists nothing, and an entry whose files changed is not used
// (drag_renders compares before handing one out); both only cost a render.
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "gui/app/frame_polls_state.h"

namespace quillmar::app {

// "drag-renders.json" in the support root; none without a home folder.
std::optional<std::filesystem::path> default_drag_render_index_file();

// The size and modification time of a regular file (links followed); none otherwise.
std::optional<DragRenderFileStamp> drag_render_file_stamp(const std::filesystem::path& path);

// The renders the file lists, oldest first: every one a drag took and the newest
// DRAG_RENDERS_KEPT of the others, each marked as of an earlier run; entries that are not
// whole are skipped.
std::vector<FinishedDragRender> read_drag_render_index(const std::filesystem::path& file);

// Lists the renders that carry both stamps: written whole under a private name beside the
// file and renamed over it, so a reader meets the old list or the new one.
Result<void> write_drag_render_index(const std::filesystem::path& file, std::span<const FinishedDragRender> renders);

}  // namespace quillmar::app
