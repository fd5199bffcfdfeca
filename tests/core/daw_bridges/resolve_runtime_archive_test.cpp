// The runtime archive's rules (checked before anything is unpacked), the unpacked modes
// and the replacement of a version folder with its restore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/daw_bridges/resolve_runtime.h"
#include "tests/core/daw_bridges/resolve_runtime_fixture.h"

namespace quillmar::resolve_runtime {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::TarEntry;
using quillmar::testing::TempDir;
using test_support::runtime_entries;
using test_support::tar_file;
using test_support::tar_folder;
using test_support::tar_link;

// `name` also ends the generated test's name through the lambda below the table, so it has to be
// unique and hold only letters, digits or underscores, as GoogleTest requires.
struct ArchiveCase {
  const char* name;
  std::vector<TarEntry> entries;
  std::string error;  // empty: accepted
};

class ResolveRuntimeArchiveRules : public ::testing::TestWithParam<ArchiveCase> {};

// Each row goes through `extract_archive`, so the rules and the unpacking are tested together. A
// refused row must leave the staging folder empty, which shows that the whole archive was judged
// before the first write. That is why rows such as Climbing put an acceptable entry first: an
// extractor that checked and wrote entry by entry would leave `ok` behind.
TEST_P(ResolveRuntimeArchiveRules, ValidatesThenUnpacksOnlyWhatPasses) {
  TempDir dir;
  const fs::path archive = dir.path() / "a.tar.gz";
  quillmar::testing::write_tar_gz(archive, GetParam().entries);
  const fs::path staging = dir.path() / "staging";
  fs::create_directory(staging);
  const auto outcome = extract_archive(archive, staging);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(outcome) << outcome.error();
    return;
  }
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), GetParam().error);
  EXPECT_TRUE(fs::is_empty(staging)) << "something was unpacked before the refusal";
}

const std::string kIllegal = "runtime 压缩包包含非法路径。";
const std::string kEscapes = "runtime 压缩包符号链接跳出解压根目录。";

// For link entries the third member carries the target instead of file content, as in the
// fixture's `tar_link`.
TarEntry hard_link(std::string path, std::string target) {
  return {std::move(path), TarEntry::Type::hardlink, std::move(target)};
}
TarEntry device(std::string path) { return {std::move(path), TarEntry::Type::device, {}}; }

