// The window's side of an import: its texts and estimates, the post-import rules, and
// imports dropped on the window run to their end with the real backend (selection, refresh
// passes, automatic close, the failure report, a cancel).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/import/import_events.h"
#include "gui/app/confirmations.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/file_dialog.h"
#include "gui/app/frame_steps.h"
#include "gui/app/frame_windows.h"
#include "gui/app/import_flow.h"
#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/views/dialogs/import_overlay.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/gui/backend/gated_import.h"
#include "tests/gui/app/message_lines_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using backend::ImportProgress;

// A progress record with the fields a case sets.
ImportProgress import_record(std::string phase, std::uint64_t discovered = 0, std::uint64_t processed = 0,
                      std::uint64_t imported = 0, std::uint64_t failed = 0, std::uint64_t operation_id = 0) {
  // The source, the path lists and the truncated flag keep their defaults; a case that needs them
  // sets them on the returned record.
  ImportProgress p;
  p.phase = std::move(phase);
  p.discovered = discovered;
  p.processed = processed;
  p.imported = imported;
  p.failed = failed;
  p.operation_id = operation_id;
  return p;
}

TEST(ImportTextsTest, ClocksScanningLineAndIndexEstimate) {
  // 187 s is 3 minutes and 7 seconds. Minutes do not roll over into hours, so 7200 s reads 120:00.
  EXPECT_EQ(import_clock_text(187), "03:07");
  EXPECT_EQ(import_clock_text(7200), "120:00");
  EXPECT_EQ(import_remaining_text(187), "约 03:07");
  // The waiting text needs both no file found and at least 5 seconds gone; with 12 files found,
  // even 60 seconds keep the scanning line.
  EXPECT_EQ(import_scanning_phase_text(0, 4), "扫描中…已发现 0 个文件") << "4.9 s is 4 whole seconds";
  EXPECT_EQ(import_scanning_phase_text(0, 5), "正在等待磁盘响应…");
  EXPECT_EQ(import_scanning_phase_text(12, 60), "扫描中…已发现 12 个文件");

  struct Case {
    std::uint64_t rows;
    // Rows indexed by an earlier build and the milliseconds it took; nothing when no build has
    // been timed.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> history;
    std::uint64_t secs;
  };
  // With a history the rate is scaled: 3000 rows at 1500 ms per 1000 take 4.5 s, given as 5.
  // Without one the values fit 2 s plus 1 s per 25,000 rows, so a million rows give 42. A history
  // of zero rows has no rate and falls back to that. Results stay between 1 and 1800 s.
  const Case cases[] = {
      {3000, std::pair{1000ULL, 1500ULL}, 5},      {1'000'000, std::nullopt, 42},
      {100'000'000, std::nullopt, 1800},          {0, std::nullopt, 2},
      {1, std::pair{1000ULL, 1ULL}, 1},           {10'000'000, std::pair{10ULL, 1000ULL}, 1800},
      {44'950'000, std::nullopt, 1800},           {44'900'000, std::nullopt, 1798},
      {5, std::pair{0ULL, 1500ULL}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import_search_index_estimated_secs(c.rows, c.history), c.secs) << c.rows << " rows";
  }
}

TEST(ImportTextsTest, PhaseLines) {
  ImportProgress p = import_record("processing", 100, 40, 38, 2);
  EXPECT_EQ(import_phase_text(p, 3), "导入中…40/100（成功 38，失败 2）");
  p.phase = "preparing-roots";
  EXPECT_EQ(import_phase_text(p, 3), "正在登记素材根…40/100");
  p.phase = "finalizing";
  EXPECT_EQ(import_phase_text(p, 3), "正在完成数据库写入…");
  p.phase = "finished";
  EXPECT_EQ(import_phase_text(p, 3), "完成：成功 38，失败 2");
  p.phase = "canceled";
  EXPECT_EQ(import_phase_text(p, 3), "已取消");
  // A phase the window has no text for is shown by its own name, so the line is never blank for
  // it.
  p.phase = "something-new";
  EXPECT_EQ(import_phase_text(p, 3), "something-new");
}

