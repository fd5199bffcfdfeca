/*
 * Turns the flat rows of asset directories into a folder tree and answers questions about it by
 * comparing stored path text, byte for byte. Building cuts each path into components, drops the
 * prefix shared by all rows, gathers nodes in an arena addressed by index, sorts the index lists
 * and then copies them into nested nodes. A saved order is applied to the finished tree, since it
 * only rearranges siblings. Bookmarking walks the same tree for a chain of ancestors and merges
 * that chain into a group. Nothing is kept between calls: the collapsed set, the order and the
 * groups belong to the caller.
 */
#include "gui/models/directory_tree.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/query/asset_rows.h"

namespace quillmar::sidebar_tree {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// One path component: its bytes [start, end) in the stored text.
struct Component {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Runs of separators count as one, and leading or trailing ones give no component: "/a//b/" yields
// [1,2) and [4,5). Offsets are returned instead of copies so that callers can also cut the path at
// a component's end.
std::vector<Component> split_components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    // After trailing separators the start equals the path's size, so this test keeps an empty
    // component out.
    if (i > start) out.push_back({start, i});
  }
  return out;
}

bool is_root_component(std::string_view component) {
  return (component.size() == 2 && component[1] == ':') || text::eq_ignore_ascii_case(component, "volumes");
}

// Depth first, a node before its children. The pointer leads into the caller's nodes and holds
// only while those vectors are not changed or reordered.
const DirNode* find_dir(std::span<const DirNode> nodes, std::string_view path) {
  for (const auto& node : nodes) {
    if (node.path == path) return &node;
    if (const auto* hit = find_dir(node.children, path)) return hit;
  }
  return nullptr;
}

// Counts the leading pairs that stand for a root, judged by path and not by name. For "/Volumes"
// then "/Volumes/Disk" the result is 1, because the second path has two components. It equals the
// chain's length when nothing but roots is left.
std::size_t drop_root_prefix(std::span<const std::pair<std::string, std::string>> chain) {
  std::size_t first = 0;
  while (first < chain.size() && is_system_root_directory_path(chain[first].second)) ++first;
  return first;
}

}  // namespace

std::vector<DirNode> build_directory_tree(std::span<const db::AssetDirectoryDto> directories) {
  if (directories.empty()) return {};
  std::vector<std::vector<Component>> components;
  components.reserve(directories.size());
  for (const auto& dir : directories) components.push_back(split_components(dir.path));

  // Components shared byte for byte by every listed path.
  const std::string_view first_path = directories[0].path;
  // The first path's depth is the upper limit, and each further path can only lower it, so the
  // loop may stop once it reaches 0.
  std::size_t common = components[0].size();
  for (std::size_t d = 1; d < directories.size() && common > 0; ++d) {
    const std::string_view path = directories[d].path;
    std::size_t shared = 0;
    while (shared < common && shared < components[d].size()) {
      const auto& a = components[0][shared];
      const auto& b = components[d][shared];
      // Only the component bytes are compared, so "C:\a" and "C:/a" share two components, while
      // names differing in letter case share none from there on.
      if (first_path.substr(a.start, a.end - a.start) != path.substr(b.start, b.end - b.start)) break;
      ++shared;
    }
    common = shared;
  }
  // The deepest shared folder becomes the single top node, but a shared volumes folder or
  // drive alone is never shown: its folders are the top nodes.
  std::size_t cut = common > 0 ? common - 1 : 0;
  // With "/Volumes/D/Music/a" and "/Volumes/D/Music/b", common is 3 and cut is 2, so "Music" is
  // the single top node. With "C:/a" and "C:/b", common is 1 and cut would be 0, showing the
  // drive; raising it to 1 makes "a" and "b" the top nodes.
  if (common == 1) {
    const auto& c = components[0][0];
    if (is_root_component(first_path.substr(c.start, c.end - c.start))) cut = 1;
  }

  // Nodes are named by index because the vector moves its elements as it grows; an index stays
  // right where a pointer would not.
  std::vector<DirTreeArenaNode> arena;
  std::vector<std::size_t> top;
  std::unordered_map<std::string, std::size_t> top_index;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    const std::string& path = directories[d].path;
    const auto& parts = components[d];
    // Nothing remains to show for a bare root once it has been cut, or for a path without
    // components. Such a row adds no node and its count appears nowhere.
    if (parts.size() <= cut) continue;
    // A negative count becomes 0 here; converted directly to unsigned it would be enormous.
    const std::uint64_t count = directories[d].asset_count > 0 ? static_cast<std::uint64_t>(directories[d].asset_count) : 0;
    std::size_t parent = 0;
    for (std::size_t level = cut; level < parts.size(); ++level) {
      std::string name = path.substr(parts[level].start, parts[level].end - parts[level].start);
      // For levels below the top this reference points into an arena element, so it must not be
      // used after the push_back that adds the new node.
      auto& index = level == cut ? top_index : arena[parent].child_index;
      std::size_t node;
      if (const auto it = index.find(name); it != index.end()) {
        node = it->second;
      } else {
        // The new node's index is recorded in the lookup and in its parent's list before the node
        // exists. That works because the node is the next thing appended.
        node = arena.size();
        index.emplace(name, node);
        if (level == cut) {
          top.push_back(node);
        } else {
          arena[parent].children.push_back(node);
        }
        // The path is the text of the row that first reached this folder, so later rows with other
        // separators join it without changing its identity.
        arena.push_back(DirTreeArenaNode{.name = std::move(name), .path = path.substr(0, parts[level].end)});
      }
      // Each row adds its count to every node along its path. A row "/m/a/b" with 3 assets adds 3
      // to "b" and to each shown ancestor, and a path listed twice is counted twice.
      arena[node].asset_count += count;
      parent = node;
    }
  }

  // Sorting the index lists before the nodes are materialised gives the order
  // `sort_dir_nodes` would give, without moving whole subtrees around.
  const auto by_name = [&arena](std::size_t a, std::size_t b) { return arena[a].name < arena[b].name; };
  std::stable_sort(top.begin(), top.end(), by_name);
  for (auto& node : arena) std::stable_sort(node.children.begin(), node.children.end(), by_name);
  std::vector<DirNode> tree;
  tree.reserve(top.size());
  for (const std::size_t index : top) tree.push_back(materialize_dir_tree_node(arena, index));
  return tree;
}

