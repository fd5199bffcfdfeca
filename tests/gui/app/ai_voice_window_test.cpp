// The AI voice window from the application's side, headless over the real backend and core
// with a test VoxCPM pack whose worker is the fake worker: drops, item removal, the status
// cache and its retry, a generation with its progress, cancel and failed cancel, closing,
// the window's playback against the main player, and the mini players.
#include "gui/app/ai_voice_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ai_voice/engine_folders.h"
#include "gui/app/ai_voice_jobs.h"
#include "gui/backend/backend_waveform_requests.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace av = ai_voice;
namespace avr = ai_voice::request;

// Base for the window's tests. SetUp builds the app over a fake engine pack, request() plays the
// part of a button press, and refresh_until() plays the part of the frames that collect the
// workers' answers. A check placed between the two sees what the request did at once; a check
// after the wait sees what the answer did.
class AiVoiceWindowTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 4; }
  void SetUp() override {
    LibraryAppTest::SetUp();
    fixture_->home().env().set("QUILLMAR_FAKE_WORKER_WAV", "1");
    // One-shot workers: a persistent one leaves its idle timer holding the core for minutes.
    fixture_->home().env().set("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER", "1");
    // The pack and the environment are put in place before make_app(), so the backend finds them
    // from its first look.
    ai_voice_testing::make_engine_pack(home() / ".local/share/quillmar/AIEngine", "voxcpm");
    for (int i = 0; i < 3; ++i) recording(i);
    make_app();
    // Tests use item(0) without adding an item, so the state built here has to hold at least one.
    build_ai_voice_state(app());
    app().ai_voice.open = true;
  }
  void TearDown() override {
    // app_ is null when SetUp stopped before make_app(), and a test may have dropped the backend.
    // The stop has to come before the base teardown because it goes through the app.
    if (app_ && app_->backend) app_->backend->ai_voice().stop_ai_voice_worker_now();
    LibraryAppTest::TearDown();
  }
  fs::path home() const { return fixture_->home().home(); }
  std::string recording(int n) const {
    const fs::path path = home() / ("take " + std::to_string(n) + ".wav");
    // Each number is written once. Later calls return the same path and leave the file alone, so
    // tests can compare recording(0) with a loaded path.
    if (!fs::exists(path)) {
      ai_voice_testing::write_pcm16_wav(path, 16000, 8000, [](std::uint64_t i) { return ai_voice_testing::tone(i, 16000); });
    }
    return path.string();
  }
  av::AiVoiceState& state() { return app().ai_voice; }
  // Throws when the index is out of range. The reference points into the vector, so take it again
  // after items are added or removed.
  av::AiVoiceItem& item(std::size_t i) { return app().ai_voice.items.at(i); }

  // Frames of the window's refresh (with the backend's event drain) until `done`; every
  // status of item 0 shown meanwhile is kept.
  bool refresh_until(const std::function<bool()>& done) {
    // Events are drained before the refresh, so one round can both receive an update and show it.
    // The condition is tested last, on the refreshed state.
    return quillmar::testing::wait_until([&] {
      (void)app().backend->poll_updates();
      (void)refresh_ai_voice_state(app(), clock_->now());
      // Only a change from the last kept status is stored: A, A, B, A is kept as A, B, A. A status
      // that comes and goes between two samples is not recorded.
      if (!state().items.empty() && (statuses_.empty() || statuses_.back() != item(0).status)) {
        statuses_.push_back(item(0).status);
      }
      return done();
    });
  }
  // Searches everything sampled since the test began, because the list is never cleared. A status
  // set by request() and replaced before the next refresh is missing from it.
  bool seen(const std::string& status) const {
    return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
  }
  // Queues the request and carries it out in the same call, with no refresh in between, so a test
  // can check the immediate effect before any worker's answer is taken.
  void request(av::AiVoiceRequest r) {
    app().ai_voice_jobs.requests.push_back(std::move(r));
    carry_out_ai_voice_requests(app());
  }
  // Item 0 with its reference recording and the text, VoxCPM ready.
  void ready_item(const std::string& text) {
    item(0).reference_path = recording(0);
    item(0).target_text = text;
    state().voxcpm_mode = 1;
    // The status has to arrive before the next line, whose operator[] would otherwise insert an
    // empty entry. A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(refresh_until([&] { return state().model_statuses.contains("voxcpm"); }));
    ASSERT_TRUE(state().model_statuses["voxcpm"].ready) << state().model_statuses["voxcpm"].message;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives the
  // worker stopped there.
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::vector<std::string> statuses_;
};

