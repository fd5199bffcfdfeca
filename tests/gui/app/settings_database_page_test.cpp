// The database page's shell over a real library: the first draw reads the sync status and
// measures the waveform cache (bytes and entries); a prune or the confirmed full clear says
// how many entries went, measures again and drops the player's kept waveforms; the age
// choice; the folder choice; a diverged sync offers the forced one, which runs in the same
// direction; a new library snapshot makes the page read everything again; and every job
// whose worker ends without an answer is said as a failure instead of running for ever.
#include "gui/app/settings_database_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/annotations/waveform_cache_rows.h"
#include "core/lifecycle/sync_config.h"
#include "gui/app/confirmations.h"
#include "gui/app/database_actions.h"
#include "gui/app/database_snapshot.h"
#include "gui/app/settings_window.h"
#include "platform/folder_chooser.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace sw = settings_window;
namespace sr = settings_window::settings_request;

// Runs the database page's requests against a real library and real workers, without drawing the
// page. A request starts a job and leaves a receiver in the page or sync state; while that
// receiver is set the page data reports the job as running, and a later poll takes the answer,
// clears the receiver and writes the message. Tests therefore check the running state right after
// a request, then run frames until the receiver is empty. Some put their own channel in place of a
// worker's to choose the answer, or to give none.
class DatabasePageAppTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 12; }

  void SetUp() override {
    testing::LibraryAppTest::SetUp();
    // The lambda reads chosen_ when the chooser is asked, so a test can set the folder after
    // SetUp.
    platform::register_folder_chooser([this](platform::FolderChooserRequest request) { request.answer(chosen_); });
    make_app();
  }
  void TearDown() override {
    testing::LibraryAppTest::TearDown();
    // The registration outlives the fixture and its lambda holds this, so it is replaced with an
    // empty one before the object goes.
    platform::register_folder_chooser({});
  }

  void carry(sw::SettingsRequest request) {
    FrameContext context{*repaint_, clock_->now()};
    carry_out_settings_request(app(), context, std::move(request));
  }
  // One frame of the page while it is shown: its polls and the sync's.
  void page_frame() {
    FrameContext context{*repaint_, clock_->now()};
    poll_database_page(app(), context, true);
    poll_database_sync(app());
  }
  // Answers are picked up only by the polls, so every try moves the test clock on 20 ms and runs a
  // page frame before asking whether the wait is over.
  bool page_until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      advance(std::chrono::milliseconds(20));
      page_frame();
      return done();
    });
  }
  // A finished prune starts a new measurement, so the cache is at rest only when both receivers
  // are empty.
  bool cache_idle() { return !app().db_page.cache_size_rx && !app().db_page.prune_rx; }

  // Two stored waveforms of files written into the home.
  void store_two_waveforms() {
    for (const char* name : {"a.wav", "b.wav"}) {
      const fs::path file = fixture_->home().home() / name;
      std::ofstream(file) << "RIFF";
      db::WaveformCacheDto row;
      row.path = file.string();
      row.duration = 1.0;
      row.sample_rate = 48000;
      row.channels = 1;
      row.resolution = 600;
      // 300 bytes of peaks in each of two rows give the 600 bytes that the measured size must at
      // least reach.
      row.peaks_blob = std::vector<unsigned char>(300, 7);
      ASSERT_TRUE(db::save_waveform_cache_inner(*fixture_->db(), row, file));
    }
  }

  // What the registered chooser answers at once; empty until a test names a folder.
  std::optional<std::string> chosen_;
};

TEST_F(DatabasePageAppTest, TheFirstDrawReadsTheStatusAndMeasuresTheCache) {
  // An ASSERT inside the helper returns only from the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(store_two_waveforms());
  database_page_first_draw(app());
  EXPECT_TRUE(app().db_page.db_page_initialized);
  EXPECT_FALSE(app().db_page.database_name.empty());
  EXPECT_TRUE(app().db_page.sync_folder.empty()) << "no sync folder yet";
  EXPECT_TRUE(database_page_data(app()).measuring_cache);
  ASSERT_TRUE(page_until([&] { return cache_idle(); }));
  ASSERT_TRUE(app().db_page.cache_size);
  EXPECT_EQ(app().db_page.cache_size->entries, 2u);
  EXPECT_GE(app().db_page.cache_size->bytes, 600u);

  // Drawn again for the same library: nothing is read again.
  database_page_first_draw(app());
  EXPECT_FALSE(app().db_page.cache_size_rx);
  // A library snapshot (a switch, a pull) makes the page read everything again.
  apply_database_ui_snapshot_inner(app(), backend::DatabaseUiSnapshot{}, false, clock_->now());
  EXPECT_FALSE(app().db_page.db_page_initialized);
}

