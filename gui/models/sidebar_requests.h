#pragma once
// What the sidebar asks of the window: the page to show, a scope for the results list, a
// change of a stored collapse set, the projects page's merge steps and a context menu. The
// shell carries these out on the application state (app/sidebar_actions), before the
// backend's requests; a page's own search text and search-mode collapse sets never leave
// the view.
#include <optional>
#include <string>
#include <variant>

#include "gui/models/session_state.h"

namespace quillmar::requests {

struct SelectSidebarTab {
  session_state::SidebarTabKey tab = session_state::SidebarTabKey::library;
};
struct ScopeByDirectory {
  std::string path{};
};
// A disclosure click on a folder outside a search; `whole_subtree` when Ctrl was held.
struct ToggleDirectory {
  std::string path{};
  bool whole_subtree = false;
};
enum class DirectoryArrow { Up, Down, Left, Right };
// An arrow key while the folder tree has the keyboard.
struct DirectoryKey {
  DirectoryArrow arrow = DirectoryArrow::Down;
};
struct ScopeByGroup {
  std::string group_key{};
  std::string label{};
};
struct ScopeByUcs {
  std::string category{};
  std::optional<std::string> subcategory{};
};
struct ScopeByFavorite {
  std::string folder_key{};
};
struct SelectFavoriteAsset {
  std::string folder_key{};
  std::string asset_path{};
};
struct OpenProject {
  std::string project_id{};
  std::string name{};
};
struct SelectProjectImport {
  std::string path{};
};
// The stored collapse set of a tree kind ("group", "ucs", "favorite", "project") flips
// one key; folders go through ToggleDirectory.
struct ToggleTreeNode {
  std::string kind{};
  std::string key{};
};
struct StartProjectMerge {};
struct CancelProjectMerge {};
// Shows the chosen target and asks before merging.
struct ConfirmProjectMerge {};
// A secondary click: `kind` the menu ("directory", "group", "ucs", "favorite", "project",
// "project_import"); an empty key for the blank area.
struct OpenSidebarMenu {
  std::string kind{};
  std::string key{};
  std::string asset_path{};  // a favourite sound or a project import's imported path
  std::string source{};      // a project import's source path
  float x = 0;
  float y = 0;
};

using SidebarRequest =
    std::variant<SelectSidebarTab, ScopeByDirectory, ToggleDirectory, DirectoryKey, ScopeByGroup, ScopeByUcs,
                 ScopeByFavorite, SelectFavoriteAsset, OpenProject, SelectProjectImport, ToggleTreeNode,
                 StartProjectMerge, CancelProjectMerge, ConfirmProjectMerge, OpenSidebarMenu>;

}  // namespace quillmar::requests
