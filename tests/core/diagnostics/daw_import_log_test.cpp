/*
 * Checks how import error texts are sorted into categories and how import events reach their own
 * log file. The log tests share one pattern: set up a ScopedHome, record an event, wait for the
 * asynchronous writer to flush, then look at the files. Reading before the flush could miss the
 * line.
 */
#include "core/diagnostics/daw_import_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::diagnostic_log_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::diagnostic_logs_folder;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::write_file;

// One text can hold several keywords, so the order of the checks decides. "permission denied,
// timed out" is a timeout although it also names a permission. Text without a known keyword, the
// empty text included, becomes backend_error.
TEST(DawImportErrorCategoryTest, FirstKeywordInOrderDecides) {
  struct Case {
    std::string error;
    std::string_view category;
  };
  const Case cases[] = {
      {"Operation Timed Out", "timeout"},
      {"request TIMEOUT after 30s", "timeout"},
      {"连接超时", "timeout"},  // "超时" is tested before "连接"
      {"permission denied, timed out", "timeout"},
      {"automation permission for Apple Events was denied", "permission"},
      {"没有自动化权限", "permission"},
      {"Pro Tools is not running", "daw_not_running"},
      {"Pro Tools 未运行", "daw_not_running"},
      {"Connection refused", "connection"},
      {"peer disconnected", "connection"},
      {"无法连接", "connection"},
      {"音频文件不存在", "source_file"},
      {"文件被占用", "source_file"},
      {"未知错误", "backend_error"},
      {"", "backend_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(daw_import_error_category(c.error), c.category) << c.error;
}

TEST(DawImportLogTest, EventsGoToTheDawImportLogOnlyInTheEventLineFormat) {
  ScopedHome home;
  record_daw_import_event("ptsl.import_failed", {{"error_kind", "timeout"}, {"operation_id", "op-7"}});
  ASSERT_TRUE(flush_async_log_writer(10s));

  std::string text = read_file(diagnostic_logs_folder() / DAW_IMPORT_LOG_FILE_NAME);
  // regex_match has to cover the whole file, so one event must give exactly one line. The
  // correlation_id repeats the operation_id field.
  const std::regex line(
      R"(ts=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ts_us=\d+ session_id="s-[0-9a-f]{32}" correlation_id="op-7" )"
      R"(pid=\d+ thread="[^"]*" level=error component="ptspot1" retryable=false event=ptspot1\.import_failed )"
      R"(error_kind="timeout" operation_id="op-7"\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_FALSE(fs::exists(diagnostic_logs_folder() / APP_EVENTS_LOG_FILE_NAME));
  auto recent = recent_app_events();
  ASSERT_FALSE(recent.empty());
  // The copy in memory has no line feed, so one is added before the comparison.
  EXPECT_EQ(recent.back() + "\n", text);
}

TEST(DawImportLogTest, LogIsMovedAsideAboveTwoMebibytes) {
  ScopedHome home;
  fs::path log = diagnostic_logs_folder() / DAW_IMPORT_LOG_FILE_NAME;
  fs::path rotated = diagnostic_logs_folder() / "daw-import.log.1";

  write_file(log, "");
  // The size is checked before the append. The first event finds the log at the limit and pushes
  // it past, and the second finds it too large and starts a new file.
  fs::resize_file(log, DAW_IMPORT_LOG_LIMIT_BYTES);  // exactly the limit: kept
  record_daw_import_event("daw.transfer_started", {});
  ASSERT_TRUE(flush_async_log_writer(10s));
  EXPECT_FALSE(fs::exists(rotated));
  EXPECT_GT(fs::file_size(log), DAW_IMPORT_LOG_LIMIT_BYTES);

  record_daw_import_event("daw.transfer_finished", {});
  ASSERT_TRUE(flush_async_log_writer(10s));
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_NE(read_file(rotated).find("event=daw.transfer_started"), std::string::npos);
  std::string fresh = read_file(log);
  EXPECT_TRUE(fresh.starts_with("ts=")) << fresh;
  EXPECT_NE(fresh.find("event=daw.transfer_finished"), std::string::npos);
  EXPECT_EQ(fresh.find("transfer_started"), std::string::npos);
}

TEST(DawImportLogTest, WithoutASupportRootTheEventIsDroppedSilently) {
  ScopedHome home;
  // Both variables must go, since either may lead to a support root.
  home.env().unset("HOME");
  home.env().unset("XDG_DATA_HOME");
  record_daw_import_event("daw.transfer_failed", {{"error_kind", "connection"}});
  // The flush still has to succeed when the event had no file to go to.
  ASSERT_TRUE(flush_async_log_writer(10s));
  for (const auto& recent : recent_app_events()) EXPECT_EQ(recent.find("daw.transfer_failed"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::diagnostic_log_commands
