#include "core/ai_voice/ai_voice_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

TEST(AiVoicePathsTest, TheEngineFolderIsCreatedInTheSupportRoot) {
  ScopedHome home;
  auto dir = quillmar_ai_engine_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.home() / ".local/share/quillmar/AIEngine");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(AiVoicePathsTest, AnEngineFolderThatCannotBeMadeIsTheError) {
  ScopedHome home;
  write_file(home.home() / ".local/share/quillmar/AIEngine", "a file in the way");
  auto dir = quillmar_ai_engine_dir();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("failed to create AIEngine directory: ")) << dir.error();
}

TEST(AiVoicePathsTest, UserPathExpansion) {
  ScopedHome home;
  const std::string h = home.home().string();
  struct Case {
    const char* text;
    std::string expected;
  };
  for (const Case& c : {Case{"~", h}, Case{"~/models/x", h + "/models/x"}, Case{"~bob/x", "~bob/x"}, Case{"", ""},
                        Case{"/abs/~", "/abs/~"}}) {
    EXPECT_EQ(expand_user_path(c.text).string(), c.expected) << c.text;
  }
  home.env().unset("HOME");
  EXPECT_EQ(expand_user_path("~").string(), "~");
  EXPECT_EQ(expand_user_path("~/x").string(), "~/x");
}

TEST(AiVoicePathsTest, DisplayTextsOfPaths) {
  TempDir dir;
  EXPECT_EQ(display_path(fs::path(std::string("/a/\xff"
                                              "b"))),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(display_model_path(dir.path() / "missing"), (dir.path() / "missing").string());
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(display_model_path(dir.path() / "link"), fs::canonical(dir.path() / "real").string());
  EXPECT_TRUE(same_canonical_path(dir.path() / "link", dir.path() / "real"));
  EXPECT_FALSE(same_canonical_path(dir.path() / "missing", dir.path() / "missing"));
}

TEST(AiVoicePathsTest, RemovalNeverFollowsALink) {
  TempDir dir;
  write_file(dir.path() / "target/keep.txt", "x");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  ASSERT_TRUE(remove_dir_if_exists(dir.path() / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "target/keep.txt"));
  EXPECT_TRUE(remove_dir_if_exists(dir.path() / "nothing"));
  ASSERT_TRUE(remove_dir_if_exists(dir.path() / "target"));
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
}

TEST(AiVoicePathsTest, LinkingAFolder) {
  TempDir dir;
  auto missing = link_directory(dir.path() / "none", dir.path() / "l");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "源目录不存在：" + (dir.path() / "none").string());
  fs::create_directories(dir.path() / "src");
  ASSERT_TRUE(link_directory(dir.path() / "src", dir.path() / "deep/down/l"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "deep/down/l"));
  auto again = link_directory(dir.path() / "src", dir.path() / "deep/down/l");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("无法绑定目录 ")) << again.error();
}

TEST(AiVoicePathsTest, AnEmbeddedWorkerIsWrittenOnlyWhenItDiffers) {
  TempDir dir;
  const fs::path file = dir.path() / "engine/.worker.py";
  ASSERT_TRUE(ensure_embedded_worker(file, "print(1)\n"));
  EXPECT_EQ(read_file(file), "print(1)\n");
  const auto written = fs::last_write_time(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ensure_embedded_worker(file, "print(1)\n"));
  EXPECT_EQ(fs::last_write_time(file), written);
  ASSERT_TRUE(ensure_embedded_worker(file, "print(2)\n"));
  EXPECT_EQ(read_file(file), "print(2)\n");

  write_file(dir.path() / "blocked", "a file where the folder should be");
  auto blocked = ensure_embedded_worker(dir.path() / "blocked/w.py", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("无法创建 AI 服务目录 " + (dir.path() / "blocked").string() + "："))
      << blocked.error();
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
