/*
 * Drives the client against a fake server and checks what a caller or a log reader can see:
 * results, errors, events, stderr lines and retries. A single connection attempt registers with
 * command 70 and then probes the version with command 55, so counts of requests and events in the
 * tests include those two. A plain script answers its command until it is replaced, while a
 * sequence gives successive requests their own answers. The retrying connect hands its waits to a
 * callback, which lets the tests record the back-off without sleeping.
 */
#include "core/ptsl_client/ptsl_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_transport.h"
#include "tests/support/app_event_log.h"
#include "tests/support/ptsl_fake_server.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::PtslFakeAnswer;
using quillmar::testing::PtslFakeServer;
using quillmar::testing::ScopedHome;

// The diagnostic lines of the program in what was written to stderr.
std::vector<std::string> quillmar_lines(const std::string& captured) {
  std::vector<std::string> lines;
  for (const auto& line : quillmar::testing::split_lines(captured)) {
    // Other output may reach stderr during a capture. Dropping it lets the tests compare the whole
    // list or its length.
    if (line.starts_with("[Quillmar]")) lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view wanted) {
  // Whole lines are compared, so a line that merely contains the wanted text does not count.
  return std::ranges::find(lines, wanted) != lines.end();
}

class PtslTransport : public ::testing::Test {
 protected:
  // Returns the result unopened so that a test can examine a failed connection; connected() is for
  // tests that need a working client and start from there.
  PtslResult<PtslClient> connect(Timeout request_timeout = 10s) {
    return PtslClient::connect_once(5s, request_timeout, server_.endpoint());
  }
  PtslClient connected() {
    auto client = connect();
    EXPECT_TRUE(client) << client.error().display();
    return std::move(*client);
  }

  ScopedHome home_;
  PtslFakeServer server_;
};

TEST_F(PtslTransport, RegistrationThenProbeWithTheHeadersAsSent) {
  auto client = connect();
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(client->session_id(), "fake-session-1");
  EXPECT_EQ(client->api_revision(), 2025);

  const auto requests = server_.requests();
  // The order is forced by the session id: registration goes out with an empty one, and the probe
  // carries the id that registration returned.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 70);
  EXPECT_EQ(requests[0].version, 5);
  EXPECT_EQ(requests[0].session_id, "");
  EXPECT_EQ(requests[0].body, R"({"application_name":"Quillmar","company_name":"Quillmar"})");
  EXPECT_EQ(requests[1].command, 55);
  EXPECT_EQ(requests[1].session_id, "fake-session-1");
  EXPECT_EQ(requests[1].body, "{}");
  for (const auto& request : requests) {
    EXPECT_EQ(request.task_id, "");
    EXPECT_EQ(request.version_minor, 0);
    EXPECT_EQ(request.version_revision, 0);
    EXPECT_EQ(request.versioned_request_header_json, "");
  }
}

TEST_F(PtslTransport, SessionIdUnderEitherKeyAndNeither) {
  struct Case {
    std::string body;
    std::optional<std::string> session;
  };
  // As with other keys, presence decides: a null session_id hides a usable sessionId. A blank body
  // is treated like an object without an id, not as a parse failure.
  for (const Case& c : std::vector<Case>{{R"({"session_id":"a"})", "a"},
                                         {R"({"sessionId":"b"})", "b"},
                                         {R"({"session_id":null,"sessionId":"c"})", std::nullopt},
                                         {R"({})", std::nullopt},
                                         {"", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    // A fresh server for each case keeps the probe count below free of requests from earlier
    // cases.
    PtslFakeServer server;
    server.script(70, {.body = c.body});
    auto client = PtslClient::connect_once(5s, 10s, server.endpoint());
    if (c.session) {
      ASSERT_TRUE(client) << client.error().display();
      EXPECT_EQ(client->session_id(), *c.session);
      continue;
    }
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), (PtslCommandError{"PTSL 注册成功但未返回 session_id。", {}, 0}));
    // Without an id the attempt ends before the probe is sent.
    EXPECT_TRUE(server.requests_of(55).empty());
  }
}

TEST_F(PtslTransport, ProbeSetsTheRevisionOrLogsWhyNot) {
  struct Case {
    std::string body;
    std::optional<std::int32_t> revision;
  };
  // Diagnostic lines name the route only by its label, even inside the command's name.
  const std::string absent_line =
      "[Quillmar][ptspot1-connect] Getptspot1Version probe failed (non-fatal): Getptspot1Version 未返回 version 字段。";
  // Integers are cut to their low 32 bits, but a value beyond the signed 64-bit range is refused
  // first: 18446744073709551615 would otherwise become -1. Floats and text are refused as well.
  // Each refusal leaves the revision empty and the connection usable.
  for (const Case& c : std::vector<Case>{{R"({"version":3})", 3},
                                         {R"({"version":4294967303})", 7},  // 2^32 + 7: the low 32 bits
                                         {R"({"version":-2})", -2},
                                         {R"({"version":3.5})", std::nullopt},
                                         {R"({"version":"3"})", std::nullopt},
                                         {R"({"version":18446744073709551615})", std::nullopt},
                                         {R"({})", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    server_.script(55, {.body = c.body});
    ::testing::internal::CaptureStderr();
    auto client = connect();
    // The capture must be ended before the assertions, since a failed ASSERT would leave the test
    // with it still open, and GoogleTest allows one stderr capture at a time.
    const auto lines = quillmar_lines(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ(client->api_revision(), c.revision);
    if (c.revision) {
      EXPECT_TRUE(has_line(lines, fmt::format("[Quillmar][ptspot1-connect] ptspot1 API revision = {}", *c.revision)));
    } else {
      EXPECT_TRUE(has_line(lines, absent_line));
    }
  }
}

// Here the probe fails at the gRPC level, not through a bad body. The client is still returned
// with no revision, and the reason goes to stderr alone.
TEST_F(PtslTransport, AFailedProbeDoesNotFailTheConnection) {
  server_.script(55, {.status_code = 13, .status_message = "internal"});
  ::testing::internal::CaptureStderr();
  auto client = connect();
  const auto lines = quillmar_lines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_FALSE(client->api_revision());
  EXPECT_TRUE(has_line(lines,
                       "[Quillmar][ptspot1-connect] Getptspot1Version probe failed (non-fatal): ptspot1 command 55 gRPC "
                       "失败：status: Internal, message: \"internal\", details: [], metadata: {}"));
}

TEST_F(PtslTransport, AnswersOfOneCommand) {
  struct Case {
    std::string name;
    PtslFakeAnswer answer;
    json body;
    std::vector<std::string> warnings;
  };
  // A blank body becomes JSON null, distinct from the empty object that "{}" gives. Warnings are
  // collected under either key spelling and do not fail the command. An error list that cannot be
  // parsed is ignored, so the command still succeeds.
  const std::vector<Case> cases = {
      {"object body", {.body = R"({"a":[1,2]})"}, json{{"a", {1, 2}}}, {}},
      {"blank body", {.body = "  \n"}, json(nullptr), {}},
      {"empty body", {}, json(nullptr), {}},
      {"warnings only",
       {.body = "{}",
        .errors = R"({"errors":[{"command_error_message":"w1","is_warning":true},)"
                  R"({"commandErrorMessage":"w2","isWarning":true}]})"},
       json::object(),
       {"w1", "w2"}},
      {"an unreadable error list", {.body = "{}", .errors = "{errors"}, json::object(), {}},
  };
  PtslClient client = connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(9, c.answer);
    auto response = client.send_command(9, json::object(), 10s);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->warnings, c.warnings);
  }
}

TEST_F(PtslTransport, FailuresOfOneCommand) {
  struct Case {
    std::string name;
    PtslFakeAnswer answer;
    PtslCommandError error;
    std::string kind;
    // Applies to every case except the delayed one, which sets 200ms against a 10s delay so that
    // the deadline surely comes first.
    Timeout timeout = 10s;
  };
  // Entries from the service keep the command number and their types; messages are joined with ";
  // ", and an entry without a message uses its type instead. Transport failures have no types and
  // command 0. A cancelled status whose message is "Timeout expired" is reported as a time-out,
  // with the same text as a missed deadline.
  const std::vector<Case> cases = {
      {"two error entries, warnings dropped",
       {.body = R"({"clip_ids":["1"]})",
        .errors = R"({"errors":[{"command_error_type":"T1","command_error_message":"A"},)"
                  R"({"command_error_message":"w","is_warning":true},{"command_error_type":"T2","command_error_message":"B"}]})"},
       {"A; B", {"T1", "T2"}, 123},
       "command_error"},
      {"unsupported", {.errors = R"({"errors":[{"command_error_type":"PT_UnsupportedCommand"}]})"},
       {"PT_UnsupportedCommand", {"PT_UnsupportedCommand"}, 123},
       "unsupported_command"},
      {"a delayed answer", {.body = "{}", .delay = 10s}, {"PTSL command 123 请求超时。", {}, 0}, "timeout", 200ms},
      {"cancelled for a time-out", {.status_code = 1, .status_message = "Timeout expired"},
       {"PTSL command 123 请求超时。", {}, 0}, "timeout"},
      {"another status", {.status_code = 13, .status_message = "boom \"quoted\""},
       {R"(PTSL command 123 gRPC 失败：status: Internal, message: "boom \"quoted\"", details: [], metadata: {})", {}, 0},
       "command_error"},
      {"a dropped connection", {.drop_connection = true},
       {R"(PTSL command 123 gRPC 失败：status: Unavailable, message: "tcp connect error: Connection reset by peer", )"
        R"(details: [], metadata: {})",
        {},
        0},
       "connection"},
  };
  PtslClient client = connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(123, c.answer);
    auto response = client.send_command(123, json::object(), c.timeout);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
    const auto events = daw_import_events("ptspot1.command.error");
    ASSERT_FALSE(events.empty());
    // The kind is logged but is not part of the compared error. Events pile up over the cases, so
    // the last one belongs to the current command.
    EXPECT_EQ(event_field(events.back(), "error_kind"), c.kind);
  }
  // An unreadable body is a failure, unlike an unreadable error list. The client is the one whose
  // connection was just dropped, so a parse error here also proves that it reached the server
  // again.
  server_.script(123, {.body = "{"});
  auto garbled = client.send_command(123, json::object(), 10s);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message.starts_with("解析 PTSL 响应 JSON 失败：")) << garbled.error().message;
  EXPECT_EQ(garbled.error().command_id, 0);
  EXPECT_EQ(event_field(daw_import_events("ptspot1.command.error").back(), "error_kind"), "invalid_response");
}

