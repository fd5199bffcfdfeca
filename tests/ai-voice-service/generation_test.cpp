// Speech generation through the real program, with the platform fake answering
// "translated" and a fake interpreter in a VoxCPM pack standing in for the worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "ai-voice-service/embedded_resources.h"
#include "core/runtime/process_utils.h"
#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::generation_cases {
namespace {

namespace fs = std::filesystem;

// A VoxCPM pack whose interpreter is the fake worker, and a translation engine whose
// interpreter waits for a release file (for the busy lock).
void make_packs(const fs::path& root) {
  // The VoxCPM pack comes with a worker script of its own whose text differs from the embedded
  // one, so a test can tell which of the two was staged.
  const fs::path voxcpm = root / "AIEngine" / "voxcpm";
  write_file(voxcpm / "manifest.json", "{}");
  // The pack's own worker counts for readiness; the staged copy is what runs.
  write_file(voxcpm / "app" / "quillmar_voxcpm_worker.py", "# the pack's own\n");
  // One byte per file is enough, because the interpreter that would load the model is the fake.
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    write_file(voxcpm / "models" / "checkpoints" / name, "x");
  }
  fs::create_directories(voxcpm / "runtime" / "bin");
  // The fake takes the place of the pack's python3, so whatever script the service wants to run,
  // the fake is what starts. It has to be an executable file.
  fs::copy_file(fs::path(QUILLMAR_SERVICE_TEST_DIR) / "fake_voice_worker.py", voxcpm / "runtime" / "bin" / "python3");
  // IndexTTS2 and Qwen3-TTS packs with complete model folders and the same fake; their
  // workers are staged by the service itself.
  const fs::path indextts2 = root / "AIEngine" / "indextts2";
  for (const char* name :
       {"config.yaml", "bpe.model", "apple_mlx/native_pipeline.py", "apple_mlx/weights/gpt_full/manifest.json",
        "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
        "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
        "apple_mlx/weights/native/campplus/weights-0000.safetensors",
        "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
        "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
        "hf_cache/models--facebook--w2v-bert-2.0/blobs/eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
        "hf_cache/models--amphion--MaskGCT/blobs/ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2"}) {
    write_file(indextts2 / "models" / "checkpoints" / name, "x");
  }
  const fs::path qwen3tts = root / "AIEngine" / "qwen3tts";
  for (const char* name : {"config.json", "model.safetensors", "tokenizer_config.json", "speech_tokenizer/vocab"}) {
    write_file(qwen3tts / "models" / "checkpoints" / name, "x");
  }
  for (const fs::path& engine : {indextts2, qwen3tts}) {
    write_file(engine / "manifest.json", "{}");
    fs::create_directories(engine / "runtime" / "bin");
    fs::copy_file(fs::path(QUILLMAR_SERVICE_TEST_DIR) / "fake_voice_worker.py", engine / "runtime" / "bin" / "python3");
  }
  const fs::path translate = root / "AIEngine" / "translate";
  // The script drops "started" in its working directory, polls every 50 ms for "release", then
  // reports an error whose message is "released". The busy test looks for both files in the
  // translate folder, so the service must run the interpreter there.
  write_file(translate / ".venv" / "bin" / "python3",
             "#!/bin/sh\n: > started\nwhile [ ! -e release ]; do sleep 0.05; done\n"
             "echo '{\"event\":\"error\",\"message\":\"released\"}'\n");
  // The script is started directly as a program, which needs the owner's execute bit.
  fs::permissions(translate / ".venv" / "bin" / "python3", fs::perms::owner_all, fs::perm_options::replace);
}

