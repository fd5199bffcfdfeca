// Moving a model's folder and leaving a link behind; the CLAP model's status, refusals and move.
#include "core/model_packs/model_location.h"

#include <gtest/gtest.h>

#include "core/model_packs/ai_search_clap.h"
#include "tests/support/test_env.h"

namespace quillmar::model_location {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

class RelocationTest : public ::testing::Test {
 protected:
  RelocationTest() { write_file(model_ / "weights.bin", "w"); }
  TempDir dir_;
  fs::path model_ = dir_.path() / "AIEngine/voxcpm/models/voxcpm-model";
  fs::path chosen_ = dir_.path() / "disk";
};

TEST_F(RelocationTest, a_rename_moves_the_model_and_leaves_a_link) {
  auto moved = relocate_model_directory(model_, model_, chosen_, "voxcpm-model");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, fs::canonical(chosen_) / "voxcpm-model");
  EXPECT_TRUE(fs::is_symlink(model_));
  EXPECT_EQ(fs::read_symlink(model_), *moved);
  EXPECT_EQ(read_file(model_ / "weights.bin"), "w");
}

TEST_F(RelocationTest, a_failed_rename_falls_back_to_a_copy_and_removes_the_old_place) {
  const RenameCall cross_device = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
  };
  fs::create_directories(chosen_);
  auto moved = relocate_model_directory(model_, model_, chosen_ / "voxcpm-model", "voxcpm-model", cross_device);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(*moved / "weights.bin"), "w");
  EXPECT_TRUE(fs::is_symlink(model_));
}

TEST_F(RelocationTest, refusals_change_nothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path chosen;
    const char* error;
  };
  const Case cases[] = {
      {"no target", [] {}, fs::path(), "请选择模型迁移目标目录。"},
      {"nested", [] {}, model_ / "inner", "不能把模型迁移到当前模型目录内部。"},
      {"not empty", [&] { write_file(chosen_ / "voxcpm-model/other.txt", "o"); }, chosen_,
       "目标目录不是空文件夹，无法迁移模型。"},
      {"a file", [&] { write_file(chosen_ / "voxcpm-model", "f"); }, chosen_, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(chosen_);
    c.prepare();
    auto moved = relocate_model_directory(model_, model_, c.chosen, "voxcpm-model");
    ASSERT_FALSE(moved) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(moved.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(moved.error().starts_with("目标路径已存在且不是文件夹：")) << moved.error();
    }
    EXPECT_FALSE(fs::is_symlink(model_)) << c.name;
    EXPECT_EQ(read_file(model_ / "weights.bin"), "w") << c.name;
  }
  auto missing = relocate_model_directory(dir_.path() / "none", dir_.path() / "none", chosen_, "voxcpm-model");
  EXPECT_EQ(missing.error(), "请先安装模型，再自定义位置");
}

TEST_F(RelocationTest, a_target_holding_only_system_litter_counts_as_empty) {
  write_file(chosen_ / "voxcpm-model/.DS_Store", "");
  write_file(chosen_ / "voxcpm-model/Thumbs.db", "");
  ASSERT_TRUE(relocate_model_directory(model_, model_, chosen_, "voxcpm-model"));
  EXPECT_FALSE(fs::exists(model_ / ".DS_Store"));
}

TEST_F(RelocationTest, moving_to_where_the_model_is_only_makes_sure_of_the_link) {
  ASSERT_TRUE(relocate_model_directory(model_, model_, chosen_, "voxcpm-model"));
  fs::remove(model_);
  const fs::path place = fs::canonical(chosen_ / "voxcpm-model");
  auto again = relocate_model_directory(place, model_, chosen_, "voxcpm-model");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::read_symlink(model_), place);
}

TEST(ResolvedPathTest, a_missing_path_resolves_through_its_deepest_existing_ancestor) {
  TempDir dir;
  fs::create_directories(dir.path() / "disk");
  fs::create_directory_symlink(dir.path() / "disk", dir.path() / "alias");
  EXPECT_EQ(resolved_path(dir.path() / "alias/Models/x"), fs::canonical(dir.path() / "disk") / "Models/x");
  EXPECT_TRUE(same_canonical_path(dir.path() / "alias", dir.path() / "disk"));
  EXPECT_TRUE(is_nested_path(dir.path() / "alias/a", dir.path() / "disk"));
  EXPECT_FALSE(is_nested_path(dir.path() / "disk", dir.path() / "disk"));
}