TEST_F(AiVoiceWindowTest, ThreeDroppedFilesFillOneItemAndAppendTwo) {
  state().voxcpm_mode = 1;  // no transcript needed
  // The first file goes to the existing item and the other two append, which gives 1 + 2 = 3
  // items.
  drop_files_on_ai_voice_window(app(), {recording(0), recording(1), recording(2)}, {}, std::nullopt);
  EXPECT_EQ(item(0).status, "正在导入参考音频…");
  ASSERT_TRUE(refresh_until([&] {
    // The count is tested first because the imported items appear only once the import is
    // answered; all_of alone would accept a shorter list.
    return state().items.size() == 3 &&
           std::all_of(state().items.begin(), state().items.end(), [](const auto& i) { return i.reference_waveform; });
  })) << state().items.size() << " items; " << item(0).status;
  for (const auto& i : state().items) {
    EXPECT_TRUE(fs::exists(i.reference_path)) << i.reference_path;
    EXPECT_EQ(i.status, "参考音频已载入");
    EXPECT_FALSE(i.transcribing) << "mode 1 needs no transcript";
    EXPECT_EQ(i.reference_waveform->peaks.size(), 1u);
  }
  // A second drop while none is pending goes to one past the last item.
  drop_files_on_ai_voice_window(app(), {recording(0)}, {}, std::nullopt);
  // No refresh has run since the drop, so the import is still pending and its index can be read.
  EXPECT_EQ(app().ai_voice_jobs.reference_import->first, 3u);
}

TEST_F(AiVoiceWindowTest, ADropWhileAnImportIsPendingDoesNothing) {
  drop_files_on_ai_voice_window(app(), {recording(0)}, {}, std::nullopt);
  // A marker in place of the first drop's importing text. If the second drop were accepted it
  // would write that text again and the marker would be gone.
  item(0).status = "x";
  drop_files_on_ai_voice_window(app(), {recording(1)}, {}, std::nullopt);
  EXPECT_EQ(item(0).status, "x");
}

TEST_F(AiVoiceWindowTest, DeletingAnItemReindexesTheGenerationThePlaybackAndTheImports) {
  state().items.resize(4);
  // The jobs are matched to the items by index, so their list has to be brought to the new length
  // before it is used.
  sync_item_jobs(app());
  auto& jobs = app().ai_voice_jobs;
  auto [ref_tx, ref_rx] = backend::answer_once<Result<std::vector<std::string>>>();
  auto [emo_tx, emo_rx] = backend::answer_once<Result<std::vector<std::string>>>();
  // The indexes are chosen around the removed item 1: those above it move down by one (3 to 2, 2
  // to 1), while an import or a hover on 1 itself has nothing left to point at and is cleared.
  jobs.reference_import.emplace(3, std::move(ref_rx));
  jobs.emotion_import.emplace(1, std::move(emo_rx));
  state().generating_item = 2;
  state().playing = std::pair{std::size_t{3}, av::AiVoicePane::reference};
  state().emotion_drop_hover = 1;
  item(1).status = "removed";
  remove_ai_voice_item(app(), 1);
  EXPECT_EQ(state().items.size(), 3u);
  EXPECT_EQ(jobs.items.size(), 3u);
  EXPECT_EQ(state().generating_item, 1u);
  EXPECT_EQ(state().playing, (std::pair{std::size_t{2}, av::AiVoicePane::reference}));
  EXPECT_EQ(state().emotion_drop_hover, std::nullopt);
  ASSERT_TRUE(jobs.reference_import);
  EXPECT_EQ(jobs.reference_import->first, 2u);
  EXPECT_FALSE(jobs.emotion_import) << "the removed item's import is dropped";
  // The generating item cannot be deleted.
  request(avr::Delete{1});
  // After the shift the generating item is number 1, the one this request names, so the count
  // stays at 3.
  EXPECT_EQ(state().items.size(), 3u);
}

