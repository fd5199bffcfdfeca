// The debounced UI-state writer and the library session: marks collapse into one write,
// only dirty keys are written, a busy library makes a key wait and be written again, the
// old session never goes into a library being switched to, the exit write that fails is
// kept beside the library for the next start, and a restart brings back the tabs, the
// selection and the scroll position.
#include "gui/app/session_flush.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/annotations/ui_tree_state.h"
#include "core/db/files.h"
#include "core/sqlite/sqlite.h"
#include "gui/app/app_exit.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/startup.h"
#include "gui/models/saved_library_tabs.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

// Steps a test clock and single frames to see when marked UI keys reach the library and what
// happens when they can't. A mark puts the key in the dirty set and stamps the time; a later frame
// writes the set once 300 ms have passed without a new mark, and reading the key back from the
// database shows whether it did. A second connection holding the write lock plays a busy library.
// The later tests cover the exit, the recovery file and a full restart on the same home.
class SessionFlushTest : public testing::LibraryAppTest {
 protected:
  // A failed read fails the test, while a key that was never written comes back as nullopt, so the
  // two can't be confused.
  std::optional<std::string> stored(std::string_view key) {
    auto text = db::get_ui_tree_state(*fixture_->db(), key);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::nullopt;
  }

  // Another writer holding the library's write lock until released.
  db::Connection lock_library() {
    auto conn = db::Connection::open(fixture_->db_path().string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn) << conn.error();
    // The transaction stays open, so the lock lasts as long as the returned connection; callers
    // keep it in an inner block to release it.
    EXPECT_TRUE(conn->exec("BEGIN EXCLUSIVE"));
    return std::move(*conn);
  }

  // Replaces the whole saved list with one entry and marks its key; nothing is written until a
  // flush, so the latest name is the one stored.
  void mark_rename(const std::string& name) {
    app().tabs.saved_library_tabs = {SavedLibraryTab{{}, "id-1", name, "#FF7E79"}};
    mark_ui_key_dirty(app(), SAVED_LIBRARY_TABS_KEY);
  }
};

TEST_F(SessionFlushTest, MarksWithinTheDebounceGiveOneWriteOfOnlyTheDirtyKeys) {
  make_app();
  mark_rename("first");
  advance(200ms);
  mark_rename("second");
  // The marks fall at 0 and 200 ms. This frame at 400 ms is only 200 ms after the second mark, so
  // it writes nothing; the one at 500 ms does.
  advance(200ms);
  frame();
  EXPECT_EQ(stored(SAVED_LIBRARY_TABS_KEY), std::nullopt) << "the second mark restarted the wait";
  advance(100ms);
  frame();
  const auto text = stored(SAVED_LIBRARY_TABS_KEY);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("second"), std::string::npos);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.empty());
  EXPECT_EQ(app().ui_state.ui_dirty_since, std::nullopt);
  EXPECT_EQ(stored("app-settings"), std::nullopt) << "a key nobody marked is not written";
  EXPECT_EQ(stored(session_state::SESSION_KEY), std::nullopt);
}

TEST_F(SessionFlushTest, AFlushWaitsWhileAPageLoads) {
  make_app();
  mark_rename("held");
  // 400 ms is past the debounce, so the loading page alone holds the write back.
  advance(400ms);
  app().list.page_loading = true;
  frame();
  EXPECT_EQ(stored(SAVED_LIBRARY_TABS_KEY), std::nullopt);
  // The held flush asks for another frame within 200 ms, so it is tried again without waiting for
  // user input.
  EXPECT_EQ(repaint_->last_delay_ms.load() <= 200, true);
  app().list.page_loading = false;
  frame();
  EXPECT_TRUE(stored(SAVED_LIBRARY_TABS_KEY));
}

TEST_F(SessionFlushTest, AKeyABusyLibraryRefusedIsWrittenAgainAfterTheDebounce) {
  make_app();
  mark_rename("retried");
  advance(300ms);
  {
    auto holder = lock_library();
    frame();
    EXPECT_THAT(app().ui_state.dirty_ui_keys, ::testing::ElementsAre(std::string(SAVED_LIBRARY_TABS_KEY)));
    ASSERT_TRUE(app().ui_state.ui_dirty_since);
  }
  // The lock is gone, but the refused write stamped the key anew, so a frame at the same clock
  // time must not write it yet.
  frame();
  EXPECT_EQ(stored(SAVED_LIBRARY_TABS_KEY), std::nullopt) << "the retry waits another 300 ms";
  advance(300ms);
  frame();
  EXPECT_TRUE(stored(SAVED_LIBRARY_TABS_KEY));
}

// The exit folds the library's log in and truncates it, even while this process still has
// connections to the library (the handle outlives the exit): the next start finds no log
// to vouch for.
TEST_F(SessionFlushTest, AnExitLeavesNoBytesInTheLibrarysLog) {
  make_app();
  mark_rename("written at exit");
  run_exit(app());
  EXPECT_EQ(db::wal_file_size(fixture_->db_path()), 0u);
  EXPECT_TRUE(stored(SAVED_LIBRARY_TABS_KEY)) << "the exit wrote the key";
}

