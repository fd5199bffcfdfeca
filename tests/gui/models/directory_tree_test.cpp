// The folder tree: building, byte-order sorting, the saved order, collapsing, the arrow
// keys, bookmarking into groups and the clean-up of volume roots in group trees.
#include "gui/models/directory_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/query/asset_rows.h"

namespace quillmar::sidebar_tree {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// A tree as text: "name(path)=count[children]" per node, siblings joined by ", ".
std::string shape(const std::vector<DirNode>& nodes) {
  // Children are written by the same function inside brackets, and each level builds its own
  // string. That is why an empty string reliably means the first sibling and no separator is due.
  std::string out;
  for (const auto& node : nodes) {
    if (!out.empty()) out += ", ";
    out += node.name + "(" + node.path + ")=" + std::to_string(node.asset_count);
    if (!node.children.empty()) out += "[" + shape(node.children) + "]";
  }
  return out;
}

std::vector<DirNode> tree_of(std::vector<db::AssetDirectoryDto> dirs) { return build_directory_tree(dirs); }

// A lone top folder with no assets of its own gives way to its single child, so Users and me
// vanish above Sounds. A lone volume root is replaced by its disks, but /Volumes beside /Users
// stays as an ordinary folder. A root listed by itself yields no node.
TEST(DirectoryTreeTest, BuildCases) {
  struct Case {
    std::vector<db::AssetDirectoryDto> dirs;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{{"/Users/me/Sounds/A", 1}, {"/Users/me/Sounds/B", 2}},
       "Sounds(/Users/me/Sounds)=3[A(/Users/me/Sounds/A)=1, B(/Users/me/Sounds/B)=2]"},
      {{{"/Volumes/Disk1/X", 1}, {"/Volumes/Disk2/Y", 1}},
       "Disk1(/Volumes/Disk1)=1[X(/Volumes/Disk1/X)=1], Disk2(/Volumes/Disk2)=1[Y(/Volumes/Disk2/Y)=1]"},
      {{{"C:\\Lib\\A", 1}, {"C:\\Other", 1}}, "Lib(C:\\Lib)=1[A(C:\\Lib\\A)=1], Other(C:\\Other)=1"},
      {{{"/Users/a/x", 1}, {"/Volumes/B/y", 1}},
       "Users(/Users)=1[a(/Users/a)=1[x(/Users/a/x)=1]], Volumes(/Volumes)=1[B(/Volumes/B)=1[y(/Volumes/B/y)=1]]"},
      {{{"/Users/me/Sounds", 4}}, "Sounds(/Users/me/Sounds)=4"},
      {{{"/Volumes", 4}}, ""},
      {{{"/a/b", 5}, {"/a/b/c", 2}}, "b(/a/b)=7[c(/a/b/c)=2]"},
      {{{"/a/b", 5}, {"/a/b/c/d", 3}}, "b(/a/b)=8[c(/a/b/c)=3[d(/a/b/c/d)=3]]"},
      {{{"/a/b/", 1}, {"/a/x", 1}}, "a(/a)=2[b(/a/b)=1, x(/a/x)=1]"},
      {{{"/a//b", 1}, {"/a/b", 2}, {"/a/c", 1}}, "a(/a)=4[b(/a//b)=3, c(/a/c)=1]"},
      {{{"/r/x", 1}, {"/r/x", 1}, {"/r/y", 0}}, "r(/r)=2[x(/r/x)=2, y(/r/y)=0]"},
      {{{"/", 1}, {"/a", 1}}, "a(/a)=1"},
  };
  // Counts include everything below: 5 in /a/b plus 2 in its child make 7. Repeated paths add up,
  // a folder with a count of 0 is still shown, and missing folders in between are created. Doubled
  // and trailing slashes do not make separate folders; the first spelling of the path is kept, as
  // in /a//b.
  for (const auto& c : cases) EXPECT_EQ(shape(build_directory_tree(c.dirs)), c.expected) << c.expected;
}