TEST_F(AiVoiceWindowTest, AFailedStatusReadIsTriedAgainAfterFiveSeconds) {
  auto& jobs = app().ai_voice_jobs;
  {
    // tx dies at the end of this block, which closes the channel; the refresh then finds a read
    // that ended without an answer.
    auto [tx, rx] = backend::answer_once<Result<backend::AiVoiceModelStatus>>();
    jobs.status_check.emplace("voxcpm", std::move(rx));
  }  // the sender goes without an answer
  (void)refresh_ai_voice_state(app(), clock_->now());
  EXPECT_FALSE(jobs.status_check);
  EXPECT_EQ(state().engine_status_text, "正在检查 VoxCPM…");
  // The test clock is moved by hand: 4 seconds is still inside the pause, and the next second
  // reaches exactly 5, which is enough for a new read.
  advance(std::chrono::seconds(4));
  (void)refresh_ai_voice_state(app(), clock_->now());
  EXPECT_FALSE(jobs.status_check) << "no new read before the pause is over";
  advance(std::chrono::seconds(1));
  (void)refresh_ai_voice_state(app(), clock_->now());
  // The new read is in flight, or already answered: on a loaded machine its thread may run
  // to the end before the same refresh polls it.
  EXPECT_TRUE(jobs.status_check || state().model_statuses.contains("voxcpm"));
  ASSERT_TRUE(refresh_until([&] { return state().model_statuses.contains("voxcpm"); }));
  EXPECT_EQ(state().engine_status_text, "VoxCPM 已就绪");
}

TEST_F(AiVoiceWindowTest, AGenerationLoadsItsResultAndShowsTheOutputWaveform) {
  ready_item("你好");
  request(avr::Generate{0});
  EXPECT_EQ(state().generating_item, 0u);
  EXPECT_EQ(item(0).status, "正在提交生成任务…");
  request(avr::Generate{0});  // one generation at a time
  ASSERT_TRUE(refresh_until([&] { return item(0).output_waveform.has_value(); })) << item(0).status;
  // This status exists only between the worker's answer and the loaded waveform, so it is looked
  // up among the sampled ones.
  EXPECT_TRUE(seen("正在载入生成结果…"));
  EXPECT_EQ(item(0).status, "完成");
  EXPECT_EQ(item(0).progress, 1.0f);
  EXPECT_FALSE(item(0).generating);
  EXPECT_FALSE(state().generating_item);
  ASSERT_TRUE(item(0).output_path);
  EXPECT_TRUE(fs::exists(*item(0).output_path));
  EXPECT_FALSE(app().backend->ai_voice().ai_voice_progress()) << "the progress slot is reset";
}

TEST_F(AiVoiceWindowTest, ProgressFillsFromTheSlotAndACancelShowsCancelled) {
  ready_item("forever");
  request(avr::Generate{0});
  // Waits for progress above zero so that the cancel meets a generation that is really running.
  ASSERT_TRUE(refresh_until([&] { return item(0).progress > 0.0f; }));
  EXPECT_EQ(item(0).status, app().backend->ai_voice().ai_voice_progress()->desc);
  request(avr::Cancel{0});
  EXPECT_EQ(item(0).status, "正在取消生成…");
  EXPECT_TRUE(item(0).cancel_requested);
  // The request only marks the cancel. The item stays generating until the generation itself
  // answers, and that answer settles the final status.
  ASSERT_TRUE(refresh_until([&] { return !item(0).generating; }));
  EXPECT_EQ(item(0).status, "已取消") << "the generation's error after a cancel";
  EXPECT_FALSE(item(0).cancel_requested);
  EXPECT_EQ(item(0).progress, 0.0f);
}

