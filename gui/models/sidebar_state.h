#pragma once
// The sidebar's and the list's view state as kept per library in the UI key-value store:
// collapsed nodes, colour marks, directory display names, the group and favourite trees,
// the list's column view, the default artwork and the missing-artwork scan. Readers never
// fail: a text that does not read gives that key's defaults. What a reader had to leave
// out is first kept aside under "<key>.unreadable" (the original text as a JSON string),
// so the next write of the key loses nothing the user had.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gui/models/favourites_groups.h"
#include "gui/models/list_columns.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::sidebar_tree {

inline constexpr std::string_view kLibraryTreeKey = "library-tree";
inline constexpr std::string_view kChromeKey = "ui-chrome-state";
inline constexpr std::string_view kTreeColorMarksKey = "tree-color-marks";
inline constexpr std::string_view kDirectoryDisplayNamesKey = "directory-display-names";
inline constexpr std::string_view kGroupTreeKey = "group-tree";
inline constexpr std::string_view kFavoriteTreeKey = "favorite-tree";
inline constexpr std::string_view kAssetColumnViewKey = "asset-column-view";
inline constexpr std::string_view kDefaultArtworkKey = "default-artwork";
inline constexpr std::string_view kArtworkMissingScanKey = "artwork-missing-scan";

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};

using StringSet = std::unordered_set<std::string>;
// Mark key: the tree kind ("library", "group", ...), U+0000, the row key.
using ColorMarks = std::unordered_map<std::string, Rgba8>;

struct LoadedTreeState {
  std::vector<GroupNode> group_tree{};
  std::vector<FavNode> favorite_tree{};
  StringSet collapsed_directory_paths{};
  bool library_tree_initialized = false;
  StringSet collapsed_group_paths{};
  StringSet collapsed_favorite_folder_paths{};
  StringSet collapsed_project_ids{};
  StringSet collapsed_ucs{};
  ColorMarks tree_color_marks{};
  std::unordered_map<std::string, std::string> directory_display_names{};
  // Keys whose stored text did not read whole (a copy of each is kept aside).
  std::vector<std::string> damaged_keys{};
};

// Reads "library-tree", "ui-chrome-state", "tree-color-marks", "directory-display-names",
// "group-tree" and "favorite-tree"; each key falls back to its empty values on its own.
// The texts of these keys and of "asset-column-view", "default-artwork" and
// "artwork-missing-scan" that did not read whole are copied aside before returning.
LoadedTreeState load_tree_state_from_db(const db::AppDb& db);

// Stores `text` as a JSON string under "<key>.unreadable" (nothing when it is already
// there).
bool keep_unreadable_copy(const db::AppDb& db, std::string_view key, std::string_view text);

// Writers: compact JSON, sets as arrays in ascending byte order; the empty text when a
// value cannot be written (a text that is not valid UTF-8).
std::string library_tree_json(const StringSet& collapsed_directory_paths, bool initialized);
std::string chrome_json(const StringSet& collapsed_group_paths, const StringSet& collapsed_favorite_folder_paths,
                        const StringSet& collapsed_project_ids, const StringSet& collapsed_ucs);
std::string color_marks_json(const ColorMarks& marks);
std::string asset_columns_json(std::span<const list_engine::AssetColumn> columns);
std::string default_artwork_json(std::string_view image_path, float crop_x, float crop_y, float crop_scale);
std::string artwork_missing_scan_json(bool exhausted, std::uint64_t last_stored);

// The full column list for a saved column view: saved columns in saved order with their
// widths and visibility, the others in default order, the filler last. Nothing when the
// text is not an array or has no readable entry; an entry that does not read is left out
// alone and sets `damaged`.
std::optional<std::vector<list_engine::AssetColumn>> apply_asset_columns_json(std::string_view text,
                                                                              bool* damaged = nullptr);

struct DefaultArtworkKv {
  std::string default_artwork_image_path{};
  float default_artwork_crop_x = 50.0f;
  float default_artwork_crop_y = 50.0f;
  float default_artwork_crop_scale = 100.0f;
  bool operator==(const DefaultArtworkKv&) const = default;
};

struct ArtworkMissingScanKv {
  bool exhausted = false;
  std::uint64_t last_stored = 0;
  bool operator==(const ArtworkMissingScanKv&) const = default;
};

// Absent or unreadable texts give the defaults (`damaged` set for an unreadable one).
DefaultArtworkKv read_default_artwork(std::optional<std::string_view> text, bool* damaged = nullptr);
ArtworkMissingScanKv read_artwork_missing_scan(std::optional<std::string_view> text, bool* damaged = nullptr);

// "#rrggbb" (any case, white space around allowed) as an opaque colour.
std::optional<Rgba8> parse_hex(std::string_view text);

}  // namespace quillmar::sidebar_tree
