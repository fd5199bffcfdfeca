// The sidebar's rows: folders (plain, collapsed, filtered), groups, favourites, UCS
// categories in three languages, projects and the merge target, the toggles and the
// display-name edit.
#include "gui/models/sidebar_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/query/asset_rows.h"

namespace quillmar::sidebar_tree {
namespace {

using ::testing::ElementsAre;

// Turns small hand-made libraries into the flat row lists the sidebar draws and compares depth,
// label, key, count and marks. Each section has a plain flattening that obeys a set of collapsed
// keys, and a search that keeps matches with the rows above them. The flatten functions fill a
// vector owned by the caller, so the tests clear it before using it again, while the UCS and
// project builders return a new one. The remaining tests cover edits outside the rows: subtree
// toggles, display names and the choice of a merge target.
std::vector<DirNode> sidebar_tree_of(std::vector<db::AssetDirectoryDto> dirs) { return build_directory_tree(dirs); }

// Rows as "depth:label" with "+" for a disclosure control.
std::vector<std::string> shape(const std::vector<TreeNode>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(std::to_string(r.depth) + ":" + r.label + (r.has_children ? "+" : ""));
  return out;
}

// Lists only folders that hold sounds themselves; "/lib", "/lib/Ambience", "/lib/Ambience/Wind"
// and "/lib/Foley" exist only because the tree builder adds the missing parents.
const std::vector<db::AssetDirectoryDto> kLibrary = {
    {"/lib/Ambience/Rain", 2}, {"/lib/Ambience/Wind/Soft", 1}, {"/lib/Foley/Steps", 3}, {"/lib/Foley/Cloth", 1}};

TEST(SidebarRowsTest, FolderRowsFollowTheCollapsedSetAndKeepDeeperState) {
  const auto tree = sidebar_tree_of(kLibrary);
  std::vector<TreeNode> rows;
  flatten_dir_tree(tree, {}, {}, rows);
  // Siblings come out by name, not in input order: Cloth precedes Steps although kLibrary lists
  // Steps first.
  EXPECT_THAT(shape(rows), ElementsAre("0:lib+", "1:Ambience+", "2:Rain", "2:Wind+", "3:Soft", "1:Foley+", "2:Cloth",
                                       "2:Steps"));
  rows.clear();
  // Wind has no row while Ambience is closed, yet its own entry stays in the set.
  flatten_dir_tree(tree, {"/lib/Ambience", "/lib/Ambience/Wind"}, {}, rows);
  EXPECT_THAT(shape(rows), ElementsAre("0:lib+", "1:Ambience+", "1:Foley+", "2:Cloth", "2:Steps"));
  rows.clear();  // Ambience opened again: Wind stays collapsed
  flatten_dir_tree(tree, {"/lib/Ambience/Wind"}, {}, rows);
  EXPECT_THAT(shape(rows), ElementsAre("0:lib+", "1:Ambience+", "2:Rain", "2:Wind+", "1:Foley+", "2:Cloth", "2:Steps"));
  EXPECT_EQ(rows[1].key, "/lib/Ambience");
  // The count covers the whole subtree, 2 from Rain plus 1 from Soft, even though Soft is hidden
  // under the collapsed Wind here.
  EXPECT_EQ(rows[1].count, 3u);
  EXPECT_EQ(rows[1].tooltip, "/lib/Ambience");
}

TEST(SidebarRowsTest, FolderSearchMatchesLabelOrPathWithAncestors) {
  const auto tree = sidebar_tree_of(kLibrary);
  const DisplayNames names = {{"/lib/Foley/Cloth", "Stoff Rascheln"}};
  // A query may match the label or the full path. "wind/" occurs in Soft's path
  // "/lib/Ambience/Wind/Soft" but not in Wind's own, so Wind appears as the parent of a match and
  // keeps its "+". "ambience" is part of each path below that folder, so the whole branch stays.
  struct Case {
    std::string text;
    PathSet search_collapsed;
    std::vector<std::string> expected;
  } cases[] = {
      // A display name is found although the path does not hold it; upper case in the label.
      {"RASCHELN", {}, {"0:lib+", "1:Foley+", "2:Stoff Rascheln"}},
      // The path is searched too, under the display name.
      {"cloth", {}, {"0:lib+", "1:Foley+", "2:Stoff Rascheln"}},
      // A matching folder whose children do not match shows without disclosure.
      {"wind/", {}, {"0:lib+", "1:Ambience+", "2:Wind+", "3:Soft"}},
      {"ambience", {}, {"0:lib+", "1:Ambience+", "2:Rain", "2:Wind+", "3:Soft"}},
      {"rain", {}, {"0:lib+", "1:Ambience+", "2:Rain"}},
      // Collapsing while searching hides the branch below the folder.
      {"rain", {"/lib/Ambience"}, {"0:lib+", "1:Ambience+"}},
      {"nothing here", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<TreeNode> rows;
    flatten_dir_tree_matching(tree, names, tree_search_query(c.text), c.search_collapsed, rows);
    EXPECT_EQ(shape(rows), c.expected) << c.text;
  }
  // The query is trimmed and lowercased beyond ASCII, as Ä becoming ä shows; the matching function
  // is handed this prepared form.
  EXPECT_EQ(tree_search_query("  ÄRGER  "), "ärger");
}

TEST(SidebarRowsTest, WholeSubtreeToggleOpensThenClosesEverything) {
  const auto tree = sidebar_tree_of(kLibrary);
  PathSet set = {"/lib/Ambience/Wind"};
  // With true the call covers the whole subtree. Wind is collapsed somewhere below "/lib", so the
  // first call opens everything and empties the set; the second finds nothing collapsed and closes
  // the folders that have children.
  apply_sidebar_directory_toggle(tree, set, "/lib", true);
  EXPECT_TRUE(set.empty());
  apply_sidebar_directory_toggle(tree, set, "/lib", true);
  EXPECT_TRUE(set.contains("/lib/Ambience"));
  EXPECT_TRUE(set.contains("/lib/Ambience/Wind"));
  EXPECT_TRUE(set.contains("/lib/Foley"));
  // With false only the named folder flips, and Foley was collapsed by the call before.
  apply_sidebar_directory_toggle(tree, set, "/lib/Foley", false);
  EXPECT_FALSE(set.contains("/lib/Foley"));
}

TEST(SidebarRowsTest, DisplayNameEdits) {
  DisplayNames names = {{"/a", "Alpha"}};
  // The rows run in order on one map, so each depends on those before it: Alpha is kept, becomes
  // Beta, "/b" has nothing to remove, the empty name erases "/a", and "/c" is added. That leaves
  // "/c" alone at the end.
  struct Case {
    std::string path, name;
    bool result;
  } cases[] = {{"/a", "Alpha", false}, {"/a", "Beta", true}, {"/b", "", false}, {"/a", "", true}, {"/c", "C", true}};
  for (const auto& c : cases) {
    // Reset for each row, so a true seen below was set by this call and not left over from the
    // previous one.
    bool changed = false;
    EXPECT_EQ(update_directory_display_name(names, changed, c.path, c.name), c.result) << c.path << c.name;
    EXPECT_EQ(changed, c.result);
  }
  EXPECT_EQ(names, (DisplayNames{{"/c", "C"}}));
}

TEST(SidebarRowsTest, GroupsFoundBySourceFolderAndMarked) {
  std::vector<GroupNode> groups = {
      {"g1", "Weather", std::nullopt, {{"g2", "Storms", "/lib/Ambience/Wind", {}}, {"g3", "Calm", std::nullopt, {}}}}};
  std::vector<GroupRow> rows;
  flatten_group_tree(groups, {}, 0, {}, rows);
  ASSERT_EQ(rows.size(), 3u);
  // The key joins the names from the root with "/", not the ids, and the collapsed set uses the
  // same form.
  EXPECT_EQ(rows[1].group_key, "Weather/Storms");
  EXPECT_EQ(rows[1].node.tooltip, "/lib/Ambience/Wind");
  // A group tied to a source folder gets the arrow and one without gets the plus.
  EXPECT_EQ(rows[1].node.marker, TreeRowMarker::Arrow);
  EXPECT_EQ(rows[2].node.marker, TreeRowMarker::Plus);
  rows.clear();
  flatten_group_tree(groups, {}, 0, {"Weather"}, rows);
  EXPECT_EQ(rows.size(), 1u);
  rows.clear();
  // "wind" is in no group name. It matches only the source folder of Storms, and Weather is kept
  // as the parent above it.
  flatten_group_tree_matching(groups, {}, 0, "wind", {}, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].node.has_children);
  EXPECT_FALSE(rows[1].node.has_children);
  EXPECT_EQ(rows[1].node.label, "Storms");
}

TEST(SidebarRowsTest, FavouriteFolderRowsAndSoundsNeverWhileSearching) {
  std::vector<FavNode> favs = {{"f1", "Best", {}, {"/s/rain.wav", "/s/odd/"}}};
  std::vector<FavRow> rows;
  flatten_fav_tree(favs, {}, 0, {}, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].node.has_children);
  EXPECT_EQ(rows[0].node.count, 2u);
  EXPECT_EQ(rows[1].node.label, "rain.wav");
  // The key puts a NUL between folder and sound path. It is appended as a char because a
  // std::string made from one literal would end at the NUL.
  EXPECT_EQ(rows[1].node.key, std::string("Best") + '\0' + "/s/rain.wav");
  EXPECT_EQ(rows[1].hit.kind, FavHit::Kind::Asset);
  EXPECT_TRUE(rows[1].node.is_item);
  EXPECT_EQ(rows[2].node.label, "");  // a path ending with "/"
  rows.clear();
  // A search gives the folder row alone, without a disclosure control although it holds two
  // sounds.
  flatten_fav_tree_matching(favs, {}, 0, "best", {}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].node.has_children);
}

