/*
 * Drives the library's database commands through an app handle and checks three things: the result
 * returned, the progress events sent, and what is left on disk. A command sends events into a
 * channel whose receiving end the fixture holds, and events() empties that channel, so each call
 * shows just what was sent since the previous one. Desktop parts are replaced: a shell script
 * named xdg-open stands for the file manager, and a registered callback stands for the folder
 * dialog. Tests therefore set up the opener or the dialog answer first, run the command, then read
 * the events.
 */
#include "core/lifecycle/database_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/folder_watch/watch_manager.h"
#include "core/runtime/app_runtime.h"
#include "platform/folder_chooser.h"
#include "tests/support/library_test.h"

namespace quillmar::database_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::read_file;
using testing::write_file;

// One progress event as the GUI receives it: phase, message, error ("-" for null),
// processed/total, finished, the reported database path.
struct SeenEvent {
  std::string task;
  std::string phase;
  std::string message;
  std::string error;
  // Progress folded into one text, such as "0/1" while running and "1/1 done" at the end.
  std::string counts;
  std::string database_path;
  bool operator==(const SeenEvent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SeenEvent; elsewhere a failed comparison would print raw bytes.
void PrintTo(const SeenEvent& e, std::ostream* os) {
  *os << "{" << e.task << ", " << e.phase << ", " << e.message << ", " << e.error << ", " << e.counts << ", "
      << e.database_path << "}";
}

// The library lives in a database folder, so the CSV export folder is "<home>/export";
// the commands get a handle with an event sink, the library and a folder watcher.
class DatabaseCommandsTest : public testing::LibraryTest {
 protected:
  DatabaseCommandsTest() : LibraryTest({.file_name = "Databases/lib.db", .empty_catalogue = true}) {}

  void SetUp() override {
    // A fatal failure in the base set-up ends this one too, so the handle is not built on a
    // library that did not open.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // Unbounded, because nothing reads while a command runs: the events wait in the channel until
    // the test asks for them.
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder()
               .event_sink(std::move(sender))
               .manage(shared_db())
               .manage(std::make_shared<FolderWatchManager>())
               .build();
    // The file manager is a fake opener on PATH; no D-Bus route is taken.
    env().unset("DBUS_SESSION_BUS_ADDRESS");
    // The fake's folder comes first, so its xdg-open wins over an installed one.
    env().set("PATH", (home() / "bin").string() + ":/usr/bin:/bin");
  }

  void TearDown() override {
    // The registered chooser outlives the fixture object; clearing it keeps one test's answer from
    // reaching the next, and BackupAsksForAFolder starts by relying on there being none.
    platform::register_folder_chooser({});
    LibraryTest::TearDown();
  }

  // A fake "xdg-open" that records its arguments, prints the given texts and exits with
  // `code`.
  void fake_opener(int code, const std::string& out = "", const std::string& err = "") const {
    const fs::path script = home() / "bin" / "xdg-open";
    // The arguments are appended to the log one per line, so a second call would add to it rather
    // than replace it. `out` and `err` are pasted in as printf format strings inside single
    // quotes: a backslash sequence such as \n is expanded when the script runs, and a quote or
    // percent sign in them would change the script.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opener_log().string() + "'\nprintf '" + out +
                           "'\nprintf '" + err + "' >&2\nexit " + std::to_string(code) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  fs::path opener_log() const { return home() / "opener.log"; }

  // A chooser dialog that answers at once.
  static void chooser_answers(platform::FolderChoice answer) {
    // The answer is captured by value and given to every request until another chooser is
    // registered. It can be an error, no folder (cancelled) or a path.
    platform::register_folder_chooser([answer](platform::FolderChooserRequest request) { request.answer(answer); });
  }

  // Takes whatever is queued without waiting, so it belongs after the command has returned. An
  // event with another name fails the test.
  std::vector<SeenEvent> events() {
    std::vector<SeenEvent> seen;
    while (auto event = events_.try_recv()) {
      EXPECT_EQ(event->name, app_runtime::EVENT_DB_MAINTENANCE_PROGRESS);
      // at() throws on an absent key, so a payload lacking one of these fields fails the test
      // instead of yielding a default.
      const auto& p = event->payload;
      seen.push_back({p.at("task").get<std::string>(), p.at("phase").get<std::string>(),
                      p.at("message").get<std::string>(),
                      p.at("error").is_null() ? "-" : p.at("error").get<std::string>(),
                      std::to_string(p.at("processed").get<int64_t>()) + "/" +
                          std::to_string(p.at("total").get<int64_t>()) + (p.at("finished").get<bool>() ? " done" : ""),
                      p.at("database_path").get<std::string>()});
    }
    return seen;
  }

  // The expected event for the fixture's own library file. The counts follow from the phase:
  // "running" gives "0/1", "finished" gives "1/1 done", and anything else, such as "error", gives
  // "0/1 done". Once a command has switched libraries, later events carry another path and have to
  // be checked field by field.
  SeenEvent event(std::string task, std::string phase, std::string message, std::string error = "-") const {
    std::string counts = phase == "running" ? "0/1" : phase == "finished" ? "1/1 done" : "0/1 done";
    return {std::move(task), std::move(phase), std::move(message), std::move(error), counts, db_path().string()};
  }

  app_runtime::AppHandle app_;
  Receiver<app_runtime::CoreEvent> events_;
};

TEST_F(DatabaseCommandsTest, CreateAndRenameAnnounceRunningThenFinishedOrError) {
  auto created = database_create(app_, "Drums");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(db().current_path(), home() / "Databases" / "Drums.db");
  // The events carry the library that was open when the command began.
  EXPECT_THAT(events(), ElementsAre(event("database_schema", "running", "正在创建并检查数据库结构..."),
                                    event("database_schema", "finished", "数据库结构检查完成。")));

  // The name is taken by now. The returned error and the event's error field are the bare cause,
  // and just the event's message puts the prefix before it, so the prefix does not appear twice.
  auto again = database_create(app_, "Drums");
  ASSERT_FALSE(again);
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].phase, "error");
  EXPECT_EQ(seen[1].error, again.error());
  EXPECT_EQ(seen[1].message, "数据库结构检查失败：" + again.error());
  EXPECT_THAT(again.error(), ::testing::Not(StartsWith("数据库结构检查失败")));

  auto renamed = database_rename(app_, "Foley");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(db().current_path(), home() / "Databases" / "Foley.db");
  seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "正在重命名并检查数据库结构...");
  // Drums was open when the rename began, so the event names the old file although the current
  // path is already Foley.db.
  EXPECT_EQ(seen[0].database_path, (home() / "Databases" / "Drums.db").string());
  EXPECT_EQ(seen[1].phase, "finished");