TEST(DirectoryTreeTest, SortIsByteOrderThenSavedOrder) {
  std::vector<db::AssetDirectoryDto> dirs;
  for (const char* name : {"beta", "Alpha", "alpha", "10", "9", "\xc3\xa9t\xc3\xa9"}) dirs.push_back({std::string("/") + name, 1});
  auto tree = build_directory_tree(dirs);
  std::vector<std::string> order;
  for (const auto& node : tree) order.push_back(node.name);
  // Names compare byte by byte, with no number or language rules: "10" precedes "9", capitals
  // precede small letters, and é comes last because its first byte is 0xC3.
  EXPECT_THAT(order, ElementsAre("10", "9", "Alpha", "alpha", "beta", "\xc3\xa9t\xc3\xa9"));

  auto top = tree_of({{"/a/x", 1}, {"/b", 1}, {"/c", 1}, {"/d", 1}, {"/a/y", 1}, {"/a/z", 1}});
  // The keys are parent paths, with the empty one standing for the top level. Listed names come
  // first in the saved order, names that no longer exist are passed over, and the rest keep their
  // byte order behind them, so b and d follow c and a.
  const DirectoryOrder saved{{"", {"c", "a", "gone"}}, {"/a", {"z"}}};
  apply_directory_order(top, "", saved);
  EXPECT_EQ(shape(top), "c(/c)=1, a(/a)=3[z(/a/z)=1, x(/a/x)=1, y(/a/y)=1], b(/b)=1, d(/d)=1");
}

TEST(DirectoryTreeTest, NamesSiblingsAndChains) {
  const auto tree = tree_of({{"/r/a/x", 1}, {"/r/a/y", 1}, {"/r/b", 1}});
  EXPECT_EQ(dir_name_of(tree, "/r/a/y"), "y");
  EXPECT_EQ(dir_name_of(tree, "/r/q"), std::nullopt);

  using Siblings = std::pair<std::string, std::vector<std::string>>;
  // The result pairs the parent's path with all names on that level, the searched one included.
  // The second argument is the parent path reported for the top level.
  EXPECT_EQ(find_sibling_names_inner(tree, "", "/r/a/y"), (Siblings{"/r/a", {"x", "y"}}));
  EXPECT_EQ(find_sibling_names_inner(tree, "", "/r"), (Siblings{"", {"r"}}));
  EXPECT_EQ(find_sibling_names_inner(tree, "", "/nope"), std::nullopt);

  DirChain chain;
  ASSERT_TRUE(collect_dir_ancestor_chain(tree, "/r/a/x", chain));
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(chain, ElementsAre(P{"r", "/r"}, P{"a", "/r/a"}, P{"x", "/r/a/x"}));
  // The function appends to the chain it is given, so it has to be cleared before being used
  // again.
  chain.clear();
  EXPECT_FALSE(collect_dir_ancestor_chain(tree, "/r/c", chain));
  // The search for /r/c passes through /r, which does exist. A failed search must take such steps
  // back, or the caller would be left with half a chain.
  EXPECT_TRUE(chain.empty());

  PathSet collapsible;
  collect_collapsible(tree, collapsible);
  EXPECT_THAT(collapsible, UnorderedElementsAre("/r", "/r/a"));
  PathSet subtree;
  EXPECT_TRUE(collect_collapsible_subtree(tree, "/r/a", subtree));
  // The subtree includes its own top folder, while the leaves x and y are left out because they
  // have nothing to collapse.
  EXPECT_THAT(subtree, UnorderedElementsAre("/r/a"));
  EXPECT_FALSE(collect_collapsible_subtree(tree, "/x", subtree));
}

TEST(DirectoryTreeTest, SubtreeToggle) {
  const auto tree = tree_of({{"/t/n/c/g/leaf", 1}, {"/t/n/d", 1}, {"/t/o", 1}});
  // n has the children c (with g below) and d.
  PathSet collapsed{"/t/n/c/g", "/t/o"};
  toggle_directory_subtree(tree, "/t/n", collapsed);  // a collapsed grandchild: expand all below
  EXPECT_THAT(collapsed, UnorderedElementsAre("/t/o"));
  toggle_directory_subtree(tree, "/t/n", collapsed);  // collapse the descendants, keep n open
  // With nothing closed in the subtree, the toggle closes the folders below n that have children.
  // d is a leaf and is not added.
  EXPECT_THAT(collapsed, UnorderedElementsAre("/t/o", "/t/n/c", "/t/n/c/g"));
  collapsed.insert("/t/n");
  // A closed n means expand, and that opens every folder below it as well as n itself.
  toggle_directory_subtree(tree, "/t/n", collapsed);
  EXPECT_THAT(collapsed, UnorderedElementsAre("/t/o"));

  toggle_directory_subtree(tree, "/t/o", collapsed);  // a leaf toggles alone
  // A path missing from the tree is treated like a leaf and simply changes its own entry. It was
  // absent, so it is added, whereas /t/o was present and is removed.
  toggle_directory_subtree(tree, "/elsewhere", collapsed);
  EXPECT_THAT(collapsed, UnorderedElementsAre("/elsewhere"));
}

