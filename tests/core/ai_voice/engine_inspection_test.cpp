#include "core/ai_voice/engine_inspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ai_voice/worker_scripts.h"
#include "core/base/user_text.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

class EngineInspectionTest : public ::testing::Test {
 protected:
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  ScopedHome home_;
};

TEST_F(EngineInspectionTest, NothingInstalled) {
  auto status = inspect_voxcpm();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->engine_dir, (engine() / "voxcpm").string());
  EXPECT_THAT(status->missing, ElementsAre("VoxCPM 目录", "Python 运行环境", "AI 服务", "模型文件"));
  EXPECT_EQ(status->message, "尚未找到 VoxCPM。");
  EXPECT_FALSE(status->installed);
  EXPECT_FALSE(status->ready);
  EXPECT_FALSE(status->running);
  EXPECT_FALSE(fs::exists(engine() / "voxcpm")) << "nothing is staged into a root that is not there";
}

TEST_F(EngineInspectionTest, AReadyPackStagesTheHiddenWorker) {
  ai_voice_testing::make_voxcpm_pack(engine());
  auto status = inspect_voxcpm();
  ASSERT_TRUE(status) << status.error();
  EXPECT_THAT(status->missing, IsEmpty());
  EXPECT_EQ(status->message, "VoxCPM 已就绪，可以直接生成。");
  EXPECT_TRUE(status->installed && status->ready);
  EXPECT_EQ(status->runtime_python, (engine() / "voxcpm/runtime/bin/python3").string());
  EXPECT_EQ(status->worker_path, (engine() / "voxcpm/.quillmar_voxcpm_worker.py").string());
  EXPECT_EQ(status->model_dir, fs::canonical(engine() / "voxcpm/models/checkpoints").string());
  EXPECT_EQ(read_file(engine() / "voxcpm" / VOXCPM_HIDDEN_WORKER), std::string(voxcpm_worker_script()));
  EXPECT_EQ(read_file(engine() / "voxcpm" / VOICE_WORKER_MODULE), std::string(voice_worker_module()));
}

TEST_F(EngineInspectionTest, TheHiddenCopyIsRewrittenOnlyWhenItDiffers) {
  ai_voice_testing::make_voxcpm_pack(engine());
  const fs::path hidden = engine() / "voxcpm" / VOXCPM_HIDDEN_WORKER;
  write_file(hidden, "an older script");
  ASSERT_TRUE(inspect_voxcpm());
  EXPECT_EQ(read_file(hidden), std::string(voxcpm_worker_script()));
  const auto staged = fs::last_write_time(hidden);
  ASSERT_TRUE(inspect_voxcpm());
  EXPECT_EQ(fs::last_write_time(hidden), staged);
}

TEST_F(EngineInspectionTest, TheOrdersOfTheLists) {
  const fs::path pack = engine() / "voxcpm";
  write_file(pack / "manifest.json", "{}");
  // Later entries of each list are present too; the first present one wins.
  for (const char* python :
       {".venv/bin/python", ".venv/bin/python3", "runtime/python/bin/python3", "runtime/python/bin/python3.11"}) {
    write_file(pack / python, "");
  }
  write_file(pack / "app/quillmar_voxcpm_worker.py", "pack's own");
  ai_voice_testing::write_voxcpm_model(pack / "VoxCPM/pretrained_models/VoxCPM2");
  ai_voice_testing::write_voxcpm_model(pack / "pretrained_models/VoxCPM2");
  auto status = inspect_voxcpm();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->runtime_python, (pack / "runtime/python/bin/python3.11").string());
  EXPECT_EQ(status->worker_path, (pack / "app/quillmar_voxcpm_worker.py").string());
  EXPECT_EQ(status->model_dir, fs::canonical(pack / "pretrained_models/VoxCPM2").string());
  // The platform runtimes of the Mac packs are never probed on this system.
  write_file(pack / "runtime/macos-x64/bin/python3", "");
  write_file(pack / "runtime/macos-arm64/bin/python3", "");
  EXPECT_EQ(inspect_voxcpm()->runtime_python, (pack / "runtime/python/bin/python3.11").string());
  write_file(pack / "runtime/bin/python3", "");
  EXPECT_EQ(inspect_voxcpm()->runtime_python, (pack / "runtime/bin/python3").string());
}

