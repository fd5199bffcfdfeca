// What start-up and a library change tell through the action notices, and what their
// buttons do: a window without a library says which library could not be opened, why, and
// offers the libraries beside it, a retry and a new library elsewhere, and imports nothing;
// a start-up that fell back to an empty library names the library and where its original
// is kept, holds imports back and opens the library list; an import the last program did
// not finish is reported with its folders, imported again or dismissed; a waveform cache
// that cannot be opened is told once per library.
#include "gui/app/action_notices.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/annotations/ui_tree_state.h"
#include "core/catalogue/import_runs.h"
#include "core/db/app_db.h"
#include "core/db/migrations.h"
#include "core/waveform_cache/waveform_cache.h"
#include "gui/app/import_flow.h"
#include "gui/app/results_list.h"
#include "gui/app/startup.h"
#include "gui/app/startup_notices.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/tooltip_lines.h"
#include "tests/support/test_env.h"
#include "tests/support/unremovable_dir.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace na = dialogs::notice_action;
using quillmar::testing::write_file;

class ActionNoticesTest : public backend::testing::BackendTest {
 protected:
  // A start-up context over this home whose backend is `make`.
  StartupContext context(std::function<Result<std::unique_ptr<backend::Backend>>()> make) {
    StartupContext built;
    built.clock = clock_;
    built.repaint = repaint_;
    built.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    built.config_dir = [this] { return std::optional(home_.home() / "config" / "quillmar"); };
    built.make_backend = std::move(make);
    return built;
  }

  // A backend over the start-up library with `prepare` run on its library first.
  std::function<Result<std::unique_ptr<backend::Backend>>()> backend_with(std::function<void(db::AppDb&)> prepare) {
    return [this, prepare = std::move(prepare)]() -> Result<std::unique_ptr<backend::Backend>> {
      auto made = backend::Backend::create(default_options());
      if (made && prepare) prepare(*(*made)->core().db);
      return made;
    };
  }

  // The interface in English from the library's settings, so the harness reads the texts.
  static void english_settings(db::AppDb& db) {
    ASSERT_TRUE(db::set_ui_tree_state(db, "app-settings", R"({"language":"English"})"));
  }

  void TearDown() override {
    app_.reset();
    i18n::set_language("zh");
    EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  }

  quillmar::testing::Frame<int> draw_step(const quillmar::testing::Script& script = {}) {
    return harness_.draw<int>(
        [&](int, int&) {
          FrameContext frame{*repaint_, clock_->now()};
          draw_action_notice_step(*app_, frame);
        },
        0, script);
  }

  const dialogs::ActionNotice& shown() {
    const dialogs::ActionNotice* notice = shown_action_notice(*app_);
    EXPECT_NE(notice, nullptr);
    static const dialogs::ActionNotice none;
    return notice != nullptr ? *notice : none;
  }

  std::unique_ptr<QuillmarApp> app_;
  quillmar::testing::FrameHarness harness_{
      quillmar::testing::HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

std::string joined_lines(const dialogs::ActionNotice& notice) {
  std::string all;
  for (const auto& line : notice.lines) all += line.text + "\n";
  return all;
}

// ---- No library at all ----

TEST_F(ActionNoticesTest, WithoutALibraryTheWindowSaysWhichAndWhyOffersItsNeighboursAndImportsNothing) {
  const fs::path folder = home_.home() / "Databases";
  const fs::path library = folder / "library.db";
  home_.env().set("QUILLMAR_DB_PATH", library.string());
  for (const char* name : {"Rain.db", "Foley.sqlite", "notes.txt", "library.waveform-cache.db"}) {
    write_file(folder / name, "x");
  }
  app_ = new_quillmar_app(context(
      [] { return Result<std::unique_ptr<backend::Backend>>(std::unexpected("attempt to write a readonly database")); }));
  ASSERT_EQ(app_->backend, nullptr);

  const dialogs::ActionNotice& notice = shown();
  EXPECT_EQ(notice.title, "没有打开的数据库");
  const std::string lines = joined_lines(notice);
  EXPECT_NE(lines.find("数据库“library”无法打开"), std::string::npos) << lines;
  EXPECT_NE(lines.find(library.string() + "\n"), std::string::npos) << "its path in full";
  EXPECT_NE(lines.find("原因：attempt to write a readonly database"), std::string::npos) << lines;
  EXPECT_NE(lines.find(folder.string() + "\n"), std::string::npos) << "the folder in full";
  ASSERT_EQ(notice.choices.size(), 2u) << "the other libraries of the folder, by name";
  EXPECT_EQ(notice.choices[0].label, "Foley");
  EXPECT_EQ(notice.choices[0].action, dialogs::NoticeAction{na::OpenLibrary{(folder / "Foley.sqlite").string()}});
  EXPECT_EQ(notice.choices[1].label, "Rain");
  std::vector<std::string> labels;
  for (const auto& button : notice.buttons) labels.push_back(button.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"重试", "在其他位置新建数据库…", "打开文件夹", "关闭"}));
  EXPECT_EQ(notice.buttons[0].action, dialogs::NoticeAction{na::OpenLibrary{}}) << "retry: the start-up library";

