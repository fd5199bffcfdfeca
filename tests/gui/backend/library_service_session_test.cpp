// The library service driven the way the window drives it, headless: a switch to a
// library that needs an upgrade, its push to a sync folder and pull as a third library; a
// deletion to the trash with one sound that cannot be moved; the health report of a
// damaged library; each database action once. One poll_updates per frame; requests
// polled without blocking.
#include "tests/gui/backend/session_support.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::wait_until;

class LibraryServiceSessionTest : public testing::SessionTest {};

TEST_F(LibraryServiceSessionTest, SwitchToAnUpgradedLibraryThenPushAndPullIt) {
  build();
  const auto home = std::filesystem::canonical(home_.home());
  const auto folder = backend().core().db->current_path().parent_path();

  // A second library in the oldest shape the upgrade still takes.
  {
    // The connection lives only in this block, so it is closed before the switch below opens the
    // same file.
    auto conn = db::Connection::open((folder / "Old.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(quillmar::testing::create_oldest_library_shape(*conn));
    auto filled = quillmar::testing::fill_oldest_library(*conn, 20);
    ASSERT_TRUE(filled) << filled.error();
  }
  auto plan = backend().core().db->database_upgrade_plan("Old");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(plan->needs_upgrade);

  const auto seen = frames_of_switch(backend().library().spawn_database_switch("Old"));
  // "upgrade" is listed once although the progress holds at least two records, a first one
  // "preparing" and a last one "finished".
  ASSERT_EQ(seen.kinds, (std::vector<std::string>{"upgrade", "session", "ui"})) << seen.error;
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.front().phase, "preparing");
  EXPECT_EQ(seen.progress.back().phase, "finished");
  EXPECT_TRUE(seen.progress.back().finished);
  // Neighbours are compared, from the second record on: the processed count may stand still but
  // not fall, and no record before the last may be marked finished.
  for (std::size_t i = 1; i < seen.progress.size(); ++i) {
    EXPECT_GE(seen.progress[i].processed, seen.progress[i - 1].processed) << "record " << i;
    EXPECT_FALSE(seen.progress[i - 1].finished) << "record " << i - 1 << " finished before the last";
  }
  ASSERT_TRUE(seen.session);
  ASSERT_TRUE(seen.full);
  EXPECT_TRUE(seen.session->databases.empty());
  EXPECT_TRUE(std::ranges::any_of(seen.full->databases, [](const auto& d) { return d.is_current && d.name == "Old"; }));
  EXPECT_EQ(backend().core().db->current_path(), folder / "Old.db");
  // The upgrade must have been recorded in the library itself, or the plan would still ask for
  // one.
  plan = backend().core().db->database_upgrade_plan("Old");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade);
  wait_for_post_switch_work();

  // Pushed to a sync folder, then pulled back as a third library, which is opened.
  ASSERT_TRUE(db::set_sync_folder(*backend().core().db, (home / "Sync").string()));
  const auto pushed = sync(SyncDirection::push);
  EXPECT_EQ(pushed.message, "库已同步到盘。");
  // A push leaves the open library as it is, so there is no snapshot for the window to take over;
  // the pull below switches and brings one.
  EXPECT_FALSE(pushed.snapshot);
  EXPECT_TRUE(std::filesystem::exists(home / "Sync" / "Old.db"));
  wait_for_post_switch_work();

  const auto pulled = sync(SyncDirection::pull, "Third");
  EXPECT_THAT(pulled.message, ::testing::HasSubstr("已从盘拉取库并切换。"));
  EXPECT_FALSE(pulled.conflict);
  ASSERT_TRUE(pulled.snapshot);
  EXPECT_TRUE(std::ranges::any_of(pulled.snapshot->databases, [&](const auto& d) {
    return d.is_current && std::filesystem::path(d.path) == folder / "Third.db";
  }));
  EXPECT_EQ(backend().core().db->current_path(), folder / "Third.db");
  EXPECT_TRUE(std::filesystem::exists(folder / "Old.db"));
  wait_for_post_switch_work();

  drop_and_wait();
}

