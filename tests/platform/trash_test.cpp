#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/system_errors.h"
#include "tests/support/test_env.h"
#include "tests/support/unremovable_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::UnremovableDir;
using quillmar::testing::write_file;

// GLib reads the home and data folders once per process, so every case that reaches the
// real trash lives in this one test, under one temporary home.
TEST(DesktopTrashTest, MovesFilesIntoTheHomeTrashAndReportsWhatItCannotMove) {
  ScopedHome home;
  const fs::path sounds = home.home() / "Sounds";
  const fs::path trash_files = home.home() / ".local/share/Trash/files";
  const fs::path trash_info = home.home() / ".local/share/Trash/info";
  auto trash = desktop_trash();

  // A file of the home volume: into the user's trash, with the record that restores it.
  write_file(sounds / "door, slam.wav", "RIFF");
  ASSERT_TRUE(trash->move_to_trash(sounds / "door, slam.wav"));
  EXPECT_FALSE(fs::exists(sounds / "door, slam.wav"));
  EXPECT_EQ(read_file(trash_files / "door, slam.wav"), "RIFF");
  EXPECT_NE(read_file(trash_info / "door, slam.wav.trashinfo").find("Path="), std::string::npos);

  // A second file of the same name does not replace the first.
  write_file(sounds / "door, slam.wav", "RIFF2");
  ASSERT_TRUE(trash->move_to_trash(sounds / "door, slam.wav"));
  EXPECT_EQ(read_file(trash_files / "door, slam.wav"), "RIFF");

  // GIO's code says why, in our sentence.
  auto missing = trash->move_to_trash(sounds / "gone.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_errors::sentence(system_errors::Cause::not_found));

  write_file(sounds / "Locked/rain.wav", "RIFF");
  {
    UnremovableDir lock(sounds / "Locked");
    if (!lock.locked()) GTEST_SKIP() << "cannot make a folder unremovable here";
    auto refused = trash->move_to_trash(sounds / "Locked/rain.wav");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
  }
  // Refused means left alone, never deleted outright.
  EXPECT_EQ(read_file(sounds / "Locked/rain.wav"), "RIFF");
}

// GIO's error codes choose our sentences; its own message is kept only where we have none.
TEST(TrashFailureTextTest, SaysTheCauseByGiosCode) {
  using system_errors::Cause;
  // GIOErrorEnum's values (its header stays with the trash's own file).
  enum : int {
    G_IO_ERROR_FAILED = 0,
    G_IO_ERROR_NOT_FOUND = 1,
    G_IO_ERROR_NOT_DIRECTORY = 4,
    G_IO_ERROR_FILENAME_TOO_LONG = 9,
    G_IO_ERROR_NO_SPACE = 12,
    G_IO_ERROR_PERMISSION_DENIED = 14,
    G_IO_ERROR_NOT_SUPPORTED = 15,
    G_IO_ERROR_READ_ONLY = 21,
    G_IO_ERROR_BUSY = 26,
  };
  const struct {
    int code;
    std::string said;
  } cases[] = {
      {G_IO_ERROR_NOT_FOUND, std::string(system_errors::sentence(Cause::not_found))},
      {G_IO_ERROR_PERMISSION_DENIED, std::string(system_errors::sentence(Cause::permission))},
      {G_IO_ERROR_READ_ONLY, std::string(system_errors::sentence(Cause::read_only))},
      {G_IO_ERROR_NO_SPACE, std::string(system_errors::sentence(Cause::no_space))},
      {G_IO_ERROR_FILENAME_TOO_LONG, std::string(system_errors::sentence(Cause::name_too_long))},
      {G_IO_ERROR_NOT_SUPPORTED, "这个位置没有可用的废纸篓。"},
      {G_IO_ERROR_NOT_DIRECTORY, "系统废纸篓的文件夹无法使用（它的位置被一个文件占着）。"},
      {G_IO_ERROR_BUSY, "系统废纸篓未能接收该文件。详情：Unable to trash file: busy"},
  };
  for (const auto& c : cases) EXPECT_EQ(trash_failure_text(c.code, "Unable to trash file: busy"), c.said) << c.code;
  EXPECT_EQ(trash_failure_text(G_IO_ERROR_FAILED, ""), "系统废纸篓未能接收该文件。");
}

TEST(FakeTrashTest, MovesFailsAndRemembersInOrder) {
  quillmar::testing::TempDir dir;
  FakeTrash trash(dir.path() / "bin");
  write_file(dir.path() / "a/x.wav", "1");
  write_file(dir.path() / "b/x.wav", "2");
  write_file(dir.path() / "c.wav", "3");
  trash.fail(dir.path() / "c.wav", "busy");

  EXPECT_TRUE(trash.move_to_trash(dir.path() / "a/x.wav"));
  EXPECT_TRUE(trash.move_to_trash(dir.path() / "b/x.wav"));
  auto failed = trash.move_to_trash(dir.path() / "c.wav");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "busy");

  EXPECT_EQ(read_file(dir.path() / "bin/x.wav"), "1");
  EXPECT_EQ(read_file(dir.path() / "bin/x.2.wav"), "2");
  EXPECT_EQ(read_file(dir.path() / "c.wav"), "3");
  EXPECT_EQ(trash.asked(), (std::vector<fs::path>{dir.path() / "a/x.wav", dir.path() / "b/x.wav", dir.path() / "c.wav"}));
}

TEST(TrashRegistryTest, AnswersTheRegisteredTrashUntilItIsRemoved) {
  auto fake = std::make_shared<FakeTrash>("/nowhere");
  register_trash(fake);
  EXPECT_EQ(current_trash(), fake);
  register_trash(nullptr);
  EXPECT_EQ(current_trash(), desktop_trash());
}

}  // namespace
}  // namespace quillmar::platform
