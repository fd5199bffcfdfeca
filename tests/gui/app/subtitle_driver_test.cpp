// Subtitle batches from the context menu on a generated library with the real backend and
// core, the VoxCPM test pack's interpreter running the subtitle script over the stub
// recogniser: the transport bar's status while the batch runs and after, the lyrics in
// each file's "lyrics" field, the report and its copy, a stop, and the player's lyrics.
#include "gui/app/subtitle_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/annotations/asset_fields.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/player_panel.h"
#include "gui/app/transport_actions.h"
#include "gui/i18n/i18n.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace cm = context_menu;
using backend::AiSubtitleBatchFileResult;
using backend::AiSubtitleBatchOutcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// subtitle_batch_counts takes the recogniser's outcome, how many lyrics were written and how many
// writes failed. Here /a, /b and /c were written, while /d has neither lyrics nor an error of its
// own and stands in no_lyrics, so it counts as a write failure: {3, 0, 1, 0}, read as written,
// recognition failures, write failures, unprocessed. The summary leaves out the zero counts, while
// the report prints its failure lines even at 0.
TEST(SubtitleBatchCounts, FailuresUnprocessedFilesAndTheReport) {
  AiSubtitleBatchOutcome four;
  four.total = 4;
  four.files = {{"/a", "[0:00.000-0:01.000] a\n", {}}, {"/b", "x", {}}, {"/c", "y", {}}, {"/d", std::nullopt, {}}};
  const std::vector<backend::SubtitleLyricsWriteFailure> no_lyrics{{"/d", "转写结果缺少 Lyrics 文本。"}};
  const auto counts = subtitle_batch_counts(four, 3, no_lyrics.size());
  EXPECT_EQ(counts, (SubtitleBatchCounts{3, 0, 1, 0}));
  EXPECT_EQ(subtitle_batch_summary(four, counts), "✕ 字幕批处理完成：成功 3，失败 1");
  EXPECT_EQ(subtitle_batch_report(four, counts, no_lyrics),
            "AI 字幕批处理失败报告\n总计：4\n成功写入：3\n识别失败：0\n写入失败：1\n已取消：否\n"
            "\n/d\n  写入 Lyrics 失败：转写结果缺少 Lyrics 文本。");

  // A stop part way: total is 10 but six results came back, so 10 - 6 = 4 files are unprocessed.
  // With 5 written and 1 failed recognition the counts add up to 10 again.
  AiSubtitleBatchOutcome stopped;
  stopped.total = 10;
  stopped.cancelled = true;
  stopped.error = "进程异常退出";
  for (int i = 0; i < 6; ++i) stopped.files.push_back({"/f" + std::to_string(i), "", {}});
  // An empty string still counts as lyrics; a recognition failure is lyrics without a value plus
  // an error, hence the reset.
  stopped.files[2].lyrics.reset();
  stopped.files[2].error = "听不清";
  const auto stop_counts = subtitle_batch_counts(stopped, 5, 0);
  EXPECT_EQ(stop_counts, (SubtitleBatchCounts{5, 1, 0, 4}));
  EXPECT_EQ(subtitle_batch_summary(stopped, stop_counts), "■ 字幕批处理已停止：成功 5，失败 1，未处理 4");
  EXPECT_EQ(subtitle_batch_report(stopped, stop_counts, {}),
            "AI 字幕批处理失败报告\n总计：10\n成功写入：5\n识别失败：1\n写入失败：0\n已取消：是\n"
            "批处理错误：进程异常退出\n\n/f2\n  识别失败：听不清");

  // Without a failure there is no report at all, not an empty one. The lyrics are empty here too,
  // which alone does not make a failure.
  AiSubtitleBatchOutcome clean;
  clean.total = 1;
  clean.files = {{"/a", "", {}}};
  const auto clean_counts = subtitle_batch_counts(clean, 1, 0);
  EXPECT_EQ(subtitle_batch_summary(clean, clean_counts), "✓ 字幕批处理完成：成功 1");
  EXPECT_EQ(subtitle_batch_report(clean, clean_counts, {}), std::nullopt);

  // A batch that never gave an outcome has no counts to show. The total comes from the paths asked
  // for, and each path repeats the one reason.
  EXPECT_EQ(subtitle_batch_task_error_report({"/a", "/b"}, "崩了"),
            "AI 字幕批处理失败报告\n总计：2\n批处理错误：崩了\n\n/a\n  崩了\n/b\n  崩了");
}