// One service and one set of packs serve the whole suite, so state carries over between tests: the
// fake's mode, the growing command files, the staged workers and the output folder. A test that
// changes any of these must set it up itself or put it back.
class GenerationTest : public ::testing::Test {
 protected:
  // The packs are complete before the service starts. HOME points into the temporary directory so
  // that "~/" in a request resolves to files the tests write, and the silence limit of 1500 ms
  // keeps the hanging-worker case short.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_packs(dir_->path() / "root");
    fs::create_directories(dir_->path() / "home");
    service_ = new RunningService(dir_->path() / "root", {{"QUILLMAR_TEST_PROCESS_TRANSLATED", "1"},
                                                          {"QUILLMAR_TEST_SERVICE_WORKER_SILENCE_MS", "1500"},
                                                          {"HOME", (dir_->path() / "home").string()}});
  }
  // The service goes first, because it works inside the directory that is removed next.
  static void TearDownTestSuite() {
    delete service_;
    delete dir_;
  }
  void SetUp() override {
#ifndef QUILLMAR_TEST_HOOKS
    // On Linux the service refuses every generation (routing_test checks that refusal).
    GTEST_SKIP() << "the service runs its engines only where it believes it is translated "
                    "(QUILLMAR_TEST_PROCESS_TRANSLATED), a fake of builds with QUILLMAR_TEST_HOOKS";
#endif
    // The mode file outlives a test, so a mode left by WorkerOutcomes would otherwise decide the
    // next test's result.
    set_mode("ok");
  }
  static fs::path root() { return dir_->path() / "root"; }
  static fs::path pack() { return root() / "AIEngine" / "voxcpm"; }
  // The service answers with resolved paths, so expected ones are resolved too. canonical throws
  // when the folder does not exist, so call this only once the folder has been created.
  static fs::path output_dir() { return fs::canonical(root() / "AIVoiceOutput"); }
  // Takes effect at the next generation without restarting the service, because the mode is passed
  // through a file in the pack.
  static void set_mode(const std::string& mode) { write_file(pack() / "mode.txt", mode); }
  static Response generate(const std::string& body) { return authorized(service_->port(), "POST", "/v1/generate", body); }
  // The status check is non-fatal, so the message is still returned for comparison; a reply
  // without one gives an empty string.
  static std::string failure(const std::string& body) {
    const Response r = generate(body);
    EXPECT_EQ(r.status, 500) << body << r.body;
    return r.json().value("message", "");
  }
  // Earlier generations stay in the file, so only the last line belongs to the latest request. An
  // empty file gives a JSON null.
  static nlohmann::json json_last_line(const fs::path& file) {
    const auto lines = split_lines(read_file(file));
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
  }
  static nlohmann::json last_command() { return json_last_line(pack() / "commands.jsonl"); }
  // Raw pointers, because these objects live from SetUpTestSuite to TearDownTestSuite, across the
  // separate fixture object that GoogleTest makes for each test.
  static inline TempDir* dir_ = nullptr;
  static inline RunningService* service_ = nullptr;
};