TEST_F(AiVoiceWindowTest, AFailedCancelSaysSoAndTheGenerationGoesOn) {
  ready_item("slow:300");
  request(avr::Generate{0});
  // The failed cancel is staged: the flag is set by hand and the receiver planted below loses its
  // sender, so the worker never hears of a cancel and can finish.
  item(0).cancel_requested = true;
  {
    auto [tx, rx] = backend::answer_once<Result<backend::AiVoiceModelStatus>>();
    app().ai_voice_jobs.model_action_rx = std::move(rx);
  }
  (void)refresh_ai_voice_state(app(), clock_->now());
  EXPECT_EQ(item(0).status, "取消失败：后台任务意外结束");
  EXPECT_FALSE(item(0).cancel_requested);
  EXPECT_TRUE(item(0).generating);
  EXPECT_TRUE(refresh_until([&] { return item(0).output_waveform.has_value(); })) << item(0).status;
}

TEST_F(AiVoiceWindowTest, ClosingStopsTheWorkAndThePlaybackButKeepsATransfer) {
  ready_item("slow:300");
  request(avr::Generate{0});
  state().items.emplace_back();
  // Needed before items[1] is indexed below, since the new item has no job entry until the lists
  // are matched.
  sync_item_jobs(app());
  // tx stays alive to the end of the test, so the transfer is still open across the close and can
  // be answered afterwards.
  auto [tx, rx] = backend::answer_once<Result<backend::DawImportOutcome>>();
  app().ai_voice_jobs.items[1].daw_import_rx = std::move(rx);
  item(1).daw_importing = true;
  state().playing = std::pair{std::size_t{0}, av::AiVoicePane::reference};
  // The player holds the same file as the playing pane, so closing has to unload it as well as
  // clear the mark.
  app().player.transport.loaded_path = item(0).reference_path;
  close_ai_voice_window(app());
  EXPECT_FALSE(state().open);
  EXPECT_FALSE(state().playing);
  EXPECT_FALSE(app().player.transport.loaded_path);
  EXPECT_FALSE(state().generating_item);
  EXPECT_EQ(item(0).status, "等待生成");
  EXPECT_EQ(item(0).progress, 0.0f);
  EXPECT_FALSE(item(0).reference_waveform);
  EXPECT_TRUE(state().waveforms_stale);
  EXPECT_TRUE(item(1).daw_importing);
  EXPECT_TRUE(app().ai_voice_jobs.items[1].daw_import_rx);
  EXPECT_FALSE(app().ai_voice_jobs.items[0].generate_rx) << "the generation's late answer is dropped";
  // The transfer's outcome still reaches the item; reopening reloads the waveforms.
  deliver(tx, Result<backend::DawImportOutcome>{backend::DawImportOutcome{.message = "已导入 1 个文件"}});
  state().open = true;
  ASSERT_TRUE(refresh_until([&] { return item(0).reference_waveform.has_value() && !item(1).daw_importing; }));
  EXPECT_EQ(item(1).status, "已导入 1 个文件");
}

TEST_F(AiVoiceWindowTest, PlayingClearsWhenTheMainPlayerLoadsAnotherFile) {
  item(0).reference_path = recording(0);
  state().playing = std::pair{std::size_t{0}, av::AiVoicePane::reference};
  // The first refresh is the control: with the pane's own file loaded the mark stays, so the later
  // clearing comes from the changed path.
  app().player.transport.loaded_path = recording(0);
  (void)refresh_ai_voice_state(app(), clock_->now());
  EXPECT_TRUE(state().playing);
  app().player.transport.loaded_path = recording(1);
  (void)refresh_ai_voice_state(app(), clock_->now());
  EXPECT_FALSE(state().playing);
}