TEST_F(DatabasePageAppTest, AConfirmedClearSaysHowManyWentMeasuresAgainAndDropsThePlayersWaveforms) {
  ASSERT_NO_FATAL_FAILURE(store_two_waveforms());
  // The player keeps its waveforms in a map and a separate order list, so both are filled here and
  // both must be empty after the clear.
  app().player.waveform_mem["/x/a.wav"] = waveform::WaveformPeaks{};
  app().player.waveform_mem_order = {"/x/a.wav"};

  // The request only opens the confirmation. The job, its message and its receiver come from
  // confirm_pending_action below.
  carry(sr::ClearWaveformCache{});
  ASSERT_TRUE(app().modals.confirmation);
  EXPECT_EQ(app().modals.confirmation->title, "清空波形缓存");
  EXPECT_EQ(app().modals.confirmation->confirm_label, "全部清空");
  EXPECT_TRUE(app().modals.confirmation->destructive);
  EXPECT_FALSE(app().db_page.prune_rx) << "nothing is cleared before the user confirms";
  confirm_pending_action(app());
  EXPECT_EQ(app().db_page.cache_message, "正在清空波形缓存…");
  EXPECT_TRUE(database_page_data(app()).pruning_cache);

  ASSERT_TRUE(page_until([&] { return !app().db_page.prune_rx; }));
  EXPECT_EQ(app().db_page.cache_message, "已清理 2 条波形缓存");
  EXPECT_TRUE(app().player.waveform_mem.empty());
  EXPECT_TRUE(app().player.waveform_mem_order.empty());
  // The wait above stops at the frame that took the prune's answer, so this receiver shows that
  // the same frame started the new measurement.
  EXPECT_TRUE(app().db_page.cache_size_rx) << "measured again";
  ASSERT_TRUE(page_until([&] { return cache_idle(); }));
  EXPECT_EQ(app().db_page.cache_size, (sw::WaveformCacheFigures{0, 0}));
}

TEST_F(DatabasePageAppTest, ThePruneUsesTheChosenAgeAndReportsItsCount) {
  ASSERT_NO_FATAL_FAILURE(store_two_waveforms());
  EXPECT_EQ(app().db_page.prune_days, 30u);
  carry(sr::SetWavePruneDays{90});
  EXPECT_EQ(database_page_data(app()).prune_days, 90u);
  // 90 is accepted in place of the initial 30, but 45 is not on offer and leaves 90 standing.
  carry(sr::SetWavePruneDays{45});
  EXPECT_EQ(app().db_page.prune_days, 90u) << "only the offered ages";
  carry(sr::PruneWaveformCache{});
  EXPECT_EQ(app().db_page.cache_message, "正在清理不常用波形…");
  // A prune answered while the page is not shown still lands.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    FrameContext context{*repaint_, clock_->now()};
    poll_database_page(app(), context, false);
    return !app().db_page.prune_rx;
  }));
  // Both rows were stored moments ago, so an age limit of 90 days removes neither, and the count
  // of 0 is still reported.
  EXPECT_EQ(app().db_page.cache_message, "已清理 0 条波形缓存") << "nothing is 90 days old";
}

TEST_F(DatabasePageAppTest, TheFolderChoiceStoresTheStatusAndWithdrawsTheForcedSync) {
  const fs::path folder = fixture_->home().home() / "Disk";
  fs::create_directories(folder);
  chosen_ = folder.string();
  // An offer and a status from an earlier sync are planted, so the checks below show that choosing
  // a folder clears both.
  app().db_page.force_sync_direction = backend::SyncDirection::push;
  app().db_sync.status_text = "old";
  carry(sr::ChooseSyncFolder{});
  // The chooser has already answered inside the request, but the resulting status comes through a
  // channel, so the page still counts as choosing until a poll takes it.
  EXPECT_TRUE(database_page_data(app()).choosing_folder);
  ASSERT_TRUE(page_until([&] { return !app().db_page.choose_rx; }));
  EXPECT_EQ(app().db_page.sync_folder, folder.string());
  EXPECT_FALSE(app().db_page.force_sync_direction);
  EXPECT_FALSE(app().db_sync.status_text);
}

