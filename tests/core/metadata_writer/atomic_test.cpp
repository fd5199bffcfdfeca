#include "core/metadata_writer/atomic.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  return [content](int output) -> Result<void> {
    if (::write(output, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      return err("short write");
    }
    return ok();
  };
}

SourceStamp stamp(const fs::path& path) { return stamp_of(path).value(); }

// Runs `write` in a child process that ends abruptly, as a killed writer would, when the
// replacement reaches `before_replace` (the new file complete, synced and named, not yet
// renamed). True when the child got that far.
bool killed_before_rename(const std::function<void(const ReplaceOps&)>& write, bool unnamed) {
  const pid_t child = ::fork();
  if (child == 0) {
    ReplaceOps ops = system_replace_ops();
    ops.unnamed_temporary = unnamed;
    ops.before_replace = [](const fs::path&) { ::_exit(0); };
    write(ops);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

TEST(AtomicTemporaryPath, WriterPidOfTemporaryNames) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> pid;
  };
  const Case cases[] = {
      {".a.wav.quillmar-metadata-tmp-4321-1700000000123456789", 4321},
      {".x.quillmar-metadata-tmp-y.wav.quillmar-metadata-tmp-7-5", 7},  // the last marker counts
      {".output.quillmar-metadata-tmp-7-0", 7},
      {"a.wav.quillmar-metadata-tmp-7-5", std::nullopt},     // not hidden
      {".quillmar-metadata-tmp-7-5", std::nullopt},          // no target name
      {".a.wav.quillmar-metadata-tmp-7", std::nullopt},      // no clock reading
      {".a.wav.quillmar-metadata-tmp-7-", std::nullopt},
      {".a.wav.quillmar-metadata-tmp--5", std::nullopt},
      {".a.wav.quillmar-metadata-tmp-+7-5", std::nullopt},
      {".a.wav.quillmar-metadata-tmp-7-5x", std::nullopt},
      {".a.wav.7.tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_name_writer_pid(c.name), c.pid) << c.name;
}

// Only regular files whose writer has ended go; a live writer's file, this process's own,
// anything else of the folder and anything that is not a regular file stay.
TEST(AtomicStaleTemporaries, OnlyFilesOfEndedWritersAreRemoved) {
  TempDir dir;
  const std::string dead = std::to_string(quillmar::testing::ended_process_id());
  const std::string self = std::to_string(::getpid());
  const std::string marker(TEMPORARY_NAME_MARKER);
  write_file(dir.path() / "a.wav", "audio");
  write_file(dir.path() / (".a.wav" + marker + dead + "-1"), "copy");
  write_file(dir.path() / (".b.wav" + marker + dead + "-2"), "copy of another file");
  write_file(dir.path() / (".a.wav" + marker + self + "-3"), "this process writes it");
  write_file(dir.path() / (".a.wav" + marker + "1-4"), "pid 1 runs");
  write_file(dir.path() / ("a.wav" + marker + dead + "-5"), "not one of our names");
  fs::create_directory(dir.path() / (".dir" + marker + dead + "-6"));
  fs::create_symlink(dir.path() / "a.wav", dir.path() / (".link" + marker + dead + "-7"));

  EXPECT_EQ(remove_stale_temporaries(dir.path() / "a.wav"), 2u);

  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{".a.wav" + marker + "1-4", ".a.wav" + marker + self + "-3",
                                      ".dir" + marker + dead + "-6", ".link" + marker + dead + "-7", "a.wav",
                                      "a.wav" + marker + dead + "-5"}));
}

// A writer killed after its temporary file got a name, right before the rename, leaves
// that file; the next write removes it. Unnamed temporary files get their name only at
// that last moment, so this is the one point where a kill leaves anything.
TEST(AtomicWrite, WriteKilledBeforeTheRenameLeavesNothingAfterTheNextWrite) {
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    const fs::path target = dir.path() / "a.wav";
    write_file(target, "original");
    const SourceStamp read = stamp(target);

    ASSERT_TRUE(killed_before_rename(
        [&](const ReplaceOps& ops) { (void)write_temporary_output(target, read, writes("killed"), ops); }, unnamed))
        << unnamed;
    EXPECT_EQ(read_file(target), "original") << unnamed;
    ASSERT_EQ(folder_names(dir.path()).size(), 2u) << unnamed;  // the killed writer's copy

    ASSERT_TRUE(write_temporary_output(target, read, writes("new")));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"}) << unnamed;
  }
}

// While the new content is written the temporary file has no name at all, so a writer
// killed then leaves nothing, not even for the next write to clean.
TEST(AtomicWrite, UnnamedTemporaryFileIsInvisibleWhileWritten) {
  TempDir dir;
  const fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  std::vector<std::string> seen_while_writing;
  auto written = write_temporary_output(target, stamp(target), [&](int output) {
    seen_while_writing = folder_names(dir.path());
    return writes("new")(output);
  });
  ASSERT_TRUE(written) << written.error();
  if (seen_while_writing.size() > 1) GTEST_SKIP() << "no unnamed temporary files on this file system";
  EXPECT_EQ(seen_while_writing, std::vector<std::string>{"a.wav"});
  EXPECT_EQ(read_file(target), "new");
}