TEST_F(GenerationTest, ADesignRunWritesItsFileIntoTheOutputFolder) {
  // The prompt path does not exist, and the run still succeeds: design mode uses no reference, so
  // the path is not checked. The worker's command below has null for both audio fields.
  const Response r = generate(R"({"text": " Hello: world?/.. ", "voxcpmMode": "design", "promptPath": "/nowhere"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path written = r.json()["outputPath"].get<std::string>();
  EXPECT_EQ(written.parent_path(), output_dir());
  const std::string name = written.filename().string();
  // The name comes from the trimmed text, with the colon, question mark and slash each turned into
  // an underscore: "Hello: world?/.." begins as "Hello_ world__". Without the slash replaced, the
  // text could name another folder.
  EXPECT_TRUE(name.starts_with("Hello_ world__")) << name;
  EXPECT_TRUE(name.ends_with(".wav"));
  EXPECT_EQ(read_file(written), "RIFF");
  // The command line: compact, keys in ascending byte order (nlohmann's own order).
  const std::string line = split_lines(read_file(pack() / "commands.jsonl")).back();
  const auto command = nlohmann::json::parse(line);
  // Parsing and dumping again gives the same text only if the line was already compact with its
  // keys in sorted order.
  EXPECT_EQ(line, command.dump());
  EXPECT_EQ(command["text"], "Hello: world?/..");
  EXPECT_EQ(command["mode"], "design");
  EXPECT_TRUE(command["reference_audio"].is_null());
  EXPECT_TRUE(command["prompt_audio"].is_null());
  EXPECT_EQ(command["prompt_text"], "");
  // The request named neither value, so 2.0 and 10 are the defaults the service fills in.
  EXPECT_EQ(command["cfg_value"], 2.0);
  EXPECT_EQ(command["inference_timesteps"], 10);
  EXPECT_TRUE(command["id"].get<std::string>().starts_with("quillmar-service-voxcpm-"));
  // The worker that ran is the service's own staged copy, with the pack's model folder.
  const auto launch = nlohmann::json::parse(read_file(pack() / "launch.json"));
  EXPECT_EQ(launch["argv"], (nlohmann::json{(pack() / ".quillmar_voxcpm_worker.py").string(), "--model-dir",
                                            (pack() / "models" / "checkpoints").string()}));
  // The worker must not inherit the service's token through its environment.
  EXPECT_TRUE(launch["env"]["QUILLMAR_AI_VOICE_SERVICE_TOKEN"].is_null());
  // The staged script equals the embedded one and not the pack's own, which held a single comment
  // line.
  EXPECT_EQ(read_file(pack() / ".quillmar_voxcpm_worker.py"),
            std::string(ai_voice_service::embedded_ai_file("quillmar_voxcpm_worker.py")));
  // What the worker prints on standard output is also kept in the pack's log folder, the place
  // that the failure messages in WorkerOutcomes point to.
  EXPECT_NE(read_file(pack() / "logs" / "quillmar_service_voxcpm.stdout.log").find("\"event\": \"generated\""),
            std::string::npos);
}

TEST_F(GenerationTest, UltimateSendsTheReferenceTwiceAndCloneWithoutItsTranscript) {
  write_file(dir_->path() / "home" / "ref.wav", "ref");
  // No mode is given, so a request with a reference and a transcript runs as "ultimate". Path and
  // transcript are both trimmed, and the tilde becomes the HOME set for the suite.
  ASSERT_EQ(generate(R"({"text": "a", "promptPath": " ~/ref.wav ", "voxcpmPromptText": " said "})").status, 200);
  auto command = last_command();
  EXPECT_EQ(command["mode"], "ultimate");
  EXPECT_EQ(command["reference_audio"], (dir_->path() / "home" / "ref.wav").string());
  EXPECT_EQ(command["prompt_audio"], command["reference_audio"]);
  EXPECT_EQ(command["prompt_text"], "said");
  // In clone mode the transcript is dropped although the request carries one, and the reference is
  // sent only as reference_audio. The three numeric and boolean options show that values from the
  // request replace the defaults.
  ASSERT_EQ(generate(R"({"text": "a", "promptPath": "~/ref.wav", "voxcpmMode": "clone", "voxcpmPromptText": "x",
                         "voxcpmCfgValue": 3, "voxcpmInferenceTimesteps": 4, "voxcpmDenoise": true})")
                .status,
            200);
  command = last_command();
  EXPECT_TRUE(command["prompt_audio"].is_null());
  EXPECT_EQ(command["prompt_text"], "");
  EXPECT_EQ(command["cfg_value"], 3.0);
  EXPECT_EQ(command["inference_timesteps"], 4);
  EXPECT_EQ(command["denoise"], true);
}

