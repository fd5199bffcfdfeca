/*
 * Checks how the model folder inside an engine pack is swapped for a link to a chosen folder, and
 * what becomes of the entry that stood there. The fixture supplies a temporary home, a fake trash
 * registered for the whole process and a voxcpm pack whose checkpoints folder holds a marker file.
 * Tests link or migrate, then read the link target, look for ".previous." entries left in the
 * models folder and inspect what the trash was asked to take. The marker's text travels with the
 * installed folder, so finding it tells where that folder ended up.
 */
#include "core/ai_voice/model_locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/model_status.h"
#include "platform/trash.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::write_voxcpm_model;
using testing::read_file;
using testing::write_file;

// Entries of a folder whose names hold `part`.
std::vector<std::string> entries_with(const fs::path& folder, const std::string& part) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code, a folder that cannot be opened gives the end iterator, so the result is an
  // empty list rather than an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

// Members initialise in declaration order: home_ has to come first because trash_dir_ is built
// from it, and trash_ from trash_dir_. The accessors compute paths only and create nothing.
class ModelLocationsTest : public ::testing::Test {
 protected:
  ModelLocationsTest() {
    fs::create_directories(trash_dir_);
    platform::register_trash(trash_);
    // pack_ is set here, so checkpoints() gives a usable path only after this line.
    pack_ = ai_voice_testing::make_engine_pack(engine(), "voxcpm");
    write_file(checkpoints() / "marker", "installed");
  }
  // The registration is global, so it is cleared here; otherwise later tests would reach a trash
  // whose folder is gone.
  ~ModelLocationsTest() override { platform::register_trash(nullptr); }

  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path checkpoints() const { return pack_ / "models/checkpoints"; }
  fs::path chosen(const std::string& name) const { return home_.home() / name; }

  testing::ScopedHome home_;
  fs::path trash_dir_ = home_.home() / "trash";
  std::shared_ptr<platform::FakeTrash> trash_ = std::make_shared<platform::FakeTrash>(trash_dir_);
  fs::path pack_;
};

TEST_F(ModelLocationsTest, AModelInsideTheChosenFolderIsLinkedAndTheInstalledOneTrashed) {
  // The model sits two levels below the folder that is passed in, so the call has to search
  // downwards. The link must then point at the model folder itself, not at "mine".
  const fs::path model = chosen("mine/模型文件/checkpoints");
  write_voxcpm_model(model);
  ASSERT_TRUE(migrate_model_directory_for_model("voxcpm", chosen("mine")));
  ASSERT_TRUE(fs::is_symlink(checkpoints()));
  EXPECT_EQ(fs::read_symlink(checkpoints()), fs::canonical(model));
  ASSERT_EQ(trash_->asked().size(), 1u);
  // The installed folder is first renamed beside the link under this prefix and goes to the trash
  // under that parked name.
  EXPECT_THAT(trash_->asked().front().filename().string(), ::testing::StartsWith("checkpoints.previous."));
  // The fake trash keeps an entry under its own file name, so the marker can be read from there.
  EXPECT_EQ(read_file(trash_dir_ / trash_->asked().front().filename() / "marker"), "installed");
  EXPECT_TRUE(entries_with(pack_ / "models", ".previous.").empty());
}

TEST_F(ModelLocationsTest, RelinkingToTheSameFolderKeepsNoBackup) {
  write_voxcpm_model(chosen("mine"));
  // This first call replaces a real folder and uses the trash. The two calls after it meet a link
  // that already leads to the same place, and must add neither a parked entry nor a trash request.
  ASSERT_TRUE(link_model_directory_for_model("voxcpm", chosen("mine")));
  ASSERT_TRUE(link_model_directory_for_model("voxcpm", chosen("mine")));
  ASSERT_TRUE(migrate_model_directory_for_model("voxcpm", chosen("mine")));
  EXPECT_EQ(fs::read_symlink(checkpoints()), fs::canonical(chosen("mine")));
  EXPECT_TRUE(entries_with(pack_ / "models", ".previous.").empty());
  EXPECT_EQ(trash_->asked().size(), 1u);  // the installed folder, on the first relink only
}

TEST_F(ModelLocationsTest, ALinkReplacedByAnotherIsRemovedAsALink) {
  write_voxcpm_model(chosen("one"));
  write_voxcpm_model(chosen("two"));
  ASSERT_TRUE(link_model_directory_for_model("voxcpm", chosen("one")));
  ASSERT_TRUE(link_model_directory_for_model("voxcpm", chosen("two")));
  EXPECT_EQ(fs::read_symlink(checkpoints()), fs::canonical(chosen("two")));
  // Removing the old link must not follow it: the first chosen folder keeps its files. The trash
  // count stays at one because only the installed folder went there, not the link.
  EXPECT_TRUE(fs::exists(chosen("one/config.json")));
  EXPECT_EQ(trash_->asked().size(), 1u);
}

