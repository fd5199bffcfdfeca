// The transfer's records and helpers as tables, and the transfer job run for real on its
// backend thread with a fake route: one job at a time, the cleaned and resolved paths the
// route receives, the events in daw-import.log and the cancel flag's life.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/annotations/projects.h"
#include "core/daw_staging/daw_commands.h"
#include "core/db/app_db.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/portable_paths/portable_paths.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend_daw_nle.h"
#include "gui/backend/backend_daw_transfer.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/support/app_event_log.h"
#include "tests/support/gate.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::BackendTest;

// --- The helpers ---

TEST(DawTransferPaths, CleanedInOrderTrimmedWithBlanksAndRepeatsDropped) {
  // Seven entries shrink to three. Trimming comes before the comparison, so " /a.wav" and "/a.wav"
  // are one path, and it also takes off the wide space U+3000. The comparison is case-sensitive,
  // which keeps "/A.wav", and the first occurrence sets the order.
  EXPECT_EQ(unique_daw_paths({" /a.wav", "/a.wav", "", "   ", "/b.wav", "/A.wav", "\u3000/b.wav\t"}),
            (std::vector<std::string>{"/a.wav", "/b.wav", "/A.wav"}));
  EXPECT_EQ(unique_daw_paths({}), std::vector<std::string>{});
}

