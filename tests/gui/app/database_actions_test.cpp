// The library actions from the window: starting one at a time, the outcome taken into the
// state (notice, lists, snapshot, recovery list), the confirmations and prompts that lead
// to them, the recovery dialog's flows, the folder deletion and the sync with its name
// clash. The flows run against the real backend on a generated library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/ui_tree_state.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/lifecycle/sync_config.h"
#include "core/db/upgrade.h"
#include "core/sqlite/sqlite.h"
#include "gui/app/confirmations.h"
#include "gui/app/database_actions.h"
#include "gui/app/frame_dialogs.h"
#include "gui/app/list_pictures.h"
#include "gui/app/session_flush.h"
#include "gui/app/tab_database_switch.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme.h"
#include "platform/folder_chooser.h"
#include "platform/trash.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace da = backend::database_action;
namespace ca = dialogs::confirmation_action;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Rules without a library ----

TEST(DatabaseActionRules, BackupRestoreNameSuggestions) {
  // Only the name is filled in, since the rows below differ in nothing else. The other fields keep
  // their defaults.
  auto info = [](std::string name) {
    db::DatabaseInfoDto d;
    d.name = std::move(name);
    return d;
  };
  struct Case {
    const char* entry;
    std::vector<db::DatabaseInfoDto> databases;
    const char* expected;
  };
  // A run of digits after the last "-backup-" is carried into the suggestion, so
  // "a-backup-1-backup-77" gives 77 and not 1. A suffix that is empty or holds a letter, as in
  // "2025a", falls back to the bare name. In the last row the bare name is taken and so is number
  // 2, which is compared without regard to case, so the count goes on to 3.
  const Case cases[] = {
      {"Library-backup-20250101120000", {}, "restored-backup-20250101120000"},
      {"Library-backup-2025a", {}, "restored-backup"},
      {"Library-backup-", {}, "restored-backup"},
      {"plain", {}, "restored-backup"},
      {"a-backup-1-backup-77", {}, "restored-backup-77"},
      {"plain", {info("restored-backup"), info("RESTORED-BACKUP-2")}, "restored-backup-3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggest_backup_restore_name(c.entry, c.databases, 1700000000), c.expected) << c.entry;
  }
  std::vector<db::DatabaseInfoDto> all{info("restored-backup")};
  // With the bare name this takes 999 names, up to "restored-backup-999". The suggester then stops
  // counting and appends its third argument, so the expected name ends in 1700000000.
  for (int i = 2; i <= 999; ++i) all.push_back(info("restored-backup-" + std::to_string(i)));
  EXPECT_EQ(suggest_backup_restore_name("plain", all, 1700000000), "restored-backup-1700000000");
}

// The numbers are positions in the request variant, the same value that index() gives in the flow
// tests below. A change in the order of the alternatives therefore shifts these texts. 22 has no
// text and must give an empty string, not a neighbour's.
TEST(DatabaseActionRules, ProgressTextsAndWebAddresses) {
  EXPECT_EQ(database_action_progress_text(0), "正在创建数据库…");
  EXPECT_EQ(database_action_progress_text(16), "正在恢复最近 24 小时的监听误删素材…");
  EXPECT_EQ(database_action_progress_text(21), "正在将元数据写入文件…");
  EXPECT_EQ(database_action_progress_text(22), "");
  // The scheme is matched without regard to case, and spaces around the address do not disqualify
  // it.
  for (const char* yes : {"https://example.com/update", "HTTP://example.com", "  http://a.b  "}) {
    EXPECT_TRUE(is_web_address(yes)) << yes;
  }
  for (const char* no : {"file:///etc/passwd", "mailto:a@b.c", "/home/user", "javascript:alert(1)", "https://", ""}) {
    EXPECT_FALSE(is_web_address(no)) << no;
  }
  // The stored value is normally a quoted JSON string, whose quotes are taken off. A value without
  // quotes is returned as it stands.
  EXPECT_EQ(stored_backup_directory("\"/media/backups\""), "/media/backups");
  EXPECT_EQ(stored_backup_directory("/media/old store"), "/media/old store") << "a bare folder of an older store";
}

// The outcome's texts and lists, applied to a state without a library.
class LibraryActionOutcomeTest : public ::testing::Test {
 protected:
  // Builds a successful outcome with the two fields the notice needs. Tests set the failed,
  // cancelled, deletion or list fields on the returned copy.
  static backend::DatabaseActionOutcome outcome(std::uint8_t ordinal, std::string message = "完成") {
    backend::DatabaseActionOutcome o;
    o.action = ordinal;
    o.message = std::move(message);
    return o;
  }
  // Built without a backend or a library, so what a test sees comes from applying the outcome
  // alone, and an attempt to start a job must be refused.
  QuillmarApp app;
};

TEST_F(LibraryActionOutcomeTest, DeletionTextsMarksAndRefreshes) {
  app.list.selected_paths = {"/s/a.wav"};
  auto failed = outcome(19);
  // Three of five records went and two error lines came back. The notice gives both counts but
  // quotes only the first error, which keeps it to one line.
  failed.delete_outcome = backend::AssetDeleteOutcome{{"/s/x.wav: 无法删除", "/s/y.wav: 无法删除"}, 5, 3, 0};
  apply_database_action_result(app, failed);
  quillmar::app::testing::expect_notice_line(app, "✕ 删除完成：3 个记录已删除，2 个失败。/s/x.wav: 无法删除");
  // A partly failed deletion still clears the selection, because some of the selected rows no
  // longer exist. It also asks for the same two refresh passes as a full success.
  EXPECT_TRUE(app.list.selected_paths.empty());
  EXPECT_EQ(app.library.pending_refresh_passes, 2u);

  // The counter still holds 2 from the case above. Without the reset the next check could pass on
  // the old value.
  app.library.pending_refresh_passes = 0;
  auto trashed = outcome(20);
  // Here the notice has two counts, the records deleted and the original files moved to the trash,
  // which the outcome reports separately.
  trashed.moved_to_trash = true;
  trashed.delete_outcome = backend::AssetDeleteOutcome{{}, 4, 4, 4};
  apply_database_action_result(app, trashed);
  EXPECT_EQ(app.search_notice, "✓ 已删除 4 个数据库记录，其中 4 个原文件已移入系统废纸篓。");
  EXPECT_EQ(app.library.pending_refresh_passes, 2u);

  app.library.pending_refresh_passes = 0;
  // The selection is filled again because the first case emptied it. This case has to show that it
  // survives.
  app.list.selected_paths = {"/s/a.wav"};
  auto none = outcome(19);
  // No error and no deleted record: the outcome still counts as a success, but nothing changed in
  // the library, so neither the selection nor the refresh counter is touched.
  none.delete_outcome = backend::AssetDeleteOutcome{{}, 1, 0, 0};
  apply_database_action_result(app, none);
  EXPECT_EQ(app.search_notice, "✓ 已从数据库删除 0 个素材。");
  EXPECT_EQ(app.list.selected_paths.size(), 1u) << "nothing deleted keeps the selection";
  EXPECT_EQ(app.library.pending_refresh_passes, 0u);
}

TEST_F(LibraryActionOutcomeTest, MarksReportsAndPlainMessages) {
  struct Case {
    const char* name;
    backend::DatabaseActionOutcome outcome;
    const char* notice;
  };
  // Takes the outcome by value and returns the changed copy, so a row can set one field inside the
  // table's initializer.
  auto with = [](backend::DatabaseActionOutcome o, auto change) {
    change(o);
    return o;
  };
  // The mark follows the flags: a cross for failed, none for cancelled, a tick otherwise. What is
  // known about the failure report, its path or the reason it could not be written, is appended
  // after the message and does not turn the tick into a cross.
  const Case cases[] = {
      {"success", outcome(13, "已压缩"), "✓ 已压缩"},
      {"failed", with(outcome(12, "发现 2 个问题"), [](auto& o) { o.failed = true; }), "✕ 发现 2 个问题"},
      {"cancelled backup is plain", with(outcome(5, "已取消备份"), [](auto& o) { o.cancelled = true; }), "已取消备份"},
      {"report written", with(outcome(21, "写入完成"), [](auto& o) { o.failure_report_path = "/r/f.csv"; }),
       "✓ 写入完成 失败报告：/r/f.csv"},
      {"report not written",
       with(outcome(21, "写入完成"), [](auto& o) { o.failure_report_error = "磁盘已满"; }),
       "✓ 写入完成 失败报告生成失败：磁盘已满"},
  };
  for (const Case& c : cases) {
    apply_database_action_result(app, c.outcome);
    EXPECT_EQ(app.search_notice, c.notice) << c.name;
  }
}

TEST_F(LibraryActionOutcomeTest, RecoveryListsGoOnlyToTheirMode) {
  // The dialog is showing backups and waits for its list. Busy is set so that the test can tell an
  // accepted list from a dropped one.
  app.modals.recovery_dialog = dialogs::DatabaseRecoveryDialog{.deleted_mode = false, .busy = true};
  db::DatabaseInfoDto a;
  a.name = "A-backup-1";
  a.path = "/b/A-backup-1.db";
  db::DatabaseInfoDto b;
  b.name = "B-backup-2";
  b.path = "/b/B-backup-2.db";
  // Ordinal 8 carries the list of deleted libraries and 7 the list of backups. The ordinal is
  // compared with the dialog's mode, so a late answer for one view cannot fill the other.
  auto deleted_list = outcome(8);
  deleted_list.database_entries = std::vector{a};
  apply_database_action_result(app, deleted_list);
  EXPECT_TRUE(app.modals.recovery_dialog->busy) << "a list of deleted libraries for the backups view is dropped";
  EXPECT_TRUE(app.modals.recovery_dialog->entries.empty());

  // The matching list ends the wait and selects its first entry, which is identified by its path
  // and not by its name.
  auto backups = outcome(7);
  backups.database_entries = std::vector{a, b};
  apply_database_action_result(app, backups);
  ASSERT_TRUE(app.modals.recovery_dialog);
  EXPECT_FALSE(app.modals.recovery_dialog->busy);
  EXPECT_EQ(app.modals.recovery_dialog->entries.size(), 2u);
  EXPECT_EQ(app.modals.recovery_dialog->selected, "/b/A-backup-1.db");

  // The dialog still has the first backup selected from the list before. An empty list must drop
  // that selection, or a restore could be asked for an entry that is no longer shown.
  auto empty = outcome(7);
  empty.database_entries = std::vector<db::DatabaseInfoDto>{};
  apply_database_action_result(app, empty);
  EXPECT_FALSE(app.modals.recovery_dialog->selected) << "an empty list selects nothing";

  // An error carries no ordinal that could be matched with the dialog's mode. While the dialog is
  // open the text goes into it as well as to the notice line, where it gets a cross and a prefix.
  apply_database_action_result(app, err("备份文件夹不存在"));
  ASSERT_TRUE(app.modals.recovery_dialog);
  EXPECT_EQ(app.modals.recovery_dialog->error, "备份文件夹不存在");
  quillmar::app::testing::expect_notice_line(app, "✕ 数据库操作失败：备份文件夹不存在");

  // Ordinal 10 is one of the restores. Its success closes the dialog even though the dialog still
  // holds the error from the step before.
  apply_database_action_result(app, outcome(10));
  EXPECT_FALSE(app.modals.recovery_dialog) << "a restore closes the dialog";
}

// Each entry point is tried on an app without a backend. Besides the message, the state left
// behind matters: a receiver, a busy flag or a pending mark set here would never be cleared,
// because no answer can come.
TEST_F(LibraryActionOutcomeTest, WithoutABackendNothingStartsAndTheUserIsTold) {
  start_database_action(app, da::Compact{});
  EXPECT_EQ(app.search_notice, "数据库后端不可用。");
  EXPECT_FALSE(app.jobs.tab_database_action_rx);
  // Create replaces the open library, so a successful start sets database_change_pending. The
  // refused start must leave it unset.
  start_database_action(app, da::Create{"New"});
  EXPECT_FALSE(app.library.database_change_pending);

  // A folder name of spaces counts as no folder, so the backups view is refused before a backend
  // is even needed.
  app.library.last_backup_directory = "   ";
  open_database_recovery_dialog(app, false);
  EXPECT_EQ(app.search_notice, "请先备份当前数据库并选择备份文件夹。");
  EXPECT_FALSE(app.modals.recovery_dialog) << "no folder: no dialog";

  // Deleted libraries need no folder from the user, so this view does open. The missing backend
  // then shows as an error inside it.
  open_database_recovery_dialog(app, true);
  ASSERT_TRUE(app.modals.recovery_dialog);
  EXPECT_FALSE(app.modals.recovery_dialog->busy) << "no list is coming: the dialog does not wait for ever";
  EXPECT_EQ(app.modals.recovery_dialog->error, "数据库后端不可用。");

  // The two ways to start a sync word the refusal differently: the one that looks for a name clash
  // first puts a cross before the text, the direct one does not.
  start_database_sync_with_conflict_check(app, backend::SyncDirection::push);
  EXPECT_EQ(app.db_sync.status_text, "✕ 数据库后端不可用。");
  start_database_sync(app, backend::SyncDirection::pull, std::nullopt);
  EXPECT_EQ(app.db_sync.status_text, "数据库后端不可用。");

  // Confirming takes the confirmation away before the action is tried, so a failed start does not
  // leave the question on the screen.
  app.modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssetDirectory{"/s/Doors"}};
  confirm_pending_action(app);
  EXPECT_EQ(app.search_notice, "✕ 数据库后端不可用。");
  EXPECT_FALSE(app.modals.confirmation);
}

