/*
 * Checks the lines written to crash.log and app-events.log: startup and shutdown records, the
 * startup context and the records left by a panic. Ordinary records are written by the test
 * process itself under a temporary home. A panic ends its process, so it runs in a death-test
 * child that writes into the parent's home, and the parent then parses the last record out of
 * crash.log. The home must be in place before a log path is asked for, as the path is derived from
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/base/fatal_error.h"
#include "tests/support/test_env.h"

namespace quillmar::diagnostic_log_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::split_lines;
using quillmar::testing::write_file;

// A regular expression, not plain text; tests append their own escaped remainder and match the
// whole line.
const std::string kRecordPrefix = R"(ts=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z ts_us=\d+ session_id="s-[0-9a-f]{32}" pid=\d+)";

// ASSERT macros cannot be used in a function that returns a value, so a missing path is reported
// by EXPECT and replaced by an empty one.
fs::path crash_log() {
  auto path = crash_log_path();
  EXPECT_TRUE(path.has_value());
  return path.value_or(fs::path());
}

TEST(CrashLogTest, PathIsInTheDiagnosticLogsFolder) {
  ScopedHome home;
  EXPECT_EQ(crash_log(), home.home() / ".local/share/quillmar/DiagnosticLogs/crash.log");
}

TEST(CrashLogTest, StartupPhaseAndShutdownRecords) {
  struct Case {
    std::string label;
    std::function<void()> record;
    std::string rest;
  };
  // The rest field is a regular expression too, so its doubled backslashes stand for the single
  // one written before each inner quote. A line break in a phase becomes a space, which keeps the
  // record on one line.
  const Case cases[] = {
      {"phase", [] { record_startup_phase("setup_app_done"); },
       R"( level=info component=startup retryable=false event=startup\.setup_app_done)"},
      {"phase with a line break", [] { record_startup_phase("a\nb"); },
       R"( level=info component=startup retryable=false event=startup\.a b)"},
      {"normal exit", [] { record_shutdown_exit(0, "window closed"); },
       R"( level=info component=shutdown retryable=false event=shutdown\.exit code=0 reason="window closed")"},
      {"failure", [] { record_shutdown_exit(-1, R"(said "no")"); },
       R"( level=info component=shutdown retryable=false event=shutdown\.exit code=-1 reason="said \\"no\\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new home for each case leaves exactly one record in the file, which regex_match needs
    // because it compares the entire text.
    ScopedHome home;
    c.record();
    std::string text = read_file(crash_log());
    EXPECT_TRUE(std::regex_match(text, std::regex(kRecordPrefix + c.rest + "\n"))) << text;
    // Comparing the masked bits for equality also rejects extra rights: only the owner may read
    // and write.
    EXPECT_EQ(fs::status(crash_log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(CrashLogTest, InstallingTheHookMovesAnOversizedCrashLogAside) {
  ScopedHome home;
  fs::path log = crash_log();
  write_file(log, "");
  // Grows the file to 5 * 1,048,576 = 5,242,880 bytes without writing content; exactly this size
  // already counts as oversized.
  fs::resize_file(log, 5u << 20);
  ASSERT_TRUE(install_panic_hook().has_value());
  fs::path copy = log;
  copy += ".1";
  EXPECT_EQ(fs::file_size(copy), 5u << 20);
  EXPECT_FALSE(fs::exists(log));
  record_startup_phase("begin");
  EXPECT_TRUE(read_file(log).starts_with("ts="));
  EXPECT_NE(read_file(log).find(" event=startup.begin\n"), std::string::npos);
}

TEST(CrashLogTest, StartupContextDescribesTheProgramAndHashesTheDatabasePath) {
  ScopedHome home;
  fs::path database = home.home() / "Databases" / "Library.db";
  record_startup_context("6.1.9", std::nullopt);
  record_startup_context("6.1.9", database);
  // The context goes through the asynchronous writer, so the file is read only after a successful
  // flush.
  ASSERT_TRUE(flush_async_log_writer(10s));
  std::vector<std::string> lines;
  for (auto& line : split_lines(read_file(crash_log().parent_path() / "app-events.log"))) {
    if (line.find("event=startup.context") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#else
  const std::string arch = "aarch64";
#endif
  std::string fields = R"( level=info component="startup" retryable=false event=startup.context app_version="6.1.9" )"
                       R"(os="linux" arch=")" +
                       arch + R"(" database_hash=")";
  EXPECT_TRUE(lines[0].ends_with(fields + "unknown\" debug_build=\"false\"")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(fields + hash_sensitive_value(database.string()) + "\" debug_build=\"false\""))
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(database_hash="[0-9a-f]{16}")")));
}

// ---------------------------------------------------------------------------------------
// Panic records. The failing code runs in a death-test child, which re-runs the test body:
// the child keeps the parent's home, found through the environment it inherits.

constexpr const char* kChildHomeVariable = "QUILLMAR_TEST_PANIC_CHILD_HOME";
constexpr const char* kPanicNotice = "crash details were written to the diagnostic log";

class PanicTestHome {
 public:
  PanicTestHome() {
    // In the child the marker is already set, so home_ stays empty and the inherited home is used;
    // a second temporary home would hide the child's record from the parent.
    if (std::getenv(kChildHomeVariable) != nullptr) return;
    home_.emplace();
    home_->env().set(kChildHomeVariable, home_->home().string());
  }

 private:
  std::optional<ScopedHome> home_;
};

// Must name the line of the fatal_error call, two below this one; a line inserted between them
// breaks the location check.
constexpr unsigned kFailLine = __LINE__ + 2;
[[noreturn]] void fail_with(std::string_view message) {
  fatal_error(message);
}

struct PanicRecord {
  std::string header;
  std::vector<std::string> recent;
  std::vector<std::string> backtrace;
  // Stays false if the end marker is never read, which exposes a record cut short.
  bool closed = false;
};

// The last panic record of crash.log.
std::optional<PanicRecord> last_panic_record() {
  auto lines = split_lines(read_file(crash_log()));
  std::optional<PanicRecord> record;
  enum { None, Recent, Backtrace } section = None;
  for (const auto& line : lines) {
    if (line.find(" event=panic ") != std::string::npos) {
      // Each header starts over and drops what was collected, so the last record wins; lines ahead
      // of the first header are skipped.
      record.emplace();
      record->header = line;
      section = None;
    } else if (!record) {
      continue;
    } else if (line == "recent_events:") {
      section = Recent;
    } else if (line == "backtrace:") {
      section = Backtrace;
    } else if (line == "--- end panic ---") {
      record->closed = true;
      section = None;
    } else if (section == Recent) {
      record->recent.push_back(line);
    } else if (section == Backtrace) {
      record->backtrace.push_back(line);
    }
  }
  return record;
}

TEST(CrashLogDeathTest, PanicRecordNamesThreadLocationPayloadRecentEventsAndBacktrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PanicTestHome home;
  EXPECT_DEATH(
      {
        for (int i = 0; i < 40; ++i) record_app_event("crash_check.step", {{"n", std::to_string(i)}});
        ASSERT_TRUE(install_panic_hook().has_value());
        fail_with("state missing\nfor PTSL");
      },
      kPanicNotice);

  auto record = last_panic_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(std::regex_match(
      record->header,
      std::regex(kRecordPrefix + R"( level=error component=crash retryable=false event=panic thread="main" )" +
                 R"(location="[^"]*crash_log_test\.cpp:)" + std::to_string(kFailLine) +
                 R"(" payload="state missing for ptspot1")")))
      << record->header;
  // Events 0 to 39 go in and the oldest one kept is 8, so the checks below expect a capacity of 39
  // - 8 + 1 = 32, listed oldest first.
  ASSERT_EQ(record->recent.size(), RECENT_APP_EVENTS_CAPACITY);
  EXPECT_TRUE(record->recent.front().ends_with("event=crash_check.step n=\"8\"")) << record->recent.front();
  EXPECT_TRUE(record->recent.back().ends_with("event=crash_check.step n=\"39\"")) << record->recent.back();
  EXPECT_FALSE(record->backtrace.empty());
  EXPECT_TRUE(record->closed);
}

TEST(CrashLogDeathTest, PanicInAnUnnamedThreadBeforeAnyEvent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PanicTestHome home;
  struct Case {
    std::string label;
    std::function<void()> fail;
    std::string payload;
  };
  const Case cases[] = {
      {"no message", [] { fatal_error_without_message(); }, "non-string panic payload"},
      {"exception escaping the thread", [] { throw std::runtime_error("worker\nstopped"); }, "worker stopped"},
  };
  // The child repeats this loop up to its own case, skipping the earlier death test but still
  // running the checks after it. Those find the earlier record only because the home is shared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DEATH(
        {
          ASSERT_TRUE(install_panic_hook().has_value());
          std::thread(c.fail).join();
        },
        kPanicNotice);
    auto record = last_panic_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_NE(record->header.find(" event=panic thread=\"unnamed\" location="), std::string::npos) << record->header;
    EXPECT_TRUE(record->header.ends_with(" payload=\"" + c.payload + "\"")) << record->header;
    // With no event recorded, the section holds the single word none instead of being empty.
    EXPECT_EQ(record->recent, std::vector<std::string>{"none"});
    EXPECT_FALSE(record->backtrace.empty());
    EXPECT_TRUE(record->closed);
  }
}

}  // namespace
}  // namespace quillmar::diagnostic_log_commands