TEST(DirectoryTreeTest, KeyboardActions) {
  // These are the visible rows in display order, already flattened, so Up and Down are plain steps
  // through the list.
  std::vector<TreeNode> rows(3);
  rows[0].key = "/a";
  rows[0].has_children = true;
  rows[1].key = "/a/b";
  rows[2].key = "/c";
  using Kind = DirectoryTreeKeyAction::Kind;
  using K = ArrowKey;
  // The default-made action means that the key does nothing.
  const DirectoryTreeKeyAction nothing{};
  struct Case {
    std::optional<std::string_view> current;
    // Tells whether the current row is closed; the function receives this as an argument and does
    // not look it up.
    bool collapsed;
    ArrowKey key;
    DirectoryTreeKeyAction expected;
  } cases[] = {
      {std::nullopt, false, K::Down, {Kind::Select, "/a"}},
      {std::nullopt, false, K::Up, {Kind::Select, "/c"}},
      {"/hidden", false, K::Down, {Kind::Select, "/a"}},
      {"/a", false, K::Down, {Kind::Select, "/a/b"}},
      {"/a", false, K::Up, nothing},
      {"/a/b", false, K::Up, {Kind::Select, "/a"}},
      {"/c", false, K::Down, nothing},
      {"/a", false, K::Left, {Kind::Collapse, "/a"}},
      {"/a", true, K::Left, nothing},
      {"/a", true, K::Right, {Kind::Expand, "/a"}},
      {"/a", false, K::Right, nothing},
      {"/c", true, K::Right, nothing},  // no children
      {std::nullopt, true, K::Right, nothing},
      {"/hidden", false, K::Left, nothing},
  };
  // Without a visible current row, Down picks the first row and Up the last, while Left and Right
  // do nothing. Selection stops at both ends and does not wrap. Left on a closed folder stays put
  // and does not jump to the parent.
  for (const auto& c : cases) {
    EXPECT_EQ(directory_tree_keyboard_action(rows, c.current, c.collapsed, c.key), c.expected)
        << c.current.value_or("-") << " key " << static_cast<int>(c.key);
  }
  // An empty list must be handled before any first or last row is taken from it.
  for (const auto key : {K::Up, K::Down, K::Left, K::Right}) {
    EXPECT_EQ(directory_tree_keyboard_action({}, "/a", true, key), nothing);
  }
}

// The match ignores case, accepts either slash and allows a trailing one. A drive needs exactly
// one letter before the colon, so "CD:" fails. The plain "/" does not count, nor does a disk below
// /Volumes.
TEST(DirectoryTreeTest, SystemRoots) {
  for (const auto* path : {"/Volumes", "\\Volumes\\", "C:\\", "/volumes/", "d:"}) {
    EXPECT_TRUE(is_system_root_directory_path(path)) << path;
  }
  for (const auto* path : {"/", "", "/Volumes/Disk", "/Users", "C", "CD:"}) {
    EXPECT_FALSE(is_system_root_directory_path(path)) << path;
  }
}