TEST_F(PtslTransport, TheErrorOfTwoEntriesDisplaysWithItsCommand) {
  PtslClient client = connected();
  server_.script(123, {.errors = R"({"errors":[{"command_error_message":"A"},{"command_error_message":"B"}]})"});
  auto response = client.send_command(123, json::object(), 10s);
  ASSERT_FALSE(response);
  // The message alone is "A; B"; display() puts the command number in front of it.
  EXPECT_EQ(response.error().display(), "PTSL command 123: A; B");
}

TEST_F(PtslTransport, AnAnswerBeyondFourMegabytesIsReceived) {
  PtslClient client = connected();
  // 6 << 20 is 6,291,456 bytes, above the 4 MB that gRPC accepts for a received message by
  // default, so the client has to raise that limit.
  const std::string big(6 << 20, 'x');
  server_.script(125, {.body = json{{"clips", json::array({json{{"clip_id", big}}})}}.dump()});
  auto response = client.send_command(125, json::object(), 20s);
  ASSERT_TRUE(response) << response.error().display();
  // Comparing sizes keeps a failure from printing megabytes of text, and get_ref avoids copying
  // the string.
  EXPECT_EQ(response->body["clips"][0]["clip_id"].get_ref<const std::string&>().size(), big.size());
}

TEST_F(PtslTransport, TheRequestTimeOutBoundsEveryCommand) {
  auto client = connect(300ms);
  ASSERT_TRUE(client) << client.error().display();
  server_.script(123, {.body = "{}", .delay = 10s});
  // The shorter limit wins: the call allows 60s, yet the 300ms given at connection ends it long
  // before the 10s answer.
  auto response = client->send_command(123, json::object(), 60s);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "PTSL command 123 请求超时。");
}