TEST(DawTransferFailures, NameTheFileAndNeverAnEmptyReason) {
  struct Case {
    DawImportFailure failure;
    std::string formatted;
  };
  // The name shown is the last part of the path, so "/x/y/" gives "y". The whole path is shown
  // when there is no such part, as for "/", or when the name is not valid UTF-8, as with the \xff
  // byte. The third row skips daw_failure, which shows that the formatter fills in an empty reason
  // by itself.
  const Case cases[] = {
      {daw_failure("/x/y/boom.wav", "  gone \n"), "boom.wav：gone"},
      {daw_failure("/x/y/boom.wav", " \t "), "boom.wav：导入失败"},
      {{"/x/y/boom.wav", ""}, "boom.wav：导入失败"},
      {daw_failure("/", "no name"), "/：no name"},
      {daw_failure("/x/y/", "folder"), "y：folder"},
      {daw_failure("/x/\xff.wav", "bytes"), "/x/\xff.wav：bytes"},
      {daw_failure("plain.wav", "e"), "plain.wav：e"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_daw_failure(c.failure), c.formatted) << c.failure.path;
  EXPECT_EQ(daw_failure(" /keep ", " why ").path, " /keep ") << "the stored path is kept as it is";
  // daw_failure already replaces a blank reason, so code that reads the message without formatting
  // it gets a text too.
  EXPECT_EQ(daw_failure("/p", "   ").message, "导入失败");
}

// In an English window the file and its reason are joined as English writes them.
TEST(DawTransferFailures, TheJoinIsTheInterfaceLanguages) {
  // The English interface lasts as long as this object, so it has to be alive both when the
  // failure is made and when it is formatted.
  quillmar::testing::EnglishInterface english;
  EXPECT_EQ(format_daw_failure(daw_failure("/x/boom.wav", "")), "boom.wav: Import failed");
}

TEST(DawTransferItemOutcome, ReadsEachKeyByItsKindAndLeavesTheRestAbsent) {
  struct Case {
    const char* what;
    json record;
    DawImportItemOutcome expected;
  };
  // A value of the wrong kind is dropped and not converted: 1 is no boolean, and 48000.0 is no
  // integer rate. The limits are tested one step beyond: 4294967296 is 2^32 and
  // 9223372036854775808 is 2^63. The end position is the lenient one, where the integer 12 is read
  // as 12.0, while ticks must be text.
  const Case cases[] = {
      {"nothing", json::object(), {}},
      {"not an object", json::array({true}), {}},
      {"ok and message", {{"ok", true}, {"message", "placed"}}, {.ok = true, .message = "placed"}},
      {"ok of another kind", {{"ok", 1}, {"message", 7}}, {}},
      {"a float rate", {{"sample_rate", 48000.0}}, {}},
      {"a negative rate", {{"sample_rate", -1}}, {}},
      {"a rate beyond 32 bits", {{"sample_rate", 4294967296ULL}}, {}},
      {"a rate", {{"sample_rate", 44100}}, {.sample_rate = 44100}},
      {"frames beyond 63 bits", {{"total_frames", 9223372036854775808ULL}}, {}},
      {"frames and track", {{"total_frames", 96000}, {"track", -2}}, {.total_frames = 96000, .track = -2}},
      {"an integer end position", {{"end_position", 12}}, {.end_position = 12.0}},
      {"ticks", {{"end_ticks", "508032000000"}}, {.end_ticks = "508032000000"}},
      {"ticks as a number", {{"end_ticks", 508032000000LL}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(daw_item_outcome(c.record), c.expected) << c.what;

  // The typed record is read by the same rules, through its JSON form.
  reaper_commands::ReaperImportDto reaper;
  reaper.ok = true;
  reaper.track = 4;
  reaper.end_position = std::numeric_limits<double>::quiet_NaN();
  const DawImportItemOutcome read = daw_item_outcome(reaper);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.track, 4);
  EXPECT_FALSE(read.end_position) << "a NaN position is written as null, so it is absent";
}

TEST(DawTransferFinish, MessageRulesAndFailureOrder) {
  const DawImportFailure boom{"/x/boom.wav", "gone"};
  struct Case {
    const char* what;
    std::size_t requested;
    std::size_t imported;
    std::vector<DawImportFailure> failures;
    std::string message;
    bool cancelled;
    std::string expected;
  };
  // With one item the message is its own text, a default, or its failure. With more it is a count,
  // followed by the first failure and a cancelled mark. A cancel with neither a delivery nor a
  // failure has its own text whatever the number requested. In the last row one of four was sent,
  // and the three not reached are not counted as failed.
  const Case cases[] = {
      {"one file, no message", 1, 1, {}, "", false, "已导入"},
      {"one file, a blank message", 1, 1, {}, " \t", false, "已导入"},
      {"one file, its message untrimmed", 1, 1, {}, "  placed  ", false, "  placed  "},
      {"one file failed", 1, 0, {boom}, "ignored", false, "boom.wav：gone"},
      {"one file failed, then cancelled", 1, 0, {boom}, "", true, "boom.wav：gone"},
      {"cancelled before anything", 3, 0, {}, "x", true, "DAW 导入已取消。"},
      {"one file cancelled before it", 1, 0, {}, "x", true, "DAW 导入已取消。"},
      {"a batch", 2, 2, {}, "ignored", false, "Logic Pro 导入完成：成功 2，失败 0"},
      {"a batch with a failure, cancelled", 3, 2, {boom}, "", true,
       "Logic Pro 导入完成：成功 2，失败 1；boom.wav：gone（已取消）"},
      {"a batch cancelled after one", 4, 1, {}, "", true, "Logic Pro 导入完成：成功 1，失败 0（已取消）"},
  };
  for (const Case& c : cases) {
    const DawImportOutcome o =
        finish_daw_import("logic", "Logic Pro", c.requested, c.imported, c.failures, c.message, c.cancelled, {});
    EXPECT_EQ(o.message, c.expected) << c.what;
    // The failed count is the length of the failure list, not requested minus imported.
    EXPECT_EQ(o.failed, o.failures.size()) << c.what;
    EXPECT_EQ(o.imported, c.imported) << c.what;
    EXPECT_EQ(o.cancelled, c.cancelled) << c.what;
    EXPECT_EQ(o.daw, "logic");
  }

  // Failures are sorted by their place in the last argument. Paths missing from it follow at the
  // end in the order they came, so "/z" stays ahead of "/y".
  const auto sorted = finish_daw_import("reaper", "Reaper", 4, 0,
                                        {{"/z", "not asked"}, {"/c", "3"}, {"/a", "1"}, {"/b", "2"}, {"/y", "last"}},
                                        "", false, {"/a", "/b", "/c"});
  std::vector<std::string> order;
  for (const auto& f : sorted.failures) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/z", "/y"}));
  // The message names the first failure after sorting, "a", although "/z" was handed in first.
  EXPECT_EQ(sorted.message, "Reaper 导入完成：成功 0，失败 5；a：1");
}

TEST(DawTransferRender, TheRenderedFileOrWhyThereIsNone) {
  EXPECT_EQ(daw_drag_audio_path({.path = "/t/a.wav", .file_name = "a.wav", .rendered = true}).value_or(""),
            "/t/a.wav");
  // The rendered flag alone is not enough: with an empty path there is no file to send, and the
  // caller gets an error instead of an empty string.
  const auto none = daw_drag_audio_path({.path = "", .file_name = "a.wav", .rendered = true});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "DAW 播放修改没有生成有效文件。");
}

TEST(DawTransferMend, ARouteThatCannotReadItsRecordKeepsWhatArrivedAndFailsTheRest) {
  const DawImportRequest request{.daw = "reaper", .paths = {"/r/a.wav", "/r/b.wav", "/r/c.wav", "/r/d.wav"}};
  // Five cleaned paths came in and four of them resolved. x.wav sits second in the cleaned list,
  // which later decides where its failure is placed.
  DawRouteContext context{.failures = {{"/lib/x.wav", "素材根未连接"}},
                          .app = {},
                          .playback = nullptr,
                          .request = request,
                          .requested_paths = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"},
                          .cleaned_paths = {"/lib/a.wav", "/lib/x.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"},
                          .cancel = nullptr,
                          .operation_id = "1-0",
                          .item_count = 5};
  // Delivered a.wav, then could not read the result for b.wav.
  const DawImportOutcome o = fail_rest_of_daw_route(context, "Reaper", 1, 1, "invalid type: null, expected a map");
  std::vector<std::string> failed;
  for (const auto& f : o.failures) failed.push_back(f.path);
  // The failures follow the cleaned order a, x, b, c, d with the delivered a.wav left out, so the
  // older failure of x.wav comes before the new ones.
  EXPECT_EQ(failed, (std::vector<std::string>{"/lib/x.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"}));
  EXPECT_EQ(o.failures[1].message, "invalid type: null, expected a map");
  // One delivered and four failed add up to the item count of five, so no file goes unreported.
  EXPECT_EQ(o.imported, 1u);
  EXPECT_EQ(o.failed, 4u);
  // The context has a null cancel flag here, and the outcome counts as not cancelled.
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(o.message, "Reaper 导入完成：成功 1，失败 4；x.wav：素材根未连接");
}

// --- Against a real library and the real job ---

// A route the test drives: it records what it was given and answers what `answer` says.
struct SeenByRoute {
  std::vector<std::string> paths;
  std::vector<std::string> requested;
  std::vector<std::string> cleaned;
  std::vector<DawImportFailure> failures;
  std::size_t item_count = 0;
  // Read as the route is entered, before the gate, so a cancel that comes while the route is held
  // does not show here.
  bool cancel_at_start = false;
  // Has a value only after the route has run, so an empty one proves that it was not called.
  std::optional<std::string> operation_id;
};

class DawTransferJobTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendOptions options = default_options();
    DawRouteTable table;
    // Each target name gets the same function, so a test can pick any of them and still end up in
    // route() below.
    for (const char* daw : {"protools", "reaper", "logic", "premiere", "audition", "resolve", "studioone", "cubase",
                            "nuendo"}) {
      table.push_back({daw, std::string("Label ") + daw,
                       [this](DawRouteContext& context) { return route(context); }, true});
    }
    // The table is part of the options, so it has to be in place before build() creates the
    // backend.
    options.daw_routes = std::move(table);
    ASSERT_NO_FATAL_FAILURE(build(std::move(options)));
  }

  Result<DawImportOutcome> route(DawRouteContext& context) {
    {
      // The route runs on the backend's thread while the test reads from its own. The lock is
      // confined to this block: if it were held while waiting at the gate, a call to seen() would
      // block until the gate opened.
      std::lock_guard lock(mutex_);
      seen_ = SeenByRoute{context.request.paths, context.requested_paths,  context.cleaned_paths,
                          context.failures,      context.item_count,       context.cancel_requested(),
                          context.operation_id};
    }
    // hold_ and answer_ are read without the lock, so a test must set them before it starts the
    // job and change them only when no job is running.
    if (hold_) gate_.pass();
    if (answer_) return answer_(context);
    // The cancel flag is read again here, after the gate, so a cancel given during the hold
    // reaches the outcome.
    return finish_daw_import(context.request.daw, "Fake", context.item_count, context.requested_paths.size(),
                             std::move(context.failures), "sent", context.cancel_requested(), context.cleaned_paths);
  }

  SeenByRoute seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The job's answer, waited for.
  Result<DawImportOutcome> answer_of(Rx<Result<DawImportOutcome>>& rx) {
    std::optional<Result<DawImportOutcome>> got;
    // The receiver is polled, and the first value found is moved out into got, which ends the
    // wait.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      auto r = rx.try_recv();
      if (r) got = std::move(*r);
      return got.has_value();
    }));
    // After a timeout got is empty, so an error stands in for the answer and the caller's own
    // checks fail instead of reading an empty optional.
    return got ? std::move(*got) : Result<DawImportOutcome>(err(std::string("no answer")));
  }

  Result<DawImportOutcome> run(DawImportRequest request) {
    auto rx = backend().spawn_daw_import(std::move(request));
    auto answer = answer_of(rx);
    // The answer can arrive before the running flag drops. Without this wait a second run() in the
    // same test could be refused as a parallel job.
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return !backend().daw_import_running(); }));
    return answer;
  }

  // The daw_import events of daw-import.log: the event's name and its fields in order.
  struct LoggedEvent {
    std::string event;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  std::vector<LoggedEvent> logged_events() {
    // The log is written asynchronously, so it is flushed first. Otherwise the last events might
    // not be in the file yet.
    EXPECT_TRUE(diagnostic_log_commands::flush_async_log_writer(10s));
    // The whole file is read on each call, so events of earlier jobs in the same test are returned
    // again, oldest first.
    const std::string text = quillmar::testing::read_file(quillmar::testing::diagnostic_logs_folder() /
                                                          diagnostic_log_commands::DAW_IMPORT_LOG_FILE_NAME);
    std::vector<LoggedEvent> events;
    static const std::regex event_re(R"( event=(daw_import\.\w+)(.*)$)");
    // The delimiter re is needed because the pattern itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    static const std::regex field_re(R"re( (\w+)="([^"]*)")re");
    for (const std::string& line : quillmar::testing::split_lines(text)) {
      std::smatch m;
      if (!std::regex_search(line, m, event_re)) continue;
      LoggedEvent e{m[1], {}};
      // Kept in a named string because the regex iterator points into it for the whole loop.
      const std::string rest = m[2];
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), field_re); it != std::sregex_iterator(); ++it) {
        e.fields.emplace_back((*it)[1], (*it)[2]);
      }
      events.push_back(std::move(e));
    }
    return events;
  }

  static std::vector<std::string> keys_of(const LoggedEvent& e) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.fields) keys.push_back(k);
    return keys;
  }
  static std::string field(const LoggedEvent& e, const std::string& key) {
    for (const auto& [k, v] : e.fields) {
      if (k == key) return v;
    }
    // A marker and not an empty string, so a missing field cannot pass for one that was logged
    // empty.
    return "<absent>";
  }

  std::mutex mutex_;
  SeenByRoute seen_;
  bool hold_ = false;
  quillmar::testing::Gate gate_;
  std::function<Result<DawImportOutcome>(DawRouteContext&)> answer_;
};

