// The mapped input: blocks straight from the page cache, and a file cut short underneath
// answered as a failed read instead of the end of the process by SIGBUS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "plugin-host/mapped_input.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

// Byte k of the file is k % 251, so every block tells where it came from.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k % 251);
  return bytes;
}

struct OpenFile {
  explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

// The block's bytes, read through the guard; false when the read faulted.
bool read_block(MappedInput& input, const float* samples, ssize_t size, std::string& into) {
  auto read = [&] { into.assign(reinterpret_cast<const char*>(samples), static_cast<std::size_t>(size)); };
  return input.copy(read);
}

TEST(PluginHostMappedInput, GivesTheFileInWholeBlocksAcrossItsWindows) {
  ScratchDir dir;
  const std::string bytes = numbered_bytes(3 * 4096 + 1000);
  write_file(dir / "in", bytes);
  OpenFile file(dir / "in");
  MappedInput input(file.fd, 3000, 5000);  // windows that end inside blocks and pages
  ASSERT_TRUE(input.usable());
  std::string seen;
  const float* samples = nullptr;
  for (ssize_t got; (got = input.next(samples)) > 0;) {
    EXPECT_EQ(got, std::min<ssize_t>(3000, static_cast<ssize_t>(bytes.size() - seen.size())));
    std::string block;
    ASSERT_TRUE(read_block(input, samples, got, block));
    seen += block;
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_TRUE(input.intact());
}

TEST(PluginHostMappedInput, AFileCutShortWhileItIsReadIsAFailedRead) {
  ScratchDir dir;
  write_file(dir / "in", numbered_bytes(4 * 4096));
  OpenFile file(dir / "in");
  MappedInput input(file.fd, 4096);
  ASSERT_TRUE(input.usable());
  const float* samples = nullptr;
  std::string block;
  ASSERT_EQ(input.next(samples), 4096);
  ASSERT_TRUE(read_block(input, samples, 4096, block));
  ASSERT_EQ(::truncate((dir / "in").c_str(), 0), 0);  // as another program might, mid-file
  ASSERT_EQ(input.next(samples), 4096);
  EXPECT_FALSE(read_block(input, samples, 4096, block));  // SIGBUS on the lost page, caught
  EXPECT_FALSE(input.intact());
  // The guard is whole again for the next read: a second fault is caught as well.
  ASSERT_EQ(input.next(samples), 4096);
  EXPECT_FALSE(read_block(input, samples, 4096, block));
}

TEST(PluginHostMappedInput, ACutInsideTheLastPageIsFoundAfterTheLastBlock) {
  ScratchDir dir;
  write_file(dir / "in", numbered_bytes(4096 + 100));
  OpenFile file(dir / "in");
  MappedInput input(file.fd, 4096);
  ASSERT_TRUE(input.usable());
  ASSERT_EQ(::truncate((dir / "in").c_str(), 4096 + 50), 0);
  const float* samples = nullptr;
  std::string block;
  while (const ssize_t got = input.next(samples)) ASSERT_TRUE(read_block(input, samples, got, block));
  EXPECT_FALSE(input.intact());  // the page is still there, its lost bytes read as zeros
}

TEST(PluginHostMappedInput, WhatCannotBeMappedIsLeftToReads) {
  ScratchDir dir;
  write_file(dir / "empty", "");
  OpenFile empty(dir / "empty");
  EXPECT_FALSE(MappedInput(empty.fd, 4096).usable());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(MappedInput(pipe_ends[0], 4096).usable());
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

void count_signal(int) {}

TEST(PluginHostMappedInput, ASigbusElsewhereGoesWhereItWentBefore) {
  ScratchDir dir;
  write_file(dir / "in", numbered_bytes(4096));
  // Outside a guarded read the signal still ends the process by SIGBUS.
  EXPECT_EXIT(
      {
        OpenFile file(dir / "in");
        MappedInput input(file.fd, 4096);
        std::raise(SIGBUS);
      },
      testing::KilledBySignal(SIGBUS), "");
  // The disposition before the input is back once it is gone.
  struct sigaction mine {}, now {};
  mine.sa_handler = count_signal;
  ASSERT_EQ(::sigaction(SIGBUS, &mine, nullptr), 0);
  {
    OpenFile file(dir / "in");
    MappedInput input(file.fd, 4096);
    ASSERT_TRUE(input.usable());
  }
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &count_signal);
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace
}  // namespace quillmar::plugin_host_test
