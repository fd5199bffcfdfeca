/*
 * Checks how AI voice requests are turned into engine requests, and how the engine's answers and
 * events come back to the window. The first tests need no backend: they convert subtitle segments
 * to timed lyrics and sort the request's inputs into the fields of each engine. The others use a
 * built backend whose engine is played by scripts, so the pack and the scripts must be in place
 * before a request starts. A spawned request answers once through its channel and then closes it.
 * Progress and idle shutdowns travel as events instead, and reach the slots the window reads when
 * poll_updates runs.
 */
#include "gui/backend/backend_ai_voice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/ai_voice/worker_process.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
namespace av = ai_voice_commands;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using nlohmann::json;
using testing::BackendTest;

// Every line ends with a line break, the last one too, so no segments at all give an empty text.
TEST(SubtitleLyrics, SegmentsBecomeOneTimedLinePerSegment) {
  struct Case {
    std::vector<av::SubtitleSegment> segments;
    std::string lyrics;
  };
  // Times are in milliseconds. 65250 is one minute (60000) and 5250 ms, written 01:05.250. 3725000
  // holds 62 whole minutes and leaves 5000 ms, written 62:05.000 with no hour part.
  const Case cases[] = {
      {{}, ""},
      {{{65250, 67000, " hello "}}, "[01:05.250-01:07.000] hello\n"},
      // Minutes are not reduced modulo 60; Unicode white space is trimmed.
      {{{0, 1500, "a"}, {3725000, 3726001, "  b\t"}}, "[00:00.000-00:01.500] a\n[62:05.000-62:06.001] b\n"},
      {{{999, 60000, "\u3000全角\u3000"}}, "[00:00.999-01:00.000] 全角\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_subtitle_lyrics(c.segments), c.lyrics) << c.lyrics;
}

TEST(SubtitleLyrics, AFailedFileHasNoLyricsAndAnEmptySuccessHasEmptyLyrics) {
  // The first file has both a segment and an error: the error wins and its segment is dropped. The
  // second succeeded without any speech, which must stay distinct from a failure, so its lyrics
  // are an empty text and not absent.
  av::AiSubtitleBatchOutcome core;
  core.results = {{"/a.wav", {{0, 1000, "x"}}, std::string("识别失败")}, {"/b.wav", {}, std::nullopt},
                  {"/c.wav", {{0, 10, "c"}}, std::nullopt}};
  core.error = "整体失败";
  // Larger than the three results on purpose: the total is copied from the core, not counted from
  // the list.
  core.total = 5;
  core.cancelled = true;
  const AiSubtitleBatchOutcome outcome = ai_subtitle_batch_outcome_from_core(core);
  EXPECT_THAT(outcome.files, ElementsAre(AiSubtitleBatchFileResult{"/a.wav", std::nullopt, "识别失败"},
                                         AiSubtitleBatchFileResult{"/b.wav", "", std::nullopt},
                                         AiSubtitleBatchFileResult{"/c.wav", "[00:00.000-00:00.010] c\n", std::nullopt}));
  EXPECT_EQ(outcome.error, "整体失败");
  EXPECT_EQ(outcome.total, 5u);
  EXPECT_TRUE(outcome.cancelled);
}

TEST(VoiceGenerateRequest, ThePromptTextGoesOnlyWhereTheEngineUsesIt) {
  struct Case {
    std::string model;
    std::optional<std::string> mode;
    std::string prompt;
    std::optional<std::string> voxcpm_prompt;
    std::optional<std::string> qwen_prompt;
  };
  // The VoxCPM prompt needs the exact mode "ultimate" and one of the two lower-case model ids;
  // "VoxCPM" or "Ultimate" leaves it out. The Qwen prompt goes along with or without a mode. Both
  // are trimmed first, and one that is blank after trimming, even if it holds just a full-width
  // space, is left out rather than sent empty.
  const Case cases[] = {
      {"voxcpm", "clone", "参考文本", std::nullopt, std::nullopt},
      {"voxcpm", "ultimate", "  参考文本 ", "参考文本", std::nullopt},
      {"voxcpm_mps", "ultimate", "t", "t", std::nullopt},
      {"voxcpm", "ultimate", "   ", std::nullopt, std::nullopt},
      {"VoxCPM", "ultimate", "t", std::nullopt, std::nullopt},
      {"voxcpm", "Ultimate", "t", std::nullopt, std::nullopt},
      {"qwen3tts", std::nullopt, "参考", std::nullopt, "参考"},
      {"qwen3tts", "clone", "\u3000", std::nullopt, std::nullopt},
      {"indextts2", "clone", "t", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = build_voice_generate_request(
        {.model_id = c.model, .reference_audio = "/ref.wav", .text = "你好", .mode = c.mode, .prompt_text = c.prompt,
         .cpu_performance = "balanced"});
    EXPECT_EQ(request.voxcpm_prompt_text, c.voxcpm_prompt) << c.model << " " << c.prompt;
    EXPECT_EQ(request.qwen3tts_prompt_text, c.qwen_prompt) << c.model << " " << c.prompt;
    EXPECT_EQ(request.model_id, c.model);
    EXPECT_EQ(request.mode, c.mode);
    // The reference audio goes into the same field for every engine in the table, even where the
    // prompt text is left out.
    EXPECT_EQ(request.prompt_path, "/ref.wav");
    EXPECT_EQ(request.text, "你好");
    EXPECT_EQ(request.cpu_performance, "balanced");
    // The engine's own defaults apply.
    EXPECT_FALSE(request.voxcpm_cfg_value);
    EXPECT_FALSE(request.voxcpm_inference_timesteps);
    EXPECT_FALSE(request.voxcpm_normalize);
    EXPECT_FALSE(request.voxcpm_denoise);
  }
}

TEST(VoiceGenerateRequest, TheEmotionInputsPassUnchanged) {
  // Eight values, compared exactly: they are handed on as they are, with no rescaling or rounding
  // that would disturb 0.1 or 0.9.
  const std::vector<double> vector{0.1, 0, 0, 0, 0, 0, 0, 0.9};
  const auto request = build_voice_generate_request({.model_id = "indextts2",
                                                     .text = "t",
                                                     .emotion_weight = 0.65,
                                                     .mode = "clone",
                                                     .emotion_audio = "/emo.wav",
                                                     .emotion_vector = vector,
                                                     .emotion_text = "开心"});
  EXPECT_EQ(request.indextts2_emo_weight, 0.65);
  EXPECT_EQ(request.indextts2_emo_audio_path, "/emo.wav");
  EXPECT_EQ(request.indextts2_emo_vector, vector);
  EXPECT_EQ(request.indextts2_emo_text, "开心");
  // A performance setting that was not given stays empty; no default name is filled in here.
  EXPECT_EQ(request.cpu_performance, "");
}

// The service of a backend built as the window builds it, on a home whose AIEngine holds a
// VoxCPM test pack: the fake worker for generations, the stub recogniser for subtitles.
class AiVoiceServiceTest : public BackendTest {
 protected:
  // Clears both variables first, so that values left in the environment cannot change how the fake
  // worker or the recogniser behaves. The pack is made before build(), so the backend finds an
  // installed engine from its start.
  void SetUp() override {
    home_.env().unset("QUILLMAR_FAKE_WORKER_MODE");
    home_.env().unset("STUB_ASR_TABLE");
    pack_ = ai_voice_testing::make_engine_pack(engine_dir(), "voxcpm");
    build();
  }
  // Ends the workers while the backend still exists. The check covers a SetUp that stopped before
  // the backend was built.
  void TearDown() override {
    if (backend_) backend().ai_voice().stop_ai_voice_worker_now();
    BackendTest::TearDown();
  }

  // The engine folder below the test's home. SetUp fills it, and the deletion test checks what is
  // left in it.
  fs::path engine_dir() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  AiVoiceService& voice() { return backend().ai_voice(); }
  // The pack's interpreter runs the stub recogniser; SenseVoiceSmall is packaged.
  void give_recogniser() {
    ai_voice_testing::write_wrapper_interpreter(pack_ / "runtime/python/bin/python3",
                                                ai_voice_testing::subtitle_stub_modules());
    // One-letter files will do, because the stub recogniser takes the place of the model and the
    // files merely have to be present.
    for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                             "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
      quillmar::testing::write_file(pack_ / "models/sensevoice-small" / name, "x");
    }
  }
  // Writes 20000 samples at 16 kHz, which is 1.25 seconds: 4000 silent samples (0.25 s), then one
  // second of tone. The subtitle test relies on this length when it expects an end time between
  // one and two seconds.
  std::string speech(const std::string& name) const {
    const fs::path path = home_.home() / "audio" / name;
    ai_voice_testing::write_pcm16_wav(path, 16000, 20000, [](std::uint64_t i) {
      return i < 4000 ? 0.0 : ai_voice_testing::tone(i, 16000);
    });
    return path.string();
  }

  // The one answer of a request, then the channel closes.
  template <typename T>
  T only_answer(Rx<T>& rx) {
    auto answer = rx.recv_timeout(std::chrono::seconds(60));
    EXPECT_TRUE(answer) << "no answer";
    if (!answer) return T(err(std::string("no answer")));
    // An empty channel is not enough, since a second answer could still be on its way. The loop
    // goes on until the channel is closed, and records a failure if another message turns up
    // before that.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      auto next = rx.try_recv();
      EXPECT_FALSE(next) << "a second answer";
      return !next && next.error() == RecvError::Disconnected;
    }));
    return std::move(*answer);
  }

  // As a member it outlives TearDown, so the workers are stopped while their scripts are still in
  // place.
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  fs::path pack_;
};

TEST_F(AiVoiceServiceTest, AnUnknownFolderKindIsRefusedAsGiven) {
  const auto opened = voice().ai_voice_open_directory("Output");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "未知 AI 语音目录：Output");
}

TEST_F(AiVoiceServiceTest, AnUnreadableStatusAnswersEachQuickQueryInItsOwnWay) {
  // The GPU engine is refused on this machine.
  const auto ready = voice().ai_voice_ready("voxcpm_mps");
  EXPECT_FALSE(ready.ready);
  EXPECT_THAT(ready.missing, ElementsAre(i18n::translate("状态查询失败")));
  const auto summary = voice().ai_voice_model_status("voxcpm_mps");
  EXPECT_FALSE(summary.path);
  EXPECT_FALSE(summary.installed || summary.ready || summary.running);
  // The summary, unlike the readiness query, passes on the actual reason.
  EXPECT_EQ(summary.message,
            i18n::tf("状态查询失败：{}", {std::string(av::messages::MPS_APPLE_ONLY_LINUX)}));
  // Nothing is returned, which means "not known" and must not be read as "not installed".
  EXPECT_EQ(voice().ai_voice_model_presence("voxcpm_mps"), std::nullopt);

  // The counterpart with the packed engine, to show that the empty answers above come from the
  // refused engine and not from the setup.
  const auto present = voice().ai_voice_model_presence("voxcpm");
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->installed);
  EXPECT_TRUE(voice().ai_voice_ready("voxcpm").ready);
}

