// Another library taking the place of the open one: the old view emptied, the new
// library's snapshot installed key by key, the appearance kept, and pending UI keys never
// carried across.
#include "gui/app/database_snapshot.h"

#include "gui/i18n/i18n.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

// Tests the switch from one library to another at three points: the refusal to go on while UI keys
// are unsaved, the emptying of the old view, and the installing of a snapshot into the app. Each
// test plants old values in a QuillmarApp, runs one of these functions and checks which values
// survive. Most run without a backend; the fixture tests at the end move a real one into the app
// and must shut it down again. The fixed time here is passed as the current moment, so no result
// depends on the clock.
const Instant kNow = Instant{} + std::chrono::hours(2);

// Only the settings JSON is filled in. All other fields keep their defaults, so tests using this
// helper also run the path for absent keys.
backend::DatabaseUiSnapshot snapshot_with_settings(std::string settings_json) {
  backend::DatabaseUiSnapshot snapshot;
  snapshot.app_settings = std::move(settings_json);
  return snapshot;
}

TEST(DatabaseSnapshot, AppearanceStaysAndTheLibrarysOwnSettingsArrive) {
  QuillmarApp app;
  // Each appearance value differs from the one in the snapshot below, so a value that was
  // overwritten cannot pass for one that was kept.
  app.settings.settings.theme_preset = "极简灰白";
  app.settings.settings.font_size = 2;
  app.settings.settings.list_layout = "grid";
  app.settings.settings.language = "English";
  // The two raw literals join into one JSON object. It has no list_layout, so the grid check
  // covers an absent key, while theme, font size and language cover keys that are present but must
  // be ignored.
  apply_database_ui_snapshot_inner(app,
                                   snapshot_with_settings(R"({"theme_preset":"活力橙","font_size":0,"language":"日本語",)"
                                                          R"("default_volume":49.5,"autoplay":true})"),
                                   false, kNow);
  EXPECT_EQ(app.settings.settings.language, "English") << "the interface language is the user's";
  EXPECT_EQ(i18n::current_language(), "en");
  // The current language is shared by the whole process. It is set back here because later tests
  // expect Chinese status texts.
  i18n::set_language("zh");
  EXPECT_EQ(app.settings.settings.theme_preset, "极简灰白");
  EXPECT_EQ(app.settings.settings.font_size, 2U);
  EXPECT_EQ(app.settings.settings.list_layout, "grid");
  EXPECT_TRUE(app.settings.settings.autoplay);
  // The setting keeps the stored fraction while the player gets a whole percent: 49.5 stays 49.5
  // here and becomes 50 in volume_percent.
  EXPECT_EQ(app.settings.settings.default_volume, 49.5f);
  EXPECT_EQ(app.player.volume_percent, 50.0f);
}

TEST(DatabaseSnapshot, ArtworkSizeIsHeldToThePanel) {
  // Stored text and expected width. 50 is raised to the lower bound 96 and 1000 cut to the upper
  // bound 320; blanks around 200 are ignored; text that is no number and a missing key both give
  // the default 162.
  const std::vector<std::pair<std::optional<std::string>, float>> cases = {
      {"50", 96.0f}, {"1000", 320.0f}, {" 200 ", 200.0f}, {"abc", 162.0f}, {std::nullopt, 162.0f}};
  for (const auto& [stored, size] : cases) {
    // A fresh app for each case, so that a default of 162 cannot be a leftover from the case
    // before.
    QuillmarApp app;
    backend::DatabaseUiSnapshot snapshot;
    snapshot.inspector_artwork_size = stored;
    apply_database_ui_snapshot_inner(app, std::move(snapshot), false, kNow);
    EXPECT_EQ(app.inspector.inspector_artwork_size, size) << (stored ? *stored : "<missing>");
  }
}

TEST(DatabaseSnapshot, PendingKeysOfTheOldLibraryAreNotCarriedIntoTheNewOne) {
  QuillmarApp app;
  app.ui_state.dirty_ui_keys = {"library-tree", "app-settings"};
  // The keys and the time they became dirty go together: a time left behind with an empty set
  // would describe changes that no longer exist.
  app.ui_state.ui_dirty_since = kNow - std::chrono::milliseconds(100);
  apply_database_ui_snapshot_inner(app, {}, false, kNow);
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.empty());
  EXPECT_EQ(app.ui_state.ui_dirty_since, std::nullopt);
}

