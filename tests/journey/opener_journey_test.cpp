// Open File Location where the desktop's opener starts and then fails (an xdg-open that
// finds no handler, stood in for by a script on the window's PATH): the notice line says
// that the location could not be opened, with the opener's exit code and its last words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/user_text.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

namespace fs = std::filesystem;

TEST(OpenerJourney, AnOpenerThatFailsAfterItStartedIsSaidWithItsCause) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::string name = "opener-fails";
  const fs::path bin = Journey::home_of(name) / "bin";
  Journey journey({.name = name, .library_assets = 0, .sounds = {{.path = "Door.wav", .seconds = 0.5}},
                   .import_sounds = true,
                   .prepare = [](const fs::path& home) {
                     fs::create_directories(home / "bin");
                     const fs::path opener = home / "bin" / "xdg-open";
                     std::ofstream(opener, std::ios::binary)
                         << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
                     fs::permissions(opener, fs::perms::owner_all, fs::perm_options::replace);
                   },
                   .env = {{"PATH", bin.string() + ":/usr/bin:/bin"}}});
  journey.start();
  const FrameDump& listed = journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door.wav"); });
  journey.click(list_row_target(listed, "Door.wav"), 3);
  journey.click(Target(english("打开文件位置")).in_window("##ctxmenu-overlay"));
  const std::string said = user_text::fill(
      english("✕ 无法打开文件位置：{}"),
      {user_text::fill(english("{} 以代码 {} 退出：{}"), {"xdg-open", "3", "xdg-open: no method available for opening"})});
  journey.wait_until("the opener's failure on the notice line: " + said,
                     [&](const FrameDump& f) { return notice_line(f).find(said) != std::string::npos; });
  journey.screenshot("1-said");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