TEST_F(AiVoiceServiceTest, TheProgressSlotKeepsTheLatestUsableValue) {
  // The second event's 1.7 is cut down to 1.0. The third has its value as text, which is not
  // usable, so the whole event is passed over and "b" stays in the slot.
  emit_all({{"quillmar-ai-voice-progress", json{{"phase", "tts"}, {"desc", "a"}, {"value", 0.25}}},
            {"quillmar-ai-voice-progress", json{{"phase", "tts"}, {"desc", "b"}, {"value", 1.7}}},
            {"quillmar-ai-voice-progress", json{{"phase", "tts"}, {"value", "0.5"}}}});
  backend().poll_updates();
  EXPECT_EQ(voice().ai_voice_progress(), (AiVoiceProgress{"tts", "b", 1.0F}));
  EXPECT_EQ(voice().ai_voice_progress(), (AiVoiceProgress{"tts", "b", 1.0F})) << "reading keeps it";
  voice().reset_ai_voice_progress();
  EXPECT_EQ(voice().ai_voice_progress(), std::nullopt);
}

TEST_F(AiVoiceServiceTest, TheWorkerStateSlotHoldsTheLastIdleShutdownOnce) {
  emit_all({{"quillmar-ai-voice-worker-idle-shutdown", json{{"model_id", "voxcpm"}}},
            {"quillmar-ai-voice-worker-idle-shutdown", json{{"model_id", "qwen3tts"}}}});
  backend().poll_updates();
  // The later of the two events replaced the first. Taking it empties the slot, so the window
  // reacts to a shutdown once; the progress slot, by contrast, can be read repeatedly.
  EXPECT_EQ(voice().take_ai_voice_worker_state_pending(), "qwen3tts");
  EXPECT_EQ(voice().take_ai_voice_worker_state_pending(), std::nullopt);
}

