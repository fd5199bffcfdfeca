// The AI metadata translation from the application's side, headless over the real backend
// and the real translate worker on the stub model, on a generated library: batches from
// the selected and the directory scope, the progress and result in the table, the write
// (automatic and by hand), pause, the histories, the model check, the file-name entry and
// the channels that close without an answer.
#include "gui/app/translation_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/translate/translation_worker.h"
#include "gui/app/ai_model_check.h"
#include "gui/app/ai_ticks.h"
#include "gui/app/automation_hooks.h"
#include "gui/app/translation_hooks.h"
#include "gui/app/confirmations.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/i18n/i18n.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// Batches run through the same steps as in the window: translate_selected() gathers the rows of
// the scope, reading them in the background for a directory, and starts the worker, whose progress
// and result arrive on channels held in app().translation. poll_ai_tasks() moves those answers
// into app().workflow, where the table, status, log and progress are checked, and a write then
// stores the texts in the library. Nothing advances between polls, so tests can examine the state
// right after a start and then wait with poll_until_idle(). Other tests put closed channels in
// place by hand or use an application without a backend.
class TranslationDriverTest : public testing::LibraryAppTest {
 protected:
  // More than the 20 rows the pause test selects; with fewer, select_first() would quietly return
  // a shorter batch.
  int asset_count() const override { return 24; }
  void SetUp() override {
    LibraryAppTest::SetUp();
    // The model pack and the stub's table are put in place before make_app(), so the application
    // finds them from its first moment.
    translate_testing::make_translate_pack(translate());
    quillmar::testing::write_file(home() / "ct2_table.json", "{}");
    fixture_->home().env().set("STUB_CT2_TABLE", (home() / "ct2_table.json").string());
    make_app();
    ASSERT_TRUE(frames_until_loaded());
    reload_current(app());
    ASSERT_TRUE(frames_until_loaded());
    // Tests use rows.front() and rows[i] without a check of their own. A fatal failure in SetUp
    // keeps the test body from running, so an empty list ends here instead of being indexed.
    ASSERT_FALSE(app().list.rows.empty());
    app().workflow.open = true;
    app().workflow.translation_mode = true;
  }
  // The active control path is set through a free function that takes no application, so it
  // outlives the one under test. It is cleared before the base class tears down, or the next test
  // in this process could find a path belonging to this one.
  void TearDown() override {
    (void)translate_commands::set_active_translation_control_path(std::nullopt);
    LibraryAppTest::TearDown();
  }
  fs::path home() const { return fixture_->home().home(); }
  fs::path translate() const { return home() / ".local/share/quillmar/AIEngine/translate"; }

  // The first `n` listed rows selected.
  std::vector<std::string> select_first(std::size_t n) {
    std::vector<std::string> paths;
    // Asking for more rows than are listed selects them all; the paths come back in list order.
    for (std::size_t i = 0; i < n && i < app().list.rows.size(); ++i) paths.push_back(app().list.rows[i].path);
    app().list.selected_paths = {paths.begin(), paths.end()};
    return paths;
  }
  // Polls as the frame does until `done`; every progress shown meanwhile is kept.
  bool poll_until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      poll_ai_tasks(app());
      // Recorded after the poll and only while the result channel is still open. The poll that
      // takes the result closes the channel, so the final 1.0 is never kept and the values seen
      // belong to a batch still under way.
      if (app().translation.result_rx) progress_seen_.push_back(app().workflow.progress);
      // The rest of the frame runs too, so that list loads started by a finished job can complete
      // during the wait.
      frame();
      return done();
    });
  }
  // One wait covers the scope read, the batch and the write after it, since the job counts as
  // running through all of them. The directory and automatic-write tests depend on that: a gap
  // between two steps would end their wait too early.
  bool poll_until_idle() {
    return poll_until([&] { return !translation_job_running(app()); });
  }
  bool logged(const std::string& line) const {
    // Log lines carry a prefix that ends in "] ". Including it in the comparison makes the whole
    // text after the prefix match, so a longer message that merely ends in the same words does not
    // pass.
    return std::any_of(app_->workflow.log.begin(), app_->workflow.log.end(),
                       [&](const std::string& l) { return l.ends_with("] " + line); });
  }
  std::string status() const { return app_->workflow.translation_status.value_or(""); }

  std::vector<float> progress_seen_;
};