TEST(DatabaseSnapshot, MissingKeysGiveDefaultsAndWithoutABackendTheStretchStepReportsIt) {
  QuillmarApp app;
  // Old values are planted first, so the checks prove that a missing key resets its field and does
  // not merely leave it alone.
  app.list.columns.clear();
  app.inspector.default_artwork.default_artwork_image_path = "/old.png";
  app.settings.advanced_filter.panel_open = true;
  app.sidebar.directory_order = {{"", {"x"}}};
  apply_database_ui_snapshot_inner(app, {}, false, kNow);
  EXPECT_EQ(app.list.columns, list_engine::default_columns());
  EXPECT_EQ(app.inspector.default_artwork, sidebar_tree::DefaultArtworkKv{});
  EXPECT_TRUE(app.sidebar.directory_order.empty());
  EXPECT_EQ(app.settings.shortcuts, shortcuts::ShortcutSettings::defaults());
  // With no backend the stretch algorithm cannot be passed on. That failure ends up in the status
  // message, and the defaults and the dirty flags of the trees are still set.
  EXPECT_EQ(app.status_message, "同步拉伸算法失败: 播放后端不可用");
  EXPECT_TRUE(app.sidebar.folder_tree_dirty);
  EXPECT_TRUE(app.sidebar.group_tree_dirty);
  EXPECT_TRUE(app.sidebar.favorite_tree_dirty);
}

TEST(DatabaseSnapshot, SidebarListsAndTheCurrentLibraryComeFromTheSnapshot) {
  QuillmarApp app;
  app.library.current_database_name = "Old";
  backend::DatabaseUiSnapshot snapshot;
  snapshot.databases.resize(2);
  snapshot.databases[0].name = "Field";
  snapshot.databases[1].name = "Foley";
  // The second entry carries the flag, so taking the first library in the list would fail the name
  // check.
  snapshot.databases[1].is_current = true;
  // /lib/rain has a child and /lib/rain/heavy has none, which is why only the first is expected
  // among the folders collapsed by default.
  snapshot.directories = {{"/lib/rain", 2}, {"/lib/rain/heavy", 1}};
  snapshot.tree_state.collapsed_group_paths = {"Ambience"};
  apply_database_ui_snapshot_inner(app, std::move(snapshot), false, kNow);
  EXPECT_EQ(app.library.current_database_name, "Foley");
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(app.sidebar.directories);
  EXPECT_EQ(app.sidebar.directories->size(), 2U);
  // No stored collapsed folders: the default set of the new tree.
  EXPECT_THAT(app.sidebar.collapsed_dirs, ::testing::UnorderedElementsAre("/lib/rain"));
  EXPECT_THAT(app.sidebar.collapsed_group_paths, ::testing::UnorderedElementsAre("Ambience"));
  EXPECT_TRUE(app.sidebar.projects_loaded);
  // A snapshot that flags no library keeps the name.
  apply_database_ui_snapshot_inner(app, {}, false, kNow);
  EXPECT_EQ(app.library.current_database_name, "Foley");
}

TEST(DatabaseSnapshot, ArtworkScanRecordArrives) {
  QuillmarApp app;
  backend::DatabaseUiSnapshot snapshot;
  snapshot.artwork_missing_scan = R"({"exhausted":true,"last_stored":7})";
  // The settings window's database page read the old library's watcher and covers.
  app.settings_folder_watch.page_read = true;
  app.settings_folder_watch.status = folder_watch::FolderWatchStatus{};
  app.artwork_scan.page_counted = true;
  app.artwork_scan.missing_count = 3;
  app.artwork_scan.message = "old";
  apply_database_ui_snapshot_inner(app, std::move(snapshot), false, kNow);
  EXPECT_TRUE(app.inspector.artwork_missing_scan.exhausted);
  EXPECT_EQ(app.inspector.artwork_missing_scan.last_stored, 7U);
  EXPECT_FALSE(app.settings_folder_watch.page_read) << "read again for the new library";
  EXPECT_FALSE(app.settings_folder_watch.status);
  EXPECT_FALSE(app.artwork_scan.page_counted);
  EXPECT_FALSE(app.artwork_scan.missing_count);
  EXPECT_FALSE(app.artwork_scan.message);
}

