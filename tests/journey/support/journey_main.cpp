// The journeys' main: the test process itself keeps out of the real home folder as every
// test does (the windows it starts get homes of their own, see journey.h), also when the
// program is run by hand rather than by CTest. Its home is a folder of its own in the build
// tree's test home, removed as the program ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
  const std::filesystem::path homes = std::filesystem::path(QUILLMAR_JOURNEY_BUILD_DIR) / "test-home";
  std::filesystem::create_directories(homes);
  const quillmar::testing::TempDir home(homes);
  quillmar::testing::ScopedEnv env;
  for (const auto& [name, folder] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                     std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_STATE_HOME", ".local/state"},
                                     std::pair{"XDG_CACHE_HOME", ".cache"}}) {
    const std::filesystem::path path = home.path() / folder;
    std::filesystem::create_directories(path);
    env.set(name, path.string());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