TEST_F(TranslationDriverTest, ABatchOfTheSelectionFillsTheTableAndEndsAtFullProgress) {
  select_first(3);
  translate_selected(app(), false);
  EXPECT_EQ(status(), "正在翻译 3 条（description，en→zh）…");
  EXPECT_TRUE(logged("开始翻译：3 条，字段 description，en→zh"));
  // The table is filled at the start, before any answer: the rows stand there with their sources,
  // and the results come in later.
  ASSERT_EQ(app().workflow.translate_rows.size(), 3u);
  EXPECT_TRUE(app().workflow.translation_running);
  EXPECT_EQ(app().translation.total, 3u);
  translate_selected(app(), false);
  EXPECT_EQ(app().workflow.translate_rows.size(), 3u) << "a second start while one runs does nothing";

  ASSERT_TRUE(poll_until_idle());
  // A running batch stays at or below 0.99 even when its last item is done; only the result itself
  // brings the bar to 1.0.
  for (float seen : progress_seen_) EXPECT_LE(seen, 0.99f);
  EXPECT_EQ(app().workflow.progress, 1.0f);
  EXPECT_EQ(app().translation.done, 3u) << "every item's progress arrived before the result";
  EXPECT_EQ(status(), "翻译完成：成功 3，失败 0");
  EXPECT_TRUE(logged("翻译完成：成功 3/3，失败 0"));
  for (const auto& row : app().workflow.translate_rows) {
    EXPECT_TRUE(row.ok) << row.path;
    EXPECT_FALSE(row.result.empty()) << row.path;
  }
  EXPECT_FALSE(app().workflow.translation_running);
  // The finished batch has added a history, so the loaded mark is down and the next
  // ensure_translate_histories() reads the list again.
  EXPECT_FALSE(app().workflow.histories_loaded);
}

TEST_F(TranslationDriverTest, TheDirectoryScopeIsReadInTheBackgroundFirst) {
  const std::string folder = fs::path(app().list.rows.front().path).parent_path().string();
  scope_by_directory(app(), folder);
  ASSERT_TRUE(frames_until_loaded());
  // The expected count is taken from the list once it shows the folder. The batch reads the scope
  // by itself, so the comparison below checks that both agree on its contents.
  const auto in_folder = static_cast<std::size_t>(std::count_if(
      app().list.rows.begin(), app().list.rows.end(),
      [&](const auto& row) { return fs::path(row.path).parent_path() == folder; }));
  app().workflow.scope = "directory";
  translate_selected(app(), false);
  // No rows are known yet when translate_selected() returns, so the status speaks of reading
  // instead of giving a count as it does for a selection.
  EXPECT_EQ(status(), "正在读取待翻译素材…");
  EXPECT_TRUE(app().workflow.translation_reading_scope);
  EXPECT_TRUE(logged("翻译：正在后台读取 directory 作用域素材…"));
  // The wait passes through two jobs: the rows arrive first, and the poll that receives them
  // starts the batch.
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(app().workflow.translate_rows.size(), in_folder);
  EXPECT_EQ(status(), "翻译完成：成功 " + std::to_string(in_folder) + "，失败 0");
}

TEST_F(TranslationDriverTest, AutoWriteStoresTheTranslationsInTheirColumnAndTheListShowsThem) {
  const auto paths = select_first(2);
  translate_selected(app(), true);
  ASSERT_TRUE(poll_until_idle());
  // With automatic writing the batch's own closing status is replaced by the write's, which comes
  // last.
  EXPECT_EQ(status(), "已写入 2 条翻译");
  // Rows submitted and rows changed in the database are separate numbers; they agree here because
  // both rows received a new text.
  EXPECT_TRUE(logged("翻译写入完成：提交 2 条，数据库实际修改 2 条"));
  for (const auto& row : app().list.rows) {
    // Only the two selected rows have an entry in the translation table, so the others are passed
    // over before the lookup.
    if (std::find(paths.begin(), paths.end(), row.path) == paths.end()) continue;
    const auto translated = std::find_if(app().workflow.translate_rows.begin(), app().workflow.translate_rows.end(),
                                         [&](const auto& r) { return r.path == row.path; });
    ASSERT_NE(translated, app().workflow.translate_rows.end());
    EXPECT_EQ(row.description_tr, translated->result);
  }
}