  // A drop is refused, said in the notice, and nothing starts.
  EXPECT_FALSE(do_import(*app_, {(home_.home() / "drop.wav").string()}, clock_->now()));
  EXPECT_FALSE(app_->import.active);
  EXPECT_EQ(shown().error, "没有打开的数据库，不能导入：数据库“library”无法打开。");
  // The list says so instead of inviting drops.
  EXPECT_EQ(results_view_state(*app_).no_library, "没有打开的数据库，不能导入：数据库“library”无法打开。");

  // Closed, the refusal goes to the notice line.
  carry_out_notice_action(*app_, dialogs::NoticeAction{na::Close{}}, clock_->now());
  EXPECT_EQ(shown_action_notice(*app_), nullptr);
  EXPECT_FALSE(do_import(*app_, {(home_.home() / "drop.wav").string()}, clock_->now()));
  EXPECT_EQ(app_->search_notice, "没有打开的数据库，不能导入：数据库“library”无法打开。");
}

// What the window can find out itself comes first, the opening's own error under it.
TEST_F(ActionNoticesTest, AMissingOrReadOnlyFolderIsSaidInPlainWords) {
  const fs::path missing = home_.home() / "Gone" / "library.db";
  const LibraryUnavailable gone = library_unavailable(missing, "unable to open database file");
  EXPECT_EQ(gone.cause, LibraryUnavailableCause::folder_missing);
  EXPECT_EQ(gone.retry_path, missing.string());

  const fs::path folder = home_.home() / "Locked";
  fs::create_directories(folder);
  write_file(folder / "Rain.db", "x");
  quillmar::testing::UnremovableDir locked(folder);
  if (!locked.locked()) GTEST_SKIP() << "this environment cannot make a folder read-only";
  app_ = std::make_unique<QuillmarApp>();
  report_library_unavailable(*app_, library_unavailable(folder / "library.db", "unable to open database file"));
  EXPECT_EQ(app_->notices.library_unavailable->cause, LibraryUnavailableCause::folder_read_only);
  const std::string lines = joined_lines(shown());
  EXPECT_NE(lines.find("原因：不能在数据库所在的文件夹中写入文件。"), std::string::npos) << lines;
  EXPECT_NE(lines.find("unable to open database file\n"), std::string::npos) << "the error under it";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the check left nothing";
}

// An opener that starts and then fails (an xdg-open with no handler, stood in for by a
// script on PATH) is said on the notice line with its exit code and its last words; one
// that does its work says nothing.
TEST_F(ActionNoticesTest, AnOpenerThatStartsAndThenFailsIsSaidWithItsCause) {
  quillmar::testing::TempDir bin;
  quillmar::testing::ScopedEnv env;
  env.set("PATH", bin.path().string());
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  // It finds a handler for the folder "Handled" only.
  const fs::path opener = bin.path() / "xdg-open";
  write_file(opener,
             "#!/bin/sh\ncase \"$1\" in */Handled) exit 0;; esac\n"
             "echo 'starting' >&2\necho 'xdg-open: no method available' >&2\nexit 3\n");
  fs::permissions(opener, fs::perms::owner_all);
  const fs::path handled = home_.home() / "Handled";
  const fs::path unhandled = home_.home() / "Unhandled";
  fs::create_directories(handled);
  fs::create_directories(unhandled);
  app_ = std::make_unique<QuillmarApp>();
  // A notice whose button shows a folder (as a damaged library's does).
  app_->notices.queue.emplace_back();
  for (const fs::path& folder : {handled, unhandled}) {
    carry_out_notice_action(*app_, na::RevealPath{folder.string(), false}, clock_->now());
    ASSERT_FALSE(app_->notices.queue.front().error) << *app_->notices.queue.front().error;
  }
  const std::string expected = "✕ 无法打开文件位置：xdg-open 以代码 3 退出：xdg-open: no method available";
  std::vector<std::string> lines;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    take_opener_failures(*app_);
    if (app_->search_notice && (lines.empty() || lines.back() != *app_->search_notice)) lines.push_back(*app_->search_notice);
    return app_->search_notice == expected;
  })) << app_->search_notice.value_or("(nothing said)");
  EXPECT_EQ(lines, std::vector<std::string>{expected}) << "the opener that worked said nothing";
}

// A newer program's library: no upgrade is offered, the file stays byte for byte as it
// was with nothing made beside it, and the window says why in the user's language, with
// the folder's other libraries, a retry and a new library.
TEST_F(ActionNoticesTest, ANewerProgramsLibraryIsSaidPlainlyLeftUntouchedAndTheOthersOffered) {
  const fs::path folder = home_.home() / "Databases";
  const fs::path library = folder / "library.db";
  home_.env().set("QUILLMAR_DB_PATH", library.string());
  {
    auto made = db::AppDb::open_at(library);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)->with_connection([](const db::Connection& conn) {
      return conn.exec("UPDATE meta SET value = '" + std::to_string(db::SCHEMA_FULL_VERSION + 1) +
                       "' WHERE key = 'schema_full_version'");
    }));
  }
  write_file(folder / "Rain.db", "x");
  const std::string bytes = quillmar::testing::read_file(library);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = entries();

  auto plan = db::AppDb::default_database_upgrade_plan();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade) << "no upgrade overlay for a library this program cannot upgrade";

  app_ = new_quillmar_app(context([this] { return backend::Backend::create(default_options()); }));
  ASSERT_EQ(app_->backend, nullptr);
  ASSERT_TRUE(app_->notices.library_unavailable);
  EXPECT_EQ(app_->notices.library_unavailable->cause, LibraryUnavailableCause::newer_schema);
  const std::string newer = std::to_string(db::SCHEMA_FULL_VERSION + 1);
  const std::string current = std::to_string(db::SCHEMA_FULL_VERSION);
  std::string lines = joined_lines(shown());
  EXPECT_NE(lines.find("原因：这个数据库由更新版本的 Quillmar 创建或升级，这个版本不能打开它。文件没有被改动"),
            std::string::npos)
      << lines;
  ASSERT_EQ(shown().choices.size(), 1u);
  EXPECT_EQ(shown().choices[0].label, "Rain");
  EXPECT_EQ(shown().buttons.at(0).label, "重试");
  EXPECT_EQ(quillmar::testing::read_file(library), bytes);
  EXPECT_EQ(entries(), before) << "no -wal, -shm or anything else beside it";

  // Said in the interface language, the refusal's own words included.
  carry_out_notice_action(*app_, dialogs::NoticeAction{na::Close{}}, clock_->now());
  i18n::set_language("en");
  report_library_unavailable(*app_, library_unavailable(library, app_->notices.library_unavailable->reason));
  lines = joined_lines(shown());
  EXPECT_NE(lines.find("Reason: this library was created or upgraded by a newer version of Quillmar"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("The library's schema version " + newer + " is newer than version " + current), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("数据库"), std::string::npos) << lines;
}

TEST_F(ActionNoticesTest, AChoiceOrTheRetryAsksToStartAgainOnThatLibrary) {
  home_.env().set("QUILLMAR_DB_PATH", (home_.home() / "Databases" / "library.db").string());
  write_file(home_.home() / "Databases" / "Rain.db", "x");
  app_ = new_quillmar_app(context([] { return Result<std::unique_ptr<backend::Backend>>(std::unexpected("gone")); }));
  const auto choice = shown().choices.at(0).action;
  carry_out_notice_action(*app_, choice, clock_->now());
  EXPECT_EQ(app_->notices.reopen, (LibraryReopen{home_.home() / "Databases" / "Rain.db"}));
  carry_out_notice_action(*app_, shown().buttons.at(0).action, clock_->now());
  EXPECT_EQ(app_->notices.reopen, LibraryReopen{}) << "retry opens the start-up library";
}