TEST_F(EngineInspectionTest, MissingLabelsAndMessages) {
  const fs::path pack = engine() / "voxcpm";
  struct Case {
    const char* name;
    bool python;
    bool full_model;
    std::vector<std::string> missing;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"model lacks tokenizer.json", true, false, {"模型文件"}, "VoxCPM 不完整，缺少：模型文件"},
      {"no interpreter, no model",
       false,
       false,
       {"Python 运行环境", "模型文件"},
       "VoxCPM 不完整，缺少：Python 运行环境、模型文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pack);
    write_file(pack / "manifest.json", "{}");
    if (c.python) write_file(pack / "runtime/bin/python3", "");
    if (c.full_model) ai_voice_testing::write_voxcpm_model(pack / "models/checkpoints");
    if (!c.full_model && c.python) {
      for (const char* name : {"config.json", "model.safetensors", "audiovae.pth"}) {
        write_file(pack / "models/checkpoints" / name, "x");
      }
    }
    auto status = inspect_voxcpm();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->missing, c.missing);
    EXPECT_EQ(status->message, c.message);
    EXPECT_TRUE(status->installed);
    EXPECT_FALSE(status->ready);
  }
}

TEST_F(EngineInspectionTest, EngineRootResolution) {
  const fs::path pack = engine() / "qwen3tts";
  write_file(pack / "pack/manifest.json", "{}");
  write_file(pack / "half/runtime/.keep", "");
  EXPECT_EQ(resolve_engine_root(pack), pack / "pack");
  EXPECT_EQ(inspect_qwen3tts()->engine_dir, (pack / "pack").string());
  write_file(pack / "Contents/Resources/manifest.json", "{}");
  EXPECT_EQ(resolve_engine_root(pack), pack / "Contents/Resources");
  write_file(pack / "manifest.json", "{}");
  EXPECT_EQ(resolve_engine_root(pack), pack);

  TempDir other;
  write_file(other.path() / "only_runtime/runtime/.keep", "");
  EXPECT_EQ(resolve_engine_root(other.path()), other.path()) << "runtime without app is no root";
  fs::create_directories(other.path() / "nested/runtime");
  fs::create_directories(other.path() / "nested/app");
  EXPECT_EQ(resolve_engine_root(other.path()), other.path() / "nested");
}

TEST_F(EngineInspectionTest, Qwen3TtsAndIndexTts2Packs) {
  const fs::path qwen = engine() / "qwen3tts";
  write_file(qwen / "manifest.json", "{}");
  write_file(qwen / ".venv/bin/python", "");
  for (const char* name : {"config.json", "model.safetensors", "tokenizer_config.json"}) {
    write_file(qwen / "models/Qwen3-TTS-12Hz-0.6B-Base-4bit" / name, "x");
  }
  fs::create_directories(qwen / "models/Qwen3-TTS-12Hz-0.6B-Base-4bit/speech_tokenizer");
  auto status = inspect_qwen3tts();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "Qwen3-TTS 已就绪，可以直接生成。");
  EXPECT_EQ(status->worker_path, (qwen / ".quillmar_qwen3tts_worker.py").string());
  EXPECT_EQ(read_file(qwen / QWEN3TTS_HIDDEN_WORKER), std::string(qwen3tts_worker_script()));

  const fs::path index = engine() / "indextts2";
  write_file(index / "manifest.json", "{}");
  write_file(index / "runtime/bin/python3", "");
  fs::create_directories(index / "apple_mlx");  // chosen as the model folder, yet incomplete
  status = inspect_indextts2();
  ASSERT_TRUE(status);
  EXPECT_THAT(status->missing, ElementsAre("模型文件"));
  EXPECT_EQ(status->model_dir, fs::canonical(index).string());
  EXPECT_EQ(status->message, "IndexTTS2 不完整，缺少：模型文件");
  EXPECT_EQ(inspect_indextts2().value().worker_path, (index / ".quillmar_indextts2_worker.py").string());
}

TEST_F(EngineInspectionTest, NotFoundTextsOfTheOtherEngines) {
  EXPECT_EQ(inspect_qwen3tts()->message, "尚未找到 Qwen3-TTS。");
  EXPECT_EQ(inspect_indextts2()->message, "尚未找到 IndexTTS2。请选择已转换 MLX 权重的模型目录。");
  EXPECT_THAT(inspect_indextts2()->missing, ElementsAre("IndexTTS2 目录", "Python 运行环境", "AI 服务", "模型文件"));
}