TEST_F(TranslationDriverTest, FileNamesAreTranslatedByStemAndWrittenInFrontOfTheName) {
  const auto paths = select_first(1);
  open_selected_filename_translation(app());
  // The entry presets field, scope and mode, so the following translate_selected() works on file
  // names without further setup.
  EXPECT_EQ(app().workflow.field, "filename");
  EXPECT_EQ(app().workflow.scope, "selected");
  EXPECT_TRUE(app().workflow.translation_mode);
  // A copy, because the write changes this row and both checks at the end need the name from
  // before it.
  const std::string filename = app().list.rows.front().filename;
  const std::string stem = fs::path(filename).stem().string();
  translate_selected(app(), false);
  ASSERT_EQ(app().workflow.translate_rows.size(), 1u);
  EXPECT_EQ(app().workflow.translate_rows[0].source, stem) << "sent without its extension";
  ASSERT_TRUE(poll_until_idle());
  const std::string translated = app().workflow.translate_rows[0].result;
  // In this mode the write composes the name, as the log line below says. With "door.wav"
  // translated as "门" the row would become "【门】door.wav" and filename_tr would hold "door.wav":
  // the extension stays because the full old name is kept.
  app().workflow.write_mode = 2;
  write_translation_preview(app());
  EXPECT_EQ(status(), "数据库操作进行中，请稍候…");
  EXPECT_TRUE(logged("翻译写入：正在提交 1 条元数据（合成 filename，原文件名备份到 filename_tr）"));
  write_translation_preview(app());  // a second press while the first runs does nothing
  ASSERT_TRUE(poll_until_idle());
  // Fetched anew after the write, as the list may have replaced its rows meanwhile.
  const auto& row = app().list.rows.front();
  EXPECT_EQ(row.filename, "【" + translated + "】" + filename);
  EXPECT_EQ(row.filename_tr, filename);
}

TEST_F(TranslationDriverTest, PauseAndResumeReachTheRunningBatch) {
  ASSERT_TRUE(app().backend->translation().set_translation_settings("en", "zh", 1));
  // Before any batch the toggle finds no job to act on: it says so and must leave the paused flag
  // down, or the window would show a pause that does not exist.
  toggle_translate_pause(app());
  EXPECT_EQ(status(), "当前没有正在运行的翻译任务");
  EXPECT_FALSE(app().workflow.translate_paused);

  select_first(20);
  translate_selected(app(), false);
  // The control file exists once the batch owns the worker.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    // The press itself is the probe. While it is refused the flag stays false and the wait presses
    // again; the first press that takes effect ends the wait, so no further one can undo it.
    toggle_translate_pause(app());
    return app().workflow.translate_paused || !app().translation.result_rx;
  }));
  // Whether the batch is still alive at this point depends on the speed of the machine, so losing
  // that race skips the test and does not fail it.
  if (!app().workflow.translate_paused) GTEST_SKIP() << "the batch ended before it could be paused";
  EXPECT_EQ(status(), "翻译已暂停（当前条完成后停止）");
  EXPECT_TRUE(logged("翻译已暂停"));
  toggle_translate_pause(app());
  EXPECT_EQ(status(), "翻译已继续");
  EXPECT_FALSE(app().workflow.translate_paused);
  // A resumed batch has to run to its normal end; if the resume did not reach the worker, this
  // wait would time out.
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(app().workflow.progress, 1.0f);
}

TEST_F(TranslationDriverTest, AFinishedBatchIsListedAndReplayedFromItsHistory) {
  select_first(3);
  translate_selected(app(), false);
  ASSERT_TRUE(poll_until_idle());
  // A copy of the results, since the table is emptied below and then filled again from the
  // history.
  const auto translated = app().workflow.translate_rows;
  ensure_translate_histories(app());
  ASSERT_EQ(app().workflow.histories.size(), 1u);
  EXPECT_TRUE(app().workflow.histories[0].label.starts_with("description · ")) << app().workflow.histories[0].label;

  app().workflow.translate_rows.clear();
  // Put back to zero so that the 1.0 below must come from loading the history, not from the batch
  // before it.
  app().workflow.progress = 0.0f;
  load_translate_history(app(), app().workflow.histories[0].id);
  EXPECT_EQ(status(), "已载入历史：3 条");
  EXPECT_TRUE(logged("载入翻译历史：3 条"));
  EXPECT_EQ(app().workflow.progress, 1.0f);
  ASSERT_EQ(app().workflow.translate_rows.size(), 3u);
  EXPECT_EQ(app().workflow.translate_rows[1].path, translated[1].path);
  EXPECT_EQ(app().workflow.translate_rows[1].result, translated[1].result);

  // An unknown id is noticed before the table is touched, so the three rows loaded above remain.
  load_translate_history(app(), "no-such-history");
  EXPECT_EQ(status(), "该历史无可回放内容");
  EXPECT_EQ(app().workflow.translate_rows.size(), 3u) << "the table stays";
}

