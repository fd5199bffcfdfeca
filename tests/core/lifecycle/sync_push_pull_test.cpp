#include "core/lifecycle/sync_push_pull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db/app_db.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/lifecycle/sync_config.h"
#include "core/lifecycle/sync_sidecar.h"
#include "tests/support/library_fixture.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::write_file;

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int64_t asset_count(const AppDb& db) {
  return db.with_connection([](const Connection& conn) { return testing::query_number(conn, "SELECT COUNT(*) FROM assets"); });
}

// Two computers: this one ("Databases/Studio.db" in the test's home) and another one
// with its own database folder; the sync folder lies between them.
class SyncTest : public testing::LibraryTest {
 protected:
  SyncTest() : LibraryTest({.file_name = "Databases/Studio.db", .empty_catalogue = true}) {}

  fs::path sync_folder() const { return home() / "Drive" / "Sync"; }
  fs::path other_folder() const { return home() / "Other" / "Databases"; }

  std::shared_ptr<AppDb> open_other(std::string_view file = "Local.db") const {
    auto opened = AppDb::open_at(other_folder() / std::string(file));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }

  void add_assets(int from, int to) const {
    for (int k = from; k < to; ++k) insert_asset_row(fmt::format("a{}", k), fmt::format("/lib/f{}.wav", k));
  }
};

TEST_F(SyncTest, PushThenPullOnAnotherComputerCarriesTheLibraryAndItsWaveformCache) {
  add_assets(0, 5);
  testing::insert_waveform_cache_rows(db(), "a1", "/lib/f1.wav");
  // Writes not yet checkpointed sit in the log: the snapshot must hold them.
  ASSERT_TRUE(fs::exists(database_sidecar_path(db_path(), "wal")));

  auto pushed = sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(pushed->message, "库已同步到盘。");
  EXPECT_EQ(pushed->path, (sync_folder() / "Studio.db").string());
  // One single-file payload, the cache files, the sidecar; no temporaries, no log.
  const auto files = folder_entries(sync_folder());
  EXPECT_TRUE(std::find(files.begin(), files.end(), "Studio.db-wal") == files.end());
  EXPECT_EQ(files.front(), ".quillmar-sync.json");
  EXPECT_EQ(files[1], "Studio.db");
  for (const auto& f : files) EXPECT_FALSE(f.ends_with(".tmp")) << f;

  auto sidecar = read_sync_sidecar(sync_folder());
  ASSERT_TRUE(sidecar && *sidecar);
  EXPECT_EQ((*sidecar)->db_name, "Studio");
  EXPECT_EQ((*sidecar)->payload_file, "Studio.db");
  EXPECT_EQ((*sidecar)->payload_size, fs::file_size(sync_folder() / "Studio.db"));
  EXPECT_EQ((*sidecar)->source_machine_id, sync_machine_id());
  ASSERT_FALSE((*sidecar)->bundle_files.empty());
  EXPECT_EQ((*sidecar)->bundle_files.front().file_name, "Studio.db");
  auto status = sync_status(db());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->sync_folder, sync_folder().string());
  EXPECT_TRUE(status->last_synced_at.has_value());
  EXPECT_EQ(status->sidecar, *sidecar);

  auto other = open_other();
  ASSERT_TRUE(other);
  auto pulled = sync_pull_from_folder_with_target_name(*other, sync_folder(), std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(pulled->message, "已从盘拉取库并切换。");
  EXPECT_EQ(other->current_path(), other_folder() / "Studio.db");
  EXPECT_EQ(asset_count(*other), 5);
  EXPECT_EQ(testing::waveform_cache_rows(*other), testing::waveform_cache_rows(db()));
  EXPECT_FALSE(testing::waveform_cache_rows(*other).empty());
  // The pulled library records the folder it came from.
  auto pulled_config = db_sync_config(*other);
  ASSERT_TRUE(pulled_config);
  EXPECT_EQ(pulled_config->sync_folder, sync_folder().string());
  for (const auto& f : folder_entries(other_folder())) EXPECT_FALSE(f.ends_with(".tmp")) << f;
}