// Every field is given a non-default value before the reset, so each check below shows that the
// reset itself cleared it.
TEST(DatabaseView, ResetEmptiesWhatBelongedToTheOldLibraryAndMakesItsAnswersStale) {
  QuillmarApp app;
  app.list.rows.resize(3);
  app.list.selected_paths = {"/a"};
  app.list.selection_order = {"/a"};
  app.list.selected_index = 1;
  app.list.scope_label = "Rain";
  app.list.page_loading = true;
  app.list.query = backend::ListQuerySearch{.text = "rain"};
  app.sidebar.directories = std::vector<db::AssetDirectoryDto>{{"/lib", 1}};
  app.sidebar.asset_tags.resize(1);
  app.player.player_waveform = std::pair{std::string("/a"), waveform::WaveformPeaks{}};
  app.player.waveform_mem["/a"] = {};
  app.player.waveform_mem_order = {"/a"};
  app.settings.advanced_filter.applied.filetype = "wav";
  app.library.pending_refresh_passes = 3;
  // The sending end stays in scope until the test ends, so page_rx is still waiting for an answer
  // when the reset drops it.
  auto [tx, rx] = backend::answer_once<backend::LoadPageMsg>();
  app.jobs.page_rx = std::move(rx);
  const auto serial = app.list.query_serial;
  reset_database_view(app);
  EXPECT_TRUE(app.list.rows.empty());
  EXPECT_TRUE(app.list.selected_paths.empty());
  EXPECT_TRUE(app.list.selection_order.empty());
  EXPECT_EQ(app.list.selected_index, std::nullopt);
  EXPECT_EQ(app.list.scope_label, std::nullopt);
  EXPECT_FALSE(app.list.page_loading);
  EXPECT_TRUE(std::holds_alternative<backend::ListQueryAssets>(app.list.query));
  EXPECT_EQ(app.sidebar.directories, std::nullopt);
  EXPECT_TRUE(app.sidebar.asset_tags.empty());
  EXPECT_EQ(app.player.player_waveform, std::nullopt);
  EXPECT_TRUE(app.player.waveform_mem.empty());
  EXPECT_TRUE(app.player.waveform_mem_order.empty());
  EXPECT_TRUE(app.settings.advanced_filter.applied.is_empty());
  EXPECT_EQ(app.library.pending_refresh_passes, 0U);
  EXPECT_FALSE(app.jobs.page_rx);
  // An answer asked for under the earlier serial no longer matches once the number has moved on.
  EXPECT_EQ(app.list.query_serial, serial + 1);
  EXPECT_TRUE(app.sidebar.folder_tree_dirty);
}

TEST(PendingKeysBeforeReplacement, WrittenFirstOrTheReplacementIsRefused) {
  QuillmarApp app;
  int flushes = 0;
  // Stands in for a flush that works: it counts its calls, empties the dirty set and reports
  // success.
  const ForcedUiKeyFlush writes_all = [&](QuillmarApp& target) {
    ++flushes;
    target.ui_state.dirty_ui_keys.clear();
    return Result<void>{};
  };
  EXPECT_TRUE(write_pending_ui_keys_before_replacement(app, writes_all));
  EXPECT_EQ(flushes, 0);  // nothing pending, nothing written

  app.ui_state.dirty_ui_keys = {"app-settings"};
  EXPECT_TRUE(write_pending_ui_keys_before_replacement(app, writes_all));
  EXPECT_EQ(flushes, 1);

  app.ui_state.dirty_ui_keys = {"app-settings", "library-tree"};
  // A failing flush leaves the dirty set untouched. Its error text is passed on unchanged and both
  // keys stay pending, so they can still be written later.
  const ForcedUiKeyFlush fails = [](QuillmarApp&) { return Result<void>(std::unexpected("database is locked")); };
  const auto refused = write_pending_ui_keys_before_replacement(app, fails);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "database is locked");
  EXPECT_EQ(app.ui_state.dirty_ui_keys.size(), 2U);

  // Reports success but leaves library-tree dirty. Success alone is therefore not enough: the set
  // must be empty after the flush, otherwise the replacement is refused with the remaining key
  // named.
  const ForcedUiKeyFlush keeps_one = [](QuillmarApp& target) {
    target.ui_state.dirty_ui_keys.erase("app-settings");
    return Result<void>{};
  };
  const auto kept = write_pending_ui_keys_before_replacement(app, keeps_one);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "界面状态未能保存：library-tree");
}

