/*
 * Checks the status reported for each AI voice model, and the rules behind it: which files make a
 * model complete, where its folders are looked for, and which machines may run it. Fixture tests
 * build folder trees under a temporary home and read them back through one shared manager, so a
 * registered worker shows up in the next status. The remaining tests cover platform answers, id
 * normalisation and folder lookup, mostly as tables of inputs and expected results. The small
 * writer functions create the file names a complete model needs, and leaving a part out produces
 * the incomplete cases.
 */
#include "core/ai_voice/model_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_folders.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::AiHostKind;
using testing::write_file;

// Only the names matter to the checks, so each file gets the same one-letter content. write_file
// makes the parent folders itself.
void write_files(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) write_file(folder / name, "x");
}
// Without am.mvn the folder counts as installed but not ready, which is the incomplete case of the
// SenseVoice table.
void write_sensevoice_model(const fs::path& folder, bool with_mvn = true) {
  write_files(folder, {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                       "chn_jpn_yue_eng_ko_spectok.bpe.model"});
  if (with_mvn) write_file(folder / "am.mvn", "x");
}
void write_qwen3_asr_model(const fs::path& folder) {
  write_files(folder, {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json",
                       "chat_template.json", "merges.txt", "vocab.json"});
}
// The aligner needs five of the seven files of the speech model; merges.txt and vocab.json are not
// among them.
void write_aligner(const fs::path& folder) {
  write_files(folder, {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json",
                       "chat_template.json"});
}

class ModelStatusTest : public ::testing::Test {
 protected:
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  // Reads the status afresh from disk and from manager_ on each call. A refusal is recorded as a
  // failure with its id, and a default status is returned so that the caller can go on comparing
  // without dereferencing an error.
  AiVoiceEngineStatus status(const std::string& id) {
    auto s = ai_voice_model_status_for(id, manager_);
    if (!s) ADD_FAILURE() << id << ": " << s.error();
    return s ? *s : AiVoiceEngineStatus{};
  }
  // Declared before manager_, so the manager is destroyed while the temporary home, where the
  // worker's log lies, still exists.
  testing::ScopedHome home_;
  AiVoiceEngineManager manager_;
};

TEST_F(ModelStatusTest, ARunningWorkerChangesOnlyRunningAndMessage) {
  ai_voice_testing::make_engine_pack(engine(), "voxcpm");
  // Snapshot taken with no worker registered; every path and flag read after the registration is
  // compared with it.
  const AiVoiceEngineStatus before = status("voxcpm");
  ASSERT_TRUE(before.ready) << before.message;
  auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), home_.home() / "w.log", {});
  ASSERT_TRUE(worker);
  manager_.register_worker("voxcpm", std::make_shared<AiVoiceWorkerCell>(std::move(*worker)));
  AiVoiceEngineStatus after = status("voxcpm");
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.message, messages::RUNNING_VOXCPM);
  after.running = false;
  after.message = before.message;
  EXPECT_EQ(after.engine_dir, before.engine_dir);
  EXPECT_EQ(after.missing, before.missing);
  EXPECT_EQ(after.runtime_python, before.runtime_python);
  EXPECT_EQ(after.worker_path, before.worker_path);
  EXPECT_EQ(after.model_dir, before.model_dir);
  EXPECT_EQ(after.installed, before.installed);
  EXPECT_EQ(after.ready, before.ready);
  // Workers are looked up by exact id: a running voxcpm does not make voxcpm_mps run, although
  // both use the same pack folder.
  EXPECT_FALSE(status("voxcpm_mps").running);
  // Stops the fake worker explicitly, so its process does not outlive the test.
  manager_.terminate();
}

TEST_F(ModelStatusTest, TheSpeechEnginePacks) {
  for (const char* id : {"voxcpm", "qwen3tts", "indextts2"}) {
    const fs::path pack = ai_voice_testing::make_engine_pack(engine(), id);
    const AiVoiceEngineStatus s = status(id);
    EXPECT_TRUE(s.ready) << id << ": " << s.message;
    EXPECT_TRUE(s.installed) << id;
    EXPECT_FALSE(s.running) << id;
    EXPECT_EQ(s.engine_dir, pack.string());
    // model_dir is reported with links resolved, which is why the expected path goes through
    // canonical, while engine_dir is compared as built.
    EXPECT_EQ(s.model_dir, fs::canonical(pack / "models/checkpoints").string()) << id;
  }
  // The GPU variant needs its runtime sources too.
  EXPECT_FALSE(status("voxcpm_mps").ready);
}

