// The library session at sizes that would hold the window: its write and its read run on
// workers. A flush returns before the write has been tried (a locked library fails it later,
// marking the key again), the exit waits for it, and a large stored session arrives in a
// later frame, nothing storing the session meanwhile. Small sessions keep the direct road.
#include "gui/app/session_io.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "core/annotations/ui_tree_state.h"
#include "core/sqlite/sqlite.h"
#include "gui/app/app_exit.h"
#include "gui/app/session_flush.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

// Three tabs of 1,500 selected and 1,500 collapsed paths: past the in-place limits.
session_state::LibrarySessionState large_session() {
  session_state::LibrarySessionState state;
  for (int t = 0; t < 3; ++t) {
    auto tab = session_state::default_state(fmt::format("Tab {}", t), "#00A497").tabs[0];
    for (int p = 0; p < 1500; ++p) {
      tab.selected_paths.push_back(fmt::format("/Volumes/SFX/Library {}/Take {}.wav", t, p));
      tab.collapsed_directory_paths.push_back(fmt::format("/Volumes/SFX/Library {}/Folder {}", t, p));
    }
    state.tabs.push_back(std::move(tab));
  }
  state.tabs[2].view_state.search = "rain";
  state.active_tab_id = state.tabs[1].id;
  return state;
}

class SessionIoTest : public testing::LibraryAppTest {
 protected:
  std::optional<std::string> stored() {
    auto text = db::get_ui_tree_state(*fixture_->db(), session_state::SESSION_KEY);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::nullopt;
  }

  db::Connection lock_library() {
    auto conn = db::Connection::open(fixture_->db_path().string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn) << conn.error();
    EXPECT_TRUE(conn->exec("BEGIN EXCLUSIVE"));
    return std::move(*conn);
  }

  bool session_key_dirty() { return app().ui_state.dirty_ui_keys.contains(std::string(session_state::SESSION_KEY)); }

  void install_large_session() {
    install_library_session(app(), large_session(), false);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GT(session_state::captured_path_count(capture_library_session(app())), SESSION_INLINE_WRITE_MAX_PATHS);
    // Only the session is left to write (installing it marked the folder tree too).
    ASSERT_TRUE(flush_now(app()) == std::nullopt);
  }

  // The debounced save of the session as it stands, through a library locked at first.
  void expect_the_save_on_a_worker() {
    mark_session_dirty(app());
    advance(300ms);
    {
      auto holder = lock_library();
      // The flush only hands the session over: nothing has been tried yet, so nothing failed.
      EXPECT_EQ(flush_tree_state_inner(app(), {.force = false, .prefer_nonblocking = true}), std::nullopt);
      EXPECT_FALSE(session_key_dirty());
      // The worker meets the lock and gives up; its answer marks the key again.
      ASSERT_TRUE(frames_until([&] { return session_key_dirty(); }));
    }
    EXPECT_EQ(stored(), std::nullopt);
    advance(300ms);
    ASSERT_TRUE(frames_until([&] { return stored().has_value() && !app().ui_state.session_io.write_rx; }));
    EXPECT_EQ(stored(), session_state::to_json(current_library_session_state(app())));
    EXPECT_FALSE(session_key_dirty());
  }
};

TEST_F(SessionIoTest, ALargeSessionIsWrittenByAWorkerAndAFailureMarksItAgain) {
  make_app();
  install_large_session();
  expect_the_save_on_a_worker();
}

// Even a small session's commit is milliseconds on the drawing thread, tens on a busy disk.
TEST_F(SessionIoTest, ASmallSessionsDebouncedSaveIsWrittenByAWorkerToo) {
  make_app();
  auto state = session_state::default_state("全部素材", "#00A497");
  state.tabs[0].view_state.search = "rain";
  install_library_session(app(), std::move(state), false);
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_TRUE(flush_now(app()) == std::nullopt);
  expect_the_save_on_a_worker();
}

TEST_F(SessionIoTest, TheExitWaitsForTheWriteOnItsWayAndWritesWhatCameAfter) {
  make_app();
  install_large_session();
  mark_session_dirty(app());
  advance(300ms);
  frame();
  ASSERT_TRUE(app().ui_state.session_io.write_rx) << "the first write is on its way";
  app().list.search_text = "typed after the first write";
  mark_session_dirty(app());
  run_exit(app());
  EXPECT_FALSE(app().ui_state.session_io.write_rx);
  const auto text = stored();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("typed after the first write"), std::string::npos) << "the exit's write landed last";
}

TEST_F(SessionIoTest, ALargeStoredSessionArrivesInALaterFrameAndNothingStoresTheOldTabsMeanwhile) {
  make_app();
  install_library_session(app(), session_state::default_state("Old", "#123456"), false);
  ASSERT_TRUE(frames_until_loaded());
  // As the document stores it (selections and folders sorted).
  const auto state =
      session_state::load(session_state::to_json(large_session()), std::nullopt, std::nullopt, "全部素材", "#00A497")
          .state;
  std::string text = session_state::to_json(state);
  ASSERT_GT(text.size(), SESSION_INLINE_READ_MAX_BYTES);

  install_stored_library_session(app(), std::move(text), std::nullopt, std::nullopt);
  EXPECT_EQ(app().tabs.tab_titles, std::vector<std::string>{"Old"}) << "installed by a later frame, not here";
  EXPECT_FALSE(session_saving_allowed(app()));
  mark_session_dirty(app());
  EXPECT_FALSE(session_key_dirty()) << "the old tabs are not stored over the library's session";

  ASSERT_TRUE(frames_until([&] { return app().tabs.tab_titles.size() == 3; }));
  EXPECT_EQ(app().tabs.active_tab, 1u);
  EXPECT_EQ(app().tabs.tab_ids, (std::vector<std::string>{state.tabs[0].id, state.tabs[1].id, state.tabs[2].id}));
  EXPECT_EQ(app().tabs.tab_view_states[2].search, "rain");
  EXPECT_EQ(app().sidebar.collapsed_dirs.size(), 1500u);
  ASSERT_TRUE(app().road.pending_session_restore);
  EXPECT_EQ(app().road.pending_session_restore->selection.paths.size(), 1500u);
  EXPECT_TRUE(session_saving_allowed(app()));
  // The tabs not on screen are gathered again exactly as they were read.
  const auto gathered = current_library_session_state(app());
  ASSERT_EQ(gathered.tabs.size(), 3u);
  EXPECT_EQ(gathered.tabs[0], state.tabs[0]);
  EXPECT_EQ(gathered.tabs[2], state.tabs[2]);
  EXPECT_EQ(gathered.tabs[1].selected_paths, state.tabs[1].selected_paths) << "the restore still waits";
}

TEST_F(SessionIoTest, ASmallStoredSessionIsInstalledAtOnce) {
  make_app();
  install_stored_library_session(app(), session_state::to_json(session_state::default_state("Small", "#123456")),
                                 std::nullopt, std::nullopt);
  EXPECT_EQ(app().tabs.tab_titles, std::vector<std::string>{"Small"});
  EXPECT_FALSE(app().ui_state.session_io.read_rx);
}

}  // namespace
}  // namespace quillmar::app