TEST_F(DawTransferJobTest, ASecondStartIsRefusedAtOnceAndTheFirstGoesOn) {
  hold_ = true;
  auto first = backend().spawn_daw_import({.daw = "reaper", .paths = {"/a.wav"}});
  // Waits until the first job is inside the route. Without it the second start might come before
  // there is anything to collide with.
  gate_.wait_entered(1);
  EXPECT_TRUE(backend().daw_import_running());

  auto second = backend().spawn_daw_import({.daw = "reaper", .paths = {"/b.wav"}});
  // Read once and without waiting. The value has two layers: the optional says that an answer is
  // there, and the result inside it says that the answer is an error.
  auto refused = second.try_recv();
  ASSERT_TRUE(refused) << "the refusal is there at once";
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "已有 DAW 导入任务正在执行");

  gate_.release();
  const auto answer = answer_of(first);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->message, "sent");
  EXPECT_EQ(answer->imported, 1u);
  // seen_ is overwritten by each call of the route, so finding "/a.wav" here shows that "/b.wav"
  // did not get that far.
  EXPECT_EQ(seen().paths, std::vector<std::string>{"/a.wav"}) << "the refused request never reached the route";
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return !backend().daw_import_running(); }));
}

TEST_F(DawTransferJobTest, ARouteThatThrowsStillAnswersAndTheNextSendRuns) {
  // The exception is thrown on the backend's thread. The caller gets a fixed text in which the
  // exception's own words do not appear.
  answer_ = [](DawRouteContext&) -> Result<DawImportOutcome> { throw std::runtime_error("a step threw"); };
  const auto thrown = run({.daw = "reaper", .paths = {"/a.wav"}});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "DAW 导入后台任务意外中断");
  EXPECT_FALSE(backend().daw_import_running());

  // An empty function sends route() back to its default answer, which lets the next job succeed.
  answer_ = nullptr;
  const auto next = run({.daw = "reaper", .paths = {"/b.wav"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->imported, 1u);
}

TEST_F(DawTransferJobTest, TheCancelFlagStaysSetUntilTheNextJob) {
  hold_ = true;
  auto rx = backend().spawn_daw_import({.daw = "protools", .paths = {"/a.wav", "/b.wav"}});
  gate_.wait_entered(1);
  // The route is still held at the gate, so the flag is set in the middle of the job and is seen
  // when the default answer reads it.
  backend().cancel_daw_import();
  gate_.release();
  const auto answer = answer_of(rx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->cancelled) << "the route saw the cancel";
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return !backend().daw_import_running(); }));
  // The flag outlives the job that was cancelled. Starting the next job is what clears it, as the
  // second half shows.
  EXPECT_TRUE(backend().daw_transfer_cancel()->load()) << "the job never clears it";

  hold_ = false;
  const auto next = run({.daw = "protools", .paths = {"/c.wav"}});
  ASSERT_TRUE(next) << next.error();
  // Taken on entry to the route, so the flag was already cleared before the route could act on it.
  EXPECT_FALSE(seen().cancel_at_start) << "accepting the next job cleared it";
  EXPECT_FALSE(next->cancelled);
}

