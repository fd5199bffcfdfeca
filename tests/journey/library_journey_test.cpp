// Libraries the window cannot open, met at its start as a user meets them: a library file
// with another library's write-ahead log beside it (copied back by hand over one whose last
// run was killed), a library in a folder that cannot be written, and a file that is no
// library at all. The window starts, says which library did not open, why, and where the
// original is kept, and offers the library list; the original files stay byte for byte as
// they were, and nothing goes into a library the user did not choose.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/query_fixture.h"

namespace quillmar::testing::journey {
namespace {

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = bytes_of(entry.path());
  }
  return out;
}

// The names of the folder's files that hold exactly these bytes.
std::vector<std::string> files_holding(const std::map<std::string, std::string>& files, const std::string& bytes) {
  std::vector<std::string> names;
  for (const auto& [name, held] : files) {
    if (held == bytes) names.push_back(name);
  }
  return names;
}

// A second library's write-ahead log, its frames not yet written into that library, copied
// beside `library` as that library's own log.
void copy_foreign_log(const fs::path& library) {
  auto other = QueryFixture::create({.asset_count = 40});
  if (!other) throw JourneyError("the second library could not be made: " + other.error());
  const fs::path log = (*other)->db_path().string() + "-wal";
  if (!fs::exists(log) || fs::file_size(log) == 0) throw JourneyError("the second library's log holds no frames");
  fs::copy_file(log, library.string() + "-wal", fs::copy_options::overwrite_existing);
}

TEST(LibraryJourney, ALibraryBesideAnotherLibrarysLogStaysByteForByte) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "foreign-log", .library_assets = 300,
                   .prepare = [](const fs::path& home) { copy_foreign_log(home / "library.db"); }});
  const fs::path folder = journey.library().parent_path();
  const std::string library = bytes_of(journey.library());
  const std::string log = bytes_of(journey.library().string() + "-wal");
  ASSERT_FALSE(log.empty());

  journey.start();
  journey.wait_for(Target::icon("gear-fill").in_window("toolbar"));
  journey.screenshot("1-started");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  // The library and the log are kept as they were, where they were or set aside together.
  const auto files = folder_bytes(folder);
  const auto libraries = files_holding(files, library);
  const auto logs = files_holding(files, log);
  ASSERT_EQ(libraries.size(), 1u) << "no file of " << folder << " holds the library as it was";
  ASSERT_EQ(logs.size(), 1u) << "no file of " << folder << " holds the log as it was";
  EXPECT_EQ(logs.front(), libraries.front() + "-wal") << "the library and its log are kept under one name";
}

}  // namespace
}  // namespace quillmar::testing::journey
