// The player panel's ties to the list on a generated library with the real backend: the
// tag filter toggle (with it on, the list holds exactly the sounds that carry a tag; off
// again, every sound) and the two loading states of the waveform box.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gui/app/app_state.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/player_panel.h"
#include "gui/models/player_requests.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

class PlayerPanelLibraryTest : public testing::LibraryAppTest {
 protected:
  // Fewer sounds than the toggle's first page of 100, so one page lists them all.
  int asset_count() const override { return 60; }

  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
    ASSERT_TRUE(frames_until_loaded());
  }

  // The listed paths after the rows of every page have arrived.
  std::set<std::string> listed_paths() {
    EXPECT_TRUE(frames_until_loaded());
    std::set<std::string> paths;
    for (const auto& row : app().list.rows) paths.insert(row.path);
    return paths;
  }

  void toggle() { carry_out_player_panel_request(app(), requests::ToggleTagFilter{}); }
};

TEST_F(PlayerPanelLibraryTest, OnListsOnlyTaggedSoundsAndOffListsAllAgain) {
  std::set<std::string> tagged;
  std::set<std::string> all;
  for (const auto& asset : fixture_->assets()) {
    all.insert(asset.path);
    if (!asset.tags.empty()) tagged.insert(asset.path);
  }
  ASSERT_FALSE(tagged.empty());
  ASSERT_LT(tagged.size(), all.size());
  ASSERT_LT(all.size(), 100u);
  ASSERT_EQ(listed_paths(), all);

  app().list.scope_label = "标记色: #FF0000";
  app().list.scope.reset();
  toggle();
  ASSERT_TRUE(app().list.scope);
  EXPECT_EQ(app().list.scope->tagged_only, true);
  EXPECT_EQ(app().list.scope_label, "标记色: #FF0000 · check tag");
  EXPECT_TRUE(app().list.search_text.empty());
  const std::set<std::string> on = listed_paths();
  EXPECT_EQ(on, tagged);
  for (const auto& row : app().list.rows) EXPECT_FALSE(row.super_tag.value_or("").empty()) << row.path;

  toggle();
  EXPECT_FALSE(app().list.scope);
  EXPECT_EQ(app().list.scope_label, "标记色: #FF0000");
  EXPECT_EQ(listed_paths(), all);
}

TEST_F(PlayerPanelLibraryTest, StartUpAndScopeLoadingStatesEndWithTheirRows) {
  const auto message = [this] {
    return prepare_player_panel(app(), 640.0f, clock_->now(), *repaint_).message;
  };
  // SetUp's first load has arrived: no loading state is left.
  EXPECT_FALSE(app().list.first_load_pending);
  EXPECT_EQ(message(), WaveMessage::SelectSound);

  // A folder scope shows its own loading text until its rows are there.
  scope_by_directory(app(), fixture_->folders().front());
  EXPECT_TRUE(app().list.scope_rows_pending);
  EXPECT_EQ(message(), WaveMessage::LoadingDirectory);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_FALSE(app().list.scope_rows_pending);
  EXPECT_EQ(message(), WaveMessage::SelectSound);

  // A fresh start: the database text until the first list answer, whatever the scope.
  make_app();
  EXPECT_TRUE(app().list.first_load_pending);
  app().list.scope = db::AssetQueryScopeDto{.tagged_only = true};
  (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
  EXPECT_EQ(message(), WaveMessage::LoadingDatabase);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(message(), WaveMessage::SelectSound);
}

// Until start-up has completed the waveform box shows the start-up loading state, even
// when the first list answer is already in; a list reload, the end of the first fully
// drawn frame or the displayed file's waveform completes it.
TEST_F(PlayerPanelLibraryTest, TheStartUpLoadingStateHoldsUntilStartUpHasCompleted) {
  const auto message = [this] {
    return prepare_player_panel(app(), 640.0f, clock_->now(), *repaint_).message;
  };
  make_app();
  EXPECT_FALSE(app().list.startup_completed);
  app().list.first_load_pending = false;
  EXPECT_EQ(message(), WaveMessage::LoadingDatabase);
  (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
  EXPECT_TRUE(app().list.startup_completed) << "a list reload completes it";
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(message(), WaveMessage::SelectSound);

  // The player's own waveform of the displayed file completes both flags.
  make_app();
  const std::string shown = fixture_->assets().front().path;
  app().player.transport.loaded_path = shown;
  app().player.player_waveform = std::pair{shown, waveform::WaveformPeaks{}};
  (void)message();
  EXPECT_FALSE(app().list.first_load_pending);
  EXPECT_TRUE(app().list.startup_completed);
}

}  // namespace
}  // namespace quillmar::app
