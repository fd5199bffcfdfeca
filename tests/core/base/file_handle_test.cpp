

#include "core/base/file_handle.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

// What may stand at the name of one of the program's own files, read with its bound: only a
// regular file within it is read; a link (wherever it points), a named pipe with no writer
// (which a plain open would wait on for ever), a folder and a file above the bound are
// refused at once, and nothing is read through a link.
TEST(ReadOwnFileTest, ReadsOnlyARegularFileWithinItsBound) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillmar-own-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes", std::ios::binary) << "the user's notes";
  std::ofstream(dir / "exact", std::ios::binary) << std::string(64, 'x');
  std::ofstream(dir / "above", std::ios::binary) << std::string(65, 'x');
  {
    std::ofstream sparse(dir / "sparse", std::ios::binary);
  }
  std::filesystem::resize_file(dir / "sparse", std::uintmax_t{1} << 30);
  std::filesystem::create_symlink(dir / "notes", dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    int error;
    std::string bytes;
  };
  const Case cases[] = {
      {"exact", 0, std::string(64, 'x')}, {"above", EFBIG, ""},  {"sparse", EFBIG, ""}, {"link", ELOOP, ""},
      {"zero", ELOOP, ""},                {"fifo", EINVAL, ""},  {"folder", EINVAL, ""}, {"missing", ENOENT, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = "old";
    EXPECT_EQ(read_own_file((dir / c.name).c_str(), 64, bytes), c.error) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  std::filesystem::remove_all(dir);
}

// Appending to one of the program's own files: a regular file is appended to; a link, a
// named pipe or a link to a device at the name is replaced by a new owner-only regular
// file (the link's target unchanged) and the caller told what was there; a folder is left.
TEST(OpenOwnFileForAppendTest, AppendsOnlyToARegularFileOfItsOwn) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillmar-own-append-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes", std::ios::binary) << "the user's notes";
  std::ofstream(dir / "log", std::ios::binary) << "old\n";
  std::filesystem::create_symlink(dir / "notes", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_symlink("/dev/null", dir / "device");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    OwnFileKind was;
    std::string after;
  };
  const Case cases[] = {
      {"log", OwnFileKind::regular, "old\nnew\n"}, {"created", OwnFileKind::regular, "new\n"},
      {"link", OwnFileKind::link, "new\n"},        {"dangling", OwnFileKind::link, "new\n"},
      {"device", OwnFileKind::link, "new\n"},      {"fifo", OwnFileKind::not_regular, "new\n"},
  };
  const mode_t umask_before = ::umask(0);
  for (const Case& c : cases) {
    OwnFileKind replaced = OwnFileKind::missing;
    UniqueFd fd(open_own_file_for_append((dir / c.name).c_str(), &replaced));
    ASSERT_TRUE(fd.valid()) << c.name << ": " << errno;
    EXPECT_EQ(replaced, c.was) << c.name;
    EXPECT_EQ(write_all_fd(fd.get(), "new\n"), 0) << c.name;
    EXPECT_EQ(fd.close(), 0);
    EXPECT_EQ(std::filesystem::symlink_status(dir / c.name).type(), std::filesystem::file_type::regular) << c.name;
    std::ifstream in(dir / c.name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.after) << c.name;
    struct stat info {};
    ASSERT_EQ(::stat((dir / c.name).c_str(), &info), 0);
    if (c.name != std::string_view("log")) {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    }
  }
  ::umask(umask_before);
  std::ifstream notes(dir / "notes", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), std::istreambuf_iterator<char>()), "the user's notes");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  OwnFileKind replaced = OwnFileKind::missing;
  EXPECT_EQ(open_own_file_for_append((dir / "folder").c_str(), &replaced), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  std::filesystem::remove_all(dir);
}

// Private folders are owner-only whatever the umask; a folder already there keeps its mode.
TEST(CreatePrivateDirectoriesTest, MakesOwnerOnlyFoldersAtAnyUmask) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillmar-private-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  const mode_t umask_before = ::umask(0);
  EXPECT_EQ(create_private_directories(dir / "a" / "b"), 0);
  EXPECT_EQ(create_private_directories(dir / "a" / "b"), 0);
  ::umask(umask_before);
  for (const auto& [path, mode] : {std::pair{dir, 0755u}, std::pair{dir / "a", 0700u}, std::pair{dir / "a" / "b", 0700u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(create_private_directories(dir / "file" / "c"), ENOTDIR);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmar
