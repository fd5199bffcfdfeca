#pragma once
// The sidebar's trees turned into flat lists of rows in display order: the folder tree
// (through a flat index built once per tree, so that collapsing and filtering a library of
// many thousands of folders never walks nodes or copies texts), the groups, the
// favourites, the UCS categories and the projects; the collapse toggles, the display-name
// edit and the choice of a merge target. All pure computations on the values passed in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/annotations/projects.h"
#include "core/db/ucs.h"
#include "gui/models/directory_tree.h"
#include "gui/models/favourites_groups.h"
#include "gui/models/project_merge_plan.h"
#include "gui/models/sidebar_state.h"
#include "gui/models/tree_row.h"

namespace quillmar::sidebar_tree {

using DisplayNames = std::unordered_map<std::string, std::string>;

// The search query of a tree page: the text trimmed and lower-cased (full Unicode).
std::string tree_search_query(std::string_view text);
// Lower-cased for matching; ASCII texts skip the Unicode tables.
std::string lowered_for_match(std::string_view text);

// ---- Folder tree ----

// One folder of the tree in pre-order, with what its row shows and what a search compares.
struct DirIndexEntry {
  static constexpr std::uint32_t kNoParent = 0xffffffffu;
  std::uint32_t parent = kNoParent;
  std::uint32_t subtree_end = 0;  // one past the last descendant
  std::uint32_t depth = 0;
  bool has_children = false;
  std::uint64_t count = 0;
  std::string path{};
  std::string label{};  // the display name when set, else the folder name
  std::string lower_label{};
  std::string lower_path{};
  // The lower-cased path is the parent's, "/" and more: a search only looks past the
  // parent's part (which the parent's own answer covers).
  bool extends_parent = false;
  // The label is the folder name, the end of the path: the path's answer covers it.
  bool label_in_path = false;
};

// A shown folder row: the folder and whether it draws a disclosure control.
struct DirRow {
  std::uint32_t index = 0;
  bool has_children = false;
  bool operator==(const DirRow&) const = default;
};

class DirRowIndex {
 public:
  DirRowIndex() = default;
  static DirRowIndex build(std::span<const DirNode> tree, const DisplayNames& display_names);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const DirIndexEntry& entry(std::uint32_t index) const { return entries_[index]; }

  // Rows honouring the collapsed set (a collapsed folder hides its subtree).
  void plain_rows(const PathSet& collapsed, std::vector<DirRow>& out) const;
  // Rows of a search (`query` lower-cased, not empty): every folder whose label or path
  // holds it, with its ancestors; a folder shows children only where matches lie below,
  // and those are hidden while it is in `search_collapsed`.
  void matching_rows(std::string_view query, const PathSet& search_collapsed, std::vector<DirRow>& out) const;

  TreeNode row_node(const DirRow& row) const;