TEST_F(DawTransferJobTest, BlankPathsAreRefusedWithoutAnEvent) {
  const auto answer = run({.daw = "reaper", .paths = {"", "  ", "\t"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "请先选择或播放一个音频文件");
  // The paths are cleaned before the start event is written, so a request with nothing left leaves
  // no trace in the log.
  EXPECT_TRUE(logged_events().empty());
  EXPECT_FALSE(seen().operation_id) << "the route was never called";
}

TEST_F(DawTransferJobTest, EveryJobPastTheCleaningLogsOneStartAndOneFinish) {
  struct Case {
    const char* what;
    DawImportRequest request;
    std::optional<std::string> error;  // else an outcome
    std::string item_count;
    std::string batch;
  };
  // Target names are case-sensitive, so "Logic" is unknown, yet its job is logged with a start and
  // an error finish. In the second row both paths trim to "/a.wav", which makes one item and no
  // batch.
  const Case cases[] = {
      {"a target with a capital letter", {.daw = "Logic", .paths = {"/a.wav"}}, "未知 DAW: Logic", "1", "false"},
      {"the same path twice", {.daw = "logic", .paths = {"/a.wav", " /a.wav "}}, std::nullopt, "1", "false"},
      {"two paths", {.daw = "cubase", .paths = {"/a.wav", "/b.wav"}}, std::nullopt, "2", "true"},
  };
  std::size_t expected_events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = run(c.request);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(std::to_string(seen().paths.size()), c.item_count) << "the route gets each path once";
    }
    const auto events = logged_events();
    // The log keeps growing over the rows, two events per job, so the current pair is found at the
    // end of the list: in the third row at indexes 4 and 5 of 6.
    expected_events += 2;
    ASSERT_EQ(events.size(), expected_events);
    const LoggedEvent& start = events[expected_events - 2];
    const LoggedEvent& finish = events[expected_events - 1];
    EXPECT_EQ(start.event, "daw_import.start");
    EXPECT_EQ(keys_of(start), (std::vector<std::string>{"operation_id", "daw", "item_count", "batch"}));
    EXPECT_TRUE(std::regex_match(field(start, "operation_id"), std::regex(R"(\d{13}-\d+)")))
        << field(start, "operation_id");
    // The target is logged as it was requested, also when it is unknown.
    EXPECT_EQ(field(start, "daw"), c.request.daw);
    EXPECT_EQ(field(start, "item_count"), c.item_count);
    EXPECT_EQ(field(start, "batch"), c.batch);
    EXPECT_EQ(finish.event, "daw_import.finish");
    // The shared id is what ties a finish to its start.
    EXPECT_EQ(field(finish, "operation_id"), field(start, "operation_id"));
    if (c.error) {
      // A finish after an error gives a reason category in place of the counts. The keys are
      // compared in order, so moving a field in the log line fails the test as well.
      EXPECT_EQ(keys_of(finish), (std::vector<std::string>{"operation_id", "daw", "item_count", "elapsed_ms",
                                                           "status", "reason_category"}));
      EXPECT_EQ(field(finish, "status"), "error");
      EXPECT_EQ(field(finish, "reason_category"), "backend_error");
    } else {
      EXPECT_EQ(keys_of(finish), (std::vector<std::string>{"operation_id", "daw", "item_count", "elapsed_ms",
                                                           "status", "succeeded", "failed", "cancelled"}));
      EXPECT_EQ(field(finish, "status"), "completed");
      EXPECT_EQ(field(finish, "succeeded"), c.item_count);
      EXPECT_EQ(field(finish, "failed"), "0");
      EXPECT_EQ(field(finish, "cancelled"), "false");
    }
  }
}

