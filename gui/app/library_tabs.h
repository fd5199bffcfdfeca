#pragma once
// The open library tabs: only the active one is live (its view in the list fields, its
// selection in the list); the others are stored snapshots. Adding, closing, reordering,
// activating and renaming tabs, and capturing or applying a tab's view and selection.
// Status texts go to the notice line under the toolbar.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/models/session_state.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::app {

inline constexpr std::size_t MAX_LIBRARY_TABS = 64;
inline constexpr std::string_view DEFAULT_TAB_TITLE = "全部素材";

LibraryTabViewState current_library_tab_state(const QuillmarApp& app);
session_state::LibraryTabRuntimeState current_library_tab_runtime_state(const QuillmarApp& app);
void save_library_tab_state_at(QuillmarApp& app, std::size_t i);
void apply_library_tab_with_runtime(QuillmarApp& app, LibraryTabViewState view,
                                    session_state::LibraryTabRuntimeState runtime);
bool library_tab_is_pinned(const QuillmarApp& app, std::size_t i);
LibraryTabViewState library_tab_state_at(const QuillmarApp& app, std::size_t i);
// Brings the five lists beside the titles to the titles' length.
void pad_tab_lists(QuillmarApp& app);

void add_library_tab(QuillmarApp& app);
void close_library_tab(QuillmarApp& app, std::size_t i);
void close_other_library_tabs(QuillmarApp& app, std::size_t k);
void close_all_library_tabs(QuillmarApp& app);
// Moves the tab `dragged` before the tab `before` (none: to the end).
void reorder_library_tab(QuillmarApp& app, std::string_view dragged, const std::optional<std::string>& before);
void activate_library_tab(QuillmarApp& app, std::size_t i);
// The rename prompt's confirmation: the trimmed text becomes the title.
void rename_library_tab(QuillmarApp& app, std::size_t i, std::string_view text);
void rename_library_tab_to_filter(QuillmarApp& app, std::size_t i);
void rename_library_tab_to_search(QuillmarApp& app, std::size_t i);

}  // namespace quillmar::app