  // Even a name refused for its characters gets a running event first, so a listener always sees
  // the pair closed by an error here.
  auto refused = database_rename(app_, "a/b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "数据库名不能包含路径字符。");
  seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].message, "数据库结构检查失败：数据库名不能包含路径字符。");
}

// After the create, the new library gets its background pass and the folder watcher is
// brought in line with it.
TEST_F(DatabaseCommandsTest, CreateStartsMaintenanceAndRefreshesTheWatcher) {
  auto watcher = app_.state<FolderWatchManager>();
  ASSERT_FALSE(watcher->view().database_path);
  // Compared as a difference, so requests counted before the create do not matter.
  const auto requests = db::detail::background_maintenance_request_count();
  ASSERT_TRUE(database_create(app_, "Drums"));
  EXPECT_EQ(watcher->view().database_path, home() / "Databases" / "Drums.db");
  EXPECT_EQ(db::detail::background_maintenance_request_count(), requests + 1);
  // The pass runs in the background; reading the task row before it ends could find a status other
  // than "done".
  ASSERT_TRUE(db::wait_for_background_database_maintenance(std::chrono::minutes(1)));
  EXPECT_EQ(rows("SELECT status FROM database_maintenance_tasks WHERE task = 'database_optimize'"),
            std::vector<std::string>{"done"});
}

TEST_F(DatabaseCommandsTest, CommandsWithoutProgressStaySilent) {
  exec("CREATE TABLE scratch (x)");
  ASSERT_TRUE(database_create(app_, "Other"));
  // The second create moves the handle on to Third, so Other is no longer the open library when it
  // is deleted.
  ASSERT_TRUE(database_create(app_, "Third"));
  (void)events();
  auto deleted = database_delete(app_, "Other");
  ASSERT_TRUE(deleted) << deleted.error();
  auto listed = database_deleted_list(db());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  auto restored = database_restore_deleted(db(), listed->front().name);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(fs::exists(home() / "Databases" / "Other.db"));
  auto compacted = database_compact(app_);
  ASSERT_TRUE(compacted) << compacted.error();
  auto report = database_health_report(app_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->quick_check, "ok");
  auto repaired = database_repair_health_issues(app_);
  ASSERT_TRUE(repaired) << repaired.error();
  auto rebuilt = database_rebuild_search_index(app_);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  // The creates' events were drained before the delete, so an empty channel here covers everything
  // from the delete to the index rebuild.
  EXPECT_TRUE(events().empty());
}