TEST(DirectoryTreeTest, BookmarkChains) {
  using P = std::pair<std::string, std::string>;
  const auto volumes = tree_of({{"/Users/me/x", 1}, {"/Volumes/Disk/SFX/Rain", 1}});
  // The tree does contain a /Volumes node, since /Users stands beside it, yet the chain starts at
  // the disk because system roots are dropped.
  EXPECT_THAT(bookmark_directory_chain(volumes, "/Volumes/Disk/SFX/Rain"),
              ElementsAre(P{"Disk", "/Volumes/Disk"}, P{"SFX", "/Volumes/Disk/SFX"}, P{"Rain", "/Volumes/Disk/SFX/Rain"}));
  // A folder missing from the tree becomes a chain of one: the name is its last part and the path
  // stays exactly as given, trailing slash included. A path with no name in it, such as "//",
  // serves as its own name.
  EXPECT_THAT(bookmark_directory_chain(volumes, "/not/listed/Wind/"), ElementsAre(P{"Wind", "/not/listed/Wind/"}));
  EXPECT_THAT(bookmark_directory_chain(volumes, "//"), ElementsAre(P{"//", "//"}));
  EXPECT_TRUE(bookmark_directory_chain(volumes, "").empty());

  GroupNode target{.id = "g1", .name = "Mine"};
  // An earlier stand-alone bookmark of Rain gives way to the whole chain.
  target.children.push_back(GroupNode{.id = "g0", .name = "Rain", .source_directory_path = "/Volumes/Disk/SFX/Rain"});
  insert_bookmarked_directory(target, bookmark_directory_chain(volumes, "/Volumes/Disk/SFX/Rain"));
  ASSERT_EQ(target.children.size(), 1u);
  const auto& disk = target.children[0];
  EXPECT_EQ(disk.name, "Disk");
  // The last number is the length of the source path: "/Volumes/Disk" has 13 characters, and the
  // Wind folder further down has 18. The number after src matches the folder's place in the chain
  // counted from the disk.
  EXPECT_THAT(disk.id, MatchesRegex("g[0-9]+-src1-13"));
  ASSERT_EQ(disk.children.size(), 1u);
  ASSERT_EQ(disk.children[0].children.size(), 1u);
  EXPECT_EQ(disk.children[0].children[0].source_directory_path, "/Volumes/Disk/SFX/Rain");

  // A second folder on the same disk joins the existing chain.
  insert_bookmarked_directory(target, {{"Volumes", "/Volumes"}, {"Disk", "/Volumes/Disk"}, {"Wind", "/Volumes/Disk/Wind"}});
  ASSERT_EQ(target.children.size(), 1u);
  ASSERT_EQ(target.children[0].children.size(), 2u);
  EXPECT_EQ(target.children[0].children[1].name, "Wind");
  EXPECT_THAT(target.children[0].children[1].id, MatchesRegex("g[0-9]+-src2-18"));

  std::vector<std::string> sources;
  collect_group_source_dirs(target, sources);
  // Sources are listed with each parent before its children, in the order in which the children
  // are held.
  EXPECT_THAT(sources, ElementsAre("/Volumes/Disk", "/Volumes/Disk/SFX", "/Volumes/Disk/SFX/Rain", "/Volumes/Disk/Wind"));
}

// A system root in a group is removed and its children take its place at the same level, also
// inside other groups. Nodes with the same source are then merged into the first one.
TEST(DirectoryTreeTest, HoistRootsAndMergeDuplicates) {
  // Every node gets the same id, so the expected merges can come from the source path alone.
  const auto node = [](std::string name, std::optional<std::string> source, std::vector<GroupNode> children = {}) {
    return GroupNode{.id = "g", .name = std::move(name), .source_directory_path = std::move(source), .children = std::move(children)};
  };
  std::vector<GroupNode> nodes{
      node("Volumes", "/Volumes", {node("A", "/Volumes/A", {node("x", "/Volumes/A/x")}), node("B", "/Volumes/B")}),
      node("plain", std::nullopt, {node("C:", "C:\\", {node("Lib", "C:\\Lib")})}),
      node("A again", "/Volumes/A", {node("y", "/Volumes/A/y"), node("x dup", "/Volumes/A/x", {node("z", "/z")})}),
      node("empty root", "/volumes"),
      node("last", std::nullopt),
  };
  hoist_system_root_group_nodes(nodes);
  // A lambda held in an auto variable cannot call itself by name, so it is stored in a
  // std::function and captured by reference.
  std::function<std::string(const std::vector<GroupNode>&)> text = [&](const std::vector<GroupNode>& level) {
    std::string out;
    for (const auto& n : level) {
      if (!out.empty()) out += ", ";
      out += n.name;
      if (!n.children.empty()) out += "[" + text(n.children) + "]";
    }
    return out;
  };
  // "A again" shares /Volumes/A with A: the first name stays, y is added, and "x dup" hands its
  // child z to x. The root without children disappears. "plain" and "last" have no source, and are
  // kept apart instead of being treated as duplicates.
  EXPECT_EQ(text(nodes), "A[x[z], y], B, plain[Lib], last");
}

}  // namespace
}  // namespace quillmar::sidebar_tree