TEST_F(DatabasePageAppTest, ADivergedSyncOffersTheForcedSyncInItsDirection) {
  auto [tx, rx] = unbounded_channel<backend::DatabaseSyncOutcome>();
  app().db_sync.sync_rx = std::move(rx);
  app().db_sync.sync_direction = backend::SyncDirection::pull;
  // The test answers in the worker's place. The last field, true, reports the divergence: it adds
  // the hint to the status text and turns the running direction, pull, into the offer.
  ASSERT_TRUE(tx.send(backend::DatabaseSyncOutcome{"已从资料盘同步", std::nullopt, true}));
  page_frame();
  EXPECT_EQ(app().db_sync.status_text, "已从资料盘同步（检测到分叉，请确认后强制同步）");
  EXPECT_EQ(app().db_page.force_sync_direction, backend::SyncDirection::pull);
  EXPECT_TRUE(database_page_data(app()).force_sync_offered);

  carry(sr::ForceSyncDatabase{});
  EXPECT_FALSE(app().db_page.force_sync_direction) << "the offer is taken";
  EXPECT_TRUE(app().db_sync.sync_rx);
  EXPECT_EQ(app().db_sync.sync_direction, backend::SyncDirection::pull);
  EXPECT_EQ(app().db_sync.status_text, "正在强制同步…");
  ASSERT_TRUE(page_until([&] { return !app().db_sync.sync_rx; }));
  // Only the end of the running text is checked, not which result the forced sync came to.
  EXPECT_NE(app().db_sync.status_text, "正在强制同步…");
  EXPECT_FALSE(app().db_page.force_sync_direction) << "an ordinary answer offers nothing";

  // A new ordinary sync withdraws a waiting offer.
  app().db_page.force_sync_direction = backend::SyncDirection::push;
  fs::create_directories(fixture_->home().home() / "Disk");
  ASSERT_TRUE(db::set_sync_folder(*fixture_->db(), (fixture_->home().home() / "Disk").string()));
  // The number picks the direction, 1 being push. The status and the withdrawn offer are checked
  // before any poll, so they come from the request itself.
  carry(sr::SyncDatabase{1});
  EXPECT_EQ(app().db_sync.status_text, "正在同步…");
  EXPECT_EQ(app().db_sync.sync_direction, backend::SyncDirection::push);
  EXPECT_FALSE(app().db_page.force_sync_direction);
  // The worker is waited for here, so it does not outlive the library the fixture takes down.
  ASSERT_TRUE(page_until([&] { return !app().db_sync.sync_rx; }));
}

TEST_F(DatabasePageAppTest, AJobEndingWithoutAnAnswerIsSaidAsAFailure) {
  {
    // Each sender is destroyed at the end of its block without sending, which closes the channel.
    // The polls have to tell that from a channel that merely has no answer yet.
    auto [tx, rx] = unbounded_channel<Result<db::WaveformCacheSize>>();
    app().db_page.cache_size_rx = std::move(rx);
  }
  {
    auto [tx, rx] = unbounded_channel<backend::DbSyncStatus>();
    app().db_page.choose_rx = std::move(rx);
  }
  {
    auto [tx, rx] = unbounded_channel<backend::DatabaseSyncOutcome>();
    app().db_sync.sync_rx = std::move(rx);
  }
  page_frame();
  const sw::DatabasePageData shown = database_page_data(app());
  EXPECT_FALSE(shown.measuring_cache) << "not \"统计中…\" for ever";
  EXPECT_FALSE(shown.choosing_folder);
  EXPECT_FALSE(shown.syncing);
  EXPECT_EQ(app().db_page.cache_message, "✕ 统计失败：后台任务异常结束");
  // The folder choice and the sync both report in status_text. page_frame polls the sync last, so
  // its message is the one left standing here.
  EXPECT_EQ(app().db_sync.status_text, "✕ 同步后台任务意外中断。");

  {
    auto [tx, rx] = unbounded_channel<Result<std::uint64_t>>();
    app().db_page.prune_rx = std::move(rx);
  }
  {
    // The folder choice fails again, this time with no sync beside it, so its own message can be
    // seen.
    auto [tx, rx] = unbounded_channel<backend::DbSyncStatus>();
    app().db_page.choose_rx = std::move(rx);
  }
  page_frame();
  EXPECT_FALSE(database_page_data(app()).pruning_cache);
  EXPECT_EQ(app().db_page.cache_message, "✕ 清理失败：后台任务异常结束");
  EXPECT_EQ(app().db_sync.status_text, "✕ 选择文件夹失败：后台任务异常结束");
}

}  // namespace
}  // namespace quillmar::app