// Another program changes the source while it is being rewritten: the write fails instead
// of putting the copy of the old content over the edit, and removes its temporary file.
TEST(AtomicWrite, SourceChangedDuringTheWriteIsNotOverwritten) {
  struct Case {
    const char* edit;
    std::function<void(const fs::path&)> apply;
  };
  const Case cases[] = {
      {"appended", [](const fs::path& file) { write_file(file, read_file(file) + " and more"); }},
      {"same size, new time",
       [](const fs::path& file) {
         write_file(file, "ORIGINAL");
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
      {"replaced by another file",
       [](const fs::path& file) {
         write_file(file.string() + ".other", "original");
         fs::rename(file.string() + ".other", file);
       }},
  };
  for (const auto& c : cases) {
    for (const bool unnamed : {true, false}) {
      TempDir dir;
      const fs::path target = dir.path() / "a.wav";
      write_file(target, "original");
      const SourceStamp read = stamp(target);
      ReplaceOps ops = system_replace_ops();
      ops.unnamed_temporary = unnamed;
      ops.before_replace = [&](const fs::path&) { c.apply(target); };
      const std::string edited_by_then = [&] {
        TempDir probe;
        write_file(probe.path() / "x", "original");
        c.apply(probe.path() / "x");
        return read_file(probe.path() / "x");
      }();

      auto result = write_temporary_output(target, read, writes("rewritten"), ops);

      ASSERT_FALSE(result) << c.edit;
      EXPECT_EQ(result.error(), FILE_CHANGED_DURING_WRITE) << c.edit;
      EXPECT_EQ(read_file(target), edited_by_then) << c.edit;
      EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"}) << c.edit << " unnamed=" << unnamed;
    }
  }
}

TEST(AtomicWrite, ReplacesTheTargetKeepingModeAndExtendedAttributes) {
  TempDir dir;
  fs::path target = dir.path() / "Door Slam.wav";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  bool has_xattr = ::setxattr(target.c_str(), "user.quillmar.test", "blue", 4, 0) == 0;

  ASSERT_TRUE(write_temporary_output(target, stamp(target), writes("new content")));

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

  ASSERT_TRUE(write_temporary_output(link, stamp(link), writes("new")));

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
    for (const bool unnamed : {true, false}) {
      TempDir dir;
      fs::path target = dir.path() / "a.wav";
      write_file(target, "original bytes");
      ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
      ReplaceOps ops = system_replace_ops();
      ops.unnamed_temporary = unnamed;
      std::string step = c.step;
      if (step == "attributes") {
        ops.copy_attributes = [](const fs::path&, int) { return Result<void>(err("failed to keep file mode: injected")); };
      }
      if (step == "sync") ops.sync_file = [](int) { return Result<void>(err("injected")); };
      if (step == "rename") ops.rename = [](const fs::path&, const fs::path&) { return Result<void>(err("injected")); };
      WriteStep write = writes("new");
      if (step == "write") {
        write = [](int output) -> Result<void> {
          (void)writes("partial")(output);
          return err("disk full halfway");
        };
      }

      auto result = write_temporary_output(target, stamp(target), write, ops);

      ASSERT_FALSE(result) << c.step;
      EXPECT_EQ(result.error(), c.expected_error);
      EXPECT_EQ(read_file(target), "original bytes") << c.step;
      EXPECT_EQ(mode_of(target), 0604u) << c.step;
      EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"}) << c.step << " unnamed=" << unnamed;
    }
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
  auto result = write_temporary_output(target, stamp(target), writes("new"), ops);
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

  auto result = write_temporary_output(target, stamp(target), writes("new"));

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
  bool stepped = false;
  auto result = write_temporary_output(folder / "a.wav", stamp(folder / "a.wav"), [&](int) -> Result<void> {
    stepped = true;
    return ok();
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(result);
  EXPECT_FALSE(stepped);
  EXPECT_EQ(result.error(), "failed to create tmp file: Permission denied");
  EXPECT_EQ(read_file(folder / "a.wav"), "old");
}

// ---------------------------------------------------------------------------------------
// Clone and patch

PatchStep appends(std::string text) {
  return [text](int clone) -> Result<void> {
    if (::lseek(clone, 0, SEEK_END) < 0) return err("seek failed");
    return writes(text)(clone);
  };
}

TEST(AtomicClone, AppliedPatchReplacesTargetWithItsMode) {
  TempDir dir;
  fs::path target = dir.path() / "a.wav";
  write_file(target, "original");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  auto outcome = try_clone_temporary_output(target, target, stamp(target), appends("+patch"), wav_test::fake_clone_ops());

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
  auto outcome = try_clone_temporary_output(target, target, stamp(target), appends("+patch"), wav_test::no_clone_ops(&clones));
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
      target, target, stamp(target),
      [](int clone) -> Result<void> {
        (void)writes("half")(clone);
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

  auto outcome = try_clone_temporary_output(target, target, stamp(target), appends("+patch"), ops);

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
  auto outcome = try_clone_temporary_output(bad, target, stamp(target), appends("x"), wav_test::fake_clone_ops());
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
  auto outcome = try_clone_temporary_output(source, source, stamp(source), appends("!"));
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