// In an English window the report says the recogniser's and the core's reasons in English:
// a file's failure, the batch's error and a batch that never ran.
TEST(SubtitleBatchCounts, InEnglishTheReportSaysTheReasonsInEnglish) {
  // Must be in place before the reports are built: the reasons go in as Chinese text and are put
  // into English while the report is written.
  quillmar::testing::EnglishInterface english;
  AiSubtitleBatchOutcome outcome;
  outcome.total = 1;
  outcome.error = "文件不存在";
  outcome.files = {{"/a", std::nullopt, "未识别出可用字幕。"}};
  // Nothing written and no write failure, so the one recognition failure comes from the outcome's
  // file alone.
  const auto counts = subtitle_batch_counts(outcome, 0, 0);
  EXPECT_EQ(subtitle_batch_report(outcome, counts, {}),
            "AI subtitle batch failure report\nTotal: 1\nWritten: 0\nRecognition failures: 1\nWrite failures: 0\n"
            "Cancelled: No\nBatch error: The file does not exist\n\n/a\n  Recognition failed: No usable subtitles were "
            "recognised.");
  EXPECT_EQ(subtitle_batch_task_error_report({"/a"}, "文件不存在"),
            "AI subtitle batch failure report\nTotal: 1\nBatch error: The file does not exist\n\n/a\n  The file does "
            "not exist");
}

// Runs batches against the fixture's own home and library. The voice pack is installed by the
// tests that need it, and the clipboard is caught in a member, so a test sees the menu, the status
// line and the stored lyrics as a user would meet them.
class SubtitleDriverTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 40; }

  // The stub's variables are cleared before the app is made, so a table set elsewhere cannot steer
  // this test. The list has to be loaded before a test runs, since wav_rows and select read its
  // rows.
  void SetUp() override {
    LibraryAppTest::SetUp();
    fixture_->home().env().unset("STUB_ASR_TABLE");
    fixture_->home().env().unset("STUB_CALLS");
    make_app();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
    ASSERT_TRUE(frames_until_loaded());
    // Copies made through the menu land in clipboard_, where a test can compare them.
    app().toolbar.clipboard_writer = [this](const std::string& text) { clipboard_ = text; };
  }

  fs::path engine_dir() { return fixture_->home().home() / ".local/share/quillmar/AIEngine"; }
  // The VoxCPM pack with the stub recogniser and a packaged SenseVoiceSmall.
  void install_pack() {
    // The pack is laid out first and its python3 then replaced by a wrapper that runs with the
    // stub modules; the other order could leave the pack's own interpreter in place.
    const fs::path pack = ai_voice_testing::make_engine_pack(engine_dir(), "voxcpm");
    ai_voice_testing::write_wrapper_interpreter(pack / "runtime/python/bin/python3",
                                                ai_voice_testing::subtitle_stub_modules());
    // One byte of content is enough for these files: the stub recogniser answers in place of the
    // model, so they need to exist but are not read as a real model.
    for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                             "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
      quillmar::testing::write_file(pack / "models/sensevoice-small" / name, "x");
    }
  }
  // The first `count` listed rows whose files are WAVs; the first `spoken` get real audio.
  std::vector<std::string> wav_rows(std::size_t count, std::size_t spoken) {
    std::vector<std::string> paths;
    for (const auto& row : app().list.rows) {
      if (paths.size() == count) break;
      if (!row.path.ends_with(".wav")) continue;
      // The size is tested before the path is added, so it is the number of rows already picked.
      // With wav_rows(3, 2) rows 0 and 1 get new audio and row 2 keeps the file the library was
      // generated with.
      if (paths.size() < spoken) {
        // 20000 samples at 16000 a second make 1.25 s: a quarter second of silence (4000 samples),
        // then one second of tone.
        ai_voice_testing::write_pcm16_wav(row.path, 16000, 20000, [](std::uint64_t i) {
          return i < 4000 ? 0.0 : ai_voice_testing::tone(i, 16000);
        });
      }
      paths.push_back(row.path);
    }
    // A helper that returns a value cannot use ASSERT, so a library with too few WAV rows is
    // recorded as a failure and the shorter list is still returned.
    EXPECT_EQ(paths.size(), count);
    return paths;
  }
  // Sets the three parts of a selection together: the set, the order and the focused row, which is
  // the first path given. The list must not be empty, because front() is read, and a path that is
  // not listed leaves the focus where it was.
  void select(const std::vector<std::string>& paths) {
    auto& list = app().list;
    list.selected_paths = PathSet(paths.begin(), paths.end());
    list.selection_order = paths;
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
      if (list.rows[i].path == paths.front()) list.selected_index = i;
    }
  }
  // Carries out the entry with this label without drawing a menu. The label has to match the
  // entry's text exactly, and the path is the clicked sound, which need not be selected.
  void menu(const std::string& path, const char* label) {
    perform_context_menu_action(app(), cm::MenuKind::File, cm::target::Asset{path},
                                {cm::ActKind::Entry, label, 0, {}});
  }
  // Builds the menu afresh from the app's present state, so calls before, during and after a batch
  // show different subtitle entries. The target /x is no sound of the library.
  std::vector<std::string> file_menu_labels() {
    cm::MenuState state;
    state.kind = cm::MenuKind::File;
    std::vector<std::string> labels;
    for (const auto& item : cm::build_entries(cm::MenuKind::File, cm::target::Asset{"/x"}, context_menu_facts(app(), state))) {
      labels.push_back(item.label);
    }
    return labels;
  }
  // No status and an empty one look the same here, so tests that need the status gone look at the
  // optional itself.
  std::string status() { return app().subtitles.status.value_or(""); }
  // Each poll draws a frame, because it is in a frame that the app takes up what the worker sent;
  // waiting without frames would run into the limit.
  bool frames_until_idle() {
    return quillmar::testing::wait_until(
        [&] {
          frame();
          return !subtitle_batch_running(app());
        },
        120s);
  }
  // The stored "lyrics" field of the listed sound at `path`.
  std::string stored_lyrics(const std::string& path) {
    // Goes to the database, not to the app's copy, so it proves that the lyrics were really
    // stored. A sound without the field gives "", and so does a failed read, which is recorded as
    // a test failure besides.
    const auto* asset = fixture_->find(path);
    EXPECT_NE(asset, nullptr);
    if (asset == nullptr) return {};
    const std::vector<std::string> ids{asset->id};
    auto lists = fixture_->db()->with_connection([&](const db::Connection& conn) {
      return db::load_asset_metadata_field_lists(conn, ids, "test");
    });
    EXPECT_TRUE(lists) << lists.error();
    if (!lists) return {};
    // One id was asked for, so its fields are the first list. The key is compared without regard
    // to case.
    for (const auto& field : lists->front()) {
      if (text::eq_ignore_ascii_case(field.key, "lyrics")) return field.value;
    }
    return {};
  }

  std::string clipboard_;
};

