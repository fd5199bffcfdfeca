// The sidebar over a generated library with the real backend: its lists read from the
// library, each page scoping the results list, the arrow keys walking the drawn folder
// rows, the folder order stored for the library, and the projects' merge asking first.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/annotations/projects.h"
#include "core/annotations/ui_tree_state.h"
#include "core/base/text.h"
#include "gui/app/confirmations.h"
#include "gui/app/frame_steps.h"
#include "gui/app/session_flush.h"
#include "gui/app/sidebar_actions.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

namespace rq = requests;

// The tests set up an app over the generated library with ready_app, change it through sidebar
// requests, and then check what is left in the sidebar, the list, the modals and the stored keys.
// Most requests go straight to carry_out_sidebar_request, while draw runs a headless frame and
// passes on what the sidebar queued itself. The drawn rows and the folder tree are read after a
// draw, because the arrow keys and the order checks work on what the last frame laid out. A scope
// change starts a load, so the list's rows are read after frames_until_loaded.
class SidebarLibraryTest : public testing::LibraryAppTest {
 protected:
  QuillmarApp& ready_app() {
    QuillmarApp& a = make_app();
    a.theme.theme = theme::Theme::load_preset("morning-mist");
    // Built from the theme loaded just above, so the two assignments can't change places.
    a.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(a.theme.theme));
    // Fills the folders, categories and projects at once, so a test can read them before it has
    // drawn a frame.
    refresh_sidebar_data_now(a);
    return a;
  }

  // One drawn frame of the sidebar, its requests carried out as the frame would.
  void draw(QuillmarApp& a, const quillmar::testing::Script& script = {}) {
    // The harness's own state is a dummy int, 0; the sidebar works on the app captured by
    // reference. Requests are only collected while drawing and carried out afterwards, so they
    // don't change the app halfway through a frame.
    auto drawn = harness_.draw<rq::RequestQueue>(
        [&](const int&, rq::RequestQueue& queue) { draw_sidebar(a, queue); }, 0, script);
    for (auto& request : drawn.requests.take_all()) {
      if (auto* s = std::get_if<rq::SidebarRequest>(&request)) carry_out_sidebar_request(a, std::move(*s));
    }
  }

  // An ASSERT leaves only the function it stands in: when the load doesn't finish, the failure is
  // recorded but the calling test goes on.
  void carry(QuillmarApp& a, rq::SidebarRequest request) {
    carry_out_sidebar_request(a, std::move(request));
    ASSERT_TRUE(frames_until_loaded());
  }

  // Cuts a path at its last slash, so "/S/a/x.wav" gives "/S/a". Rows of one folder collapse into
  // one entry, and comparing with a set of one folder shows that no row came from elsewhere.
  std::set<std::string> folders_of_rows() {
    std::set<std::string> out;
    for (const auto& row : app().list.rows) out.insert(row.path.substr(0, row.path.rfind('/')));
    return out;
  }

  quillmar::testing::FrameHarness harness_{};
};