TEST_F(DawTransferJobTest, PathsThatDoNotResolveReachTheRouteAsFailures) {
  // A catalogued sound on a library root that is not connected.
  const std::string root = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  // The row below needs the hash that belongs to this root and relative path, so it is computed
  // with the program's own function and not written out.
  const auto hash = portable_paths::locator_hash(root, "x.wav");
  ASSERT_TRUE(hash);
  // The asset is written straight into the database. Its root id is made up for the test and
  // belongs to no connected root, so the path cannot be resolved.
  auto inserted = backend().core().db->with_connection([&](const db::Connection& conn) {
    return conn.exec(
        "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, root_uuid, "
        "relative_path, relative_path_key, locator_hash, locator_version, file_size, file_mtime, file_mtime_ns) "
        "VALUES ('asset-x', 1, '/Volumes/Gone/x.wav', 'x.wav', datetime('now'), datetime('now'), 'ok', '" +
        root + "', 'x.wav', 'x.wav', '" + *hash + "', 1, 42, 1700000000, 1700000000000000001)");
  });
  ASSERT_TRUE(inserted) << inserted.error();

  // Reports nothing as imported and passes on the failures it was given, so the one failure
  // counted at the end comes from resolving the path and not from the route.
  answer_ = [](DawRouteContext& context) -> Result<DawImportOutcome> {
    return finish_daw_import(context.request.daw, "Fake", context.item_count, 0, std::move(context.failures), "",
                             false, context.cleaned_paths);
  };
  // The leading space shows that a path is trimmed before it is looked up in the catalogue.
  const auto answer = run({.daw = "studioone", .paths = {" /Volumes/Gone/x.wav", "/plain.wav"}});
  ASSERT_TRUE(answer) << answer.error();
  const SeenByRoute s = seen();
  EXPECT_EQ(s.paths, std::vector<std::string>{"/plain.wav"}) << "an unresolved path is never handed over";
  EXPECT_EQ(s.requested, std::vector<std::string>{"/plain.wav"});
  EXPECT_EQ(s.cleaned, (std::vector<std::string>{"/Volumes/Gone/x.wav", "/plain.wav"}));
  // The item count includes the path that failed to resolve, so the totals cover everything the
  // user sent.
  EXPECT_EQ(s.item_count, 2u);
  ASSERT_EQ(s.failures.size(), 1u);
  EXPECT_EQ(s.failures[0].path, "/Volumes/Gone/x.wav");
  EXPECT_NE(s.failures[0].message.find(root), std::string::npos) << s.failures[0].message;
  EXPECT_EQ(answer->failed, 1u);
}