TEST_F(GenerationTest, IndexTts2AndQwen3TtsCommands) {
  write_file(dir_->path() / "home" / "ref.wav", "ref");
  const fs::path indextts2 = root() / "AIEngine" / "indextts2";
  const auto command_of = [](const fs::path& engine) {
    return json_last_line(engine / "commands.jsonl");
  };
  // The design mode is refused before the missing reference is noticed, as the two messages show.
  // In the third request the emotion file is checked on its own, after its tilde was expanded.
  EXPECT_EQ(failure(R"({"modelId": "indextts2", "text": "a", "voxcpmMode": "design"})"), "IndexTTS2 不支持无参考声音设计。");
  EXPECT_EQ(failure(R"({"modelId": "indextts2", "text": "a"})"), "IndexTTS2 需要参考音频。");
  EXPECT_EQ(failure(R"({"modelId": "indextts2", "text": "a", "promptPath": "~/ref.wav", "indextts2EmoAudioPath": "~/none.wav"})"),
            "情感参考音频不存在：" + (dir_->path() / "home" / "none.wav").string());
  // " design" with its leading space is not the design mode, because the mode is compared
  // untrimmed, so the command says "ultimate". A blank emotion path and a blank emotion text count
  // as absent and arrive as null, and the weight not given becomes 1.0.
  const Response r = generate(R"({"modelId": "indextts2", "text": "a", "voxcpmMode": " design", "promptPath": "~/ref.wav",
                                  "indextts2EmoAudioPath": "  ", "indextts2EmoVector": [1, 0.5], "indextts2EmoText": " "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::path(r.json()["outputPath"].get<std::string>()).filename().string().starts_with("a_"));
  const auto command = command_of(indextts2);
  EXPECT_EQ(command["mode"], "ultimate");
  EXPECT_TRUE(command["emo_audio"].is_null());
  EXPECT_EQ(command["emo_weight"], 1.0);
  EXPECT_EQ(command["emo_vector"], (nlohmann::json{1.0, 0.5}));
  EXPECT_TRUE(command["emo_text"].is_null());
  // This engine takes no transcript, so the key is left out altogether and not sent empty.
  EXPECT_FALSE(command.contains("prompt_text"));
  const auto launch = nlohmann::json::parse(read_file(indextts2 / "launch.json"));
  // The model folder is put on the module path; it is also the folder that holds the pack's
  // apple_mlx scripts.
  EXPECT_EQ(launch["env"]["PYTHONPATH"], (indextts2 / "models" / "checkpoints").string());
  EXPECT_TRUE(launch["env"]["PYTORCH_ENABLE_MPS_FALLBACK"].is_null());
  const fs::path qwen3tts = root() / "AIEngine" / "qwen3tts";
  // This engine needs a transcript along with the reference audio, so a request with the audio
  // alone fails.
  EXPECT_EQ(failure(R"({"modelId": "qwen3tts", "text": "a", "promptPath": "~/ref.wav"})"), "Qwen3-TTS 需要参考音频文字稿。");
  ASSERT_EQ(generate(R"({"modelId": "qwen3tts", "text": "a", "promptPath": "~/ref.wav", "qwen3ttsPromptText": " said ",
                         "qwen3ttsMode": "anything"})")
                .status,
            200);
  const auto qwen = command_of(qwen3tts);
  EXPECT_EQ(qwen["prompt_text"], "said");
  // An unknown qwen3ttsMode neither fails the request nor reaches the worker.
  EXPECT_FALSE(qwen.contains("mode"));
  EXPECT_FALSE(qwen.contains("cfg_value"));
  EXPECT_TRUE(fs::exists(qwen3tts / ".quillmar_qwen3tts_worker.py"));
}

// The service's own copies of the real scripts: a generation of each engine leaves the
// shared module beside the staged worker, and that worker, run there by Debian's Python on
// the voice suites' stub modules, answers through it.
TEST_F(GenerationTest, EachStagedWorkerAnswersThroughTheModuleStagedBesideIt) {
  write_file(dir_->path() / "home" / "ref.wav", "ref");
  const struct {
    std::string id;
    std::string body;
    std::string_view worker;
  } cases[] = {
      {"voxcpm", R"({"text": "a", "voxcpmMode": "design"})", ai_voice_service::STAGED_VOXCPM_WORKER},
      {"qwen3tts", R"({"modelId": "qwen3tts", "text": "a", "promptPath": "~/ref.wav", "qwen3ttsPromptText": "said"})",
       ai_voice_service::STAGED_QWEN3TTS_WORKER},
      {"indextts2", R"({"modelId": "indextts2", "text": "a", "promptPath": "~/ref.wav"})",
       ai_voice_service::STAGED_INDEXTTS2_WORKER},
  };
  const fs::path module_name(ai_voice_service::VOICE_WORKER_MODULE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path engine = root() / "AIEngine" / c.id;
    // An earlier test may have staged the module already. Removing it first means that its
    // presence afterwards is the work of this generation.
    fs::remove(engine / module_name);
    const Response r = generate(c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole scripts into
    // the test log.
    EXPECT_TRUE(read_file(engine / module_name) == ai_voice_service::embedded_ai_file(module_name.string()))
        << "the program's module, byte for byte";
    process_utils::Command python("/bin/sh");
    // The shell feeds a single ping line and then ends the input, so the worker answers and stops
    // by itself. "sh" fills $0 and the remaining arguments reach Python through "$@". With -B no
    // bytecode files are written into the engine folder.
    python.args({"-c", R"(printf '%s\n' '{"command": "ping", "id": "p"}' | exec /usr/bin/python3 -B "$@")", "sh",
                 (engine / c.worker).string(), "--model-dir", (engine / "models" / "checkpoints").string()});
    // The IndexTTS2 worker runs only on Apple Silicon; the stub modules' start-up lets it
    // take this machine for one.
    python.env("PYTHONPATH", QUILLMAR_VOICE_STUBS_DIR).env("STUB_FAKE_APPLE_SILICON", "1");
    // Anything written to the user's state folder lands in the temporary home.
    python.env("XDG_STATE_HOME", (dir_->path() / "home" / ".local" / "state").string());
    auto ran = process_utils::run_command(python);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
    const auto lines = split_lines(ran->stdout_text);
    // One line for being ready and one for the ping. The check is fatal because both lines are
    // indexed next.
    ASSERT_EQ(lines.size(), 2u) << ran->stdout_text << ran->stderr_text;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["event"], "ready");
    EXPECT_EQ(lines[1], R"({"event": "pong", "request_id": "p"})");
  }
}