TEST(ImportRulesTest, PostImportBehaviourAndTheMayIncludeRule) {
  const ImportProgress finished = import_record("finished", 2, 2, 2);
  // The last two numbers are compared with each other: the behaviour applies only while they are
  // equal. The setting is trimmed before it is matched, and an unknown one counts as select-first.
  EXPECT_EQ(import_post_behavior_for_progress("select-first", finished, 4, 4), ImportPostBehavior::select_first);
  EXPECT_EQ(import_post_behavior_for_progress(" keep-selection ", finished, 4, 4), ImportPostBehavior::keep_selection);
  EXPECT_EQ(import_post_behavior_for_progress("show-all", finished, 4, 4), ImportPostBehavior::show_all);
  EXPECT_EQ(import_post_behavior_for_progress("nonsense", finished, 4, 4), ImportPostBehavior::select_first);
  EXPECT_EQ(import_post_behavior_for_progress("show-all", finished, 4, 5), ImportPostBehavior::none)
      << "the user changed the list meanwhile";
  // Finished, but with nothing imported, so there is nothing to select or show.
  EXPECT_EQ(import_post_behavior_for_progress("show-all", import_record("finished"), 4, 4),
            ImportPostBehavior::none);
  EXPECT_EQ(import_post_behavior_for_progress("show-all", import_record("canceled", 2, 2, 2), 4, 4),
            ImportPostBehavior::none);

  // The refresh depends on the imported count and not on how the run ended: a cancelled import
  // that brought in one file still needs it, a finished one with none does not.
  EXPECT_TRUE(import_terminal_should_refresh(import_record("canceled", 1, 1, 1)));
  EXPECT_FALSE(import_terminal_should_refresh(import_record("finished", 1, 1, 0)));

  ImportProgress listed = import_record("finished", 2, 2, 2);
  listed.imported_paths = {"/a.wav", "/b.wav"};
  EXPECT_TRUE(may_include_path(listed, "/a.wav"));
  // Two paths listed for two imported files: the list is complete, so a path missing from it was
  // certainly not imported.
  EXPECT_FALSE(may_include_path(listed, "/c.wav"));
  listed.imported = 3;
  EXPECT_TRUE(may_include_path(listed, "/c.wav")) << "fewer paths listed than imported";
  ImportProgress first_only = import_record("finished", 1, 1, 1);
  first_only.first_imported_path = "/a.wav";
  // For a single imported file the first path alone accounts for everything, until the truncated
  // flag says that paths were left out.
  EXPECT_FALSE(may_include_path(first_only, "/c.wav"));
  first_only.imported_paths_truncated = true;
  EXPECT_TRUE(may_include_path(first_only, "/c.wav"));
}

class ImportFlowTest : public testing::EventAppTest {
 protected:
  void SetUp() override {
    auto options = default_options();
    // The lambda looks at runner_ on each call, so a test can put its own runner in after the app
    // is built. An empty runner_ means the real import command.
    options.import_runner = [this](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
      if (runner_) return runner_(paths, app);
      backend::run_import_command(paths, app);
    };
    build_app(std::move(options));
    // Resolves symbolic links in the temporary folder's path, because tests compare paths built
    // from it with the paths of list rows as plain strings.
    home_dir_ = std::filesystem::canonical(home_.home());
  }

  // Frames until the import's end was handled.
  bool frames_until_end() {
    // Either sign will do: a card that closes in the frame that handles the end is no longer
    // active when this looks.
    return frames_until([&] { return app_->import.terminal_handled || !app_->import.active; });
  }
  // Frames until the check whether the imported files carry artwork has answered.
  bool frames_until_artwork_checked() {
    // The check is also empty before it has begun, so call this only after frames_until_end;
    // earlier it would return at once and prove nothing.
    return frames_until([&] { return !app_->jobs.imported_artwork_check.has_value(); });
  }
  // A cover image in the folder: its sounds carry artwork.
  static void put_cover(const std::filesystem::path& folder) {
    // The literal is split because c is a hex digit: written in one piece, the escape \xE0 would
    // swallow the first letter of "cover".
    quillmar::testing::write_file(folder / "cover.jpg", std::string("\xFF\xD8\xFF\xE0") + "cover");
  }

  // Read by the running import, so set it before the import starts and reset it only after the
  // import has ended.
  backend::ImportRunner runner_;
  std::filesystem::path home_dir_;
};