TEST_F(PtslTransport, ATimeOutBeyondTheClockMeansNoDeadline) {
  const auto now = std::chrono::system_clock::now();
  // Adding the largest time-out to the current time would overflow the clock, so no deadline is
  // returned. An ordinary time-out is added exactly.
  EXPECT_FALSE(detail::deadline_after(now, Timeout::max()));
  EXPECT_EQ(detail::deadline_after(now, 2s), now + 2s);
  auto client = connect(Timeout::max());
  ASSERT_TRUE(client) << client.error().display();
  // The 50ms delay matters: a deadline that had wrapped into the past would fail this command
  // before its answer came.
  server_.script(9, {.body = R"({"ok":true})", .delay = 50ms});
  auto response = client->send_command(9, json::object(), Timeout::max());
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->body, json({{"ok", true}}));
}

// The smaller of the request time-out and 2s is used, so 10s is cut to 2s while 1s stays as it is.
TEST_F(PtslTransport, RegistrationTimeOutIsAtMostTwoSeconds) {
  EXPECT_EQ(registration_timeout(10s), 2s);
  EXPECT_EQ(registration_timeout(2s), 2s);
  EXPECT_EQ(registration_timeout(1s), 1s);
}

TEST_F(PtslTransport, ARequestThatCannotBeWrittenIsRefusedBeforeItIsSent) {
  PtslClient client = connected();
  const auto sent = server_.requests().size();
  // The byte 0xff cannot occur in UTF-8, and nlohmann::json throws by default when it dumps such a
  // string. The client has to turn that into an error result.
  auto response = client.send_command(9, json{{"path", std::string("bad \xff byte")}}, 10s);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message.starts_with("序列化 PTSL 请求失败：")) << response.error().message;
  EXPECT_EQ(server_.requests().size(), sent);
  // The begin event is written before the body is serialized, so this command leaves a begin with
  // neither a finish nor an error after it.
  EXPECT_EQ(daw_import_events("ptspot1.command.begin").size(), 3u);  // registration, probe, this one
  EXPECT_TRUE(daw_import_events("ptspot1.command.error").empty());
}