TEST_F(GenerationTest, TextLimitsAndInputChecks) {
  std::string text;
  // The character takes three bytes in UTF-8, so this text is 60000 bytes long and still accepted:
  // the limit counts characters and not bytes. One more character below gives 20001 and status
  // 413.
  for (int i = 0; i < 20000; ++i) text += "声";
  EXPECT_EQ(generate(R"({"voxcpmMode": "design", "text": ")" + text + "\"}").status, 200);
  const Response over = generate(R"({"voxcpmMode": "design", "text": ")" + text + "声\"}");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.json(), (nlohmann::json{{"error", "request_too_large"},
                                         {"message", "生成文本不能超过 20000 个字符"},
                                         {"ok", false}}));
  EXPECT_EQ(failure(R"({"text": "   "})"), "请输入要生成的文本。");
  // Modes are case-sensitive. "Design" is not the design mode, so the request is treated as one
  // that needs reference audio.
  EXPECT_EQ(failure(R"({"text": "a", "voxcpmMode": "Design"})"), "VoxCPM 克隆模式需要参考音频。");
  EXPECT_EQ(failure(R"({"text": "a", "promptPath": "/no/such.wav"})"), "参考音频不存在：/no/such.wav");
  // The id is trimmed; the Qwen3-TTS pack's worker was staged before its readiness check.
  EXPECT_EQ(failure(R"({"text": "a", "modelId": " qwen3tts "})"), "Qwen3-TTS 需要参考音频。");
}

TEST_F(GenerationTest, OutputPathsMustLieDirectlyInTheOutputFolder) {
  // The subfolder really exists, so its row below is refused for lying one level too deep and not
  // because the folder is missing.
  fs::create_directories(root() / "AIVoiceOutput" / "sub");
  fs::create_symlink("/dev/null", root() / "AIVoiceOutput" / "link.wav");
  const std::string outside = "语音输出必须写入 Quillmar 输出目录：" + output_dir().string();
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  const std::string out = (root() / "AIVoiceOutput").string();
  // A path with ".." is refused even when it leads back to the right folder, a trailing slash
  // leaves no file name, and a bare name has no folder to resolve. The last row shows that outer
  // spaces are trimmed from an accepted path.
  const Case cases[] = {
      {"~/x.wav", outside},
      {out + "/sub/x.wav", outside},
      {out + "/../AIVoiceOutput/x.wav", "语音输出路径无效。"},
      {out + "/", "语音输出路径必须指向一个文件。"},
      {"x.wav", "语音输出目录无法解析，请使用 Quillmar 输出目录中的文件："},
      {out + "/link.wav", "语音输出不能覆盖符号链接。"},
      {"  " + out + "/named.wav  ", ""},
  };
  for (const Case& c : cases) {
    const Response r = generate(nlohmann::json{{"text", "a"}, {"voxcpmMode", "design"}, {"outputPath", c.path}}.dump());
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 200) << c.path << r.body;
      // The answer gives the file's resolved path, not the text the client sent.
      EXPECT_EQ(r.json()["outputPath"], (output_dir() / "named.wav").string());
    } else {
      // Only the start is compared, because some messages go on with details the table leaves out.
      EXPECT_TRUE(r.json().value("message", "").starts_with(c.message)) << c.path << " " << r.body;
    }
  }
}