TEST(ModelFolderNameTest, keys) {
  EXPECT_EQ(model_folder_name(" voxcpm_mps "), "voxcpm-model");
  EXPECT_EQ(model_folder_name("sensevoice"), "sensevoice-small");
  EXPECT_EQ(model_folder_name("qwen3-asr"), std::nullopt);
}

TEST(RemovePathTest, a_link_to_a_folder_is_removed_itself) {
  TempDir dir;
  write_file(dir.path() / "real/keep.txt", "k");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  ASSERT_TRUE(remove_path_if_exists(dir.path() / "link"));
  EXPECT_TRUE(fs::exists(dir.path() / "real/keep.txt"));
  EXPECT_TRUE(remove_path_if_exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace quillmar::model_location

namespace quillmar::ai_search_clap {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// A model file of the right length, sparse so it costs no disk.
void make_model(const fs::path& path) {
  write_file(path, "");
  fs::resize_file(path, CLAP_MODEL_SIZE);
}

TEST(ClapTest, the_status_reports_the_runtime_missing) {
  ScopedHome home;
  const auto status = clap_status();
  EXPECT_EQ(status.model_id, "laion-clap-htsat-unfused-v1");
  EXPECT_FALSE(status.ready);
  EXPECT_EQ(status.dim, 512u);
  EXPECT_EQ(status.total_bytes, CLAP_MODEL_SIZE);
  EXPECT_EQ(status.message, "当前平台无法加载 ONNX Runtime，CLAP 听感搜索暂不可用，已使用本地声学向量。");
  EXPECT_TRUE(status.model_path.ends_with("models/clap/audio_model.onnx"));
}

TEST(ClapTest, downloads_and_installs_are_refused_with_the_linux_text) {
  ScopedHome home;
  make_model(home.home() / "audio_model.onnx");
  EXPECT_EQ(ai_search_commands::ai_search_download_clap_model().error(), ONNX_RUNTIME_UNSUPPORTED);
  EXPECT_EQ(ai_search_commands::ai_search_install_clap_model((home.home() / "audio_model.onnx").string()).error(),
            ONNX_RUNTIME_UNSUPPORTED);
  EXPECT_FALSE(clap_model_file_ready());
}

TEST(ClapTest, the_folder_moves_and_leaves_a_link) {
  ScopedHome home;
  EXPECT_EQ(migrate_clap_model_directory((home.home() / "disk").string()).error(), "请先安装模型，再自定义位置");
  make_model(*clap_model_path());
  ASSERT_TRUE(ai_search_commands::ai_search_migrate_clap_model((home.home() / "disk").string()));
  EXPECT_TRUE(fs::is_symlink(*clap_model_dir()));
  EXPECT_TRUE(fs::exists(home.home() / "disk/clap/audio_model.onnx"));
  EXPECT_TRUE(clap_model_file_ready());
}

TEST(ClapTest, a_folder_already_holding_the_model_is_linked_without_copying) {
  ScopedHome home;
  make_model(*clap_model_path());
  make_model(home.home() / "other/onnx/audio_model.onnx");
  auto status = migrate_clap_model_directory((home.home() / "other").string());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(fs::read_symlink(*clap_model_dir()), fs::canonical(home.home() / "other/onnx"));
}

TEST(ClapTest, the_file_check_names_size_and_digest_faults) {
  TempDir dir;
  write_file(dir.path() / "m", "abc");
  EXPECT_EQ(verify_model_file_against(dir.path() / "m", 4, "x").error(), "CLAP model size 3 does not match 4");
  EXPECT_EQ(verify_model_file_against(dir.path() / "m", 3, std::string(64, '0')).error(), "CLAP model checksum mismatch");
  EXPECT_TRUE(verify_model_file_against(dir.path() / "m", 3,
                                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(resolve_clap_model_source(dir.path() / "none").error(), "请选择有效的 CLAP 模型文件（audio_model.onnx）。");
}

}  // namespace
}  // namespace quillmar::ai_search_clap
