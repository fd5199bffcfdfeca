#include "core/metadata_writer/atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "tests/core/metadata_writer/wav_support.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::atomic {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
using wav_test::folder_names;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

system_clock::time_point at_nanos(std::int64_t nanos) { return system_clock::time_point(nanoseconds(nanos)); }

WriteStep writes(std::string content) {
  return [content](const fs::path& output) -> Result<void> {
    write_file(output, content);
    return ok();
  };
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AtomicTemporaryPath, NameIsHiddenBesideTheTarget) {
  auto nanos = std::int64_t{1'700'000'000} * 1'000'000'000 + 123'456'789;
  EXPECT_EQ(temporary_output_path_at("/Sounds/Door Slam.wav", 4321, at_nanos(nanos)),
            fs::path("/Sounds/.Door Slam.wav.quillmar-metadata-tmp-4321-1700000000123456789"));
}

TEST(AtomicTemporaryPath, Cases) {
  struct Case {
    fs::path target;
    std::int64_t nanos;
    fs::path expected;
  };
  const Case cases[] = {
      {"take.wav", 5, ".take.wav.quillmar-metadata-tmp-7-5"},                              // current folder
      {fs::path("/a/\xff\xfe.wav"), 5, "/a/.output.quillmar-metadata-tmp-7-5"},            // not UTF-8
      {"/a/", 5, "/a/.output.quillmar-metadata-tmp-7-5"},                                  // no file name
      {"/a/b.wav", -1'000, "/a/.b.wav.quillmar-metadata-tmp-7-0"},                         // before 1970
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_output_path_at(c.target, 7, at_nanos(c.nanos)), c.expected) << c.target;
  }
}

TEST(AtomicTemporaryPath, LongNameIsShortenedOnACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "\xc3\xa9";  // 240 bytes of "é"
  name += ".wav";
  fs::path temp = temporary_output_path_at(fs::path("/x") / name, 99, at_nanos(1));
  std::string temp_name = temp.filename().string();
  EXPECT_LE(temp_name.size(), 255u);
  EXPECT_TRUE(temp_name.ends_with(".quillmar-metadata-tmp-99-1"));
  std::string kept = temp_name.substr(1, temp_name.size() - 1 - std::string(".quillmar-metadata-tmp-99-1").size());
  EXPECT_EQ(kept.size() % 2, 0u);  // whole two-byte characters only
  EXPECT_TRUE(name.starts_with(kept));
}

TEST(AtomicTemporaryPath, UsesTheProcessId) {
  fs::path temp = temporary_output_path("/s/a.wav");
  EXPECT_EQ(temp.parent_path(), fs::path("/s"));
  EXPECT_TRUE(temp.filename().string().starts_with(".a.wav.quillmar-metadata-tmp-" + std::to_string(::getpid()) + "-"));
}

TEST(AtomicWrite, ReplacesTheTargetKeepingModeAndExtendedAttributes) {
  TempDir dir;
  fs::path target = dir.path() / "Door Slam.wav";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  bool has_xattr = ::setxattr(target.c_str(), "user.quillmar.test", "blue", 4, 0) == 0;

  ASSERT_TRUE(write_temporary_output(target, writes("new content")));

  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"Door Slam.wav"});
  if (has_xattr) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(target.c_str(), "user.quillmar.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
  }
}

TEST(AtomicWrite, SymbolicLinkStaysAndItsFileIsReplaced) {
  TempDir dir;
  fs::path real = dir.path() / "real.wav";
  fs::path link = dir.path() / "link.wav";
  write_file(real, "old");
  fs::create_symlink(real, link);

  ASSERT_TRUE(write_temporary_output(link, writes("new")));

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"link.wav", "real.wav"}));
}

// Each step of the replacement fails in turn: the target keeps its bytes and mode, no
// temporary file stays behind, and the error says what failed.
TEST(AtomicWrite, FailureAtEachStepLeavesTargetAndNoTemporaryFile) {
  struct Case {
    const char* step;
    std::string expected_error;
  };
  const Case cases[] = {
      {"write", "disk full halfway"},
      {"attributes", "failed to keep file mode: injected"},
      {"sync", "failed to sync temporary file: injected"},
      {"rename", "failed to replace target file: injected"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path target = dir.path() / "a.wav";
    write_file(target, "original bytes");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    ReplaceOps ops = system_replace_ops();
    std::string step = c.step;
    if (step == "attributes") ops.copy_attributes = [](const fs::path&, const fs::path&) { return Result<void>(err("failed to keep file mode: injected")); };
    if (step == "sync") ops.sync_file = [](const fs::path&) { return Result<void>(err("injected")); };
    if (step == "rename") ops.rename = [](const fs::path&, const fs::path&) { return Result<void>(err("injected")); };
    WriteStep write = writes("new");
    if (step == "write") {
      write = [](const fs::path& output) -> Result<void> {
        write_file(output, "partial");
        return err("disk full halfway");
      };
    }

    auto result = write_temporary_output(target, write, ops);

    ASSERT_FALSE(result) << c.step;
    EXPECT_EQ(result.error(), c.expected_error);
    EXPECT_EQ(read_file(target), "original bytes") << c.step;
    EXPECT_EQ(mode_of(target), 0604u) << c.step;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"}) << c.step;
  }
}

TEST(AtomicWrite, FailedFolderSyncAfterTheRenameIsLoggedNotFailed) {
  ScopedHome home;
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "old");
  ReplaceOps ops = system_replace_ops();
  ops.sync_folder = [](const fs::path&) { return Result<void>(err("injected")); };

  ::testing::internal::CaptureStderr();
  auto result = write_temporary_output(target, writes("new"), ops);
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_NE(log.find("[Quillmar][metadata-write] folder sync after replace failed: injected"), std::string::npos);
}