TEST_F(SubtitleDriverTest, ABatchFromTheMenuWritesLyricsAndReportsWhatFailed) {
  install_pack();
  // The first file's recognition waits for the test's go-ahead, so that its progress is
  // shown before the batch can end, however the worker and the frames are scheduled.
  const fs::path go_ahead = fixture_->home().home() / "go-ahead";
  fixture_->home().env().set("STUB_ASR_TABLE", nlohmann::json{{"1", {{"await", go_ahead.string()}}}}.dump());
  // Three files, two with sound: the third is the one whose recognition is meant to fail.
  const auto paths = wav_rows(3, 2);
  select(paths);
  const auto labels = file_menu_labels();
  EXPECT_THAT(labels, ::testing::Contains("生成字幕"));
  EXPECT_THAT(labels, ::testing::Not(::testing::Contains("复制字幕失败报告")));

  // The clicked file is the second of the selection, yet the status names 3 files: a click inside
  // the selection takes all of it.
  menu(paths[1], "生成字幕");
  ASSERT_TRUE(subtitle_batch_running(app()));
  EXPECT_EQ(status(), "正在启动字幕批处理（3 个文件）…");
  EXPECT_EQ(transport_bar_view(app()).status_line, status()) << "the transport bar shows the batch";
  EXPECT_THAT(file_menu_labels(), ::testing::Contains("停止字幕批处理"));
  // A second start is turned down with a notice and the running batch goes on, as the final total
  // of 3 shows.
  menu(paths[0], "生成字幕");
  EXPECT_EQ(status(), "字幕批处理正在进行");

  // The trailing space in the prefix matters: the notice just set, "字幕批处理正在进行", begins with the
  // same words but has no space after them, so it cannot pass for progress.
  EXPECT_TRUE(quillmar::testing::wait_until(
      [&] {
        frame();
        return status().starts_with("字幕批处理 ");
      },
      120s))
      << "the progress shows while a file is recognised: " << status();
  // Written only after the progress was seen. Without this file the first recognition would keep
  // waiting and the batch could not become idle.
  quillmar::testing::write_file(go_ahead, "");
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(status(), "✕ 字幕批处理完成：成功 2，失败 1");
  EXPECT_EQ(transport_bar_view(app()).status_line, status());
  for (int i = 0; i < 2; ++i) {
    const auto segments = parse_lyric_segments(stored_lyrics(paths[i]));
    // Stops the test before segments[0] is read from an empty list.
    ASSERT_EQ(segments.size(), 1u) << paths[i];
    EXPECT_THAT(segments[0].text, ::testing::MatchesRegex("第.段"));
  }
  // The failed file gets no lyrics, and the two good ones keep theirs although the batch as a
  // whole reports a failure.
  EXPECT_EQ(stored_lyrics(paths[2]), "");
  ASSERT_TRUE(app().subtitles.failure_report);
  EXPECT_THAT(*app().subtitles.failure_report, StartsWith("AI 字幕批处理失败报告\n总计：3\n成功写入：2\n识别失败：1\n"));
  EXPECT_THAT(*app().subtitles.failure_report, HasSubstr(paths[2] + "\n  识别失败："));
  EXPECT_EQ(app().library.pending_refresh_passes, 3u);

  // The player's file is the first selected row: its lyrics show at once.
  ASSERT_EQ(subtitle_source_path(app()), paths[0]);
  ASSERT_TRUE(app().subtitles.lyric_segments);
  EXPECT_EQ(app().subtitles.lyric_segments->front().text, parse_lyric_segments(stored_lyrics(paths[0])).front().text);
  // The panel has to hand on the segments of the source's lyrics, here the single one read above.
  const auto panel = prepare_player_panel(app(), 640.0f, clock_->now(), *repaint_);
  ASSERT_NE(panel.lyrics, nullptr);
  EXPECT_EQ(panel.lyrics->size(), 1u);

  EXPECT_THAT(file_menu_labels(), ::testing::Contains("复制字幕失败报告"));
  menu(paths[0], "复制字幕失败报告");
  EXPECT_EQ(clipboard_, *app().subtitles.failure_report);
  EXPECT_EQ(status(), "已复制字幕失败报告");
  // The fixture's clock is moved, so nothing waits in real time. 3900 ms is still inside the 4 s
  // and the next 200 ms make 4100 ms, just past them.
  advance(3900ms);
  frame();
  EXPECT_EQ(status(), "已复制字幕失败报告");
  advance(200ms);
  frame();
  EXPECT_EQ(app().subtitles.status, std::nullopt) << "the copy notice stays 4 s";
}

