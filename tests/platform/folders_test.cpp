/*
 * Changes HOME, the XDG variables and TMPDIR inside a scoped home and checks which folder each
 * lookup settles on. The lookups follow the environment as it stands at each call, so a test can
 * set a variable and ask again at once. The user folders consult user-dirs.dirs before falling
 * back to a default name under the home folder.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedHome;
using quillmar::testing::write_file;

// An empty HOME counts as unset; taken as a path, it would turn every folder joined to it into a
// relative one.
TEST(Folders, HomeNeedsANonEmptyVariable) {
  ScopedHome home;
  EXPECT_EQ(home_dir(), home.home());
  home.env().set("HOME", "");
  EXPECT_EQ(home_dir(), std::nullopt);
  home.env().unset("HOME");
  EXPECT_EQ(home_dir(), std::nullopt);
}

TEST(Folders, XdgFoldersTakeAbsoluteVariablesElseTheHomeDefaults) {
  ScopedHome home;
  EXPECT_EQ(user_data_dir(), home.home() / ".local/share");
  home.env().set("XDG_DATA_HOME", "/srv/data");
  home.env().set("XDG_CONFIG_HOME", "relative/config");  // ignored: not absolute
  home.env().unset("XDG_STATE_HOME");
  home.env().set("XDG_CACHE_HOME", "");
  EXPECT_EQ(user_data_dir(), fs::path("/srv/data"));
  EXPECT_EQ(user_config_dir(), home.home() / ".config");
  EXPECT_EQ(user_state_dir(), home.home() / ".local/state");
  EXPECT_EQ(user_cache_dir(), home.home() / ".cache");

  // An absolute variable works without HOME. The config folder has only its ignored relative value
  // left, so it has no answer.
  home.env().unset("HOME");
  EXPECT_EQ(user_data_dir(), fs::path("/srv/data"));
  EXPECT_EQ(user_config_dir(), std::nullopt);
  EXPECT_EQ(user_state_dir(), std::nullopt);
}

// "$HOME" is expanded, leading spaces are allowed, and "$HOME/" yields the home folder without a
// trailing slash. A commented, relative or absent entry falls back to the default name.
TEST(Folders, UserDirsComeFromUserDirsDirs) {
  ScopedHome home;
  EXPECT_EQ(user_dir(UserDir::Documents), home.home() / "Documents");
  write_file(home.home() / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "#XDG_MUSIC_DIR=\"/commented/out\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
             "  XDG_DOWNLOAD_DIR=\"/data/downloads\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/\"\n"
             "XDG_PICTURES_DIR=\"relative\"\n");
  EXPECT_EQ(user_dir(UserDir::Documents), home.home() / "Dokumente");
  EXPECT_EQ(user_dir(UserDir::Downloads), fs::path("/data/downloads"));
  EXPECT_EQ(user_dir(UserDir::Desktop), home.home());
  EXPECT_EQ(user_dir(UserDir::Music), home.home() / "Music");
  EXPECT_EQ(user_dir(UserDir::Pictures), home.home() / "Pictures");
  EXPECT_EQ(user_dir(UserDir::Videos), home.home() / "Videos");

  // With both unset, neither the file's place nor the default under the home folder can be worked
  // out.
  home.env().unset("HOME");
  home.env().unset("XDG_CONFIG_HOME");
  EXPECT_EQ(user_dir(UserDir::Documents), std::nullopt);
}

TEST(Folders, TempDirIsAbsoluteTmpdirElseTmp) {
  ScopedHome home;
  home.env().set("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(temp_dir(), fs::path("/var/tmp/x"));
  // A relative TMPDIR is passed over like an unset one, as its meaning would shift with the
  // working folder.
  home.env().set("TMPDIR", "relative");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  home.env().unset("TMPDIR");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

}  // namespace
}  // namespace quillmar::platform