// Copies a node and, recursively, everything below it. The recursion ends because a child is
// always appended to the arena after its parent.
DirNode materialize_dir_tree_node(const std::vector<DirTreeArenaNode>& arena, std::size_t index) {
  const auto& source = arena[index];
  DirNode node{.name = source.name, .path = source.path, .asset_count = source.asset_count};
  node.children.reserve(source.children.size());
  for (const std::size_t child : source.children) node.children.push_back(materialize_dir_tree_node(arena, child));
  return node;
}

void sort_dir_nodes(std::span<DirNode> nodes) {
  // std::string compares as unsigned bytes: upper case before lower case, "10" before "9".
  std::stable_sort(nodes.begin(), nodes.end(), [](const DirNode& a, const DirNode& b) { return a.name < b.name; });
  for (auto& node : nodes) sort_dir_nodes(node.children);
}

// Names missing from the saved list share the rank after its last entry, and the stable sort
// leaves them in their former order. With "b", "a" saved and nodes a, b, c, the ranks are 1, 0, 2
// and the result is b, a, c. A level without an entry stays as it is, but its children are still
// visited.
void apply_directory_order(std::vector<DirNode>& nodes, std::string_view parent_key, const DirectoryOrder& order) {
  if (const auto entry = order.find(std::string(parent_key)); entry != order.end()) {
    std::unordered_map<std::string_view, std::size_t> position;
    // emplace keeps the first position of a name that is saved twice. The keys are views of
    // strings owned by the order, which outlives the map.
    for (std::size_t i = 0; i < entry->second.size(); ++i) position.emplace(entry->second[i], i);
    const auto rank = [&](const DirNode& node) {
      const auto it = position.find(node.name);
      return it == position.end() ? entry->second.size() : it->second;
    };
    std::stable_sort(nodes.begin(), nodes.end(), [&](const DirNode& a, const DirNode& b) { return rank(a) < rank(b); });
  }
  for (auto& node : nodes) apply_directory_order(node.children, node.path, order);
}

std::optional<std::string> dir_name_of(std::span<const DirNode> nodes, std::string_view path) {
  if (const auto* node = find_dir(nodes, path)) return node->name;
  return std::nullopt;
}

