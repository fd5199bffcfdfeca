/*
 * Checks that the translation query answers false when the fake variable is unset or "0", and that
 * "1" turns it true only where QUILLMAR_TEST_HOOKS is defined; other builds ignore the variable.
 */
#include "platform/process_translation.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

TEST(ProcessTranslationTest, LinuxRunsNativelyAndTheTestHookFakeAnswersTranslated) {
  testing::ScopedEnv env;
  env.unset(PROCESS_TRANSLATED_FAKE_ENV);
  EXPECT_FALSE(process_is_rosetta_translated());
  env.set(PROCESS_TRANSLATED_FAKE_ENV, "0");
  EXPECT_FALSE(process_is_rosetta_translated());
  env.set(PROCESS_TRANSLATED_FAKE_ENV, "1");
#ifdef QUILLMAR_TEST_HOOKS
  EXPECT_TRUE(process_is_rosetta_translated());
#else
  EXPECT_FALSE(process_is_rosetta_translated());
#endif
}

}  // namespace
}  // namespace quillmar::platform
