#pragma once
// What the sidebar's pages keep between frames: each page's search text, its cached rows
// with the flag that asks for them again, the collapse sets used while a search text is in
// use, and the projects page's merge mode. The sidebar view owns these (it writes them as
// it draws); the shell only raises the dirty flags when a tree or a collapse set changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/models/sidebar_rows.h"

namespace quillmar::sidebar_tree {

// One flattening of the folder rows, for the shell's event log.
struct FlatRebuild {
  bool searching = false;
  std::size_t rows = 0;
  std::uint64_t elapsed_ms = 0;
};

struct SidebarPages {
  // Folders.
  std::string dir_search_text{};
  PathSet dir_search_collapsed{};
  DirRowIndex dir_index{};
  bool dir_index_dirty = true;  // the tree changed
  DisplayNames indexed_names{};  // the display names the index was built with
  std::vector<DirRow> dir_rows{};
  std::string dir_rows_query{};
  bool dir_rows_dirty = true;
  bool scroll_to_selected_directory = false;
  std::optional<FlatRebuild> last_dir_flat{};  // taken by the shell

  // Groups.
  std::string group_search_text{};
  StringSet group_search_collapsed{};
  std::vector<GroupRow> group_rows{};
  bool group_rows_dirty = true;

  // UCS categories (rows are built every frame).
  std::string ucs_search_text{};

  // Favourites.
  std::string fav_search_text{};
  StringSet fav_search_collapsed{};
  std::vector<FavRow> fav_rows{};
  bool fav_rows_dirty = true;

  // Projects.
  std::vector<ProjectRow> project_rows{};
  bool project_rows_dirty = true;
  bool project_merge_mode = false;
  std::vector<std::string> project_merge_selection{};  // in the order ticked, each once
};

}  // namespace quillmar::sidebar_tree
