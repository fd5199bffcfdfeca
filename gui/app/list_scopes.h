#pragma once
// The scopes of the active tab's list: setting or clearing a tag, mark-colour, directory,
// artwork or favourite scope (its label built in the interface language of the moment),
// the favourite's direct row load with placeholder rows for sounds the library lacks, and
// the display form of a stored scope label in the current language.
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"

namespace quillmar::app {

// Every scope field goes; the list reloads without keeping rows.
void clear_scope(QuillmarApp& app);
void scope_by_tag(QuillmarApp& app, std::string_view tag);
void scope_by_mark_color(QuillmarApp& app, std::string_view colour);
// Without a backend nothing happens; the rows stay until the folder's first page is in.
void scope_by_directory(QuillmarApp& app, std::string_view path);
// The sounds stored directly in the favourite folder `node_key`: a paged query when a
// search is typed, else their rows at once in stored order (placeholders for paths the
// library lacks), `select_path` selected.
void scope_by_favorite_selecting(QuillmarApp& app, std::string_view node_key,
                                 const std::optional<std::string>& select_path);

// A list row for a sound known only by its path.
db::AssetRowDto asset_row_from_path(std::string_view path);

// A stored label as shown now: the Chinese prefixes translated (each " · " part on its
// own), a UCS label given its category's translation.
std::string translate_scope_label(std::string_view label);

}  // namespace quillmar::app