// In the flow with a backend, confirming marks the dialog busy until the restore answers. When the
// start is refused that mark must not stay, or the dialog would wait for an answer that never
// comes.
TEST_F(LibraryActionOutcomeTest, ARestoreThatCannotStartLeavesTheDialogUsable) {
  app.modals.recovery_dialog = dialogs::DatabaseRecoveryDialog{
      .entries = {{"Old", "/d/Old.db", 10, std::nullopt}}, .selected = "/d/Old.db", .deleted_mode = true};
  app.modals.confirmation = dialogs::ConfirmationDialog{.action = ca::RestoreFromRecovery{"Old", true}};
  confirm_pending_action(app);
  ASSERT_TRUE(app.modals.recovery_dialog);
  EXPECT_FALSE(app.modals.recovery_dialog->busy) << "no restore runs: the dialog does not wait for one";
  EXPECT_EQ(app.search_notice, "数据库后端不可用。");
}

// The answer to a folder deletion has its own path, separate from the numbered actions: a plain
// count on success or an error text.
TEST_F(LibraryActionOutcomeTest, FolderDeletionAnswers) {
  app.modals.deleting_directory = "/s/Doors";
  app.list.selected_paths = {"/s/Doors/a.wav"};
  // Unlike the deletion of single sounds, a count of 0 still clears the selection and asks for the
  // two refresh passes. The deleting_directory mark ends with the answer too.
  apply_folder_deletion_result(app, std::uint64_t{0});
  EXPECT_EQ(app.search_notice, "✓ 已从数据库删除文件夹中的 0 个素材。");
  EXPECT_TRUE(app.list.selected_paths.empty());
  EXPECT_EQ(app.library.pending_refresh_passes, 2u);
  EXPECT_FALSE(app.modals.deleting_directory);
  // An error gets a cross but no prefix, in contrast to the errors of the numbered actions.
  apply_folder_deletion_result(app, err("文件夹不在库中"));
  EXPECT_EQ(app.search_notice, "✕ 文件夹不在库中");
}

