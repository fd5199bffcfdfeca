// The selection held as paths: capture before the rows are replaced, applying a record to
// new rows, the ordered selection and the paths batch actions and edits act on.
#include "gui/models/path_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::app {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Paths = std::vector<std::string>;
using PathSetT = std::unordered_set<std::string>;

// Only the path is set, so each test depends on nothing else in a row. Row i comes from path i,
// which lets the focus indexes below be read straight off the list.
std::vector<db::AssetRowDto> rows_at(const Paths& paths) {
  std::vector<db::AssetRowDto> rows;
  for (const auto& path : paths) rows.push_back(db::AssetRowDto{.path = path});
  return rows;
}

TEST(PathSelection, OrderedSelectionTakesSelectionOrderThenRowsThenTheRestSorted) {
  const auto rows = rows_at({"/a", "/b", "/c", "/d"});
  const PathSetT selected{"/d", "/b", "/z", "/y", "/c"};
  const Paths order{"/c", "/gone"};
  // The order list holds "/gone", which is not selected, and misses four selected paths. "/c"
  // comes first from the order and "/gone" is dropped. "/b" and "/d" follow as they stand in the
  // rows. "/y" and "/z" have no row and are sorted, because an unordered set gives no stable order
  // of its own.
  const SelectionView view{rows, selected, order, std::nullopt, ""};
  EXPECT_THAT(ordered_selected_paths(view), ElementsAre("/c", "/b", "/d", "/y", "/z"));
}

TEST(PathSelection, CaptureAddsAFocusedRowThatIsNotSelectedAtTheEnd) {
  const auto rows = rows_at({"/a", "/b", "/c"});
  const PathSetT selected{"/a"};
  const Paths order{"/a"};
  // Focus 2 is "/c", which is not in the selected set. The capture still treats it as the primary
  // and appends it to both the list and the set, so the focus can be found again once the rows are
  // replaced.
  const auto record = capture_path_selection({rows, selected, order, 2, "/a"});
  EXPECT_THAT(record.paths, ElementsAre("/a", "/c"));
  EXPECT_EQ(record.primary_path, "/c");
  EXPECT_EQ(record.anchor_path, "/a");
  EXPECT_THAT(record.path_set, UnorderedElementsAre("/a", "/c"));
  // A capture only remembers the selection. Activating the primary is left to the restore record
  // tested further down.
  EXPECT_FALSE(record.activate_primary);
  EXPECT_FALSE(record.reload_primary);
}

TEST(PathSelection, CaptureWithAFocusPastTheRowsHasNoPrimary) {
  const auto rows = rows_at({"/a"});
  const PathSetT selected;
  // Row 5 does not exist in a list of one, so the focus is ignored rather than read past the end,
  // and no path is added for it.
  const auto record = capture_path_selection({rows, selected, {}, 5, ""});
  EXPECT_EQ(record.primary_path, std::nullopt);
  EXPECT_TRUE(record.paths.empty());
  EXPECT_EQ(record.anchor_path, std::nullopt);
}

// The record and the rows are the input of a case. The last four fields are the outcome expected
// from applying one to the other.
struct ApplyCase {
  const char* name;
  PendingImportSelection record;
  Paths rows;
  PathSetT selected;
  Paths order;
  std::optional<std::size_t> focused;
  std::string anchor;
};

TEST(PathSelection, ApplyingARecordToNewRows) {
  // Paths and set are passed apart so that a case can make them disagree. The two flags keep their
  // defaults, since these cases do not check them.
  auto record = [](Paths paths, std::optional<std::string> primary, std::optional<std::string> anchor,
                   PathSetT set) {
    PendingImportSelection r;
    r.paths = std::move(paths);
    r.primary_path = std::move(primary);
    r.anchor_path = std::move(anchor);
    r.path_set = std::move(set);
    return r;
  };
  // The set decides what is selected, the paths only the order. With rows "/d", "/c", "/a" and
  // paths of just "/c", the order becomes "/c", "/d", "/a". Without a usable primary the focus
  // goes to the first selected row, here row 0, and not to the first path in the order, which is
  // row 1. An anchor that is gone or unset falls back to the path of the focused row, as with "/b"
  // in the second case.
  const std::vector<ApplyCase> cases = {
      {"the primary is focused, the order kept, the anchor kept",
       record({"/c", "/a"}, "/a", "/c", {"/a", "/c"}), {"/a", "/b", "/c"}, {"/a", "/c"}, {"/c", "/a"}, 0, "/c"},
      {"paths gone from the rows are dropped", record({"/x", "/b"}, "/x", "/x", {"/x", "/b"}), {"/a", "/b"}, {"/b"},
       {"/b"}, 1, "/b"},
      {"every path gone: nothing selected or focused", record({"/x"}, "/x", std::nullopt, {"/x"}), {"/a"}, {}, {},
       std::nullopt, ""},
      {"a primary outside the set focuses the first selected row",
       record({"/b", "/c"}, "/a", std::nullopt, {"/b", "/c"}), {"/a", "/b", "/c"}, {"/b", "/c"}, {"/b", "/c"}, 1,
       "/b"},
      {"rows of the set missing from the paths follow in row order",
       record({"/c"}, std::nullopt, std::nullopt, {"/a", "/c", "/d"}), {"/d", "/c", "/a"}, {"/a", "/c", "/d"},
       {"/c", "/d", "/a"}, 0, "/d"},
  };
  for (const auto& c : cases) {
    const auto rows = rows_at(c.rows);
    const auto applied = apply_selection_to_rows(c.record, rows);
    EXPECT_EQ(applied.selected_paths, c.selected) << c.name;
    EXPECT_EQ(applied.selection_order, c.order) << c.name;
    EXPECT_EQ(applied.focused, c.focused) << c.name;
    EXPECT_EQ(applied.anchor_path, c.anchor) << c.name;
  }
}

