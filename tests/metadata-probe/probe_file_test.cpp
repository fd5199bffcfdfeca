#include "metadata-probe/probe_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::probe_reader {
namespace {

using namespace quillmar::probe_fixtures;
using quillmar::testing::TempDir;

constexpr std::size_t kBlock = ProbeFile::kBlockSize;

// Bytes that differ at every offset a test looks at, so a read from the wrong place shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

std::unique_ptr<ProbeFile> open_file(const std::string& path) {
  auto file = ProbeFile::open(path);
  EXPECT_TRUE(file.has_value()) << path;
  return file ? std::move(*file) : nullptr;
}

TEST(ProbeFile, ReadsMatchTheFileAcrossTheBlockAndTheEnd) {
  TempDir dir;
  const std::string bytes = pattern(3 * kBlock + 123);
  auto file = open_file(write_fixture(dir, "f.bin", bytes));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), bytes.size());
  const uint64_t end = bytes.size();
  const struct {
    const char* what;
    uint64_t seek;  // where the read starts
    std::size_t count;
  } steps[] = {
      {"small read loads the block", 0, 12},
      {"next read from the block", 12, 8},
      {"read that crosses the block's end", kBlock - 5, 40},
      {"seek back into the reloaded block", kBlock + 10, 16},
      {"seek back before the block", 100, 30},
      {"zero bytes", 200, 0},
      {"large read straight into memory", 50, kBlock + 1},
      {"large read starting inside the block", kBlock + 50, kBlock * 2},
      {"exactly one block", 7, kBlock},
      {"read past the end", end - 10, 64},
      {"read at the end", end, 8},
      {"large read past the end", end - 1000, 3 * kBlock},
      {"seek far past the end", end + 100000, 4},
      {"back to the start after the end", 0, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(file->seek(step.seek));
    EXPECT_EQ(file->tell(), step.seek);
    std::string out(step.count, '\xEE');
    auto got = file->read(out.data(), out.size());
    ASSERT_TRUE(got.has_value());
    const std::string expected = step.seek >= end ? "" : bytes.substr(step.seek, step.count);
    EXPECT_EQ(*got, expected.size());
    EXPECT_EQ(out.substr(0, *got), expected);
    EXPECT_EQ(file->tell(), step.seek + *got);
  }
  // Positioned reads leave the position where it was.
  ASSERT_TRUE(file->seek(5));
  std::string out(kBlock, '\0');
  EXPECT_EQ(file->pread_fully(end - 20, out.data(), out.size()), 20u);
  EXPECT_EQ(out.substr(0, 20), bytes.substr(end - 20));
  EXPECT_EQ(file->tell(), 5u);
}

TEST(ProbeFile, ExactReadsAndTheirEndLikeAStream) {
  TempDir dir;
  auto file = open_file(write_fixture(dir, "f.bin", "0123456789"));
  ASSERT_NE(file, nullptr);
  char buf[8];
  EXPECT_TRUE(file->read_exact(buf, 0));
  EXPECT_TRUE(file->read_exact(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "0123");
  // A short read still moves the position past what it got.
  EXPECT_FALSE(file->read_exact(buf, 8));
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(file->tell(), 10u);
  EXPECT_FALSE(file->read_exact(buf, 1));
  EXPECT_EQ(file->tell(), 10u);
}

TEST(ProbeFile, AFileThatShrinksAfterItsSizeReadsShort) {
  TempDir dir;
  const std::string bytes = pattern(4 * kBlock);
  const std::string path = write_fixture(dir, "f.bin", bytes);
  auto file = open_file(path);
  ASSERT_NE(file, nullptr);
  std::filesystem::resize_file(path, kBlock + 100);
  EXPECT_EQ(file->size(), bytes.size());  // the size taken at the open
  std::string out(64, '\0');
  ASSERT_TRUE(file->seek(kBlock + 90));
  EXPECT_EQ(file->read(out.data(), out.size()), 10u);
  EXPECT_EQ(out.substr(0, 10), bytes.substr(kBlock + 90, 10));
  std::string large(3 * kBlock, '\0');
  ASSERT_TRUE(file->seek(0));
  EXPECT_FALSE(file->read_exact(large.data(), large.size()));
  EXPECT_EQ(file->tell(), kBlock + 100);
  EXPECT_EQ(large.substr(0, kBlock + 100), bytes.substr(0, kBlock + 100));
  // Bytes held in the block are answered from memory, even when the file lost them since.
  ASSERT_TRUE(file->seek(kBlock + 10));
  ASSERT_TRUE(file->read_exact(out.data(), 16));
  std::filesystem::resize_file(path, 0);
  ASSERT_TRUE(file->seek(kBlock + 20));
  EXPECT_EQ(file->read(out.data(), 64), 64u);
  EXPECT_EQ(out, bytes.substr(kBlock + 20, 64));
  // Past them the file is read, and ends where it now ends.
  ASSERT_TRUE(file->seek(kBlock + 90));
  EXPECT_EQ(file->read(out.data(), 64), 10u);
  EXPECT_EQ(out.substr(0, 10), bytes.substr(kBlock + 90, 10));
}

TEST(ProbeFile, OpenSeekAndReadErrors) {
  TempDir dir;
  EXPECT_EQ(ProbeFile::open((dir.path() / "missing").string()).error(), ENOENT);
  EXPECT_EQ(ProbeFile::open(std::string("a\0b", 3)).error(), EINVAL);

  auto file = open_file(write_fixture(dir, "f.bin", "abc"));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->seek(1));
  const uint64_t too_far = static_cast<uint64_t>(std::numeric_limits<off_t>::max()) + 1;
  EXPECT_EQ(file->seek(too_far).error(), "Invalid argument");
  EXPECT_EQ(file->tell(), 1u);

  auto folder = open_file(dir.path().string());
  ASSERT_NE(folder, nullptr);
  char buf[4];
  EXPECT_EQ(folder->read(buf, sizeof buf).error(), "Is a directory");
  EXPECT_EQ(folder->pread_fully(0, buf, sizeof buf).error(), "Is a directory");
}

// A pipe cannot be read by position; a file of unknown type is still sniffed from it in order,
// and a reader that needs its size gives the seek's error.
TEST(ProbeFile, APipeIsSniffedInOrder) {
  TempDir dir;
  const struct {
    std::string name, bytes, result;
  } cases[] = {
      {"unknown.bin", "not audio at all", "Unsupported audio metadata format"},
      {"riff.bin", "RIFF" + le32(16) + "WAVEfmt ", "Illegal seek"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The open on either side waits for the other.
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << c.bytes; });
    auto fields = read_metadata_fields(path.string());
    writer.join();
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error(), c.result);
  }
}

}  // namespace
}  // namespace quillmar::probe_reader