// The window started again on a chosen library opens exactly that file.
TEST_F(ActionNoticesTest, StartUpOnAChosenLibraryOpensThatFile) {
  const fs::path chosen = home_.home() / "Elsewhere" / "library.db";
  StartupContext again = context({});
  again.backend_options = [this] { return default_options(); };
  again.library_path = chosen;
  app_ = new_quillmar_app(again);
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->backend->core().db->current_path(), chosen);
  EXPECT_EQ(shown_action_notice(*app_), nullptr) << "nothing to tell";
}

// ---- A library that could not be opened, an empty one in its place ----

db::LibraryOpenFailure damaged_library(const fs::path& home) {
  return db::LibraryOpenFailure{.library = home / "Databases" / "Foley.db",
                                .reason = "数据库文件已损坏。 (file is not a database)",
                                .kept_at = home / "Databases" / "Damaged" / "Foley.db",
                                .kept_files = {home / "Databases" / "Damaged" / "Foley.db",
                                               home / "Databases" / "Damaged" / "Foley.db-journal"}};
}

TEST_F(ActionNoticesTest, AnEmptyLibraryInPlaceOfADamagedOneHoldsImportsBackUntilTheUserChooses) {
  app_ = new_quillmar_app(context(backend_with({})));
  ASSERT_NE(app_->backend, nullptr);
  const db::LibraryOpenFailure failure = damaged_library(home_.home());
  report_library_open_failure(*app_, failure);

  const dialogs::ActionNotice& notice = shown();
  EXPECT_EQ(notice.title, "数据库无法打开");
  const std::string lines = joined_lines(notice);
  EXPECT_NE(lines.find("数据库“Foley”无法打开，现在打开的是一个新的空数据库。"), std::string::npos) << lines;
  EXPECT_NE(lines.find(failure.library.string() + "\n"), std::string::npos);
  EXPECT_NE(lines.find("原因：数据库文件已损坏。 (file is not a database)"), std::string::npos);
  EXPECT_NE(lines.find("这些文件已原样移到这里：\n" + failure.kept_files[0].string() + "\n" + failure.kept_files[1].string() + "\n"),
            std::string::npos)
      << "every file that moved, where it is: " << lines;
  ASSERT_EQ(notice.buttons.size(), 3u);
  EXPECT_EQ(notice.buttons[0].action, dialogs::NoticeAction{na::OpenLibraryList{}});
  EXPECT_EQ(notice.buttons[2].action, (dialogs::NoticeAction{na::RevealPath{failure.kept_at->string(), true}}));

  choose_folders_to_import(*app_);
  EXPECT_FALSE(app_->polls.import_folder_question) << "refused before any folder is chosen";
  EXPECT_EQ(shown().error, "请先在“数据库无法打开”的提示中选择要使用的数据库，再导入。");
  app_->notices.queue.front().error.reset();

  const fs::path dropped = home_.home() / "drop.wav";
  write_file(dropped, "x");
  EXPECT_FALSE(do_import(*app_, {dropped.string()}, clock_->now())) << "not into a library the user did not choose";
  EXPECT_FALSE(app_->import.active);
  EXPECT_EQ(shown().error, "请先在“数据库无法打开”的提示中选择要使用的数据库，再导入。");

  app_->toolbar.database_menu_anchor_x = 812;
  app_->toolbar.database_menu_anchor_y = 44;
  carry_out_notice_action(*app_, notice.buttons[0].action, clock_->now());
  EXPECT_EQ(shown_action_notice(*app_), nullptr);
  EXPECT_EQ(app_->toolbar.open_menu, toolbar::ToolbarMenu::Database) << "the library list, where libraries switch";
  EXPECT_EQ(app_->toolbar.menu_x, 812);
  EXPECT_EQ(app_->toolbar.menu_y, 44);
  EXPECT_FALSE(import_refusal(*app_)) << "imports are the user's again";
}

