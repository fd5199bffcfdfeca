#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

  auto missing = trash->move_to_trash(sounds / "gone.wav");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());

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