TEST(PathSelection, ARestoreRecordActivatesAndTestsOnlyItsSelectedPaths) {
  // The primary "/c" is deliberately left out of the paths, to show that the set is built from the
  // paths alone.
  const auto record = pending_session_restore_selection({"/a", "/b"}, std::string("/c"), std::nullopt);
  EXPECT_THAT(record.path_set, UnorderedElementsAre("/a", "/b"));
  EXPECT_TRUE(record.activate_primary);
  EXPECT_FALSE(record.reload_primary);
  const auto rows = rows_at({"/c", "/b", "/a"});
  // "/c" is at row 0 and would win if being in the rows were enough. As it is outside the set, the
  // first selected row takes the focus, which is "/b" at row 1.
  EXPECT_EQ(apply_selection_to_rows(record, rows).focused, 1u) << "the primary counts only inside the set";
}

TEST(PathSelection, BatchAndEditPaths) {
  const auto rows = rows_at({"/a", "/b"});
  const PathSetT none;
  const PathSetT some{"/b", "/gone"};
  const Paths order{"/gone", "/b"};
  // A selection wins over the loaded file and keeps its own order. "/gone" stays in although no
  // row has it, so batch actions also reach paths that are not in the rows.
  EXPECT_THAT(batch_paths({rows, some, order, 0, ""}, std::string("/loaded")), ElementsAre("/gone", "/b"));
  // With nothing selected the loaded file comes before the focused row, which would have been
  // "/a". The next two lines drop the loaded file: focus 1 gives "/b", and focus 9 has no row and
  // gives nothing.
  EXPECT_THAT(batch_paths({rows, none, {}, 0, ""}, std::string("/loaded")), ElementsAre("/loaded"));
  EXPECT_THAT(batch_paths({rows, none, {}, 1, ""}, std::nullopt), ElementsAre("/b"));
  EXPECT_TRUE(batch_paths({rows, none, {}, 9, ""}, std::nullopt).empty());
  EXPECT_THAT(edit_paths({rows, some, order, 0, ""}), ElementsAre("/b")) << "only loaded rows are edited";
  const PathSetT gone{"/gone"};
  // Once "/gone" is filtered out no selected row is left, so the edit falls back to the focused
  // row 0.
  EXPECT_THAT(edit_paths({rows, gone, {}, 0, ""}), ElementsAre("/a"));
}

TEST(PathSelection, SameFilePathComparesComponents) {
  // Doubled slashes, "." parts and a trailing slash make no difference. A ".." is not resolved, so
  // "/a/../b.wav" is not taken for "/b.wav". Letter case and a leading slash count.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/a/b.wav", "/a/b.wav", true},    {"/a//b.wav", "/a/b.wav", true}, {"/a/./b.wav", "/a/b.wav", true},
      {"/a/dir/", "/a/dir", true},       {"/a/../b.wav", "/b.wav", false}, {"a/b.wav", "/a/b.wav", false},
      {"/a/B.wav", "/a/b.wav", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_file_path(a, b), same) << a << " vs " << b;
  const auto rows = rows_at({"/x/y.wav", "/a/b.wav"});
  // The row lookup uses the same tolerant comparison, so a doubled slash still finds row 1.
  EXPECT_EQ(row_of_path(rows, "/a//b.wav"), 1u);
  EXPECT_EQ(row_of_path(rows, "/a/c.wav"), std::nullopt);
}

// The favourites and the similarity hits match their paths to the rows read for them: the
// exact path before another spelling of the file, each row once, none when none is left.
TEST(PathSelection, RowsForPathsTakeEachRowOnce) {
  const auto rows = rows_at({"/a//b.wav", "/a/b.wav", "/c.wav"});
  // The first path takes row 1, its exact spelling, although row 0 names the same file and comes
  // earlier. The second then gets row 0 by the looser comparison. The third repeats the first, but
  // both rows are used up, so it gets none. "/c.wav/" reaches row 2 despite its trailing slash.
  const std::vector<std::string> paths = {"/a/b.wav", "/a/./b.wav", "/a/b.wav", "/gone.wav", "/c.wav/"};
  EXPECT_EQ(rows_for_paths(rows, paths),
            (std::vector<std::optional<std::size_t>>{1u, 0u, std::nullopt, std::nullopt, 2u}));
}

}  // namespace
}  // namespace quillmar::app
