#pragma once
// The two trees the user builds by hand in the sidebar: groups (plain grouping nodes and
// nodes standing for a library directory) and favourite folders of assets. Nodes are
// addressed by their node path, the names from the top level down joined with "/"; ids
// are kept but never used for lookup. Every edit reports success as a truth value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::sidebar_tree {

struct GroupNode {
  std::string id{};
  std::string name{};
  std::optional<std::string> source_directory_path{};  // "sourceDirectoryPath"
  std::vector<GroupNode> children{};
  bool operator==(const GroupNode&) const = default;
};

struct FavNode {
  std::string id{};
  std::string name{};
  std::vector<FavNode> folders{};
  std::vector<std::string> asset_paths{};  // "assetPaths"
  // The folder's own assets plus those of every sub-folder.
  std::uint64_t asset_total() const;
  bool operator==(const FavNode&) const = default;
};

// A name a node may take: a "/" would make the node unreachable by its path.
bool node_name_allowed(std::string_view name);

// The pieces of a node path: split at "/", empty pieces dropped (/A//B/ is A/B).
std::vector<std::string_view> split_node_path(std::string_view path);

GroupNode* find_group_node_mut(std::vector<GroupNode>& tree, std::string_view path);
FavNode* find_fav_node_mut(std::vector<FavNode>& tree, std::string_view path);

// Appends a node under `parent_path` (empty: the top level), its name made unique among
// its siblings ("Rain 2", "Rain 3", ...). False, with no change, when the parent does not
// exist or the name holds "/".
bool add_group_child(std::vector<GroupNode>& tree, std::string_view parent_path, std::string_view name);
bool add_fav_child(std::vector<FavNode>& tree, std::string_view parent_path, std::string_view name);

// False when the node does not exist, the name holds "/", or a sibling already has it
// (two siblings of one name could not both be reached).
bool rename_group_node(std::vector<GroupNode>& tree, std::string_view path, std::string_view new_name);
bool rename_fav_node(std::vector<FavNode>& tree, std::string_view path, std::string_view new_name);

// Removes the node the path addresses (the first of its name at each level) with its
// subtree; same-named siblings stay.
bool delete_group_node(std::vector<GroupNode>& tree, std::string_view path);
bool delete_fav_node(std::vector<FavNode>& tree, std::string_view path);

// True when the folder exists; the path is appended unless already there.
bool add_asset_to_fav(std::vector<FavNode>& tree, std::string_view folder_path, std::string_view asset_path);
// True when at least one entry was removed.
bool remove_asset_from_fav(std::vector<FavNode>& tree, std::string_view folder_path, std::string_view asset_path);
// The folder's own asset paths; empty for a missing folder.
std::vector<std::string> fav_node_asset_paths(const std::vector<FavNode>& tree, std::string_view folder_path);

// Appends (node path, node path) of every folder, pre-order, each below `prefix`.
void flatten_fav_folders(const std::vector<FavNode>& tree, std::string_view prefix,
                         std::vector<std::pair<std::string, std::string>>& out);

// Compact JSON arrays of node objects; the empty text when a name is not valid UTF-8.
std::string group_tree_json(const std::vector<GroupNode>& tree);
std::string favorite_tree_json(const std::vector<FavNode>& tree);

// Reads a stored tree. Nothing when the text is not a JSON array; a node that does not
// read (no id or name, a wrong type, a member named twice) is left out with its subtree
// and `damaged` is set, its neighbours are kept.
std::optional<std::vector<GroupNode>> group_tree_from_json(std::string_view text, bool* damaged = nullptr);
std::optional<std::vector<FavNode>> favorite_tree_from_json(std::string_view text, bool* damaged = nullptr);

// "g"/"f" id stamps: milliseconds since the Unix epoch, 0 before it.
std::uint64_t unix_millis_now();

}  // namespace quillmar::sidebar_tree