// Link targets are resolved from the folder holding the link. "../../x" from `a/b/l` climbs from
// `a/b` to the root and stays inside, while from `a/l` the second ".." leaves it. A leading "./"
// adds no depth, so the dotted row fails too. In LinkTargetThroughALink, "a/l/../.." looks
// harmless when read as text (a, a/l, a, root), but `a/l` itself leads to the root, so the two
// ".." climb out of it.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveRuntimeArchiveRules,
    ::testing::Values(
        ArchiveCase{"Plain", runtime_entries("r/"), ""},
        ArchiveCase{"DotComponents", {tar_file("./r/./a"), tar_folder("./")}, ""},
        ArchiveCase{"Climbing", {tar_file("ok"), tar_file("a/../../x")}, kIllegal},
        ArchiveCase{"Absolute", {tar_file("ok"), tar_file("/etc/x")}, kIllegal},
        ArchiveCase{"DrivePrefix", {tar_file("C:/x")}, kIllegal},
        ArchiveCase{"HardLink", {tar_file("a"), hard_link("b", "a")}, "runtime 压缩包不允许包含硬链接。"},
        ArchiveCase{"Device", {tar_file("a"), device("dev")}, "runtime 压缩包只允许普通文件、目录和符号链接。"},
        ArchiveCase{"LinkDeepEnough", {tar_link("a/b/l", "../../x")}, ""},
        ArchiveCase{"LinkOneLevelUp", {tar_link("a/l", "../../x")}, kEscapes},
        ArchiveCase{"DottedLinkOneLevelUp", {tar_link("./a/l", "../../x")}, kEscapes},
        ArchiveCase{"LinkToAbsolute", {tar_link("l", "/etc")}, "runtime 压缩包符号链接不允许指向绝对路径。"},
        ArchiveCase{"LinkWithoutTarget", {tar_link("l", "")}, "runtime 压缩包符号链接缺少目标。"},
        // "a/l" → ".." stays inside on its own; writing through it would not.
        ArchiveCase{"ChainedThroughALink", {tar_link("a/l", ".."), tar_file("a/l/m")},
                    "runtime 压缩包条目不允许经由符号链接。"},
        ArchiveCase{"LinkTargetThroughALink", {tar_link("a/l", ".."), tar_link("b", "a/l/../..")}, kEscapes},
        ArchiveCase{"NoEntries", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A gzip stream of `text` that is no TAR archive.
void write_gzip_text(const fs::path& out, const std::string& text) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format stores the one entry's data with no header around it, so unpacking the gzip
  // layer gives back exactly `text` and the failure comes from the TAR reading.
  archive_write_set_format_raw(a);
  archive_write_open_filename(a, out.c_str());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
  archive_write_header(a, entry);
  archive_write_data(a, text.data(), text.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

// The prefixes tell three stages apart: opening the file, reading the first header, and reading on
// once an entry was found. Only the prefix is compared, since what follows it comes from the
// reading library.
TEST(ResolveRuntimeArchive, UnreadableArchivesAreReportedWithTheReadersText) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, "打开 runtime 压缩包失败："},
      {"not gzip", [](const fs::path& p) { quillmar::testing::write_file(p, "not gzip at all"); }, "读取 runtime 压缩包目录失败："},
      {"gzip but no tar", [](const fs::path& p) { write_gzip_text(p, std::string(2048, 'q')); }, "读取 runtime 压缩包目录失败："},
      {"cut after the first entry",
       [](const fs::path& p) {
         TarEntry noise = tar_file("a");
         // The fixed seed gives the same bytes on every run. They must hardly compress: the half
         // of the file that is kept then holds the header of `a` and ends within its 200000 bytes,
         // so the failure belongs to the entry and not to the listing.
         std::uint32_t state = 12345;
         for (int i = 0; i < 200000; ++i) {
           // Unsigned overflow wraps by definition. The top eight bits are taken because the low
           // bits of such a generator repeat after short cycles and would compress.
           state = state * 1664525u + 1013904223u;
           noise.content += static_cast<char>(state >> 24);
         }
         quillmar::testing::write_tar_gz(p, {noise, tar_file("b")});
         std::string bytes = quillmar::testing::read_file(p);
         quillmar::testing::write_file(p, bytes.substr(0, bytes.size() / 2));
       },
       "读取 runtime 压缩包条目失败："},
  };
  for (const auto& c : cases) {
    const fs::path archive = dir.path() / (std::string(c.name) + ".tar.gz");
    c.make(archive);
    const auto outcome = validate_targz_archive(archive);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.prefix)) << c.name << ": " << outcome.error();
  }
}

TEST(ResolveRuntimeArchive, TwoHundredThousandEntriesPassAndOneMoreFails) {
  TempDir dir;
  std::vector<TarEntry> entries;
  entries.reserve(MAX_ARCHIVE_ENTRIES + 1);
  // Folders carry no data, which keeps the archive small, and the running number gives each its
  // own name, so only the count can cause a refusal.
  for (std::uint64_t i = 0; i < MAX_ARCHIVE_ENTRIES; ++i) entries.push_back(tar_folder(std::to_string(i) + "/"));
  quillmar::testing::write_tar_gz(dir.path() / "max.tar.gz", entries);
  EXPECT_TRUE(validate_targz_archive(dir.path() / "max.tar.gz"));
  entries.push_back(tar_folder("one-more/"));
  quillmar::testing::write_tar_gz(dir.path() / "over.tar.gz", entries);
  const auto over = validate_targz_archive(dir.path() / "over.tar.gz");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "runtime 压缩包条目数量异常。");
}

TEST(ResolveRuntimeArchive, AFileOfExactly512MiBPassesAndOneByteMoreFails) {
  TempDir dir;
  TarEntry big = tar_file("big");
  // The limit itself is accepted and only a larger size is refused. `validate_targz_archive` gets
  // no target folder, so the big file is never written out unpacked.
  big.zero_bytes = MAX_ENTRY_BYTES;
  quillmar::testing::write_tar_gz(dir.path() / "max.tar.gz", {big});
  // Zeros compress to under 4 MiB (4u << 20 = 4194304 bytes), so the refusal further down must
  // come from the unpacked size of the entry and not from the size of the archive.
  EXPECT_LT(fs::file_size(dir.path() / "max.tar.gz"), 4u << 20);
  EXPECT_TRUE(validate_targz_archive(dir.path() / "max.tar.gz"));
  big.zero_bytes = MAX_ENTRY_BYTES + 1;
  quillmar::testing::write_tar_gz(dir.path() / "over.tar.gz", {big});
  const auto over = validate_targz_archive(dir.path() / "over.tar.gz");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "runtime 压缩包单个文件过大。");
}

