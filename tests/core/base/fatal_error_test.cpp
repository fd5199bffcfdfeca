#include "core/base/fatal_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace quillmar {
namespace {

void install_printing_hook() {
  set_fatal_error_hook([](const FatalErrorInfo& info) {
    std::fprintf(stderr, "hook:%s:%s\n", info.message.value_or("<none>").c_str(),
                 info.line > 0 ? "has-line" : "no-line");
  });
}

TEST(FatalErrorDeathTest, RunsTheHookThenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_printing_hook();
        fatal_error("requested state type not managed");
      },
      "hook:requested state type not managed:has-line");
  EXPECT_DEATH(
      {
        install_printing_hook();
        fatal_error_without_message();
      },
      "hook:<none>");
}

TEST(FatalErrorDeathTest, ExceptionEscapingAThreadGoesThroughTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_printing_hook();
        route_terminate_through_fatal_error();
        std::thread([] { throw std::runtime_error("worker blew up"); }).join();
      },
      "hook:worker blew up");
}

}  // namespace
}  // namespace quillmar