TEST_F(AiVoiceServiceTest, AGenerationWithTheFakeWorkerAnswersItsFileAndReportsProgress) {
  // The one-shot road: a persistent worker's idle timer would hold the application handle
  // (and with it the event pump) for ten minutes after the test.
  home_.env().set(std::string(av::DISABLE_PERSISTENT_WORKER_ENV), "1");
  // Plants progress from a supposed earlier generation, so that there is something for the new
  // request to clear.
  emit_all({{"quillmar-ai-voice-progress", json{{"value", 0.9}}}});
  backend().poll_updates();
  auto rx = voice().spawn_voice_generate({.model_id = "voxcpm", .text = "你好", .mode = "design",
                                          .cpu_performance = "high_performance"});
  // Read before the next poll_updates, so the clearing must have happened inside the spawn call
  // itself and not through an event from the worker.
  EXPECT_EQ(voice().ai_voice_progress(), std::nullopt) << "an earlier generation's progress is gone at once";
  const auto path = only_answer(rx);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(fs::exists(*path));
  // Brings in the events that were queued during the generation; without this poll the slot would
  // still be empty.
  backend().poll_updates();
  EXPECT_TRUE(voice().ai_voice_progress()) << "the worker's progress reached the slot";
}

TEST_F(AiVoiceServiceTest, StatusAndStopAnswerOnceAndStopNowEndsEveryWorker) {
  // Workers registered as a start leaves them (a start itself schedules a ten-minute idle
  // check that holds the application handle).
  auto manager = backend().app().state<av::AiVoiceEngineManager>();
  for (const char* id : {"voxcpm", "qwen3tts"}) {
    // Starts a real process for each id. Two are needed to show that the stop below does not end
    // at the first.
    auto worker = av::build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), home_.home() / id, {});
    ASSERT_TRUE(worker) << worker.error();
    manager->register_worker(id, std::make_shared<av::AiVoiceWorkerCell>(std::move(*worker)));
  }
  auto read = voice().spawn_ai_voice_model_status("voxcpm");
  const auto status = only_answer(read);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
  EXPECT_TRUE(status->installed);
  EXPECT_FALSE(status->engine_path.empty());

  emit_all({{"quillmar-ai-voice-progress", json{{"value", 0.5}}}});
  backend().poll_updates();
  // Works before it returns: the checks that follow do not wait for anything. It also clears the
  // progress planted above.
  voice().stop_ai_voice_worker_now();
  EXPECT_EQ(voice().ai_voice_progress(), std::nullopt);
  EXPECT_FALSE(manager->is_model_running("voxcpm"));
  EXPECT_FALSE(manager->is_model_running("qwen3tts"));

  // False asks for a stop. Nothing is running any more, yet the request still answers with a
  // status and not with an error.
  auto stopped = voice().spawn_ai_voice_model_action("voxcpm", false);
  const auto after = only_answer(stopped);
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(after->running);
}