TEST_F(TranslationDriverTest, RefusalsSayWhyAndStartNothing) {
  select_first(3);
  // The first row has no description and the next two hold a single blank. Both count as empty, so
  // three selected rows yield no text to translate.
  for (std::size_t i = 0; i < 3; ++i) app().list.rows[i].description = i == 0 ? std::nullopt : std::optional<std::string>(" ");
  translate_selected(app(), false);
  EXPECT_EQ(status(), "作用域内素材的 description 字段都为空") << "the window's initial field means description";
  EXPECT_TRUE(logged("翻译：description 字段全空，无可翻译文本"));

  // The selection is cleared in both places where it can be held, so that the scope has no row to
  // fall back on.
  app().list.selected_paths.clear();
  app().list.selected_index.reset();
  translate_selected(app(), false);
  EXPECT_EQ(status(), "当前作用域无待翻译素材");

  // Row 5 was not among the three emptied above, so it still has text and the call gets as far as
  // the model check.
  app().list.selected_paths = {app().list.rows[5].path};
  // Source and target are the same on purpose: the pair is settled to zh→en before the readiness
  // check, so even a refused start leaves a usable pair behind.
  app().workflow.source_lang = "zh";
  app().workflow.target_lang = "zh";
  // Only the models folder goes and the rest of the pack stays, which is why the refusal names the
  // model files alone.
  fs::remove_all(translate() / "models");
  translate_selected(app(), false);
  EXPECT_EQ(status(), "AI 翻译未就绪，缺少：模型文件");
  // The missing parts in the window's language, as the sentence around them.
  i18n::set_language("en");
  translate_selected(app(), false);
  // The status was built as text during the call above, so switching the language back does not
  // alter what is compared below.
  i18n::set_language("zh");
  EXPECT_EQ(status(), "AI translation is not ready; missing: model files");
  EXPECT_EQ(app().workflow.source_lang, "zh");
  EXPECT_EQ(app().workflow.target_lang, "en") << "the pair was settled and saved before the check";
  EXPECT_FALSE(app().translation.result_rx);
}

TEST_F(TranslationDriverTest, WithoutTheModelTheFileNameEntryOffersTheDownload) {
  fs::remove_all(translate());
  select_first(1);
  EXPECT_FALSE(require_ai_model(app(), AiModelKind::Translation));
  // The check above raised its own confirmation; clearing it makes sure the one examined below
  // comes from the file-name entry.
  app().modals.confirmation.reset();
  app().workflow.open = false;
  open_selected_filename_translation(app());
  EXPECT_FALSE(app().workflow.open);
  ASSERT_TRUE(app().modals.confirmation);
  EXPECT_EQ(app().modals.confirmation->title, "需要下载模型");
  EXPECT_EQ(app().modals.confirmation->message, "AI 翻译模型尚未安装，请前往设置下载模型。");
  // Accepting runs the action stored with the dialog, which leads to the settings tab where the
  // model can be downloaded.
  confirm_pending_action(app());
  EXPECT_TRUE(app().toolbar.settings_window_open);
  EXPECT_EQ(app().settings_window.window.tab, settings_window::SettingsTab::AiTranslation);

  // The model is still missing here, yet the message asks for a selection: with no row chosen
  // there is nothing a download would help.
  app().list.selected_paths.clear();
  open_selected_filename_translation(app());
  EXPECT_EQ(app().status_message, "请先选择要翻译文件名的素材");
}