TEST_F(SidebarLibraryTest, EachPageScopesTheList) {
  QuillmarApp& a = ready_app();
  ASSERT_TRUE(a.sidebar.directories);
  ASSERT_FALSE(a.sidebar.directories->empty());
  ASSERT_FALSE(a.sidebar.ucs_groups.empty());
  const std::string folder = fixture_->folders().front();

  carry(a, rq::ScopeByDirectory{folder});
  ASSERT_FALSE(a.list.rows.empty());
  EXPECT_EQ(folders_of_rows(), std::set<std::string>{folder});
  EXPECT_EQ(a.list.scope_label, "目录: " + folder.substr(folder.rfind('/') + 1));

  // A group gathers its folders once each.
  a.sidebar.group_tree = {{"g1", "Mine", std::nullopt,
                           {{"g2", "A", fixture_->folders()[1], {}}, {"g3", "B", fixture_->folders()[1], {}}}}};
  carry(a, rq::ScopeByGroup{"Mine", "Mine"});
  // g2 and g3 both point at the same folder and their parent has none, so a plain walk would give
  // the path twice. Comparing vectors, not sets, is what catches that.
  EXPECT_EQ(a.list.scope->group_directory_paths, std::vector<std::string>{fixture_->folders()[1]});
  EXPECT_EQ(folders_of_rows(), std::set<std::string>{fixture_->folders()[1]});
  EXPECT_EQ(a.sidebar.selected_tree_key, "Mine");

  // A category of the library's own.
  const auto& group = a.sidebar.ucs_groups.front();
  carry(a, rq::ScopeByUcs{group.category, std::nullopt});
  // The group page has just left a scope behind. A category is held in asset_filter instead, so
  // that scope has to be gone.
  EXPECT_FALSE(a.list.scope);
  ASSERT_TRUE(a.list.asset_filter);
  EXPECT_EQ(a.list.asset_filter->category, group.category);

  // A favourite folder lists exactly its sounds.
  const std::vector<std::string> picked = {fixture_->assets()[3].path, fixture_->assets()[7].path};
  a.sidebar.favorite_tree = {{"f1", "Best", {}, picked}};
  carry(a, rq::ScopeByFavorite{"Best"});
  std::vector<std::string> shown;
  for (const auto& row : a.list.rows) shown.push_back(row.path);
  // The list has its own order, so both sides are sorted; what is compared is which sounds are
  // shown and how often.
  std::sort(shown.begin(), shown.end());
  auto expected = picked;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(a.list.scope_label, "收藏: Best");

  // A project scopes by its id.
  carry(a, rq::OpenProject{"/Projects/Night", "Night"});
  EXPECT_EQ(a.list.scope->project_ids, std::vector<std::string>{"/Projects/Night"});
  EXPECT_EQ(a.list.scope_label, "项目: Night");
}

