// What reaches the desktop's opener: web and mail links and existing files and folders,
// each as one argument; everything else refused before anything starts.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder holding a plain file, whose name contains a space, and an
// executable script.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(document_, "notes");
    testing::write_file(program_, "#!/bin/sh\necho run\n");
    fs::permissions(program_, fs::perms::owner_all);
  }

  // Declared before the two paths because members are initialized in declaration order and both
  // are built from it.
  testing::TempDir dir_;
  fs::path document_ = dir_.path() / "read me.txt";
  fs::path program_ = dir_.path() / "tool.sh";
};

// Spaces, "&" and "$(reboot)" must come through untouched, since each target fills one element of
// the argument vector and needs no quoting. The scheme is matched without regard to case, yet
// "HTTP" keeps its spelling.
TEST_F(OpenerTest, HandsLinksAndExistingPathsOnAsOneArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.org/a b?c=d&e=f", "https://example.org/a b?c=d&e=f"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"mailto:sounds@example.org?subject=$(reboot)", "mailto:sounds@example.org?subject=$(reboot)"},
      {document_.native(), document_.native()},
      {dir_.path().native(), dir_.path().native()},
  };
  for (const auto& [target, argument] : cases) {
    auto command = opener_command(target);
    ASSERT_TRUE(command) << target << ": " << command.error();
    EXPECT_EQ(*command, (std::vector<std::string>{"xdg-open", argument})) << target;
  }
}

TEST_F(OpenerTest, RefusesWhatCouldRunAProgramOrReadAsAnOption) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"file://" + program_.native(), OPEN_REFUSED_SCHEME},
      {"file:///bin/sh", OPEN_REFUSED_SCHEME},
      {"file://" + document_.native(), OPEN_REFUSED_SCHEME},
      {"javascript:alert(1)", OPEN_REFUSED_SCHEME},
      {"JavaScript:alert(1)", OPEN_REFUSED_SCHEME},
      {"smb://server/share", OPEN_REFUSED_SCHEME},
      {"-e", OPEN_REFUSED_OPTION},
      {"--help", OPEN_REFUSED_OPTION},
      {"-https://example.org", OPEN_REFUSED_OPTION},
      {(dir_.path() / "missing.wav").native(), OPEN_REFUSED_MISSING},
      {"relative/missing.wav", OPEN_REFUSED_MISSING},
      {"C:/Sounds/rain.wav", OPEN_REFUSED_MISSING},
      {"http:", OPEN_REFUSED_INCOMPLETE},
      {"https://", OPEN_REFUSED_INCOMPLETE},
      {"https:///etc/passwd", OPEN_REFUSED_INCOMPLETE},
      {"mailto:", OPEN_REFUSED_INCOMPLETE},
      {"https://example.org/\nfile:///bin/sh", OPEN_REFUSED_CONTROL},
      {document_.native() + "\t", OPEN_REFUSED_CONTROL},
  };
  for (const auto& [target, refusal] : cases) {
    auto command = opener_command(target);
    ASSERT_FALSE(command) << target << " was handed on";
    EXPECT_EQ(command.error(), refusal) << target;
  }
}

TEST_F(OpenerTest, AnExistingFileWhoseNameLooksLikeALinkIsOpenedAsAFile) {
  // Relative to the working folder, so passed on absolute: the opener must not read
  // "take:2.wav" as a link of the scheme "take".
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  testing::write_file(dir_.path() / "take:2.wav", "RIFF");
  auto command = opener_command("take:2.wav");
  // The working folder belongs to the whole process, so it is put back before the assertion, which
  // leaves the test on failure and would otherwise strand later tests in the temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(*command, (std::vector<std::string>{"xdg-open", (dir_.path() / "take:2.wav").native()}));
}

// The recording launcher stands where a process would be started. After one accepted and one
// refused link it holds a single argument vector, which shows that the refusal came before any
// launch.
TEST_F(OpenerTest, StartsTheLauncherOnlyForWhatItHandsOn) {
  std::vector<std::vector<std::string>> started;
  Launcher record = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return Result<void>();
  };
  EXPECT_TRUE(open_external("https://example.org", record));
  auto refused = open_external("javascript:alert(1)", record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), OPEN_REFUSED_SCHEME);
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.org"}}));

  // A launcher's own error is passed back word for word, so the caller sees why the start failed.
  auto failed = open_external("https://example.org", [](const std::vector<std::string>&) -> Result<void> {
    return err("failed to start process: No such file or directory");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to start process: No such file or directory");
}

}  // namespace
}  // namespace quillmar::platform
