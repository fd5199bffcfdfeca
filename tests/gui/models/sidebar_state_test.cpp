// The sidebar and list view state in the UI key-value store: loading, the writers, the
// column view, colour texts, and damaged texts that lose nothing else.
#include "gui/models/sidebar_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "tests/support/library_test.h"

namespace quillmar::sidebar_tree {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using list_engine::AssetColumn;

// Checks how sidebar and list view state survives the trip through the ui_tree_state table,
// including texts that no longer read. The fixture puts raw text under a key, bypassing the
// writers, then load_tree_state_from_db reads the keys, names the bad ones in damaged_keys and
// sets their original text aside under a second key. Other tests call the JSON readers and writers
// directly, without the database. The last test joins both halves: load, save and load again, with
// one key damaged at a time.
class SidebarStateTest : public testing::LibraryTest {
 protected:
  // Stores the text as it is, JSON or not.
  void store(std::string_view key, std::string_view text) {
    // The text goes into the SQL statement as a literal, where an apostrophe is written twice:
    // it's becomes 'it''s'.
    const auto quote = [](std::string_view s) {
      std::string out = "'";
      for (const char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    // Replacing lets a test store the same key again and again, as the case loops do.
    exec("INSERT OR REPLACE INTO ui_tree_state (key, json, updated_at) VALUES (" + quote(key) + ", " + quote(text) +
         ", '2026-01-01')");
  }
  std::optional<std::string> stored(std::string_view key) {
    auto text = db::get_ui_tree_state(db(), key);
    // An expectation and not an ASSERT, because ASSERT macros need a function that returns void. A
    // failed read is reported here and then handed on as if the key were absent; an absent key is
    // no failure.
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::nullopt;
  }
  // The original text kept aside for `key`.
  std::optional<std::string> copy_of(std::string_view key) {
    const auto text = stored(std::string(key) + ".unreadable");
    if (!text) return std::nullopt;
    // A text that is still JSON is kept as it stands, anything else as a JSON string.
    const auto value = nlohmann::json::parse(*text);
    // A damaged text such as {"collapsedDirectoryPaths":[7]} is still JSON and comes back as
    // stored, while one that is not JSON was wrapped in a JSON string and is unwrapped here.
    // Either way the caller can compare it with what it put in.
    return value.is_string() ? value.get<std::string>() : *text;
  }
};

TEST_F(SidebarStateTest, EmptyStoreGivesEmptyState) {
  const auto state = load_tree_state_from_db(db());
  EXPECT_THAT(state.group_tree, IsEmpty());
  EXPECT_THAT(state.favorite_tree, IsEmpty());
  EXPECT_THAT(state.collapsed_directory_paths, IsEmpty());
  EXPECT_FALSE(state.library_tree_initialized);
  EXPECT_THAT(state.collapsed_ucs, IsEmpty());
  EXPECT_THAT(state.tree_color_marks, IsEmpty());
  EXPECT_THAT(state.directory_display_names, IsEmpty());
  // Absent keys count as empty, not as damaged.
  EXPECT_THAT(state.damaged_keys, IsEmpty());
}

TEST_F(SidebarStateTest, LibraryTreeAndChromeCases) {
  // A repeated path collapses in the set and an unknown member is ignored. A repeated member name,
  // an element of the wrong type or a wrong root rejects the whole value, so the readable "/a" or
  // initialized:true beside the error is dropped too.
  struct Case {
    std::string_view text;
    StringSet paths;
    bool initialized;
    bool damaged;
  } cases[] = {
      {R"({"initialized":true})", {}, true, false},
      {R"({"collapsedDirectoryPaths":["/a","/b","/a"],"initialized":true,"other":[1]})", {"/a", "/b"}, true, false},
      {R"({"initialized":true,"initialized":true})", {}, false, true},
      {R"({"collapsedDirectoryPaths":["/a",1],"initialized":true})", {}, false, true},
      {R"({"initialized":1})", {}, false, true},
      {R"([true])", {}, false, true},
      {"not json", {}, false, true},
  };
  for (const auto& c : cases) {
    store(kLibraryTreeKey, c.text);
    const auto state = load_tree_state_from_db(db());
    EXPECT_EQ(state.collapsed_directory_paths, c.paths) << c.text;
    EXPECT_EQ(state.library_tree_initialized, c.initialized) << c.text;
    EXPECT_EQ(!state.damaged_keys.empty(), c.damaged) << c.text;
  }
  // Replaces the broken text left by the last row, so the chrome value is loaded next to a
  // readable library tree.
  store(kLibraryTreeKey, "{}");
  store(kChromeKey, R"({"collapsedUcs":["AMB"],"collapsedGroupPaths":["A/B"],"collapsedProjectIds":["p1"],)"
                    R"("collapsedFavoriteFolderPaths":["F"]})");
  const auto state = load_tree_state_from_db(db());
  EXPECT_THAT(state.collapsed_group_paths, UnorderedElementsAre("A/B"));
  EXPECT_THAT(state.collapsed_favorite_folder_paths, UnorderedElementsAre("F"));
  EXPECT_THAT(state.collapsed_project_ids, UnorderedElementsAre("p1"));
  EXPECT_THAT(state.collapsed_ucs, UnorderedElementsAre("AMB"));
}

TEST_F(SidebarStateTest, ColourMarksAndDisplayNames) {
  const std::string red_key = std::string("library") + '\0' + "/a";
  // Each value is a string, but "red" is not a hex colour and "#ff00" is too short, so only those
  // two marks are dropped.
  store(kTreeColorMarksKey, R"({"library\u0000/a":"#FF0000","group\u0000x":"red","b":"#ff00"})");
  store(kDirectoryDisplayNamesKey, R"({"/a":"Alpha"})");
  auto state = load_tree_state_from_db(db());
  ASSERT_EQ(state.tree_color_marks.size(), 1u);
  EXPECT_EQ(state.tree_color_marks.at(red_key), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(state.directory_display_names.at("/a"), "Alpha");

  // A value that is not a string costs the whole map, even the valid mark beside it; the null
  // display name below does the same.
  store(kTreeColorMarksKey, R"({"library\u0000/a":"#FF0000","n":5})");
  store(kDirectoryDisplayNamesKey, R"({"/a":"Alpha","/b":null})");
  state = load_tree_state_from_db(db());
  EXPECT_THAT(state.tree_color_marks, IsEmpty());
  EXPECT_THAT(state.directory_display_names, IsEmpty());
  EXPECT_THAT(state.damaged_keys, UnorderedElementsAre(kTreeColorMarksKey, kDirectoryDisplayNamesKey));

  // The writer uses lowercase hex and drops the alpha, so 16 becomes "10" and the 7 is gone;
  // reading the text back gives alpha 255.
  EXPECT_EQ(color_marks_json({{red_key, Rgba8{255, 0, 16, 7}}}), R"({"library\u0000/a":"#ff0010"})");
}

TEST_F(SidebarStateTest, GroupTreeLoadsHoistedAndAloneWhenOthersFail) {
  store(kLibraryTreeKey, R"({"collapsedDirectoryPaths":["/x"]})");
  store(kChromeKey, R"({"collapsedGroupPaths":["G"]})");
  store(kTreeColorMarksKey, R"({"k":"#00ff00"})");
  store(kDirectoryDisplayNamesKey, R"({"/x":"X"})");
  // This favourite folder is an array with its fields by position: id, name, folders, then sounds.
  store(kFavoriteTreeKey, R"([["f1","F",[],["/a"]]])");
  // One object where a list is expected, so the group tree fails while the other five keys must
  // still load.
  store(kGroupTreeKey, R"({"id":"g1","name":"G"})");
  auto state = load_tree_state_from_db(db());
  EXPECT_THAT(state.group_tree, IsEmpty());
  EXPECT_THAT(state.collapsed_directory_paths, UnorderedElementsAre("/x"));
  EXPECT_THAT(state.collapsed_group_paths, UnorderedElementsAre("G"));
  EXPECT_EQ(state.tree_color_marks.size(), 1u);
  EXPECT_EQ(state.directory_display_names.size(), 1u);
  ASSERT_EQ(state.favorite_tree.size(), 1u);
  EXPECT_EQ(state.favorite_tree[0].asset_total(), 1u);

  // The outer Volumes group vanishes on loading and its child Disk moves up to the root.
  store(kGroupTreeKey, R"([{"id":"g1","name":"Volumes","sourceDirectoryPath":"/Volumes",)"
                       R"("children":[{"id":"g2","name":"Disk","sourceDirectoryPath":"/Volumes/Disk"}]}])");
  state = load_tree_state_from_db(db());
  ASSERT_EQ(state.group_tree.size(), 1u);
  EXPECT_EQ(state.group_tree[0].name, "Disk");
}

TEST_F(SidebarStateTest, ParseHex) {
  // After trimming, only "#" and six hex digits pass. The "+" and "0x" rows have the right length
  // and guard against a number parser that would take a sign or prefix. The accented row is split
  // into two literals because the f would otherwise be read as part of the \xa9 escape.
  struct Case {
    std::string_view text;
    std::optional<Rgba8> expected;
  } cases[] = {
      {" #00ff7f\t", Rgba8{0, 255, 127, 255}},
      {"#00FF7F", Rgba8{0, 255, 127, 255}},
      {"\xe3\x80\x80#0a0B0c", Rgba8{10, 11, 12, 255}},  // an ideographic space around
      {"#00ff7", std::nullopt},
      {"00ff7f0", std::nullopt},
      {"#00ff7f0", std::nullopt},
      {"#00f\xc3\xa9" "f", std::nullopt},  // seven bytes holding a two-byte character
      {"#+0ff7f", std::nullopt},
      {"#0xff7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.expected) << c.text;
}

TEST_F(SidebarStateTest, WritersAreCompactAndSorted) {
  // Names sort by bytes: "B" comes before "a", and "é", which starts with byte C3, after "z".
  EXPECT_EQ(chrome_json({"b", "a", "B"}, {"ab", "a"}, {}, {"\xc3\xa9", "z"}),
            R"({"collapsedGroupPaths":["B","a","b"],"collapsedFavoriteFolderPaths":["a","ab"],)"
            R"("collapsedProjectIds":[],"collapsedUcs":["z","é"]})");
  EXPECT_EQ(library_tree_json({"/b", "/a"}, true), R"({"collapsedDirectoryPaths":["/a","/b"],"initialized":true})");
  // Byte FF is never valid UTF-8 and cannot go into JSON, so the writer returns an empty text.
  EXPECT_EQ(library_tree_json({"/\xff"}, false), "");
  // Floats are written in their short form, 0.1 and not the longer digits that widening to double
  // would show, and whole numbers keep their ".0".
  EXPECT_EQ(default_artwork_json("/img.png", 0.1f, 50.0f, 100.5f),
            R"({"defaultArtworkImagePath":"/img.png","defaultArtworkCropX":0.1,"defaultArtworkCropY":50.0,)"
            R"("defaultArtworkCropScale":100.5})");
  // The largest 64-bit value must stay an exact integer; a double could not hold it.
  EXPECT_EQ(artwork_missing_scan_json(true, 18446744073709551615ull), R"({"exhausted":true,"last_stored":18446744073709551615})");
}

TEST_F(SidebarStateTest, DefaultArtworkAndMissingScanReads) {
  // Absent members take their defaults, 50 for both crops and 100 for the scale, so the third row
  // changes X and the scale but keeps Y at 50. One member of the wrong type resets all of them,
  // the readable image path included.
  struct ArtCase {
    std::optional<std::string_view> text;
    DefaultArtworkKv expected;
    bool damaged;
  } art[] = {
      {std::nullopt, {}, false},
      {R"({"defaultArtworkImagePath":"/i.png"})", {"/i.png", 50, 50, 100}, false},
      {R"({"defaultArtworkCropX":10,"defaultArtworkCropScale":80.5})", {"", 10, 50, 80.5f}, false},
      {R"({"defaultArtworkImagePath":"/i.png","defaultArtworkCropX":"10"})", {}, true},
      {"[]", {}, true},
  };
  for (const auto& c : art) {
    bool damaged = false;
    EXPECT_EQ(read_default_artwork(c.text, &damaged), c.expected) << c.text.value_or("-");
    EXPECT_EQ(damaged, c.damaged) << c.text.value_or("-");
  }
  // last_stored has to be a non-negative integer. When it is not, exhausted falls back as well,
  // although its own value was readable.
  struct ScanCase {
    std::string_view text;
    ArtworkMissingScanKv expected;
    bool damaged;
  } scan[] = {
      {"{}", {}, false},
      {R"({"exhausted":true,"last_stored":42})", {true, 42}, false},
      {R"({"exhausted":true,"last_stored":-1})", {}, true},
      {R"({"exhausted":true,"last_stored":1.5})", {}, true},
      {R"({"last_stored":1,"last_stored":2})", {}, true},
  };
  for (const auto& c : scan) {
    bool damaged = false;
    EXPECT_EQ(read_artwork_missing_scan(c.text, &damaged), c.expected) << c.text;
    EXPECT_EQ(damaged, c.damaged) << c.text;
  }
}

// Keeps only the order of the columns, so the round trip below can be compared without widths or
// visibility.
std::vector<std::string> column_keys(const std::vector<AssetColumn>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.key);
  return out;
}

TEST_F(SidebarStateTest, ApplyColumnView) {
  const auto defaults = list_engine::default_columns();
  // An empty list gives no view at all, while a list holding only unknown keys still counts as a
  // view and yields the defaults.
  EXPECT_EQ(apply_asset_columns_json("[]"), std::nullopt);
  EXPECT_EQ(apply_asset_columns_json("{}"), std::nullopt);
  EXPECT_EQ(apply_asset_columns_json(R"([{"key":"Nope","width":1,"visible":true}])"), defaults);

  // The first of two entries for a key wins, so Mood keeps 33.5. Member order and the extra member
  // do not matter, and the saved filler entry is ignored.
  const auto view = apply_asset_columns_json(R"([{"key":"Mood","width":33.5,"visible":true},)"
                                             R"({"visible":false,"width":10,"key":"Tag","extra":1},)"
                                             R"({"key":"Mood","width":1,"visible":false},)"
                                             R"({"key":"__fill","width":5,"visible":false}])");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), defaults.size());
  EXPECT_EQ((*view)[0], (AssetColumn{"Mood", "Mood", 33.5f, true, false}));
  EXPECT_EQ((*view)[1], (AssetColumn{"Tag", "Tag", 10.0f, false, false}));
  // Columns missing from the saved list follow the saved ones, starting with Artwork, so the view
  // has as many columns as the defaults.
  EXPECT_EQ((*view)[2].key, "Artwork");
  EXPECT_EQ(view->back(), defaults.back());

  // The filler in the middle of a saved list reads back last.
  auto columns = defaults;
  // Moving the last element to the front turns a, b, c, d, fill into fill, a, b, c, d; the swap
  // then gives c, a, b, fill, d, with the filler between real columns.
  std::rotate(columns.begin(), columns.end() - 1, columns.end());  // filler first
  std::swap(columns[0], columns[3]);
  const auto json = asset_columns_json(columns);
  // The writer leaves the filler out, so its place is not saved and the reader has to put it back.
  EXPECT_EQ(json.find("__fill"), std::string::npos);
  const auto back = apply_asset_columns_json(json);
  ASSERT_TRUE(back);
  auto expected = column_keys(columns);
  // The expected order is the edited one with only the filler moved to the end.
  std::erase(expected, "__fill");
  expected.push_back("__fill");
  EXPECT_EQ(column_keys(*back), expected);

  // An entry that does not read is left out alone.
  bool damaged = false;
  // Mood has a text for its width and Era names visible twice, so both are skipped and Lyrics
  // becomes the first column. The flag reports the damage although a view is still returned.
  const auto partial = apply_asset_columns_json(R"([{"key":"Mood","width":"wide","visible":true},)"
                                                R"({"key":"Era","width":80,"visible":true,"visible":true},)"
                                                R"({"key":"Lyrics","width":20,"visible":true}])",
                                                &damaged);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(damaged);
  EXPECT_EQ((*partial)[0], (AssetColumn{"Lyrics", "Lyrics", 20.0f, true, false}));
}

// Damaged values spoil only themselves; after a load and a save of every key, everything
// else is still there, and each damaged text is kept aside whole.
TEST_F(SidebarStateTest, DamagedValuesLoseNothingElse) {
  // The first four texts mix a bad entry with the same good data that the loop stores beforehand,
  // so one set of checks fits them all. The library tree text has nothing to rescue.
  struct Case {
    std::string_view key;
    std::string_view text;
  } cases[] = {
      {kGroupTreeKey, R"([{"name":"no id"},{"id":"g2","name":"Kept","children":[{"id":"g3","name":"Child"}]}])"},
      {kFavoriteTreeKey, R"([{"id":"f1","name":"Kept","assetPaths":["/a"],"folders":[{"name":"no id"}]}])"},
      {kAssetColumnViewKey, R"([{"key":"Mood","visible":true},{"key":"Era","width":77,"visible":true}])"},
      {kTreeColorMarksKey, R"({"good":"#010203","bad":"blue"})"},
      {kLibraryTreeKey, R"({"collapsedDirectoryPaths":[7]})"},
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.key);
    // Each pass stores good texts for all keys again, because the pass before rewrote most of
    // them.
    store(kLibraryTreeKey, R"({"collapsedDirectoryPaths":["/x"],"initialized":true})");
    store(kChromeKey, R"({"collapsedGroupPaths":["Kept"]})");
    store(kTreeColorMarksKey, R"({"good":"#010203"})");
    store(kDirectoryDisplayNamesKey, R"({"/x":"X"})");
    store(kGroupTreeKey, R"([{"id":"g2","name":"Kept","children":[{"id":"g3","name":"Child"}]}])");
    store(kFavoriteTreeKey, R"([{"id":"f1","name":"Kept","assetPaths":["/a"]}])");
    store(kAssetColumnViewKey, R"([{"key":"Era","width":77,"visible":true}])");
    // Has to come after the good texts, since it overwrites one of them.
    store(damaged.key, damaged.text);

    const auto state = load_tree_state_from_db(db());
    // Exactly one key is reported. That includes the column view, which the load must therefore
    // check even though its columns are read separately below.
    EXPECT_THAT(state.damaged_keys, ElementsAre(damaged.key));
    // The copy is already there before anything is saved, so the load itself makes it; the writers
    // below would otherwise destroy the only original.
    EXPECT_EQ(copy_of(damaged.key), std::string(damaged.text));
    const auto columns = apply_asset_columns_json(*stored(kAssetColumnViewKey));
    ASSERT_TRUE(columns);

    // What the UI-state writer stores for each key.
    ASSERT_TRUE(db::set_ui_tree_state(db(), kLibraryTreeKey,
                                      library_tree_json(state.collapsed_directory_paths, state.library_tree_initialized)));
    // The chrome value is written from four separate sets of the loaded state, so a set lost by
    // the load would be saved as empty here.
    ASSERT_TRUE(db::set_ui_tree_state(db(), kChromeKey,
                                      chrome_json(state.collapsed_group_paths, state.collapsed_favorite_folder_paths,
                                                  state.collapsed_project_ids, state.collapsed_ucs)));
    ASSERT_TRUE(db::set_ui_tree_state(db(), kTreeColorMarksKey, color_marks_json(state.tree_color_marks)));
    ASSERT_TRUE(db::set_ui_tree_state(db(), kGroupTreeKey, group_tree_json(state.group_tree)));
    ASSERT_TRUE(db::set_ui_tree_state(db(), kFavoriteTreeKey, favorite_tree_json(state.favorite_tree)));
    ASSERT_TRUE(db::set_ui_tree_state(db(), kAssetColumnViewKey, asset_columns_json(*columns)));

    const auto again = load_tree_state_from_db(db());
    // The saves have replaced the damaged text with what could be read, so a second load finds
    // nothing wrong.
    EXPECT_THAT(again.damaged_keys, IsEmpty());
    // The damaged library tree loses its paths and its flag as a whole, so these two checks hold
    // only for the other cases.
    if (damaged.key != kLibraryTreeKey) {
      EXPECT_THAT(again.collapsed_directory_paths, UnorderedElementsAre("/x"));
      EXPECT_TRUE(again.library_tree_initialized);
    }
    EXPECT_THAT(again.collapsed_group_paths, UnorderedElementsAre("Kept"));
    // In the colour case "blue" is dropped alone and the good mark is saved again.
    EXPECT_EQ(again.tree_color_marks.at("good"), (Rgba8{1, 2, 3, 255}));
    // This key is not rewritten in the loop, so the name comes from the text stored at the start
    // of the pass.
    EXPECT_EQ(again.directory_display_names.at("/x"), "X");
    ASSERT_EQ(again.group_tree.size(), 1u);
    // In the group case the entry without an id is gone, which leaves Kept as the first group with
    // its child intact.
    EXPECT_EQ(again.group_tree[0].children.at(0).name, "Child");
    ASSERT_EQ(again.favorite_tree.size(), 1u);
    // A subfolder without an id is dropped on its own; the folder around it keeps its sound.
    EXPECT_THAT(again.favorite_tree[0].asset_paths, ElementsAre("/a"));
    const auto reread = apply_asset_columns_json(*stored(kAssetColumnViewKey));
    ASSERT_TRUE(reread);
    // In the column case Mood has no width and is skipped, so Era comes first in each pass.
    EXPECT_EQ((*reread)[0], (AssetColumn{"Era", "Era", 77.0f, true, false}));
    // The copy outlives the rewrite of its key.
    EXPECT_EQ(copy_of(damaged.key), std::string(damaged.text));
  }
}

}  // namespace
}  // namespace quillmar::sidebar_tree
