#pragma once
// Reading the window's remembered values back, shared by the start-up and the change of
// the open library: each reader takes the stored text (or nothing) and never fails, a
// missing or unreadable text giving the value's default.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/query/asset_rows.h"
#include "gui/app/app_state.h"
#include "gui/models/directory_tree.h"

namespace quillmar::app {

inline constexpr float DEFAULT_INSPECTOR_ARTWORK_SIZE = 162.0f;
inline constexpr float MIN_INSPECTOR_ARTWORK_SIZE = 96.0f;
inline constexpr float MAX_INSPECTOR_ARTWORK_SIZE = 320.0f;
// Above this many folders the tree starts fully open (working out the collapsed set would
// cost the start-up too much).
inline constexpr std::size_t DEFAULT_COLLAPSE_DIRECTORY_LIMIT = 500'000;

// "inspector-artwork-size": the text trimmed of white space and read as a finite decimal
// number; the default when missing or unreadable.
float stored_artwork_size(std::optional<std::string_view> text);
// The same, held to 96..320.
float clamped_artwork_size(std::optional<std::string_view> text);

// The transfer targets the player's send button can select, in table order.
std::span<const DawTarget> daw_transfer_targets();
// "selected-daw": the text trimmed of white space, then of surrounding double quotes,
// matched exactly against the targets' ids; the default target (Reaper) for anything else.
DawTarget selected_daw_from_text(std::optional<std::string_view> text);

// The player's volume as a whole percent: rounded half away from zero and held to 0..100;
// 0 for a value that is not finite.
float volume_percent_from(double default_volume);
// The engine gain of a volume percent: (percent / 100)², at most 1.
double volume_gain(float percent);

// The engine's stretch algorithm for a stored setting ("varispeed" or "pitch-preserving",
// by id or by label), or the user's message for an unknown setting.
Result<std::string> daw_stretch_algorithm(std::string_view setting);

// The text trimmed of white space; none when that leaves it empty.
std::optional<std::string> normalize_saved_optional_text(std::string_view text);
// The same for a plain text (the stored view state's optional-text form lives beside).
inline std::optional<std::string> normalize_saved_optional_text(const std::string& text) {
  return normalize_saved_optional_text(std::string_view(text));
}
inline std::optional<std::string> normalize_saved_optional_text(const char* text) {
  return normalize_saved_optional_text(std::string_view(text));
}

// "directory-order": parent path to its children in the wanted order. Missing or
// unreadable text gives an empty map; an entry that is not a list of texts is left out
// alone.
sidebar_tree::DirectoryOrder directory_order_from_json(std::optional<std::string_view> text);

// The folders collapsed when the user has not chosen any: every folder of the tree that
// has sub-folders. Empty (and an app event says so) for more than 500,000 folders.
PathSet default_directory_collapsed_paths(std::span<const db::AssetDirectoryDto> directories);

}  // namespace quillmar::app