TEST_F(ModelStatusTest, SenseVoiceSmallFolders) {
  const struct {
    const char* where;  // "" none
    bool with_mvn;
    std::string message;
    bool installed;
    bool ready;
  } cases[] = {
      {"voxcpm/models/sensevoice-small", true, std::string(messages::SENSEVOICE_READY), true, true},
      {"sensevoice/models/sensevoice-small", false, std::string(messages::SENSEVOICE_INCOMPLETE), true, false},
      {"", true, std::string(messages::SENSEVOICE_NOT_FOUND), false, false},
  };
  for (const auto& c : cases) {
    // Clears the previous case; a complete model left in voxcpm's pack would otherwise hide the
    // incomplete one.
    fs::remove_all(engine());
    if (*c.where) write_sensevoice_model(engine() / c.where, c.with_mvn);
    const AiVoiceEngineStatus s = status("sensevoice");
    EXPECT_EQ(s.message, c.message) << c.where;
    EXPECT_EQ(s.installed, c.installed) << c.where;
    EXPECT_EQ(s.ready, c.ready) << c.where;
    EXPECT_EQ(s.engine_dir, (engine() / "sensevoice").string());
    // An incomplete model and an absent one report the same missing entry; only the message and
    // the installed flag tell them apart.
    EXPECT_EQ(s.missing, c.ready ? std::vector<std::string>{} : std::vector<std::string>{"模型文件"});
    // The incomplete folder is not offered as model_dir, so a value here means the model can be
    // used.
    EXPECT_EQ(s.model_dir.has_value(), c.ready);
  }
}

TEST_F(ModelStatusTest, NoQwen3AsrAnywhere) {
  const AiVoiceEngineStatus s = status("qwen3-asr");
  // With no candidate found, the status still names the default folder, even though it does not
  // exist.
  EXPECT_EQ(s.engine_dir, (engine() / "qwen3-asr").string());
  // The order counts as well: model files, then the aligner, then the Python runtime.
  EXPECT_THAT(s.missing, ElementsAre("模型文件", "Forced Aligner", "Python 运行环境"));
  EXPECT_EQ(s.message, messages::QWEN3_ASR_NOT_FOUND);
  EXPECT_FALSE(s.installed);
  EXPECT_FALSE(s.running);
}

TEST_F(ModelStatusTest, AMarkerNamingAGoneFolderIsStillNamed) {
  // Spaces before the path and the newline after it must be trimmed, and the folder is reported
  // although it is not there, rather than falling back to the default one.
  write_file(engine() / ".qwen3-asr-root", "  " + (home_.home() / "gone").string() + "\n");
  EXPECT_EQ(status("qwen3-asr").engine_dir, (home_.home() / "gone").string());
}

TEST_F(ModelStatusTest, AQwen3AsrRootWithoutAnInterpreter) {
  const fs::path root = engine() / "qwen3-asr";
  write_qwen3_asr_model(root);
  write_aligner(root / "forced-aligner");
  const AiVoiceEngineStatus s = status("qwen3-asr");
  EXPECT_EQ(s.message, messages::QWEN3_ASR_NOT_READY);
  // Model and aligner are complete, so the interpreter is the only missing part. That gives
  // installed without ready.
  EXPECT_THAT(s.missing, ElementsAre("Python 运行环境"));
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.ready);
}

TEST_F(ModelStatusTest, AQwen3AsrRootFromTheVariable) {
  const fs::path root = home_.home() / "asr";
  write_qwen3_asr_model(root);
  write_aligner(root / "forced-aligner");
  write_file(root / ".venv/bin/python3", "");
  // The padding spaces check that the variable is trimmed; the root lies outside the engine
  // folder.
  home_.env().set("QUILLMAR_QWEN3_ASR_ROOT", " " + root.string() + " ");
  const AiVoiceEngineStatus s = status("qwen3-asr");
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.message, messages::QWEN3_ASR_READY);
  EXPECT_EQ(s.engine_dir, root.string());
  EXPECT_EQ(s.runtime_python, (root / ".venv/bin/python3").string());
  // For this model worker_path carries the aligner folder, not a script.
  EXPECT_EQ(s.worker_path, (root / "forced-aligner").string());
  EXPECT_EQ(s.model_dir, root.string());
}

