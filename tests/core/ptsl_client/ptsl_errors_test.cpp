/*
 * Table-driven checks of the functions that turn PTSL failures and reply bodies into values the
 * rest of the client can act on. One group builds PtslCommandError values by hand and checks the
 * text shown to the user, the three yes/no classifiers and the category name. Another feeds raw
 * JSON text to the error, warning and body parsers. The last covers the two field readers, which
 * treat a key of the wrong type in opposite ways. Nothing here needs a connection or shared state,
 * so the tests can run in any order.
 */
#include "core/ptsl_client/ptsl_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::ptsl_client {
namespace {

using nlohmann::json;

// The expected sentences are spelled out here and compared whole, so a change of wording in the
// client has to be repeated in these constants.
constexpr std::string_view kVersionReason = "Pro Tools 脚本服务版本不兼容。请升级 Pro Tools，并确认已启用脚本功能。";
constexpr std::string_view kConnectionReason =
    "无法连接 Pro Tools。请确认 Pro Tools 正在运行，并在“偏好设置 > 操作”中启用脚本功能。";
constexpr std::string_view kTimeoutReason =
    "Pro Tools 脚本服务未在限时内响应。请确认 Pro Tools 已启用脚本功能，且当前没有执行耗时的渲染或会话切换，"
    "然后重试。";

// A command id of 0 means the failure is not tied to a reported command, so display() gives the
// bare message. With id 123 the number is put in front, while the error type "X" stays out of the
// text.
TEST(PtslCommandErrorTest, DisplayNamesTheCommandOnlyWhenTheServiceReportedIt) {
  EXPECT_EQ((PtslCommandError{"boom", {}, 0}).display(), "boom");
  EXPECT_EQ((PtslCommandError{"boom", {"X"}, 123}).display(), "PTSL command 123: boom");
}

TEST(PtslCommandErrorTest, ClassifiersAndCategories) {
  struct Case {
    std::string message;
    std::vector<std::string> types;
    bool timeout;
    bool connection;
    bool unsupported;
    std::string_view category;
  };
  // Matching is by exact spelling. "tcp connect error" and "Connection refused" count as
  // connection failures, but "TCP CONNECT ERROR" and "connection refused" fall through to
  // "command_error". An error type has to equal the unsupported-command name, with or without
  // "CEType_", so a trailing "X" rejects it. One matching type anywhere in the list is enough.
  const Case cases[] = {
      {"PTSL command 123 请求超时。", {}, true, false, false, "timeout"},
      {"PTSL command 3 gRPC 失败：status: Cancelled, message: \"Timeout expired\"", {}, true, false, false, "timeout"},
      {"status: DeadlineExceeded, message: \"Deadline Exceeded\"", {}, true, false, false, "timeout"},
      {"TCP CONNECT ERROR", {}, false, false, false, "command_error"},
      {"status: Unavailable, message: \"tcp connect error: x\"", {}, false, true, false, "connection"},
      {"failed: Connection refused", {}, false, true, false, "connection"},
      {"connection refused", {}, false, false, false, "command_error"},
      // Both a time-out and a connection failure: the time-out is named first.
      {"tcp connect error then 请求超时", {}, true, true, false, "timeout"},
      {"unknown command", {"PT_UnsupportedCommand"}, false, false, true, "unsupported_command"},
      {"unknown command", {"A", "CEType_PT_UnsupportedCommand"}, false, false, true, "unsupported_command"},
      {"unknown command", {"pt_unsupportedcommand"}, false, false, false, "command_error"},
      {"track locked", {"PT_UnsupportedCommandX"}, false, false, false, "command_error"},
  };
  for (const auto& c : cases) {
    const PtslCommandError error{c.message, c.types, 0};
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error.is_timeout(), c.timeout);
    EXPECT_EQ(error.is_connection_failure(), c.connection);
    EXPECT_EQ(error.is_unsupported_command(), c.unsupported);
    EXPECT_EQ(ptsl_error_category(error), c.category);
  }
}

