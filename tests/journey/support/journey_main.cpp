// The journeys' main: the test process itself keeps out of the real home folder as every
// test does (the windows it starts get homes of their own, see journey.h), also when the
// program is run by hand rather than by CTest.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const std::filesystem::path home = std::filesystem::path(QUILLMAR_JOURNEY_BUILD_DIR) / "test-home";
  for (const auto& [name, folder] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                     std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_STATE_HOME", ".local/state"},
                                     std::pair{"XDG_CACHE_HOME", ".cache"}}) {
    const std::filesystem::path path = home / folder;
    std::filesystem::create_directories(path);
    ::setenv(name, path.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