TEST_F(ModelLocationsTest, AFailedLinkPutsTheOldEntryBack) {
  // The chosen model lies inside the installed folder, so parking that folder takes the
  // link's target away with it.
  write_voxcpm_model(checkpoints() / "inner");
  auto linked = link_model_directory_for_model("voxcpm", checkpoints() / "inner");
  ASSERT_FALSE(linked);
  // The message says that the source directory does not exist, which is true only once the
  // installed folder has been parked.
  EXPECT_THAT(linked.error(), ::testing::StartsWith("源目录不存在："));
  EXPECT_FALSE(fs::is_symlink(checkpoints()));
  // The parked folder is renamed back, so checkpoints is a real folder with its marker again, and
  // the trash is not asked for anything when linking fails.
  EXPECT_EQ(read_file(checkpoints() / "marker"), "installed");
  EXPECT_TRUE(entries_with(pack_ / "models", ".previous.").empty());
  EXPECT_TRUE(trash_->asked().empty());
}

// The folder name voxcpm-model is appended only when the target does not already end in it:
// "empty" becomes "empty/voxcpm-model", while "named/voxcpm-model" stays as it is instead of
// nesting a second level.
TEST_F(ModelLocationsTest, MigratingToAnEmptyFolderMovesTheModelUnderItsName) {
  const struct {
    const char* target;
    const char* model_at;
  } cases[] = {{"empty", "empty/voxcpm-model"}, {"named/voxcpm-model", "named/voxcpm-model"}};
  for (const auto& c : cases) {
    // From the second case on, checkpoints is the link made by the case before. The target is
    // resolved while the link still exists, then the link is removed and the model moved back, so
    // each case starts from a real installed folder.
    if (fs::is_symlink(checkpoints())) {
      const fs::path current = fs::canonical(checkpoints());
      fs::remove(checkpoints());
      fs::rename(current, checkpoints());
    }
    fs::create_directories(chosen(c.target));
    ASSERT_TRUE(migrate_model_directory_for_model("voxcpm", chosen(c.target))) << c.target;
    EXPECT_EQ(fs::read_symlink(checkpoints()), chosen(c.model_at)) << c.target;
    // The marker at the new place shows that the files were moved there and not just linked.
    EXPECT_EQ(read_file(chosen(c.model_at) / "marker"), "installed");
  }
}

TEST_F(ModelLocationsTest, Qwen3AsrCannotBeMoved) {
  const fs::path root = chosen("asr");
  for (const char* name : {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json",
                           "chat_template.json", "merges.txt", "vocab.json"}) {
    write_file(root / name, "x");
  }
  // One target holds a full set of model files and the other is empty, yet both get the same
  // refusal, so the id decides before the folder's content matters.
  for (const fs::path& target : {root, chosen("nothing")}) {
    fs::create_directories(target);
    auto moved = migrate_model_directory_for_model("qwen3-asr", target);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "不支持自定义位置的 AI 语音模型：qwen3-asr");
  }
  // A refusal must leave both the voxcpm link place and the qwen3-asr marker file untouched.
  EXPECT_FALSE(fs::is_symlink(checkpoints()));
  EXPECT_FALSE(fs::exists(engine() / ".qwen3-asr-root"));
}

// Linking this model makes no symlink. It takes the model folder, finds the installation root two
// levels above it and records that root in a text file in the engine folder.
TEST_F(ModelLocationsTest, TheQwen3AsrRootIsWrittenToTheMarker) {
  const fs::path root = chosen("asr-install");
  for (const char* name : {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json",
                           "chat_template.json", "merges.txt", "vocab.json"}) {
    write_file(root / "models/Qwen3-ASR-0.6B" / name, "x");
  }
  for (const char* name :
       {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json", "chat_template.json"}) {
    write_file(root / "forced-aligner" / name, "x");
  }
  // The model and the aligner are in place but the interpreter is not, so the installation is
  // refused as incomplete.
  auto refused = link_model_directory_for_model("qwen3-asr", root / "models/Qwen3-ASR-0.6B");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("选择的文件夹不是完整的 Qwen3-ASR 安装目录："));
  // An empty file is enough: the check looks for the interpreter but does not run it.
  write_file(root / ".venv/bin/python3", "");
  ASSERT_TRUE(link_model_directory_for_model("qwen3-asr", root / "models/Qwen3-ASR-0.6B"));
  // The marker holds the canonical root exactly, with no trailing newline.
  EXPECT_EQ(read_file(engine() / ".qwen3-asr-root"), fs::canonical(root).string());
  AiVoiceEngineManager manager;
  // The root lies outside the engine folder, and the marker just written leads the status lookup
  // to it.
  auto status = ai_voice_model_status_for("qwen3-asr", manager);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(status->engine_dir, fs::canonical(root).string());
}