TEST_F(LibraryActionOutcomeTest, TextPromptsValidateAndTrim) {
  struct Case {
    const char* name;
    TextPromptKind kind;
    const char* text;
    bool stays_open;
    std::optional<std::string> error;
  };
  // An empty error in a row that stays open means that some error is required but its wording is
  // not compared. The row with the good name has to stay last, because the check after the loop
  // reads the notice it left.
  const Case cases[] = {
      {"spaces only close without effect", TextPromptKind::CreateDatabase, "   ", false, std::nullopt},
      {"a path character is refused", TextPromptKind::CreateDatabase, "Foley/Doors", true,
       "数据库名不能包含路径字符。"},
      {"a name that is only an extension", TextPromptKind::RenameDatabase, " .db ", true, std::nullopt},
      {"a good name starts the action", TextPromptKind::RenameDatabase, "  Foley  ", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the notice read after the loop can only come from the last
    // one.
    app.search_notice.reset();
    app.text_prompt = TextPrompt{c.kind, 0, "t", c.text};
    confirm_text_prompt(app);
    EXPECT_EQ(app.text_prompt.has_value(), c.stays_open) << c.name;
    if (c.stays_open) {
      // An assertion and not an expectation, because the next lines dereference the error.
      ASSERT_TRUE(app.text_prompt->error) << c.name;
      if (c.error) {
        EXPECT_EQ(*app.text_prompt->error, *c.error) << c.name;
      }
      // The text is compared with its spaces: trimming applies to the name handed on, not to what
      // the user sees in the field.
      EXPECT_EQ(app.text_prompt->text, c.text) << "the typed text is kept";
    }
  }
  EXPECT_EQ(app.search_notice, "数据库后端不可用。") << "the good name reached the starter";

  // A backup's name prompt does not start the restore. It passes the trimmed name and the backup's
  // path on to a second question, which is what the user finally confirms.
  app.text_prompt = TextPrompt{TextPromptKind::RestoreBackup, 0, "t", " restored-1 "};
  app.text_prompt->target = "/b/L-backup-1.db";
  confirm_text_prompt(app);
  ASSERT_TRUE(app.modals.confirmation);
  // Compares the whole action, so both the file to read and the name to create must have come
  // through.
  EXPECT_EQ(app.modals.confirmation->action, dialogs::ConfirmationAction(ca::RestoreBackupAsNewDatabase{
                                                 "/b/L-backup-1.db", "restored-1"}));
  EXPECT_EQ(app.modals.confirmation->confirm_label, "恢复并切换");
  EXPECT_THAT(app.modals.confirmation->message, HasSubstr("「restored-1」"));
}

// The same call leads to three results, decided by the dialog's state: a notice without a
// selection, a confirmation for a deleted library, a name prompt for a backup.
TEST_F(LibraryActionOutcomeTest, RecoverySelectionOpensTheRightQuestion) {
  activate_database_recovery_selection(app, true);
  EXPECT_EQ(app.search_notice, "请先选择要恢复的数据库。");
  // The selected path matches no entry, as can happen when a list has changed since the selection.
  // Nothing may be asked about a library that is not listed.
  app.modals.recovery_dialog = dialogs::DatabaseRecoveryDialog{
      .entries = {{"Old", "/d/Old.db", 10, std::nullopt}}, .selected = "/d/Gone.db", .deleted_mode = true};
  activate_database_recovery_selection(app, true);
  EXPECT_FALSE(app.modals.confirmation) << "a selection no entry has";

  app.modals.recovery_dialog->selected = "/d/Old.db";
  activate_database_recovery_selection(app, true);
  ASSERT_TRUE(app.modals.confirmation);
  EXPECT_EQ(app.modals.confirmation->confirm_label, "恢复并切换");
  EXPECT_EQ(app.modals.confirmation->message, "恢复数据库「Old」并切换到该数据库。是否继续？");
  // The second argument says whether to switch afterwards. The new question replaces the one still
  // open, so the label and the text must both change.
  activate_database_recovery_selection(app, false);
  EXPECT_EQ(app.modals.confirmation->confirm_label, "恢复");
  EXPECT_EQ(app.modals.confirmation->message, "恢复数据库「Old」。当前数据库不会切换。");

  // deleted_mode is left at its default here, which makes this the backups view. A backup needs a
  // name for the new library, so a prompt opens first, with the suggestion built from the digits
  // in the entry's name.
  app.modals.recovery_dialog = dialogs::DatabaseRecoveryDialog{
      .entries = {{"L-backup-20250101", "/b/L-backup-20250101.db", 10, std::nullopt}},
      .selected = "/b/L-backup-20250101.db"};
  activate_database_recovery_selection(app, true);
  ASSERT_TRUE(app.text_prompt);
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::RestoreBackup);
  EXPECT_EQ(app.text_prompt->text, "restored-backup-20250101");
  EXPECT_EQ(app.text_prompt->target, "/b/L-backup-20250101.db");
}

// ---- Flows on a real library ----

// The file manager is a fake "xdg-open" that logs its arguments; the folder chooser
// answers what the test set; the trash is a folder in the home.
class DatabaseActionsAppTest : public testing::LibraryAppTest {
 protected:
  // Sets the size of the generated library. The tests below pick sounds by position and need at
  // least the first few to exist.
  int asset_count() const override { return 40; }

  // The base goes first because it makes the fixture whose home holds the trash folder. The name
  // of the open library can only be read once make_app has run.
  void SetUp() override {
    testing::LibraryAppTest::SetUp();
    install_logging_opener();
    // The answer is given inside the call, with the value chosen_ has at that moment, so a test
    // may change it between two actions. The lambda holds this, which is why TearDown has to take
    // it out again.
    platform::register_folder_chooser([this](platform::FolderChooserRequest request) { request.answer(chosen_); });
    trash_ = std::make_shared<platform::FakeTrash>(fixture_->home().home() / "trash");
    platform::register_trash(trash_);
    make_app();
    original_ = app().library.current_database_name;
  }
  // The chooser and the trash are registered for the whole process. Left in place, the chooser
  // would call into a destroyed test object from the next test.
  void TearDown() override {
    testing::LibraryAppTest::TearDown();
    platform::register_folder_chooser({});
    platform::register_trash(nullptr);
  }


