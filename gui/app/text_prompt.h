#pragma once
// The window's one modal text prompt: what confirming it does (its kind and the record it
// names), its title and the text being edited.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::app {

enum class TextPromptKind {
  RenameMarker,
  // The library actions: a new library's name, the open library's new name, the name of
  // the library restored from the backup at `target`.
  CreateDatabase,
  RenameDatabase,
  RestoreBackup,
  // The advanced filter preset named by `preset_id`.
  RenameFilterPreset,
  // The super-tag vocabulary: a tag into the category `target`, a new category, the
  // category `target` renamed, the tag whose "category/tag" path is `target` renamed.
  AddSuperTag,
  NewSuperTagCategory,
  RenameSuperTagCategory,
  RenameSuperTagTag,
  // The sidebar's context menus: a group or favourites folder added below the node named by
  // `target` (empty: at the top), that node renamed, a library folder's shown name.
  AddGroup,
  RenameGroup,
  AddFavorite,
  RenameFavorite,
  RenameFolderDisplay,
  // The project whose id is `target` renamed.
  RenameProject,
  // A library tab (its position in `target`) and a saved tab (its id in `target`) renamed.
  RenameLibraryTab,
  RenameSavedLibraryTab,
  // The sidebar pages' search texts set from their menus.
  SetDirectorySearch,
  SetUcsSearch,
  SetGroupSearch,
  SetFavoriteSearch,
};

struct TextPrompt {
  TextPromptKind kind = TextPromptKind::RenameMarker;
  std::uint64_t marker_id = 0;
  std::string title{};
  std::string text{};
  // The advanced filter preset a rename names.
  std::string preset_id{};
  // The record a library prompt names (the backup's path), and why the text last
  // confirmed could not be taken (shown under the field).
  std::string target{};
  std::optional<std::string> error{};
  // The sounds a new favourites folder holds from the start.
  std::vector<std::string> paths{};
  bool operator==(const TextPrompt&) const = default;
};

}  // namespace quillmar::app
