#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/runtime/watch_paths.h"

namespace quillmar::db {
namespace {

TEST(DbWatchPaths, NormalizeRemovesTrailingSeparatorsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Volumes/SFX/", "/Volumes/SFX"},
      {"C:\\Sounds\\", "C:\\Sounds"},
      {"/", ""},
      {"  \t", ""},
      {"/a/ ", "/a/ "},
      {" /a//", " /a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_watch_path(input), expected) << input;
}

TEST(DbWatchPaths, UniqueKeepsFirstOccurrencesExactly) {
  EXPECT_EQ(unique_watch_paths({"/a/", "/a", "", "/b", "/A"}), (std::vector<std::string>{"/a", "/b", "/A"}));
}

}  // namespace
}  // namespace quillmar::db

namespace quillmar::db {
namespace {

struct WatchRootCase {
  const char* asset_path;
  const char* relative_path;
  std::optional<std::string> expected;
};

TEST(DbWatchPaths, WatchRootFromAssetPath) {
  const WatchRootCase cases[] = {
      // macOS volumes: the volume folder for a file directly in it, else its first-level folder.
      {"/Volumes/SFX/Foley/Steps/a.wav", "", "/Volumes/SFX/Foley"},
      {"/Volumes/SFX/a.wav", "", "/Volumes/SFX"},
      {"/Volumes/SFX", "", "/Volumes/SFX"},
      {"/volumes/SFX/Foley/a.wav", "", "/volumes/SFX/Foley"},             // not the mount folder: parent rule
      {"/Volumes/SFX/Foley/a.wav", "Foley/a.wav", "/Volumes/SFX/Foley"},  // the volume rule comes first
      // The same kinds of layout on Linux: removable mounts ...
      {"/media/me/SFX/Foley/Steps/a.wav", "", "/media/me/SFX/Foley"},
      {"/media/me/SFX/a.wav", "", "/media/me/SFX"},
      {"/run/media/me/SFX/Foley/Steps/a.wav", "", "/run/media/me/SFX/Foley"},
      {"/run/media/me/SFX/a.wav", "", "/run/media/me/SFX"},
      {"/mnt/SFX/Foley/Steps/a.wav", "", "/mnt/SFX/Foley"},
      {"/mnt/SFX/a.wav", "", "/mnt/SFX"},
      {"/mnt/a.wav", "", "/mnt"},              // a file in the mount folder itself
      {"/media/usb/a.wav", "", "/media/usb"},  // too short for /media/<user>/<volume>
      {"/run/user/1000/a.wav", "", "/run/user/1000"},
      // ... and home folders, like /Users/<name>.
      {"/Users/me/Lib/Foley/a.wav", "", "/Users/me/Lib/Foley"},
      {"/home/me/Lib/Foley/a.wav", "", "/home/me/Lib/Foley"},
      {"/Users/me/Lib/Foley/a.wav", "Foley/a.wav", "/Users/me/Lib"},
      {"/home/me/Lib/Foley/a.wav", " \\Foley\\a.wav/ ", "/home/me/Lib"},
      {"/home/me/a.wav", "home/me/a.wav", "/home/me"},                    // the whole path is no library root
      {"/home/me/Lib/Foley/a.wav", "foley/a.wav", "/home/me/Lib/Foley"},  // case matters
      // Network shares and drives, unless too broad to watch.
      {"//nas/share/Foley/a.wav", "", "//nas/share/Foley"},
      {"//nas/share/a.wav", "", "//nas/share"},
      {"\\\\nas\\share\\Foley\\Steps\\a.wav", "", "//nas/share/Foley"},
      {"//?/UNC/nas/share/Foley/a.wav", "", "//nas/share/Foley"},
      {"///nas/share/Foley/a.wav", "", "///nas/share/Foley"},
      {"C:/Sounds/Foley/a.wav", "", "C:/Sounds"},
      {"C:\\Sounds\\Foley\\a.wav", "", "C:/Sounds"},
      {"C:/Users/me/a.wav", "", "C:/Users/me"},
      {"c:/program files/Lib/a.wav", "", "c:/program files/Lib"},
      // The parent folder.
      {"/a.wav", "", "/"},
      {"a.wav", "", std::nullopt},
      {"Lib/a.wav", "", "Lib"},
      {"  ", "", std::nullopt},
      {"/", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watch_root_path_from_asset_path(c.asset_path, c.relative_path), c.expected)
        << c.asset_path << " | " << c.relative_path;
  }
}

}  // namespace
}  // namespace quillmar::db
