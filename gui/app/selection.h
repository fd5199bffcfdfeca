#pragma once
// The list's selection on the application state: captured as paths before the rows are
// replaced and applied again to whatever rows arrive (the rules are in
// models/path_selection.h), one row selected with or without playing it, a row found by
// path, and the paths batch actions and edits act on.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/models/path_selection.h"

namespace quillmar::app {

SelectionView selection_view(const QuillmarApp& app);
std::vector<std::string> ordered_selected_paths(const QuillmarApp& app);
PendingImportSelection current_path_selection(const QuillmarApp& app);
// Applies the record to the rows; whether a row was focused.
bool apply_path_selection(QuillmarApp& app, const PendingImportSelection& record, bool autoplay);
// Focuses the row and hands its file to the player (playing it when `autoplay` and the
// autoplay setting agree).
void select_asset_with_autoplay(QuillmarApp& app, std::size_t index, bool autoplay);
// The arrow keys' selection: as above with autoplay wished, and while the player sounds
// (or a load is on its way to sounding) the new row plays whatever the setting, so moving
// through the list never silences an audition.
void select_asset_keeping_playback(QuillmarApp& app, std::size_t index);
bool select_asset_by_path(QuillmarApp& app, std::string_view path);
std::vector<std::string> selected_batch_paths(const QuillmarApp& app);
std::vector<std::string> selected_asset_paths_for_edit(const QuillmarApp& app);
// The selection an import left to apply, applied to the rows that just arrived.
void apply_pending_import_selection(QuillmarApp& app);

}  // namespace quillmar::app
