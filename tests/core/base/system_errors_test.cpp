// The cause of a failed system call, in the sentence a user acts on, and the cause found
// again in a failure carried up through other sentences.
#include "core/base/system_errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/base/text.h"
#include "tests/support/test_env.h"

namespace quillmar::system_errors {
namespace {

// Follows each errno value through its cause, its sentence and back to the cause. Several values
// may share one cause, as ENOSPC and EDQUOT do, so the sentence leads back to the cause but not to
// the errno.
TEST(SystemErrorsTest, EachCommonErrnoClassHasItsSentenceAndOthersKeepTheSystemsWords) {
  struct Case {
    int error;
    Cause cause;
    std::string_view said;
  } cases[] = {
      {ENOSPC, Cause::no_space, "磁盘已满。"},
      {EDQUOT, Cause::no_space, "磁盘已满。"},
      {EROFS, Cause::read_only, "驱动器为只读。"},
      {EACCES, Cause::permission, "没有访问权限。"},
      {EPERM, Cause::permission, "没有访问权限。"},
      {ENOENT, Cause::not_found, "找不到该文件或文件夹。"},
      {ENAMETOOLONG, Cause::name_too_long, "名称过长。"},
      {EIO, Cause::io_error, "读写驱动器时出错（I/O 错误）。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cause_of(c.error), c.cause) << c.error;
    EXPECT_EQ(errno_text(c.error), c.said) << c.error;
    EXPECT_EQ(text::errno_text(c.error), c.said) << "the ground floor's one errno text";
    // The generic and the system category both carry errno values on POSIX, so an error code from
    // either must give the same sentence.
    EXPECT_EQ(error_text(std::error_code(c.error, std::generic_category())), c.said) << c.error;
    EXPECT_EQ(error_text(std::error_code(c.error, std::system_category())), c.said) << c.error;
    // The cause is recovered by finding its sentence inside a longer message; rewording a sentence
    // in only one place would break this.
    EXPECT_EQ(cause_named_in("failed to write chunk: " + errno_text(c.error)), c.cause) << c.error;
  }
  EXPECT_EQ(cause_of(EBADF), Cause::other);
  EXPECT_EQ(errno_text(EBADF), std::generic_category().message(EBADF));
  // Another category's error is its own: its value is no errno.
  EXPECT_EQ(cause_of(std::make_error_code(std::io_errc::stream)), Cause::other);
  EXPECT_EQ(cause_named_in("failed to write chunk: Bad file descriptor"), Cause::other);
  // This cause has no sentence of its own, so a caller needs the system's wording, as errno_text
  // uses for EBADF above.
  EXPECT_TRUE(sentence(Cause::other).empty());
}

TEST(SystemErrorsTest, AWriteRefusedAsReadOnlySaysWhetherTheUserMayNotWriteTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any file whatever its mode";
  const quillmar::testing::TempDir folder;
  const std::filesystem::path file = folder.path() / "system_errors_locked.txt";
  std::ofstream(file) << "x";
  // Mode 0444 removes the owner's write permission while the file stays readable.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(write_refusal_of(file), Cause::permission);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Once the file is writable by its mode, permission no longer explains a refusal, and the answer
  // falls back to other.
  EXPECT_EQ(write_refusal_of(file), Cause::other);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace quillmar::system_errors