TEST_F(ModelStatusTest, Qwen3AsrRootsComeOnceEach) {
  const fs::path engine_dir = engine();
  fs::create_directories(engine_dir);
  testing::ScopedEnv env;
  const struct {
    std::string marker;  // "" none
    std::string variable;
    std::vector<fs::path> roots;
  } cases[] = {
      {"", "", {engine_dir / "qwen3-asr", engine_dir / "Qwen3-ASR-0.6B"}},
      {"   \n", " ", {engine_dir / "qwen3-asr", engine_dir / "Qwen3-ASR-0.6B"}},
      {(engine_dir / "qwen3-asr").string(), "/x", {engine_dir / "qwen3-asr", "/x", engine_dir / "Qwen3-ASR-0.6B"}},
      {"~/asr", (engine_dir / "Qwen3-ASR-0.6B").string(),
       {home_.home() / "asr", engine_dir / "Qwen3-ASR-0.6B", engine_dir / "qwen3-asr"}},
  };
  for (const auto& c : cases) {
    // A marker from the case before would stay first in the list, so it is removed even when this
    // case writes none.
    fs::remove(engine_dir / ".qwen3-asr-root");
    if (!c.marker.empty()) write_file(engine_dir / ".qwen3-asr-root", c.marker);
    env.set("QUILLMAR_QWEN3_ASR_ROOT", c.variable);
    EXPECT_EQ(qwen3_asr_candidate_roots(engine_dir), c.roots) << c.marker;
  }
}

TEST_F(ModelStatusTest, IdsAreTakenExactly) {
  auto s = ai_voice_model_status_for(" voxcpm", manager_);
  ASSERT_FALSE(s);
  // The id is not trimmed, and the error shows it with its leading space.
  EXPECT_EQ(s.error(), "不支持的 AI 语音引擎： voxcpm");
  // An id that is not known exactly gets a generic name instead of an error.
  EXPECT_EQ(ai_voice_model_display_name("voxcpm "), "AI 服务");
  const std::pair<const char*, const char*> names[] = {
      {"voxcpm", "VoxCPM"},       {"voxcpm_mps", "VoxCPM MPS"},   {"qwen3tts", "Qwen3-TTS"},
      {"indextts2", "IndexTTS2"}, {"qwen3-asr", "Qwen3-ASR"},     {"sensevoice", "SenseVoiceSmall"}};
  for (const auto& [id, name] : names) EXPECT_EQ(ai_voice_model_display_name(id), name);
}

// Each row gives one id's answer on four kinds of machine. indextts2 gets its own refusal even on
// an unsupported machine, so that id is checked before the general machine test. The padded "
// voxcpm" matches no known id and gets the same answers as qwen3tts: accepted on Apple Silicon,
// refused on the Intel and Linux kinds.
TEST(ModelPlatformTest, TheAnswersOfEveryKindOfMachine) {
  const std::string ok = "";
  const std::string mac_only(messages::MACOS_ONLY);
  const std::string index_only(messages::INDEXTTS2_APPLE_ONLY);
  const struct {
    const char* id;
    std::string apple, intel, linux_x64, unsupported;
  } rows[] = {
      {"indextts2", ok, index_only, index_only, index_only},
      {"voxcpm", ok, ok, ok, mac_only},
      {"sensevoice", ok, ok, ok, mac_only},
      {"voxcpm_mps", ok, std::string(messages::MPS_APPLE_ONLY_INTEL), std::string(messages::MPS_APPLE_ONLY_LINUX),
       mac_only},
      {"qwen3tts", ok, std::string(messages::CPU_ONLY_INTEL), std::string(messages::CPU_ONLY_LINUX), mac_only},
      {"qwen3-asr", ok, std::string(messages::CPU_ONLY_INTEL), std::string(messages::CPU_ONLY_LINUX), mac_only},
      {" voxcpm", ok, std::string(messages::CPU_ONLY_INTEL), std::string(messages::CPU_ONLY_LINUX), mac_only},
  };
  // A passed check becomes a default-constructed string, so acceptance and refusal texts can be
  // compared in the same columns.
  auto answer = [](const char* id, AiHostKind kind) {
    auto checked = ensure_ai_voice_model_platform(id, kind);
    return checked ? std::string() : checked.error();
  };
  for (const auto& row : rows) {
    EXPECT_EQ(answer(row.id, AiHostKind::AppleSilicon), row.apple) << row.id;
    EXPECT_EQ(answer(row.id, AiHostKind::IntelMac), row.intel) << row.id;
    EXPECT_EQ(answer(row.id, AiHostKind::LinuxX64), row.linux_x64) << row.id;
    EXPECT_EQ(answer(row.id, AiHostKind::Unsupported), row.unsupported) << row.id;
  }
  const struct {
    AiHostKind kind;
    bool features, indextts2;
  } kinds[] = {{AiHostKind::AppleSilicon, true, true},
               {AiHostKind::IntelMac, true, false},
               {AiHostKind::LinuxX64, true, false},
               {AiHostKind::Unsupported, false, false}};
  // Unsupported machines have no voice features at all, while IndexTTS2 is limited to Apple
  // Silicon, in line with its row above.
  for (const auto& k : kinds) {
    EXPECT_EQ(ai_voice_features_supported(k.kind), k.features);
    EXPECT_EQ(ai_voice_supports_indextts2(k.kind), k.indextts2);
  }
}

