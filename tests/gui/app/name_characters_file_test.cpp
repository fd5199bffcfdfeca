// The names' characters kept for the next start: what was written is what is read back, an
// unchanged set writes nothing, and a file that is damaged or not ours gives nothing.
#include "gui/app/name_characters_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::TempDir;

// Writes character sets with write_name_characters and reads them back with read_name_characters,
// using the file's inode to tell a skipped write from a replacement. The second test puts bytes on
// disk by hand, mostly this first line followed by a faulty body, and expects an empty result
// instead of a partial one. It ends with no file, then a folder, at the same path.
constexpr std::string_view kHeader = "quillmar name characters 1\n";

// Gives 0 when the file cannot be examined. A file replaced by a newly created one gets another
// inode, so equal numbers before and after a write mean it was left in place.
ino_t inode_of(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(NameCharactersFile, WrittenCharactersAreReadBackAndAnUnchangedSetIsNotRewritten) {
  TempDir dir;
  // The two folders above the file do not exist yet, so the first write has to create them.
  const fs::path file = dir.path() / "cache" / "quillmar" / "library-name-characters";
  std::vector<char32_t> many;
  // Ascending code points, ten more than the cap, so the expected remainder is simply the front of
  // the list.
  for (char32_t c = 0x4E00; many.size() < kMaxRememberedNameCharacters + 10; ++c) many.push_back(c);
  const std::vector<char32_t> capped(many.begin(), many.begin() + kMaxRememberedNameCharacters);
  struct Case {
    const char* what;
    std::vector<char32_t> written, read;
  };
  for (const Case& c : {Case{"Chinese, Japanese and accents", {U'é', U'ア', U'嗖', U'噼'}, {U'é', U'ア', U'嗖', U'噼'}},
                        Case{"a character beyond the BMP", {U'雷', U'\U00020000'}, {U'雷', U'\U00020000'}},
                        Case{"none", {}, {}}, Case{"over the cap: the first ones", many, capped}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_name_characters(file, c.written));
    EXPECT_EQ(read_name_characters(file), c.read);
    const ino_t written = inode_of(file);
    // In the last case the set passed in is ten longer than the one on disk, so it counts as
    // unchanged only when compared after capping.
    ASSERT_TRUE(write_name_characters(file, c.written));
    EXPECT_EQ(inode_of(file), written) << "the same set was written again";
  }
  // Nothing but the file is left in its folder (no temporary file).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"library-name-characters"});
}

TEST(NameCharactersFile, AFileThatIsDamagedOrNotOursGivesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "library-name-characters";
  // In ascending order, as the reader requires. The "cut short" case drops the last two bytes, the
  // newline and the final byte of 噼, which leaves an incomplete UTF-8 sequence.
  const std::string good = std::string(kHeader) + "嗖噼\n";  // U+55D6, U+567C
  std::string too_big(kHeader);
  // 8192 times three bytes makes 24576 bytes after the first line.
  for (int i = 0; i < 8192; ++i) too_big += "\xE5\x99\xBC";
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"another format's first line", "quillmar name characters 2\n嗖噼\n"},
                        Case{"no first line", "嗖噼\n"},
                        Case{"cut short", good.substr(0, good.size() - 2)},
                        Case{"invalid UTF-8", std::string(kHeader) + "噼\xFF\n"},
                        Case{"not ascending", std::string(kHeader) + "噼嗖\n"},
                        Case{"a character twice", std::string(kHeader) + "噼噼\n"},
                        Case{"ASCII", std::string(kHeader) + "a噼\n"},
                        Case{"larger than any file written", too_big + "\n"},
                        Case{"empty", ""}}) {
    SCOPED_TRACE(c.what);
    quillmar::testing::write_file(file, c.bytes);
    EXPECT_TRUE(read_name_characters(file).empty());
  }
  fs::remove(file);
  EXPECT_TRUE(read_name_characters(file).empty()) << "a missing file";
  // The folder takes the file's own path, so the write below has something it cannot replace.
  fs::create_directory(file);
  EXPECT_TRUE(read_name_characters(file).empty()) << "a folder in its place";
  // The writer says why it could not replace it; nothing is left beside it.
  EXPECT_FALSE(write_name_characters(file, {U'噼'}));
  // The one entry counted is that folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillmar::app