TEST_F(ImportFlowTest, ADroppedFolderImportsAndSelectsTheFirstNewSoundThenClosesAfterTenSeconds) {
  const auto files = backend::testing::write_short_tones(home_dir_ / "Drop", 3);
  frame({(home_dir_ / "Drop").string()});
  ASSERT_TRUE(app_->import.active);
  // Until the import ends the list is in its importing state; three short files on a quick
  // machine may end within the frame that took the drop.
  EXPECT_TRUE(app_->import.worker_running || app_->import.terminal_handled);
  ASSERT_TRUE(frames_until_end());
  EXPECT_EQ(app_->search_notice, "✓ 完成：成功 3，失败 0") << "the import's outcome on the notice line";

  const ImportState& s = app_->import;
  // Both texts are right: when the index is not ready at the import's end, the index phase has
  // already replaced the outcome with its own line.
  EXPECT_EQ(s.progress_text.starts_with("完成：成功 3，失败 0") || s.progress_text == "正在建立搜索索引…", true)
      << s.progress_text;
  EXPECT_EQ(s.fraction, 1.0f);
  EXPECT_FALSE(s.worker_running) << "the list's importing state ends with the worker";
  EXPECT_EQ(s.discovered, 3U);
  EXPECT_GE(app_->library.pending_refresh_passes, 2U) << "three refresh passes, the first perhaps run already";

  // The refresh passes bring the new rows; the first new sound is selected on them (on a
  // page that may already have been on its way).
  ASSERT_TRUE(frames_until([&] {
    // The pending selection has to be used up, and the index has to lie within the rows now shown,
    // because the next check reads the row at that index.
    return !app_->road.pending_import_selection && app_->list.selected_index &&
           *app_->list.selected_index < app_->list.rows.size();
  }, 100ms));
  EXPECT_THAT(files, ::testing::Contains(app_->list.rows[*app_->list.selected_index].path));
  EXPECT_EQ(app_->list.selected_paths.size(), 1U);
  // The tones carry no artwork: once that is known, nothing is asked about it.
  ASSERT_TRUE(frames_until_artwork_checked());
  EXPECT_FALSE(app_->modals.confirmation);

  // A second drop while the first one is on screen but ended starts a new run; before the
  // end it is refused (checked on a run held at its first file below).
  if (s.indexing) {
    ASSERT_TRUE(frames_until([&] { return !app_->import.indexing; }, 500ms));
    EXPECT_FALSE(app_->import.active) << "an index phase without failures closes the overlay";
    EXPECT_TRUE(app_->index_build_history);
    return;
  }
  ASSERT_TRUE(app_->import.close_at);
  const auto left = *app_->import.close_at - now();
  EXPECT_LE(left, std::chrono::steady_clock::duration(10s));
  // Stops 1.5 s before the close, which the status line rounds up to 2 seconds. The 2 s added
  // afterwards pass the deadline.
  clock_->advance(left - 1500ms);
  frame();
  EXPECT_EQ(views::dialogs::import_status_line(app_->import, now()), "2 秒后自动关闭");
  EXPECT_TRUE(app_->import.active);
  clock_->advance(2s);
  frame();
  EXPECT_FALSE(app_->import.active);
  EXPECT_FALSE(live_backend().import().import_progress()) << "the slot is cleared with the close";
}

// Files dropped onto the artwork crop dialog are not imported behind it.
TEST_F(ImportFlowTest, FilesDroppedWhileTheCropDialogIsUpAreNotImported) {
  backend::testing::write_short_tones(home_dir_ / "Drop", 2);
  // Set directly, without opening a picture: the flag alone is what makes the frame turn the drop
  // away.
  app_->artwork_crop.open = true;
  frame({(home_dir_ / "Drop").string()});
  EXPECT_FALSE(app_->import.active);
  app_->artwork_crop.open = false;
  // A frame with the dialog closed and no new drop: a path that had been kept would start its
  // import here.
  frame();
  EXPECT_FALSE(app_->import.active) << "the drop is not kept for later";
}