TEST(AtomicWrite, RealRenameFailureKeepsTarget) {
  TempDir dir;
  fs::path target = dir.path() / "folder.wav";
  fs::create_directory(target);
  write_file(target / "inside", "x");  // a non-empty folder cannot be replaced by a file

  auto result = write_temporary_output(target, writes("new"));

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to replace target file: ")) << result.error();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder.wav"});
}

TEST(AtomicWrite, ReadOnlyFolderReturnsTheStepError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  fs::path folder = dir.path() / "ro";
  fs::create_directory(folder);
  write_file(folder / "a.wav", "old");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  auto result = write_temporary_output(folder / "a.wav", [](const fs::path& output) -> Result<void> {
    std::ofstream out(output);
    if (!out) return err("failed to create tmp file: Permission denied");
    return ok();
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to create tmp file: Permission denied");
  EXPECT_EQ(read_file(folder / "a.wav"), "old");
}

// ---------------------------------------------------------------------------------------
// Clone and patch

PatchStep appends(std::string text) {
  return [text](const fs::path& clone) -> Result<void> {
    std::ofstream out(clone, std::ios::app | std::ios::binary);
    out << text;
    return ok();
  };
}

TEST(AtomicClone, AppliedPatchReplacesTargetWithItsMode) {
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  auto outcome = try_clone_temporary_output(target, target, appends("+patch"), wav_test::fake_clone_ops());

  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, CloneOutcome::Applied);
  EXPECT_EQ(read_file(target), "original+patch");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(AtomicClone, NoCloneSupportIsNotAppliedWithOneLine) {
  ScopedHome home;
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  int clones = 0;

  ::testing::internal::CaptureStderr();
  auto outcome = try_clone_temporary_output(target, target, appends("+patch"), wav_test::no_clone_ops(&clones));
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, CloneOutcome::NotApplied);
  EXPECT_EQ(clones, 1);
  EXPECT_EQ(log, "[Quillmar][metadata-write] clonefile unavailable; using full rewrite: Operation not supported\n");
  EXPECT_EQ(read_file(target), "original");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(AtomicClone, FailedPatchDeletesTheCloneAndIsNotApplied) {
  ScopedHome home;
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");

  ::testing::internal::CaptureStderr();
  auto outcome = try_clone_temporary_output(
      target, target,
      [](const fs::path& clone) -> Result<void> {
        write_file(clone, "half");
        return err("failed to patch cloned WAV metadata slot: injected");
      },
      wav_test::fake_clone_ops());
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, CloneOutcome::NotApplied);
  EXPECT_EQ(log,
            "[Quillmar][metadata-write] cloned metadata patch failed; using full rewrite: failed to patch cloned WAV "
            "metadata slot: injected\n");
  EXPECT_EQ(read_file(target), "original");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(AtomicClone, FailedRenameIsAnErrorAndDeletesTheClone) {
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  ReplaceOps ops = wav_test::fake_clone_ops();
  ops.rename = [](const fs::path&, const fs::path&) { return Result<void>(err("injected")); };

  auto outcome = try_clone_temporary_output(target, target, appends("+patch"), ops);

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "failed to replace target file: injected");
  EXPECT_EQ(read_file(target), "original");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(AtomicClone, EmbeddedNulInSourcePathIsAnError) {
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  std::string bad_text = dir.path().string() + "/a";
  bad_text.push_back('\0');
  bad_text += "b.wav";
  fs::path bad(bad_text);
  auto outcome = try_clone_temporary_output(bad, target, appends("x"), wav_test::fake_clone_ops());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "source path contains an embedded NUL");
  EXPECT_EQ(read_file(target), "original");
}

// The real copy-on-write clone: only file systems with reflinks (btrfs, XFS) support it.
TEST(AtomicClone, RealReflinkWhereSupported) {
  TempDir dir;
  fs::path source = dir.path() / "a.wav";
  fs::path clone = dir.path() / "b.wav";
  write_file(source, std::string(100'000, 'x'));
  auto cloned = reflink_clone(source, clone);
  if (!cloned) {
    fs::remove(clone);
    GTEST_SKIP() << "no copy-on-write clones here: " << cloned.error();
  }
  EXPECT_EQ(read_file(clone), read_file(source));
  auto outcome = try_clone_temporary_output(source, source, appends("!"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, CloneOutcome::Applied);
  EXPECT_EQ(read_file(source), std::string(100'000, 'x') + "!");
}

TEST(AtomicClone, ReflinkRefusesAnExistingClonePath) {
  TempDir dir;
  write_file(dir.path() / "a", "a");
  write_file(dir.path() / "b", "b");
  EXPECT_FALSE(reflink_clone(dir.path() / "a", dir.path() / "b"));
  EXPECT_EQ(read_file(dir.path() / "b"), "b");
}

}  // namespace
}  // namespace quillmar::metadata_writer::atomic