// A whole level is tested before any descent, so the names returned include the target's own. The
// key is the parent's path, or the caller's key when the target is on the first level, which
// matches the keys used by apply_directory_order.
std::optional<std::pair<std::string, std::vector<std::string>>> find_sibling_names_inner(
    std::span<const DirNode> nodes, std::string_view parent_key, std::string_view path) {
  if (std::any_of(nodes.begin(), nodes.end(), [&](const DirNode& n) { return n.path == path; })) {
    std::vector<std::string> names;
    names.reserve(nodes.size());
    for (const auto& node : nodes) names.push_back(node.name);
    return std::pair{std::string(parent_key), std::move(names)};
  }
  for (const auto& node : nodes) {
    if (auto hit = find_sibling_names_inner(node.children, node.path, path)) return hit;
  }
  return std::nullopt;
}

// Each node is pushed before its subtree is searched and popped when the search fails. On success
// the chain runs from the top node to the target; on failure it is as the caller passed it.
bool collect_dir_ancestor_chain(std::span<const DirNode> nodes, std::string_view path, DirChain& chain) {
  for (const auto& node : nodes) {
    chain.emplace_back(node.name, node.path);
    if (node.path == path || collect_dir_ancestor_chain(node.children, path, chain)) return true;
    chain.pop_back();
  }
  return false;
}

void collect_collapsible(std::span<const DirNode> nodes, PathSet& out) {
  for (const auto& node : nodes) {
    // A folder without children has nothing to fold, so its path never enters the set.
    if (node.children.empty()) continue;
    out.insert(node.path);
    collect_collapsible(node.children, out);
  }
}

bool collect_collapsible_subtree(std::span<const DirNode> nodes, std::string_view path, PathSet& out) {
  const auto* node = find_dir(nodes, path);
  if (!node) return false;
  // A span of one node brings the target itself into the set, not just its descendants. For a leaf
  // the set gains nothing, yet the result is still true because the path was found.
  collect_collapsible(std::span(node, 1), out);
  return true;
}

void toggle_directory_subtree(std::span<const DirNode> nodes, std::string_view path, PathSet& collapsed) {
  PathSet subtree;
  if (collect_collapsible_subtree(nodes, path, subtree) && !subtree.empty()) {
    const bool any_collapsed =
        std::any_of(subtree.begin(), subtree.end(), [&](const std::string& p) { return collapsed.contains(p); });
    for (const auto& p : subtree) {
      // If anything was collapsed, every path is erased; otherwise all but the target are
      // inserted. For "a" holding a foldable "b", an empty set becomes {b}, and the next toggle
      // empties it again.
      if (any_collapsed || p == path) {
        collapsed.erase(p);
      } else {
        collapsed.insert(p);
      }
    }
    return;
  }
  // A leaf or a path not in the tree has no subtree to fold, so just its own entry is flipped.
  const std::string key(path);
  if (!collapsed.erase(key)) collapsed.insert(key);
}

// Works on the flattened rows in display order. A current path that is not among them counts as no
// selection, so Up starts from the last row and Down from the first. The ends do not wrap, and
// Left and Right only fold or unfold a row with children, never moving the selection.
DirectoryTreeKeyAction directory_tree_keyboard_action(std::span<const TreeNode> visible_rows,
                                                      std::optional<std::string_view> current_path,
                                                      bool current_collapsed, ArrowKey key) {
  using Kind = DirectoryTreeKeyAction::Kind;
  if (visible_rows.empty()) return {};
  std::optional<std::size_t> current;
  if (current_path) {
    const auto it = std::find_if(visible_rows.begin(), visible_rows.end(),
                                 [&](const TreeNode& row) { return row.key == *current_path; });
    if (it != visible_rows.end()) current = static_cast<std::size_t>(it - visible_rows.begin());
  }
  switch (key) {
    case ArrowKey::Up:
      if (!current) return {Kind::Select, visible_rows.back().key};
      if (*current == 0) return {};
      return {Kind::Select, visible_rows[*current - 1].key};
    case ArrowKey::Down:
      if (!current) return {Kind::Select, visible_rows.front().key};
      if (*current + 1 == visible_rows.size()) return {};
      return {Kind::Select, visible_rows[*current + 1].key};
    case ArrowKey::Left:
      if (current && !current_collapsed && visible_rows[*current].has_children) {
        return {Kind::Collapse, visible_rows[*current].key};
      }
      return {};
    case ArrowKey::Right:
      if (current && current_collapsed && visible_rows[*current].has_children) {
        return {Kind::Expand, visible_rows[*current].key};
      }
      return {};
  }
  return {};
}

bool is_system_root_directory_path(std::string_view path) {
  const auto parts = split_components(path);
  return parts.size() == 1 && is_root_component(path.substr(parts[0].start, parts[0].end - parts[0].start));
}