TEST_F(ImportFlowTest, TheUsersImportOffersTheArtworkAndTheCardWaitsForTheAnswer) {
  (void)backend::testing::write_short_tones(home_dir_ / "Covers", 2);
  put_cover(home_dir_ / "Covers");
  // Started by a direct call, as a menu or dialog would, with a folder whose cover gives the
  // artwork check something to find.
  do_import(*app_, {(home_dir_ / "Covers").string()}, now());
  EXPECT_EQ(app_->search_notice, "正在导入…") << "the import owns the notice line while it runs";
  ASSERT_TRUE(frames_until_end());
  ASSERT_TRUE(frames_until_artwork_checked());
  ASSERT_TRUE(app_->modals.confirmation) << "the files carry artwork: the question comes";
  const dialogs::ConfirmationDialog& dialog = *app_->modals.confirmation;
  EXPECT_EQ(dialog.title, "封面还没导入");
  EXPECT_EQ(dialog.message, "封面还没导入，是否立即导入？稍后也可在“设置 - 数据库 - 封面”中加载。");
  EXPECT_EQ(dialog.confirm_label, "立即导入");
  EXPECT_EQ(dialog.cancel_label, std::optional<std::string>("稍后"));
  EXPECT_FALSE(dialog.destructive);
  EXPECT_TRUE(std::holds_alternative<dialogs::confirmation_action::ExtractMissingArtwork>(dialog.action));
  // Outside an index phase the card would close after ten seconds. Eleven pass here, and two
  // frames are drawn so that a close put off by one frame would show as well.
  if (!app_->import.indexing) {
    clock_->advance(11s);
    frame();
    frame();
    EXPECT_TRUE(app_->import.active) << "the card stays while the question is open";
  }
  confirm_pending_action(*app_);
  EXPECT_TRUE(app_->artwork_scan.extract_job) << "\"立即导入\" loads the missing artwork";
}

// The question is drawn over the import card, which stays on screen behind it: a click on
// either of its buttons answers it (press and release on the button, as a hand does).
TEST_F(ImportFlowTest, TheArtworkQuestionOverTheImportCardAnswersAClickOnEitherButton) {
  // The buttons are looked up below by their English labels, Later and Load Now, so the language
  // has to be set before anything is drawn.
  quillmar::testing::EnglishInterface english;
  app_->theme.theme = theme::Theme::load_preset("morning-mist");
  app_->theme.style_registry =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app_->theme.theme));
  quillmar::testing::FrameHarness harness(
      quillmar::testing::HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}});
  // Every window of the main window in its drawing order, as the frame draws them.
  auto draw_windows = [&](const quillmar::testing::Script& script) {
    return harness.draw<int>(
        [&](int, int&) {
          // The context is made anew for each drawn frame, and the windows run in the order
          // window_steps gives, so the question lies above the card as it does on screen.
          FrameContext ctx = context();
          for (const WindowStep& step : window_steps()) step.draw(*app_, ctx);
        },
        0, script);
  };
  struct Case {
    const char* button;
    const char* folder;
    bool loads_artwork;
  };
  // Both cases share one app, and the order matters: Load Now leaves an extract job behind, which
  // would spoil the check that Later starts none.
  for (const Case& c : {Case{"Later", "Later", false}, Case{"Load Now", "Now", true}}) {
    SCOPED_TRACE(c.button);
    (void)backend::testing::write_short_tones(home_dir_ / c.folder, 1);
    put_cover(home_dir_ / c.folder);
    do_import(*app_, {(home_dir_ / c.folder).string()}, now());
    ASSERT_TRUE(frames_until_end());
    ASSERT_TRUE(frames_until_artwork_checked());
    ASSERT_TRUE(app_->modals.confirmation);
    // A first frame without input lays the windows out; the button's place is read from it and the
    // second frame clicks there.
    const auto shown = draw_windows({});
    ASSERT_TRUE(app_->import.active) << "the card is behind the question";
    const auto* button = shown.item(c.button);
    // Printing all the drawn text shows what was on screen instead if the label is not found.
    ASSERT_NE(button, nullptr) << shown.all_text();
    (void)draw_windows(quillmar::testing::Script().click(button->rect.centre()));
    EXPECT_FALSE(app_->modals.confirmation) << "the click answered the question";
    EXPECT_EQ(app_->artwork_scan.extract_job.has_value(), c.loads_artwork);
  }
}

// Another import holds the library (the folder watcher's, or the tail of the last one):
// the user's request is answered "busy" and never begins; the card closes and says so
// rather than scanning for ever.
TEST_F(ImportFlowTest, ARequestRefusedAsBusyClosesTheCardAndSaysWhy) {
  // Reports busy and returns without importing, so the refusal is the one record the window gets
  // from this run.
  runner_ = [](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    import_commands::emit_import_progress(app, ImportProgressDto{.phase = "busy", .requested_paths = paths.size()},
                                          import_commands::IMPORT_SOURCE_COMMAND);
  };
  (void)backend::testing::write_short_tones(home_dir_ / "Busy", 1);
  // True although the request is refused later: the refusal arrives as a progress record, so the
  // card is up until a frame has read it.
  ASSERT_TRUE(do_import(*app_, {(home_dir_ / "Busy").string()}, now()));
  ASSERT_TRUE(app_->import.active);
  ASSERT_TRUE(frames_until([&] { return !app_->import.active; }));
  EXPECT_EQ(app_->search_notice, i18n::translate("已有导入在进行"));
  EXPECT_FALSE(app_->modals.confirmation) << "nothing was imported, so nothing is asked";
  runner_ = nullptr;
}

