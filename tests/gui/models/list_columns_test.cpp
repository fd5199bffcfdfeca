// The list's default columns, labels, reordering, the extended-metadata switch and the
// selection rules.
#include "gui/models/list_columns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/query/asset_rows.h"
#include "gui/i18n/i18n.h"

namespace quillmar::list_engine {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> keys_of(const std::vector<AssetColumn>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.key);
  return out;
}

TEST(ListColumnsTest, DefaultColumns) {
  const auto columns = default_columns();
  // The count includes the filler, which sits last at index 100. The second table therefore runs
  // from index 54 to 99, and adding a column to either table moves the indices checked below.
  ASSERT_EQ(columns.size(), 101u);
  EXPECT_EQ(columns.front(), (AssetColumn{"Tag", "Tag", 50.0f, true, false}));
  EXPECT_EQ(columns.back(), (AssetColumn{"__fill", "", 0.0f, true, true}));
  EXPECT_EQ(columns[53].key, "ImportedDate");  // the end of the first table
  EXPECT_EQ(columns[54].key, "CatID");
  EXPECT_EQ(columns[99], (AssetColumn{"ixmlNote", "ixmlNote", 150.0f, false, false}));
  const auto tr = std::find_if(columns.begin(), columns.end(), [](const auto& c) { return c.key == "Filename_tr"; });
  ASSERT_NE(tr, columns.end());
  EXPECT_FALSE(tr->visible);

  // The filler is visible too, so it is left out by its flag. The matcher ignores order: this pins
  // which columns a new list shows, not where they stand.
  std::vector<std::string> shown;
  for (const auto& c : columns) {
    if (c.visible && !c.is_fill) shown.push_back(c.key);
  }
  EXPECT_THAT(shown, UnorderedElementsAre("Tag", "Artwork", "Waveform", "Filename", "SuperTag", "Description", "Duration",
                                          "Library", "Channels", "Category"));
  // After sorting, equal keys would be neighbours, so finding no equal pair proves that the keys
  // are unique. Reordering finds columns by key and relies on that.
  auto keys = keys_of(columns);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// A label joins the key and its Chinese name. A key without an entry, the filler's included, comes
// back unchanged instead of empty.
TEST(ListColumnsTest, DisplayLabels) {
  EXPECT_EQ(column_display_label("Tag"), "Tag 标记");
  EXPECT_EQ(column_display_label("[ID3] Album Artist"), "[ID3] Album Artist ID3专辑艺术家");
  EXPECT_EQ(column_display_label("Nope"), "Nope");
  EXPECT_EQ(column_display_label("__fill"), "__fill");
}

// A column's or a field's name reads in the interface language: its key in English and
// Chinese, its label's translation in Japanese; every column of both chooser tables has one.
TEST(ListColumnsTest, ShownNamesReadInTheInterfaceLanguage) {
  struct Case {
    const char* language;
    const char* key;
    const char* shown;
  } cases[] = {
      {"en", "Tag", "Tag"},         {"zh", "Tag", "Tag"},           {"ja", "Tag", "マーク"},
      {"ja", "Filename", "ファイル名"}, {"ja", "SuperTag", "スーパータグ"}, {"ja", "Duration", "長さ"}, {"ja", "Waveform", "波形"},
      {"ja", "Library", "ライブラリ"}, {"ja", "channels", "チャンネル"}, {"ja", "FX name", "効果音名"},
      {"ja", "Path", "ファイルパス"}, {"ja", "Nope", "Nope"},
  };
  for (const auto& c : cases) {
    // The language is shared state outside this test, so it is set anew for each case and does not
    // depend on the order of the table.
    i18n::set_language(c.language);
    EXPECT_EQ(shown_column_name(c.key), c.shown) << c.language << " " << c.key;
  }
  // The few cases above check exact words; this pass walks both chooser tables, so a column added
  // without a Japanese entry fails here with its key in the message.
  i18n::set_language("ja");
  auto keys = main_column_keys();
  const auto further = further_column_keys();
  keys.insert(keys.end(), further.begin(), further.end());
  for (std::string_view key : keys) {
    const auto entry = i18n::translation_of(*column_label(key));
    // A fatal check, because the next line reads the entry's value.
    ASSERT_TRUE(entry.has_value()) << "no Japanese entry for " << key;
    EXPECT_EQ(shown_column_name(key), *entry) << key;
  }
  // Leaves the shared language on Chinese, so tests that run later in this process do not inherit
  // Japanese.
  i18n::set_language("zh");
}

TEST(ListColumnsTest, Reorder) {
  // Reordering changes the vector in place, so each case needs a fresh list.
  const auto make = [] {
    return std::vector<AssetColumn>{{"Tag", "Tag", 50, true, false},
                                    {"Duration", "Duration", 70, false, false},
                                    {"Mood", "Mood", 90, true, false},
                                    {"__fill", "", 0, true, true}};
  };
  struct Case {
    std::string_view moved;
    std::optional<std::string_view> target;
    std::vector<std::string> expected;
  } cases[] = {
      {"Duration", "Tag", {"Duration", "Tag", "Mood", "__fill"}},
      {"Duration", std::nullopt, {"Tag", "Mood", "__fill", "Duration"}},
      {"Duration", "Missing", {"Tag", "Mood", "__fill", "Duration"}},
      {"Tag", "__fill", {"Duration", "Mood", "Tag", "__fill"}},
      {"Missing", "Tag", {"Tag", "Duration", "Mood", "__fill"}},
      {"Mood", "Mood", {"Tag", "Duration", "Mood", "__fill"}},
  };
  // The moved column is taken out and put back directly before the target: moving "Tag" before
  // "__fill" gives Duration, Mood, Tag, __fill. With no target, or one that is not in the list, it
  // goes to the very end, even behind the filler. An unknown moved key, or a column dropped on
  // itself, leaves the order as it was.
  for (const auto& c : cases) {
    auto columns = make();
    reorder_columns_to(columns, c.moved, c.target);
    EXPECT_EQ(keys_of(columns), c.expected) << c.moved;
    // Duration is the hidden column with its own width, so a move that rebuilt the column from its
    // key instead of carrying it over would show here.
    const auto it = std::find_if(columns.begin(), columns.end(), [](const auto& x) { return x.key == "Duration"; });
    EXPECT_EQ(*it, (AssetColumn{"Duration", "Duration", 70, false, false}));  // keeps its fields
  }
  // With a single column there is nowhere to go: an unknown target must neither lose nor double
  // it.
  std::vector<AssetColumn> single{{"Tag", "Tag", 50, true, false}};
  reorder_columns_to(single, "Tag", "Other");
  EXPECT_EQ(keys_of(single), std::vector<std::string>{"Tag"});
}

TEST(ListColumnsTest, MetadataNeededOnlyForVisibleNonBaseColumns) {
  std::vector<AssetColumn> columns = default_columns();
  // Tag and Waveform are answered by the list row itself and the filler holds no data, so this
  // view needs no further read.
  for (auto& c : columns) c.visible = c.key == "Tag" || c.key == "Waveform" || c.is_fill;
  EXPECT_FALSE(visible_columns_need_metadata_fields(columns));
  columns.back().key = "Mood";  // still the filler: never counts
  EXPECT_FALSE(visible_columns_need_metadata_fields(columns));
  // Now the real Mood column is shown as well. It differs from the renamed filler only in its fill
  // flag, which shows that the flag, not the key, exempts the filler.
  for (auto& c : columns) c.visible = c.visible || c.key == "Mood";
  EXPECT_TRUE(visible_columns_need_metadata_fields(columns));
  EXPECT_FALSE(visible_columns_need_metadata_fields({}));

  // Exactly the 27 base-row keys need nothing beyond the list row.
  std::vector<std::string> base;
  // Each column is tested alone and made visible on a copy, since a hidden column would never ask
  // for metadata and would wrongly land among the base keys.
  for (auto c : default_columns()) {
    c.visible = true;
    if (!c.is_fill && !visible_columns_need_metadata_fields(std::vector<AssetColumn>{c})) base.push_back(c.key);
  }
  EXPECT_THAT(base, UnorderedElementsAreArray({"Tag", "Artwork", "FX NAME", "Library", "Artist", "Waveform", "Filename",
                                               "SuperTag", "Duration", "Channels", "Composer", "BitDepth", "Category",
                                               "Keywords", "FilePath", "Description", "Filename_tr", "Description_tr",
                                               "Performer", "AudioFileType", "SubCategory", "Keywords_tr", "FXName_tr",
                                               "SampleRate", "Index", "Rating", "ImportedDate"}));
  // An unknown key counts as metadata, so a column missing from the base set costs an extra read
  // instead of showing empty cells.
  EXPECT_TRUE(visible_columns_need_metadata_fields(std::vector<AssetColumn>{{"Unknown", "", 10, true, false}}));
}

// A range replaces the old selection, includes both ends and works in either direction: anchor /r7
// and click /r3 give /r3 to /r7, and /r1 and /r8 drop out. If the anchor is absent, empty or not
// in the rows, or the clicked path is not there, only the clicked path is selected. Toggling keeps
// the other paths but never empties the set.
TEST(ListColumnsTest, SelectionAfterAClick) {
  std::vector<std::string> rows;
  for (int i = 0; i < 10; ++i) rows.push_back("/r" + std::to_string(i));
  const PathSet some{"/r1", "/r8"};
  struct Case {
    const char* name;
    PathSet current;
    std::optional<std::string_view> anchor;
    std::string_view clicked;
    bool toggle, range;
    PathSet expected;
  } cases[] = {
      {"range up", some, "/r7", "/r3", false, true, {"/r3", "/r4", "/r5", "/r6", "/r7"}},
      {"range wins over toggle", some, "/r2", "/r3", true, true, {"/r2", "/r3"}},
      {"range without anchor", some, std::nullopt, "/r3", false, true, {"/r3"}},
      {"range with empty anchor", some, "", "/r3", false, true, {"/r3"}},
      {"range to a missing path", some, "/r2", "/elsewhere", false, true, {"/elsewhere"}},
      {"range from a missing anchor", some, "/gone", "/r4", false, true, {"/r4"}},
      {"toggle adds", some, std::nullopt, "/r3", true, false, {"/r1", "/r3", "/r8"}},
      {"toggle removes", some, std::nullopt, "/r8", true, false, {"/r1"}},
      {"toggle keeps the last", {"/r8"}, std::nullopt, "/r8", true, false, {"/r8"}},
      {"plain", some, "/r1", "/r5", false, false, {"/r5"}},
  };
  for (const auto& c : cases) {
    // Both modifiers may be held at once; the range then wins over the toggle.
    EXPECT_EQ(update_selected_path_set(rows, c.current, c.anchor, c.clicked,
                                       selection_gesture({.toggle = c.toggle, .range = c.range})), c.expected) << c.name;
  }
}

TEST(ListColumnsTest, NextAdjacentSkipsUnparsedRows) {
  // Rows 0, 2 and 5 keep the default status and row 1 is "ok", so these four can be stepped to; 3,
  // 4 and 6 are passed over.
  std::vector<db::AssetRowDto> rows(7);
  rows[1].parse_status = "ok";
  rows[3].parse_status = "error";
  rows[4].parse_status = "unsupported";
  rows[6].parse_status = "error";
  struct Case {
    std::optional<std::size_t> current;
    int step;
    std::optional<std::size_t> expected;
  } cases[] = {
      {2, 1, 5}, {5, -1, 2}, {5, 1, 5}, {0, -1, 0}, {1, 1, 2}, {6, 1, 6}, {std::nullopt, 1, 0}, {std::nullopt, -1, 5},
  };
  // From 2 a step down passes 3 and 4 and lands on 5. Where no usable row follows, the current one
  // stays, even row 6, which is itself unusable. Without a current row the walk enters from the
  // end it moves away from: +1 finds 0, while -1 starts at 6 and finds 5.
  for (const auto& c : cases) {
    EXPECT_EQ(next_adjacent(rows, c.current, c.step), c.expected) << c.current.value_or(99) << " step " << c.step;
  }
  EXPECT_EQ(next_adjacent({}, 0, 1), std::nullopt);
  // With no usable row at all, the first or last row is still answered when nothing is current,
  // and a current row is kept. Only an empty list gives no answer.
  std::vector<db::AssetRowDto> none(3);
  for (auto& r : none) r.parse_status = "error";
  EXPECT_EQ(next_adjacent(none, std::nullopt, 1), 0u);
  EXPECT_EQ(next_adjacent(none, std::nullopt, -1), 2u);
  EXPECT_EQ(next_adjacent(none, 1, 1), 1u);
}

}  // namespace
}  // namespace quillmar::list_engine
