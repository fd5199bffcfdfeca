#pragma once
// The yes/no question the sidebar's destructive steps ask first: deleting sounds or a
// folder's records from the library, deleting a project, merging projects (its message
// names the project the others are merged into).
#include <string>
#include <variant>
#include <vector>

#include "gui/models/sidebar_rows.h"

namespace quillmar::app {

struct ConfirmDeleteAssets {
  std::vector<std::string> paths{};
  bool move_to_trash = false;
  bool operator==(const ConfirmDeleteAssets&) const = default;
};
struct ConfirmDeleteAssetDirectory {
  std::string path{};
  bool operator==(const ConfirmDeleteAssetDirectory&) const = default;
};
struct ConfirmDeleteProject {
  std::string project_id{};
  bool operator==(const ConfirmDeleteProject&) const = default;
};
struct ConfirmMergeProjects {
  sidebar_tree::MergePlan plan{};
  bool operator==(const ConfirmMergeProjects&) const = default;
};
using SidebarConfirmationAction =
    std::variant<ConfirmDeleteAssets, ConfirmDeleteAssetDirectory, ConfirmDeleteProject, ConfirmMergeProjects>;

struct SidebarConfirmation {
  std::string title{};
  std::string message{};
  std::string confirm_label{};
  SidebarConfirmationAction action{};
  bool destructive = true;
  bool operator==(const SidebarConfirmation&) const = default;
};

}  // namespace quillmar::app