TEST_F(SidebarLibraryTest, ArrowKeysWalkTheDrawnFolderRows) {
  QuillmarApp& a = ready_app();
  a.sidebar.collapsed_dirs.clear();
  // Were this false, the draw would fold the tree down to one row, as the next test shows, and the
  // rows walked below would be missing.
  a.sidebar.library_tree_initialized = true;  // the user's own (empty) folded set
  a.sidebar.directory_tree_focused = true;
  draw(a);
  const auto& pages = a.sidebar.pages;
  ASSERT_GE(pages.dir_rows.size(), 3u);
  carry_out_sidebar_request(a, rq::DirectoryKey{rq::DirectoryArrow::Down});
  ASSERT_TRUE(a.list.scope && a.list.scope->directory_paths);
  // A drawn row holds only an index; dir_index turns it into the folder's path. With nothing
  // selected before, the first Down lands on row 0.
  EXPECT_EQ(a.list.scope->directory_paths->front(), pages.dir_index.entry(pages.dir_rows[0].index).path);
  EXPECT_TRUE(pages.scroll_to_selected_directory);
  carry_out_sidebar_request(a, rq::DirectoryKey{rq::DirectoryArrow::Down});
  EXPECT_EQ(a.list.scope->directory_paths->front(), pages.dir_index.entry(pages.dir_rows[1].index).path);
  carry_out_sidebar_request(a, rq::DirectoryKey{rq::DirectoryArrow::Up});
  carry_out_sidebar_request(a, rq::DirectoryKey{rq::DirectoryArrow::Up});  // nothing before the first
  EXPECT_EQ(a.list.scope->directory_paths->front(), pages.dir_index.entry(pages.dir_rows[0].index).path);
  // Left folds the selected folder away and marks the stored set.
  a.ui_state.dirty_ui_keys.clear();
  carry_out_sidebar_request(a, rq::DirectoryKey{rq::DirectoryArrow::Left});
  EXPECT_TRUE(a.sidebar.collapsed_dirs.contains(a.list.scope->directory_paths->front()));
  // The keys were emptied right before Left, so this mark comes from the fold and not from the
  // earlier draw or moves.
  EXPECT_TRUE(a.ui_state.dirty_ui_keys.contains("library-tree"));
  draw(a);
  // Row 0 is the single top folder, so folding it hides the whole tree below.
  EXPECT_EQ(a.sidebar.pages.dir_rows.size(), 1u);
  // The arrow requests were carried out without waiting for the list, so what they started is
  // finished here before teardown.
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(SidebarLibraryTest, ANewLibraryStartsFoldedBelowItsTopOnce) {
  QuillmarApp& a = ready_app();
  a.sidebar.collapsed_dirs.clear();
  a.sidebar.library_tree_initialized = false;
  draw(a);
  // The draw itself does the first folding, and sets the flag so that it happens once.
  EXPECT_TRUE(a.sidebar.library_tree_initialized);
  EXPECT_TRUE(a.ui_state.dirty_ui_keys.contains("library-tree"));
  EXPECT_EQ(a.sidebar.pages.dir_rows.size(), 1u) << "only the top level shows";
  // Opened by the user, it stays open on the next frames.
  carry_out_sidebar_request(a, rq::ToggleDirectory{a.sidebar.dir_nodes[0].path, false});
  draw(a);
  // A draw that folded again in spite of the flag would bring this back to one row.
  EXPECT_GT(a.sidebar.pages.dir_rows.size(), 1u);
}

TEST_F(SidebarLibraryTest, FolderOrderAndDisplayNamesAreStoredForTheLibrary) {
  QuillmarApp& a = ready_app();
  draw(a);
  const auto& top = a.sidebar.dir_nodes;
  ASSERT_EQ(top.size(), 1u);
  ASSERT_GE(top[0].children.size(), 2u);
  // Copies, because dir_nodes shows the new order after the next draw and the old names are still
  // needed then.
  const std::string first = top[0].children[0].path;
  const std::string first_name = top[0].children[0].name;
  const std::string second_name = top[0].children[1].name;

  move_directory_up(a, first);  // already first: nothing
  EXPECT_FALSE(a.ui_state.dirty_ui_keys.contains("directory-order"));
  move_directory_down(a, first);
  EXPECT_TRUE(a.ui_state.dirty_ui_keys.contains("directory-order"));
  EXPECT_FALSE(a.list.scope);  // the list's scope is left as it was
  draw(a);
  EXPECT_EQ(a.sidebar.dir_nodes[0].children[0].name, second_name);
  EXPECT_EQ(a.sidebar.dir_nodes[0].children[1].name, first_name);

  bool changed = false;
  sidebar_tree::update_directory_display_name(a.sidebar.directory_display_names, changed, first, "My folder");
  // The call above gets just the map and a flag, so it can't mark the key for storing; that is
  // done by hand.
  mark_ui_key_dirty(a, "directory-display-names");
  // Marking a key doesn't write it, a later frame does. The clock is moved on first so that the
  // frame finds the keys due.
  advance(std::chrono::milliseconds(400));
  frame();
  const auto order = db::get_ui_tree_state(*fixture_->db(), "directory-order");
  // Two layers: the result can be an error, and a good result can still hold no stored value. The
  // message tells them apart.
  ASSERT_TRUE(order && *order) << (order ? "missing" : order.error());
  EXPECT_NE((*order)->find(second_name), std::string::npos);
  // The stored text isn't parsed; the folder that moved up has to appear earlier in it.
  EXPECT_LT((*order)->find(second_name), (*order)->find(first_name));
  const auto names = db::get_ui_tree_state(*fixture_->db(), "directory-display-names");
  ASSERT_TRUE(names && *names);
  EXPECT_NE((*names)->find("My folder"), std::string::npos);
}

TEST_F(SidebarLibraryTest, AConfirmedFolderDeletionRemovesItsRecordsAndReadsTheListAgain) {
  QuillmarApp& a = ready_app();
  const std::string folder = fixture_->folders().front();
  confirm_delete_asset_directory(a, "  " + folder + " ");
  ASSERT_TRUE(a.modals.confirmation);
  a.modals.confirmation.reset();  // no means nothing happens
  confirm_pending_action(a);
  EXPECT_FALSE(a.modals.deleting_directory);
  confirm_delete_asset_directory(a, folder);
  confirm_pending_action(a);
  ASSERT_TRUE(a.modals.deleting_directory);
  FrameContext context{*repaint_, clock_->now()};
  // The deletion runs in the background, and deleting_directory stays set until a poll takes in
  // its answer.
  ASSERT_TRUE(frames_until([&] {
    poll_database_actions(a, context);
    return !a.modals.deleting_directory;
  }));
  ASSERT_TRUE(a.search_notice);
  EXPECT_EQ(a.search_notice->rfind("✓ ", 0), 0u) << *a.search_notice;
  ASSERT_TRUE(frames_until_loaded());
  // The added slash keeps a sibling such as "/S/ab" from counting as inside "/S/a".
  for (const auto& row : a.list.rows) EXPECT_NE(row.path.rfind(folder + "/", 0), 0u) << row.path;
}

TEST_F(SidebarLibraryTest, MergingProjectsAsksFirstThenFoldsThemIntoTheOneWithMostImports) {
  QuillmarApp& a = ready_app();
  const auto& assets = fixture_->assets();
  const struct {
    const char* name;
    int imports;
  } projects[] = {{"Small", 1}, {"Big", 3}, {"Middle", 2}};
  for (const auto& p : projects) {
    for (int i = 0; i < p.imports; ++i) {
      db::ProjectImportEntry entry;
      entry.name = p.name;
      entry.project_dir = std::string("/Projects/") + p.name;
      // The projects share sounds: the first asset goes into all three, the second into Big and
      // Middle, the third into Big alone.
      entry.source = assets[static_cast<std::size_t>(i)].path;
      entry.imported = entry.project_dir + "/Audio/" + std::to_string(i) + ".wav";
      ASSERT_TRUE(db::record_project_import(*fixture_->db(), entry));
    }
  }
  // The imports were written straight to the database, so the sidebar has to read its projects
  // again.
  refresh_sidebar_data_now(a);
  ASSERT_EQ(a.sidebar.projects.size(), 3u);
  // The list is scoped to a project that will be merged away, which the scope check after the
  // merge depends on.
  carry(a, rq::OpenProject{"/Projects/Small", "Small"});

  carry_out_sidebar_request(a, rq::StartProjectMerge{});
  a.sidebar.pages.project_merge_selection = {"/Projects/Small", "/Projects/Big", "/Projects/Middle"};
  carry_out_sidebar_request(a, rq::ConfirmProjectMerge{});
  ASSERT_TRUE(a.modals.confirmation);
  EXPECT_EQ(a.sidebar.projects.size(), 3u) << "nothing merges before the yes";
  EXPECT_NE(a.modals.confirmation->message.find("Big"), std::string::npos);
  confirm_pending_action(a);
  ASSERT_EQ(a.sidebar.projects.size(), 1u);
  EXPECT_EQ(a.sidebar.projects[0].name, "Big");
  // The 2 counts the projects folded in, Small and Middle, not the three selected.
  quillmar::app::testing::expect_player_line(a, "✓ 已成功合并 2 个项目到「Big」");
  EXPECT_FALSE(a.sidebar.pages.project_merge_mode);
  EXPECT_FALSE(a.list.scope) << "the scoping project was merged away";
  ASSERT_TRUE(frames_until_loaded());

  // An import row selects (loads) its sound when the list holds it, nothing otherwise.
  const std::string path = a.list.rows[2].path;
  carry_out_sidebar_request(a, rq::SelectProjectImport{"/not/in/the/list.wav"});
  EXPECT_FALSE(a.player.transport.pending_load_path);
  carry_out_sidebar_request(a, rq::SelectProjectImport{path});
  // The load may be waiting or already done by now, so the path is looked for as pending first and
  // as loaded second.
  EXPECT_EQ(a.player.transport.pending_load_path.value_or(a.player.transport.loaded_path.value_or("")), path);
}

}  // namespace
}  // namespace quillmar::app