TEST_F(ModelLocationsTest, LocationPathsOfTheOtherModels) {
  const struct {
    const char* id;
    std::string message;
  } refusals[] = {{"qwen3tts", "请先安装 Qwen3-TTS AI 服务组件，再自定义模型位置。"},
                  {"sensevoice", std::string(messages::INSTALL_MODEL_FIRST)},
                  {"indextts2", std::string(messages::INSTALL_MODEL_FIRST)},
                  {"qwen3-asr", "不支持自定义位置的 AI 语音模型：qwen3-asr"}};
  // Only the voxcpm pack is installed at this point, so the other models are refused for lack of
  // an installation, and qwen3-asr because its location cannot be changed at all.
  for (const auto& r : refusals) {
    auto paths = voice_model_location_paths(r.id);
    ASSERT_FALSE(paths) << r.id;
    EXPECT_EQ(paths.error(), r.message);
  }
  write_file(engine() / "voxcpm/models/sensevoice-small/x", "");
  for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                           "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
    write_file(engine() / "voxcpm/models/sensevoice-small" / name, "x");
  }
  auto sensevoice = voice_model_location_paths("sensevoice");
  ASSERT_TRUE(sensevoice) << sensevoice.error();
  // The two paths differ on purpose: the model is found in voxcpm's pack, while a custom location
  // would be linked in sensevoice's own folder.
  EXPECT_EQ(sensevoice->link_path, engine() / "sensevoice/models/sensevoice-small");
  EXPECT_EQ(sensevoice->current_path, fs::canonical(engine() / "voxcpm/models/sensevoice-small"));
  EXPECT_EQ(sensevoice->folder_name, "sensevoice-small");
  auto voxcpm = voice_model_location_paths("voxcpm_mps");
  ASSERT_TRUE(voxcpm);
  // voxcpm_mps shares the checkpoints folder of voxcpm, so moving the model for one id moves it
  // for both.
  EXPECT_EQ(voxcpm->link_path, checkpoints());
  EXPECT_EQ(voxcpm->folder_name, "voxcpm-model");
}

TEST_F(ModelLocationsTest, AChosenFolderWithoutAModelIsNamed) {
  fs::create_directories(chosen("empty"));
  auto found = normalize_selected_model_directory("voxcpm", chosen("empty"));
  ASSERT_FALSE(found);
  // An existing folder is named by its canonical path. A missing one cannot be resolved, so the
  // next error carries the path as it was passed in.
  EXPECT_EQ(found.error(), "选择的文件夹不是有效的 VoxCPM 模型目录：" + fs::canonical(chosen("empty")).string());
  auto missing = normalize_selected_model_directory("voxcpm", chosen("gone"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("无法读取模型文件夹 " + chosen("gone").string() + "："));
}

TEST_F(ModelLocationsTest, ChangingVoxCpmStopsBothVoxCpmWorkers) {
  auto manager = std::make_shared<AiVoiceEngineManager>();
  for (const char* id : {"voxcpm", "voxcpm_mps", "qwen3tts"}) {
    auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), home_.home() / "w.log", {});
    ASSERT_TRUE(worker);
    manager->register_worker(id, std::make_shared<AiVoiceWorkerCell>(std::move(*worker)));
  }
  // One id stops both workers, since they read the same model folder; the qwen3tts worker has to
  // survive until its own id is given.
  terminate_models_for_location_change(*manager, "voxcpm");
  EXPECT_FALSE(manager->is_model_running("voxcpm"));
  EXPECT_FALSE(manager->is_model_running("voxcpm_mps"));
  EXPECT_TRUE(manager->is_model_running("qwen3tts"));
  terminate_models_for_location_change(*manager, "qwen3tts");
  EXPECT_FALSE(manager->is_model_running("qwen3tts"));
}

TEST_F(ModelLocationsTest, MovingOntoAnExistingEntryReplacesIt) {
  write_file(chosen("a/file"), "a");
  write_file(chosen("b/file"), "b");
  ASSERT_TRUE(move_path_for_replacement(chosen("a"), chosen("b")));
  // The destination already had a file of the same name; reading "a" shows the old entry was
  // replaced, not merged or kept.
  EXPECT_EQ(read_file(chosen("b/file")), "a");
  auto failed = move_path_for_replacement(chosen("gone"), chosen("c"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("无法替换路径 "));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
