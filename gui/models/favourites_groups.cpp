/*
 * Edits, searches and stores the two sidebar trees with one set of templates, which the public
 * functions instantiate for GroupNode and FavNode. The kids, new_node, read_rest and key overloads
 * hide where the two node types differ. Lookups go through locate, which walks the names of a path
 * and yields the containing level and an index, so that edits can also see the siblings. Storing
 * goes through write and tree_json; loading goes through tree_from_json, where read_nodes and
 * read_node call each other down the tree and pass one damage flag along.
 */
#include "gui/models/favourites_groups.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "core/base/clock.h"
#include "gui/models/stored_json.h"

namespace quillmar::sidebar_tree {
namespace {

using json = nlohmann::json;

// Gives the templates one name for the sub-nodes, whichever field holds them.
std::vector<GroupNode>& kids(GroupNode& node) { return node.children; }
std::vector<FavNode>& kids(FavNode& node) { return node.folders; }
// Needed for lookups in a const tree, as in fav_node_asset_paths.
const std::vector<FavNode>& kids(const FavNode& node) { return node.folders; }

// The unnamed pointer just selects the overload, since overloads cannot differ by return type
// alone. Callers pass a typed null.
GroupNode new_node(GroupNode*, std::string name) {
  return GroupNode{.id = "g" + std::to_string(unix_millis_now()), .name = std::move(name)};
}
FavNode new_node(FavNode*, std::string name) {
  return FavNode{.id = "f" + std::to_string(unix_millis_now()), .name = std::move(name)};
}

// Where the addressed node sits: its level and index there.
template <typename Level>
struct Place {
  // Null when nothing was found, and the index then means nothing. It points into the tree, so use
  // it before the tree changes.
  Level* level = nullptr;
  std::size_t index = 0;
};

// Walks down one level per name, taking the first match on each: for "Rain/Heavy" it finds "Rain"
// at the top, then looks for "Heavy" among its sub-nodes. Level may be const, and the result is
// then const as well.
template <typename Level>
Place<Level> locate(Level& tree, std::string_view path) {
  const auto pieces = split_node_path(path);
  // The top level itself is not a node, so an empty path finds nothing; add_child handles that
  // case before it looks up the parent.
  if (pieces.empty()) return {};
  Level* level = &tree;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto it = std::find_if(level->begin(), level->end(), [&](const auto& n) { return n.name == pieces[p]; });
    if (it == level->end()) return {};
    const auto index = static_cast<std::size_t>(it - level->begin());
    // The last name returns the level that holds the node, not the node, because renaming checks
    // the siblings and deleting erases from that vector.
    if (p + 1 == pieces.size()) return {level, index};
    level = &kids(*it);
  }
  return {};
}

// Returns a pointer to const for a const tree. The pointer goes stale when a vector holding the
// node or one of its ancestors grows or shrinks.
template <typename Level>
auto* find_node(Level& tree, std::string_view path) {
  const auto place = locate(tree, path);
  return place.level ? &(*place.level)[place.index] : nullptr;
}

template <typename Node>
bool has_name(const std::vector<Node>& level, std::string_view name) {
  return std::any_of(level.begin(), level.end(), [&](const Node& n) { return n.name == name; });
}

template <typename Node>
bool add_child(std::vector<Node>& tree, std::string_view parent_path, std::string_view name) {
  if (!node_name_allowed(name)) return false;
  std::vector<Node>* level = &tree;
  // Tests the pieces and not the text, so "/" means the top level just as "" does.
  if (!split_node_path(parent_path).empty()) {
    auto* parent = find_node(tree, parent_path);
    if (!parent) return false;
    level = &kids(*parent);
  }
  std::string unique(name);
  // Each try starts from the given name: with "Rain" and "Rain 2" present, "Rain" becomes "Rain
  // 3", not "Rain 2 2".
  for (int n = 2; has_name(*level, unique); ++n) unique = std::string(name) + " " + std::to_string(n);
  // Growing the level may move its nodes, so pointers found earlier must be looked up again.
  level->push_back(new_node(static_cast<Node*>(nullptr), std::move(unique)));
  return true;
}

template <typename Node>
bool rename_node(std::vector<Node>& tree, std::string_view path, std::string_view new_name) {
  const auto place = locate(tree, path);
  if (!place.level || !node_name_allowed(new_name)) return false;
  auto& level = *place.level;
  for (std::size_t i = 0; i < level.size(); ++i) {
    // The node itself is left out of the comparison, so renaming it to its present name succeeds.
    if (i != place.index && level[i].name == new_name) return false;
  }
  level[place.index].name = std::string(new_name);
  return true;
}

template <typename Node>
bool delete_node(std::vector<Node>& tree, std::string_view path) {
  const auto place = locate(tree, path);
  if (!place.level) return false;
  place.level->erase(place.level->begin() + static_cast<std::ptrdiff_t>(place.index));
  return true;
}

// --- JSON -------------------------------------------------------------------------------

void write(nlohmann::ordered_json& out, const GroupNode& node) {
  // The ordered form keeps members in the order they are added, so the stored text has a fixed
  // layout.
  out = nlohmann::ordered_json::object();
  out["id"] = node.id;
  out["name"] = node.name;
  // Left out when unset, which read_rest reads back as unset.
  if (node.source_directory_path) out["sourceDirectoryPath"] = *node.source_directory_path;
  auto& children = out["children"] = nlohmann::ordered_json::array();
  for (const auto& child : node.children) write(children.emplace_back(), child);
}

void write(nlohmann::ordered_json& out, const FavNode& node) {
  out = nlohmann::ordered_json::object();
  out["id"] = node.id;
  out["name"] = node.name;
  auto& folders = out["folders"] = nlohmann::ordered_json::array();
  for (const auto& folder : node.folders) write(folders.emplace_back(), folder);
  // Added after the loop has finished with the folders reference: ordered_json keeps its members
  // in a vector, and a new key may move them.
  out["assetPaths"] = node.asset_paths;
}

template <typename Node>
std::string tree_json(const std::vector<Node>& tree) {
  try {
    auto out = nlohmann::ordered_json::array();
    for (const auto& node : tree) write(out.emplace_back(), node);
    // dump throws on text that is not valid UTF-8. The empty result cannot be mistaken for an
    // empty tree, which is written as "[]".
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// Checks the type first, because get would throw on anything but a string. On failure the output
// is unchanged.
bool read_string(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Declared ahead because read_nodes and read_node call each other.
template <typename Node>
std::optional<Node> read_node(const json& value, bool& damaged);

// Reads an array of nodes, leaving out the ones that do not read. False when `value` is
// not an array.
template <typename Node>
bool read_nodes(const json& value, std::vector<Node>& out, bool& damaged) {
  if (!value.is_array()) return false;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (auto node = read_node<Node>(item, damaged)) {
      out.push_back(std::move(*node));
    } else {
      // The flag is set and not cleared on the way, so a loss deep in the tree reaches the caller.
      damaged = true;
    }
  }
  return true;
}

// Stricter than read_nodes: one entry that is not a string fails the whole list, and through
// read_rest the folder that holds it. The output may be partly filled by then, but the node is
// discarded.
bool read_strings(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// The third and fourth fields of a node: by name in the object form, by position in the
// array form. Null, like absence, means "not set" for the source directory only.
bool read_rest(GroupNode& node, const json* third, const json* fourth, bool& damaged) {
  // emplace creates the string that read_string then fills. If that fails, the half-set node is
  // dropped by read_node.
  if (third && !third->is_null() && !read_string(*third, node.source_directory_path.emplace())) return false;
  return !fourth || read_nodes(*fourth, node.children, damaged);
}

bool read_rest(FavNode& node, const json* third, const json* fourth, bool& damaged) {
  // An absent list leaves the folder without sub-folders, but a null one is not an array and fails
  // the node.
  if (third && !read_nodes(*third, node.folders, damaged)) return false;
  return !fourth || read_strings(*fourth, node.asset_paths);
}

// These keys must match the ones write uses, or a stored tree would lose the fields on loading.
const char* third_key(GroupNode*) { return "sourceDirectoryPath"; }
const char* fourth_key(GroupNode*) { return "children"; }
const char* third_key(FavNode*) { return "folders"; }
const char* fourth_key(FavNode*) { return "assetPaths"; }

template <typename Node>
std::optional<Node> read_node(const json& value, bool& damaged) {
  Node node;
  // Null marks an absent field. The others point into value, so nothing is copied before the types
  // are checked.
  const json* fields[4] = {};
  if (value.is_object()) {
    const char* keys[4] = {"id", "name", third_key(static_cast<Node*>(nullptr)), fourth_key(static_cast<Node*>(nullptr))};
    for (int i = 0; i < 4; ++i) {
      const auto it = value.find(keys[i]);
      if (it != value.end()) fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // The array form is [id, name, third, fourth], such as ["g1", "Rain", null, []]. Trailing
    // fields may be missing, but the first two are required below.
    if (value.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  if (!fields[0] || !fields[1] || !read_string(*fields[0], node.id) || !read_string(*fields[1], node.name)) {
    return std::nullopt;
  }
  // A sub-node that fails spoils only itself, but this node reports it.
  if (!read_rest(node, fields[2], fields[3], damaged)) return std::nullopt;
  return node;
}

template <typename Node>
std::optional<std::vector<Node>> tree_from_json(std::string_view text, bool* damaged) {
  json value;
  // Shared by the parser and the node reader, so either kind of loss is reported in the same way.
  bool dropped = false;
  if (!ui_state::parse_dropping_repeated(text, value, dropped)) return std::nullopt;
  std::vector<Node> tree;
  if (!read_nodes(value, tree, dropped)) return std::nullopt;
  // Set to true on loss and otherwise left untouched, so the caller must start it at false. One
  // flag can therefore gather the result of several loads.
  if (damaged && dropped) *damaged = true;
  return tree;
}

}  // namespace

// An asset listed in two folders counts twice.
std::uint64_t FavNode::asset_total() const {
  std::uint64_t total = asset_paths.size();
  for (const auto& folder : folders) total += folder.asset_total();
  return total;
}

bool node_name_allowed(std::string_view name) { return name.find('/') == std::string_view::npos; }

// The pieces are views into the path, which must outlive them.
std::vector<std::string_view> split_node_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // For "/A//B/" the pieces of zero length are skipped, leaving A and B. At the end of the text,
  // end equals the size and start moves one past it, which ends the loop.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

GroupNode* find_group_node_mut(std::vector<GroupNode>& tree, std::string_view path) { return find_node(tree, path); }
FavNode* find_fav_node_mut(std::vector<FavNode>& tree, std::string_view path) { return find_node(tree, path); }

bool add_group_child(std::vector<GroupNode>& tree, std::string_view parent_path, std::string_view name) {
  return add_child(tree, parent_path, name);
}
bool add_fav_child(std::vector<FavNode>& tree, std::string_view parent_path, std::string_view name) {
  return add_child(tree, parent_path, name);
}

bool rename_group_node(std::vector<GroupNode>& tree, std::string_view path, std::string_view new_name) {
  return rename_node(tree, path, new_name);
}
bool rename_fav_node(std::vector<FavNode>& tree, std::string_view path, std::string_view new_name) {
  return rename_node(tree, path, new_name);
}

bool delete_group_node(std::vector<GroupNode>& tree, std::string_view path) { return delete_node(tree, path); }
bool delete_fav_node(std::vector<FavNode>& tree, std::string_view path) { return delete_node(tree, path); }

bool add_asset_to_fav(std::vector<FavNode>& tree, std::string_view folder_path, std::string_view asset_path) {
  FavNode* folder = find_node(tree, folder_path);
  if (!folder) return false;
  auto& paths = folder->asset_paths;
  // Compared as exact text, so two spellings of one path are two entries.
  if (std::find(paths.begin(), paths.end(), asset_path) == paths.end()) paths.emplace_back(asset_path);
  return true;
}

bool remove_asset_from_fav(std::vector<FavNode>& tree, std::string_view folder_path, std::string_view asset_path) {
  FavNode* folder = find_node(tree, folder_path);
  if (!folder) return false;
  // False covers both a missing folder and an asset that was not in it.
  return std::erase(folder->asset_paths, asset_path) > 0;
}

std::vector<std::string> fav_node_asset_paths(const std::vector<FavNode>& tree, std::string_view folder_path) {
  const FavNode* folder = find_node(tree, folder_path);
  // Returns a copy, which stays valid when the tree is edited afterwards.
  return folder ? folder->asset_paths : std::vector<std::string>{};
}

void flatten_fav_folders(const std::vector<FavNode>& tree, std::string_view prefix,
                         std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& folder : tree) {
    std::string label = prefix.empty() ? folder.name : std::string(prefix) + "/" + folder.name;
    // The label is the folder's own path below the prefix, and it becomes the prefix for its
    // sub-folders. "Rain" holding "Heavy" gives "Rain", then "Rain/Heavy". Entries are appended,
    // so out is not cleared first.
    out.emplace_back(label, label);
    flatten_fav_folders(folder.folders, label, out);
  }
}

std::string group_tree_json(const std::vector<GroupNode>& tree) { return tree_json(tree); }
std::string favorite_tree_json(const std::vector<FavNode>& tree) { return tree_json(tree); }

std::optional<std::vector<GroupNode>> group_tree_from_json(std::string_view text, bool* damaged) {
  return tree_from_json<GroupNode>(text, damaged);
}
std::optional<std::vector<FavNode>> favorite_tree_from_json(std::string_view text, bool* damaged) {
  return tree_from_json<FavNode>(text, damaged);
}

// system_clock counts from the Unix epoch but follows the wall clock, so a later stamp can be
// smaller if the clock is set back.
std::uint64_t unix_millis_now() { return clock::whole_ms(std::chrono::system_clock::now().time_since_epoch()); }

}  // namespace quillmar::sidebar_tree