TEST_F(DawTransferJobTest, EachJobSetsTheDragFolderFirst) {
  const fs::path folder = home_.home() / "Transfers" / "Out";
  // The folder does not exist yet and its name is wrapped in spaces. The job has to trim it,
  // create it and make it the drag folder.
  const auto answer = run({.daw = "nuendo", .paths = {"/a.wav"}, .output_directory = "  " + folder.string() + " "});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(daw_commands::configured_daw_drag_directory(), folder);
  EXPECT_TRUE(fs::is_directory(folder));

  // An ordinary file stands where a parent folder would be needed, so creating the folder below it
  // must fail.
  quillmar::testing::write_file(home_.home() / "a file", "");
  const auto blocked = run({.daw = "nuendo", .paths = {"/a.wav"}, .output_directory = (home_.home() / "a file" / "sub").string()});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("创建音频传输文件夹失败："), std::string::npos) << blocked.error();
  // The refused job added no events, which places the folder step before the start event.
  EXPECT_EQ(logged_events().size(), 2u) << "only the first job wrote its events";
}

TEST_F(DawTransferJobTest, ProjectImportsAreFiledUnderTheProjectOrTheFallback) {
  const auto& app = backend().app();
  // The record's id is the folder of the session file, "/S" for "/S/Spot.ptx". The imported path
  // is the audio folder joined with the source's file name.
  record_daw_project_import(app, "/lib/kick.wav", "Spot", "", "/S/Spot.ptx", "/S/Audio Files", "Fallback",
                            "/Fallback");
  // Without a session path or an audio folder both the name and the id come from the fallbacks,
  // and the project name passed in is dropped.
  record_daw_project_import(app, "/lib/snare.wav", "Ignored", "", "", "", "Fallback Project", "/F/Project");
  record_daw_project_import(app, "/lib/none.wav", "Nothing", "", "", "", "", "");  // nowhere to file it

  auto projects = db::list_projects(*backend().core().db);
  ASSERT_TRUE(projects) << projects.error();
  // Three calls leave two records: the last one has neither a session nor a fallback and is
  // skipped without an error.
  ASSERT_EQ(projects->size(), 2u);
  std::map<std::string, db::ProjectRecordDto> by_id;
  for (const auto& p : *projects) by_id[p.id] = p;
  ASSERT_TRUE(by_id.contains("/S"));
  EXPECT_EQ(by_id["/S"].name, "Spot");
  EXPECT_EQ(by_id["/S"].session_path, "/S/Spot.ptx");
  ASSERT_EQ(by_id["/S"].files.size(), 1u);
  EXPECT_EQ(by_id["/S"].files[0].source, "/lib/kick.wav");
  EXPECT_EQ(by_id["/S"].files[0].imported, "/S/Audio Files/kick.wav");
  ASSERT_TRUE(by_id.contains("/F/Project"));
  EXPECT_EQ(by_id["/F/Project"].name, "Fallback Project");
  ASSERT_EQ(by_id["/F/Project"].files.size(), 1u);
  EXPECT_EQ(by_id["/F/Project"].files[0].imported, "/lib/snare.wav") << "no audio folder: the source itself";
}