TEST_F(LibraryServiceSessionTest, DeleteThreeSoundsOneUnremovableThenReadTheHealthReportOfADamagedLibrary) {
  const auto trash = std::make_shared<platform::FakeTrash>(home_.home() / "trash");
  platform::register_trash(trash);
  // An ASSERT that fails and the skip below both return from the body early. The destructor runs
  // then too, so the fake trash does not stay registered for a later test in the same process.
  struct Unregister {
    ~Unregister() { platform::register_trash(nullptr); }
  } unregister;
  build();
  const auto home = std::filesystem::canonical(home_.home());

  // Three sounds of the library; the second sits in a folder nothing can be moved out of.
  const std::vector<std::string> paths = {(home / "Sounds/one.wav").string(),
                                          (home / "Sounds/Locked/two.wav").string(),
                                          (home / "Sounds/three.wav").string()};
  // The index ties file and row together: i = 1 gives Locked/two.wav the content "RIFF 1" and the
  // id "sound1", by which the checks below tell the sounds apart.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    quillmar::testing::write_file(paths[i], "RIFF " + std::to_string(i));
    quillmar::testing::insert_asset_row(*backend().core().db, "sound" + std::to_string(i), paths[i]);
  }
  {
    quillmar::testing::UnremovableDir lock(home / "Sounds/Locked");
    // Where the lock does not take, the second sound could go to the trash as well, and the
    // expected two deleted and one failed would not hold.
    if (!lock.locked()) GTEST_SKIP() << "cannot make a folder unremovable here";
    const auto deleted = action(database_action::DeleteOriginalAssets{paths});
    EXPECT_EQ(deleted.message, "已删除 2 个数据库记录，失败 1 个。");
    EXPECT_TRUE(deleted.failed);
    EXPECT_TRUE(deleted.moved_to_trash);
    ASSERT_TRUE(deleted.delete_outcome);
    EXPECT_EQ(deleted.delete_outcome->requested_count, 3U);
    EXPECT_EQ(deleted.delete_outcome->records_affected, 2U);
    EXPECT_EQ(deleted.delete_outcome->files_trashed, 2U);
    ASSERT_EQ(deleted.delete_outcome->errors.size(), 1U);
    EXPECT_THAT(deleted.delete_outcome->errors[0], ::testing::StartsWith(paths[1] + ": 移入系统废纸篓失败："));
    ASSERT_TRUE(deleted.failure_report_path);
    EXPECT_TRUE(std::filesystem::exists(*deleted.failure_report_path));
  }
  // The refusal of the second sound does not stop the run: the trash is asked for all three, in
  // the order given.
  EXPECT_EQ(trash->asked(), (std::vector<std::filesystem::path>{paths[0], paths[1], paths[2]}));
  EXPECT_FALSE(std::filesystem::exists(paths[0]));
  EXPECT_TRUE(std::filesystem::exists(paths[1]));
  EXPECT_FALSE(std::filesystem::exists(paths[2]));
  EXPECT_EQ(quillmar::testing::read_file(home_.home() / "trash/three.wav"), "RIFF 2");
  // A record goes only when its file went: two.wav could not be moved, so its row sound1 stays.
  EXPECT_EQ(quillmar::testing::query_rows(*backend().core().db, "SELECT id FROM assets WHERE id LIKE 'sound%'"),
            std::vector<std::string>{"sound1"});

  // Repaired, the library reports nothing; damaged by hand, the report names each fault.
  (void)action(database_action::RepairHealthIssues{});
  const auto clean = action(database_action::HealthReport{});
  EXPECT_THAT(clean.message, ::testing::StartsWith("数据库健康检查：quick_check=ok；无异常；"));
  EXPECT_FALSE(clean.failed);

  // Calling back() on an empty list is undefined, hence the check first. The one index dropped
  // next is the report's "缺索引 1".
  ASSERT_FALSE(db::required_schema_indexes().empty());
  quillmar::testing::exec_sql(*backend().core().db, "DROP INDEX " + std::string(db::required_schema_indexes().back()));
  quillmar::testing::exec_sql(*backend().core().db,
                              "PRAGMA foreign_keys = OFF; INSERT INTO asset_tags (asset_id, tag) VALUES (999999, "
                              "'wind'); PRAGMA foreign_keys = ON;");
  // SQLite keeps what ANALYZE gathers in sqlite_stat1; without the table the report adds the
  // missing statistics. quick_check still says ok, as none of the three changes harms the
  // structure of the database file.
  quillmar::testing::exec_sql(*backend().core().db, "DROP TABLE sqlite_stat1");
  const auto damaged = action(database_action::HealthReport{});
  EXPECT_THAT(damaged.message,
              ::testing::StartsWith("数据库健康检查：quick_check=ok；缺索引 1 / 孤立标签 1 / 缺少统计信息；"));
  EXPECT_TRUE(damaged.failed);

  drop_and_wait();
}

