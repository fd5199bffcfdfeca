// A mapped file shows the file's bytes, survives a move, maps an empty file to no bytes
// and says why a missing file or a folder cannot be mapped.
#include "core/base/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/test_env.h"

namespace quillmar {
namespace {

TEST(MappedFileTest, ShowsTheBytesKeepsThemOverAMoveAndRefusesWhatIsNoFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "face.ttf";
  std::string content(70'000, 'x');
  content.replace(0, 4, "OTTO");
  std::ofstream(path, std::ios::binary) << content;

  auto mapped = MappedFile::open(path);
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->bytes(), content);
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(mapped->size(), 0u);
  EXPECT_EQ(moved.bytes(), content);

  const auto empty = dir.path() / "empty.ttf";
  std::ofstream(empty, std::ios::binary).flush();
  auto nothing = MappedFile::open(empty);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(nothing->size(), 0u);

  for (const std::filesystem::path& refused : {dir.path() / "missing.ttf", dir.path()}) {
    auto failed = MappedFile::open(refused);
    ASSERT_FALSE(failed) << refused;
    EXPECT_NE(failed.error().find(refused.string()), std::string::npos) << failed.error();
  }
}

}  // namespace
}  // namespace quillmar