TEST_F(EngineInspectionTest, TheMpsInspectionOnTopOfVoxCpm) {
  ai_voice_testing::make_voxcpm_pack(engine());
  auto managed = inspect_voxcpm_mps();
  ASSERT_TRUE(managed);
  EXPECT_THAT(managed->missing, ElementsAre("MPS 运行时文件"));
  EXPECT_EQ(managed->message, "VoxCPM MPS 不完整，缺少：MPS 运行时文件");
  EXPECT_TRUE(inspect_voxcpm()->ready) << "the CPU engine stays ready";
  EXPECT_EQ(fs::path(inspect_voxcpm_mps()->engine_dir), engine() / "voxcpm");

  fs::remove_all(engine());
  EXPECT_EQ(inspect_voxcpm_mps()->message, "尚未找到 VoxCPM MPS。");
}

TEST_F(EngineInspectionTest, TheGpuSourcesOfAnEngineRoot) {
  TempDir root;
  EXPECT_FALSE(voxcpm_mps_runtime_source_dir(root.path()));
  const fs::path src = root.path() / "src/voxcpm";
  for (const char* name :
       {"model/utils.py", "model/voxcpm2.py", "modules/minicpm4/model.py", "modules/minicpm4/cache.py"}) {
    write_file(src / name, "");
  }
  EXPECT_FALSE(voxcpm_mps_runtime_source_dir(root.path())) << "one file short";
  write_file(src / "modules/locdit/unified_cfm.py", "");
  EXPECT_EQ(voxcpm_mps_runtime_source_dir(root.path()), src);
  const fs::path packaged = root.path() / "runtime/python/lib/python3.11/site-packages/voxcpm";
  fs::create_directories(packaged);
  fs::copy(src, packaged, fs::copy_options::recursive);
  EXPECT_EQ(voxcpm_mps_runtime_source_dir(root.path()), packaged);
}

TEST(ModelDirectoryValidTest, EachIdHasItsTest) {
  TempDir dir;
  const fs::path voxcpm = dir.path() / "voxcpm";
  ai_voice_testing::write_voxcpm_model(voxcpm);
  EXPECT_TRUE(model_directory_valid("voxcpm", voxcpm));
  EXPECT_TRUE(model_directory_valid("voxcpm_mps", voxcpm));
  EXPECT_FALSE(model_directory_valid("VoxCPM", voxcpm));
  EXPECT_FALSE(model_directory_valid("qwen3tts", voxcpm));
  EXPECT_FALSE(model_directory_valid("unknown", voxcpm));
  const fs::path sense = dir.path() / "sense";
  for (const char* name :
       {"config.yaml", "configuration.json", "model.pt", "tokens.json", "chn_jpn_yue_eng_ko_spectok.bpe.model"}) {
    write_file(sense / name, "x");
  }
  EXPECT_FALSE(model_directory_valid("sensevoice", sense));
  write_file(sense / "am.mvn", "x");
  EXPECT_TRUE(model_directory_valid("sensevoice", sense));
  fs::create_directories(sense / "config.json");  // a folder where a file belongs
  EXPECT_FALSE(qwen3_asr_model_directory_valid(sense));
}

TEST(EngineInspectionErrorTest, TheEngineFolderErrorIsPassedOn) {
  ScopedHome home;
  write_file(home.home() / ".local/share/quillmar/AIEngine", "a file in the way");
  for (auto inspect : {inspect_voxcpm, inspect_voxcpm_mps, inspect_qwen3tts, inspect_indextts2}) {
    auto status = inspect();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("failed to create AIEngine directory: ")) << status.error();
  }
}

// The window translates the message around the list whole but cannot split the list: each
// label and the separator come in the interface language.
TEST(EngineInspectionMissingTest, TheMissingListIsSaidInTheInterfaceLanguage) {
  const std::vector<std::string> missing{"翻译服务目录", "Python 运行环境", "模型文件"};
  EXPECT_EQ(joined_missing(missing), "翻译服务目录、Python 运行环境、模型文件");
  const user_text::Translator previous = user_text::set_translator([](std::string_view source) {
    if (source == "、") return std::string(", ");
    if (source == "翻译服务目录") return std::string("translation service folder");
    if (source == "模型文件") return std::string("model files");
    return std::string(source);
  });
  EXPECT_EQ(joined_missing(missing), "translation service folder, Python 运行环境, model files");
  user_text::set_translator(previous);
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