TEST(ResolveRuntimeArchive, UnpackedModesLoseSetIdStickyAndGroupOrOtherWrite) {
  TempDir dir;
  std::vector<TarEntry> entries = {tar_file("tool"), tar_folder("shared/"), tar_file("plain")};
  // 06777 is set-user-ID and set-group-ID (06000) over 0777; dropping those and the write bits for
  // group and others (022) leaves 0755. 01777 loses the sticky bit and ends at 0755 as well. 0640
  // has none of these bits and must come out unchanged, so nothing is added either.
  entries[0].mode = 06777;
  entries[1].mode = 01777;
  entries[2].mode = 0640;
  quillmar::testing::write_tar_gz(dir.path() / "a.tar.gz", entries);
  fs::create_directory(dir.path() / "out");
  ASSERT_TRUE(extract_archive(dir.path() / "a.tar.gz", dir.path() / "out"));
  const auto mode_of = [&](const char* name) {
    // Zeroed first, so that a failed `lstat` yields mode 0 and the comparison fails instead of
    // reading leftover memory.
    struct stat st {};
    ::lstat((dir.path() / "out" / name).c_str(), &st);
    // Masks off the file type bits and keeps the permission bits together with set-ID and sticky.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of("tool"), 0755u);
  EXPECT_EQ(mode_of("shared"), 0755u);
  EXPECT_EQ(mode_of("plain"), 0640u);
}

TEST(ResolveRuntimeArchive, FindsTheRuntimeAtTheTopOrInItsOnlyFolder) {
  TempDir dir;
  const fs::path top = dir.path() / "top";
  quillmar::testing::write_file(top / "runtime/bin/python3", "");
  quillmar::testing::write_file(top / "resolve_api/DaVinciResolveScript.py", "");
  EXPECT_EQ(*find_runtime_root_in(top), top);
  const fs::path nested = dir.path() / "nested";
  quillmar::testing::write_file(nested / "any-name/runtime/bin/python3", "");
  quillmar::testing::write_file(nested / "any-name/resolve_api/DaVinciResolveScript.py", "");
  // A plain file beside the folder does not count against "only folder".
  quillmar::testing::write_file(nested / "README", "");
  EXPECT_EQ(*find_runtime_root_in(nested), nested / "any-name");
  // The second folder is empty, yet the search now gives up: it does not look for the one folder
  // that would fit.
  fs::create_directory(nested / "second");
  EXPECT_EQ(find_runtime_root_in(nested).error(), NO_RUNTIME_ROOT_IN_ARCHIVE);
}

// The replacement first renames the old folder to a backup name and then moves the new one in.
// When the second step fails, the backup has to return under its old name, or a failed update
// would cost the user the installed version.
TEST(ResolveRuntimeArchive, AFailedMovePutsTheOldFolderBack) {
  TempDir dir;
  const fs::path target = dir.path() / "3.11.9";
  quillmar::testing::write_file(target / "old", "kept");
  // The new folder is gone before the move, so the move after the backup fails.
  const auto moved = replace_directory_atomically(dir.path() / "vanished", target);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("移动新 runtime 失败：")) << moved.error();
  EXPECT_EQ(quillmar::testing::read_file(target / "old"), "kept");
  // The backup's name ends in the process id, for example `3.11.9.previous.1234`. It must be gone,
  // since the restore moves the folder back and leaves no copy.
  EXPECT_FALSE(fs::exists(dir.path() / fmt::format("3.11.9.previous.{}", ::getpid())));
}

TEST(ResolveRuntimeArchive, AMoveOverAnExistingFolderDropsTheBackup) {
  TempDir dir;
  const fs::path target = dir.path() / "v";
  quillmar::testing::write_file(target / "old", "");
  quillmar::testing::write_file(dir.path() / "new/fresh", "");
  ASSERT_TRUE(replace_directory_atomically(dir.path() / "new", target));
  EXPECT_TRUE(fs::exists(target / "fresh"));
  // The old file's absence shows that the folder is replaced as a whole and not merged with the
  // new one.
  EXPECT_FALSE(fs::exists(target / "old"));
  // Only `v` may remain: `new` was moved away, and a leftover backup would raise the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillmar::resolve_runtime