TEST_F(AiVoiceServiceTest, DeletingAModelAndClearingAllDataAnswerOnce) {
  // An unknown model id must come back as an error, before the real deletion is tried.
  auto refused = voice().spawn_ai_voice_delete_model("nonsense");
  EXPECT_FALSE(only_answer(refused));
  auto deleted = voice().spawn_ai_voice_delete_model("voxcpm");
  const auto gone = only_answer(deleted);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(fs::exists(pack_));

  // The pack has just been deleted, so this puts something new in the folder for the clearing to
  // remove.
  quillmar::testing::write_file(engine_dir() / "other/file", "x");
  auto cleared = voice().spawn_ai_voice_clear_local_data();
  const auto empty = only_answer(cleared);
  ASSERT_TRUE(empty) << empty.error();
  // Clearing leaves the engine folder itself in place and empty.
  EXPECT_TRUE(fs::is_directory(engine_dir()));
  EXPECT_TRUE(fs::is_empty(engine_dir()));
}

TEST_F(AiVoiceServiceTest, AnImportAnswersTheImportedPathsInOrder) {
  const std::string a = speech("a.wav");
  const std::string b = speech("b.wav");
  // The middle path does not exist. It is left out without failing the import, so three paths give
  // two results.
  auto rx = voice().spawn_ai_voice_import_reference({b, home_.home().string() + "/none.wav", a});
  const auto paths = only_answer(rx);
  ASSERT_TRUE(paths) << paths.error();
  ASSERT_THAT(*paths, SizeIs(2));
  EXPECT_EQ(fs::path((*paths)[0]).parent_path().filename(), "AI REF");
  EXPECT_TRUE(fs::exists((*paths)[0]) && fs::exists((*paths)[1]));
}

TEST_F(AiVoiceServiceTest, ASubtitleBatchSendsItsProgressThenItsLyrics) {
  give_recogniser();
  const std::string a = speech("a.wav");
  const std::string missing = (home_.home() / "gone.wav").string();
  voice().stop_ai_subtitle_batch();  // a stop before the start is forgotten by it
  // Progress and result come through separate channels, so the result can be awaited first and the
  // progress read afterwards.
  auto receivers = voice().spawn_ai_subtitle_batch({a, missing}, "voxcpm");
  const auto outcome = only_answer(receivers.result);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_EQ(outcome->total, 2u);
  ASSERT_THAT(outcome->files, SizeIs(2));
  // Finds the two files by their path, so the test does not depend on the order in which the batch
  // reports them.
  const auto& spoken = outcome->files[0].path == a ? outcome->files[0] : outcome->files[1];
  const auto& absent = outcome->files[0].path == a ? outcome->files[1] : outcome->files[0];
  ASSERT_TRUE(spoken.lyrics);
  // The milliseconds are left open because they depend on where the speech is found in the
  // recording. The line break inside the pattern is part of the expected text.
  EXPECT_THAT(*spoken.lyrics, ::testing::MatchesRegex(R"(\[00:00\.[0-9]{3}-00:01\.[0-9]{3}\] 第1段
)"));
  // A missing file fails by itself, with its own error, while the batch as a whole still succeeds.
  EXPECT_FALSE(absent.lyrics);
  EXPECT_TRUE(absent.error);
  std::vector<AiSubtitleBatchProgress> progress;
  while (auto message = receivers.progress.try_recv()) progress.push_back(*message);
  ASSERT_FALSE(progress.empty());
  // The missing file counts as completed as well, so the last message says 2 of 2.
  EXPECT_EQ(progress.back().completed, 2u);
  // Once the messages are drained the progress channel is closed too, so a reader that loops until
  // Disconnected comes to an end.
  EXPECT_EQ(receivers.progress.try_recv().error(), RecvError::Disconnected);
}

// Uses the same stub recogniser as the subtitles, so the test asks for some text and not for
// particular words.
TEST_F(AiVoiceServiceTest, ATranscriptionAnswersTheText) {
  give_recogniser();
  auto rx = voice().spawn_ai_voice_transcribe(speech("ref.wav"), "voxcpm");
  const auto text = only_answer(rx);
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(text->empty());
}

}  // namespace
}  // namespace quillmar::backend
