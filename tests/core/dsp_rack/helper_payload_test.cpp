/*
 * Checks how a payload is handed to a helper: directly as the argument up to a length limit,
 * beyond it through a file named as "@path". The object made for a long text owns that file and
 * removes it at the end of its life.
 */
#include "core/dsp_rack/helper_payload.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace quillmar::dsp_rack_commands {
namespace {

namespace fs = std::filesystem;

TEST(HelperPayloadTest, AShortTextIsItsOwnArgumentALongOneAPrivateFileForItsLifetime) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "payload.b64";
  {
    // A text of exactly the limit still fits; one more character, as below, needs the file.
    auto inline_text = HelperPayloadArgument::make(std::string(HELPER_PAYLOAD_ARGUMENT_LIMIT, 'A'), file);
    ASSERT_TRUE(inline_text) << inline_text.error();
    EXPECT_EQ(inline_text->argument(), std::string(HELPER_PAYLOAD_ARGUMENT_LIMIT, 'A'));
    EXPECT_FALSE(fs::exists(file));
  }
  const std::string long_text(HELPER_PAYLOAD_ARGUMENT_LIMIT + 1, 'B');
  {
    auto in_file = HelperPayloadArgument::make(long_text, file);
    ASSERT_TRUE(in_file) << in_file.error();
    EXPECT_EQ(in_file->argument(), "@" + file.string());
    EXPECT_EQ(testing::read_file(file), long_text);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Ownership moves along, so the file must survive the move and go only when the block ends.
    HelperPayloadArgument moved = std::move(*in_file);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(HelperPayloadTest, AnExistingFileIsNeverTakenOverOrRemoved) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "taken";
  testing::write_file(file, "someone else's");
  // Over the limit, so a file is required and the taken path becomes an error.
  auto made = HelperPayloadArgument::make(std::string(HELPER_PAYLOAD_ARGUMENT_LIMIT + 1, 'C'), file);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "failed to create plug-in payload file: File exists");
  EXPECT_EQ(testing::read_file(file), "someone else's");
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