// build() prepares backend_, which each test then moves into its app. From there on the app owns
// it, so the test has to reset it before it ends.
class DatabaseSnapshotWithBackend : public backend::testing::BackendTest {};

TEST_F(DatabaseSnapshotWithBackend, VolumeReachesTheSharedGainCell) {
  build();
  QuillmarApp app;
  app.backend = std::move(backend_);
  apply_database_ui_snapshot_inner(app, snapshot_with_settings(R"({"default_volume":49.5})"), false, kNow);
  EXPECT_EQ(app.player.volume_percent, 50.0f);
  // The gain is not linear in the percentage: 49.5 is rounded to 50 percent, and 0.5 squared gives
  // 0.25.
  EXPECT_DOUBLE_EQ(app.backend->preview().handles().play.volume->load(), 0.25);
  EXPECT_EQ(app.status_message, std::nullopt);
  app.backend.reset();
  // Waits until the backend's workers have ended, so none of them runs on into the next test.
  EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
}

// The new library's output device: another one than the device in use releases the keys
// held on the instrument keyboard; the same one keeps them.
TEST_F(DatabaseSnapshotWithBackend, AnotherOutputDeviceReleasesTheKeyboardsHeldKeys) {
  build();
  QuillmarApp app;
  app.backend = std::move(backend_);
  app.settings.settings.audio_output_device_id = "Desk";
  // The key is pressed once, before the loop. The order of the cases matters: Desk, the device in
  // use, must come first and keep the key, then Studio releases it. The other way round, the key
  // would already be up when Desk is tried.
  app.synth_keyboard.keys[7] = true;
  for (const auto& [device, held] : {std::pair{"Desk", true}, std::pair{"Studio", false}}) {
    SCOPED_TRACE(device);
    apply_database_ui_snapshot_inner(app, snapshot_with_settings(nlohmann::json{{"audio_output_device_id", device}}.dump()),
                                     false, kNow);
    EXPECT_EQ(app.synth_keyboard.keys[7], held);
  }
  app.backend.reset();
  EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
}

// The new library's transfer folder is made as at start-up; one that cannot be made is said.
TEST_F(DatabaseSnapshotWithBackend, TheTransferFolderOfTheNewLibraryIsMadeOrTheFailureIsSaid) {
  build();
  QuillmarApp app;
  app.backend = std::move(backend_);
  const auto folder = home_.home() / "Other transfer";
  // Building the JSON with the library, not by hand, escapes any characters in the path that a
  // JSON string cannot hold as they are.
  apply_database_ui_snapshot_inner(
      app, snapshot_with_settings(nlohmann::json{{"daw_drag_directory", folder.string()}}.dump()), false, kNow);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(app.status_message, std::nullopt);

  // A regular file stands where the parent folder would have to be, so creating T beneath it must
  // fail.
  const auto blocker = home_.home() / "a file";
  quillmar::testing::write_file(blocker, "not a folder");
  apply_database_ui_snapshot_inner(
      app, snapshot_with_settings(nlohmann::json{{"daw_drag_directory", (blocker / "T").string()}}.dump()), false, kNow);
  ASSERT_TRUE(app.status_message);
  // Only the start is compared: the message of the outer step, then that of the folder creation.
  // What follows the last colon is left open.
  EXPECT_THAT(*app.status_message, ::testing::StartsWith("设置音频传输文件夹失败：创建音频传输文件夹失败："));
  app.backend.reset();
  EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
}

}  // namespace
}  // namespace quillmar::app