// For a folder in the tree the chain begins at its top node, not at the start of the path, since
// the shared prefix was cut. It is empty when the bookmarked folder is itself a root. Any other
// non-empty path gives one pair named after its last component, or after the whole text when it
// has none, as with "/".
DirChain bookmark_directory_chain(std::span<const DirNode> nodes, std::string_view path) {
  DirChain chain;
  if (collect_dir_ancestor_chain(nodes, path, chain)) {
    chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(drop_root_prefix(chain)));
    return chain;
  }
  if (path.empty()) return {};
  const auto parts = split_components(path);
  const std::string name =
      parts.empty() ? std::string(path) : std::string(path.substr(parts.back().start, parts.back().end - parts.back().start));
  return {{name, std::string(path)}};
}

void insert_bookmarked_directory(GroupNode& group, const DirChain& chain) {
  const auto rest = std::span(chain).subspan(drop_root_prefix(chain));
  if (rest.size() >= 2) {
    // An earlier stand-alone bookmark of the same folder gives way to the full chain.
    const std::string& last = rest.back().second;
    std::erase_if(group.children, [&](const GroupNode& n) { return n.source_directory_path == last; });
  }
  // A chain of one pair reuses an existing node of the same path here, which is why the removal
  // above is limited to longer chains.
  insert_bookmarked_directory_at(group.children, rest);
  hoist_system_root_group_nodes(group.children);
}

void insert_bookmarked_directory_at(std::vector<GroupNode>& level, std::span<const std::pair<std::string, std::string>> chain) {
  if (chain.empty()) return;
  const auto& [name, path] = chain.front();
  // A node without a source directory compares unequal to every path, so it is never taken for a
  // folder of the chain.
  auto it = std::find_if(level.begin(), level.end(), [&](const GroupNode& n) { return n.source_directory_path == path; });
  if (it == level.end()) {
    // The id joins the time, the new position in the level and the path's length: a third node for
    // a nine-byte path ends in "-src3-9". Nodes made for one chain within the same millisecond
    // still differ, because each deeper path is longer.
    level.push_back(GroupNode{.id = "g" + std::to_string(unix_millis_now()) + "-src" + std::to_string(level.size() + 1) +
                                    "-" + std::to_string(path.size()),
                              .name = name,
                              .source_directory_path = path});
    // push_back may have moved the level's storage, so the iterator is taken afresh.
    it = level.end() - 1;
  }
  insert_bookmarked_directory_at(it->children, chain.subspan(1));
}

// The first pass lifts children out of root nodes, deepest levels first; the second merges equal
// directories. The order matters, because lifting can bring two nodes of the same directory onto
// one level.
void hoist_system_root_group_nodes(std::vector<GroupNode>& nodes) {
  for (std::size_t i = 0; i < nodes.size();) {
    hoist_system_root_group_nodes(nodes[i].children);
    if (nodes[i].source_directory_path && is_system_root_directory_path(*nodes[i].source_directory_path)) {
      std::vector<GroupNode> children = std::move(nodes[i].children);
      const std::size_t count = children.size();
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
      nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(children.begin()),
                   std::make_move_iterator(children.end()));
      // The lifted children were already processed, so they are stepped over. From a root holding
      // A and B followed by C, the level becomes A, B, C and the index moves from 0 to 2. A
      // childless root just disappears.
      i += count;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].source_directory_path) continue;
    const std::string source = *nodes[i].source_directory_path;
    std::vector<GroupNode> merged;
    for (std::size_t j = i + 1; j < nodes.size();) {
      // The earliest node keeps its id, name and place; later ones give up their children and are
      // removed. The index stays put after an erase because the next node has slid into it.
      if (nodes[j].source_directory_path == source) {
        for (auto& child : nodes[j].children) merged.push_back(std::move(child));
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
    if (merged.empty()) continue;
    auto& children = nodes[i].children;
    children.insert(children.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    // The appended children may repeat directories already in this list, so the merged level goes
    // through both passes again.
    hoist_system_root_group_nodes(children);
  }
}

// Parents come before their children, and a directory held by several nodes is listed once for
// each.
void collect_group_source_dirs(const GroupNode& node, std::vector<std::string>& out) {
  if (node.source_directory_path && !node.source_directory_path->empty()) out.push_back(*node.source_directory_path);
  for (const auto& child : node.children) collect_group_source_dirs(child, out);
}

}  // namespace quillmar::sidebar_tree