ucs::UcsCategoryGroupDto ucs_group() {
  ucs::UcsCategoryGroupDto g;
  g.category = "AIR";
  g.category_zh = "空气";
  g.asset_count = 7;
  ucs::UcsCategoryDto burst;
  burst.cat_id = "AIRBrst";
  burst.category = "AIR";
  burst.subcategory = "BURST";
  burst.subcategory_zh = "爆发";
  burst.explanation = "Short air bursts";
  burst.asset_count = 5;
  // Copied from burst for the shared category fields, so whatever differs must be overwritten
  // below, the explanation included. The counts 5 and 2 add up to the group's 7.
  ucs::UcsCategoryDto hiss = burst;
  hiss.cat_id = "AIRHiss";
  hiss.subcategory = "HISS";
  hiss.subcategory_zh = "嘶嘶";
  hiss.explanation = "";
  hiss.asset_count = 2;
  g.subcategories = {burst, hiss};
  return g;
}

TEST(SidebarRowsTest, UcsRowsInThreeLanguagesAndTheirSearch) {
  const std::vector<ucs::UcsCategoryGroupDto> groups = {ucs_group()};
  const auto en = build_ucs_rows(groups, "", {}, "en_US");
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0].node.suffix, "");
  EXPECT_EQ(en[0].node.count, 7u);
  EXPECT_EQ(en[1].node.key, "AIR/BURST");
  EXPECT_EQ(en[1].node.tooltip, "AIRBrst \u2014 Short air bursts");
  // An empty explanation drops the dash as well, leaving the bare CatID.
  EXPECT_EQ(en[2].node.tooltip, "AIRHiss");

  const auto zh = build_ucs_rows(groups, "", {}, "zh_CN");
  // The expected text follows the translation table when it knows the category and falls back to
  // the group's own Chinese name otherwise.
  const std::string zh_category = ucs::display_category_translation("zh", "AIR").value_or("空气");
  EXPECT_EQ(zh[0].node.suffix, zh_category);
  const auto ja = build_ucs_rows(groups, "", {}, "ja");
  // Japanese has no name in the group to fall back on, so without a table entry the suffix is
  // empty and not the Chinese one.
  EXPECT_EQ(ja[0].node.suffix, ucs::display_category_translation("ja", "AIR").value_or(""));

  // A CatID finds its subcategory alone under its category; Chinese names match too.
  const auto by_id = build_ucs_rows(groups, "airhiss", {}, "en");
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id[1].subcategory, "HISS");
  EXPECT_EQ(build_ucs_rows(groups, "爆发", {}, "en").size(), 2u);
  EXPECT_EQ(build_ucs_rows(groups, "空气", {"AIR"}, "en").size(), 1u);  // matches alone, forced open
  EXPECT_TRUE(build_ucs_rows(groups, "nothing", {}, "en").empty());
  // Without a query the collapsed set applies again and leaves just the category row.
  EXPECT_EQ(build_ucs_rows(groups, "", {"AIR"}, "en").size(), 1u);

  // Selection ignores case. A category row counts as selected only when no subcategory is given,
  // so one selection never marks both rows.
  EXPECT_TRUE(ucs_row_selected(en[1], "air", "burst"));
  EXPECT_FALSE(ucs_row_selected(en[0], "AIR", "BURST"));
  EXPECT_TRUE(ucs_row_selected(en[0], "AIR", std::nullopt));
  EXPECT_FALSE(ucs_row_selected(en[1], "AIR", std::nullopt));
}

