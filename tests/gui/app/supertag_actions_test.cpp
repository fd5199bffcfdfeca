// Super tags and colour marks on loaded sounds with the real backend: the value
// functions, tagging and untagging the selection, reordering and removing one sound's
// tag, quick and palette marks stored in one case, and a library that refuses writes
// leaving rows as they were with the reason on the notice line.
#include "gui/app/supertag_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/inspector_supertags.h"
#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "gui/models/list_road.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

// The path is split at its first slash, so "a/b/c" is category "a" with the tag "b/c". Without a
// slash, or with nothing before it, the category is empty.
TEST(SuperTagValues, SplitContainsAndWithout) {
  struct Split {
    std::string path, category, tag;
  };
  for (const auto& c : std::vector<Split>{
           {"音乐/流行", "音乐", "流行"}, {"a/b/c", "a", "b/c"}, {"流行", "", "流行"}, {"/x", "", "x"}}) {
    EXPECT_EQ(split_tag_path(c.path), std::make_pair(c.category, c.tag)) << c.path;
  }
  // Blanks around the entries and around the tag asked for are ignored, but the whole text with
  // its category must match. A blank tag is never contained.
  EXPECT_TRUE(super_tag_contains("音乐/流行 , 效果/猛", "音乐/流行 "));
  EXPECT_FALSE(super_tag_contains("音乐/流行 , 效果/猛", "流行")) << "no bare match";
  EXPECT_FALSE(super_tag_contains("音乐/流行", "  "));
  // The tag goes wherever it occurs: "a,b,a" becomes "b". The result has two kinds of nothing: no
  // value means the tag was not carried and there is nothing to write, while "" means the last tag
  // went and the emptied list must be stored.
  EXPECT_EQ(super_tag_value_without("a,b,a", "a"), "b");
  EXPECT_EQ(super_tag_value_without("a,b", "c"), std::nullopt);
  EXPECT_EQ(super_tag_value_without("a", "a"), "");
  EXPECT_EQ(super_tag_value_without("a", " "), std::nullopt);
}

TEST(SuperTagValues, RandomPaletteColour) {
  // Without a usable colour the pick falls back to a fixed one, so a caller always has a colour to
  // use.
  EXPECT_EQ(random_palette_color(std::vector<std::string>{}), "#FF7E79");
  EXPECT_EQ(random_palette_color(std::vector<std::string>{"#abc", "#FFF", "red"}), "#FF7E79") << "three-digit colours do not count";
  // Only one entry is usable, so each draw must give it, and in the lower case it was stored in:
  // changing the case is stored_mark_color's work.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(random_palette_color(std::vector<std::string>{"bad", "#00d2a9"}), "#00d2a9") << "as stored";
  std::set<std::string> seen;
  const std::vector<std::string> palette{"#FF7E79", "#00D2A9", "#7A81FF", "#7B23AA", "#00A779", "#D6A800"};
  // With six colours and 200 draws an even pick shows practically all of them, so asking for more
  // than three cannot fail by bad luck.
  for (int i = 0; i < 200; ++i) seen.insert(random_palette_color(palette));
  EXPECT_GT(seen.size(), 3u) << "picks spread over the palette";
  EXPECT_EQ(stored_mark_color("#00a497"), "#00A497");
  EXPECT_EQ(stored_mark_color(""), "");
}

