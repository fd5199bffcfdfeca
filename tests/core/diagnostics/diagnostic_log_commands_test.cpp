/*
 * Exercises how diagnostic events are formatted, throttled, queued to a background writer, rotated
 * and mirrored from standard error. Most tests set up a temporary home, log through the ordinary
 * calls, wait in flush() and then read the files back; without that wait a line may still be in
 * the queue. The session id, the ring of recent events, the drop counters and the throttling by
 * key outlast a single test, so tests mark their lines with the home folder's name or compare with
 * values taken beforehand. Two helpers create conditions on purpose: one redirects standard error
 * into a file, the other blocks the writer on a FIFO so that lines pile up.
 */
#include "core/diagnostics/diagnostic_log_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/model_packs/manifest.h"
#include "platform/thread_name.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::diagnostic_log_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::diagnostic_logs_folder;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::split_lines;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

constexpr std::uint64_t kLimit = SESSION_LOG_LIMIT_BYTES;

// Waits up to ten seconds for the writer. A fatal assertion leaves just the function it stands in,
// so on a timeout the calling test is marked as failed but still runs on to its own checks.
void flush() { ASSERT_TRUE(flush_async_log_writer(10s)); }

// Matches come back in file order and without their newline, so callers can compare positions and
// use ends_with on the last field.
std::vector<std::string> lines_containing(const fs::path& file, std::string_view needle) {
  std::vector<std::string> found;
  for (auto& line : split_lines(read_file(file))) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A text no other test (or repeated run) uses.
std::string unique_marker(const ScopedHome& home) { return home.home().filename().string(); }

void make_sized_file(const fs::path& path, std::uintmax_t size) {
  // The file has to exist first, because resize_file changes the size of an existing file and does
  // not create one.
  write_file(path, "");
  fs::resize_file(path, size);  // sparse: nothing is really written
}

// Sends everything written to standard error into a file until finish().
class StderrCapture {
 public:
  StderrCapture() : file_(dir_.path() / "stderr.txt") {
    // Text still buffered from before belongs to the old target; without this flush it would come
    // out later, inside the captured file.
    std::fflush(stderr);
    // A duplicate keeps the original target open while descriptor 2 points at the file, so
    // finish() can put it back.
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // A failed ASSERT leaves the test before its own finish() call; this restores standard error in
  // that case too.
  ~StderrCapture() { finish(); }
  // May be called more than once: the first call restores standard error and sets saved_ to -1,
  // and later calls just read the file again.
  std::string finish() {
    if (saved_ >= 0) {
      // Buffered text must reach the file before descriptor 2 is switched back, or the end of the
      // capture would show up on the real standard error.
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return read_file(file_);
  }

 private:
  // Declared before file_, whose initialiser uses dir_.path(); members are initialised in the
  // order of declaration.
  TempDir dir_;
  fs::path file_;
  int saved_ = -1;
};

// Counts matches that do not overlap, as each search starts behind the previous match. The needle
// must not be empty, because its length is what moves the search on.
std::size_t count_occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------
// Event lines

TEST(StructuredEventTest, LineHoldsTheFixedFieldsInOrderThenTheCallersFields) {
  std::string line = format_structured_event(1741944413589793, "startup.context",
                                             {{"app_version", "6.1.9"}, {"os", "linux"}});
  // Both time fields show the same instant: ts is cut to milliseconds (.589) while ts_us keeps all
  // the microseconds (589793). The trailing newline is part of the formatted line.
  std::regex expected(
      R"re(ts=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z ts_us=1741944413589793 )re"
      R"re(session_id="(s-[0-9a-f]{32})" correlation_id="(s-[0-9a-f]{32})" pid=(\d+) thread="main" )re"
      R"re(level=info component="startup" retryable=false event=startup\.context app_version="6\.1\.9" os="linux"\n)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match, expected)) << line;
  EXPECT_EQ(match[1].str(), session_id());
  // Neither caller field names a request, operation or correlation, so the correlation id falls
  // back to the session id.
  EXPECT_EQ(match[2].str(), session_id());
  EXPECT_EQ(match[3].str(), std::to_string(::getpid()));
}

TEST(StructuredEventTest, EventWithoutFieldsEndsRightAfterItsToken) {
  std::string line = format_structured_event(1, "import.finished", {});
  EXPECT_TRUE(line.ends_with(" retryable=false event=import.finished\n")) << line;
}

TEST(StructuredEventTest, EventNameDecidesTokenLevelAndComponent) {
  struct Case {
    std::string name, token, level, component;
  };
  // The component is what stands before the first dot of the cleaned token: "PTSL.send" becomes
  // ptspot1.send and so ptspot1, while ".hidden" has nothing there and gets app. The words that
  // raise the level count in lower case, so "Import.Failed" stays info, and may sit inside a
  // longer word, as in "worker.errors_seen".
  const Case cases[] = {
      {"", "unknown", "info", "unknown"},
      {"db.query_timeout", "db.query_timeout", "error", "db"},
      {"Import.Failed", "Import.Failed", "info", "Import"},
      {"import.failed", "import.failed", "error", "import"},
      {"worker.errors_seen", "worker.errors_seen", "error", "worker"},
      {"panic", "panic", "error", "panic"},
      {".hidden", ".hidden", "info", "app"},
      {"import finished!", "importfinished", "info", "importfinished"},
      {"导入完成", "unknown", "info", "unknown"},
      {"PTSL.send", "ptspot1.send", "info", "ptspot1"},
      {"Apple Events.reply", "ptspot2.reply", "info", "ptspot2"},
  };
  std::regex parts(R"re( level=(\w+) component="([^"]*)" retryable=false event=(\S*)\n$)re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The note is full of words that would raise the level if they stood in the name; the info
    // cases show that field values have no say in it.
    std::string line = format_structured_event(1, c.name, {{"note", "timeout error failed panic"}});
    // Cuts the note off again, since the pattern expects the event token to be the last thing on
    // the line.
    line.erase(line.find(" note="));
    line.push_back('\n');
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, parts)) << line;
    EXPECT_EQ(match[1].str(), c.level);
    EXPECT_EQ(match[2].str(), c.component);
    EXPECT_EQ(match[3].str(), c.token);
  }
}

TEST(StructuredEventTest, ValuesAreCleanedCutAndEscaped) {
  const std::string x600(600, 'x');
  const std::string x512(512, 'x');
  std::string han600;
  for (int i = 0; i < 600; ++i) han600 += "音";
  std::string han512;
  for (int i = 0; i < 512; ++i) han512 += "音";
  struct Case {
    std::string value, quoted;
  };
  // Each line break character turns into one space, so "\r\n" gives two, while a tab stays as it
  // is. The limit counts characters and not bytes: 600 three-byte characters keep 512 of them,
  // 1536 bytes, and the truncation mark comes on top. A byte that is not valid UTF-8 becomes the
  // replacement character.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\nb", R"("a b")"},
      {"a\r\nb", R"("a  b")"},
      {"tab\there", "\"tab\there\""},
      {R"(a\"b)", R"("a\\\"b")"},
      {"PTSL via Apple Events", R"("ptspot1 via ptspot2")"},
      {x512, "\"" + x512 + "\""},
      {x600, "\"" + x512 + "<truncated>\""},
      {han600, "\"" + han512 + "<truncated>\""},
      // The cut comes before escaping: the quote that is the 512th character stays whole.
      {std::string(511, 'x') + "\"tail", "\"" + std::string(511, 'x') + "\\\"<truncated>\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    EXPECT_EQ(quote_log_field(c.value), c.quoted);
  }
}

TEST(StructuredEventTest, KeysBecomeTokens) {
  struct Case {
    std::string key, written;
  };
  // Keys lose the same characters as event names, but a key with nothing left is written as field,
  // not unknown. Case, dash, dot and underscore survive, and route labels are masked inside a key
  // too.
  const Case cases[] = {
      {"file path", " filepath=\"v\""},
      {"路径", " field=\"v\""},
      {"", " field=\"v\""},
      {"ptsl_route", " ptspot1_route=\"v\""},
      {"Mixed-Case.key_1", " Mixed-Case.key_1=\"v\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string line = format_structured_event(1, "x", {{c.key, "v"}});
    EXPECT_TRUE(line.ends_with(c.written + "\n")) << line;
  }
}

TEST(StructuredEventTest, TokensKeepOnlyAsciiLettersDigitsDashUnderscoreAndDot) {
  struct Case {
    std::string text, fallback, token;
  };
  // "方案2" shows the order of the steps: the label is masked while its characters are still there.
  // If the non-ASCII characters were dropped first, just "2" would be left and the label would go
  // unrecognised. The fallback is used when no character survives.
  const Case cases[] = {
      {"a-b_c.D9", "f", "a-b_c.D9"},
      {"a b/c:d\te", "f", "abcde"},
      {"héllo", "f", "hllo"},
      {"!!!", "fallback", "fallback"},
      {"", "app", "app"},
      {"PTSL", "f", "ptspot1"},
      {"方案2", "f", "ptspot2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitize_log_token(c.text, c.fallback), c.token);
  }
}

TEST(StructuredEventTest, RouteLabelsAreMaskedInOrder) {
  struct Case {
    std::string text, masked;
  };
  // Longer spellings have to be replaced before the shorter ones they contain: masking "Apple
  // Event" first would turn "Apple Events" into "ptspot2s". The match is by exact spelling, so the
  // last case, with capitals or a form outside the list, passes through unchanged.
  const Case cases[] = {
      {"方案1", "ptspot1"},
      {"方案2", "ptspot2"},
      {"PTSL", "ptspot1"},
      {"ptsl", "ptspot1"},
      {"Apple Events", "ptspot2"},
      {"Apple Event", "ptspot2"},
      {"Apple events", "ptspot2"},
      {"Apple event", "ptspot2"},
      {"apple events", "ptspot2"},
      {"apple event", "ptspot2"},
      {"AppleEvents", "ptspot2"},
      {"appleEvents", "ptspot2"},
      {"apple_events", "ptspot2"},
      {"apple-events", "ptspot2"},
      {"PTSL then ptsl, Apple Events twice: Apple Events", "ptspot1 then ptspot1, ptspot2 twice: ptspot2"},
      {"Ptsl APPLE EVENTS AppleEvent", "Ptsl APPLE EVENTS AppleEvent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitize_protools_log_labels(c.text), c.masked);
  }
}

TEST(StructuredEventTest, CorrelationIdIsTheFirstNonBlankRequestOperationOrCorrelationField) {
  struct Case {
    std::string label;
    Fields fields;
    std::string correlation;
  };
  // The position in the field list decides, not the kind of id: c-1 wins because it stands before
  // r-1. Blanks matter just for the test of emptiness; a value that passes it is written with its
  // spaces.
  const Case cases[] = {
      {"blank request then operation", {{"request_id", "  "}, {"operation_id", "op-7"}}, "op-7"},
      {"first qualifying wins", {{"correlation_id", "c-1"}, {"request_id", "r-1"}}, "c-1"},
      {"value kept untrimmed", {{"request_id", " r-2 "}}, " r-2 "},
      {"key must match exactly", {{"Request_ID", "r-3"}, {"request id", "r-4"}}, session_id()},
      {"no field", {}, session_id()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string line = format_structured_event(1, "x", c.fields);
    EXPECT_NE(line.find(" correlation_id=\"" + c.correlation + "\" "), std::string::npos) << line;
  }
}

TEST(StructuredEventTest, SessionIdIsFixedAndHoldsAVersion4Uuid) {
  // The groups add up to 32 hex digits: 12, the version digit 4, 3, the variant digit (8, 9, a or
  // b) and 15.
  EXPECT_TRUE(std::regex_match(session_id(), std::regex("s-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << session_id();
  // Equal addresses show that the call returns a reference to one stored string, not a new one for
  // each call.
  EXPECT_EQ(&session_id(), &session_id());
}

TEST(StructuredEventTest, TimeFields) {
  using std::chrono::system_clock;
  auto t = system_clock::time_point(std::chrono::microseconds(1741944413589793));
  EXPECT_EQ(format_log_timestamp(t), "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(micros_since_epoch(t), 1741944413589793u);
  // The result is unsigned, so a time before 1970 is held at zero instead of wrapping round to a
  // huge number.
  EXPECT_EQ(micros_since_epoch(system_clock::time_point(-1s)), 0u);
  // The text form does go below 1970 and rounds down: one millisecond before the epoch is
  // millisecond 999 of the previous second.
  EXPECT_EQ(format_log_timestamp(system_clock::time_point(-1ms)), "1969-12-31T23:59:59.999Z");
}

TEST(StructuredEventTest, RingKeepsThe32MostRecentLinesOldestFirst) {
  for (int i = 0; i < 40; ++i) remember_recent_event("ring line " + std::to_string(i) + " \t\n");
  auto ring = recent_app_events();
  ASSERT_EQ(ring.size(), RECENT_APP_EVENTS_CAPACITY);
  EXPECT_EQ(ring.front(), "ring line 8");
  EXPECT_EQ(ring.back(), "ring line 39");
}

TEST(StructuredEventTest, RecordedEventReachesTheLogOwnerOnlyAndTheRing) {
  ScopedHome home;
  std::string marker = unique_marker(home);
  record_app_event("import.finished", {{"request_id", "req-1"}, {"marker", marker}});
  flush();
  fs::path log = diagnostic_logs_folder() / "app-events.log";
  auto lines = lines_containing(log, marker);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" correlation_id=\"req-1\" "), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("event=import.finished request_id=\"req-1\" marker=\"" + marker + "\""));
  // The ring holds the same text as the file, less the newline that split_lines also takes off.
  EXPECT_EQ(recent_app_events().back(), lines[0]);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StructuredEventTest, AFolderRemovedWhileTheProgramRunsIsMadeAgainForTheNextEvent) {
  ScopedHome home;
  const std::string marker = unique_marker(home);
  record_app_event("before.removal", {{"marker", marker}});
  flush();
  const fs::path log = diagnostic_logs_folder() / "app-events.log";
  ASSERT_EQ(lines_containing(log, marker).size(), 1u);

  // The second round removes the parent as well, so more than one level of folders has to be made
  // again.
  for (const fs::path& removed : {diagnostic_logs_folder(), diagnostic_logs_folder().parent_path()}) {
    SCOPED_TRACE(removed.string());
    fs::remove_all(removed);
    record_app_event("after.removal", {{"marker", marker}});
    flush();
    const auto lines = lines_containing(log, marker);
    // One line and not two: the lines written earlier went away with the folder, so this one is in
    // a newly made file.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("event=after.removal marker=\"" + marker + "\"")) << lines[0];
  }
}

// A line still queued as its home goes (a test's home removed at its end) makes none of
// the user's folders again: only the program's own folders under them come back.
TEST(StructuredEventTest, AHomeRemovedWhileTheProgramRunsIsNotMadeAgain) {
  ScopedHome home;
  const std::string marker = unique_marker(home);
  record_app_event("before.removal", {{"marker", marker}});
  flush();
  // Two levels above the logs folder, which is outside the folders that the program may make again
  // by itself.
  const fs::path data_folder = diagnostic_logs_folder().parent_path().parent_path();
  for (const fs::path& removed : {data_folder, home.home()}) {
    SCOPED_TRACE(removed.string());
    fs::remove_all(removed);
    record_app_event("after.removal", {{"marker", marker}});
    flush();
    EXPECT_FALSE(fs::exists(removed));
  }
}

TEST(StructuredEventTest, UnavailableEventLogWritesOneNoticeAndNothingElse) {
  struct Case {
    std::string label;
    bool home_is_a_file;
    std::string reason;
  };
  const Case cases[] = {
      {"HOME unset", false, "HOME not set"},
      {"HOME is a file", true, "failed to create support root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedHome usable;
    // A working log first, so the notice is due again.
    record_app_event("before.unavailable", {});
    flush();
    // The path is taken while the home still works, so the checks at the end read this log and not
    // one looked up under the broken environment.
    fs::path log = diagnostic_logs_folder() / "app-events.log";
    auto log_before = read_file(log);
    auto ring_before = recent_app_events();

    TempDir elsewhere;
    ScopedHome broken;
    // With this variable gone, HOME alone decides where the data goes, which is what both cases
    // vary.
    broken.env().unset("XDG_DATA_HOME");
    if (c.home_is_a_file) {
      write_file(elsewhere.path() / "home", "");
      broken.env().set("HOME", (elsewhere.path() / "home").string());
    } else {
      broken.env().unset("HOME");
    }
    // Starts after the setup, so the capture holds just what the calls under an unusable home
    // print.
    StderrCapture capture;
    for (int i = 0; i < 3; ++i) record_app_event("while.unavailable", {{"n", std::to_string(i)}});
    record_app_event_throttled("unavailable:" + unique_marker(usable), "while.unavailable", {}, 1s);
    write_stderr("[Quillmar][test] console only " + unique_marker(usable));
    // Installing the hook reports the reason to its caller as an error; it must not print a second
    // notice.
    auto hook = install_panic_hook();
    ASSERT_FALSE(hook.has_value());
    EXPECT_TRUE(hook.error().starts_with(c.reason)) << hook.error();
    record_startup_phase("begin");
    record_shutdown_exit(0, "window closed");
    std::string err = capture.finish();

    EXPECT_EQ(count_occurrences(err, "[Quillmar][log] event log unavailable: " + c.reason), 1u) << err;
    // The count above is tied to the expected reason; this one also catches a further notice that
    // gives a different reason.
    EXPECT_EQ(count_occurrences(err, "event log unavailable"), 1u) << err;
    EXPECT_NE(err.find("[Quillmar][test] console only"), std::string::npos);
    // Events that could not be logged stay out of the ring as well, so it does not list lines that
    // no log holds.
    EXPECT_EQ(recent_app_events(), ring_before);
    flush();
    EXPECT_EQ(read_file(log), log_before);
    // Nothing may be created in the temporary home either, although HOME no longer points there.
    auto entries = std::distance(fs::directory_iterator(broken.home()), fs::directory_iterator());
    EXPECT_EQ(entries, 0);
  }
}

// ---------------------------------------------------------------------------------------
// Writer and rotation

// The writer keeps a log open between lines; a file moved aside, removed or replaced
// under its name by someone else still gets no later line: the next one goes to the name.
TEST(LogWriterTest, ALogMovedRemovedOrReplacedBetweenLinesGetsTheNextLineAtItsName) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get both
    // paths as arguments.
    void (*change)(const fs::path& log, const fs::path& aside);
    std::string at_name;
    std::optional<std::string> aside;  // nothing: no such file
  };
  const Case cases[] = {
      {"moved aside", [](const fs::path& log, const fs::path& aside) { fs::rename(log, aside); }, "second\n",
       "first\n"},
      {"removed", [](const fs::path& log, const fs::path&) { fs::remove(log); }, "second\n", std::nullopt},
      {"replaced",
       [](const fs::path& log, const fs::path& aside) {
         // The new file is written beside the log and renamed over it, so the name then belongs to
         // another file. A writer that trusted its open descriptor would put "second" into the old
         // file, which no longer has a name.
         write_file(aside, "other\n");
         fs::rename(aside, log);
       },
       "other\nsecond\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const fs::path log = diagnostic_logs_folder() / "held-test.log";
    const fs::path aside = diagnostic_logs_folder() / "held-test.log.aside";
    append_log_line_async(log, "first\n", kLimit);
    // Makes sure that the first line is written, and the log has been opened, before the file is
    // changed underneath.
    flush();
    c.change(log, aside);
    append_log_line_async(log, "second\n", kLimit);
    flush();
    EXPECT_EQ(read_file(log), c.at_name);
    if (c.aside) {
      EXPECT_EQ(read_file(aside), *c.aside);
    } else {
      EXPECT_FALSE(fs::exists(aside));
    }
  }
}

TEST(LogWriterTest, FlushAnswersAfterEarlierLinesAreWritten) {
  ScopedHome home;
  fs::path target = diagnostic_logs_folder() / "flush-test.log";
  for (int i = 0; i < 100; ++i) append_log_line_async(target, "line " + std::to_string(i) + "\n", kLimit);
  flush();
  auto lines = split_lines(read_file(target));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 99");
}

// Holds the writer thread inside a write to a FIFO nobody reads, until released.
class StalledWriter {
 public:
  explicit StalledWriter(const fs::path& fifo) {
    // On failure fd_ stays -1, stalled() answers false, and the test stops at its assertion
    // instead of waiting on a FIFO that does not exist.
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    // Opening the reading end returns only once the writer has taken the message and
    // opened the FIFO; the message is larger than the pipe, so the writer then blocks.
    std::thread opener([&] { fd_ = ::open(fifo.c_str(), O_RDONLY); });
    append_log_line_async(fifo, std::string(1 << 20, 'f') + "\n", kLimit);
    // After the join fd_ is set and no other thread touches it, so the members can be read without
    // a lock.
    opener.join();
  }
  // The writer must be let go even when a test stops early, or later flushes would wait behind the
  // blocked write until they time out.
  ~StalledWriter() { release(); }
  bool stalled() const { return fd_ >= 0; }
  void release() {
    if (fd_ < 0) return;
    char buffer[65536];
    // Reads up to the end of the stream, which comes once the writer has closed its end. Closing
    // the reading end sooner would break the pipe in the middle of the writer's message.
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

TEST(LogWriterTest, FullQueueDropsLinesAndTheNextAcceptedLineCarriesTheCount) {
  ScopedHome home;
  fs::path target = diagnostic_logs_folder() / "queue-test.log";
  // An accepted line carries off any count left by earlier tests, so the pending number starts
  // from zero here.
  append_log_line_async(target, "start\n", kLimit);
  flush();
  ASSERT_EQ(async_log_dropped_pending(), 0u);

  StalledWriter writer(diagnostic_logs_folder() / "stall.fifo");
  ASSERT_TRUE(writer.stalled());
  auto total_before = async_log_dropped_total();
  std::size_t accepted = 0;
  // Runs one step past the capacity at most, so a queue that failed to drop lines would end the
  // loop with a wrong count instead of filling memory. The writer has already taken the FIFO
  // message, which therefore uses none of the places.
  while (accepted <= ASYNC_LOG_QUEUE_CAPACITY) {
    append_log_line_async(target, "queued " + std::to_string(accepted) + "\n", kLimit);
    if (async_log_dropped_total() != total_before) break;
    ++accepted;
  }
  EXPECT_EQ(accepted, ASYNC_LOG_QUEUE_CAPACITY);
  // Each of these would have carried the notice; their drops add to the pending count.
  for (int i = 0; i < 4; ++i) append_log_line_async(target, "dropped\n", kLimit);
  // Five is the line that ended the loop plus the four just sent.
  EXPECT_EQ(async_log_dropped_total(), total_before + 5);
  EXPECT_EQ(async_log_dropped_pending(), 5u);

  writer.release();
  flush();
  // The two clock readings enclose the next append. The notice must carry a time between them,
  // which ties its stamp to the moment the line is queued and not to the earlier drops.
  auto queued_from = unix_micros_now();
  append_log_line_async(target, "after\n", kLimit);
  auto queued_to = unix_micros_now();
  flush();
  EXPECT_EQ(async_log_dropped_pending(), 0u);
  EXPECT_EQ(async_log_dropped_total(), total_before + 5);

  auto lines = split_lines(read_file(target));
  // One "start", the full queue, then the notice and "after". Because "start" has index 0, queued
  // line n stands at index n + 1, and the last one at the capacity itself.
  ASSERT_EQ(lines.size(), 1 + ASYNC_LOG_QUEUE_CAPACITY + 2);
  EXPECT_EQ(lines[ASYNC_LOG_QUEUE_CAPACITY], "queued " + std::to_string(ASYNC_LOG_QUEUE_CAPACITY - 1));
  std::smatch match;
  const std::string& notice = lines[lines.size() - 2];
  ASSERT_TRUE(std::regex_match(
      notice, match, std::regex(R"(ts_us=(\d+) event=diagnostic\.writer_dropped dropped_count=5 reason=queue_full)")))
      << notice;
  auto noticed_at = std::stoull(match[1].str());
  EXPECT_GE(noticed_at, queued_from);
  EXPECT_LE(noticed_at, queued_to);
  EXPECT_EQ(lines.back(), "after");
}

TEST(LogWriterTest, OversizedLogIsMovedAsideBeforeTheNextLine) {
  struct Case {
    std::string file;
    std::uint64_t limit;
    std::uintmax_t size;
    bool rotated;
  };
  // A file exactly at its limit still takes a line; one byte more moves it aside. The size is
  // checked before the append, so a log may end up above its limit by the line just written.
  const Case cases[] = {
      {"app-events.log", 4'194'304, 4'194'304, false},
      {"app-events.log", 4'194'304, 4'194'305, true},
      {"daw-import.log", 2'097'152, 2'097'152, false},
      {"daw-import.log", 2'097'152, 2'097'153, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.size));
    ScopedHome home;
    fs::path log = diagnostic_logs_folder() / c.file;
    fs::path copy = diagnostic_logs_folder() / (c.file + ".1");
    // Shows what happens to an earlier copy: a rotation replaces it, and without a rotation it
    // keeps its text.
    write_file(copy, "older copy\n");
    make_sized_file(log, c.size);
    std::string line;
    if (c.file == "app-events.log") {
      record_app_event("rotation.check", {});
      flush();
      // The ring drops the newline, so it is put back here to compare with the file's bytes.
      line = recent_app_events().back() + "\n";
    } else {
      line = "daw line\n";
      append_log_line_async(log, line, c.limit);
      flush();
    }
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(copy), c.size);
      EXPECT_EQ(read_file(log), line);
    } else {
      EXPECT_EQ(fs::file_size(log), c.size + line.size());
      EXPECT_EQ(read_file(copy), "older copy\n");
    }
  }
}

// Lines queued while the writer is busy are written together; each still moves an
// oversized file aside before it is written, exactly as it would alone.
TEST(LogWriterTest, LinesQueuedTogetherRotateWhereEachLineAloneWould) {
  struct Case {
    std::uint64_t limit;
    std::string at_name, aside;
  };
  // Ten lines of 7 bytes into a missing file: a file above the limit is moved aside
  // before the next line; one exactly at the limit takes one more line.
  const Case cases[] = {
      {21, "line 8\nline 9\n", "line 4\nline 5\nline 6\nline 7\n"},
      {20, "line 9\n", "line 6\nline 7\nline 8\n"},
      {1000, "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\n", ""},
      {0, "line 9\n", "line 8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ScopedHome home;
    const fs::path log = diagnostic_logs_folder() / "batch-test.log";
    const fs::path aside = diagnostic_logs_folder() / "batch-test.log.1";
    {
      // Lives in its own block: the closing brace releases the writer after all eleven lines are
      // queued, so they are waiting together when it resumes.
      StalledWriter writer(diagnostic_logs_folder() / "stall.fifo");
      ASSERT_TRUE(writer.stalled());
      for (int i = 0; i < 10; ++i) append_log_line_async(log, "line " + std::to_string(i) + "\n", c.limit);
      // A line for a second file behind the others shows that lines waiting together still go each
      // to its own path.
      append_log_line_async(diagnostic_logs_folder() / "other.log", "other\n", c.limit);
    }
    flush();
    EXPECT_EQ(read_file(log), c.at_name);
    EXPECT_EQ(fs::exists(aside) ? read_file(aside) : "", c.aside);
    EXPECT_EQ(read_file(diagnostic_logs_folder() / "other.log"), "other\n");
  }
}

TEST(LogWriterTest, DirectoryNamedLikeALogIsNeverMoved) {
  TempDir dir;
  fs::path folder = dir.path() / "folder.log";
  fs::create_directory(folder);
  write_file(folder / "inside.txt", std::string(100, 'x'));
  // With a limit of 0, even the smallest size above zero is too large, so the folder stays because
  // it is a folder and not because of its size. The missing path below must be passed over without
  // an error.
  rotate_if_oversize(folder, 0);
  rotate_if_oversize(dir.path() / "missing.log", 0);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(dir.path() / "folder.log.1"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing.log.1"));
}

TEST(LogWriterTest, AppendQuietlyCreatesOwnerOnlyFilesAndIgnoresErrors) {
  TempDir dir;
  fs::path created = dir.path() / "new.log";
  // With the mask cleared, the owner-only mode has to come from the code that creates the file.
  // The mask belongs to the whole process, so it is put back right after the call.
  auto old_mask = ::umask(0);
  append_quietly(created, "one\n");
  ::umask(old_mask);
  append_quietly(created, "two\n");
  EXPECT_EQ(read_file(created), "one\ntwo\n");
  EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  fs::path existing = dir.path() / "existing.log";
  write_file(existing, "old\n");
  // Gives the file a group bit that a newly created log would not have; appending must leave the
  // mode of an existing file alone.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  append_quietly(existing, "more\n");
  EXPECT_EQ(read_file(existing), "old\nmore\n");
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A missing parent folder means the text is dropped: no error reaches the caller, and the folder
  // is not created.
  append_quietly(dir.path() / "missing" / "x.log", "lost\n");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(LogWriterTest, StartUpRotationChecksSessionAndWorkerLogs) {
  ScopedHome home;
  fs::path dir = diagnostic_logs_folder();
  fs::path engine = ai_engine_dir().value();
  make_sized_file(dir / "audio-playback-trace.log", kLimit + 1);
  make_sized_file(dir / "app-events.log", kLimit + 1);
  make_sized_file(dir / "daw-import.log", kLimit + 1);  // checked only before its appends
  // "translate" has no logs folder; "voxcpm" is still checked.
  fs::create_directories(engine / "translate");
  make_sized_file(engine / "voxcpm" / "logs" / "worker.log", kLimit + 1);
  make_sized_file(engine / "voxcpm" / "logs" / "small.log", 10);
  // Over the limit like worker.log, yet expected to stay, as the ending is matched in lower case.
  make_sized_file(engine / "voxcpm" / "logs" / "upper.LOG", kLimit + 1);

  rotate_session_logs();

  EXPECT_TRUE(fs::exists(dir / "audio-playback-trace.log.1"));
  EXPECT_TRUE(fs::exists(dir / "app-events.log.1"));
  // Rotation renames the log and creates no empty successor; the name stays free until the next
  // event is written.
  EXPECT_FALSE(fs::exists(dir / "app-events.log"));
  EXPECT_FALSE(fs::exists(dir / "daw-import.log.1"));
  EXPECT_TRUE(fs::exists(engine / "voxcpm" / "logs" / "worker.log.1"));
  EXPECT_FALSE(fs::exists(engine / "voxcpm" / "logs" / "small.log.1"));
  EXPECT_FALSE(fs::exists(engine / "voxcpm" / "logs" / "upper.LOG.1"));
}

// The engines write their logs into the one AI engine folder; the start-up rotation finds
// them there, and an older build's "AiEngine" is merged in before the check, so its logs
// are checked too and no second folder is made.
TEST(LogWriterTest, StartUpRotationChecksTheLogsWhereTheEnginesWriteThem) {
  ScopedHome home;
  const fs::path support = home.home() / ".local/share/quillmar";
  make_sized_file(support / "AIEngine" / "translate" / "logs" / "quillmar_service_translate.stderr.log", kLimit + 1);
  make_sized_file(support / "AiEngine" / "voxcpm" / "logs" / "worker.log", kLimit + 1);

  rotate_session_logs();

  EXPECT_TRUE(fs::exists(support / "AIEngine" / "translate" / "logs" / "quillmar_service_translate.stderr.log.1"));
  EXPECT_TRUE(fs::exists(support / "AIEngine" / "voxcpm" / "logs" / "worker.log.1"));
  EXPECT_FALSE(fs::exists(support / "AiEngine"));
  EXPECT_EQ(ai_engine_dir().value(), model_download::ai_engine_dir().value()) << "one folder for every reader";
}

TEST(LogWriterTest, AiEngineDirIsCreatedUnderTheSupportRoot) {
  {
    ScopedHome home;
    auto dir = ai_engine_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, home.home() / ".local/share/quillmar/AIEngine");
    EXPECT_TRUE(fs::is_directory(*dir));
  }
  {
    ScopedHome home;
    // A regular file under the folder's name makes the creation fail, which must come back as an
    // error with its prefix, not as a path that cannot be used.
    write_file(home.home() / ".local/share/quillmar/AIEngine", "a file in the way");
    auto dir = ai_engine_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_TRUE(dir.error().starts_with("failed to create AI engine directory: ")) << dir.error();
  }
  {
    ScopedHome home;
    // Both variables have to go, because either one could supply a place for the data folder.
    home.env().unset("HOME");
    home.env().unset("XDG_DATA_HOME");
    EXPECT_EQ(ai_engine_dir().error(), "HOME not set");
  }
}

// ---------------------------------------------------------------------------------------
// Throttled events and diagnostic lines

TEST(ThrottledEventTest, RepeatsInsideTheWindowAreCountedAndReportedWithTheNextEvent) {
  ScopedHome home;
  std::string key = "throttle-test:" + unique_marker(home);
  auto t0 = std::chrono::steady_clock::now();
  // The times are passed in, so a window of five seconds is covered without any waiting.
  record_app_event_throttled(key, "throttle.check", {{"n", "first"}}, 5s, t0);
  for (int i = 1; i <= 3; ++i) record_app_event_throttled(key, "throttle.check", {{"n", "repeat"}}, 5s, t0 + i * 1s);
  // Exactly one window later: recorded.
  record_app_event_throttled(key, "throttle.check", {{"n", "second"}}, 5s, t0 + 5s);
  // The window runs from the last recorded event.
  record_app_event_throttled(key, "throttle.check", {{"n", "repeat"}}, 5s, t0 + 9999ms);
  // The window restarted at 5 s, so the repeat at 9.999 s was 4.999 s into it and was held back,
  // while 10 s is a full window later.
  record_app_event_throttled(key, "throttle.check", {{"n", "third"}}, 5s, t0 + 10s);
  flush();
  auto lines = lines_containing(diagnostic_logs_folder() / "app-events.log", "event=throttle.check");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("event=throttle.check n=\"first\""));
  EXPECT_TRUE(lines[1].ends_with("event=throttle.check n=\"second\" suppressed_count=\"3\""));
  // The count starts again after each report: one here, not the three already reported plus one.
  EXPECT_TRUE(lines[2].ends_with("event=throttle.check n=\"third\" suppressed_count=\"1\""));
}

TEST(ThrottledEventTest, DefaultWindowRecordsAKeyOnceForQuickRepeats) {
  ScopedHome home;
  std::string key = "throttle-default:" + unique_marker(home);
  for (int i = 0; i < 3; ++i) record_app_event_throttled_default(key, "throttle.default_check", {});
  flush();
  EXPECT_EQ(lines_containing(diagnostic_logs_folder() / "app-events.log", "event=throttle.default_check").size(), 1u);
}

// Pads to at least four digits, so 5 gives k0005. Larger numbers just grow longer, as in k12287,
// and still fit the buffer.
std::string key_name(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "k%04d", i);
  return buffer;
}

TEST(ThrottledEventTest, FullTableDropsIdleKeysElseTheLeastRecentlyRecorded) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  {
    AppEventThrottles table;
    for (int i = 0; i < 4096; ++i) {
      // Three ages, seen from 60 s later: keys 0 to 9 have been idle for 60 s, keys 10 to 19 for
      // 59.5 s and the rest for 30 s.
      auto at = i < 10 ? t0 : i < 20 ? t0 + 500ms : t0 + 30s;
      // admit() returns the number of repeats held back since the last record, or nothing if the
      // event is to be dropped. The check is on the presence of a value, so a count of zero still
      // passes.
      ASSERT_TRUE(table.admit(key_name(i), at, 1s));
    }
    ASSERT_EQ(table.size(), APP_EVENT_THROTTLE_MAX_KEYS);
    ASSERT_TRUE(table.admit(key_name(5), t0 + 60s, 1s));  // a known key never evicts
    EXPECT_EQ(table.size(), APP_EVENT_THROTTLE_MAX_KEYS);
    ASSERT_TRUE(table.admit("new", t0 + 60s, 1s));
    // 60 s idle (k0000..k0009 except the refreshed k0005) go; 59.5 s idle stay.
    EXPECT_EQ(table.size(), APP_EVENT_THROTTLE_MAX_KEYS - 9 + 1);
    EXPECT_FALSE(table.contains(key_name(0)));
    EXPECT_TRUE(table.contains(key_name(5)));
    EXPECT_TRUE(table.contains(key_name(10)));
  }
  {
    AppEventThrottles table;
    for (int i = 0; i < 4096; ++i) {
      // No key has been idle for long at 2 s, so the table must evict by age of record. Two keys
      // share the oldest time: k2000 goes and k3000 stays, which also shows that a single place is
      // freed.
      auto at = (i == 2000 || i == 3000) ? t0 : t0 + 1s;
      ASSERT_TRUE(table.admit(key_name(i), at, 1s));
    }
    ASSERT_TRUE(table.admit("new", t0 + 2s, 1s));
    EXPECT_EQ(table.size(), APP_EVENT_THROTTLE_MAX_KEYS);
    EXPECT_FALSE(table.contains(key_name(2000)));
    EXPECT_TRUE(table.contains(key_name(3000)));
    EXPECT_TRUE(table.contains("new"));
  }
  {
    // New keys one after another, as every play start's lines are: each evicts the least
    // recently recorded, so the newest 4096 stay, also once an old key is recorded again.
    AppEventThrottles table;
    // The keys come 1 ms apart, about 12.3 s in all, so no key becomes idle and each new one
    // beyond 4096 costs an old one its place. The last is 12287, so the newest 4096 begin at 8192,
    // and 8191 is the first one gone.
    for (int i = 0; i < 3 * 4096; ++i) {
      ASSERT_TRUE(table.admit(key_name(i), t0 + i * 1ms, 1ms));
      if (i == 5000) {
        ASSERT_TRUE(table.admit(key_name(4000), t0 + i * 1ms, 1ms));
      }
    }
    EXPECT_EQ(table.size(), APP_EVENT_THROTTLE_MAX_KEYS);
    EXPECT_TRUE(table.contains(key_name(3 * 4096 - 4096)));
    EXPECT_FALSE(table.contains(key_name(3 * 4096 - 4097)));
    EXPECT_FALSE(table.contains(key_name(4000)));  // refreshed at 5000, gone once 4096 newer keys came
  }
}

TEST(ThrottledEventTest, TimeBeforeTheLastRecordCountsAsNoTimeElapsed) {
  AppEventThrottles table;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  EXPECT_EQ(table.admit("k", t0, 1s), 0u);
  // An earlier time is treated as no time passed, so the event is held back and counted; the next
  // call reports that one repeat.
  EXPECT_FALSE(table.admit("k", t0 - 10s, 1s));
  EXPECT_EQ(table.admit("k", t0 + 1s, 1s), 1u);
}

TEST(DiagnosticLineTest, SameTextIsMirroredOncePerSecond) {
  ScopedHome home;
  std::string marker = unique_marker(home);
  std::string text = "[Quillmar][test] repeated " + marker;
  std::string other = "[Quillmar][test] other " + marker;
  auto t0 = std::chrono::steady_clock::now();
  StderrCapture capture;
  // The last repeat comes at 495 ms, within the one-second window: the first is mirrored and 99
  // are counted, while the console gets all hundred.
  for (int i = 0; i < 100; ++i) write_stderr_at(text, t0 + i * 5ms);
  // Another text has its own window, so it is mirrored although the first text is being held back.
  write_stderr_at(other, t0);
  write_stderr_at(text, t0 + 1s);
  write_stderr("[Quillmar][test] {} send {}", "PTSL", marker);
  std::string err = capture.finish();

  // The hundred quick repeats and the one at 1 s. The newline directly after the text shows that
  // the suppressed count is not added on the console.
  EXPECT_EQ(count_occurrences(err, text + "\n"), 101u);
  EXPECT_NE(err.find("[Quillmar][test] ptspot1 send " + marker + "\n"), std::string::npos);
  EXPECT_EQ(err.find("PTSL"), std::string::npos);

  flush();
  auto lines = lines_containing(diagnostic_logs_folder() / "app-events.log", marker);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" level=info component=\"stderr\" retryable=false event=stderr message=\"" + text + "\""),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("event=stderr message=\"" + other + "\""));
  EXPECT_TRUE(lines[2].ends_with("event=stderr message=\"" + text + "\" suppressed_count=\"99\""));
  EXPECT_TRUE(lines[3].ends_with("event=stderr message=\"[Quillmar][test] ptspot1 send " + marker + "\""));
}

// Many threads writing at once: every line whole and on its own line, on standard error
// and in the event log, each thread's lines in the order it wrote them.
TEST(DiagnosticLineTest, LinesFromManyThreadsAtOnceStayWhole) {
  ScopedHome home;
  const std::string marker = unique_marker(home);
  constexpr int kThreads = 8;
  constexpr int kLines = 250;  // all of them fit the writer's queue
  // Thread and line number make each text different, so the throttling of equal texts holds none
  // back, and the checks can rebuild the exact line they expect.
  auto text = [&](int thread, int line) {
    return fmt::format("[Quillmar][test] burst {} thread={} line={} {}", marker, thread, line, std::string(60, 'x'));
  };
  StderrCapture capture;
  {
    // The threads join as this vector is destroyed at the end of the block, so all writes are done
    // before the capture is finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) write_stderr(text(t, i));
      });
    }
  }
  const std::string err = capture.finish();
  flush();
  const auto logged = lines_containing(diagnostic_logs_folder() / "app-events.log", marker);

  std::vector<std::string> in_stderr, in_log;
  for (auto& line : split_lines(err)) {
    if (line.find(marker) != std::string::npos) in_stderr.push_back(line);
  }
  for (const auto& line : logged) {
    const auto at = line.find(" event=stderr message=\"");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_TRUE(line.ends_with("\"")) << line;
    // The opening text is 23 characters long and the closing quote is one more, hence 24 off the
    // length. What remains is the message as it was written.
    in_log.push_back(line.substr(at + 23, line.size() - at - 24));
  }
  for (const auto* seen : {&in_stderr, &in_log}) {
    ASSERT_EQ(seen->size(), std::size_t{kThreads * kLines});
    // Holds the next expected line number of each thread. Threads may interleave freely, but
    // within one thread a lost, repeated or swapped line breaks the comparison.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : *seen) {
      const auto at = line.find("thread=");
      ASSERT_NE(at, std::string::npos) << line;
      // Reads one digit behind the seven characters of "thread=", which is enough while kThreads
      // is below ten.
      const int t = line[at + 7] - '0';
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(line, text(t, next[t]++));
    }
  }
}

TEST(DiagnosticLineTest, FrameTimingPlaybackEmitterAndAudioCallbackLinesStayOnTheConsole) {
  ScopedHome home;
  std::string marker = unique_marker(home);
  struct Case {
    std::string label, text;
    std::string our_thread_name;
    std::string library_thread_name;
    bool mirrored;
  };
  // The control case shows that a line with this marker does reach the log, so a zero count in the
  // other cases has a meaning.
  const Case cases[] = {
      {"control", "[Quillmar][test] plain", "", "", true},
      {"frame timing", "[Quillmar][PERF] Frame took 17ms", "", "", false},
      {"playback emitter", "[Quillmar][playback] emitted", "quillmar-Playback-Emit", "", false},
      {"SDL playback callback", "[Quillmar][audio] callback", "", "SDLAudioP2", false},
      {"SDL capture callback", "[Quillmar][audio] capture", "", "SDLAudioC1", false},
  };
  StderrCapture capture;
  for (const auto& c : cases) {
    // The decision can depend on the calling thread's name, so each case gets a fresh thread and
    // no name carries over. Joining at once also keeps the references captured by the lambda
    // valid.
    std::thread([&] {
      // The 22-character name goes through the platform call, as Linux limits what
      // pthread_setname_np accepts to 15 characters. The SDL names are short and are set directly,
      // without the platform call.
      if (!c.our_thread_name.empty()) platform::set_current_thread_name(c.our_thread_name);
      if (!c.library_thread_name.empty()) pthread_setname_np(pthread_self(), c.library_thread_name.c_str());
      write_stderr(c.text + " " + marker);
    }).join();
  }
  std::string err = capture.finish();
  flush();
  auto mirrored = lines_containing(diagnostic_logs_folder() / "app-events.log", marker);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(err.find(c.text + " " + marker + "\n"), std::string::npos);
    auto in_log = std::count_if(mirrored.begin(), mirrored.end(),
                                [&](const std::string& line) { return line.find(c.text) != std::string::npos; });
    EXPECT_EQ(in_log, c.mirrored ? 1 : 0);
  }
}

}  // namespace
}  // namespace quillmar::diagnostic_log_commands