// The targets as they stand: every one named, Reaper, Logic Pro and the paste targets
// ready, and a job sent to one that is not fails every file with the reason the window shows.
class DawTransferPendingTargetsTest : public BackendTest {};

TEST_F(DawTransferPendingTargetsTest, EveryTargetIsNamedAndReady) {
  // Built with the default options, so the program's own route table is tested here and not a fake
  // one.
  ASSERT_NO_FATAL_FAILURE(build());
  const std::pair<const char*, const char*> targets[] = {
      {"protools", "Pro Tools"},   {"reaper", "Reaper"},          {"logic", "Logic Pro"},
      {"premiere", "Premiere Pro"}, {"audition", "Adobe Audition"}, {"resolve", "DaVinci Resolve"},
      {"studioone", "Studio One"}, {"cubase", "Cubase"},          {"nuendo", "Nuendo"}};
  for (const auto& [daw, label] : targets) {
    EXPECT_EQ(backend().daw_target_label(daw), label) << daw;
    EXPECT_TRUE(backend().daw_target_ready(daw)) << daw;
  }
  // The lookup is case-sensitive and gives an empty result for a name it does not know.
  EXPECT_FALSE(backend().daw_target_label("Logic"));

  auto rx = backend().spawn_daw_import({.daw = "premiere", .paths = {"/a.wav", "/b.wav"}});
  std::optional<Result<DawImportOutcome>> answer;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    auto r = rx.try_recv();
    if (r) answer = std::move(*r);
    return answer.has_value();
  }));
  // The job succeeds as a whole although nothing was delivered. The reason is kept per file, so
  // both paths carry it.
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((*answer)->imported, 0u);
  ASSERT_EQ((*answer)->failures.size(), 2u);
  // No panel has polled this process's bridge.
  EXPECT_EQ((*answer)->failures[0].message, PREMIERE_NOT_CONNECTED);
  EXPECT_EQ((*answer)->failures[1].message, PREMIERE_NOT_CONNECTED);
}

}  // namespace
}  // namespace quillmar::backend