// status_reason() picks by precedence: a version mismatch type, then a connection failure, then a
// time-out, and otherwise the message itself with internal terms replaced. This order differs from
// ptsl_error_category(): a message with both "Connection refused" and "请求超时" gives the connection
// sentence here, while the category of such an error is "timeout".
TEST(PtslCommandErrorTest, StatusReasons) {
  struct Case {
    std::string message;
    std::vector<std::string> types;
    std::string reason;
  };
  // The replacement rows list the spellings that are recognised; "APPLE EVENTS" and "Ptsl" are not
  // among them and pass unchanged. Plural forms must be replaced as a whole: if "Apple event" were
  // handled before "Apple events", an "s" would be left behind the Chinese term.
  const Case cases[] = {
      // A version mismatch is named before anything the message says.
      {"tcp connect error: Connection refused", {"CEType_SDK_VersionMismatch"}, std::string(kVersionReason)},
      {"tcp connect error", {}, std::string(kConnectionReason)},
      {"Connection refused 请求超时", {}, std::string(kConnectionReason)},
      {"PTSL command 3 请求超时。", {}, std::string(kTimeoutReason)},
      {"方案1 failed, then Apple Events", {}, "Pro Tools 脚本服务 failed, then Pro Tools 自动化"},
      {"方案2 via AppleEvents and apple-events", {}, "Pro Tools 自动化 via Pro Tools 自动化 and Pro Tools 自动化"},
      {"ptsl and PTSL; an Apple event, apple events, apple_events, appleEvents",
       {},
       "Pro Tools 脚本服务 and Pro Tools 脚本服务; an Pro Tools 自动化, Pro Tools 自动化, Pro Tools 自动化, Pro Tools "
       "自动化"},
      {"Apple Event sent", {}, "Pro Tools 自动化 sent"},
      {"Apple events queued", {}, "Pro Tools 自动化 queued"},
      {"导入失败", {}, "导入失败"},
      {"APPLE EVENTS Ptsl", {}, "APPLE EVENTS Ptsl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((PtslCommandError{c.message, c.types, 0}).status_reason(), c.reason) << c.message;
  }
}

// DeadlineExceeded is a time-out even with an empty message. Cancelled depends on its text:
// "Timeout expired" counts, "Cancelled" does not. The word "timeout" under Unavailable or Unknown
// does not make a time-out.
TEST(PtslGrpcStatusTest, TimeoutStatuses) {
  EXPECT_TRUE(grpc_status_is_timeout(kGrpcDeadlineExceeded, ""));
  EXPECT_TRUE(grpc_status_is_timeout(kGrpcCancelled, "Timeout expired"));
  EXPECT_FALSE(grpc_status_is_timeout(kGrpcCancelled, "Cancelled"));
  EXPECT_FALSE(grpc_status_is_timeout(kGrpcUnavailable, "timeout"));
  EXPECT_FALSE(grpc_status_is_timeout(kGrpcUnknown, "timeout"));
}

// Text that is not a JSON object with an "errors" array gives two empty lists instead of a
// failure. Within the array, a missing type becomes "PTSL_Error" and a missing message repeats the
// type, so {"command_error_type":"PT_Locked"} is read as the pair PT_Locked, PT_Locked.
TEST(PtslErrorListTest, EntriesOfEachKind) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<ParsedCommandError> errors;
    std::vector<std::string> warnings;
  };
  // The snake_case key decides as soon as it is present, even when it holds null or false; the
  // camelCase key is read only when the other is absent. Only the boolean true marks a warning, so
  // the string "true" leaves the entry among the errors. Warnings keep just their message.
  const Case cases[] = {
      {"empty text", "", {}, {}},
      {"not JSON", "{errors:", {}, {}},
      {"no errors member", R"({"warnings":[]})", {}, {}},
      {"errors not an array", R"({"errors":{}})", {}, {}},
      {"a list, not an object", R"([{"command_error_type":"A"}])", {}, {}},
      {"type only", R"({"errors":[{"command_error_type":"PT_Locked"}]})", {{"PT_Locked", "PT_Locked"}}, {}},
      {"empty entry", R"({"errors":[{}]})", {{"PTSL_Error", "PTSL_Error"}}, {}},
      {"not an entry", R"({"errors":[7]})", {{"PTSL_Error", "PTSL_Error"}}, {}},
      {"camelCase", R"(  {"errors":[{"commandErrorType":"T","commandErrorMessage":"m"}]}  )", {{"T", "m"}}, {}},
      {"number type", R"({"errors":[{"command_error_type":5,"command_error_message":"m"}]})", {{"5", "m"}}, {}},
      {"null type stops at the first key",
       R"({"errors":[{"command_error_type":null,"commandErrorType":"T"}]})",
       {{"PTSL_Error", "PTSL_Error"}},
       {}},
      {"warnings and errors",
       R"({"errors":[{"command_error_message":"w1","is_warning":true},{"command_error_message":"e1"},)"
       R"({"command_error_message":"w2","isWarning":true}]})",
       {{"PTSL_Error", "e1"}},
       {"w1", "w2"}},
      {"is_warning as text is an error",
       R"({"errors":[{"command_error_message":"a","is_warning":"true"}]})",
       {{"PTSL_Error", "a"}},
       {}},
      {"is_warning null hides isWarning",
       R"({"errors":[{"command_error_message":"b","is_warning":null,"isWarning":true}]})",
       {{"PTSL_Error", "b"}},
       {}},
      {"is_warning false hides isWarning",
       R"({"errors":[{"command_error_message":"c","is_warning":false,"isWarning":true}]})",
       {{"PTSL_Error", "c"}},
       {}},
  };
  // Both parsers read the same text, so an entry that lands in the wrong list, or in both, fails
  // the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_errors(c.text), c.errors);
    EXPECT_EQ(parse_warnings(c.text), c.warnings);
  }
}

