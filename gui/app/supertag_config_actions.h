#pragma once
// Edits of the super-tag vocabulary on the user's behalf: new categories and tags,
// renames and deletions carried into the sounds' tag lists in the library, reordering,
// tag colours, and the palette's and tags' colours through the colour picker. Every
// change marks "supertag-config" for the debounced writer. A rename or deletion changes
// the vocabulary only once the library took it; a refusal leaves the vocabulary as it
// was and names the reason on the notice line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gui/models/supertag_config.h"

namespace quillmar::app {

struct QuillmarApp;

// The library's stored configuration (none: the key has no value) becomes the vocabulary,
// and its palette the new tabs' colours. A default or repaired configuration is marked for
// the writer (with a backend); a text that did not read is kept to be stored aside before
// that write replaces it.
void install_supertag_config(QuillmarApp& app, const std::optional<std::string>& stored);

void set_supertag_color(QuillmarApp& app, std::string_view path, std::string_view colour);
void delete_supertag_tag(QuillmarApp& app, std::string_view path);
void delete_supertag_category(QuillmarApp& app, std::string_view name);
bool reorder_supertag_config_tag(QuillmarApp& app, std::string_view category, std::string_view tag,
                                 std::optional<std::string_view> target);
// What the prompts' confirmations do (the entered text trimmed; empty does nothing).
void add_supertag(QuillmarApp& app, std::string_view category, std::string_view name);
void add_supertag_category(QuillmarApp& app, std::string_view name);
void rename_supertag_category(QuillmarApp& app, std::string_view old_name, std::string_view new_name);
void rename_supertag_tag(QuillmarApp& app, std::string_view path, std::string_view new_name);

// The prompts: a tag into the category, a new category, the category renamed (starting
// from its name), the tag of the path renamed (starting from its name).
void prompt_add_supertag(QuillmarApp& app, std::string_view category);
void prompt_new_supertag_category(QuillmarApp& app);
void prompt_rename_supertag_category(QuillmarApp& app, std::string_view name);
void prompt_rename_supertag_tag(QuillmarApp& app, std::string_view path);

// The picker on a palette slot (grey #A0A0A0 when the slot is missing or unreadable);
// the edit starts from `snapshot`, or from the configuration as it is now.
void open_supertag_color_panel(QuillmarApp& app, std::size_t index,
                               std::optional<supertag_config::SuperTagConfig> snapshot = std::nullopt);
// The picker on the palette entry equal to the colour (any case); a running edit is
// confirmed first either way.
void change_palette_color_via_panel(QuillmarApp& app, std::string_view colour);
void change_supertag_tag_color_via_panel(QuillmarApp& app, std::string_view path);

// The quick-mark colour (the list's tag box selected colour) as a style change the theme
// editor can undo; a palette colour left as the box's plain tag colour is dropped with it.
// False for an unreadable colour or when nothing changed.
bool set_default_asset_tag_color(QuillmarApp& app, std::string_view colour);

}  // namespace quillmar::app