// Compares two copies of the same facts: the loaded row, which the list shows, and the library's
// column, read back by stored(). The actions have to keep both in step, also when the library
// refuses a write.
class SuperTagActionsTest : public testing::LibraryAppTest {
 protected:
  // The tests use rows 0 to 2, hence the minimum of three. Loading must be complete before the
  // rows are counted and noted.
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look_and_one_tab();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 50, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 3u);
    for (const auto& row : app().list.rows) rows_before_.push_back(row.path);
  }
  // Paths in the order first loaded. Scoping replaces the list's rows, after which an index no
  // longer names the same sound.
  std::vector<std::string> rows_before_;

  // The first index given becomes the focused row as well. An empty list clears the focus along
  // with the selection, which is how the tests reach the "nothing focused" cases.
  void select(const std::vector<std::size_t>& rows) {
    app().list.selected_paths.clear();
    app().list.selection_order.clear();
    for (auto r : rows) {
      app().list.selected_paths.insert(app().list.rows[r].path);
      app().list.selection_order.push_back(app().list.rows[r].path);
    }
    app().list.selected_index = rows.empty() ? std::nullopt : std::optional<std::size_t>(rows.front());
  }

  // Sets a row's tags in the library and on the row.
  void give(std::size_t row, const std::string& value) {
    // A failed assertion leaves only this helper, so the row keeps its old text when the library
    // did not take the new one.
    ASSERT_TRUE(write_asset_supertags(app(), app().list.rows[row].path, value));
    app().list.rows[row].super_tag = value;
  }

  // Tells a NULL column (no value) from an empty text (""). The column's name is joined into the
  // SQL because a name cannot be bound as a parameter; the path can and is.
  std::optional<std::string> stored(std::size_t row, const char* column) {
    auto value = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::optional<std::string>> {
      auto statement = conn.prepare(std::string("SELECT ") + column + " FROM assets WHERE path = ?1");
      if (!statement) return err(statement.error());
      if (auto bound = statement->bind_all(app().list.rows[row].path); !bound) return err(bound.error());
      auto stepped = statement->step();
      // A missing row is an error here, so it cannot pass for a NULL column.
      if (!stepped || !*stepped) return err("no row");
      if (statement->is_null(0)) return std::optional<std::string>();
      return std::optional<std::string>(statement->column_text(0));
    });
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }

  // Every later write to the library's sounds fails.
  void refuse_writes() {
    // The trigger aborts any UPDATE of assets with the text "read-only", which the tests then look
    // for in the notice. Reading still works. Call it after give(), which writes to the same
    // table.
    auto made = fixture_->db()->with_connection([](const db::Connection& conn) -> Result<void> {
      return conn.exec("CREATE TRIGGER refuse_writes BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    });
    ASSERT_TRUE(made) << made.error();
  }
};

TEST_F(SuperTagActionsTest, TaggingTheSelectionAddsThenRemoves) {
  give(0, "x");
  give(1, "");
  select({0, 1});
  EXPECT_FALSE(selected_has_tag(app(), "t"));
  // The trailing blank is trimmed: "x" becomes "x,t", not "x,t ". Neither row carries the tag yet,
  // so the toggle adds it.
  tag_selected_asset(app(), "t ");
  EXPECT_EQ(app().list.rows[0].super_tag, "x,t");
  EXPECT_EQ(app().list.rows[1].super_tag, "t");
  EXPECT_EQ(stored(0, "super_tag"), "x,t");
  EXPECT_EQ(stored(1, "super_tag"), "t");
  EXPECT_TRUE(selected_has_tag(app(), "t"));
  // Now both selected rows carry the tag, so the same call takes it off again.
  tag_selected_asset(app(), "t");
  EXPECT_EQ(app().list.rows[0].super_tag, "x");
  EXPECT_EQ(app().list.rows[1].super_tag, "");
  EXPECT_EQ(stored(0, "super_tag"), "x");
  // Accepts NULL as well as an empty text, since either means no tags.
  EXPECT_FALSE(stored(1, "super_tag").value_or("").size()) << "an emptied list stores no tags";
  // Add mode rewrites a carrier only when its text was not in the joined form.
  give(0, "t , x");
  give(1, "y");
  // Row 0 carries the tag and row 1 does not, so the selection as a whole lacks it and the toggle
  // adds: row 1 gets "y,t" and row 0 does not lose its tag.
  tag_selected_asset(app(), "t");
  EXPECT_EQ(app().list.rows[0].super_tag, "t,x");
  EXPECT_EQ(app().list.rows[1].super_tag, "y,t");
  // Nothing selected: the focused row alone; nothing at all does nothing.
  select({});
  EXPECT_FALSE(selected_has_tag(app(), "t"));
  tag_selected_asset(app(), "t");
  // With no focus left either, the call above had no sound to work on.
  EXPECT_EQ(app().list.rows[1].super_tag, "y,t");
}

TEST_F(SuperTagActionsTest, OneSoundsTagsReorderAndRemove) {
  give(2, "a,b,c");
  // The tag is put in front of target, or at the end when there is none. moved is the expected
  // answer: whether the order changed.
  struct Case {
    std::string value, tag;
    std::optional<std::string> target;
    bool moved;
    std::string after;
  };
  // Moving c before a turns "a,b,c" into "c,a,b", and moving a to the end gives "b,c,a". Dropping
  // a tag on itself, moving one already last and naming one not carried all answer false and leave
  // the text alone.
  for (const auto& c : std::vector<Case>{{"a,b,c", "c", "a", true, "c,a,b"},
                                         {"a,b,c", "a", std::nullopt, true, "b,c,a"},
                                         {"a,b,c", "a", "a", false, "a,b,c"},
                                         {"a", "a", std::nullopt, false, "a"},
                                         {"a,b", "z", std::nullopt, false, "a,b"}}) {
    // Each case starts from its own value, whatever the one before left behind.
    give(2, c.value);
    EXPECT_EQ(reorder_asset_supertag(app(), app().list.rows[2].path, c.tag, c.target), c.moved) << c.value << " " << c.tag;
    EXPECT_EQ(app().list.rows[2].super_tag, c.after);
    EXPECT_EQ(stored(2, "super_tag"), c.after);
  }
  give(2, "a,b,a");
  // Both copies of the tag go in one call, so the second removal below finds nothing.
  EXPECT_TRUE(remove_asset_supertag(app(), app().list.rows[2].path, "a"));
  EXPECT_EQ(app().list.rows[2].super_tag, "b");
  EXPECT_EQ(stored(2, "super_tag"), "b");
  EXPECT_FALSE(remove_asset_supertag(app(), app().list.rows[2].path, "a")) << "no longer carried";
  // A path that is not among the loaded rows is refused.
  EXPECT_FALSE(remove_asset_supertag(app(), "/not/loaded.wav", "b"));
}

TEST_F(SuperTagActionsTest, QuickAndPaletteMarksAreStoredInOneCase) {
  const std::string path = app().list.rows[0].path;
  // Clears the mark on the row and in the library, because the generated sound may carry one and
  // the first toggle has to start from none.
  app().list.rows[0].mark_color.reset();
  ASSERT_TRUE(write_asset_mark_color(app(), path, ""));
  toggle_asset_mark_color(app(), path);
  ASSERT_TRUE(app().list.rows[0].mark_color);
  const std::string quick = *app().list.rows[0].mark_color;
  // Seven characters are a "#" and six hex digits. The colour itself is left open, as the quick
  // mark takes it from the style.
  EXPECT_EQ(quick.size(), 7u);
  EXPECT_EQ(quick, stored_mark_color(quick)) << "upper case";
  EXPECT_EQ(stored(0, "mark_color"), quick);
  toggle_asset_mark_color(app(), path);
  EXPECT_FALSE(app().list.rows[0].mark_color);
  // Taking the mark off stores NULL, not an empty text.
  EXPECT_EQ(stored(0, "mark_color"), std::nullopt);

  // The palette marks only the focused row.
  select({1, 2});
  EXPECT_TRUE(set_selected_asset_mark_color(app(), "#ff7e79"));
  EXPECT_EQ(app().list.rows[1].mark_color, "#FF7E79");
  EXPECT_EQ(stored(1, "mark_color"), "#FF7E79");
  EXPECT_NE(app().list.rows[2].mark_color, "#FF7E79");
  // An empty colour is the request to take the mark off.
  EXPECT_TRUE(set_selected_asset_mark_color(app(), ""));
  EXPECT_FALSE(app().list.rows[1].mark_color);
  EXPECT_EQ(stored(1, "mark_color"), std::nullopt);
  select({});
  EXPECT_FALSE(set_selected_asset_mark_color(app(), "#FF7E79"));
}

TEST_F(SuperTagActionsTest, ARefusedWriteLeavesRowsAsTheLibraryHoldsThem) {
  give(0, "a,b");
  give(1, "c");
  // Noted and not assumed empty, since the generated row may already have a mark.
  const auto mark0 = app().list.rows[0].mark_color;
  refuse_writes();
  select({0, 1});
  // The row's text may change only after the library took the write; otherwise the list would show
  // tags that are gone after the next load.
  tag_selected_asset(app(), "t");
  EXPECT_EQ(app().list.rows[0].super_tag, "a,b");
  EXPECT_EQ(app().list.rows[1].super_tag, "c");
  ASSERT_TRUE(app().search_notice);
  EXPECT_NE(app().search_notice->find("read-only"), std::string::npos) << *app().search_notice;
  quillmar::app::testing::expect_notice_drawn(app());
  // Cleared so that the notice found at the end must come from one of the calls below.
  app().search_notice.reset();
  EXPECT_FALSE(reorder_asset_supertag(app(), app().list.rows[0].path, "a", std::nullopt));
  EXPECT_EQ(app().list.rows[0].super_tag, "a,b");
  EXPECT_FALSE(remove_asset_supertag(app(), app().list.rows[0].path, "a"));
  EXPECT_EQ(app().list.rows[0].super_tag, "a,b");
  toggle_asset_mark_color(app(), app().list.rows[0].path);
  EXPECT_EQ(app().list.rows[0].mark_color, mark0);
  EXPECT_FALSE(set_selected_asset_mark_color(app(), "#00D2A9"));
  EXPECT_EQ(app().list.rows[0].mark_color, mark0);
  EXPECT_TRUE(app().search_notice);
  // The trigger stops updates, not reads, so the library itself can be asked whether anything
  // slipped through.
  EXPECT_EQ(stored(0, "super_tag"), "a,b");
}

TEST_F(SuperTagActionsTest, InspectorRowsMarkScopeAndGrowThePalette) {
  // A quick mark in lower case written by an older build, and a palette mark: one scope.
  ASSERT_TRUE(write_asset_mark_color(app(), app().list.rows[0].path, "#ff7e79"));
  // Row 0 now holds the colour in lower case in the library. Row 1 has the focus, so the same
  // request marks it in upper case; without a focus it scopes the list instead.
  select({1});
  carry_out_supertag_request(app(), supertag::MarkWithColour{"#FF7E79"});
  EXPECT_EQ(app().list.rows[1].mark_color, "#FF7E79");
  select({});
  carry_out_supertag_request(app(), supertag::MarkWithColour{"#FF7E79"});
  ASSERT_TRUE(app().list.scope);
  EXPECT_EQ(app().list.scope->mark_color, "#FF7E79") << "nothing focused: the list is scoped to the colour";
  // The scope reloads the list, so the rows are the old ones until loading ends.
  ASSERT_TRUE(frames_until_loaded());
  std::set<std::string> shown;
  for (const auto& row : app().list.rows) shown.insert(row.path);
  // Compared by the paths noted in SetUp, since the rows now hold the scoped list alone.
  EXPECT_TRUE(shown.contains(rows_before_[0]) && shown.contains(rows_before_[1])) << "both cases in one scope";

  // The tag pills of the focused sound scope by the whole tag.
  give(0, " 音乐/流行 ,, Hit");
  // The stored text is split at the commas, trimmed and rid of its empty piece, so " 音乐/流行 ,, Hit"
  // shows two pills.
  select({0});
  const auto view = selected_tags_view(app());
  EXPECT_EQ(view.tags, (std::vector<std::string>{"音乐/流行", "Hit"}));
  carry_out_supertag_request(app(), supertag::ScopeByTag{"音乐/流行"});
  ASSERT_TRUE(app().list.scope);
  EXPECT_TRUE(app().list.scope->super_tags);

  // "+" grows the palette by a grey and edits it; a full palette takes nothing.
  app().supertag.color_palette.pop_back();
  const auto five = app().supertag.color_palette;
  carry_out_supertag_request(app(), supertag::AddPaletteColour{});
  ASSERT_EQ(app().supertag.color_palette.size(), 6u);
  EXPECT_EQ(app().supertag.color_palette.back(), "#888888");
  EXPECT_TRUE(app().color_edit.state.active);
  // Slots count from 0, so the sixth colour is slot 5.
  EXPECT_EQ(app().color_edit.state.palette_slot, 5u);
  ASSERT_TRUE(app().color_edit.state.supertag_snapshot);
  EXPECT_EQ(app().color_edit.state.supertag_snapshot->color_palette, five) << "the edit starts from before the grey";
  const auto six = app().supertag.color_palette;
  // The palette holds six at most; a seventh is turned down and the colours stay as they were.
  carry_out_supertag_request(app(), supertag::AddPaletteColour{});
  EXPECT_EQ(app().supertag.color_palette, six);
}

}  // namespace
}  // namespace quillmar::app