TEST_F(DatabaseCommandsTest, CsvExportOpensTheFolderAndJudgesTheOpener) {
  struct Case {
    const char* name;
    std::optional<int> opener_exit;  // none: no opener on PATH
    // The start of the expected error, none for success. The text for a missing opener ends in a
    // colon because the cause follows it.
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"opened", 0, std::nullopt},
      {"opener fails", 4, "打开 CSV 导出目录失败。"},
      {"no opener", std::nullopt, "打开 CSV 导出目录失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder takes away the previous round's script, without which the "no opener"
    // case would still find one. Neither removal fails when there is nothing to remove.
    fs::remove_all(home() / "bin");
    fs::remove(opener_log());
    if (c.opener_exit) fake_opener(*c.opener_exit);
    auto exported = database_export_csv(app_);
    auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], event("database_csv_export", "running", "正在导出 CSV..."));
    if (!c.error) {
      ASSERT_TRUE(exported) << exported.error();
      EXPECT_EQ(seen[1], event("database_csv_export", "finished", "CSV 导出完成。"));
      // The exact match shows one call with one argument: the export folder.
      EXPECT_EQ(read_file(opener_log()), exported->export_dir + "\n");
      continue;
    }
    ASSERT_FALSE(exported);
    EXPECT_THAT(exported.error(), StartsWith(*c.error));
    // Unlike the schema commands, the export puts the same text in message and error, with no
    // added prefix.
    EXPECT_EQ(seen[1], event("database_csv_export", "error", exported.error(), exported.error()));
  }
  // The files of the failed openings stay on disk.
  std::vector<fs::path> exports;
  for (const auto& entry : fs::directory_iterator(home() / "export")) exports.push_back(entry.path());
  ASSERT_FALSE(exports.empty());
  EXPECT_TRUE(fs::exists(exports.front() / "ui_tree_state.csv"));
}

TEST_F(DatabaseCommandsTest, CsvImportReportsTheRestoreOrItsPrefixedFailure) {
  // Nothing has been exported in this home yet, so there is nothing to import.
  auto missing = database_import_csv(app_);
  ASSERT_FALSE(missing);
  EXPECT_THAT(events(), ElementsAre(event("database_csv_import", "running", "正在导入 CSV 界面和项目数据..."),
                                    event("database_csv_import", "error", "CSV 导入失败：" + missing.error(),
                                          missing.error())));

  // The export counts as failed when the opener fails, so the opener has to succeed for the ASSERT
  // below.
  fake_opener(0);
  ASSERT_TRUE(database_export_csv(app_));
  (void)events();
  auto imported = database_import_csv(app_);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_THAT(events(), ElementsAre(event("database_csv_import", "running", "正在导入 CSV 界面和项目数据..."),
                                    event("database_csv_import", "finished", "CSV 导入完成。")));
}

TEST_F(DatabaseCommandsTest, BackupAsksForAFolder) {
  auto no_dialog = database_backup(app_);
  ASSERT_FALSE(no_dialog);
  EXPECT_THAT(no_dialog.error(), StartsWith("打开目录选择器失败："));

  // No folder and a blank path both count as cancelling, which is a success with an empty path and
  // not an error.
  for (platform::FolderChoice cancelled : {platform::FolderChoice(std::nullopt),
                                           platform::FolderChoice(std::optional<std::string>("  "))}) {
    chooser_answers(cancelled);
    auto result = database_backup(app_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "已取消数据库备份。");
    EXPECT_EQ(result->path, "");
  }

  // The dialog's own error is passed on with the surrounding whitespace trimmed and no prefix.
  chooser_answers(err(" 用户界面出错 \n"));
  auto failed = database_backup(app_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "用户界面出错");

  const fs::path folder = home() / "备份";
  // The path is trimmed as well, and the test has not created this folder: the backup has to make
  // it.
  chooser_answers(std::optional<std::string>(" " + folder.string() + "\n"));
  auto backed_up = database_backup(app_);
  ASSERT_TRUE(backed_up) << backed_up.error();
  EXPECT_TRUE(fs::is_regular_file(backed_up->path));
  EXPECT_EQ(fs::path(backed_up->path).parent_path(), folder);
  auto listed = database_backup_list(app_, "  " + folder.string() + " ");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, backed_up->path);

  auto restored = database_restore_backup_path_switch(app_, backed_up->path, "Restored");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(db().current_path().filename(), "Restored.db");
  // The first read of the channel in this test, so exactly two events also means the backups and
  // the listing above sent none.
  EXPECT_THAT(events(), ElementsAre(event("database_schema", "running", "正在从备份恢复并检查数据库结构..."),
                                    event("database_schema", "finished", "数据库结构检查完成。")));
  EXPECT_TRUE(events().empty());
}