// Each database action once, in an order where every one has something to work on: its
// answer, its ordinal, and the start and finish events under its name. The file manager
// is a fake "xdg-open" on PATH, the backup folder chooser answers a folder of the home and
// the trash is a folder in the home.
TEST_F(LibraryServiceSessionTest, EachDatabaseActionOnce) {
  const auto home = std::filesystem::canonical(home_.home());
  home_.env().unset("DBUS_SESSION_BUS_ADDRESS");
  home_.env().set("PATH", (home / "bin").string() + ":/usr/bin:/bin");
  std::filesystem::create_directories(home / "bin");
  const auto opener_log = home / "opener.log";
  // The script appends each argument on a line of its own, so the log keeps the folders of earlier
  // calls too.
  quillmar::testing::write_file(home / "bin" / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opener_log.string() + "'\n");
  std::filesystem::permissions(home / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const auto backups = home / "backups";
  std::filesystem::create_directories(backups);
  platform::register_folder_chooser(
      [backups](platform::FolderChooserRequest request) { request.answer(backups.string()); });
  platform::register_trash(std::make_shared<platform::FakeTrash>(home / "trash"));
  struct Unregister {
    ~Unregister() {
      platform::register_folder_chooser({});
      platform::register_trash(nullptr);
    }
  } unregister;
  build();

  std::vector<std::string> names;
  const auto run = [&](DatabaseActionRequest request, const std::string& message_part) {
    // Ordinal and name are read first, because the request is moved into the action further down.
    const auto ordinal = database_action_ordinal(request);
    const std::string name(database_action_name(request));
    SCOPED_TRACE(name);
    names.push_back(name);
    auto outcome = action(std::move(request));
    EXPECT_THAT(outcome.message, ::testing::HasSubstr(message_part));
    EXPECT_EQ(outcome.action, ordinal);
    wait_for_post_switch_work();
    // Events pile up over the runs, so the last of each kind belongs to this action, as long as
    // actions run one at a time. The shared operation_id pairs the finish with its start.
    const auto starts = quillmar::testing::app_events("database.action.start");
    const auto finishes = quillmar::testing::app_events("database.action.finish");
    // ASSERT macros return nothing and would not compile in a lambda that returns the outcome.
    // EXPECT carries on after a failure, so the condition below keeps back() off an empty list.
    EXPECT_FALSE(starts.empty());
    EXPECT_FALSE(finishes.empty());
    if (!starts.empty() && !finishes.empty()) {
      EXPECT_EQ(quillmar::testing::event_field(starts.back(), "action"), name);
      EXPECT_EQ(quillmar::testing::event_field(finishes.back(), "action"), name);
      EXPECT_EQ(quillmar::testing::event_field(finishes.back(), "operation_id"),
                quillmar::testing::event_field(starts.back(), "operation_id"));
    }
    return outcome;
  };
  const auto current_name = [&] { return backend().core().db->current_path().stem().string(); };

  run(database_action::Create{"spare"}, "数据库已创建并切换。");
  run(database_action::Create{"second"}, "数据库已创建并切换。");
  run(database_action::Rename{"renamed"}, "数据库已重命名。");
  EXPECT_EQ(current_name(), "renamed");
  // The three are the library the backend started with, "spare", and "second" under its new name
  // "renamed".
  run(database_action::Refresh{}, "已重新读取数据库：共 3 个。");
  run(database_action::OpenDirectory{}, "数据库目录已打开。");
  const auto backed_up = run(database_action::Backup{}, "数据库备份已创建。");
  // The backup's path is whatever follows the first space of the message, so a change of that
  // wording reaches the RestoreBackup step below.
  const std::string backup_file = backed_up.message.substr(backed_up.message.find(' ') + 1);
  run(database_action::OpenBackupDirectory{backups.string()}, "已打开数据库备份文件夹。");
  run(database_action::ListBackups{backups.string()}, "数据库备份列表已刷新。");
  // Neither of the two deleted here is the open library, which is "renamed" by now.
  run(database_action::Delete{"library"}, "数据库已移到“已删除数据库”。");
  run(database_action::Delete{"spare"}, "数据库已移到“已删除数据库”。");
  const auto deleted = run(database_action::ListDeleted{}, "已删除数据库列表已刷新。");
  ASSERT_TRUE(deleted.database_entries);
  std::string deleted_library, deleted_spare;
  // An entry's name need only begin with the library's old name, so the full name is picked up
  // here for the two restores. Whatever does not begin with "library" is taken for "spare", which
  // holds while just these two are deleted.
  for (const auto& entry : *deleted.database_entries) {
    (entry.name.starts_with("library") ? deleted_library : deleted_spare) = entry.name;
  }
  run(database_action::RestoreDeleted{deleted_library}, "数据库已恢复。");
  run(database_action::RestoreDeletedSwitch{deleted_spare}, "数据库已恢复并切换。");
  EXPECT_TRUE(current_name().starts_with("spare"));
  // The backup was taken while "renamed" was open; it comes back under a new name and becomes the
  // open library.
  run(database_action::RestoreBackup{backup_file, "from-backup"}, "数据库备份已恢复为新数据库并切换。");
  EXPECT_EQ(current_name(), "from-backup");

  // Rows for the two delete actions near the end. No file a1.wav is written, as deleting from the
  // database needs just the row; a2.wav is written right before its deletion, which must move a
  // real file to the trash.
  quillmar::testing::insert_asset_row(*backend().core().db, "a1", (home / "a1.wav").string());
  quillmar::testing::insert_asset_row(*backend().core().db, "a2", (home / "a2.wav").string());
  run(database_action::RepairHealthIssues{}, "");
  run(database_action::HealthReport{}, "数据库健康检查：quick_check=ok；无异常；");
  run(database_action::Compact{}, "数据库已压缩");
  run(database_action::RebuildSearchIndex{}, "搜索索引已重建。");
  run(database_action::RestoreRecentWatcherDeletes{}, "最近 24 小时没有可恢复的监听误删素材。");
  run(database_action::ExportCsv{}, "个 CSV 文件。");
  run(database_action::ImportCsv{}, "自动备份：");
  run(database_action::DeleteAssetsFromDatabase{{(home / "a1.wav").string()}}, "已从数据库删除 1 个素材，失败 0 个。");
  quillmar::testing::write_file(home / "a2.wav", "x");
  EXPECT_TRUE(run(database_action::DeleteOriginalAssets{{(home / "a2.wav").string()}},
                  "已删除 1 个数据库记录，失败 0 个。")
                  .moved_to_trash);
  run(database_action::WriteMetadata{{}}, "已写入 0 个文件的元数据。");

  // Every kind of action came (create and delete twice); the file manager was asked for the two folders.
  std::ranges::sort(names);
  // unique drops only equal neighbours, so the sort has to come first. The 24 runs leave 22 names,
  // one for each alternative of the variant: a new kind of action fails here until it gets a run
  // above.
  names.erase(std::ranges::unique(names).begin(), names.end());
  EXPECT_EQ(names.size(), std::variant_size_v<DatabaseActionRequest>);
  // The opener is a process of its own and may write its log after the action has answered, so the
  // test waits for the folder to appear.
  EXPECT_TRUE(wait_until([&] {
    return std::filesystem::exists(opener_log) &&
           quillmar::testing::read_file(opener_log).find(backups.string()) != std::string::npos;
  }));

  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