  // One turn of the window: finished jobs are taken into the state first, so the frame drawn after
  // that already shows their outcome.
  void db_frame() {
    FrameContext context{*repaint_, clock_->now()};
    poll_database_actions(app(), context);
    frame();
  }
  // Runs turns until the condition holds. It is looked at after the poll and the frame, so it sees
  // the state that turn produced.
  bool until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      // A sidebar refresh waits on the test's clock before it reads.
      advance(std::chrono::milliseconds(100));
      db_frame();
      return done();
    });
  }
  // Until no library job runs, then until the workers it started have ended.
  void finish_jobs() {
    // The sync has its own receiver and is asked for beside the library jobs. A fatal assertion
    // returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    ASSERT_TRUE(until([&] { return !database_job_running(app()) && !app().db_sync.sync_rx; }));
    // An answer can arrive while its worker is still ending. Waiting until only the standing
    // workers are left keeps one step's threads from overlapping the next step.
    ASSERT_TRUE(until([&] { return backend::live_worker_count() <= backend::kStandingBackendWorkers; }));
    frames_until_loaded();
  }

  // What the folder chooser answers. Empty stands for a chooser the user cancelled.
  std::optional<std::string> chosen_;
  std::shared_ptr<platform::FakeTrash> trash_;
  // The name of the library open at the start, for tests that leave it and come back, or delete
  // it.
  std::string original_;
};

// Runs the actions that need no confirmation one after another on the same library, and checks the
// text at the start, the text at the end and that no change of library stays pending.
TEST_F(DatabaseActionsAppTest, ActionsWithoutAQuestionReportTheirOutcome) {
  const fs::path first = fixture_->assets().front().path;
  struct Case {
    backend::DatabaseActionRequest request;
    const char* mark;
  };
  // A null mark accepts a tick or a cross, since the result of these actions depends on what they
  // find in the library and its files.
  const Case cases[] = {
      {da::Refresh{}, "✓ "},
      {da::OpenDirectory{}, "✓ "},
      {da::HealthReport{}, nullptr},
      {da::Compact{}, "✓ "},
      {da::RebuildSearchIndex{}, "✓ "},
      {da::RepairHealthIssues{}, nullptr},
      {da::RestoreRecentWatcherDeletes{}, nullptr},
      {da::ExportCsv{}, "✓ "},
      {da::WriteMetadata{{first.string()}}, nullptr},
  };
  for (const Case& c : cases) {
    const std::size_t ordinal = c.request.index();
    start_database_action(app(), c.request);
    // Nothing has been polled since the start, so the notice must still be the progress text that
    // belongs to this ordinal.
    EXPECT_EQ(app().search_notice, database_action_progress_text(ordinal)) << ordinal;
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    ASSERT_TRUE(app().search_notice) << ordinal;
    // A progress text has no mark, so requiring a tick or a cross also proves that the outcome
    // replaced it.
    if (c.mark) {
      EXPECT_THAT(*app().search_notice, StartsWith(c.mark)) << ordinal;
    } else {
      EXPECT_TRUE(app().search_notice->starts_with("✓ ") || app().search_notice->starts_with("✕ "))
          << ordinal << ": " << *app().search_notice;
    }
    quillmar::app::testing::expect_notice_drawn(app());
    EXPECT_FALSE(app().library.database_change_pending);
  }
  EXPECT_FALSE(app().library.databases.empty()) << "the refresh brought the library list";
  EXPECT_THAT(opened(), HasSubstr(fixture_->db_path().parent_path().string())) << "the library's folder was shown";
}

using quillmar::testing::has_cjk;

// In an English window each action's outcome on the notice line reads in English: the
// core's message and the window's counts translated, the paths as they are; a refusal too.
TEST_F(DatabaseActionsAppTest, OutcomesAreSaidInTheInterfaceLanguage) {
  quillmar::testing::EnglishInterface english;
  // The user's language: it stays when another library opens.
  app().settings.settings.language = "English";
  const fs::path backups = fixture_->home().home() / "Backups";
  // The folder must exist and be chosen before the backup row runs. The row after it lists the
  // same folder.
  fs::create_directories(backups);
  chosen_ = backups.string();
  struct Case {
    backend::DatabaseActionRequest request;
    const char* mark;
    // A list read for a dialog shows its outcome in the dialog and leaves the line empty.
    bool on_the_line = true;
  };
  // The rows build on each other. Creating "Rain" opens it and the rename makes it "Storm", which
  // is why a second "Storm" is refused. The backup comes before the list of backups, the export
  // before the import, and the original library is deleted while another one is open. Moving a row
  // can change what later rows see.
  const Case cases[] = {
      {da::Create{"Rain"}, "✓ "},
      {da::Rename{"Storm"}, "✓ "},
      {da::Create{"Storm"}, "✕ "},  // the name is taken
      {da::Refresh{}, "✓ "},
      {da::OpenDirectory{}, "✓ "},
      {da::Backup{}, "✓ "},
      {da::ListBackups{backups.string()}, nullptr, false},
      {da::HealthReport{}, nullptr},
      {da::Compact{}, "✓ "},
      {da::RebuildSearchIndex{}, "✓ "},
      {da::RestoreRecentWatcherDeletes{}, "✓ "},
      {da::ExportCsv{}, "✓ "},
      {da::ImportCsv{}, "✓ "},
      {da::Delete{original_}, "✓ "},
      {da::ListDeleted{}, nullptr, false},
      {da::WriteMetadata{{}}, "✓ "},
  };
  for (const Case& c : cases) {
    const std::size_t ordinal = c.request.index();
    start_database_action(app(), c.request);
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    if (!c.on_the_line) {
      // The progress text must be gone too: an empty line means no notice at all, not an old one.
      EXPECT_FALSE(app().search_notice) << ordinal << ": " << app().search_notice.value_or("");
      continue;
    }
    ASSERT_TRUE(app().search_notice) << ordinal;
    const std::string& notice = *app().search_notice;
    if (c.mark) {
      EXPECT_THAT(notice, StartsWith(c.mark)) << ordinal;
    }
    // A Chinese character here means that some part of the message, from the core or from the
    // window, reached the line untranslated.
    EXPECT_FALSE(has_cjk(notice)) << ordinal << ": " << notice;
    quillmar::app::testing::expect_notice_drawn(app());
  }
}

// After an action's outcome the search index's readiness is read on the very next frame
// (the action may have opened another library or changed this one); after a refresh of
// the library list it waits its usual half second.
TEST_F(DatabaseActionsAppTest, TheSearchIndexIsReadAgainOnTheFrameAfterAnActionsOutcome) {
  start_list_pictures(app(), {});
  // The first pump makes the first reading and stamps its time, which the loop takes as its
  // starting point.
  pump_list_pictures(app());
  ASSERT_TRUE(app().list_pictures.index_checked_at);
  // Pairs an ordinal with whether the reading is forced. 3 is the refresh of the library list,
  // which alone here keeps to the usual wait. It stands first, while little time has passed since
  // the first reading.
  const std::pair<std::uint8_t, bool> cases[] = {{3, false}, {4, true}, {0, true}};
  for (const auto& [kind, again] : cases) {
    // 100 ms is well under the half second between readings, so a new reading in this turn can
    // only come from the outcome and not from the clock.
    advance(std::chrono::milliseconds(100));
    const auto before = *app().list_pictures.index_checked_at;
    // Filled by hand so that the outcome's effect can be seen: clearing this stamp is how the
    // outcome asks for an early reading. The stamp inside list_pictures is a different one and
    // tells when the reading was made.
    app().index_checked_at = clock_->now();
    backend::DatabaseActionOutcome outcome;
    outcome.action = kind;
    outcome.message = "完成";
    apply_database_action_result(app(), outcome);
    EXPECT_EQ(app().index_checked_at.has_value(), !again) << int(kind);
    pump_list_pictures(app());
    // With a forced reading the stamp equals the present time of the test's clock. Otherwise it is
    // unchanged from before the outcome.
    EXPECT_EQ(*app().list_pictures.index_checked_at, again ? clock_->now() : before) << int(kind);
  }
}

