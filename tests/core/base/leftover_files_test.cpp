#include "core/base/leftover_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/test_env.h"

namespace quillmar::leftover_files {
namespace {

TEST(LeftoverFiles, ProcessIdsAreDigitsOnly) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"4321", 4321}, {"0", 0},        {"007", 7},          {"", std::nullopt}, {"+7", std::nullopt},
      {"-7", std::nullopt}, {" 7", std::nullopt}, {"7a", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(parse_pid(text), pid) << text;
}

// Only an id that certainly names no process counts as ended; anything doubtful runs.
TEST(LeftoverFiles, OnlyAReapedChildHasEnded) {
  EXPECT_FALSE(process_is_running(quillmar::testing::ended_process_id()));
  EXPECT_TRUE(process_is_running(::getpid()));
  EXPECT_TRUE(process_is_running(1));
  EXPECT_TRUE(process_is_running(0));
  EXPECT_TRUE(process_is_running(-5));
  EXPECT_TRUE(process_is_running(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace quillmar::leftover_files