TEST(PtslJsonBodyTest, BlankIsNullAndGarbleIsAnError) {
  // A blank body is a success holding JSON null, not an error, so a command that answers with
  // nothing can still succeed.
  for (std::string_view blank : {"", "   ", "\n\t "}) {
    auto body = parse_json_body(blank);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->is_null());
  }
  auto object = parse_json_body(R"({"a":1})");
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)["a"], 1);
  auto garbled = parse_json_body("{");
  ASSERT_FALSE(garbled);
  // Only the fixed prefix is compared, because what follows it may vary. The id of 0 checked below
  // means display() adds no command number to this error.
  EXPECT_TRUE(garbled.error().message.starts_with("解析 PTSL 响应 JSON 失败：")) << garbled.error().message;
  EXPECT_EQ(garbled.error().command_id, 0);
  EXPECT_TRUE(garbled.error().error_types.empty());
}

TEST(PtslFieldsTest, StringFieldStopsAtTheFirstKeyPresent) {
  struct Case {
    std::string value;
    std::optional<std::string> field;
  };
  // The first key present settles the result, even if its value is unusable: null, true or an
  // array gives nullopt although "sessionId" holds "x". Numbers become text, as 48000 becomes
  // "48000", and strings keep their padding. A value that is not an object gives nullopt, even an
  // array that contains the key's name.
  const Case cases[] = {
      {R"({"session_id":null,"sessionId":"x"})", std::nullopt},
      {R"({"sessionId":"x"})", "x"},
      {R"({"session_id":" padded ","sessionId":"x"})", " padded "},
      {R"({"session_id":48000,"sessionId":"x"})", "48000"},
      {R"({"session_id":-7})", "-7"},
      {R"({"session_id":48000.5})", "48000.5"},
      {R"({"session_id":true,"sessionId":"x"})", std::nullopt},
      {R"({"session_id":["x"],"sessionId":"x"})", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
      {R"(["session_id"])", std::nullopt},
      {R"("session_id")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_field(json::parse(c.value), {"session_id", "sessionId"}), c.field) << c.value;
  }
}

TEST(PtslFieldsTest, ArrayFieldPassesOverKeysOfAnotherType) {
  struct Case {
    std::string value;
    std::vector<int> elements;
  };
  // Unlike string_field, this reader skips a key that holds something other than an array and
  // tries the next: "clip_list" as an object lets "clipList" supply 1 and 2. When both hold arrays
  // the first one wins, and they are not joined.
  const Case cases[] = {
      {R"({"clip_list":{},"clipList":[1,2]})", {1, 2}},
      {R"({"clip_list":[3],"clipList":[1,2]})", {3}},
      {R"({"clip_list":null})", {}},
      {R"({"clip_list":[]})", {}},
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    // The elements come back as pointers, so the parsed value is kept in a named variable that
    // outlives the loop.
    const json value = json::parse(c.value);
    std::vector<int> got;
    for (const json* element : array_field(value, {"clip_list", "clipList"})) got.push_back(element->get<int>());
    EXPECT_EQ(got, c.elements) << c.value;
  }
}

}  // namespace
}  // namespace quillmar::ptsl_client