TEST_F(DatabaseActionsAppTest, ASecondRequestWhileOneRunsIsRefusedAndGone) {
  // Opens the question for a library that does not exist. If the deletion ran after all, its
  // outcome would replace the compaction's notice.
  confirm_delete_database(app(), "Nope");
  ASSERT_TRUE(app().modals.confirmation);
  EXPECT_TRUE(app().modals.confirmation->destructive);
  // Started while the question is still open. Nothing is polled before finish_jobs, so the
  // compaction counts as running for all the requests that follow.
  start_database_action(app(), da::Compact{});
  confirm_pending_action(app());
  quillmar::app::testing::expect_notice_line(app(), "数据库操作进行中，请稍候…");
  EXPECT_FALSE(app().modals.confirmation) << "the refused confirmation is not kept for later";
  // The recovery dialog needs a list job and the switch needs a job of its own. Both must be
  // refused without leaving a dialog or a receiver behind.
  open_database_recovery_dialog(app(), true);
  EXPECT_FALSE(app().modals.recovery_dialog);
  spawn_db_switch_with_tab_action(app(), "Other", std::nullopt);
  EXPECT_FALSE(app().jobs.db_switch_rx);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_THAT(*app().search_notice, StartsWith("✓ ")) << "the notice is the compaction's, not a deletion's";
  // One more turn after the end, because a request kept back during the compaction would start
  // here.
  db_frame();
  EXPECT_FALSE(database_job_running(app())) << "nothing was queued behind it";
}

// One library's life in order: created, renamed, the original deleted, then restored and opened.
// Each step relies on the library the step before left open.
TEST_F(DatabaseActionsAppTest, CreateRenameDeleteAndRestoreALibrary) {
  prompt_create_database(app());
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->text, "New Library");
  // The spaces are there to be trimmed: the library must come out as "Rain Effects".
  app().text_prompt->text = "  Rain Effects ";
  confirm_text_prompt(app());
  EXPECT_EQ(app().search_notice, "正在创建数据库…");
  // Set from the start of the job until its outcome is applied, since the open library is about to
  // be replaced.
  EXPECT_TRUE(app().library.database_change_pending);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  EXPECT_EQ(app().library.current_database_name, "Rain Effects");
  EXPECT_FALSE(app().library.database_change_pending);

  prompt_rename_database(app());
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->text, "Rain Effects");
  app().text_prompt->text = "Rain";
  confirm_text_prompt(app());
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_EQ(app().library.current_database_name, "Rain");

  // "Rain" is open by now, so the library being deleted is not the one in use.
  confirm_delete_database(app(), original_);
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在删除数据库…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));

  open_database_recovery_dialog(app(), true);
  ASSERT_TRUE(app().modals.recovery_dialog);
  // The dialog opens at once and stays busy until its list arrives with a later poll.
  EXPECT_TRUE(app().modals.recovery_dialog->busy);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_TRUE(app().modals.recovery_dialog);
  ASSERT_EQ(app().modals.recovery_dialog->entries.size(), 1u);
  EXPECT_THAT(app().modals.recovery_dialog->entries[0].name, StartsWith(original_ + "-"))
      << "deleted libraries are kept under a stamped name";
  // No entry was clicked: the arriving list selected its first entry, and that is the one
  // restored.
  activate_database_recovery_selection(app(), true);
  ASSERT_TRUE(app().modals.confirmation);
  confirm_pending_action(app());
  // The dialog stays open and busy while the restore runs. Only the outcome closes it.
  EXPECT_TRUE(app().modals.recovery_dialog->busy);
  EXPECT_EQ(app().search_notice, "正在恢复并切换数据库…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_FALSE(app().modals.recovery_dialog) << "the restore closed the dialog";
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  // Only the beginning is compared, because the restored library need not get back exactly the
  // name it had.
  EXPECT_THAT(app().library.current_database_name, StartsWith(original_)) << "switched to the restored library";
  EXPECT_FALSE(app().library.database_change_pending);
}

TEST_F(DatabaseActionsAppTest, ImportStateRestoreWithoutSwitchingAndTheBackupFolder) {
  // Written first so that the import below has a state file to read.
  start_database_action(app(), da::ExportCsv{});
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  confirm_import_database_csv(app());
  ASSERT_TRUE(app().modals.confirmation);
  // An import asks before it runs, but it is not styled as destructive the way a deletion is.
  EXPECT_FALSE(app().modals.confirmation->destructive);
  EXPECT_EQ(app().modals.confirmation->confirm_label, "继续导入");
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在导入状态 CSV…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_TRUE(app().search_notice->starts_with("✓ ") || app().search_notice->starts_with("✕ "))
      << *app().search_notice;

  // A second library, deleted, then restored without leaving the open one.
  start_database_action(app(), da::Create{"Spare"});
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  // Creating "Spare" opened it. The test goes back to the original library first, so that the
  // deletion and the restore concern a library that is not open.
  spawn_db_switch_with_tab_action(app(), original_, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_EQ(app().library.current_database_name, original_);
  confirm_delete_database(app(), "Spare");
  confirm_pending_action(app());
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  open_database_recovery_dialog(app(), true);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_TRUE(app().modals.recovery_dialog);
  ASSERT_FALSE(app().modals.recovery_dialog->entries.empty());
  // False asks for a restore without a switch. The check that follows is that the open library's
  // name has not moved.
  activate_database_recovery_selection(app(), false);
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在恢复已删除数据库…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  EXPECT_EQ(app().library.current_database_name, original_) << "restored without switching";
  EXPECT_FALSE(app().modals.recovery_dialog);

  const fs::path folder = fixture_->home().home() / "Backups";
  fs::create_directories(folder);
  start_database_action(app(), da::OpenBackupDirectory{folder.string()});
  EXPECT_EQ(app().search_notice, "正在打开备份文件夹…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  // The opener is a separate program, so its log line may come later than the end of the job that
  // launched it.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return opened().find(folder.string()) != std::string::npos; }))
      << opened();
}

TEST_F(DatabaseActionsAppTest, BackUpAndRestoreABackupAsANewLibrary) {
  // An empty answer cancels the chooser. The backup then ends without a tick and no folder is
  // remembered.
  chosen_.reset();
  start_database_action(app(), da::Backup{});
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_TRUE(app().search_notice);
  EXPECT_FALSE(app().search_notice->starts_with("✓ ")) << "a cancelled chooser is shown plain: " << *app().search_notice;
  EXPECT_TRUE(app().library.last_backup_directory.empty());

  const fs::path folder = fixture_->home().home() / "Backups";
  fs::create_directories(folder);
  chosen_ = folder.string();
  start_database_action(app(), da::Backup{});
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  // The folder is kept twice: in the state for this session and in the library's stored state for
  // the next one. The second check reads the stored value back through the same function the rules
  // test covers.
  EXPECT_EQ(app().library.last_backup_directory, folder.string());
  auto stored = db::get_ui_tree_state(*fixture_->db(), "database-last-backup-directory");
  // The read can fail, and a successful read can find no value. Both must be ruled out before the
  // double dereference below.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(stored_backup_directory(**stored), folder.string()) << "the folder is remembered for the next start";

  open_database_recovery_dialog(app(), false);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_TRUE(app().modals.recovery_dialog);
  // Exactly one entry, so the cancelled attempt left no file in the folder.
  ASSERT_EQ(app().modals.recovery_dialog->entries.size(), 1u);
  activate_database_recovery_selection(app(), true);
  ASSERT_TRUE(app().text_prompt);
  // Copied before the prompt is confirmed, because confirming closes the prompt that holds it. The
  // name is needed again for the last check.
  const std::string name = app().text_prompt->text;
  EXPECT_THAT(name, StartsWith("restored-backup"));
  confirm_text_prompt(app());
  ASSERT_TRUE(app().modals.confirmation);
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在恢复数据库备份…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_FALSE(app().modals.recovery_dialog);
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  EXPECT_EQ(app().library.current_database_name, name);
}

// Three deletions on one library: a record alone, a record together with its file, and a folder.
// Each takes a different sound, so an earlier step cannot have removed what a later one needs.
TEST_F(DatabaseActionsAppTest, DeletingSoundsAndAFolder) {
  const auto& assets = fixture_->assets();
  ASSERT_GE(assets.size(), 4u);
  app().list.selected_paths = {assets[0].path};
  app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssets{{assets[0].path}, false}};
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在从数据库删除素材…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_EQ(app().search_notice, "✓ 已从数据库删除 1 个素材。");
  EXPECT_TRUE(app().list.selected_paths.empty());

  // Puts a file at the sound's path, so that there is an original to move. The stream is a
  // temporary and closes at the end of its statement, before the deletion starts.
  fs::create_directories(fs::path(assets[1].path).parent_path());
  std::ofstream(assets[1].path) << "RIFF";
  // True asks for the file to go to the trash as well. The notice then counts records and files
  // separately.
  app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssets{{assets[1].path}, true}};
  confirm_pending_action(app());
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_EQ(app().search_notice, "✓ 已删除 1 个数据库记录，其中 1 个原文件已移入系统废纸篓。");

  const std::string folder = fs::path(assets[2].path).parent_path().string();
  app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssetDirectory{folder}};
  confirm_pending_action(app());
  EXPECT_EQ(app().search_notice, "正在删除文件夹数据…");
  EXPECT_EQ(app().modals.deleting_directory, folder);
  // The first folder deletion has not been polled yet and still counts as running. If the second
  // one were accepted, deleting_directory would change and the first answer would be credited to
  // the wrong folder.
  app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssetDirectory{"/elsewhere"}};
  confirm_pending_action(app());
  EXPECT_EQ(app().modals.deleting_directory, folder) << "a second folder deletion is ignored while one runs";
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  // Only the start of the text is compared, because the number depends on how many generated
  // sounds share the folder and on the two deletions above.
  EXPECT_THAT(*app().search_notice, StartsWith("✓ 已从数据库删除文件夹中的 "));
  EXPECT_FALSE(app().modals.deleting_directory);
}

