// The staging routines and the model inspection, in-process on folders the tests build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai-voice-service/embedded_resources.h"
#include "ai-voice-service/model_inspection.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::staging_cases {
namespace {

namespace fs = std::filesystem;
using namespace ai_voice_service;

TEST(ServiceStagingTest, WritesWhatDiffersAndKeepsWhatIsEqual) {
  TempDir dir;
  const fs::path target = dir.path() / "missing" / "engine" / "worker.py";
  ASSERT_TRUE(ensure_embedded_worker(target, "print('a')\n").has_value());
  EXPECT_EQ(read_file(target), "print('a')\n");
  const auto written = fs::last_write_time(target);
  ASSERT_TRUE(ensure_embedded_worker(target, "print('a')\n").has_value());
  EXPECT_EQ(fs::last_write_time(target), written);
  for (const std::string& other : {std::string("print('b')\n"), std::string("print('a')\xff\n"), std::string("print")}) {
    write_file(target, other);
    ASSERT_TRUE(ensure_embedded_worker(target, "print('a')\n").has_value());
    EXPECT_EQ(read_file(target), "print('a')\n");
  }
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  fs::create_directories(dir.path() / "folder");
  const auto refused = ensure_embedded_worker(dir.path() / "folder", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("无法写入 AI worker " + (dir.path() / "folder").string() + "：")) << refused.error();
}

TEST(ServiceStagingTest, TheWordDictionaryIsTestedBySize) {
  TempDir dir;
  const fs::path target = dir.path() / "audio_dict.json";
  const std::size_t size = embedded_audio_dict_json().size();
  write_file(target, std::string(size, 'x'));
  ASSERT_TRUE(ensure_embedded_large_file(target).has_value());
  EXPECT_EQ(read_file(target), std::string(size, 'x'));
  write_file(target, "{}");
  ASSERT_TRUE(ensure_embedded_large_file(target).has_value());
  EXPECT_EQ(read_file(target), std::string(embedded_audio_dict_json()));
}

struct InspectionCase {
  std::string name;
  std::vector<std::string> files;  // relative to AIEngine; a trailing "/" makes a folder
  ModelStatus (*inspect)(const fs::path&);
  bool installed;
  std::vector<std::string> missing;
  std::string engine_dir;  // relative to AIEngine
  std::string model_dir;   // relative to AIEngine, empty: none
  std::string worker;      // relative to AIEngine, empty: none
};

TEST(ServiceInspectionTest, FindsRootsCandidatesAndWhatIsMissing) {
  const std::string ckpt = "voxcpm/models/checkpoints/";
  const InspectionCase cases[] = {
      {"empty folder", {"voxcpm/"}, inspect_voxcpm, true, {"Python runtime", "AI worker", "模型文件"}, "voxcpm", "", ""},
      {"nothing", {}, inspect_qwen3tts, false, {"Qwen3-TTS 目录", "Python runtime", "AI worker", "模型文件"}, "qwen3tts", "",
       ""},
      {"one level down",
       {"voxcpm/pack/manifest.json", "voxcpm/pack/runtime/bin/python3", "voxcpm/pack/app/quillmar_voxcpm_worker.py"},
       inspect_voxcpm, true, {"模型文件"}, "voxcpm/pack", "", "voxcpm/pack/app/quillmar_voxcpm_worker.py"},
      {"runtime without app is no root", {"voxcpm/sub/runtime/"}, inspect_voxcpm, true,
       {"Python runtime", "AI worker", "模型文件"}, "voxcpm", "", ""},
      {"model missing its tokenizer",
       {ckpt + "config.json", ckpt + "model.safetensors", ckpt + "audiovae.pth", "voxcpm/.venv/bin/python",
        "voxcpm/.quillmar_voxcpm_worker.py"},
       inspect_voxcpm, true, {"模型文件"}, "voxcpm", "voxcpm/models/checkpoints", "voxcpm/.quillmar_voxcpm_worker.py"},
      {"qwen3 root holds its model",
       {"qwen3tts/config.json", "qwen3tts/model.safetensors", "qwen3tts/tokenizer_config.json", "qwen3tts/speech_tokenizer/",
        "qwen3tts/.venv/bin/python3", "qwen3tts/.quillmar_qwen3tts_worker.py"},
       inspect_qwen3tts, true, {}, "qwen3tts", "qwen3tts", "qwen3tts/.quillmar_qwen3tts_worker.py"},
      {"translate hidden copy first",
       {"translate/.quillmar_translate_worker.py", "translate/app/quillmar_translate_worker.py", "translate/models/"},
       inspect_translate, true, {"Python runtime"}, "translate", "translate/models",
       "translate/.quillmar_translate_worker.py"},
  };
  for (const InspectionCase& c : cases) {
    TempDir dir;
    const fs::path engines = dir.path() / "AIEngine";
    for (const std::string& f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directories(engines / f);
      } else {
        write_file(engines / f, "x");
      }
    }
    const ModelStatus s = c.inspect(dir.path());
    EXPECT_EQ(s.installed, c.installed) << c.name;
    EXPECT_EQ(s.missing, c.missing) << c.name;
    EXPECT_EQ(s.ready, c.missing.empty()) << c.name;
    EXPECT_EQ(s.engineDir, (engines / c.engine_dir).string()) << c.name;
    EXPECT_EQ(s.modelDir.value_or(""), c.model_dir.empty() ? "" : (engines / c.model_dir).string()) << c.name;
    EXPECT_EQ(s.workerPath.value_or(""), c.worker.empty() ? "" : (engines / c.worker).string()) << c.name;
  }
}

TEST(ServiceInspectionTest, IndexTts2StagesItsWorkerAndNeedsItsFullModel) {
  TempDir dir;
  const fs::path root = dir.path() / "AIEngine" / "indextts2";
  fs::create_directories(root / "models" / "checkpoints" / "apple_mlx");
  write_file(root / "runtime" / "bin" / "python3", "x");
  const ModelStatus s = inspect_indextts2(dir.path());
  EXPECT_EQ(s.modelDir.value_or(""), (root / "models" / "checkpoints").string());
  EXPECT_EQ(s.missing, std::vector<std::string>{"模型文件"});
  EXPECT_EQ(s.workerPath.value_or(""), (root / ".quillmar_indextts2_worker.py").string());
  EXPECT_EQ(read_file(root / ".quillmar_indextts2_worker.py"),
            std::string(embedded_ai_file("quillmar_indextts2_worker.py")));
  EXPECT_EQ(s.message, "IndexTTS2 不完整，缺少：模型文件");
}

}  // namespace
}  // namespace quillmar::testing::staging_cases
