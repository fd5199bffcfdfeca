// The files the window keeps for itself, turned against it before its start: a named pipe,
// a link to the zero device, a huge file or a link to a file of the user's where the drag
// render list, the event log and the crash log go. The window still draws its first frame
// and writes nothing through a link. And a start at umask 000 on a fresh home leaves none
// of its own files or folders writable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Plant { fifo, zero_device_link, huge_file, link_to_user_file };

struct PlantCase {
  const char* name;
  Plant plant;
};

class OwnFilesJourney : public ::testing::TestWithParam<PlantCase> {};

TEST_P(OwnFilesJourney, TheWindowStartsAndWritesNothingThroughALink) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const PlantCase& c = GetParam();
  const std::string user_text = "the user's own notes\n";
  std::vector<fs::path> user_files;
  Journey journey({.name = std::string("own-files-") + c.name, .library_assets = 3, .prepare = [&](const fs::path& home) {
                     const fs::path support = home / ".local/share/quillmar";
                     fs::create_directories(support / "DiagnosticLogs");
                     const std::vector<fs::path> names = {support / "drag-renders.json",
                                                          support / "DiagnosticLogs/app-events.log",
                                                          support / "DiagnosticLogs/crash.log"};
                     for (const fs::path& name : names) {
                       switch (c.plant) {
                         case Plant::fifo:
                           ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
                           break;
                         case Plant::zero_device_link:
                           fs::create_symlink("/dev/zero", name);
                           break;
                         case Plant::huge_file: {
                           // Sparse: a gigabyte of zeros that takes no room on the disk.
                           std::ofstream(name, std::ios::binary).close();
                           fs::resize_file(name, std::uintmax_t{1} << 30);
                           break;
                         }
                         case Plant::link_to_user_file: {
                           const fs::path target = home / ("notes-" + name.filename().string());
                           std::ofstream(target, std::ios::binary) << user_text;
                           fs::create_symlink(target, name);
                           user_files.push_back(target);
                           break;
                         }
                       }
                     }
                   }});
  // The first frame is what start() waits for.
  journey.start();
  journey.screenshot("1-started");
  EXPECT_EQ(journey.quit().exit_code, 0);
  for (const fs::path& target : user_files) EXPECT_EQ(read_all(target), user_text) << target;
  // The logs were written all the same, into regular files of the program's own.
  const fs::path logs = journey.home() / ".local/share/quillmar/DiagnosticLogs";
  for (const std::string log : {"app-events.log", "crash.log"}) {
    if (c.plant == Plant::huge_file) continue;  // a huge log is moved aside as any oversized log
    // The event log's writer writes into a pipe it finds (only that thread waits for it).
    if (c.plant == Plant::fifo && log == "app-events.log") continue;
    const auto status = fs::symlink_status(logs / log);
    EXPECT_EQ(status.type(), fs::file_type::regular) << log;
    EXPECT_NE(read_all(logs / log).find("event="), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, OwnFilesJourney,
                         ::testing::Values(PlantCase{"fifo", Plant::fifo}, PlantCase{"zero-link", Plant::zero_device_link},
                                           PlantCase{"huge", Plant::huge_file},
                                           PlantCase{"user-link", Plant::link_to_user_file}),
                         [](const ::testing::TestParamInfo<PlantCase>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// Every file and folder below the program's state folders that group or others may write,
// links not followed.
std::vector<std::string> writable_by_others(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::exists(root, ec)) return found;
  const auto check = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) found.push_back(path.string());
  };
  check(root);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    check(it->path());
  }
  return found;
}

TEST(OwnFilesUmaskJourney, AStartAtUmaskZeroLeavesNothingOfItsOwnWritableByOthers) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "own-files-umask", .library_assets = 0});
  // The journey itself writes the window's language into the user's configuration before
  // the start: that file and its folder are made here, at the usual umask, so that what the
  // walk finds is the window's own.
  const fs::path config = journey.home() / ".config/quillmar";
  fs::create_directories(config);
  fs::permissions(config, fs::perms::owner_all);
  std::ofstream(config / "user_settings.json") << "{}\n";
  fs::permissions(config / "user_settings.json", fs::perms::owner_read | fs::perms::owner_write);
  const mode_t before = ::umask(0);
  journey.start();
  journey.wait_for_text(english("素材列表为空"));
  journey.screenshot("1-started");
  const Exit exit = journey.quit();
  ::umask(before);
  EXPECT_EQ(exit.exit_code, 0);
  for (const char* folder : {".local/share/quillmar", ".config/quillmar", ".cache/quillmar"}) {
    const auto open = writable_by_others(journey.home() / folder);
    EXPECT_TRUE(open.empty()) << folder << ": " << ::testing::PrintToString(open);
  }
}

}  // namespace
}  // namespace quillmar::testing::journey