TEST_F(GenerationTest, WorkerOutcomes) {
  struct Case {
    std::string mode;
    std::string message;  // a prefix; empty: success
  };
  // A generated event alone is not success: a later error event replaces it, and so does a
  // non-zero exit status. A clean exit without the event fails as well, and a blank error message
  // is replaced by a general one.
  const Case cases[] = {
      {"error-blank", "AI worker 生成失败"},
      {"generated-then-error", "late failure"},
      {"exit1", "AI worker 生成完成但退出状态异常：exit status: 1。请查看日志：" + (pack() / "logs").string()},
      {"none", "AI worker 未返回 generated 事件，退出状态：exit status: 0。请查看日志："},
      {"other-id", ""},
      {"link", "AI worker 未产生输出文件："},
      // A silent worker is ended and the lock is free again for the next case.
      {"hang", "AI 服务响应超时。"},
      {"ok", ""},
  };
  // The rows run one after another on the same service, so each also shows that the one before
  // gave the generation lock back.
  for (const Case& c : cases) {
    set_mode(c.mode);
    const Response r = generate(R"({"text": "a", "voxcpmMode": "design"})");
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 200) << c.mode << r.body;
    } else {
      EXPECT_EQ(r.status, 500) << c.mode;
      EXPECT_TRUE(r.json().value("message", "").starts_with(c.message)) << c.mode << " " << r.body;
    }
  }
}

TEST_F(GenerationTest, ARunningTranslationMakesGenerationBusyAndAMalformedBodyFreesTheLock) {
  const fs::path translate = root() / "AIEngine" / "translate";
  fs::create_directories(dir_->path() / "nmt");
  // The request does not return until the release file exists, so it runs on a thread of its own
  // while this one probes the service.
  auto translation = std::async(std::launch::async, [&] {
    return authorized(service_->port(), "POST", "/v1/translate",
                      nlohmann::json{{"requestId", "busy"}, {"items", {{{"id", "1"}, {"field", "f"}, {"text", "rain"}}}},
                                     {"src", "en"}, {"tgt", "zh"}, {"nmtModelPath", (dir_->path() / "nmt").string()}}
                          .dump());
  });
  // Waits up to 600 times 50 ms, or 30 seconds, for the script's marker; from then on the
  // translation is known to hold the lock.
  for (int i = 0; i < 600 && !fs::exists(translate / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(translate / "started"));
  // The body is not valid JSON, yet the answer is 429 and not 400: the lock is tried before the
  // body is parsed.
  const Response busy = generate("this is not JSON");
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.json(), (nlohmann::json{{"error", "generation_busy"},
                                         {"message", "another AI generation is already in progress"},
                                         {"ok", false}}));
  // Health requests do not need the generation lock and are answered while it is held.
  EXPECT_EQ(authorized(service_->port(), "GET", "/v1/health").status, 200);
  write_file(translate / "release", "");
  // Waiting for the translation's answer comes before the next generation, which could otherwise
  // still meet the busy lock.
  const Response released = translation.get();
  EXPECT_EQ(released.status, 500);
  EXPECT_EQ(released.json()["message"], "released");
  // The same body now gets as far as the parser and is refused with 400. The successful generation
  // that follows shows that this early exit released the lock.
  const Response malformed = generate("this is not JSON");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.json()["error"], "invalid_json");
  EXPECT_EQ(generate(R"({"text": "a", "voxcpmMode": "design"})").status, 200);
}

// GoogleTest runs the tests of a suite in the order they are defined unless told to shuffle, so
// this one comes last, after the tests that need the real output folder.
TEST_F(GenerationTest, ZZAnOutputFolderReplacedByALinkRefusesEveryGeneration) {
  const fs::path folder = root() / "AIVoiceOutput";
  // The folder is moved aside and not deleted, so the link leads to a real, writable directory and
  // only its being a link can cause the refusal.
  fs::rename(folder, root() / "elsewhere");
  fs::create_directory_symlink(root() / "elsewhere", folder);
  EXPECT_EQ(failure(R"({"text": "a", "voxcpmMode": "design"})"),
            "语音输出目录必须是 Quillmar 输出目录，不能是符号链接或普通文件。");
  // remove deletes the link itself and leaves its target alone; after that the name is free for
  // the real folder to move back.
  fs::remove(folder);
  fs::rename(root() / "elsewhere", folder);
}

}  // namespace
}  // namespace quillmar::testing::generation_cases
