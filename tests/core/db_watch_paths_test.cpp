/*
 * Pins the rules for cleaning watch folder paths and dropping repeats.
 */
#include "core/db/watch_paths.h"

#include <gtest/gtest.h>

namespace quillmar::db {
namespace {

TEST(DbWatchPaths, NormalizeRemovesTrailingSeparatorsOnly) {
  // A trailing space shields the slash before it, so that input stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"/Volumes/SFX/", "/Volumes/SFX"}, {"C:\\Sounds\\", "C:\\Sounds"}, {"/", ""},
      {"  \t", ""},                      {"/a/ ", "/a/ "},              {" /a//", " /a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_watch_path(input), expected) << input;
}

TEST(DbWatchPaths, UniqueKeepsFirstOccurrencesExactly) {
  // Once normalized, /a/ equals /a and is kept once; case still separates /A.
  EXPECT_EQ(unique_watch_paths({"/a/", "/a", "", "/b", "/A"}), (std::vector<std::string>{"/a", "/b", "/A"}));
}

}  // namespace
}  // namespace quillmar::db
