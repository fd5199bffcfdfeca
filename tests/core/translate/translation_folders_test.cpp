// The pack's folders on real folders and links: the engine root, the model search lists,
// the chosen folder, linking (with the parked entry restored or trashed) and moving.
#include "core/translate/translation_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/translate/translation_settings.h"
#include "platform/trash.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using translate_testing::write_model;

// Works in a home of its own and swaps the platform trash for a fake that records what it was
// asked to take and moves it into trash_dir_.
class TranslationFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trash_ = std::make_shared<platform::FakeTrash>(trash_dir_.path());
    platform::register_trash(trash_);
  }
  // The registration is global and outlives the fixture, so it is undone here, before the next
  // test.
  void TearDown() override { platform::register_trash(nullptr); }
  fs::path translate() const { return pack_.translate(); }
  // Where the pack keeps its en→zh model: a real folder at first, a link after linking or moving.
  fs::path linked() const { return translate() / "models" / EN_ZH_MODEL; }

  translate_testing::TranslatePackHome pack_;
  testing::TempDir trash_dir_;
  std::shared_ptr<platform::FakeTrash> trash_;
};

// The steps build on each other. With nothing on disk the given path comes back unchanged; a
// manifest nested in pack/Contents/Resources moves the root there; runtime alone does not make the
// outer folder a root, but runtime together with app does.
TEST_F(TranslationFoldersTest, EngineRootFollowsTheSharedRule) {
  EXPECT_EQ(resolve_engine_root(translate()), translate());
  write_file(translate() / "pack/Contents/Resources/manifest.json", "{}");
  EXPECT_EQ(resolve_engine_root(translate()), translate() / "pack/Contents/Resources");
  fs::create_directories(translate() / "runtime");
  EXPECT_FALSE(is_engine_root(translate()));
  fs::create_directories(translate() / "app");
  EXPECT_TRUE(is_engine_root(translate()));
}

// Language names and regional codes are reduced to the two supported directions. The refused code
// appears trimmed in the message: " fr " becomes "fr".
TEST_F(TranslationFoldersTest, ModelNamesOfTheTwoDirections) {
  EXPECT_EQ(translation_model_dir_name("English", "zh").value(), EN_ZH_MODEL);
  EXPECT_EQ(translation_model_dir_name("zh-CN", "en").value(), ZH_EN_MODEL);
  EXPECT_EQ(translation_model_dir_name(" fr ", "zh").error(), "暂不支持 fr → zh 的本地 AI 翻译。");
}

// Order matters, as earlier places win. zh→en has three places; en→zh adds the checkpoints folders
// and the bare models folders, for eight. Without a home the two Documents entries drop out,
// leaving six. The list by name holds just the folders called after the model.
TEST_F(TranslationFoldersTest, SearchListsOfBothDirectionsWithAndWithoutHome) {
  const fs::path root = "/r";
  const fs::path home = "/h";
  EXPECT_EQ(translation_model_search_paths(root, home, ZH_EN_MODEL),
            (std::vector<fs::path>{"/r/models/opus-mt-zh-en-ct2", "/r/translate/models/opus-mt-zh-en-ct2",
                                   "/h/Documents/Quillmar/Model/translate/opus-mt-zh-en-ct2"}));
  EXPECT_EQ(translation_model_search_paths(root, home, EN_ZH_MODEL),
            (std::vector<fs::path>{"/r/models/opus-mt-en-zh-ct2", "/r/translate/models/opus-mt-en-zh-ct2",
                                   "/h/Documents/Quillmar/Model/translate/opus-mt-en-zh-ct2", "/r/models/checkpoints",
                                   "/r/translate/models/checkpoints", "/r/models", "/r/translate/models",
                                   "/h/Documents/Quillmar/Model/translate/checkpoints"}));
  EXPECT_EQ(translation_model_search_paths_for_name(root, std::nullopt, EN_ZH_MODEL),
            (std::vector<fs::path>{"/r/models/opus-mt-en-zh-ct2", "/r/translate/models/opus-mt-en-zh-ct2"}));
  EXPECT_EQ(translation_model_search_paths(root, std::nullopt, EN_ZH_MODEL).size(), 6u);
}

TEST_F(TranslationFoldersTest, ABatchFindsItsModelInTheShortListOnly) {
  // A valid model in checkpoints satisfies the engine status, but a batch does not look there, so
  // this must still fail and name the default place.
  write_model(translate() / "models/checkpoints");
  auto missing = ai_translation_model_path_for_request("en", "zh");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到 en → zh AI 翻译模型。请安装对应翻译组件。默认位置：" + linked().string());
  // A folder missing target.spm is skipped for the next place.
  write_file(linked() / "model.bin", "x");
  write_file(linked() / "source.spm", "x");
  // The second place on the short list. The first now holds two of the three model files, which is
  // not enough for it to be chosen.
  write_model(translate() / "translate/models" / EN_ZH_MODEL);
  EXPECT_EQ(ai_translation_model_path_for_request("en", "zh").value(),
            (translate() / "translate/models" / EN_ZH_MODEL).string());
}

// Picking the parent folder gives the model folder inside it, as a canonical path. An existing
// folder without a model and a folder that does not exist get different messages.
TEST_F(TranslationFoldersTest, AChosenFolderNormalisesToTheModelInsideIt) {
  write_model(translate() / "models" / EN_ZH_MODEL);
  EXPECT_EQ(normalize_selected_translation_model_directory(translate() / "models", EN_ZH_MODEL).value(),
            fs::canonical(translate() / "models" / EN_ZH_MODEL));
  fs::create_directories(translate() / "empty");
  // The ".." shows that the message carries the resolved path, not the one passed in.
  EXPECT_EQ(normalize_selected_translation_model_directory(translate() / "empty/../empty", EN_ZH_MODEL).error(),
            "选择的文件夹不是有效的 Quillmar 翻译模型目录：" + fs::canonical(translate() / "empty").string());
  EXPECT_TRUE(normalize_selected_translation_model_directory(translate() / "none", EN_ZH_MODEL)
                  .error()
                  .starts_with("无法读取翻译模型文件夹 "));
}