TEST_F(SyncTest, ARepeatedPushReplacesTheBundleAndDropsStaleCompanions) {
  add_assets(0, 2);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  write_file(sync_folder() / "Studio.db-wal", "stale log of an older push");
  write_file(sync_folder() / "Studio.db-shm", "stale");
  add_assets(2, 4);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  EXPECT_FALSE(fs::exists(sync_folder() / "Studio.db-wal"));
  EXPECT_FALSE(fs::exists(sync_folder() / "Studio.db-shm"));

  // A second library into the same folder adds its bundle and takes over the sidecar.
  auto other = open_other("Field.db");
  ASSERT_TRUE(sync_push_to_folder_with_target_name(*other, sync_folder(), std::nullopt));
  EXPECT_TRUE(fs::exists(sync_folder() / "Studio.db"));
  EXPECT_EQ((*read_sync_sidecar(sync_folder()))->payload_file, "Field.db");

  auto pulled_into = open_other("Local.db");
  ASSERT_TRUE(sync_pull_from_folder_with_target_name(*pulled_into, sync_folder(), std::nullopt));
  EXPECT_EQ(pulled_into->current_path(), other_folder() / "Field.db");
}

TEST_F(SyncTest, KeepBothNamesAndNamesTakenMeanwhile) {
  auto conflict = sync_name_conflict(db(), SyncDirection::push);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "请先选择同步文件夹。");
  ASSERT_TRUE(set_sync_folder(db(), "  " + sync_folder().string() + " "));
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::push), std::nullopt);

  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  write_file(sync_folder() / "Studio (2).db", "");
  write_file(sync_folder() / "Studio (3).db-wal", "");
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::push), "Studio");
  const auto keep_both = sync_keep_both_name(db(), SyncDirection::push);
  ASSERT_TRUE(keep_both) << keep_both.error();
  EXPECT_EQ(*keep_both, "Studio (4)");

  auto taken = sync_push_to_folder_with_target_name(db(), sync_folder(), std::string("Studio (3)"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "保留两者使用的数据库名称刚刚被占用，请重试。");
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), *keep_both));
  EXPECT_TRUE(fs::exists(sync_folder() / "Studio (4).db"));

  // Pull side: the destination is this computer's database folder.
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::pull), std::nullopt);  // the sidecar names "Studio (4)"
  auto pulled = sync_pull_from_folder_with_target_name(db(), sync_folder(), std::string("Studio"));
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), "保留两者使用的数据库名称刚刚被占用，请重试。");
  EXPECT_EQ(db().current_path(), db_path());
}

TEST_F(SyncTest, SyncConfigKeepsEachFieldAndToleratesADamagedSidecar) {
  auto empty = sync_status(db());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->database_name, "Studio");
  EXPECT_EQ(empty->sync_folder, std::nullopt);
  EXPECT_EQ(empty->last_synced_at, std::nullopt);
  EXPECT_EQ(empty->sidecar, std::nullopt);

  auto blank = set_sync_folder(db(), " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "同步文件夹路径为空。");

  ASSERT_TRUE(mark_db_sync_completed(db()));
  auto marked = *db_sync_config(db());
  EXPECT_EQ(marked.sync_folder, std::nullopt);
  ASSERT_TRUE(marked.last_synced_at.has_value());
  ASSERT_TRUE(set_db_sync_folder(db(), sync_folder().string()));
  EXPECT_EQ(db_sync_config(db())->last_synced_at, marked.last_synced_at);
  ASSERT_TRUE(mark_db_sync_completed(db()));
  EXPECT_EQ(db_sync_config(db())->sync_folder, sync_folder().string());

  write_file(sync_folder() / ".quillmar-sync.json", "{ not json");
  auto status = sync_status(db());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->sidecar, std::nullopt);
  EXPECT_EQ(status->sync_folder, sync_folder().string());
}