TEST_F(ImportFlowTest, TheFolderWatchersImportAsksNothing) {
  // The card's state is set by hand, without do_import, so the records below are the only sign of
  // a run.
  app_->import = default_import_state();
  app_->import.active = true;
  app_->import.started_at = now();
  auto& slot = live_backend().import();
  // The working record comes first because a finish seen without one is ignored for the watcher.
  // Both carry operation 4, and a frame after each lets the window take it before the next is
  // offered.
  for (ImportProgress record : {import_record("processing", 2, 1, 1, 0, 4), import_record("finished", 2, 2, 2, 0, 4)}) {
    record.source = "folder-watch";
    slot.offer_progress(record);
    frame();
  }
  ASSERT_TRUE(app_->import.terminal_handled);
  EXPECT_FALSE(app_->modals.confirmation);
}

// "导入文件夹…" in the library menu: the in-app folder dialog asks for the folders (several
// at once), and the folders chosen go through the frame's pending import to the import.
TEST_F(ImportFlowTest, TheLibraryMenusImportEntryAsksForFoldersAndImportsThemAll) {
  backend::testing::write_short_tones(home_dir_ / "Chosen" / "Doors", 2);
  backend::testing::write_short_tones(home_dir_ / "Chosen" / "Rain", 3);
  auto host = std::make_shared<FileDialogHost>(
      FileDialogOptions{.places = {}, .start_directory = home_dir_ / "Chosen"});
  register_file_dialog(host, nullptr);
  // A failed ASSERT leaves the test early; the destructor still removes the dialog host, which
  // would otherwise stay registered for the tests that follow.
  struct Unregister {
    ~Unregister() { unregister_file_dialog(); }
  } unregister_at_end;
  const context_menu::Act entry{.kind = context_menu::ActKind::Entry, .label = "导入文件夹…"};
  perform_context_menu_action(*app_, context_menu::MenuKind::Database, context_menu::target::None{}, entry);
  // The menu entry only queues its question; open_next puts it on screen.
  ASSERT_TRUE(host->open_next()) << "the folder dialog opens";
  EXPECT_EQ(host->state()->prompt, i18n::translate("选择要导入的文件夹"));
  EXPECT_TRUE(host->state()->multiple);
  perform_context_menu_action(*app_, context_menu::MenuKind::Database, context_menu::target::None{}, entry);
  EXPECT_EQ(host->waiting(), 0u) << "a second press keeps the one question";

  FrameContext ctx = context();
  // Polled while the dialog is still open, to show that an unanswered question leaves no import
  // waiting.
  poll_import_progress(*app_, ctx);
  EXPECT_FALSE(app_->polls.pending_import) << "nothing before the answer";
  host->apply(dialogs::file_dialog_answer::ToggleChosen{"Rain"});
  host->apply(dialogs::file_dialog_answer::ToggleChosen{"Doors"});
  host->apply(dialogs::file_dialog_answer::Accept{});
  poll_import_progress(*app_, ctx);
  // Doors comes before Rain although Rain was ticked first: the answer does not follow the order
  // of the clicks.
  const std::vector<std::string> chosen{(home_dir_ / "Chosen" / "Doors").string(), (home_dir_ / "Chosen" / "Rain").string()};
  EXPECT_EQ(app_->polls.pending_import, chosen);
  EXPECT_FALSE(app_->import.active) << "the import starts at the frame's hand-over";
  // Takes the pending folders and starts the import, emptying the slot so that the next frame does
  // not start it again.
  poll_flush_and_transfers(*app_, ctx);
  EXPECT_FALSE(app_->polls.pending_import);
  ASSERT_TRUE(app_->import.active);
  ASSERT_TRUE(frames_until_end());
  EXPECT_EQ(app_->import.discovered, 5u) << "both folders";

  // A cancelled dialog imports nothing.
  perform_context_menu_action(*app_, context_menu::MenuKind::Database, context_menu::target::None{}, entry);
  ASSERT_TRUE(host->open_next());
  host->apply(dialogs::file_dialog_answer::Cancel{});
  poll_import_progress(*app_, ctx);
  EXPECT_FALSE(app_->polls.pending_import);
  // The question is cleared by a cancel too; left standing, it would make the next press of the
  // entry count as a repeat.
  EXPECT_FALSE(app_->polls.import_folder_question);
}

