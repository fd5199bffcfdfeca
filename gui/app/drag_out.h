#pragma once
// Sounds dragged out of the window: rows of the list and the player's waveform. A plain
// sound goes as its own file; one heard differently from its file (a region chosen in the
// player, active fast effects) goes as its render, which is made first when there is none
// yet ("正在渲染…": the next drag finds it). Failures show as "无法拖出素材：{}" in the
// transport notice. GUI thread only.
#include <string>
#include <vector>

#include "gui/app/app_state.h"

namespace quillmar::app {

// Rows of the results list; several are always dragged as their own files.
void start_asset_file_drag(QuillmarApp& app, const std::vector<std::string>& stored_paths);
// The stored files of assets, each resolved to where it is now.
void start_file_drag(QuillmarApp& app, const std::vector<std::string>& stored_paths);
// Existing files (a render's); ignored while a drag runs.
void start_filesystem_drag(QuillmarApp& app, const std::vector<std::string>& paths);
// The player's waveform: its region and effects, or the file itself.
void start_waveform_drag_out(QuillmarApp& app);

}  // namespace quillmar::app
