// The engine status table and the delete and move commands on real folders.
#include "core/translate/translation_engine_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/translate/translation_folders.h"
#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using translate_testing::write_model;

// Each test gets a fresh home, so settings and folders do not leak between tests. No run is
// started through manager_; the delete and move commands just take it as an argument.
class TranslationEngineStatusTest : public ::testing::Test {
 protected:
  fs::path translate() const { return pack_.translate(); }
  // A failed inspection is recorded and a default status returned, so the caller's own checks
  // still run and report.
  AiVoiceEngineStatus status() {
    auto got = inspect_translation_engine();
    EXPECT_TRUE(got) << got.error();
    return got.value_or(AiVoiceEngineStatus{});
  }

  translate_testing::TranslatePackHome pack_;
  app_runtime::AppHandle app_;
  TranslationWorkerManager manager_;
};

TEST_F(TranslationEngineStatusTest, StatusTable) {
  // prepare gets the translate folder after it was removed, and creates what its row needs. name
  // labels the failures.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string message;
    bool installed;
    bool ready;
  };
  // installed and ready differ in the "runtime only" row: one part is enough to count as
  // installed, but ready needs them all, and the message lists the missing ones joined by "、".
  const Case cases[] = {
      {"fresh machine", [](const fs::path&) {}, "尚未找到翻译服务。", false, false},
      {"everything", [](const fs::path& t) { translate_testing::make_translate_pack(t); },
       "翻译服务已就绪，可以本地翻译。", true, true},
      {"runtime only",
       [](const fs::path& t) { translate_testing::write_wrapper_interpreter(t / "runtime/python/bin/python3"); },
       "翻译服务不完整，缺少：翻译脚本、模型文件", true, false},
      {"model only in the checkpoints",
       [](const fs::path& t) {
         // Starts from a complete pack and removes the en→zh model, so the status can only be
         // ready by finding the model files in the checkpoints folder.
         translate_testing::make_translate_pack(t);
         fs::remove_all(t / "models" / EN_ZH_MODEL);
         write_model(t / "models/checkpoints");
       },
       "翻译服务已就绪，可以本地翻译。", true, true},
  };
  for (const Case& c : cases) {
    // Clears what the previous row left, which keeps the rows independent of each other.
    fs::remove_all(translate());
    c.prepare(translate());
    const AiVoiceEngineStatus got = status();
    EXPECT_EQ(got.message, c.message) << c.name;
    EXPECT_EQ(got.installed, c.installed) << c.name;
    EXPECT_EQ(got.ready, c.ready) << c.name;
    EXPECT_FALSE(got.running) << c.name;
    EXPECT_EQ(got.engine_dir, translate().string()) << c.name;
  }
  // Relies on the last row's folders still being there, so a row added after it would change what
  // is checked here.
  EXPECT_EQ(status().model_dir, fs::canonical(translate() / "models/checkpoints").string());
}

TEST_F(TranslationEngineStatusTest, AFreshMachineMissesAllFourParts) {
  EXPECT_EQ(status().missing, (std::vector<std::string>{"翻译服务目录", "Python runtime", "翻译脚本", "模型文件"}));
}

// The en→zh model is still in the pack, but the settings ask for zh→en, so the model counts as
// missing.
TEST_F(TranslationEngineStatusTest, TheSettingsDirectionChoosesTheModel) {
  translate_testing::make_translate_pack(translate());
  fs::remove_all(translate() / "models" / ZH_EN_MODEL);
  AiTranslationSettings settings;
  settings.source_language = "zh";
  settings.target_language = "en";
  ASSERT_TRUE(write_settings(settings));
  EXPECT_EQ(status().missing, std::vector<std::string>{"模型文件"});
}

TEST_F(TranslationEngineStatusTest, DeleteKeepsTheUsersSettingsAndHistories) {
  translate_testing::make_translate_pack(translate());
  testing::TempDir outside;
  write_model(outside.path() / "model");
  fs::remove_all(translate() / "models" / ZH_EN_MODEL);
  // The model folder becomes a link to a folder outside the pack, to show that deleting removes
  // the link and leaves its target alone.
  fs::create_directory_symlink(outside.path() / "model", translate() / "models" / ZH_EN_MODEL);
  AiTranslationSettings settings;
  settings.batch_size = 9;
  ASSERT_TRUE(write_settings(settings));
  write_file(translate() / "history/job.json", "{}");
  write_file(translate() / "progress/job.events.jsonl", "");
  ASSERT_TRUE(delete_ai_translation_model(app_, manager_));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(translate())) left.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"history", "settings.json"}));
  EXPECT_TRUE(fs::exists(outside.path() / "model/model.bin"));
  EXPECT_EQ(read_settings().value().batch_size, 9u);
  // The folder still exists with its settings and history, yet these alone do not count as an
  // installation.
  const AiVoiceEngineStatus after = status();
  EXPECT_EQ(after.message, "尚未找到翻译服务。");
  EXPECT_FALSE(after.installed);
}

// The blank target is refused before the pack is looked for, as none exists yet at that call. In
// the second call the surrounding spaces are trimmed and "~" becomes the test's home; the model
// lands in a subfolder with its own name, and a link takes its old place.
TEST_F(TranslationEngineStatusTest, MigrateNeedsATargetAndExpandsTheTilde) {
  EXPECT_EQ(migrate_ai_translation_model_directory(app_, "   ", manager_).error(), "请选择模型迁移目标目录。");
  translate_testing::make_translate_pack(translate());
  ASSERT_TRUE(migrate_ai_translation_model_directory(app_, " ~/Models ", manager_));
  EXPECT_TRUE(fs::exists(pack_.home() / "Models" / EN_ZH_MODEL / "model.bin"));
  EXPECT_TRUE(fs::is_symlink(translate() / "models" / EN_ZH_MODEL));
}

}  // namespace
}  // namespace quillmar::translate_commands
