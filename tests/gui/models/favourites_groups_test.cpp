// Editing the group and favourite trees, addressing by node path, and their stored JSON.
#include "gui/models/favourites_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmar::sidebar_tree {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Checks the edits on the two sidebar trees and the JSON they are stored as. The builders give
// nodes of a kind the same id, so it is the path of names that must find the right one. Edits
// change the tree in place and return whether they did what was asked; the refusal cases then look
// at what is left. The reading tests go the other way, from text to tree, with a flag for nodes
// that had to be dropped.
GroupNode group(std::string name, std::vector<GroupNode> children = {}) {
  return GroupNode{.id = "g1", .name = std::move(name), .children = std::move(children)};
}

FavNode fav(std::string name, std::vector<FavNode> folders = {}, std::vector<std::string> assets = {}) {
  return FavNode{.id = "f1", .name = std::move(name), .folders = std::move(folders), .asset_paths = std::move(assets)};
}

std::vector<std::string> names(const std::vector<FavNode>& level) {
  std::vector<std::string> out;
  for (const auto& node : level) out.push_back(node.name);
  return out;
}

// Empty parts of a path are skipped, so "/SFX//Rain/" equals "SFX/Rain", and a path with no names
// finds nothing. Case matters.
TEST(FavouritesGroupsTest, NodePathsAddressByNameFirstMatch) {
  // The second Rain and the second SFX share their paths with the first ones and so are not
  // reached.
  std::vector<GroupNode> tree{group("SFX", {group("Rain", {group("Heavy")}), group("Rain")}), group("SFX")};
  struct Case {
    std::string_view path;
    // Points into the tree's own vectors, so the tree must not change while the cases run.
    // Comparing addresses tells same-named nodes apart.
    const GroupNode* expected;
  } cases[] = {
      {"SFX/Rain/Heavy", &tree[0].children[0].children[0]},
      {"/SFX//Rain/", &tree[0].children[0]},
      {"SFX", &tree[0]},
      {"/", nullptr},
      {"", nullptr},
      {"SFX/Wind", nullptr},
      {"sfx", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(find_group_node_mut(tree, c.path), c.expected) << c.path;
}

TEST(FavouritesGroupsTest, AddingMakesTheNameUniqueAmongSiblings) {
  // The Rain inside Other is on another level and does not count for the numbering at the top.
  std::vector<FavNode> tree{fav("Rain"), fav("Rain 2"), fav("Other", {fav("Rain")})};
  ASSERT_TRUE(add_fav_child(tree, "", "Rain"));
  // Rain and Rain 2 are taken, so the next free number is used.
  EXPECT_EQ(tree.back().name, "Rain 3");
  EXPECT_THAT(tree.back().id, MatchesRegex("f[0-9]+"));
  ASSERT_TRUE(add_fav_child(tree, "Other/Rain", "Rain"));
  // The new folder's parent is called Rain too, but only siblings count, so the name stays
  // unnumbered.
  EXPECT_EQ(tree[2].folders[0].folders[0].name, "Rain");

  // A refused addition must leave the tree untouched, without a half-made parent.
  const auto before = tree;
  EXPECT_FALSE(add_fav_child(tree, "A/B", "x"));  // no parent A
  EXPECT_FALSE(add_fav_child(tree, "Other/B", "x"));
  EXPECT_FALSE(add_fav_child(tree, "", "a/b"));  // unreachable by its path
  EXPECT_EQ(tree, before);

  std::vector<GroupNode> groups;
  // "/" means the top level, like the empty path.
  ASSERT_TRUE(add_group_child(groups, "/", "Ambience"));
  ASSERT_TRUE(add_group_child(groups, "Ambience", "Ambience"));
  EXPECT_THAT(groups[0].id, MatchesRegex("g[0-9]+"));
  // A group added by name has no directory behind it.
  EXPECT_FALSE(groups[0].source_directory_path);
  EXPECT_EQ(groups[0].children[0].name, "Ambience");
}

TEST(FavouritesGroupsTest, RenameRefusesSlashAndSiblingNames) {
  // The cases share this tree and run in order: the fifth turns A/B into A/D, and the last then
  // renames the top-level D, which is another node.
  std::vector<GroupNode> tree{group("A", {group("B"), group("C")}), group("D")};
  struct Case {
    std::string_view path, name;
    bool ok;
  } cases[] = {
      {"A/B", "C", false},  // two siblings of one name could not both be reached
      {"A/B", "x/y", false},
      {"A/Z", "Q", false},
      {"A/B", "B", true},  // its own name
      {"A/B", "D", true},  // a name used on another level
      {"D", "E", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rename_group_node(tree, c.path, c.name), c.ok) << c.path << " -> " << c.name;
  EXPECT_EQ(tree[0].children[0].name, "D");
  EXPECT_EQ(tree[1].name, "E");

  std::vector<FavNode> favs{fav("A"), fav("B")};
  // A taken name is refused here, whereas adding gives it a number.
  EXPECT_FALSE(rename_fav_node(favs, "A", "B"));
  EXPECT_TRUE(rename_fav_node(favs, "A", "C"));
  EXPECT_THAT(names(favs), ElementsAre("C", "B"));
}

TEST(FavouritesGroupsTest, DeleteRemovesOnlyTheAddressedNode) {
  // Same-named siblings can come from stored trees; only the one the path reaches goes.
  std::vector<FavNode> tree{fav("A", {fav("B", {}, {"x"}), fav("B")}), fav("A"), fav("C")};
  EXPECT_FALSE(delete_fav_node(tree, "Z/B"));
  // The root is not a node and cannot be deleted.
  EXPECT_FALSE(delete_fav_node(tree, "/"));
  ASSERT_TRUE(delete_fav_node(tree, "A/B"));
  ASSERT_EQ(tree[0].folders.size(), 1u);
  // The B that remains is the empty one, so the first went.
  EXPECT_TRUE(tree[0].folders[0].asset_paths.empty());
  ASSERT_TRUE(delete_fav_node(tree, "A"));
  // Deleting A takes its remaining subfolder along, but the second A stays.
  EXPECT_THAT(names(tree), ElementsAre("A", "C"));

  std::vector<GroupNode> groups{group("A", {group("B")})};
  EXPECT_FALSE(delete_group_node(groups, "A/C"));
  EXPECT_TRUE(delete_group_node(groups, "A/B"));
  EXPECT_TRUE(groups[0].children.empty());
}

TEST(FavouritesGroupsTest, AssetsOfAFolder) {
  std::vector<FavNode> tree{fav("A", {fav("B", {}, {"/b1", "/b2"})}, {"/a1", "/a2", "/a3"})};
  // The total goes down into subfolders, 3 + 2, while the list of paths below holds the folder's
  // own three.
  EXPECT_EQ(tree[0].asset_total(), 5u);
  EXPECT_THAT(fav_node_asset_paths(tree, "A"), ElementsAre("/a1", "/a2", "/a3"));
  EXPECT_TRUE(fav_node_asset_paths(tree, "").empty());
  EXPECT_TRUE(fav_node_asset_paths(tree, "Q").empty());

  EXPECT_TRUE(add_asset_to_fav(tree, "A/B", "/new"));
  // Adding a path that is already there succeeds and stores nothing new; false means the folder
  // was not found.
  EXPECT_TRUE(add_asset_to_fav(tree, "A/B", "/new"));
  EXPECT_THAT(tree[0].folders[0].asset_paths, ElementsAre("/b1", "/b2", "/new"));
  EXPECT_FALSE(add_asset_to_fav(tree, "Q", "/new"));

  // Pushed past add_asset_to_fav, which would not store it twice. Removing must then take both
  // copies in one call.
  tree[0].asset_paths.push_back("/a1");
  EXPECT_TRUE(remove_asset_from_fav(tree, "A", "/a1"));
  EXPECT_THAT(tree[0].asset_paths, ElementsAre("/a2", "/a3"));
  // Nothing is left to remove, which counts as false like an unknown folder.
  EXPECT_FALSE(remove_asset_from_fav(tree, "A", "/a1"));
  EXPECT_FALSE(remove_asset_from_fav(tree, "Q", "/a2"));
}

TEST(FavouritesGroupsTest, FlattenListsNodePathsPreOrder) {
  std::vector<FavNode> tree{fav("A", {fav("B", {fav("C")})}), fav("D")};
  std::vector<std::pair<std::string, std::string>> out;
  // A parent comes before its children, and a whole branch before the next sibling.
  flatten_fav_folders(tree, "", out);
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(out, ElementsAre(P{"A", "A"}, P{"A/B", "A/B"}, P{"A/B/C", "A/B/C"}, P{"D", "D"}));
  out.clear();
  // With a subtree, the prefix has to be the path of its parent, so the results are the same full
  // paths as from the root.
  flatten_fav_folders(tree[0].folders, "A", out);
  EXPECT_THAT(out, ElementsAre(P{"A/B", "A/B"}, P{"A/B/C", "A/B/C"}));
}

TEST(FavouritesGroupsTest, JsonIsCompactWithKeysInOrder) {
  std::vector<GroupNode> groups{group("A", {GroupNode{.id = "g2", .name = "B", .source_directory_path = "/x/B"}})};
  // The source directory is written only when there is one, while empty children are written as an
  // empty list.
  EXPECT_EQ(group_tree_json(groups),
            R"([{"id":"g1","name":"A","children":[{"id":"g2","name":"B","sourceDirectoryPath":"/x/B","children":[]}]}])");
  std::vector<FavNode> favs{fav("A", {fav("B")}, {"/a"})};
  EXPECT_EQ(favorite_tree_json(favs),
            R"([{"id":"f1","name":"A","folders":[{"id":"f1","name":"B","folders":[],"assetPaths":[]}],"assetPaths":["/a"]}])");
  // The byte is not valid UTF-8; the result is an empty text, not an exception.
  EXPECT_EQ(group_tree_json({group("bad \xff")}), "");
  // The empty tree must also survive the round trip and not be taken for unreadable text.
  for (const auto& tree : {groups, std::vector<GroupNode>{}}) EXPECT_EQ(group_tree_from_json(group_tree_json(tree)), tree);
  EXPECT_EQ(favorite_tree_from_json(favorite_tree_json(favs)), favs);
}

// A node may be an object or an array with its fields in order: id, name, directory, children. A
// node that does not read is dropped with everything below it and sets the flag, and its siblings
// stay. Unknown keys and a null directory are accepted, but null children are not. Text that is
// not a complete JSON list gives no tree at all.
TEST(FavouritesGroupsTest, ReadingKeepsTheNodesThatRead) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::string>> top_names;  // nothing: unreadable as a whole
    bool damaged;
  } cases[] = {
      {R"([{"name":"A","id":"1","extra":5}])", {{"A"}}, false},
      {R"([["1","A"],["2","B","/b",[["3","C"]]]])", {{"A", "B"}}, false},
      {R"([{"id":"1","name":"A","sourceDirectoryPath":null}])", {{"A"}}, false},
      {R"([{"name":"A"},{"id":"2","name":"B"}])", {{"B"}}, true},        // no id
      {R"([{"id":"1"},{"id":"2","name":"B"}])", {{"B"}}, true},          // no name
      {R"([{"id":"1","id":"1","name":"A"},["2","B"]])", {{"B"}}, true},  // a key twice
      {R"([["1","A","/a",[],5],["2","B"]])", {{"B"}}, true},              // five fields
      {R"([{"id":"1","name":"A","children":null},5,["2","B"]])", {{"B"}}, true},
      {R"([{"id":"1","name":"A","children":[{"name":"lost"},["3","C"]]}])", {{"A"}}, true},
      {R"({"id":"1","name":"A"})", std::nullopt, true},
      {R"([{"id":"1","name":"A"})", std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    bool damaged = false;
    const auto tree = group_tree_from_json(c.text, &damaged);
    ASSERT_EQ(tree.has_value(), c.top_names.has_value()) << c.text;
    // No tree means no names to compare, and the dereference below needs one.
    if (!tree) continue;
    std::vector<std::string> top;
    for (const auto& node : *tree) top.push_back(node.name);
    EXPECT_EQ(top, *c.top_names) << c.text;
    EXPECT_EQ(damaged, c.damaged) << c.text;
  }
  bool damaged = false;
  const auto nested = group_tree_from_json(R"([{"id":"1","name":"A","children":[{"name":"lost"},["3","C"]]}])", &damaged);
  ASSERT_TRUE(nested);
  // Only the child without an id is lost; its sibling C and the parent A stay.
  ASSERT_EQ((*nested)[0].children.size(), 1u);
  EXPECT_EQ((*nested)[0].children[0].name, "C");

  // Cleared because the read before found damage, and a flag still set would prove nothing about
  // the next one.
  damaged = false;
  const auto favs = favorite_tree_from_json(
      R"([{"id":"1","name":"A","assetPaths":["/a",7]},{"id":"2","name":"B","folders":[["3","C",[],["/c"]]]}])", &damaged);
  ASSERT_TRUE(favs);
  EXPECT_TRUE(damaged);
  // One entry that is not a string costs the whole folder A, not just that entry.
  EXPECT_THAT(names(*favs), ElementsAre("B"));
  // In array form a folder's fields are id, name, folders, asset paths.
  EXPECT_THAT((*favs)[0].folders[0].asset_paths, ElementsAre("/c"));
}

}  // namespace
}  // namespace quillmar::sidebar_tree