// Delete from Library (Keep Files): the loaded sound taken out of the library leaves the
// player (its waveform, its length, what Play would play); another sound's removal leaves
// it be.
TEST_F(DatabaseActionsAppTest, DeletingTheLoadedSoundFromTheLibraryEmptiesThePlayer) {
  const auto& assets = fixture_->assets();
  ASSERT_GE(assets.size(), 3u);
  struct Case {
    const char* name;
    std::string removed;
    bool emptied;
  };
  const std::string loaded = assets[0].path;
  // The unrelated sound goes first. Both rounds use the same loaded sound, which must still be in
  // the library for the second one.
  const Case cases[] = {
      {"another sound", assets[1].path, false},
      {"the loaded sound", loaded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The player is filled by hand, without playing anything. It is filled again each round, so
    // the second round does not depend on what the first left.
    auto& t = app().player.transport;
    t.loaded_path = t.requested_path = loaded;
    t.duration_seconds = 57;
    app().player.player_waveform.emplace(loaded, waveform::WaveformPeaks{});
    app().list.selected_paths = {c.removed};
    app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::DeleteAssets{{c.removed}, false}};
    confirm_pending_action(app());
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    EXPECT_EQ(app().search_notice, "✓ 已从数据库删除 1 个素材。");
    // The path loaded and the path requested are checked apart: a request left behind would let
    // Play bring the removed sound back.
    EXPECT_EQ(t.loaded_path.has_value(), !c.emptied);
    EXPECT_EQ(t.requested_path.has_value(), !c.emptied);
    EXPECT_EQ(app().player.player_waveform.has_value(), !c.emptied);
    EXPECT_EQ(t.duration_seconds, c.emptied ? 0 : 57);
  }
}

TEST_F(DatabaseActionsAppTest, OnlyWebAddressesAreOpened) {
  // The address that may be opened comes last, so the log also covers the two before it: one line
  // in it means neither of them was passed on.
  for (const char* url : {"file:///etc/passwd", "/etc", "https://example.com/notes"}) {
    app().modals.confirmation = dialogs::ConfirmationDialog{.action = ca::OpenUrl{url}};
    confirm_pending_action(app());
  }
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://example.com/notes\n");
}