TEST_F(TranslationDriverTest, AChannelClosedWithoutAnAnswerEndsItsJobWithAnError) {
  {
    // Both senders are destroyed at the end of this block while their receivers live on in the
    // application, as when a worker dies. The poll has to drop the progress channel along with the
    // result channel, or the batch would seem to be running for good.
    auto [tx, rx] = backend::answer_once<Result<std::vector<backend::TranslateResultItem>>>();
    app().translation.result_rx = std::move(rx);
    auto [ptx, prx] = backend::unbounded<backend::TranslateProgressUpdate>();
    app().translation.progress_rx = std::move(prx);
  }
  poll_ai_tasks(app());
  EXPECT_FALSE(app().translation.result_rx);
  EXPECT_FALSE(app().translation.progress_rx);
  EXPECT_EQ(status(), "翻译失败：翻译后台任务意外结束");

  {
    // The write has a channel of its own, and its loss has to replace the status left by the lost
    // batch above.
    auto [tx, rx] = backend::answer_once<Result<db::WorkflowApplyResultDto>>();
    app().translation.write_rx = std::move(rx);
  }
  poll_ai_tasks(app());
  EXPECT_FALSE(app().translation.write_rx);
  EXPECT_EQ(status(), "写入失败：翻译写入后台任务意外结束");

  {
    // The scope read waits in app().jobs, apart from the other two channels, and reports its loss
    // as a failed read.
    auto [tx, rx] = backend::answer_once<Result<std::vector<db::AssetRowDto>>>();
    app().jobs.translation_rows_rx = std::move(rx);
  }
  poll_ai_tasks(app());
  EXPECT_FALSE(app().jobs.translation_rows_rx);
  EXPECT_EQ(status(), "读取处理范围失败：读取待翻译素材后台任务意外结束");
}

TEST(TranslationWithoutBackend, TheWriteIsRefusedAndNothingIsLeftRunning) {
  QuillmarApp app;
  // Only the first row can be written: the second has a blank translation and the third is marked
  // as not translated.
  app.workflow.translate_rows = {{"/l/a.wav", "door", "门", std::nullopt, std::nullopt, true},
                                 {"/l/b.wav", "rain", "  ", std::nullopt, std::nullopt, true},
                                 {"/l/c.wav", "wind", "风", std::nullopt, std::nullopt, false}};
  write_translation_preview(app);
  EXPECT_EQ(app.workflow.translation_status, "写入失败：数据库后端未就绪");
  EXPECT_FALSE(app.translation.write_rx);
  // Without a backend there is no model state to ask about, so the check lets the caller go on and
  // opens no dialog.
  EXPECT_TRUE(require_ai_model(app, AiModelKind::Translation));
  EXPECT_FALSE(app.modals.confirmation);

  // With only the blank row left the answer changes although the backend is still absent, which
  // shows that the writable rows are gathered before the backend is looked for.
  app.workflow.translate_rows = {{"/l/b.wav", "rain", "  ", std::nullopt, std::nullopt, true}};
  write_translation_preview(app);
  EXPECT_EQ(app.workflow.translation_status, "没有可写入的译文");
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

TEST(TranslateTestHook, TheAnswerIsLoggedAsItsTexts) {
  using Items = std::vector<backend::TranslateResultItem>;
  EXPECT_EQ(translate_test_result_line(Items{{"test-1", "door", "门", std::nullopt, std::nullopt, true}}), R"(["门"])");
  // A failed item puts its error in the place of its text, and a failure of the whole call gives a
  // list of the same shape with one entry.
  EXPECT_EQ(translate_test_result_line(Items{{"test-1", "door", "", "model", std::nullopt, false}}), R"(["ERR model"])");
  EXPECT_EQ(translate_test_result_line(Result<Items>(err(std::string("boom")))), R"(["ERR boom"])");
}

TEST_F(TranslationDriverTest, TheTranslateHookTranslatesTheFirstDescribedRowOnce) {
  // Kept outside both calls: the flag raised by the first run is what stops the second from
  // starting another batch.
  AutomationHookFlags flags;
  // The lookup is made up for the test: one name is set and the others read as unset, so the real
  // environment cannot trigger further hooks.
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "QUILLMAR_DEBUG_TRANSLATE_UI") return std::string();
    return std::nullopt;
  };
  FrameContext context{*repaint_, clock_->now()};
  run_automation_hooks_with(app(), context, env, flags, false);
  EXPECT_TRUE(flags.translate_ui.load());
  // Nothing was selected beforehand, so the hook has to choose its row itself.
  ASSERT_TRUE(app().list.selected_index);
  EXPECT_TRUE(app().translation.result_rx) << status();
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(app().workflow.translate_rows.size(), 1u);
  run_automation_hooks_with(app(), context, env, flags, false);
  EXPECT_FALSE(app().translation.result_rx) << "once per process";
}

}  // namespace
}  // namespace quillmar::app