TEST_F(SubtitleDriverTest, AStopFreezesTheProgressTextUntilTheStoppedSummary) {
  install_pack();
  // The delays keep recognition busy long enough for the stop to arrive while a file is being
  // worked on.
  fixture_->home().env().set("STUB_ASR_TABLE", nlohmann::json{{"1", {{"sleep", 1.5}}}, {"2", {{"sleep", 1.5}}}}.dump());
  const auto paths = wav_rows(3, 3);
  generate_subtitles_for_path(app(), paths[0]);  // not selected: the clicked file alone
  EXPECT_EQ(status(), "正在启动字幕批处理（1 个文件）…");
  // The first batch has to be over, since a start during a running batch is refused.
  ASSERT_TRUE(frames_until_idle());
  select(paths);
  generate_subtitles_for_path(app(), paths[0]);
  // Waits until the progress names a file, so that the stop falls into recognition and not into
  // the start of the interpreter.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    frame();
    return app().subtitles.progress && app().subtitles.progress->current_file;
  }, 60s));
  menu(paths[0], "停止字幕批处理");
  EXPECT_EQ(status(), "正在停止字幕批处理…");
  cancel_subtitle_batch(app());  // a second stop changes nothing
  // Progress that arrives after the stop must not replace the stopping text, so the status is
  // checked in every frame. The check applies only while the batch runs, because the frame that
  // ends it already puts up the summary.
  ASSERT_TRUE(quillmar::testing::wait_until(
      [&] {
        frame();
        if (subtitle_batch_running(app())) {
          EXPECT_EQ(status(), "正在停止字幕批处理…");
        }
        return !subtitle_batch_running(app());
      },
      120s));
  // Only the beginning is compared: the counts depend on how far the batch got before the stop.
  EXPECT_THAT(status(), StartsWith("■ 字幕批处理已停止："));
  advance(6s);
  frame();
  EXPECT_EQ(app().subtitles.status, std::nullopt) << "the summary stays 6 s";
}

