#pragma once
// The sidebar's folder tree: built from the flat directory list of the library, sorted in
// byte order, with the user's saved sibling order laid over it; the small operations on it
// (names, siblings, collapsing, arrow keys) and bookmarking a folder with its ancestors
// into a group. All pure computations on the values passed in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/models/favourites_groups.h"
#include "gui/models/tree_row.h"

namespace quillmar::db {
struct AssetDirectoryDto;
}

namespace quillmar::sidebar_tree {

struct DirNode {
  std::string name{};  // the path component as stored
  std::string path{};  // the stored text up to the end of this component: the node's identity
  std::vector<DirNode> children{};
  std::uint64_t asset_count = 0;  // this directory's assets and those of every listed descendant
  bool operator==(const DirNode&) const = default;
};

// The working node while a tree is built; nodes refer to each other by arena index.
struct DirTreeArenaNode {
  std::string name{};
  std::string path{};
  std::vector<std::size_t> children{};  // in order of first appearance
  std::unordered_map<std::string, std::size_t> child_index{};
  std::uint64_t asset_count = 0;
};

using PathSet = std::unordered_set<std::string>;
// Parent key (the parent's path, "" for the top level) to child names in the wanted order.
using DirectoryOrder = std::unordered_map<std::string, std::vector<std::string>>;
// (name, path) pairs, outermost directory first.
using DirChain = std::vector<std::pair<std::string, std::string>>;

std::vector<DirNode> build_directory_tree(std::span<const db::AssetDirectoryDto> directories);
DirNode materialize_dir_tree_node(const std::vector<DirTreeArenaNode>& arena, std::size_t index);
// Stable, by the bytes of the names, at every level.
void sort_dir_nodes(std::span<DirNode> nodes);
void apply_directory_order(std::vector<DirNode>& nodes, std::string_view parent_key, const DirectoryOrder& order);

std::optional<std::string> dir_name_of(std::span<const DirNode> nodes, std::string_view path);
// (parent key, names of the target's level in current order).
std::optional<std::pair<std::string, std::vector<std::string>>> find_sibling_names_inner(
    std::span<const DirNode> nodes, std::string_view parent_key, std::string_view path);
bool collect_dir_ancestor_chain(std::span<const DirNode> nodes, std::string_view path, DirChain& chain);
void collect_collapsible(std::span<const DirNode> nodes, PathSet& out);
bool collect_collapsible_subtree(std::span<const DirNode> nodes, std::string_view path, PathSet& out);
// Ctrl-toggle of a whole subtree: expands everything below when anything there is
// collapsed, otherwise collapses every descendant with children and keeps the node open.
void toggle_directory_subtree(std::span<const DirNode> nodes, std::string_view path, PathSet& collapsed);

enum class ArrowKey { Up, Down, Left, Right };

struct DirectoryTreeKeyAction {
  enum class Kind { Select, Expand, Collapse, Nothing };
  Kind kind = Kind::Nothing;
  std::string path{};
  bool operator==(const DirectoryTreeKeyAction&) const = default;
};

DirectoryTreeKeyAction directory_tree_keyboard_action(std::span<const TreeNode> visible_rows,
                                                      std::optional<std::string_view> current_path,
                                                      bool current_collapsed, ArrowKey key);

// A volume or drive root: one component, "Volumes" in any letter case or "X:".
bool is_system_root_directory_path(std::string_view path);

DirChain bookmark_directory_chain(std::span<const DirNode> nodes, std::string_view path);
void insert_bookmarked_directory(GroupNode& group, const DirChain& chain);
void insert_bookmarked_directory_at(std::vector<GroupNode>& level, std::span<const std::pair<std::string, std::string>> chain);
// Replaces nodes standing for a volume or drive root by their children and merges nodes
// of one level that stand for the same directory.
void hoist_system_root_group_nodes(std::vector<GroupNode>& nodes);
void collect_group_source_dirs(const GroupNode& node, std::vector<std::string>& out);

}  // namespace quillmar::sidebar_tree