// Covers the clash check from an unset folder through a first push to both answers. The order
// matters, since the clash exists only because the first push left a bundle in the folder.
TEST_F(DatabaseActionsAppTest, SyncWithANameClashKeepsBothOrReplaces) {
  start_database_sync_with_conflict_check(app(), backend::SyncDirection::push);
  EXPECT_EQ(app().db_sync.status_text, "✕ 请先选择同步文件夹。");

  const fs::path folder = fixture_->home().home() / "Sync";
  fs::create_directories(folder);
  // The folder is stored in the library itself, where the check looks it up.
  ASSERT_TRUE(db::set_sync_folder(*fixture_->db(), folder.string()));
  // The folder is still empty, so no name can clash and the push starts at once without a
  // question.
  start_database_sync_with_conflict_check(app(), backend::SyncDirection::push);
  EXPECT_EQ(app().db_sync.status_text, "正在同步…");
  EXPECT_FALSE(app().db_sync.pending_conflict);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_TRUE(app().db_sync.status_text);
  EXPECT_NE(app().db_sync.status_text, "正在同步…");

  start_database_sync_with_conflict_check(app(), backend::SyncDirection::push);
  ASSERT_TRUE(app().db_sync.pending_conflict) << "the first push left a library of that name in the folder";
  EXPECT_EQ(app().db_sync.pending_conflict->name, app().library.current_database_name);
  EXPECT_TRUE(app().db_sync.pending_conflict->data_drive());
  EXPECT_FALSE(app().db_sync.sync_rx) << "nothing starts before the user chose";

  // The new name is the library's name with " (2)" added, and the sync starts with it straight
  // away, without a second question.
  resolve_database_sync_keep_both(app());
  EXPECT_FALSE(app().db_sync.pending_conflict);
  EXPECT_EQ(app().db_sync.status_text, "正在同步…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_TRUE(db::sync_bundle_name_exists(folder, app().library.current_database_name + " (2)"))
      << "kept both: the push went under a new name";

  // The bundle under the original name is still in the folder after keeping both, so the same push
  // clashes again and the other answer can be tried.
  start_database_sync_with_conflict_check(app(), backend::SyncDirection::push);
  ASSERT_TRUE(app().db_sync.pending_conflict);
  // Replacing is the plain start with no other name given. It goes past the clash check, which
  // would only ask again.
  start_database_sync(app(), app().db_sync.pending_conflict->direction, std::nullopt);
  EXPECT_FALSE(app().db_sync.pending_conflict) << "replacing consumes the clash";
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
}

TEST_F(DatabaseActionsAppTest, SwitchingToAnOldLibraryUpgradesItBehindTheOverlay) {
  // Put beside the open library, so that the switch can find it by its name alone.
  const fs::path legacy = fixture_->db_path().parent_path() / "legacy.db";
  {
    // The connection lives only in this block. It is closed before the switch opens and upgrades
    // the same file.
    auto conn = db::Connection::open(legacy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(quillmar::testing::create_oldest_library_shape(*conn));
    ASSERT_TRUE(quillmar::testing::fill_oldest_library(*conn, 30));
  }
  spawn_db_switch_with_tab_action(app(), "legacy", std::nullopt);
  EXPECT_EQ(app().search_notice, "正在加载库「legacy」…");
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  EXPECT_EQ(app().library.current_database_name, "legacy");
  EXPECT_THAT(*app().search_notice, StartsWith("✓ "));
  // The plan is read from the file itself and not from the app's state, so it shows that the
  // upgrade was really written.
  auto plan = db::database_upgrade_plan_for_path(legacy);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade) << "the switch upgraded the old library";
}

// The interface language, theme and text size are the user's, not a library's: a library
// created with them in use starts with them, and a switch to a library that stored others
// keeps them.
TEST_F(DatabaseActionsAppTest, ANewLibraryAndASwitchKeepTheLanguageThemeAndTextSize) {
  // Points the app's config folder into the test's home, away from the user's own.
  app().ui_state.config_dir = fixture_->home().home() / "config" / "quillmar";
  // Does what a choice in the settings does: changes the values, changes the language of the
  // window, and marks the settings as unsaved so that they are written to the library being left.
  const auto choose = [&](const char* language, const char* code, const char* theme, std::uint64_t size) {
    auto& settings = app().settings.settings;
    settings.language = language;
    settings.theme_preset = theme;
    settings.font_size = size;
    i18n::set_language(code);
    mark_ui_key_dirty(app(), sidebar_tree::APP_SETTINGS_KEY);
  };
  // Looks at the settings and at the language actually in use, since one could be carried over
  // without the other.
  const auto expect_in_use = [&](const char* language, const char* code, const char* theme, std::uint64_t size,
                                 const char* when) {
    const auto& settings = app().settings.settings;
    EXPECT_EQ(settings.language, language) << when;
    EXPECT_EQ(i18n::current_language(), code) << when;
    EXPECT_EQ(settings.theme_preset, theme) << when;
    EXPECT_EQ(settings.font_size, size) << when;
  };
  choose("English", "en", "石灰蓝", 2);
  start_database_action(app(), da::Create{"Rain"});
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_EQ(app().library.current_database_name, "Rain");
  expect_in_use("English", "en", "石灰蓝", 2, "in the created library");

  // The original library stored English; the user meanwhile chose Japanese.
  choose("日本語", "ja", "晨雾", 0);
  spawn_db_switch_with_tab_action(app(), original_, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(finish_jobs());
  ASSERT_EQ(app().library.current_database_name, original_);
  expect_in_use("日本語", "ja", "晨雾", 0, "after the switch");
  // The language belongs to the whole process, so it is set back for the tests that follow.
  i18n::set_language("zh");
}

// Another library opened (made new, or switched to) shows no trace of the old one's sound in
// the player: nothing loaded, no time, no edit points, no waveform. A rename keeps the
// library, and the sound with it.
TEST_F(DatabaseActionsAppTest, ANewLibraryAndASwitchEmptyThePlayerOfTheOldLibrarysSound) {
  const std::string sound = fs::path(fixture_->assets().front().path).string();
  struct Step {
    const char* name;
    std::function<void()> run;
    bool emptied;
  };
  // The steps run in this order on one app: the rename applies to the "Rain" just created, and the
  // switch then leaves it for the original library.
  const Step steps[] = {
      {"a new library", [&] { start_database_action(app(), da::Create{"Rain"}); }, true},
      {"a rename", [&] { start_database_action(app(), da::Rename{"Storm"}); }, false},
      {"a switch", [&] { spawn_db_switch_with_tab_action(app(), original_, std::nullopt); }, true},
  };
  for (const Step& step : steps) {
    auto& t = app().player.transport;
    // Filled again before each step, because a step that opens another library empties it. The
    // values are nonzero so that a reset to 0 can be seen.
    t.loaded_path = t.requested_path = sound;
    t.duration_seconds = 57;
    t.playhead_seconds = 12;
    t.in_point = 2.0;
    app().player.player_waveform.emplace(sound, waveform::WaveformPeaks{});
    step.run();
    ASSERT_NO_FATAL_FAILURE(finish_jobs());
    // A rename keeps the library, so the sound and its length must still be there. The checks
    // after this branch are for steps that open another library.
    if (!step.emptied) {
      EXPECT_EQ(t.loaded_path, sound) << step.name;
      EXPECT_EQ(t.duration_seconds, 57) << step.name;
      continue;
    }
    EXPECT_FALSE(t.loaded_path) << step.name;
    EXPECT_FALSE(t.requested_path) << step.name;
    EXPECT_FALSE(t.pending_load_path) << step.name;
    EXPECT_EQ(t.duration_seconds, 0) << step.name << ": the old sound's length";
    EXPECT_EQ(t.playhead_seconds, 0) << step.name;
    EXPECT_FALSE(t.in_point) << step.name;
    EXPECT_FALSE(app().player.player_waveform) << step.name;
  }
}

// A switch whose library could not take its unsaved UI state does not happen: the open
// library stays, the keys stay marked for it, and the notice says why.
TEST_F(DatabaseActionsAppTest, ASwitchWhoseSaveFailsKeepsTheLibraryAndItsUnsavedKeys) {
  // Gives the key marked below a value to save.
  app().settings.shortcuts = shortcuts::ShortcutSettings::defaults();
  // An unsaved key makes the switch write to the open library before it leaves, and that write is
  // what fails here.
  mark_ui_key_dirty(app(), "shortcut-settings");
  // The library refuses writes of its UI keys.
  ASSERT_TRUE(fixture_->db()->with_connection([](const db::Connection& conn) -> Result<void> {
    return conn.exec(
        "CREATE TRIGGER refuse_ui_writes BEFORE INSERT ON ui_tree_state "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
        "CREATE TRIGGER refuse_ui_updates BEFORE UPDATE ON ui_tree_state "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }));
  spawn_db_switch_with_tab_action(app(), "Elsewhere", std::nullopt);
  // The save is tried before the job starts. A failure therefore leaves no receiver and no pending
  // change that would have to be undone.
  EXPECT_FALSE(app().jobs.db_switch_rx) << "no switch started";
  EXPECT_FALSE(app().library.database_change_pending);
  EXPECT_EQ(app().library.current_database_name, original_);
  // The key must stay marked. If the mark were lost, the change would never be written although
  // the library is still open.
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("shortcut-settings"));
  EXPECT_TRUE(app().ui_state.ui_dirty_since) << "the writer tries again";
  ASSERT_TRUE(app().search_notice);
  EXPECT_THAT(*app().search_notice, StartsWith("✕ 界面状态未能保存，库未更换："));
  EXPECT_THAT(*app().search_notice, HasSubstr("disk is full"));

  // Creating a library also replaces the open one, so it has to pass the same save first and is
  // stopped in the same way.
  start_database_action(app(), da::Create{"Rain"});
  EXPECT_FALSE(app().jobs.tab_database_action_rx) << "nor does a library action that replaces the open one";
  EXPECT_FALSE(app().library.database_change_pending);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("shortcut-settings"));
}

TEST_F(LibraryActionOutcomeTest, TheUpgradeOfASwitchIsDrawnOverTheWindow) {
  i18n::set_language("en");
  // The state of a running upgrade is made by hand, so one frame can be checked without a library
  // to upgrade.
  DatabaseSwitchUpgradeRuntime upgrade;
  upgrade.plan.estimated_minutes = 2;
  upgrade.progress.phase = "migrating";
  upgrade.progress.message = "Copying rows";
  // The percentage drawn is this displayed value, which is kept apart from the progress the
  // upgrade reports.
  upgrade.displayed_percent = 42;
  upgrade.started_at = std::chrono::steady_clock::now();
  app.switching.db_switch_upgrade = std::move(upgrade);
  quillmar::testing::FrameHarness harness(
      quillmar::testing::HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}});
  auto repaint = std::make_shared<backend::testing::FakeRepaint>();
  const auto frame = harness.draw<int>(
      [&](int, int&) {
        FrameContext context{*repaint, std::chrono::steady_clock::now()};
        draw_switch_upgrade_step(app, context);
      },
      0);
  // Set back right after the drawing. The frame has already kept its texts, so the checks below
  // still find the English ones.
  i18n::set_language("zh");
  EXPECT_NE(frame.text("Database Upgrade"), nullptr) << frame.all_text();
  EXPECT_NE(frame.text("42%"), nullptr) << frame.all_text();
  EXPECT_NE(frame.text("Copying rows"), nullptr);
  EXPECT_EQ(repaint->last_delay_ms.load(), 100) << "the overlay asks for a frame every 100 ms";
}

