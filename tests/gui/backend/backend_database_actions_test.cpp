/*
 * Runs database actions through the backend and checks their answers, their UI state and the start
 * and finish events they log. The fixture replaces the desktop services. run() starts one action
 * and waits until its workers are gone, and last_events() then reads the newest pair of events, so
 * it has to be called before the next run(). ActionSequence chains the actions on one growing set
 * of libraries, where later steps use names and files left by earlier ones. The other tests each
 * start from a new fixture and cover cancelling, refusals, partly failed batches, watcher
 * restores, path refreshes, maintenance requests and unclaimed answers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "gui/backend/backend_database_actions.h"
#include "platform/folder_chooser.h"
#include "platform/trash.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
namespace act = database_action;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Fields = quillmar::testing::AppEventFields;

// The file manager is a fake "xdg-open" on PATH that logs its arguments; the folder
// chooser answers what the test set; the trash is a folder in the home.
class DatabaseActionsTest : public testing::BackendTest {
  // Lets ActionSequence, which is not derived from the fixture, call run() and last_events() and
  // set chosen_folder_.
  friend class ActionSequence;

 protected:
  // Environment, chooser and trash are put in place before build(), so the backend never starts
  // with the real ones.
  void SetUp() override {
    home_.env().unset("DBUS_SESSION_BUS_ADDRESS");
    // The fake's folder comes first, so its xdg-open is found before an installed one; the system
    // folders stay for other tools.
    home_.env().set("PATH", (home() / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(home() / "bin");
    // printf repeats its format for each argument, which gives one log line per argument, and the
    // append keeps the lines of earlier launches.
    quillmar::testing::write_file(home() / "bin" / "xdg-open",
                                       "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opener_log().string() + "'\n");
    // Without the execute bit the lookup on PATH would pass over the script.
    fs::permissions(home() / "bin" / "xdg-open", fs::perms::owner_all);
    // The callback reads chosen_folder_ when it is asked, not when it is registered, so a test can
    // set the answer at any time before its action.
    platform::register_folder_chooser([this](platform::FolderChooserRequest request) {
      prompts_.push_back(request.prompt);
      request.answer(chosen_folder_);
    });
    trash_ = std::make_shared<platform::FakeTrash>(home() / "trash");
    platform::register_trash(trash_);
    ASSERT_NO_FATAL_FAILURE(build());
  }

  // The base class tears down first, while the chooser and the trash are still registered. Both
  // registrations are then cleared, because the chooser's callback holds this and would otherwise
  // outlive the fixture.
  void TearDown() override {
    testing::BackendTest::TearDown();
    platform::register_folder_chooser({});
    platform::register_trash(nullptr);
  }

  const fs::path& home() const { return home_.home(); }
  fs::path opener_log() const { return home() / "opener.log"; }
  // A missing log means that nothing was opened yet and gives an empty list. Otherwise there is
  // one entry per argument, in launch order.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    if (!fs::exists(opener_log())) return lines;
    std::istringstream in(quillmar::testing::read_file(opener_log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs one action and waits for its answer and for every worker it started (the
  // post-switch maintenance) to end.
  DatabaseActionResult run(DatabaseActionRequest request) {
    auto rx = backend().library().spawn_database_action(std::move(request), repaint_);
    std::optional<DatabaseActionResult> answer;
    // EXPECT is used because a function that returns a value cannot use ASSERT. After a timeout
    // the code goes on and ends in the "no answer" error below.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      if (auto got = rx.try_recv()) answer.emplace(std::move(*got));
      return answer.has_value();
    }));
    // The answer can arrive before the action's workers end. Waiting for the standing count keeps
    // leftover work out of the next action and out of the event and repaint checks.
    EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
    if (!answer) return err("no answer");
    return std::move(*answer);
  }

  // The last start and finish events: the same operation id, the action's name, then the
  // start's count and the finish's fields after "duration_ms" (whose value is checked
  // for being a number and dropped).
  struct ActionEvents {
    // Kept as the event's text, so tests compare it with "1" and not with 1.
    std::string requested_count;
    Fields finish;
  };
  // Takes the last event of each kind, which belongs to the action just run only because run()
  // lets one action end before the next starts.
  ActionEvents last_events(std::string_view action) {
    const auto starts = quillmar::testing::app_events("database.action.start");
    const auto finishes = quillmar::testing::app_events("database.action.finish");
    if (starts.empty() || finishes.empty()) {
      ADD_FAILURE() << "no events";
      return {};
    }
    const Fields& start = starts.back();
    const Fields& finish = finishes.back();
    EXPECT_EQ(start.size(), 3U);
    EXPECT_GE(finish.size(), 3U);
    // The size checks above report but do not stop, so this return keeps the indexing below in
    // range.
    if (start.size() != 3 || finish.size() < 3) return {};
    EXPECT_EQ(start[0].first, "operation_id");
    // Compares name and value together, so the finish must carry the very id its start was given.
    EXPECT_EQ(finish[0], start[0]);
    EXPECT_EQ(start[1], std::make_pair(std::string("action"), std::string(action)));
    EXPECT_EQ(finish[1], start[1]);
    EXPECT_EQ(start[2].first, "requested_count");
    EXPECT_EQ(finish[2].first, "duration_ms");
    EXPECT_TRUE(std::regex_match(finish[2].second, std::regex(R"(\d+)"))) << finish[2].second;
    // Drops the three fields already checked: operation_id, action, duration_ms, status,
    // error_kind becomes status, error_kind.
    return {start[2].second, Fields(finish.begin() + 3, finish.end())};
  }

  // Empty stands for a chooser closed without a choice.
  std::optional<std::string> chosen_folder_;
  std::vector<std::string> prompts_;
  // Shared with the registration, so a test can still make a chosen path fail after the backend is
  // built.
  std::shared_ptr<platform::FakeTrash> trash_;
};

// The order of the fields is part of the expectation, since tests compare whole lists. For
// "success" the flags are all "false"; "cancelled" and "failed" each turn on their own flag only.
Fields plain_finish(std::string_view status) {
  return {{"status", std::string(status)},
          {"cancelled", status == "cancelled" ? "true" : "false"},
          {"failed", status == "failed" ? "true" : "false"},
          {"failure_report_generated", "false"},
          {"failure_report_error", "false"}};
}

// The finish of a deletion: the four counts come between the flags and the report's.
Fields deletion_finish(std::string_view status, int requested, int records, int trashed, int errors) {
  Fields fields = plain_finish(status);
  const Fields counts{{"requested_count", std::to_string(requested)},
                      {"records_affected", std::to_string(records)},
                      {"files_trashed", std::to_string(trashed)},
                      {"error_count", std::to_string(errors)}};
  // Status, cancelled and failed fill places 0 to 2, so the counts start at place 3.
  fields.insert(fields.begin() + 3, counts.begin(), counts.end());
  // The four counts push failure_report_generated from place 3 to place 7. With errors = 2 that
  // field becomes "true", while failure_report_error at place 8 stays "false".
  fields[3 + counts.size()].second = errors > 0 ? "true" : "false";  // a report for each failure
  return fields;
}

const Fields kSuccess = plain_finish("success");
// An action that ends in an error logs just these two fields, without the flags of plain_finish().
const Fields kDatabaseError{{"status", "failed"}, {"error_kind", "database"}};

// Marks the open library with a star, so one string checks both presence and state: "second*"
// matches only if second is listed and open.
std::vector<std::string> names_of(const std::vector<db::DatabaseInfoDto>& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.name + (entry.is_current ? "*" : ""));
  return names;
}

// Each action once, in an order where every one has something to work on: the message,
// whether the UI state came back, the ordinal and the two events; one step a group of
// actions.
class ActionSequence {
 public:
  explicit ActionSequence(DatabaseActionsTest& test) : t_(test), backups_(test.home() / "backups") {
    fs::create_directories(backups_);
  }

  // Starts from the fixture's open library, named library. Two creates and a rename leave library,
  // spare and renamed, with renamed open. deleted_and_restored() depends on that, because the open
  // library cannot be deleted.
  void libraries() {
    check(act::Create{"spare"}, {.message = "数据库已创建并切换。", .snapshot = true});
    auto created = check(act::Create{"second"}, {.message = "数据库已创建并切换。", .snapshot = true});
    EXPECT_THAT(names_of(created.ui_snapshot->databases), ::testing::Contains("second*"));
    check(act::Rename{"renamed"}, {.message = "数据库已重命名。", .snapshot = true});
    EXPECT_EQ(current_name(), "renamed");
    auto refreshed = check(act::Refresh{}, {.message = "已重新读取数据库：共 3 个。"});
    // Refresh hands its list back in databases and not in a UI snapshot. The ASSERT leaves this
    // method before an empty optional is read, and the calling test then stops the sequence.
    ASSERT_TRUE(refreshed.databases);
    EXPECT_THAT(names_of(*refreshed.databases), ::testing::UnorderedElementsAre("library", "spare", "renamed*"));
  }

  void backups() {
    check(act::OpenDirectory{}, {.message = "数据库目录已打开。"});
    // Has to be set before the backup runs; with no folder chosen the action would answer as
    // cancelled.
    t_.chosen_folder_ = backups_.string();
    auto backed_up = check(act::Backup{}, {.message = StartsWith("数据库备份已创建。 " + backups_.string() + "/")});
    EXPECT_THAT(t_.prompts_, ElementsAre("选择数据库备份位置"));
    EXPECT_EQ(backed_up.backup_directory, backups_.string());
    EXPECT_FALSE(backed_up.cancelled);
    // The message is a sentence, one space and the path. Cutting after the first space keeps the
    // whole path, even if the path has spaces of its own. deleted_and_restored() restores from
    // this file.
    backup_file_ = backed_up.message.substr(backed_up.message.find(' ') + 1);
    check(act::OpenBackupDirectory{backups_.string()}, {.message = "已打开数据库备份文件夹。"});
    auto backup_list = check(act::ListBackups{backups_.string()}, {.message = "数据库备份列表已刷新。"});
    ASSERT_TRUE(backup_list.database_entries);
    ASSERT_EQ(backup_list.database_entries->size(), 1U);
    EXPECT_EQ(backup_list.database_entries->front().path, backup_file_);
    // The literal pins the ordinal itself. check() compares the answer with
    // database_action_ordinal() and would not notice if both moved together.
    EXPECT_EQ(backup_list.action, 7);
  }

  // Deletes the two libraries that are not open, brings them back in the two possible ways, then
  // restores the backup. It ends with from-backup open, the name maintenance() looks for in the
  // compact message.
  void deleted_and_restored() {
    check(act::Delete{"library"}, {.message = "数据库已移到“已删除数据库”。", .snapshot = true});
    check(act::Delete{"spare"}, {.message = "数据库已移到“已删除数据库”。", .snapshot = true});
    auto deleted = check(act::ListDeleted{}, {.message = "已删除数据库列表已刷新。"});
    ASSERT_TRUE(deleted.database_entries);
    EXPECT_EQ(deleted.action, 8);
    // A deleted library is listed under its old name with a hyphen and a suffix, which the test
    // cannot know beforehand, so the full names are picked from the list by prefix.
    std::string deleted_library, deleted_spare;
    for (const auto& entry : *deleted.database_entries) {
      (entry.name.starts_with("library") ? deleted_library : deleted_spare) = entry.name;
    }
    // A missing entry leaves its string empty and stops here, before an empty name could be passed
    // to a restore.
    ASSERT_THAT(deleted_library, StartsWith("library-"));
    ASSERT_THAT(deleted_spare, StartsWith("spare-"));
    // The plain restore leaves renamed open; the switching one below opens what it restored.
    check(act::RestoreDeleted{deleted_library}, {.message = "数据库已恢复。", .snapshot = true});
    EXPECT_EQ(current_name(), "renamed");
    check(act::RestoreDeletedSwitch{deleted_spare}, {.message = "数据库已恢复并切换。", .snapshot = true});
    EXPECT_THAT(current_name(), StartsWith("spare"));
    check(act::RestoreBackup{backup_file_, "from-backup"},
          {.message = "数据库备份已恢复为新数据库并切换。", .snapshot = true});
    EXPECT_EQ(current_name(), "from-backup");
  }

  void maintenance() {
    // Only the rows exist at this point, not the files. They are the two visible assets of the
    // health report, and asset_actions() later deletes them by these paths.
    quillmar::testing::insert_asset_row(*t_.backend().core().db, "a1", (t_.home() / "a1.wav").string());
    quillmar::testing::insert_asset_row(*t_.backend().core().db, "a2", (t_.home() / "a2.wav").string());
    check(act::RepairHealthIssues{}, {.message = ::testing::Not(IsEmpty()), .snapshot = true});
    // The new library's getting-started placeholder counts among all assets, not the visible.
    check(act::HealthReport{},
          {.message = "数据库健康检查：quick_check=ok；无异常；可见素材 2；FTS 2；总素材 3。"});
    // MatchesRegex has to cover the whole message, so the message must end with the open library's
    // file name.
    check(act::Compact{},
          {.message = MatchesRegex("数据库已压缩，当前大小 .* MB。 .*from-backup\\.db"), .snapshot = true});
    check(act::RebuildSearchIndex{}, {.message = "搜索索引已重建。", .snapshot = true});
    // Neither row was removed by the watcher, so this takes the branch with nothing to restore.
    check(act::RestoreRecentWatcherDeletes{},
          {.message = "最近 24 小时没有可恢复的监听误删素材。", .snapshot = true});
    // The export has to come before the import, which looks for an export folder and fails when
    // there is none.
    check(act::ExportCsv{}, {.message = MatchesRegex("已导出 [0-9]+ 个 CSV 文件。 /.+")});
    check(act::ImportCsv{}, {.message = MatchesRegex(".+ /.+；自动备份：/.+"), .snapshot = true});
  }

  void asset_actions() {
    // Removes the record alone: one requested, one record affected, no file trashed, no error.
    auto removed = check(act::DeleteAssetsFromDatabase{{(t_.home() / "a1.wav").string()}},
                         {.message = "已从数据库删除 1 个素材，失败 0 个。",
                          .finish = deletion_finish("success", 1, 1, 0, 0),
                          .requested_count = "1"});
    EXPECT_FALSE(removed.moved_to_trash);
    // The file is created just before the action, so there is something to move and files_trashed
    // becomes 1.
    quillmar::testing::write_file(t_.home() / "a2.wav", "x");
    auto trashed = check(act::DeleteOriginalAssets{{(t_.home() / "a2.wav").string()}},
                         {.message = "已删除 1 个数据库记录，失败 0 个。",
                          .finish = deletion_finish("success", 1, 1, 1, 0),
                          .requested_count = "1"});
    EXPECT_TRUE(trashed.moved_to_trash);
    EXPECT_FALSE(fs::exists(t_.home() / "a2.wav"));
    // An empty batch is a success with a count of zero. Only deletions fill delete_outcome.
    auto written = check(act::WriteMetadata{{}}, {.message = "已写入 0 个文件的元数据。"});
    EXPECT_FALSE(written.delete_outcome);
  }

 private:
  // The defaults describe a plain success without a snapshot or requested items, so a step names
  // only what differs. A plain string as message means an exact match.
  struct Expect {
    Matcher<const std::string&> message;
    bool snapshot = false;
    Fields finish = kSuccess;
    std::string requested_count = "0";
  };

  // Runs one action and compares its answer and events with the expectation, then hands the
  // outcome back for checks that only one step needs.
  DatabaseActionOutcome check(DatabaseActionRequest request, const Expect& expect) {
    // Ordinal and name are read first, because the request is moved into run() below.
    const auto ordinal = database_action_ordinal(request);
    const std::string name(database_action_name(request));
    SCOPED_TRACE(name);
    auto result = t_.run(std::move(request));
    EXPECT_TRUE(result) << result.error();
    if (!result) return {};
    EXPECT_THAT(result->message, expect.message);
    // Checked both ways: a snapshot that was not expected fails as much as a missing one.
    EXPECT_EQ(result->ui_snapshot.has_value(), expect.snapshot);
    EXPECT_EQ(result->action, ordinal);
    const auto events = t_.last_events(name);
    EXPECT_EQ(events.requested_count, expect.requested_count);
    EXPECT_EQ(events.finish, expect.finish);
    return std::move(*result);
  }
  // The file name without its extension, so from-backup.db gives from-backup. It is read from the
  // open database and not from the action's answer.
  std::string current_name() const { return t_.backend().core().db->current_path().stem().string(); }

  DatabaseActionsTest& t_;
  fs::path backups_;
  // Set by backups() and read by deleted_and_restored().
  std::string backup_file_;
};

TEST_F(DatabaseActionsTest, EachActionAnswersItsMessageStateAndEvents) {
  ActionSequence actions(*this);
  // Each group relies on the state left by the one before, so the first fatal failure ends the
  // test instead of causing a row of misleading ones.
  ASSERT_NO_FATAL_FAILURE(actions.libraries());
  ASSERT_NO_FATAL_FAILURE(actions.backups());
  ASSERT_NO_FATAL_FAILURE(actions.deleted_and_restored());
  ASSERT_NO_FATAL_FAILURE(actions.maintenance());
  ASSERT_NO_FATAL_FAILURE(actions.asset_actions());
  // One repaint per answer at least (the event pump adds its own for progress events).
  EXPECT_GE(repaint_->immediate.load(), 25U);
}

TEST_F(DatabaseActionsTest, ClosingTheBackupChooserIsACancelledBackup) {
  chosen_folder_.reset();
  auto result = run(act::Backup{});
  // Cancelling is an answer and not an error; the cancelled flag sets it apart from a finished
  // backup.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "已取消数据库备份。");
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->failed);
  EXPECT_EQ(result->backup_directory, std::nullopt);
  EXPECT_EQ(last_events("backup").finish, plain_finish("cancelled"));
}

// A failed command answers its own text; the finish event says only that it failed, and
// the UI state is left alone.
TEST_F(DatabaseActionsTest, AFailedCommandAnswersItsTextAndAShortFinishEvent) {
  const fs::path file = home() / "not-a-folder";
  quillmar::testing::write_file(file, "x");
  // A matcher lets a case give either the full text or only a part of it.
  struct Case {
    DatabaseActionRequest request;
    Matcher<const std::string&> error;
  };
  // The cases can share one fixture because none of them may change the open library, which the
  // last check confirms.
  const std::vector<Case> cases{
      {act::Create{"library"}, "数据库已存在。"},
      {act::Rename{"   "}, HasSubstr("数据库名不能为空")},
      {act::Delete{"nowhere"}, "数据库不存在。"},
      {act::Delete{"library"}, "不能删除当前正在使用的数据库。"},
      {act::RestoreDeleted{"nowhere"}, "已删除数据库不存在。"},
      {act::RestoreDeletedSwitch{"nowhere"}, "已删除数据库不存在。"},
      {act::RestoreBackup{(home() / "missing-backup-1.db").string(), "x"}, "数据库备份不存在。"},
      {act::ListBackups{(home() / "missing").string()}, "备份文件夹不存在，请重新备份并选择位置。"},
      {act::OpenBackupDirectory{"  "}, "请先执行一次数据库备份并选择备份文件夹。"},
      {act::ImportCsv{}, "没有可导入的 CSV 导出目录。请先导出数据库为 CSV 文件。"},
  };
  for (const auto& c : cases) {
    const std::string name(database_action_name(c.request));
    SCOPED_TRACE(name);
    // The request is copied out of the const list, so the case stays whole.
    auto result = run(c.request);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), c.error);
    EXPECT_EQ(last_events(name).finish, kDatabaseError);
  }
  EXPECT_EQ(backend().core().db->current_path().stem(), "library");
}

// Only an existing folder reaches the file manager; anything else is refused with a text
// the user can act on.
TEST_F(DatabaseActionsTest, OpenBackupDirectoryOpensOnlyAnExistingFolder) {
  const fs::path file = home() / "backup.db";
  quillmar::testing::write_file(file, "x");
  // A missing path, a regular file, and a relative name that the file manager's command would read
  // as an option.
  for (const fs::path& refused : {home() / "gone", file, fs::path("--help")}) {
    auto result = run(act::OpenBackupDirectory{refused.string()});
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error(), "备份文件夹不存在，请重新备份并选择位置。");
  }
  // Checked before the good folder is tried, so the log is still missing and the last check can
  // expect exactly one line.
  EXPECT_THAT(opened(), IsEmpty());

  const fs::path folder = home() / "backups";
  fs::create_directories(folder);
  // The space and the line break around the path are trimmed: the log must show the bare folder.
  auto result = run(act::OpenBackupDirectory{" " + folder.string() + "\n"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "已打开数据库备份文件夹。");
  // The opener writes its log as a process of its own, which may happen after the action has
  // answered.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !opened().empty(); }));
  EXPECT_THAT(opened(), ElementsAre(folder.string()));
}

// Items of a batch fail one by one: the action completes, flags itself failed, and the
// failure report names them.
TEST_F(DatabaseActionsTest, BatchItemsThatFailAreCountedAndReported) {
  // Three items with three fates: kept can be trashed, gone has a row but no file, and stuck has
  // both but the fake trash refuses it.
  const fs::path kept = home() / "kept.wav";
  const fs::path gone = home() / "gone.wav";
  const fs::path stuck = home() / "stuck.wav";
  for (const auto& path : {kept, stuck}) quillmar::testing::write_file(path, "x");
  quillmar::testing::insert_asset_row(*backend().core().db, "kept", kept.string());
  quillmar::testing::insert_asset_row(*backend().core().db, "gone", gone.string());
  quillmar::testing::insert_asset_row(*backend().core().db, "stuck", stuck.string());
  trash_->fail(stuck, "busy");

  auto deleted = run(act::DeleteOriginalAssets{{kept.string(), gone.string(), stuck.string()}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->message, "已删除 1 个数据库记录，失败 2 个。");
  EXPECT_TRUE(deleted->failed);
  EXPECT_TRUE(deleted->moved_to_trash);
  ASSERT_TRUE(deleted->failure_report_path);
  EXPECT_TRUE(fs::exists(*deleted->failure_report_path));
  // Three requested, one record deleted, one file trashed and two errors, which also turns
  // failure_report_generated to "true".
  EXPECT_EQ(last_events("delete_original_assets").finish, deletion_finish("failed", 3, 1, 1, 2));

  // These paths have no row in the library, so each of the three writes fails.
  const std::vector<std::string> unknown{"/nowhere/1.wav", "/nowhere/2.wav", "/nowhere/3.wav"};
  auto written = run(act::WriteMetadata{unknown});
  ASSERT_TRUE(written) << written.error();
  EXPECT_THAT(written->message, StartsWith("元数据写入完成：成功 0，失败 3。首个错误："));
  EXPECT_TRUE(written->failed);
  EXPECT_FALSE(written->delete_outcome);
  EXPECT_TRUE(written->failure_report_path);
  EXPECT_EQ(last_events("write_metadata").requested_count, "3");
  // The extra parentheses keep the macro from splitting the list at its commas. A failed write has
  // no counts in its finish event, unlike a deletion.
  EXPECT_EQ(last_events("write_metadata").finish, (Fields{{"status", "failed"},
                                                           {"cancelled", "false"},
                                                           {"failed", "true"},
                                                           {"failure_report_generated", "true"},
                                                           {"failure_report_error", "false"}}));
}

// A write whose sounds have no field or cover in the library is no failure: it says there
// was nothing to write, makes no failure report and leaves the files as they were.
TEST_F(DatabaseActionsTest, AWriteWithNothingToWriteSaysSoAndReportsNoFailure) {
  const fs::path folder = home() / "sfx";
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (const char* name : {"plain.wav", "plain.flac"}) {
    quillmar::testing::write_file(folder / name, std::string("bytes of ") + name);
    // Column values are SQL expressions, so a text needs its own quotes, while a call such as
    // datetime('now') is given bare.
    quillmar::testing::insert_asset_row(*backend().core().db, name, (folder / name).string(),
                                        {{"filename", "'" + std::string(name) + "'"}});
    paths.push_back((folder / name).string());
  }
  auto written = run(act::WriteMetadata{paths});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->message, "没有需要写入的元数据：文件已包含素材库中的内容。");
  EXPECT_FALSE(written->failed);
  EXPECT_FALSE(written->failure_report_path);
  // The bytes written above must come back unchanged, which shows that the files were not
  // rewritten.
  EXPECT_EQ(quillmar::testing::read_file(folder / "plain.wav"), "bytes of plain.wav");
  EXPECT_EQ(quillmar::testing::read_file(folder / "plain.flac"), "bytes of plain.flac");
}

// Sounds the folder watcher removed in the last day come back when their file is there.
TEST_F(DatabaseActionsTest, WatcherRemovalsWhoseFilesAreBackAreRestored) {
  const fs::path folder = home() / "watched";
  fs::create_directories(folder);
  quillmar::testing::exec_sql(*backend().core().db,
                              "INSERT INTO watched_folders (path, enabled, status, created_at, updated_at) VALUES ('" +
                                  folder.string() + "', 1, 'active', datetime('now'), datetime('now'))");
  // Five minutes ago lies within the 24 hours the action looks back, and the source marks the
  // removal as the watcher's.
  const quillmar::testing::AssetColumns removed_by_watcher{{"deleted_at", "datetime('now', '-5 minutes')"},
                                                           {"deletion_source", "'folder_watch'"}};
  quillmar::testing::insert_asset_row(*backend().core().db, "back", (folder / "back.wav").string(), removed_by_watcher);
  quillmar::testing::insert_asset_row(*backend().core().db, "away", (folder / "away.wav").string(), removed_by_watcher);
  // The two rows differ only here: back.wav exists and away.wav does not, so one of the two is
  // restored.
  quillmar::testing::write_file(folder / "back.wav", "x");

  auto result = run(act::RestoreRecentWatcherDeletes{});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "已恢复最近 24 小时内被监听机制移除的 1 个素材。");
  EXPECT_TRUE(result->ui_snapshot);
  // The query asks for both ids, so getting back alone also proves that away is still deleted.
  EXPECT_EQ(quillmar::testing::query_rows(*backend().core().db, "SELECT id FROM assets WHERE deleted_at IS NULL AND id IN "
                                                         "('back', 'away')"),
            std::vector<std::string>{"back"});
}

// A create re-binds what hangs on the library's path; a rename keeps it (only the
// post-switch maintenance runs).
TEST_F(DatabaseActionsTest, OnlyActionsThatOpenAnotherLibraryRefreshThePathState) {
  // Counts the refresh lines that one action writes to stderr. run() returns only after the
  // workers have ended, so their output is in the captured text too.
  const auto refresh_lines = [&](DatabaseActionRequest request) {
    ::testing::internal::CaptureStderr();
    auto result = run(std::move(request));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result) << result.error();
    std::size_t count = 0;
    // The search goes on one character past each hit, so no line is counted twice and the loop
    // ends.
    for (auto at = err.find("database runtime refresh"); at != std::string::npos;
         at = err.find("database runtime refresh", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(refresh_lines(act::Create{"other"}), 1U);
  // Renames the library that was just created, so the path changes while the same library stays
  // open.
  EXPECT_EQ(refresh_lines(act::Rename{"moved"}), 0U);
  EXPECT_EQ(refresh_lines(act::Compact{}), 0U);
}

// A new library gets one maintenance pass, not one from the library's create and a
// second from the window's post-switch work.
TEST_F(DatabaseActionsTest, ACreatedLibraryAsksForOneMaintenancePass) {
  // Read after the fixture is built, so requests made during its setup are not counted; only the
  // difference matters.
  const auto before = db::detail::background_maintenance_request_count();
  auto result = run(act::Create{"fresh"});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() <= kStandingBackendWorkers; }));
  EXPECT_EQ(db::detail::background_maintenance_request_count(), before + 1);
}

TEST_F(DatabaseActionsTest, AnAnswerNobodyWaitsForIsDroppedWithoutARepaint) {
  const auto before = repaint_->immediate.load();
  const auto finished = quillmar::testing::app_events("database.action.finish").size();
  // The returned receiver is discarded and destroyed at the end of this statement, so nobody is
  // there to take the answer. run() would keep it alive.
  backend().library().spawn_database_action(act::Refresh{}, repaint_);
  ASSERT_TRUE(quillmar::testing::wait_until(
      [&] { return quillmar::testing::app_events("database.action.finish").size() > finished; }));
  // The finish event can be logged before the worker ends; waiting for the worker catches a
  // repaint that comes late.
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  EXPECT_EQ(repaint_->immediate.load(), before);
}

}  // namespace
}  // namespace quillmar::backend