TEST_F(SessionFlushTest, TheOldSessionIsNotWrittenIntoALibraryBeingSwitchedTo) {
  make_app();
  install_library_session(app(), session_state::default_state("全部素材", "#FF7E79"), false);
  // Loading is finished first, since a page still loading would itself hold the flush and hide the
  // effect of the pending switch.
  ASSERT_TRUE(frames_until_loaded());
  mark_session_dirty(app());
  app().library.database_change_pending = true;
  advance(300ms);
  frame();
  EXPECT_EQ(stored(session_state::SESSION_KEY), std::nullopt);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.empty()) << "dropped, not kept for later";
}

TEST_F(SessionFlushTest, WithTheSessionNotRememberedSelectingAndTabsMarkNothing) {
  make_app();
  // Turned off before the session is installed, so installing, loading and adding a tab all run
  // under the setting.
  app().settings.settings.remember_session_state = false;
  install_library_session(app(), session_state::default_state("全部素材", "#FF7E79"), false);
  ASSERT_TRUE(frames_until_loaded());
  add_library_tab(app());
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_FALSE(app().ui_state.dirty_ui_keys.contains(std::string(session_state::SESSION_KEY)));
}

TEST_F(SessionFlushTest, WithoutABackendTheKeysWait) {
  QuillmarApp bare;
  // The fixture's clock is shared with this application, so advance() below ages its mark too.
  bare.ui_state.clock = clock_;
  mark_ui_key_dirty(bare, "library-tree");
  advance(300ms);
  flush_tree_state_inner(bare, {});
  EXPECT_THAT(bare.ui_state.dirty_ui_keys, ::testing::ElementsAre("library-tree"));
  EXPECT_TRUE(bare.ui_state.ui_dirty_since);
}

TEST_F(SessionFlushTest, AFailedExitWriteIsKeptBesideTheLibraryAndReplayedAtTheNextStart) {
  make_app();
  mark_rename("kept over exit");
  const auto recovery = ui_state_recovery_path(fixture_->db()->current_path());
  {
    auto holder = lock_library();
    // The clock has not moved since the mark, so force is what gets the write tried now; exit
    // makes a refused key go to the recovery file.
    flush_tree_state_inner(app(), {.force = true, .exit = true});
  }
  ASSERT_TRUE(std::filesystem::exists(recovery));
  EXPECT_EQ(stored(SAVED_LIBRARY_TABS_KEY), std::nullopt);
  // The result counts the keys written back, one here. The file must be gone afterwards, or a
  // later start could put this old value over a newer one.
  EXPECT_EQ(replay_ui_state_recovery(*fixture_->db()), 1u);
  const auto text = stored(SAVED_LIBRARY_TABS_KEY);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("kept over exit"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(recovery));
}

TEST_F(SessionFlushTest, ARestartBringsBackTheTabsTheSelectionAndTheScroll) {
  // Both starts use the same config directory and backend options, so the second finds what the
  // first stored. The environment lookup answers nothing, which keeps the machine's own variables
  // out.
  auto start = [&] {
    StartupContext context;
    context.clock = clock_;
    context.repaint = repaint_;
    context.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    context.config_dir = [this] { return std::optional(fixture_->home().home() / "config"); };
    context.make_backend = [this] { return backend::Backend::create(backend_options()); };
    app_ = new_quillmar_app(context);
  };
  start();
  ASSERT_TRUE(frames_until_loaded());
  add_library_tab(app());
  ASSERT_TRUE(frames_until_loaded());
  add_library_tab(app());
  ASSERT_TRUE(frames_until_loaded());
  rename_library_tab(app(), 2, "Third");
  // This reference dies with app_.reset() below, so the checks after the restart go through app()
  // again; picked is a copy for the same reason.
  auto& list = app().list;
  ASSERT_GE(list.rows.size(), 40u);
  const std::string picked = list.rows[30].path;
  // These fields describe one selection and are set together: the path, its order and its row, 30.
  list.selected_paths = {picked};
  list.selection_order = {picked};
  list.selected_index = 30;
  list.scroll_offset = 600.0f;
  run_exit(app());
  // The first application is destroyed before the second starts, so whatever comes back was read
  // from storage.
  app_.reset();

  start();
  EXPECT_EQ(app().tabs.tab_titles.size(), 3u);
  EXPECT_EQ(app().tabs.tab_titles[2], "Third");
  EXPECT_EQ(app().tabs.active_tab, 2u);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_THAT(app().list.selected_paths, ::testing::UnorderedElementsAre(picked));
  ASSERT_TRUE(app().list.selected_index);
  // The selected row is compared by its path, so the check holds even if the row has another index
  // after the restart.
  EXPECT_EQ(app().list.rows[*app().list.selected_index].path, picked);
  EXPECT_EQ(app().list.scroll_offset, 600.0f);
  EXPECT_GE(app().list.rows.size(), 130u) << "the first page covers the restored scroll position";
}

}  // namespace
}  // namespace quillmar::app