// A library file that is not a database, current in the library folder: start-up keeps
// it, opens an empty library, and the window says so.
TEST_F(ActionNoticesTest, StartUpOnAGarbageLibraryFileReportsIt) {
  const fs::path folder = home_.home() / ".local/share/quillmar/Databases";
  write_file(folder / "Foley.db", std::string(8192, 'g'));
  write_file(folder / "current-database.txt", "Foley");
  app_ = new_quillmar_app(context(backend_with({})));
  ASSERT_NE(app_->backend, nullptr);
  ASSERT_NE(shown_action_notice(*app_), nullptr) << "the fallback is not silent";
  EXPECT_EQ(shown().title, "数据库无法打开");
  const std::string lines = joined_lines(shown());
  EXPECT_NE(lines.find((folder / "Foley.db").string() + "\n"), std::string::npos) << lines;
  const auto& failure = app_->backend->core().db->open_failure();
  ASSERT_TRUE(failure && failure->kept_at);
  EXPECT_NE(lines.find(failure->kept_at->string() + "\n"), std::string::npos) << "where the original is kept: " << lines;
  EXPECT_TRUE(shown().import_refusal);
}

// ---- An import the last program did not finish ----

TEST_F(ActionNoticesTest, AnUnfinishedImportIsReportedAtStartAndItsFoldersImportAgain) {
  (void)backend::testing::write_tone_folder(home_.home() / "Sounds" / "Rain", 2, 2400, [](int) { return 2; });
  const std::string folder = (home_.home() / "Sounds" / "Rain").string();
  std::string run_id;
  app_ = new_quillmar_app(context(backend_with([&](db::AppDb& db) {
    english_settings(db);
    auto begun = db::begin_import_run(
        db, {.source = "command",
             .folders = {folder},
             .requested_paths = 1,
             .writer = {quillmar::testing::ended_process_id(), db::this_import_run_writer().boot_id}});
    ASSERT_TRUE(begun) << begun.error();
    run_id = *begun;
    ASSERT_TRUE(db::note_import_run_scanned(db, run_id, 2, 0));
    ASSERT_TRUE(db::note_import_run_batch(db, run_id, 1, 1, 0));
  })));
  ASSERT_NE(app_->backend, nullptr);
  const dialogs::ActionNotice& notice = shown();
  EXPECT_EQ(notice.title, "The last import did not finish");

  draw_step();
  const auto frame = draw_step();
  for (const std::string& text : {std::string("Sounds already in the library: 1."),
                                 std::string("Of the 2 files found, 1 was not processed."), folder}) {
    EXPECT_TRUE(quillmar::testing::drawn_whole(frame, text)) << text << " in\n" << frame.all_text();
  }
  const auto* again = frame.item("Import these folders again");
  ASSERT_NE(again, nullptr) << frame.all_text();
  ASSERT_NE(frame.item("Ignore"), nullptr);

  draw_step(quillmar::testing::Script().click(again->rect.centre()));
  EXPECT_EQ(shown_action_notice(*app_), nullptr);
  EXPECT_TRUE(app_->import.active) << "the normal import of those folders started";
  auto open = db::list_unfinished_import_runs(*app_->backend->core().db, [](const auto&) { return false; });
  ASSERT_TRUE(open);
  for (const auto& run : *open) EXPECT_NE(run.id, run_id) << "the old run is closed";
  // The import runs to its end (unchanged files are the import's to skip).
  EXPECT_TRUE(quillmar::testing::wait_until([&] {
    (void)app_->backend->poll_updates();
    const auto progress = app_->backend->import().import_progress();
    return progress && is_terminal_import_phase(progress->phase);
  }));
  EXPECT_EQ(app_->backend->import().import_progress()->imported, 2u);
}

