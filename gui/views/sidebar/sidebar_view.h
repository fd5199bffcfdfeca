#pragma once
// The sidebar: a strip of five page tabs along the bottom (folders, groups, UCS categories,
// favourites, projects) and the chosen page above it, each page with its search field, its
// rows and its empty state. The view draws from the lists it is given, keeps its pages'
// own memory (search texts, cached rows) and pushes what the user asked for as sidebar
// requests; the shell carries them out.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/models/requests.h"
#include "gui/models/session_state.h"
#include "gui/models/sidebar_pages.h"
#include "gui/models/sidebar_state.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme.h"

namespace quillmar::views::sidebar {

// What one frame of the sidebar shows; every reference outlives the draw.
struct SidebarInput {
  style::StyleCtx style{};
  const theme::Theme* theme = nullptr;  // the search fields' and the footer's colours
  session_state::SidebarTabKey tab = session_state::SidebarTabKey::library;
  bool disabled = false;

  // Folders: the tree the shell built (with the user's order) and its display names.
  std::span<const sidebar_tree::DirNode> dir_tree{};
  bool has_directories = false;
  const sidebar_tree::DisplayNames* display_names = nullptr;
  const sidebar_tree::PathSet* collapsed_dirs = nullptr;
  std::optional<std::string> selected_directory{};

  std::span<const sidebar_tree::GroupNode> group_tree{};
  const sidebar_tree::StringSet* collapsed_groups = nullptr;
  std::span<const sidebar_tree::FavNode> favorite_tree{};
  const sidebar_tree::StringSet* collapsed_favorites = nullptr;
  std::string selected_tree_key{};
  std::optional<std::string> current_asset_path{};  // the results list's current row

  std::span<const ucs::UcsCategoryGroupDto> ucs_groups{};
  const sidebar_tree::StringSet* collapsed_ucs = nullptr;
  std::optional<std::string> filter_category{};
  std::optional<std::string> filter_subcategory{};
  std::string language = "zh";

  std::span<const db::ProjectRecordDto> projects{};
  const sidebar_tree::StringSet* collapsed_projects = nullptr;
  std::optional<std::string> active_project_id{};

  const sidebar_tree::ColorMarks* color_marks = nullptr;
  // The folder tree has the arrow keys (the shell's keyboard focus of the tree).
  bool directory_tree_focused = false;
};

// Draws the panel into the current window's content region.
void draw_sidebar_panel(const SidebarInput& input, sidebar_tree::SidebarPages& pages, requests::RequestQueue& queue);

}  // namespace quillmar::views::sidebar