TEST_F(SyncTest, APullOfACorruptBundleChangesNothing) {
  add_assets(0, 3);
  auto other = open_other("Studio.db");
  ASSERT_TRUE(other);
  testing::insert_asset_row(*other, "mine", "/other/mine.wav");
  const auto before = folder_entries(other_folder());
  const auto rows_before = testing::query_rows(*other, "SELECT id FROM assets ORDER BY id");

  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"not a database", [&] { write_file(sync_folder() / "Studio.db", std::string(8192, 'z')); },
       "同步包数据库已损坏：文件不是数据库"},
      {"torn payload",
       [&] {
         ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
         fs::resize_file(sync_folder() / "Studio.db", 4096);
       },
       "同步包数据库已损坏：文件已损坏或不完整"},
      {"newer schema",
       [&] {
         exec("UPDATE meta SET value = CAST(value AS INTEGER) + 1000 WHERE key = 'schema_full_version'");
         ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
         exec("UPDATE meta SET value = CAST(value AS INTEGER) - 1000 WHERE key = 'schema_full_version'");
       },
       "高于当前支持的"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sync_folder());
    fs::create_directories(sync_folder());
    c.damage();
    auto pulled = sync_pull_from_folder_with_target_name(*other, sync_folder(), std::nullopt);
    ASSERT_FALSE(pulled);
    EXPECT_THAT(pulled.error(), HasSubstr(c.error_part));
    EXPECT_EQ(folder_entries(other_folder()), before);
    EXPECT_EQ(other->current_path(), other_folder() / "Studio.db");
    EXPECT_EQ(testing::query_rows(*other, "SELECT id FROM assets ORDER BY id"), rows_before);
  }
}

TEST_F(SyncTest, APullOverTheOpenLibraryKeepsTheOldOneRestorable) {
  add_assets(0, 2);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  add_assets(2, 7);  // later work on this computer, overwritten by the pull
  auto pulled = sync_pull_from_folder_with_target_name(db(), sync_folder(), std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(db().current_path(), db_path());
  EXPECT_EQ(asset_count(db()), 2);
  for (const auto& f : folder_entries(db_path().parent_path())) EXPECT_FALSE(f.ends_with(".tmp")) << f;

  auto deleted = db().list_deleted_databases();
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(deleted->size(), 1u);
  auto restored = db().restore_deleted_database_and_switch((*deleted)[0].name);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(asset_count(db()), 7);
}

TEST_F(SyncTest, APushDiesAnywhereWithoutLeavingABundleAPullAccepts) {
  add_assets(0, 3);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  add_assets(3, 8);
  write_file(sync_folder() / "Studio.db-wal", "log of an older push");

  // The sync folder as a crash at each step would leave it.
  std::vector<fs::path> crash_states;
  detail::set_sync_push_seam([&](detail::SyncPushStep) {
    const fs::path copy = home() / "crash" / std::to_string(crash_states.size());
    fs::create_directories(copy);
    fs::copy(sync_folder(), copy, fs::copy_options::recursive);
    crash_states.push_back(copy);
  });
  auto pushed = sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt);
  detail::set_sync_push_seam({});
  ASSERT_TRUE(pushed) << pushed.error();
  ASSERT_GE(crash_states.size(), 4u);

  for (const auto& state : crash_states) {
    SCOPED_TRACE(state.filename().string());
    const fs::path local = home() / "pull" / state.filename() / "Local.db";
    auto into = AppDb::open_at(local);
    ASSERT_TRUE(into) << into.error();
    auto pulled = sync_pull_from_folder_with_target_name(**into, state, std::nullopt);
    if (!pulled) continue;  // refused: fine
    const int64_t count = asset_count(**into);
    EXPECT_TRUE(count == 3 || count == 8) << count;
    auto check = (*into)->with_connection([](const Connection& c) { return c.query_text("PRAGMA quick_check"); });
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->value_or(""), "ok");
  }
}

}  // namespace
}  // namespace quillmar::db