 private:
  std::vector<DirIndexEntry> entries_{};
  // What a search reads, kept together so a search over many folders stays in cache: every
  // lower-cased path one after another, and where each starts (one more for the end).
  std::string lower_paths_{};
  std::vector<std::uint32_t> path_starts_{};
  static constexpr std::uint8_t kExtendsParent = 1;
  static constexpr std::uint8_t kLabelInPath = 2;
  static constexpr std::uint8_t kHasChildren = 4;
  struct Hot {
    std::uint32_t parent = DirIndexEntry::kNoParent;
    std::uint32_t subtree_end = 0;
    std::uint8_t flags = 0;
  };
  std::vector<Hot> hot_{};
};

// The folder rows as row records (keyboard navigation reads these), in display order.
void flatten_dir_tree(std::span<const DirNode> nodes, const PathSet& collapsed, const DisplayNames& display_names,
                      std::vector<TreeNode>& out);
void flatten_dir_tree_matching(std::span<const DirNode> nodes, const DisplayNames& display_names,
                               std::string_view query, const PathSet& search_collapsed, std::vector<TreeNode>& out);

// ---- Groups and favourites ----

struct GroupRow {
  TreeNode node{};
  std::string group_key{};
};

struct FavHit {
  enum class Kind { Folder, Asset };
  Kind kind = Kind::Folder;
  std::string folder_key{};
  std::string asset_path{};  // asset rows only
};

struct FavRow {
  TreeNode node{};
  FavHit hit{};
};

// Pre-order; a group bound to a folder carries the arrow marker, a plain group the plus.
void flatten_group_tree(std::span<const GroupNode> nodes, std::string_view parent_key, unsigned depth,
                        const StringSet& collapsed, std::vector<GroupRow>& out);
void flatten_group_tree_matching(std::span<const GroupNode> nodes, std::string_view parent_key, unsigned depth,
                                 std::string_view query, const StringSet& search_collapsed, std::vector<GroupRow>& out);
// An expanded folder lists its sub-folders, then its sounds in stored order.
void flatten_fav_tree(std::span<const FavNode> nodes, std::string_view parent_key, unsigned depth,
                      const StringSet& collapsed, std::vector<FavRow>& out);
// Folders only: sounds never show while searching.
void flatten_fav_tree_matching(std::span<const FavNode> nodes, std::string_view parent_key, unsigned depth,
                               std::string_view query, const StringSet& search_collapsed, std::vector<FavRow>& out);

// The key of a favourite sound's row: folder key, NUL, asset path.
std::string fav_asset_row_key(std::string_view folder_key, std::string_view asset_path);
// The text after the last "/" or "\" (empty when the path ends with one).
std::string_view path_file_name(std::string_view path);

// ---- Collapse sets and display names ----

// Flips one key.
void toggle_sidebar_tree_node(StringSet& set, std::string key);
// One folder, or with `whole_subtree` its whole subtree (opened completely when anything in
// it is collapsed, else closed completely).
void apply_sidebar_directory_toggle(std::span<const DirNode> tree, PathSet& set, std::string_view path,
                                    bool whole_subtree);
// Stores (or with an empty name removes) a folder's display name; true, and `changed` set,
// when the map changed.
bool update_directory_display_name(DisplayNames& names, bool& changed, std::string_view path,
                                   std::string_view name);

// ---- UCS categories ----

struct UcsRow {
  TreeNode node{};
  std::string category{};
  std::optional<std::string> subcategory{};
  std::string display_label{};
};

// The category rows (and under expanded categories their subcategory rows) for the UI
// language `language` ("en_US", "zh", "ja", ...). With a query a category shows when it or
// one of its subcategories matches by English, Chinese or Japanese name (subcategories
// also by CatID), expanded; without one it is expanded unless in `collapsed`.
std::vector<UcsRow> build_ucs_rows(std::span<const ucs::UcsCategoryGroupDto> groups, std::string_view query,
                                   const StringSet& collapsed, std::string_view language);
// The row shows selected for the active quick filter (ASCII case ignored).
bool ucs_row_selected(const UcsRow& row, const std::optional<std::string>& filter_category,
                      const std::optional<std::string>& filter_subcategory);

// ---- Projects ----

struct ProjHit {
  enum class Kind { Project, Import };
  Kind kind = Kind::Project;
  std::string project_id{};
  std::string name{};      // projects
  std::string source{};    // imports
  std::string imported{};  // imports
  std::string row_path{};  // imports: `imported`, or `source` when that is empty
};

struct ProjectRow {
  TreeNode node{};
  ProjHit hit{};
};

// Projects with the most imports first (ties keep the list's order), each followed, unless
// collapsed, by its imports newest first. In merge mode project rows carry a check box.
std::vector<ProjectRow> build_project_rows(std::span<const db::ProjectRecordDto> projects, const StringSet& collapsed,
                                           bool merge_mode, const StringSet& merge_selection);

// The merge of the ticked projects: the one with the most imports is the target, ties
// going to the one listed first; every other ticked project is a source. Ticked ids no
// longer listed count no imports and come last in the order they were ticked.
std::optional<MergePlan> plan_project_merge(std::span<const db::ProjectRecordDto> projects,
                                            std::span<const std::string> ticked_ids);

}  // namespace quillmar::sidebar_tree