TEST_F(SubtitleDriverTest, AChannelThatClosesWithoutAnAnswerIsTheBatchsError) {
  // No worker runs here. The test puts its own channel where a batch's receiver sits, and the
  // paths beside it, which the report needs to name the files.
  auto [tx, rx] = backend::answer_once<Result<AiSubtitleBatchOutcome>>();
  app().subtitles.rx = std::move(rx);
  app().subtitles.batch_paths = {"/a.wav", "/b.wav"};
  // Assigning an empty sender drops the old one unanswered, which closes the channel. The next
  // frame must take that as the end of the batch, or it would count as running for ever.
  tx = backend::Tx<Result<AiSubtitleBatchOutcome>>();
  frame();
  EXPECT_FALSE(subtitle_batch_running(app()));
  EXPECT_EQ(status(), "✕ " + i18n::tf("字幕生成失败：{}", {i18n::translate("后台任务意外中断")}));
  EXPECT_EQ(app().subtitles.failure_report,
            subtitle_batch_task_error_report({"/a.wav", "/b.wav"}, "后台任务意外中断"));
}

TEST_F(SubtitleDriverTest, WithoutTheVoiceModelTheDownloadIsOffered) {
  // install_pack is not called, so there is no voice model: the click asks about the download and
  // no batch starts.
  const auto paths = wav_rows(1, 1);
  menu(paths[0], "生成字幕");
  EXPECT_FALSE(subtitle_batch_running(app()));
  ASSERT_TRUE(app().modals.confirmation);
  EXPECT_EQ(app().modals.confirmation->title, i18n::translate("需要下载模型"));
  EXPECT_EQ(app().modals.confirmation->message, i18n::translate("AI 语音模型尚未安装，请前往设置下载模型。"));
}

TEST_F(SubtitleDriverTest, ThePlayerReadsTheSourcesLyricsFromTheInspectorsFields) {
  // No recognition runs, so none of the files needs real audio.
  const auto paths = wav_rows(2, 0);
  select({paths[0]});
  refresh_lyric_segments(app());
  EXPECT_EQ(app().subtitles.lyric_segments_path, std::nullopt) << "waits for the inspector's read";
  // The key is found in any case, the line "bad" is skipped without losing those around it, and
  // the times become seconds: 0:01.000-0:02.000 gives 1.0 and 2.0.
  app().inspector.detail_fields =
      inspector::DetailFields{paths[0], {{"Mood", "calm"}, {"LYRICS", "[0:01.000-0:02.000] 一\nbad\n[0:03.000-0:04.000] 二"}}};
  refresh_lyric_segments(app());
  EXPECT_EQ(app().subtitles.lyric_segments_path, paths[0]);
  ASSERT_TRUE(app().subtitles.lyric_segments);
  EXPECT_EQ(*app().subtitles.lyric_segments,
            (std::vector<LyricSegment>{{"一", 1.0, 2.0}, {"二", 3.0, 4.0}}));
  // The player loads the other file: its lyrics are read, none here.
  app().player.transport.loaded_path = paths[1];
  // The loaded file now goes before the selected row, which is still paths[0]. The fields must
  // carry the loaded file's path, or they would be another sound's.
  app().inspector.detail_fields = inspector::DetailFields{paths[1], {{"Mood", "calm"}}};
  refresh_lyric_segments(app());
  // A path with no segments means "read, and there are none", unlike the missing path above, which
  // means "not read yet".
  EXPECT_EQ(app().subtitles.lyric_segments_path, paths[1]);
  EXPECT_EQ(app().subtitles.lyric_segments, std::nullopt);
}

}  // namespace
}  // namespace quillmar::app
