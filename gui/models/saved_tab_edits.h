#pragma once
// Edits of the saved-tab list: new ids, saving a view under a name (one saved tab per
// name), renaming and removing by id.
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/saved_library_tabs.h"

namespace quillmar::app {

// "tabs-", nanoseconds since the Unix epoch as 32 hex digits, "-", a process-wide counter
// of its own as 16 hex digits.
std::string next_saved_library_tab_id();

// The first saved tab of that name takes the colour and view (keeping its id); without
// one a new saved tab is appended.
void save_view_under_name(std::vector<SavedLibraryTab>& tabs, std::string name, std::string color,
                          LibraryTabViewState view);

// Renames the first saved tab with that id to the trimmed name; false when the name is
// blank, no tab has the id, or the name is already that.
bool rename_saved_library_tab_by_id(std::vector<SavedLibraryTab>& tabs, std::string_view id, std::string_view name);

// Removes every saved tab with that id; whether one was removed.
bool remove_saved_library_tab_by_id(std::vector<SavedLibraryTab>& tabs, std::string_view id);

}  // namespace quillmar::app