TEST_F(ActionNoticesTest, IgnoringAnUnfinishedImportClosesItsRecord) {
  std::string run_id;
  app_ = new_quillmar_app(context(backend_with([&](db::AppDb& db) {
    auto begun = db::begin_import_run(db, {.source = "command",
                                           .folders = {"/Sounds/Wind"},
                                           .writer = {quillmar::testing::ended_process_id(), "another-boot"}});
    ASSERT_TRUE(begun) << begun.error();
    run_id = *begun;
  })));
  ASSERT_NE(app_->backend, nullptr);
  const dialogs::ActionNotice& notice = shown();
  EXPECT_EQ(notice.title, "上次导入未完成");
  EXPECT_NE(joined_lines(notice).find("文件夹还没有扫描完"), std::string::npos) << "killed during the scan";
  collect_library_notices(*app_);  // the library opened again before the answer
  EXPECT_EQ(app_->notices.queue.size(), 1u) << "one notice per run";
  ASSERT_EQ(notice.buttons.size(), 2u);
  carry_out_notice_action(*app_, notice.buttons[1].action, clock_->now());
  EXPECT_EQ(shown_action_notice(*app_), nullptr);
  EXPECT_FALSE(app_->import.active);
  auto open = db::list_unfinished_import_runs(*app_->backend->core().db, [](const auto&) { return false; });
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty()) << "not reported again";
}

// ---- A waveform cache that cannot be opened ----

TEST_F(ActionNoticesTest, AWaveformCacheThatCannotBeOpenedIsToldOncePerLibrary) {
  const fs::path library = home_.home() / "Blocked" / "library.db";
  const fs::path cache = waveform_cache::waveform_cache_path_for_database(library);
  fs::create_directories(cache);  // a folder where the cache file should be
  StartupContext blocked = context({});
  blocked.backend_options = [this] { return default_options(); };
  blocked.library_path = library;
  app_ = new_quillmar_app(blocked);
  ASSERT_NE(app_->backend, nullptr);
  const dialogs::ActionNotice& notice = shown();
  EXPECT_EQ(notice.title, "数据库“library”的波形缓存无法打开");
  const std::string lines = joined_lines(notice);
  EXPECT_NE(lines.find(cache.string() + "\n"), std::string::npos) << "the file to move: " << lines;
  const std::string reason = app_->backend->core().db->with_waveform_cache(
      [](waveform_cache::WaveformCacheStore& store) { return store.unavailable_reason(); });
  EXPECT_EQ(notice.lines.at(0).text, reason) << "the store's own words";
  EXPECT_EQ(app_->notices.queue.size(), 1u);

  collect_library_notices(*app_);  // the same library again (as after a switch back)
  EXPECT_EQ(app_->notices.queue.size(), 1u) << "once per library";
  report_waveform_cache_trouble(*app_, {home_.home() / "Other.db", home_.home() / "Other.waveform-cache.db", "x"});
  EXPECT_EQ(app_->notices.queue.size(), 2u) << "another library is told too";
}

// A cache that was never made (its folder takes no file: a read-only drive) has no file to
// move: the notice names the folder and opens it.
TEST_F(ActionNoticesTest, AWaveformCacheNeverMadeNamesTheFolderNotAFileToMove) {
  app_ = new_quillmar_app(context({}));
  app_->notices.queue.clear();
  const fs::path folder = home_.home() / "ReadOnly";
  const fs::path cache = folder / "library.waveform-cache.db";
  report_waveform_cache_trouble(*app_, {folder / "library.db", cache, "attempt to write a readonly database"});
  const dialogs::ActionNotice& notice = shown();
  const std::string lines = joined_lines(notice);
  EXPECT_EQ(lines.find(i18n::translate("要移走的文件：")), std::string::npos) << lines;
  EXPECT_NE(lines.find(i18n::translate("不能写入的文件夹：")), std::string::npos) << lines;
  EXPECT_NE(lines.find(folder.string() + "\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find(cache.string()), std::string::npos) << "no file that is not there: " << lines;
  ASSERT_EQ(notice.buttons.size(), 2u);
  EXPECT_EQ(notice.buttons[1].action, (dialogs::NoticeAction{dialogs::notice_action::RevealPath{folder.string(), false}}));
}

TEST(StoredUtcTimes, ReadInTheSystemsTimeZoneOrAsTheyStand) {
  quillmar::testing::ScopedEnv env;
  env.set("TZ", "UTC");
  tzset();
  EXPECT_EQ(local_time_of_stored_utc("2026-12-19 16:51:17"), "2026-12-19 16:51");
  EXPECT_EQ(local_time_of_stored_utc("yesterday"), "yesterday");
  env.unset("TZ");
  tzset();
}

}  // namespace
}  // namespace quillmar::app
