/*
 * Checks the helpers that number and log database operations: ids come from one shared counter, an
 * event puts its id and action before the caller's fields, and the path refresh writes one line of
 * timings to stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gui/backend/database_operations.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(DatabaseOperationIds, SwitchesActionsAndSyncsDrawFromOneCounter) {
  const auto switch_id = next_database_operation_id();
  const auto action_id = next_database_operation_id();
  EXPECT_GE(switch_id, 1U);
  EXPECT_EQ(action_id, switch_id + 1);
  // The counter holds the last id handed out, not the next one.
  EXPECT_EQ(NEXT_DATABASE_OPERATION_ID.load(), action_id);
}

TEST(DatabaseNamedEvent, PutsTheIdAndTheActionBeforeTheGivenFields) {
  quillmar::testing::ScopedHome home;
  record_database_named_event("database.action.start", 42, "compact", {{"database_hash", "abc"}, {"step", "1"}});
  const auto events = quillmar::testing::app_events("database.action.start");
  ASSERT_EQ(events.size(), 1U);
  // ElementsAre checks order and number of fields, and the id 42 arrives as text.
  EXPECT_THAT(events[0], ElementsAre(Pair("operation_id", "42"), Pair("action", "compact"),
                                     Pair("database_hash", "abc"), Pair("step", "1")));
}

class DatabaseRefreshTest : public testing::BackendTest {};

TEST_F(DatabaseRefreshTest, ThePathDependentRefreshWritesItsTimings) {
  build();
  ::testing::internal::CaptureStderr();
  // Called after build() and inside the capture, so startup output is not searched.
  refresh_database_path_runtime_logged(backend().app(), *backend().core().db, *backend().core().path_resolver);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Other lines may surround the timings, but each value must be whole digits.
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"((^|\n)\[Quillmar\]\[gui\] database runtime refresh portable_ms=\d+ folder_watch_ms=\d+ total_ms=\d+\n)")))
      << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
}

}  // namespace
}  // namespace quillmar::backend