TEST_F(DatabaseCommandsTest, OpenBackupDirectoryOpensOnlyAnExistingFolder) {
  // This opener would report success, so the refusals below come from the checks on the path.
  fake_opener(0);
  write_file(home() / "a-file.db", "x");
  fs::create_directories(home() / "backups");
  struct Case {
    std::string path;
    std::string error;
  };
  // A blank path means no backup folder is known yet and gets its own words; a regular file is
  // refused just like a missing folder.
  const std::vector<Case> refused = {
      {"   ", "请先执行一次数据库备份并选择备份文件夹。"},
      {(home() / "a-file.db").string(), "备份文件夹不存在，请重新备份并选择位置。"},
      {(home() / "missing").string(), "备份文件夹不存在，请重新备份并选择位置。"},
  };
  for (const auto& c : refused) {
    auto result = database_open_backup_directory(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  auto opened = database_open_backup_directory("  " + (home() / "backups").string() + " ");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->message, "已打开数据库备份文件夹。");
  EXPECT_EQ(opened->path, (home() / "backups").string());

  auto missing = open_path((home() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法打开数据库备份文件夹：找不到该文件或文件夹。");
}

TEST_F(DatabaseCommandsTest, OpenDirectoryReportsTheOpenersOutput) {
  struct Case {
    int exit;
    // Goes through the script's printf, so the two characters \n in a case become a real line
    // break in the output.
    std::string out;
    std::string err;
    std::string error;  // empty: success
  };
  // Each stream is trimmed, then stderr is put before stdout with a space between: " out \n" and
  // "\terr " give "err out". With both empty the message ends in a full stop instead of a colon.
  const std::vector<Case> cases = {
      {0, "", "", ""},
      {3, " out \\n", "\\terr ", "打开数据库目录失败：err out"},
      {3, "only out", "", "打开数据库目录失败：only out"},
      {3, "", "", "打开数据库目录失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake_opener(c.exit, c.out, c.err);
    auto result = database_open_directory(db());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->message, "数据库目录已打开。");
      EXPECT_EQ(result->path, (home() / "Databases").string());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(DatabaseCommandsTest, SyncNeedsAStoredFolder) {
  // First nothing is stored, then a blank folder is, and both count as no folder. The cast gives
  // both list elements the type const char*; a bare nullptr would leave the list's type
  // undeducible.
  for (const char* stored : {static_cast<const char*>(nullptr), "   "}) {
    if (stored) {
      ASSERT_TRUE(db::set_db_sync_folder(db(), stored));
    }
    auto pushed = database_sync_push_with_target_name(app_, std::nullopt);
    auto pulled = database_sync_pull_with_target_name(app_, std::string("Other"));
    ASSERT_FALSE(pushed);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pushed.error(), "请先选择同步文件夹。");
    EXPECT_EQ(pulled.error(), "请先选择同步文件夹。");
  }

  chooser_answers(std::nullopt);
  auto unchanged = database_sync_choose_folder(app_);
  ASSERT_TRUE(unchanged) << unchanged.error();
  // Cancelling keeps the stored value, here the three spaces from the loop's last round, returned
  // untrimmed.
  EXPECT_EQ(unchanged->sync_folder, std::optional<std::string>("   "));

  const fs::path folder = home() / "Drive" / "Sync";
  fs::create_directories(folder);
  // The chosen path, in contrast, is trimmed before it is stored, as the status call below
  // confirms.
  chooser_answers(std::optional<std::string>(" " + folder.string() + " "));
  auto chosen = database_sync_choose_folder(app_);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->sync_folder, std::optional<std::string>(folder.string()));
  auto status = database_sync_status(app_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->sync_folder, chosen->sync_folder);

  auto pushed = database_sync_push_with_target_name(app_, std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(fs::path(pushed->path).parent_path(), folder);
  // Nothing has read the channel before this, so it covers the refused calls, the folder choice
  // and the push alike.
  EXPECT_TRUE(events().empty());
}

TEST_F(DatabaseCommandsTest, MaintenanceHandleIsTheDatabaseFolder) {
  auto handle = maintenance_app_handle(db());
  ASSERT_TRUE(handle) << handle.error();
  // The first star unwraps the result, the second reaches the path it holds.
  EXPECT_EQ(**handle, home() / "Databases");
}

}  // namespace
}  // namespace quillmar::database_commands
