

#include "core/base/file_handle.h"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/test_env.h"

namespace quillmar {
namespace {

// A pipe whose write end is handed to the owner under test: once that end is closed,
// reading the other end sees the end of the stream (and not before).
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() { ::close(ends[0]); }
  bool write_end_closed() const {
    char byte;
    return ::read(ends[0], &byte, 1) == 0;
  }
  std::array<int, 2> ends{-1, -1};
};

TEST(UniqueFdTest, ClosesWhatItHoldsOnceAndFollowsMoves) {
  Pipe pipe;
  {
    UniqueFd fd(pipe.ends[1]);
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), pipe.ends[1]);
    EXPECT_FALSE(pipe.write_end_closed());
  }
  EXPECT_TRUE(pipe.write_end_closed());
}

TEST(UniqueFdTest, ReleaseResetAndClose) {
  Pipe pipe;
  UniqueFd fd(pipe.ends[1]);
  const int released = fd.release();
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(pipe.write_end_closed());
  fd.reset(released);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_TRUE(pipe.write_end_closed());
  EXPECT_EQ(fd.close(), 0);  // nothing held any more
}

TEST(UniqueFdTest, CloseReportsTheErrorOfAFailingClose) {
  UniqueFd fd(1 << 20);  // no such descriptor
  EXPECT_EQ(fd.close(), EBADF);
  EXPECT_FALSE(fd.valid());
}

TEST(UniqueFileTest, ClosesTheStream) {
  Pipe pipe;
  {
    UniqueFile file(::fdopen(pipe.ends[1], "wb"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(pipe.write_end_closed());
  }
  EXPECT_TRUE(pipe.write_end_closed());
  UniqueFile none;  // an empty owner closes nothing
  EXPECT_EQ(close(none), 0);
}

TEST(UniqueFileTest, CloseReportsTheFailingLastFlush) {
  UniqueFile file(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(file);
  std::fputs("x", file.get());
  EXPECT_EQ(close(file), ENOSPC);
  EXPECT_FALSE(file);
}

// Whole files of every awkward size come back byte for byte; a file reporting size 0
// (under /proc) is still read to its end; a missing file or a folder is its errno and no
// leftover bytes.
TEST(ReadFileToStringTest, ReadsWholeFilesAndReportsFailures) {
  const quillmar::testing::TempDir folder;
  const std::filesystem::path& dir = folder.path();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3'000'001}}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto path = dir / ("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    std::string bytes = "old";
    EXPECT_EQ(read_file_to_string(path.c_str(), bytes), 0) << size;
    EXPECT_EQ(bytes, content) << size;
  }
  std::string status;
  EXPECT_EQ(read_file_to_string("/proc/self/status", status), 0);
  EXPECT_NE(status.find("Pid:"), std::string::npos);
  std::string bytes = "old";
  EXPECT_EQ(read_file_to_string((dir / "missing").c_str(), bytes), ENOENT);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(read_file_to_string(dir.c_str(), bytes), EISDIR);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace quillmar
