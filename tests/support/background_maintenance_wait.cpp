// Opening, creating or switching a library starts a detached maintenance pass. A test
// program waits for the passes still running before it exits, so none runs on while the
// process tears down (or writes into a folder a test has already removed).
#include <gtest/gtest.h>

#include <chrono>

#include "core/db/maintenance.h"

namespace {

class WaitForBackgroundMaintenance : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(quillmar::db::wait_for_background_database_maintenance(std::chrono::minutes(2)))
        << "a background maintenance pass was still running at exit";
  }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new WaitForBackgroundMaintenance);

}  // namespace