TEST(ModelPlatformTest, TheCurrentMachineIsAskedThroughThePlatform) {
#if defined(__linux__) && defined(__x86_64__)
  // This has to run before the fake host is registered below, because it asks for the real
  // machine.
  EXPECT_EQ(platform::current_ai_host()->kind(), AiHostKind::LinuxX64);
  EXPECT_TRUE(ensure_ai_voice_model_platform("voxcpm"));
#endif
  platform::register_ai_host(std::make_shared<platform::FakeAiHost>(AiHostKind::AppleSilicon));
  // The overloads without a machine kind ask the registered host, so the fake decides the answer
  // here.
  EXPECT_TRUE(ai_voice_supports_indextts2());
  EXPECT_TRUE(ensure_ai_voice_model_platform("indextts2"));
  // The host is global state; clearing it keeps the fake out of later tests.
  platform::register_ai_host(nullptr);
  EXPECT_FALSE(ai_voice_supports_indextts2());
}

// Both normalisers trim spaces, are case-sensitive and fall back to voxcpm. They differ in scope:
// sensevoice and qwen3-asr are managed models but not voice models, so only the managed form keeps
// them. "QWEN3TTS" matches neither list and becomes voxcpm.
TEST(EngineFoldersTest, IdNormalisationAndDeletion) {
  const struct {
    std::optional<std::string_view> id;
    const char* voice;
    const char* managed;
  } cases[] = {{" indextts2 ", "indextts2", "indextts2"}, {"sensevoice", "voxcpm", "sensevoice"},
               {"qwen3-asr", "voxcpm", "qwen3-asr"},      {std::nullopt, "voxcpm", "voxcpm"},
               {"voxcpm_mps", "voxcpm_mps", "voxcpm_mps"}, {"QWEN3TTS", "voxcpm", "voxcpm"}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ai_voice_model_id(c.id), c.voice);
    EXPECT_EQ(normalize_ai_managed_model_id(c.id), c.managed);
  }
  // Deletion maps voxcpm_mps to voxcpm because the two share one folder.
  EXPECT_EQ(deletable_ai_voice_model_id(" voxcpm_mps").value_or(""), "voxcpm");
  EXPECT_EQ(deletable_ai_voice_model_id("sensevoice").value_or(""), "sensevoice");
  // Trimming does not rescue an id that may not be deleted, and the error quotes it with its
  // space.
  EXPECT_EQ(deletable_ai_voice_model_id(" qwen3-asr").error(), "不支持删除的 AI 语音模型： qwen3-asr");
  EXPECT_EQ(ai_voice_model_delete_dir("/e", "voxcpm_mps").value_or(""), fs::path("/e/voxcpm"));
}

TEST(EngineFoldersTest, AFolderThatIsNotThereIsNotHandedToTheOpener) {
  auto opened = open_path("/nonexistent/AI REF");
  ASSERT_FALSE(opened);
  // The path contains a space and must appear in the error unchanged.
  EXPECT_THAT(opened.error(), ::testing::StartsWith("无法打开目录 /nonexistent/AI REF："));
}

TEST(EngineFoldersTest, InstallFoldersAndPackagedModels) {
  testing::ScopedHome home;
  const fs::path engine = home.home() / ".local/share/quillmar/AIEngine";
  EXPECT_EQ(model_engine_install_dir("voxcpm_mps").value_or(""), engine / "voxcpm");
  const fs::path root = engine / "voxcpm";
  write_sensevoice_model(root / "models/sensevoice-small");
  // With no copy in sensevoice's own folder, the one packed with voxcpm is used.
  EXPECT_EQ(packaged_sensevoice_model(root), root / "models/sensevoice-small");
  write_sensevoice_model(engine / "sensevoice/models/sensevoice-small");
  // Once both copies exist, the one in sensevoice's own folder wins, even though the pack root is
  // passed in.
  EXPECT_EQ(packaged_sensevoice_model(root), engine / "sensevoice/models/sensevoice-small");
}

TEST(EngineFoldersTest, AQwen3AsrInstallationWithItsModelAtTheRoot) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  write_qwen3_asr_model(root);
  // Model files alone do not make an installation; the aligner and the interpreter have to be
  // there too.
  EXPECT_FALSE(qwen3_asr_installation_for_root(root));
  write_aligner(root / "forced-aligner");
  write_file(root / ".venv/bin/python3", "");
  auto found = qwen3_asr_installation_for_root(root);
  ASSERT_TRUE(found);
  // The model may lie directly in the root as well as in a models subfolder, and model_dir is then
  // the root itself.
  EXPECT_EQ(found->model_dir, root);
  EXPECT_EQ(found->aligner_dir, root / "forced-aligner");
  EXPECT_EQ(found->python, root / ".venv/bin/python3");
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