TEST_F(PtslTransport, AServiceThatWentAwayIsAConnectionFailureInsideTheCall) {
  PtslClient client = connected();
  // Stopped after a successful connection, so the loss first shows in the command, which must
  // return it as an error.
  server_.stop();
  auto response = client.send_command(9, json::object(), 5s);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_connection_failure()) << response.error().message;
  EXPECT_NE(response.error().message.find("tcp connect error"), std::string::npos);
}

TEST_F(PtslTransport, EventsCarryTheHashNeverTheId) {
  PtslClient client = connected();
  client.send_command(9, json::object(), 10s);
  client.set_operation_id("op-42");
  server_.script(9, {.errors = R"({"errors":[{"command_error_message":"no"}]})"});
  client.send_command(9, json::object(), 10s);
  // An empty id clears the earlier one: the next begin event lacks the operation_id key altogether
  // instead of carrying an empty value.
  client.set_operation_id(std::string());
  client.send_command(9, json::object(), 10s);

  const auto begins = daw_import_events("ptspot1.command.begin");
  // Registration, probe and three times command 9. Index 0 has no session yet and logs "none";
  // index 2 is the first command 9, and index 3 the one sent under op-42.
  ASSERT_EQ(begins.size(), 5u);
  EXPECT_EQ(event_keys(begins[0]), (std::vector<std::string>{"command_id", "session_id_hash"}));
  EXPECT_EQ(event_field(begins[0], "command_id"), "70");
  EXPECT_EQ(event_field(begins[0], "session_id_hash"), "none");
  const std::string hash = diagnostic_log_commands::hash_sensitive_value("fake-session-1");
  EXPECT_EQ(event_field(begins[2], "session_id_hash"), hash);
  EXPECT_EQ(event_keys(begins[3]), (std::vector<std::string>{"command_id", "session_id_hash", "operation_id"}));
  EXPECT_EQ(event_field(begins[3], "operation_id"), "op-42");
  EXPECT_EQ(event_keys(begins[4]), (std::vector<std::string>{"command_id", "session_id_hash"}));

  const auto finishes = daw_import_events("ptspot1.command.finish");
  ASSERT_EQ(finishes.size(), 3u);  // registration, probe, the first command
  EXPECT_EQ(event_keys(finishes[2]), (std::vector<std::string>{"command_id", "session_id_hash", "elapsed_ms"}));
  const auto errors = daw_import_events("ptspot1.command.error");
  // The failing script for command 9 stays in place for the last call too, so the five begins
  // divide into three finishes and two errors.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(event_keys(errors[0]),
            (std::vector<std::string>{"command_id", "session_id_hash", "operation_id", "error_kind", "elapsed_ms"}));
  EXPECT_EQ(event_field(errors[0], "error_kind"), "command_error");
  // The raw log text is searched as well, since the field checks above would miss an id written
  // into some other field or event.
  for (const auto& line : quillmar::testing::split_lines(
           quillmar::testing::read_file(quillmar::testing::diagnostic_logs_folder() / "daw-import.log"))) {
    EXPECT_EQ(line.find("fake-session-1"), std::string::npos) << line;
  }
}

