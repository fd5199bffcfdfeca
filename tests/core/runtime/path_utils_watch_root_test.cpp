/*
 * Checks which folders are refused as watch roots for being too broad, and which are registered
 * automatically. A table of paths runs against two simulated user layouts built purely from
 * environment variables, so the results depend on names rather than on the disk. The later tests
 * use temporary folders where real files matter: a desktop configuration file, a home reached
 * through a symlink, and the program's own documents root. The environment has to be in place
 * before the functions under test are called, since they derive the user's folders from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::path_utils {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedEnv;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// The user bob, with the standard folders where each system keeps them. Nothing exists
// on disk, so the lists hold only the reported forms.
enum class Layout { Mac, Linux };

// Both layouts call the user bob, which some rows rely on: /media/bob/Sounds is broad, while
// /media/Sounds/SFX, just as deep but without the user's name, is not.
void use_layout(ScopedEnv& env, Layout layout) {
  // Cleared first so that values from the machine running the tests cannot leak in. The Linux
  // layout leaves them unset, so its rows for .local/share and .cache exercise the defaults
  // derived from HOME. XDG_CONFIG_HOME needs no clearing because both branches set it.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.unset(name);
  env.set("USER", "bob");
  if (layout == Layout::Mac) {
    env.set("HOME", "/Users/bob");
    env.set("XDG_CONFIG_HOME", "/Users/bob/Library/Preferences");
    env.set("XDG_DATA_HOME", "/Users/bob/Library/Application Support");
    env.set("XDG_CACHE_HOME", "/Users/bob/Library/Caches");
  } else {
    env.set("HOME", "/home/bob");
    env.set("XDG_CONFIG_HOME", "/home/bob/.config");
  }
}

struct Case {
  Layout layout;
  std::string path;
  // The answer expected from is_overly_broad_watch_root for this path under this layout.
  bool broad;
};

// Many rows come in pairs that mark a boundary. A mounted volume is broad but a folder inside it
// is not: /Volumes/Sounds against /Volumes/Sounds/SFX. Downloads is broad in anyone's home, yet
// Music only in the current user's, so /home/alice/Downloads is true and /home/alice/Music false.
// Two leading slashes name a network share, three do not: //server is broad, ///server is not.
// When adding a row, add its neighbour on the other side of the limit too.
const Case kOverlyBroadCases[] = {
    // Paths of macOS and Windows, with the user's folders laid out as on macOS.
    {Layout::Mac, "", true},
    {Layout::Mac, "/", true},
    {Layout::Mac, "///", true},
    {Layout::Mac, "/Volumes", true},
    {Layout::Mac, "/Volumes/Sounds", true},
    {Layout::Mac, "/Volumes/Sounds/SFX", false},
    {Layout::Mac, "C:", true},
    {Layout::Mac, "C:\\", true},
    {Layout::Mac, "C:/Windows", true},
    {Layout::Mac, "c:/PROGRAM FILES", true},
    {Layout::Mac, "C:/Program Files (x86)", true},
    {Layout::Mac, "C:/ProgramData", true},
    {Layout::Mac, "C:\\Users\\bob", true},
    {Layout::Mac, "\\\\?\\C:\\Users", true},
    {Layout::Mac, "D:/Sounds", false},
    {Layout::Mac, "/Users", true},
    {Layout::Mac, "/Users/bob", true},
    {Layout::Mac, "/Users/bob/", true},
    {Layout::Mac, "/home/bob", true},
    {Layout::Mac, "/Users/bob/Sounds", false},
    {Layout::Mac, "/Users/bob/Library/Application Support", true},
    {Layout::Mac, "/Users/bob/Library/Caches", true},
    {Layout::Mac, "/Users/bob/Library", false},
    {Layout::Mac, "/Users/bob/Documents", true},
    {Layout::Mac, "/Users/bob/downloads", true},
    {Layout::Mac, "/Users/bob/\xe6\xa1\x8c\xe9\x9d\xa2", true},
    {Layout::Mac, "/Users/bob/\xe6\x88\x91\xe7\x9a\x84\xe6\x96\x87\xe6\xa1\xa3", true},
    {Layout::Mac, "/Users/bob/OneDrive", true},
    {Layout::Mac, "/Users/bob/OneDrive - Company", true},
    {Layout::Mac, "/Users/bob/OneDrive/Documents", true},
    {Layout::Mac, "/Users/alice/OneDrive - Company/Desktop", true},
    {Layout::Mac, "/Volumes/Disk/Users/bob/Desktop", true},
    {Layout::Mac, "C:/Users/bob/Downloads", true},
    {Layout::Mac, "/Users/bob/Documents/SFX", false},
    {Layout::Mac, "/Users/bob/Projects/Documents", false},
    {Layout::Mac, "//server", true},
    {Layout::Mac, "//server/share", true},
    {Layout::Mac, "\\\\server\\share", true},
    {Layout::Mac, "\\\\?\\UNC\\server\\share", true},
    {Layout::Mac, "//server/share/SFX", false},
    {Layout::Mac, "///server", false},
    {Layout::Mac, "/Users/bob/Music", true},
    {Layout::Mac, "/Users/bob/Pictures", true},
    {Layout::Mac, "/Users/alice/Music", false},
    {Layout::Mac, "/users/bob/music", false},
    // The Linux counterparts, with the user's folders where a Linux desktop keeps them.
    {Layout::Linux, "/home", true},
    {Layout::Linux, "/home/bob", true},
    {Layout::Linux, "/home/bob/", true},
    {Layout::Linux, "/home/alice", true},
    {Layout::Linux, "/home/bob/Sounds", false},
    {Layout::Linux, "/home/bob/Documents", true},
    {Layout::Linux, "/home/bob/Desktop", true},
    {Layout::Linux, "/home/bob/Downloads", true},
    {Layout::Linux, "/home/alice/Downloads", true},
    {Layout::Linux, "/home/bob/Documents/SFX", false},
    {Layout::Linux, "/home/bob/Music", true},
    {Layout::Linux, "/home/bob/Videos", true},
    {Layout::Linux, "/home/bob/Pictures", true},
    {Layout::Linux, "/home/alice/Music", false},
    {Layout::Linux, "/home/bob/.local/share", true},
    {Layout::Linux, "/home/bob/.cache", true},
    {Layout::Linux, "/home/bob/.local", false},
    {Layout::Linux, "/home/bob/.local/share/quillmar", true},
    {Layout::Linux, "/home/bob/Documents/Quillmar", true},
    {Layout::Linux, "/home/bob/Documents/Quillmar/Rec", false},
    {Layout::Linux, "/media", true},
    {Layout::Linux, "/media/bob", true},
    {Layout::Linux, "/media/bob/Sounds", true},
    {Layout::Linux, "/media/bob/Sounds/SFX", false},
    {Layout::Linux, "/media/cdrom", true},
    {Layout::Linux, "/media/Sounds/SFX", false},
    {Layout::Linux, "/run/media", true},
    {Layout::Linux, "/run/media/bob", true},
    {Layout::Linux, "/run/media/bob/Sounds", true},
    {Layout::Linux, "/run/media/bob/Sounds/SFX", false},
    {Layout::Linux, "/mnt", true},
    {Layout::Linux, "/mnt/library", true},
    {Layout::Linux, "/mnt/library/SFX", false},
    {Layout::Linux, "/", true},
    {Layout::Linux, "/etc", true},
    {Layout::Linux, "/usr", true},
    {Layout::Linux, "/var", true},
    {Layout::Linux, "/proc", true},
    {Layout::Linux, "/sys", true},
    {Layout::Linux, "/dev", true},
    {Layout::Linux, "/boot", true},
    {Layout::Linux, "/bin", true},
    {Layout::Linux, "/lib", true},
    {Layout::Linux, "/root", true},
    {Layout::Linux, "/tmp", true},
    {Layout::Linux, "/usr/share/sounds", false},
    {Layout::Linux, "/srv/sfx", false},
};

TEST(WatchRoot, OverlyBroadTable) {
  for (const auto& c : kOverlyBroadCases) {
    ScopedEnv env;
    use_layout(env, c.layout);
    // The layout is printed with the path because some paths, such as /home/bob, appear under
    // both.
    EXPECT_EQ(is_overly_broad_watch_root(c.path), c.broad)
        << (c.layout == Layout::Mac ? "mac: " : "linux: ") << c.path;
  }
}

TEST(WatchRoot, HomeNameHelpers) {
  struct NamesCase {
    std::vector<std::string> names;
    // True only when the components are exactly a home folder at the top of the file system or of
    // a drive, ignoring case: C:, USERS, bob passes.
    bool home;
    // The looser form accepts the same pair at the end of a longer path, so srv, home, bob passes
    // here and fails the strict check. Something after the user's name, as in Users, bob, Music,
    // fails both.
    bool looks_like_home;
  };
  const NamesCase cases[] = {
      {{"Users", "bob"}, true, true},
      {{"home", "bob"}, true, true},
      {{"C:", "USERS", "bob"}, true, true},
      {{"C:", "Windows", "bob"}, false, false},
      {{"Volumes", "Disk", "Users", "bob"}, false, true},
      {{"srv", "home", "bob"}, false, true},
      {{"Users"}, false, false},
      {{"Users", "bob", "Music"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_user_home_names(c.names, c.names.size()), c.home) << ::testing::PrintToString(c.names);
    EXPECT_EQ(looks_like_user_home_names(c.names, c.names.size()), c.looks_like_home)
        << ::testing::PrintToString(c.names);
  }
  // Only the first `count` components are considered.
  EXPECT_TRUE(is_user_home_names({"Users", "bob", "Music"}, 2));
}

TEST(WatchRoot, UserDirsAsTheDesktopReportsThem) {
  ScopedHome home;
  // One entry is relative to $HOME, which the reader of this file must expand itself, and the
  // other is an absolute path outside the home, so nothing but this entry makes it broad. Neither
  // folder is created.
  write_file(home.home() / ".config" / "user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/data/bob-downloads\"\n");
  EXPECT_TRUE(is_overly_broad_watch_root((home.home() / "Dokumente").native()));
  EXPECT_TRUE(is_overly_broad_watch_root("/data/bob-downloads"));
  // The Quillmar folder directly under the documents folder counts as broad too, and it follows
  // the documents folder to its configured place. A sibling such as SFX stays allowed.
  EXPECT_TRUE(is_overly_broad_watch_root((home.home() / "Dokumente" / "Quillmar").native()));
  EXPECT_FALSE(is_overly_broad_watch_root((home.home() / "Dokumente" / "SFX").native()));
}

TEST(WatchRoot, SensitiveFolderNamedByItsResolvedPath) {
  TempDir dir;
  const fs::path real = dir.path() / "real-home";
  // Music has to exist because fs::canonical fails on a missing path.
  fs::create_directories(real / "Music");
  const fs::path link = dir.path() / "home-link";
  fs::create_directory_symlink(real, link);
  ScopedEnv env;
  env.set("HOME", link.string());
  // Set along with HOME so that a configuration folder inherited from the real user cannot supply
  // other folders.
  env.set("XDG_CONFIG_HOME", (link / ".config").string());

  const auto list = known_sensitive_directories();
  EXPECT_NE(std::find(list.begin(), list.end(), link), list.end());
  // Path comparison is purely textual, so the link and its target are separate entries and both
  // must be listed. The target is canonicalised because the temporary folder may itself lie behind
  // a link.
  EXPECT_NE(std::find(list.begin(), list.end(), fs::canonical(real)), list.end());
  EXPECT_TRUE(is_overly_broad_watch_root(link.native()));
  EXPECT_TRUE(is_overly_broad_watch_root(fs::canonical(real).native()));
  EXPECT_TRUE(is_overly_broad_watch_root(fs::canonical(real / "Music").native()));
  // SFX does not exist, so only its parent is resolved and the name is appended afterwards.
  EXPECT_FALSE(is_overly_broad_watch_root((fs::canonical(real) / "SFX").native()));
}

TEST(WatchRoot, AutoRegistration) {
  ScopedHome home;
  // Asked for after ScopedHome is set up, since the folders created next would otherwise land
  // outside the temporary home.
  const fs::path documents_root = default_quillmar_documents_root();
  for (const char* name : {"Temp", "Rec", "Render", "Transfer"}) fs::create_directories(documents_root / name);
  TempDir other;
  const fs::path library = other.path() / "Sounds" / "SFX";
  fs::create_directories(library);
  const fs::path link_to_root = other.path() / "docs-link";
  fs::create_directory_symlink(documents_root, link_to_root);

  // Registration is refused for two separate reasons: the path lies inside the documents root,
  // even if not created yet, or it is too broad, like the home folder and /Volumes/Sounds. The
  // remaining paths register.
  const std::pair<fs::path, bool> cases[] = {
      {documents_root, false},
      {documents_root / "Temp", false},
      {documents_root / "Rec", false},
      {documents_root / "Render" / "not-yet-made", false},
      {link_to_root / "Transfer", false},  // inside the root through a link
      {library, true},
      {"/media/bob/Sounds/SFX-not-mounted", true},  // cannot be resolved now: still registers
      {home.home(), false},
      {"/Volumes/Sounds", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(should_auto_register_watch_root(path.native()), expected) << path;
}

}  // namespace
}  // namespace quillmar::path_utils