TEST_F(TranslationFoldersTest, LinkingNeedsAnInstalledPack) {
  testing::TempDir chosen;
  write_model(chosen.path());
  EXPECT_EQ(link_translation_model_directory("en", "zh", chosen.path()).error(),
            "请先安装 AI 翻译组件，再选择模型文件夹。");
}

// The real folder in the way is first renamed with a ".previous." suffix, then replaced by the
// link, and only then handed to the trash with its contents intact.
TEST_F(TranslationFoldersTest, LinkingOverARealModelParksItAndSendsItToTheTrash) {
  translate_testing::make_translate_pack(translate());
  testing::TempDir chosen;
  write_model(chosen.path());
  ASSERT_TRUE(link_translation_model_directory("en", "zh", chosen.path()));
  EXPECT_TRUE(fs::is_symlink(linked()));
  // Compared with the canonical path, since that is what the link stores even if the temporary
  // folder is itself reached through a link.
  EXPECT_EQ(fs::read_symlink(linked()), fs::canonical(chosen.path()));
  ASSERT_EQ(trash_->asked().size(), 1u);
  EXPECT_TRUE(trash_->asked()[0].filename().string().starts_with("opus-mt-en-zh-ct2.previous."));
  EXPECT_TRUE(fs::exists(trash_dir_.path() / trash_->asked()[0].filename() / "model.bin"));
  // Linking the same folder again changes nothing.
  ASSERT_TRUE(link_translation_model_directory("en", "zh", chosen.path()));
  EXPECT_EQ(trash_->asked().size(), 1u);
}

TEST_F(TranslationFoldersTest, AFailingLinkRestoresTheOldEntry) {
  translate_testing::make_translate_pack(translate());
  testing::TempDir chosen;
  write_model(chosen.path());
  // Makes the creation of the link fail after the old folder has been parked, a moment that is
  // hard to bring about with real folders.
  detail::set_symlink_seam([](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  });
  auto linked_result = link_translation_model_directory("en", "zh", chosen.path());
  // Reset before the first assertion, because a failing ASSERT returns at once and would leave the
  // seam in place for later tests.
  detail::set_symlink_seam(nullptr);
  ASSERT_FALSE(linked_result);
  EXPECT_TRUE(linked_result.error().starts_with("无法创建模型目录链接 ")) << linked_result.error();
  // symlink_status does not follow links, so this holds for the restored real folder but not for a
  // link to one.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(linked())));
  EXPECT_TRUE(fs::exists(linked() / "model.bin"));
  EXPECT_TRUE(trash_->asked().empty());
}

// The model moves into a subfolder of the target named after it, not into the target itself, and
// stays valid when reached through the link left behind.
TEST_F(TranslationFoldersTest, MovingIntoAnEmptyFolderLeavesALinkBehind) {
  translate_testing::make_translate_pack(translate());
  testing::TempDir target;
  ASSERT_TRUE(migrate_translation_model_directory("en", "zh", target.path()));
  EXPECT_TRUE(fs::is_symlink(linked()));
  EXPECT_TRUE(fs::exists(target.path() / EN_ZH_MODEL / "model.bin"));
  EXPECT_TRUE(translation_model_directory_valid(linked()));
  // Moving to where it already is: no change.
  ASSERT_TRUE(migrate_translation_model_directory("en", "zh", target.path()));
  EXPECT_EQ(fs::read_symlink(linked()), fs::canonical(target.path() / EN_ZH_MODEL));
}

// The pack is checked before the model. A manifest alone is enough to pass the first check, which
// lets the second call reach the message about the model.
TEST_F(TranslationFoldersTest, MovingNeedsAPackAndAModel) {
  testing::TempDir target;
  EXPECT_EQ(migrate_translation_model_directory("en", "zh", target.path()).error(),
            "请先安装 AI 翻译组件，再自定义模型位置。");
  write_file(translate() / "manifest.json", "{}");
  EXPECT_EQ(migrate_translation_model_directory("en", "zh", target.path()).error(), "请先安装模型，再自定义位置");
}

// The removed tree contains a link to a folder outside it. The link goes and the file behind it
// stays. Removing a folder that is already gone counts as success.
TEST_F(TranslationFoldersTest, RemovalTakesLinksAsLinks) {
  testing::TempDir outside;
  write_file(outside.path() / "keep.txt", "x");
  fs::create_directories(translate());
  fs::create_directory_symlink(outside.path(), translate() / "link");
  write_file(translate() / "sub/file.txt", "x");
  ASSERT_TRUE(remove_dir_if_exists(translate()));
  EXPECT_FALSE(fs::exists(translate()));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
  EXPECT_TRUE(remove_dir_if_exists(translate()));
}

// Only a bare "~" or a leading "~/" stands for the home. "~someone/x" is returned as it is,
// without looking up that user.
TEST_F(TranslationFoldersTest, TildeExpansion) {
  EXPECT_EQ(expand_user_path("~"), pack_.home());
  EXPECT_EQ(expand_user_path("~/x"), pack_.home() / "x");
  EXPECT_EQ(expand_user_path("~someone/x"), fs::path("~someone/x"));
}

}  // namespace
}  // namespace quillmar::translate_commands
