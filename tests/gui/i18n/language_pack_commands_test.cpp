// The pack folders and the listing of pack files: filters, order, limits and errors.
#include "gui/i18n/language_pack_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace quillmar::language_pack_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
using ::testing::ElementsAre;

// Folds name and folder into one string, so a single ElementsAre checks which files were kept,
// where each came from and their order.
std::vector<std::string> names_of(const std::vector<LanguagePackFileDto>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.file_name + (file.secondary ? " (secondary)" : ""));
  return names;
}

// Both paths hang off XDG_CONFIG_HOME, which is set to a folder inside the scoped home. The
// secondary path is returned without being created, so a caller must cope with a folder that does
// not exist.
TEST(LanguagePackDirsTest, PrimaryIsCreatedSecondaryOnlyNamed) {
  ScopedHome home;
  const fs::path config = home.home() / "config";
  home.env().set("XDG_CONFIG_HOME", config.string());
  const auto dirs = language_pack_dirs();
  ASSERT_TRUE(dirs) << dirs.error();
  EXPECT_EQ(dirs->primary, config / "quillmar" / "languages");
  EXPECT_EQ(dirs->secondary, config / "com.quillmar.app" / "languages");
  EXPECT_TRUE(fs::is_directory(dirs->primary));
  EXPECT_FALSE(fs::exists(dirs->secondary));
}

TEST(LanguagePackDirsTest, Errors) {
  ScopedHome home;
  // Both variables have to go: with neither set there is no base to build the folders on, and the
  // call returns an error instead of a relative path.
  home.env().unset("XDG_CONFIG_HOME");
  home.env().unset("HOME");
  const auto unknown = language_pack_dirs();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "无法定位系统数据目录。");

  home.env().set("XDG_CONFIG_HOME", (home.home() / "blocked").string());
  // A regular file where a parent folder is needed makes the creation fail for every user, root
  // included, which a permission bit would not.
  write_file(home.home() / "blocked" / "quillmar", "a file where the folder should be");
  const auto blocked = language_pack_dirs();
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), ::testing::StartsWith("创建语言包目录失败："));
}

// The extension counts in any case ("a.CSV"), but a report's name, a bare "csv", a folder and a
// symlink are each left out despite looking like packs. Following link.csv would list the content
// of b.csv twice.
TEST(LanguagePackListTest, KeepsCsvPacksSecondaryFirstByName) {
  TempDir dir;
  const fs::path primary = dir.path() / "primary";
  const fs::path secondary = dir.path() / "secondary";
  write_file(primary / "b.csv", "B");
  write_file(primary / "a.CSV", "A");
  write_file(primary / "notes.txt", "not a pack");
  write_file(primary / "quillmar-language-gap-report-ja.csv", "a report, not a pack");
  write_file(primary / "csv", "no extension");
  fs::create_directories(primary / "folder.csv");
  fs::create_symlink(primary / "b.csv", primary / "link.csv");
  write_file(secondary / "z.csv", "Z");
  const auto files = list_language_pack_files(primary, secondary, kPackFileLimit, kPackTotalLimit);
  ASSERT_TRUE(files) << files.error();
  // The folder outranks the name: "z.csv" leads although it sorts after both primary files. Within
  // the primary folder the order is by name, which puts a.CSV at index 1 for the next check.
  EXPECT_THAT(names_of(*files), ElementsAre("z.csv (secondary)", "a.CSV", "b.csv"));
  EXPECT_EQ(files->at(1).content, "A");
}

// Neither a path that does not exist nor a regular file given as a folder is an error; both simply
// add nothing to the list.
TEST(LanguagePackListTest, MissingFoldersListNothing) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  const auto files = list_language_pack_files(dir.path() / "none", dir.path() / "file", 10, 10);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
}

// Both limits are inclusive. One file of exactly 2 MiB passes and one byte more fails; two files
// of 1 MiB fill a 2 MiB total, and a third of a single byte exceeds it.
TEST(LanguagePackListTest, SizeLimitsAtTheirBoundaries) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::vector<std::size_t> sizes;
    std::uint64_t per_file;
    std::uint64_t total;
    std::string_view error;  // "" = listed
  } cases[] = {
      {{2 * kMiB}, 2 * kMiB, 16 * kMiB, ""},
      {{2 * kMiB + 1}, 2 * kMiB, 16 * kMiB, "语言包超过单文件限制（最多 2 MiB）：{dir}/p0.csv"},
      {{kMiB, kMiB}, 2 * kMiB, 2 * kMiB, ""},
      {{kMiB, kMiB, 1}, 2 * kMiB, 2 * kMiB, "语言包总大小超过限制（最多 2 MiB）。"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      write_file(dir.path() / ("p" + std::to_string(i) + ".csv"), std::string(c.sizes[i], 'x'));
    }
    const auto files = list_language_pack_files(dir.path(), dir.path() / "none", c.per_file, c.total);
    if (c.error.empty()) {
      ASSERT_TRUE(files) << files.error();
      EXPECT_EQ(files->size(), c.sizes.size());
    } else {
      ASSERT_FALSE(files);
      std::string expected(c.error);
      // The temporary folder's path is known only at run time, so it replaces the five characters
      // of "{dir}". The message about the total names no file and is compared as it stands.
      if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path().string());
      EXPECT_EQ(files.error(), expected);
    }
  }
}

TEST(LanguagePackListTest, ContentMustBeUtf8AndNamesNeedNotBe) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The listing reports the file by its full path instead of
  // skipping it.
  write_file(dir.path() / "bad.csv", "\xFF\xFE");
  const auto bad = list_language_pack_files(dir.path(), dir.path() / "none", 100, 100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "语言包不是有效 UTF-8：" + (dir.path() / "bad.csv").string());

  TempDir other;
  // Here 0xE9 would open a three-byte UTF-8 sequence, but "t" cannot continue it, so the name is
  // invalid. The pack is still listed, under the substitute name "language.csv".
  write_file(other.path() / "\xE9t\xE9.csv", "ok");
  const auto named = list_language_pack_files(other.path(), other.path() / "none", 100, 100);
  ASSERT_TRUE(named) << named.error();
  EXPECT_THAT(names_of(*named), ElementsAre("language.csv"));
}

// A folder that exists but cannot be read is an error, unlike a missing one, which lists nothing.
TEST(LanguagePackListTest, AnUnreadableFolderEndsTheListing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder";
  TempDir dir;
  fs::create_directories(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0);
  const auto files = list_language_pack_files(dir.path() / "locked", dir.path() / "none", 100, 100);
  ::chmod((dir.path() / "locked").c_str(), 0700);
  // The mode is restored before this line because a failing ASSERT leaves the test at once, and
  // the folder would stay locked.
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error(), ::testing::StartsWith("读取语言包目录失败："));
}

}  // namespace
}  // namespace quillmar::language_pack_commands