TEST_F(AiVoiceWindowTest, MiniPlayersDriveThePreviewPlayer) {
  item(0).reference_path = recording(0);
  auto peaks = backend::spawn_ai_voice_waveform(app().backend->core(), recording(0), 1024).recv();
  // Two layers to check: the outer one is empty when the channel closed without an answer, the
  // inner one holds the error of a failed read.
  ASSERT_TRUE(peaks && *peaks) << (peaks && !*peaks ? peaks->error() : "closed");
  item(0).reference_waveform = **peaks;
  const double duration = item(0).reference_waveform->duration;
  ASSERT_GT(duration, 0.0);
  // A seek on a pane that is not loaded loads it paused and jumps there.
  request(avr::MiniAudio{0, av::AiVoicePane::reference, 0.5f, false});
  const auto& t = app().player.transport;
  // The pair names the pane that is loaded, not one that is sounding: here it is set while
  // is_playing is false.
  EXPECT_EQ(state().playing, (std::pair{std::size_t{0}, av::AiVoicePane::reference}));
  EXPECT_EQ(t.loaded_path, recording(0));
  EXPECT_FALSE(t.is_playing);
  EXPECT_NEAR(t.playhead_seconds, 0.5 * duration, 1e-6);
  // Play at the end starts again from the beginning.
  app().player.transport.playhead_seconds = duration;
  request(avr::MiniAudio{0, av::AiVoicePane::reference, std::nullopt, true});
  EXPECT_TRUE(t.is_playing);
  EXPECT_EQ(t.playhead_seconds, 0.0);
  request(avr::MiniAudio{0, av::AiVoicePane::reference, std::nullopt, true});
  EXPECT_FALSE(t.is_playing) << "a second toggle pauses";
  // A file that cannot be played says so on the item.
  item(0).output_path = (home() / "missing.wav").string();
  request(avr::MiniAudio{0, av::AiVoicePane::output, std::nullopt, true});
  // Only the prefix is compared, because the player's own reason follows it.
  EXPECT_TRUE(item(0).status.starts_with("播放失败：")) << item(0).status;
}

TEST_F(AiVoiceWindowTest, EditingTheTargetSetsAndClearsTheLimitMessage) {
  // 151 characters of three UTF-8 bytes each, one character over the limit of 150.
  std::string long_text(151 * 3, '\0');
  long_text.clear();
  for (int i = 0; i < 151; ++i) long_text += "字";
  request(avr::EditTarget{0, long_text});
  EXPECT_EQ(item(0).status, "目标文本不能超过 150 个字");
  request(avr::EditTarget{0, "短"});
  EXPECT_EQ(item(0).status, "等待生成");
  // The status line is shared with other messages, so an edit within the limit may replace only
  // the limit message.
  item(0).status = "参考音频已载入";
  request(avr::EditTarget{0, "短句"});
  EXPECT_EQ(item(0).status, "参考音频已载入") << "another status stays";
}

// The header's engine button starts the chosen engine's worker ahead of a generation and
// stops it again, each answer's sentence under the buttons.
TEST_F(AiVoiceWindowTest, TheHeaderStartsTheChosenEngineAndStopsItAgain) {
  struct Case {
    bool start;
    const char* notice;
  };
  // The order matters: the second case stops the worker that the first one started.
  for (const Case c : {Case{true, "VoxCPM 服务已启动。"}, Case{false, "VoxCPM 服务已关闭。"}}) {
    SCOPED_TRACE(c.notice);
    request(avr::EngineAction{c.start});
    EXPECT_EQ(state().engine_notice, c.start ? "正在启动引擎…" : "正在停止引擎…");
    ASSERT_TRUE(refresh_until([&] { return !app().ai_voice_jobs.engine_action; }));
    EXPECT_EQ(state().engine_notice, c.notice);
    EXPECT_EQ(state().model_statuses["voxcpm"].running, c.start) << "the header's button follows the status";
    // Asks the backend directly, so a cached status that was merely flipped would not pass.
    EXPECT_EQ(app().backend->ai_voice().ai_voice_model_status("voxcpm").running, c.start) << "the worker itself";
  }
}

// The two folder buttons hand their folder to the desktop's opener (a logging stand-in).
TEST_F(AiVoiceWindowTest, TheFolderButtonsOpenTheReferenceAndOutputFolders) {
  install_logging_opener();
  struct Case {
    const char* kind;
    Result<fs::path> folder;
    const char* notice;
  };
  for (const Case& c : {Case{"reference", ai_voice_commands::quillmar_ai_voice_ref_dir(), "已打开参考音频目录。"},
                        Case{"output", ai_voice_commands::quillmar_ai_voice_outputs_dir(), "已打开生成音频目录。"}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.folder) << c.folder.error();
    request(avr::OpenFolder{c.kind});
    EXPECT_EQ(state().engine_notice, c.notice);
    // The newline makes the match run to the end of the path, so a longer path that begins the
    // same way does not count.
    const std::string line = c.folder->string() + "\n";
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return opened().find(line) != std::string::npos; })) << opened();
  }
}

}  // namespace
}  // namespace quillmar::app
