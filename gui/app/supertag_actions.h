#pragma once
// Super tags and colour marks on sounds: the small text functions on a sound's tag list
// and the actions that tag the selected sounds, take a
// tag off one sound and mark sounds with a colour. Each writes the library first and
// patches the loaded rows only when the library took the change; a refused write shows
// its reason on the notice line and leaves the row as the library holds it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::app {

struct QuillmarApp;

// Category and tag of a "category/tag" path, cut at the first "/"; without one the
// category is empty.
std::pair<std::string, std::string> split_tag_path(std::string_view path);
// Whether one of the value's tags equals the trimmed tag exactly (an empty tag: false).
bool super_tag_contains(std::string_view value, std::string_view tag);
// The value without every tag equal to the trimmed tag, joined with ","; none when the
// tag is empty or the value does not carry it.
std::optional<std::string> super_tag_value_without(std::string_view value, std::string_view tag);

// Mark colours are stored in one case so that quick marks and palette marks meet in one
// scope: "#" and six upper-case digits; other texts as given.
std::string stored_mark_color(std::string_view colour);

// Writes the sound's tag list (a failure goes to the notice line); true when written or
// when there is no library to write to.
bool write_asset_supertags(QuillmarApp& app, std::string_view path, std::string_view value);
// Writes the sound's mark colour (empty: none) the same way.
bool write_asset_mark_color(QuillmarApp& app, std::string_view path, std::string_view colour);

// Every selected sound (or the focused one) carries the tag.
bool selected_has_tag(const QuillmarApp& app, std::string_view tag);
// Adds the tag to the selected sounds, or takes it off all of them when all carry it.
void tag_selected_asset(QuillmarApp& app, std::string_view tag);
// Takes the tag off one loaded sound; false when it does not carry it or the write failed.
bool remove_asset_supertag(QuillmarApp& app, std::string_view path, std::string_view tag);
// Marks the focused sound with the colour (empty: removes its mark); false when no row is
// focused or the write failed.
bool set_selected_asset_mark_color(QuillmarApp& app, std::string_view colour);

}  // namespace quillmar::app
