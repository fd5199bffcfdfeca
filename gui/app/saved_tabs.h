#pragma once
// Saved library tabs on the application state: saving an open tab's view, applying a
// saved one to an open tab (switching library first when it belongs to another one),
// and the effects of the rename prompt and the delete confirmation.
#include <cstddef>
#include <string_view>

#include "gui/app/app_state.h"

namespace quillmar::app {

void save_library_tab(QuillmarApp& app, std::size_t i);
void apply_saved_library_tab_to(QuillmarApp& app, std::size_t i, std::size_t j);
// The rename prompt confirmed with `text`.
void rename_saved_library_tab(QuillmarApp& app, std::string_view id, std::string_view text);
// Asks before deleting saved tab j (nothing for an index past the list): the confirmation
// names the tab and holds its id.
void confirm_delete_saved_library_tab(QuillmarApp& app, std::size_t j);
// The delete confirmation accepted.
void delete_saved_library_tab(QuillmarApp& app, std::string_view id);

}  // namespace quillmar::app