TEST(PtslConnect, NothingListeningMakesOneAttempt) {
  ScopedHome home;
  std::string endpoint;
  {
    // Leaving this scope destroys the server and frees its endpoint, so the address is well formed
    // but has no listener.
    PtslFakeServer gone;
    endpoint = gone.endpoint();
  }
  std::vector<std::chrono::milliseconds> waits;
  ::testing::internal::CaptureStderr();
  auto client = PtslClient::connect(5s, 10s, endpoint, [&](std::chrono::milliseconds wait) { waits.push_back(wait); });
  const auto lines = quillmar_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), (PtslCommandError{"连接 Pro Tools 脚本服务失败：transport error", {}, 0}));
  // Failing to reach any listener ends the loop at once: one "attempt 1/3" line and no wait. A
  // registration dropped midway is retried instead, as the next test shows.
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Quillmar][ptspot1-connect] attempt 1/3 failed: 连接 Pro Tools 脚本服务失败：transport error"}));
}

TEST(PtslConnect, DroppedRegistrationsAreRetriedWithBackOff) {
  ScopedHome home;
  PtslFakeServer server;
  const PtslFakeAnswer drop{.drop_connection = true};
  // One drop for each of the three attempts, so that none meets a default answer and succeeds.
  server.script_sequence(70, {drop, drop, drop});
  std::vector<std::chrono::milliseconds> waits;
  ::testing::internal::CaptureStderr();
  auto client = PtslClient::connect(5s, 10s, server.endpoint(), [&](auto wait) { waits.push_back(wait); });
  const auto lines = quillmar_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().is_connection_failure());
  // The wait doubles from 300ms to 600ms, and none follows the last attempt: three requests, two
  // waits.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{300ms, 600ms}));
  EXPECT_EQ(server.requests_of(70).size(), 3u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("[Quillmar][ptspot1-connect] attempt 3/3 failed: ptspot1 command 70 gRPC 失败："))
      << lines[2];
}

TEST(PtslConnect, SuccessOnTheSecondAttemptSaysSo) {
  ScopedHome home;
  PtslFakeServer server;
  // The distinct session id shows that the client was built from the second answer.
  server.script_sequence(70, {{.drop_connection = true}, {.body = R"({"session_id":"second"})"}});
  std::vector<std::chrono::milliseconds> waits;
  ::testing::internal::CaptureStderr();
  auto client = PtslClient::connect(5s, 10s, server.endpoint(), [&](auto wait) { waits.push_back(wait); });
  const auto lines = quillmar_lines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(client->session_id(), "second");
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{300ms}));
  EXPECT_TRUE(has_line(lines, "[Quillmar][ptspot1-connect] register succeeded on attempt 2/3"));
}

TEST(PtslConnect, AServiceErrorAtRegistrationIsNotRetried) {
  ScopedHome home;
  PtslFakeServer server;
  // The service was reached and answered with an error, so repeating the request is not attempted.
  // The error keeps command 70 and its type, from which status_reason() picks the text for the
  // user.
  server.script(70, {.errors = R"({"errors":[{"command_error_type":"CEType_SDK_VersionMismatch"}]})"});
  int waits = 0;
  auto client = PtslClient::connect(5s, 10s, server.endpoint(), [&](auto) { ++waits; });
  ASSERT_FALSE(client);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(client.error().command_id, 70);
  EXPECT_EQ(client.error().status_reason(),
            "Pro Tools 脚本服务版本不兼容。请升级 Pro Tools，并确认已启用脚本功能。");
}

// Code 14 gets "tcp connect error: " in front of its message, while code 4 keeps its message
// unchanged. Details appear as a byte count, so "xyz" is shown as 3 bytes and its content stays
// out of the text. A code outside the gRPC set is named Unknown.
TEST(PtslStatusText, CodesByName) {
  EXPECT_EQ(detail::grpc_status_text({14, "failed to connect: Connection refused", ""}),
            R"(status: Unavailable, message: "tcp connect error: failed to connect: Connection refused", )"
            R"(details: [], metadata: {})");
  EXPECT_EQ(detail::grpc_status_text({4, "Deadline Exceeded", "xyz"}),
            R"(status: DeadlineExceeded, message: "Deadline Exceeded", details: [3 bytes], metadata: {})");
  EXPECT_EQ(detail::grpc_status_text({99, "odd", ""}), R"(status: Unknown, message: "odd", details: [], metadata: {})");
}

}  // namespace
}  // namespace quillmar::ptsl_client