// The one entry every way of choosing what to import uses: its folders add up until the
// frame hands them over, and it asks for that frame.
TEST_F(ImportFlowTest, QueuedImportsAddUpUntilTheFrameHandsThemOver) {
  // The number of repaint requests so far. The test only asks that it grows, since other code may
  // ask for frames as well.
  const auto woken = repaint_->immediate.load();
  queue_import(*app_, {"/a", "/b"});
  queue_import(*app_, {"/b", "/c"});
  queue_import(*app_, {});
  // The second /b is dropped, the order of first mention is kept, and the empty request adds
  // nothing.
  EXPECT_EQ(app_->polls.pending_import, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_GT(repaint_->immediate.load(), woken);
  // An app without a backend: the refusal has to come before any folder is asked for.
  QuillmarApp alone;
  choose_folders_to_import(alone);
  EXPECT_EQ(alone.search_notice, i18n::translate("没有打开的数据库，不能导入。")) << "without a library nothing can import";
  EXPECT_FALSE(alone.polls.import_folder_question);
}

// With no library open (start-up could not open one), the library menu's import asks for
// no folder and says so in the interface language: there is nothing to import into, and
// which library failed when start-up knows it.
TEST(ImportWithoutALibrary, TheMenusImportSaysThatNoLibraryIsOpen) {
  quillmar::testing::EnglishInterface english;
  struct Case {
    const char* name;
    std::optional<LibraryUnavailable> unavailable;
    const char* said;
  };
  // The reason is added only when the library's path is known, and it names the library by its
  // file name without folder or extension: /media/Locked/library.db gives "library".
  const Case cases[] = {
      {"nothing known", std::nullopt, "No library is open, so nothing can be imported."},
      {"its place unknown", LibraryUnavailable{}, "No library is open, so nothing can be imported."},
      {"the library that failed", LibraryUnavailable{.library = "/media/Locked/library.db"},
       "No library is open, so nothing can be imported: the library “library” could not be opened."},
  };
  for (const Case& c : cases) {
    QuillmarApp app;
    app.notices.library_unavailable = c.unavailable;
    perform_context_menu_action(app, context_menu::MenuKind::Database, context_menu::target::None{},
                                {context_menu::ActKind::Entry, "导入文件夹…", 0, {}});
    quillmar::app::testing::expect_notice_line(app, c.said);
    // The refusal leaves nothing behind: no open question and no folders that a later frame would
    // try to import.
    EXPECT_FALSE(app.polls.import_folder_question) << c.name;
    EXPECT_FALSE(app.polls.pending_import) << c.name;
  }
}

TEST_F(ImportFlowTest, FailuresSkipTheIndexPhaseAndOpenTheReport) {
  std::filesystem::create_directories(home_dir_ / "Broken");
  (void)backend::testing::write_short_tones(home_dir_ / "Broken", 1);
  std::ofstream(home_dir_ / "Broken" / "torn.wav") << "RIFF\x10\x00\x00\x00WAVEjunk";
  do_import(*app_, {(home_dir_ / "Broken").string()}, now());
  ASSERT_TRUE(frames_until_end());
  // A reference, so the notice that opening the report sets further down is seen through it.
  const ImportState& s = app_->import;
  // One readable tone and one torn file give one success and one failure. The failure alone keeps
  // the index phase from starting, so the card stays with its outcome and the report can be opened
  // from it.
  EXPECT_TRUE(s.had_failures) << s.progress_text;
  EXPECT_FALSE(s.indexing);
  EXPECT_EQ(s.progress_text, "完成：成功 1，失败 1");

  open_import_failure_report(*app_);
  ASSERT_TRUE(s.notice);
  // No desktop opener runs in the test home: the outcome is shown either way, marked.
  EXPECT_TRUE(s.notice->starts_with("✓ ") || s.notice->starts_with("✕ ")) << *s.notice;
  EXPECT_EQ(s.notice_is_error, s.notice->starts_with("✕ "));
}

TEST_F(ImportFlowTest, CancelStopsTheRunningImportAndClosesTheCardAtItsEnd) {
  (void)backend::testing::write_short_tones(home_dir_ / "Held", 3);
  auto gate = std::make_shared<quillmar::testing::Gate>();
  runner_ = backend::testing::gated_import_runner(gate);
  do_import(*app_, {(home_dir_ / "Held").string()}, now());
  // Waits until the import is held at its first file. Without this the second request and the
  // cancel could come before the run had begun or after it was over.
  gate->wait_entered(1);

  // A second request during the run is refused with a notice and leaves the first one alone, as
  // the cancel below still finds it.
  do_import(*app_, {(home_dir_ / "Held").string()}, now());
  quillmar::app::testing::expect_notice_line(*app_, "已有导入在进行");

  // During a run this only asks for the stop. The worker is still held at the gate, so the card
  // has to remain and say that it is cancelling.
  cancel_or_dismiss_import(*app_);
  EXPECT_TRUE(app_->import.active) << "the card stays until the import has stopped";
  EXPECT_TRUE(app_->import.cancel_requested);
  frame();
  EXPECT_EQ(app_->import.progress_text, "正在取消导入…");
  // Lets the held worker go on and notice the cancel; the wait below could not succeed while it
  // stands at the gate.
  gate->release();
  ASSERT_TRUE(frames_until([&] { return !app_->import.active; }));
  EXPECT_FALSE(app_->import.worker_running) << "a cancelled import leaves the list unblocked";
  EXPECT_EQ(app_->import.terminal_phase, "canceled");
  // Reset only now that the run has ended, so the worker is not reading it at the same time.
  runner_ = nullptr;
}

TEST_F(ImportFlowTest, RecordsOfAnotherOperationOrBeforeAnyWorkingPhaseAreIgnored) {
  app_->import = default_import_state();
  app_->import.active = true;
  app_->import.started_at = now();
  auto& slot = live_backend().import();
  // A finish from the watcher with operation 9, offered while this card has seen no record of its
  // own.
  ImportProgress watcher = import_record("finished", 2, 2, 2, 0, 9);
  watcher.source = "folder-watch";
  slot.offer_progress(watcher);
  frame();
  EXPECT_FALSE(app_->import.terminal_handled) << "the watcher's run, and no working phase of this one was seen";
  // Empties the slot, so the watcher's finish is not read again by the frames that follow.
  slot.clear_import_progress();

  // The first working record ties the card to operation 7; from here on a finish with another
  // number is not its own.
  slot.offer_progress(import_record("processing", 200, 199, 0, 0, 7));
  clock_->advance(10s);
  frame();
  // 199 of 200 is 0.995, but the bar is held at 0.99 while the run goes on; the full 1.0 is left
  // for the end.
  EXPECT_EQ(app_->import.fraction, 0.99f);
  EXPECT_EQ(app_->import.elapsed_text, "00:10");
  slot.offer_progress(import_record("finished", 2, 2, 2, 0, 9));
  frame();
  EXPECT_FALSE(app_->import.terminal_handled) << "another operation's end";
  // The busy record carries zero counts, so taking it over would have reset the 200 files found.
  slot.offer_progress(import_record("busy"));
  frame();
  EXPECT_EQ(app_->import.discovered, 200U) << "a busy refusal changes nothing";

  slot.offer_progress(import_record("processing", 100, 50, 0, 0, 7));
  frame();
  // The clock has not moved since the last record: 10 s for 50 files leaves another 10 s for the
  // remaining 50.
  EXPECT_EQ(app_->import.remaining_text, "约 00:10") << "10 s for 50 of 100";
}

TEST_F(ImportFlowTest, AnImportThatEndsBetweenTwoFramesStillEnds) {
  // The state as a started import leaves it; only the run's last record is ever seen.
  app_->import = default_import_state();
  app_->import.active = true;
  app_->import.worker_running = true;
  app_->import.started_at = now();
  // The finish carries no source and operation 0, unlike the watcher's record in the test above.
  // It has to be accepted although no working phase was seen, or a very short import would leave
  // its card up and the list blocked.
  live_backend().import().offer_progress(import_record("finished", 2, 2, 2, 0, 0));
  frame();
  EXPECT_TRUE(app_->import.terminal_handled);
  EXPECT_EQ(app_->import.progress_text.starts_with("完成：成功 2") || app_->import.indexing, true)
      << app_->import.progress_text;
  EXPECT_FALSE(app_->import.worker_running);
}

TEST_F(ImportFlowTest, TheIndexPhaseEndsWhenTheIndexIsReadyAndRemembersItsRate) {
  ASSERT_TRUE(live_backend().library().asset_index_ready()) << "a test library is searched in SQL: always ready";
  // Puts the app in the middle of an index phase without running an import. The argument says
  // whether the overlay is still on screen or was dismissed.
  const auto start_index_phase = [&](bool shown) {
    app_->import = default_import_state();
    app_->import.active = shown;
    app_->import.terminal_handled = true;
    app_->import.indexing = true;
    app_->import.started_at = now();
    app_->import.index_started_at = now();
    app_->import.index_estimate_secs = 5;
    app_->import.index_estimate_rows = 3000;
    // Counts as a look at the index just now, so the next one is due 500 ms later and the frame at
    // 200 ms must not end the phase.
    app_->index_checked_at = now();
  };
  start_index_phase(true);
  clock_->advance(200ms);
  frame();
  EXPECT_TRUE(app_->import.indexing) << "the status is looked at every 500 ms";
  // 4.8 s of the estimated 5 are left, shown rounded up.
  EXPECT_EQ(app_->import.remaining_text, "约 00:05");
  // Makes 1500 ms since the phase began. With the 3000 rows of the estimate this becomes the
  // history checked below, which then predicts 1.5 s, given as 2, for the same number of rows.
  clock_->advance(1300ms);
  frame();
  EXPECT_FALSE(app_->import.indexing);
  EXPECT_FALSE(app_->import.active) << "no failures: the overlay goes with the index phase";
  EXPECT_EQ(app_->index_build_history, (std::pair<std::uint64_t, std::uint64_t>{3000, 1500}));
  EXPECT_EQ(import_search_index_estimated_secs(3000, app_->index_build_history), 2U);

  // With the overlay dismissed there is no card to close, so the notice line has to say that the
  // index is ready.
  start_index_phase(false);
  clock_->advance(600ms);
  frame();
  quillmar::app::testing::expect_notice_line(*app_, "搜索索引已就绪。");
}

TEST_F(ImportFlowTest, TheKeepSelectionBehaviourHoldsTheSelectionAsPaths) {
  app_->settings.settings.import_behavior = "keep-selection";
  app_->list.rows = testing::rows_of({"/Sounds/a.wav", "/Sounds/b.wav"});
  // The focused row is b while the anchor is a, so the two cannot be mixed up in the checks below.
  app_->list.selected_index = 1;
  app_->list.selected_paths = {"/Sounds/a.wav", "/Sounds/b.wav"};
  app_->list.selection_order = {"/Sounds/a.wav", "/Sounds/b.wav"};
  app_->list.anchor_path = "/Sounds/a.wav";
  (void)backend::testing::write_short_tones(home_dir_ / "Keep", 1);
  do_import(*app_, {(home_dir_ / "Keep").string()}, now());
  ASSERT_TRUE(frames_until_end());
  // Looked at as soon as the end is handled: the selection waits here for the refreshed rows and
  // is cleared once it has been applied to them.
  ASSERT_TRUE(app_->road.pending_import_selection);
  const auto& kept = *app_->road.pending_import_selection;
  EXPECT_EQ(kept.primary_path, "/Sounds/b.wav");
  EXPECT_EQ(kept.anchor_path, "/Sounds/a.wav");
  EXPECT_FALSE(kept.activate_primary);
  EXPECT_FALSE(kept.reload_primary) << "the focused file was not among the imported ones";
  // Kept as paths because the refresh can move rows, after which an old index would point at
  // another sound.
  EXPECT_THAT(kept.paths, ::testing::UnorderedElementsAre("/Sounds/a.wav", "/Sounds/b.wav"));
}

TEST_F(ImportFlowTest, ShowAllClearsTheViewToEverySound) {
  app_->settings.settings.import_behavior = "show-all";
  app_->list.search_text = "door";
  app_->list.search_input = "door";
  // The list starts narrowed by a search and a scope label, so each check below fails if its part
  // is left in place.
  app_->list.query = backend::ListQuerySearch{"door", {}, std::nullopt};
  app_->list.scope_label = "Doors";
  (void)backend::testing::write_short_tones(home_dir_ / "All", 1);
  do_import(*app_, {(home_dir_ / "All").string()}, now());
  ASSERT_TRUE(frames_until_end());
  EXPECT_TRUE(app_->list.search_text.empty());
  EXPECT_FALSE(app_->list.scope_label);
  // The query itself has to change too: with only the text cleared, the list would go on showing
  // the results for door.
  EXPECT_TRUE(std::holds_alternative<backend::ListQueryAssets>(app_->list.query));
}

}  // namespace
}  // namespace quillmar::app