db::ProjectRecordDto project(std::string id, std::string name, std::size_t imports) {
  db::ProjectRecordDto p;
  p.id = std::move(id);
  p.name = std::move(name);
  // Reads p.name because the name parameter has already been moved from.
  p.project_dir = "/projects/" + p.name;
  for (std::size_t i = 0; i < imports; ++i) {
    // The first file has no imported path and later ones do, while the day rises with i, so the
    // last file is the newest. The day is one digit after a fixed zero, which holds for up to nine
    // imports.
    p.files.push_back({"/lib/src" + std::to_string(i) + ".wav", i == 0 ? "" : "/p/imp" + std::to_string(i) + ".wav",
                       "2026-01-0" + std::to_string(i + 1), std::nullopt, std::nullopt});
  }
  return p;
}

TEST(SidebarRowsTest, ProjectRowsMostImportsFirstNewestImportFirst) {
  const std::vector<db::ProjectRecordDto> projects = {project("a", "A", 0), project("b", "B", 2)};
  const auto rows = build_project_rows(projects, {}, false, {});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].hit.project_id, "b");
  EXPECT_EQ(rows[1].hit.row_path, "/p/imp1.wav");   // the newer import
  EXPECT_EQ(rows[2].hit.row_path, "/lib/src0.wav");  // no imported path: the source
  EXPECT_EQ(rows[2].node.label, "src0.wav");
  EXPECT_FALSE(rows[3].node.has_children);
  EXPECT_EQ(rows[3].node.count, 0u);
  EXPECT_FALSE(rows[0].node.check_state.has_value());
  // With "b" in the second argument its two files give no rows, so only the two project rows
  // remain, B still first.
  const auto merging = build_project_rows(projects, {"b"}, true, {"a"});
  ASSERT_EQ(merging.size(), 2u);
  // Comparing with false also proves the value is set, since an empty optional does not equal
  // false: the box is there but not ticked.
  EXPECT_EQ(merging[0].node.check_state, false);
  EXPECT_EQ(merging[1].node.check_state, true);
}

TEST(SidebarRowsTest, MergeTargetHasTheMostImportsThenComesFirstInTheList) {
  const std::vector<db::ProjectRecordDto> projects = {project("x", "X", 2), project("y", "Y", 5), project("z", "Z", 0),
                                                      project("w", "W", 2)};
  // In the first row Y wins with 5 imports over 2 and 0, and the sources read x, z although they
  // were ticked z, x. An id that matches no project, such as "gone", cannot be the target but
  // stays among the sources. A single tick gives no plan, as there is nothing to merge into it.
  struct Case {
    std::vector<std::string> ticked;
    std::optional<MergePlan> expected;
  } cases[] = {
      {{"z", "x", "y"}, MergePlan{"y", "Y", {"x", "z"}}},
      {{"w", "x"}, MergePlan{"x", "X", {"w"}}},  // a tie goes to the project listed first
      {{"gone", "z"}, MergePlan{"z", "Z", {"gone"}}},
      {{"y"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_project_merge(projects, c.ticked), c.expected);
}

}  // namespace
}  // namespace quillmar::sidebar_tree