// The steps read the dialogs' state, draw, and write the user's answer back into it. The test
// feeds clicks and keys in and looks at the state, without a backend.
TEST_F(LibraryActionOutcomeTest, TheFrameStepsCarryTheDialogsAnswersOut) {
  i18n::set_language("en");
  app.theme.theme = theme::Theme::load();
  quillmar::testing::FrameHarness harness(
      quillmar::testing::HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}});
  auto repaint = std::make_shared<backend::testing::FakeRepaint>();
  // Draws one frame with all five steps, as the window does with its open dialogs, and plays the
  // script's input into it. Several dialogs can be open at once, so the steps also show how they
  // give way to each other.
  auto steps = [&](const quillmar::testing::Script& script = {}) {
    return harness.draw<int>(
        [&](int, int&) {
          FrameContext context{*repaint, std::chrono::steady_clock::now()};
          draw_recovery_dialog_step(app, context);
          draw_text_prompt_step(app, context);
          draw_deletion_progress_or_confirmation_step(app, context);
          draw_notice_step(app, context);
          draw_sync_conflict_step(app, context);
        },
        0, script);
  };
  prompt_create_database(app);
  // A frame without input, so that the prompt is already up when the typing arrives.
  steps();
  steps(quillmar::testing::Script().type("Rain"));
  ASSERT_TRUE(app.text_prompt);
  EXPECT_EQ(app.text_prompt->text, "Rain") << "the typed text is the prompt's";
  steps(quillmar::testing::Script().key(ImGuiKey_Escape));
  EXPECT_FALSE(app.text_prompt);

  // No entry is selected at first. The click below has to write the path into the state.
  app.modals.recovery_dialog = dialogs::DatabaseRecoveryDialog{
      .entries = {{"Rain", "/d/Rain.db", 10, std::nullopt}}, .deleted_mode = true};
  const auto shown = steps();
  const auto* entry = shown.item("Rain");
  ASSERT_NE(entry, nullptr) << shown.all_text();
  steps(quillmar::testing::Script().click(entry->rect.centre()));
  EXPECT_EQ(app.modals.recovery_dialog->selected, "/d/Rain.db");
  // Drawn again after the click, so the button is looked up in a frame that already knows the
  // selection.
  const auto selected = steps();
  const auto* restore = selected.item("Restore");
  ASSERT_NE(restore, nullptr);
  steps(quillmar::testing::Script().click(restore->rect.centre()));
  ASSERT_TRUE(app.modals.confirmation) << "the restore asks first";
  EXPECT_TRUE(app.modals.recovery_dialog) << "and the dialog stays beneath";
  // Two dialogs are open, and one key press may close only the upper one. Otherwise cancelling the
  // question would also lose the list beneath it.
  steps(quillmar::testing::Script().key(ImGuiKey_Escape));
  EXPECT_FALSE(app.modals.confirmation) << "Escape cancels only the confirmation";
  EXPECT_TRUE(app.modals.recovery_dialog);

  app.modals.recovery_dialog.reset();
  confirm_delete_database(app, "Old");
  // The sending end stays in scope and sends nothing, so the deletion counts as running for as
  // long as the receiver is stored.
  auto [tx, rx] = backend::answer_once<Result<std::uint64_t>>();
  app.jobs.db_action_rx = std::move(rx);
  app.modals.deleting_directory = "/s/Doors";
  const auto deleting = steps();
  EXPECT_EQ(deleting.item("Delete"), nullptr) << "the deletion's progress hides the confirmation";
  EXPECT_NE(deleting.all_text().find("/s/Doors"), std::string::npos) << deleting.all_text();
  // Removing the receiver alone ends the progress display, although deleting_directory is still
  // set. The running job decides what is drawn, and the folder name is just its text.
  app.jobs.db_action_rx.reset();
  EXPECT_NE(steps().item("Delete"), nullptr) << "and it shows again when the deletion ends";

  app.modals.confirmation.reset();
  app.db_sync.pending_conflict = dialogs::SyncNameConflict{"Library", backend::SyncDirection::pull};
  const auto conflict = steps();
  const auto* stop = conflict.item("Stop");
  ASSERT_NE(stop, nullptr) << conflict.all_text();
  steps(quillmar::testing::Script().click(stop->rect.centre()));
  EXPECT_FALSE(app.db_sync.pending_conflict);
  EXPECT_FALSE(app.db_sync.sync_rx) << "stopping syncs nothing";

  // The dialogs have been answered or cleared by now. The folder name left in deleting_directory
  // does not count as an open dialog.
  EXPECT_FALSE(library_modal_up(app));
  // Static, because the two callbacks capture nothing and so could not reach ordinary local
  // counters.
  static int ignored = 0;
  static int synced = 0;
  const FolderWatchPromptActions actions{[](QuillmarApp&) { ++ignored; }, [](QuillmarApp&) { ++synced; }};
  auto prompt = [&](const quillmar::testing::Script& script = {}) {
    return harness.draw<int>([&](int, int&) { draw_folder_watch_prompt_step(app, 3, actions); }, 0, script);
  };
  const auto* sync = prompt().item("Sync Now");
  ASSERT_NE(sync, nullptr);
  prompt(quillmar::testing::Script().click(sync->rect.centre()));
  // Escape counts as ignoring the prompt. The counters show that the click and the key each called
  // their own action exactly once.
  prompt(quillmar::testing::Script().key(ImGuiKey_Escape));
  EXPECT_EQ(synced, 1);
  EXPECT_EQ(ignored, 1);
  // A plain notice counts as an open dialog too, just like one that asks a question.
  app.modals.notice = dialogs::NoticeDialog{"t", "m", "b"};
  EXPECT_TRUE(library_modal_up(app));
  i18n::set_language("zh");
}

}  // namespace
}  // namespace quillmar::app
