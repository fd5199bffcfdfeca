/*
 * Checks the functions that interpret single output lines of a worker, with literal lines and
 * without starting a process. Parsing turns a line into an event with optional members, and
 * matching then decides whether that event ends a particular wait. Progress and performance
 * logging each work from the raw line and leave alone the events that are not theirs. Most tests
 * walk a table of cases, where an empty optional or empty text stands for "nothing comes of this
 * line".
 */
#include "core/ai_voice/worker_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::ai_voice_commands {
namespace {

TEST(WorkerEventLineTest, MembersAreTakenOnlyAsStrings) {
  // A null and a number both leave their member empty without spoiling the rest of the event, and
  // the unknown member x is ignored.
  auto event = ai_voice_worker_event_from_line(
      R"({"event":"generated","request_id":"quillmar-voxcpm-1","output_path":"/o.wav","message":null,"detail":3,"x":1})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event, "generated");
  EXPECT_EQ(event->request_id, "quillmar-voxcpm-1");
  EXPECT_EQ(event->output_path, "/o.wav");
  EXPECT_FALSE(event->message);
  EXPECT_FALSE(event->detail);
  EXPECT_FALSE(ai_voice_worker_event_from_line(R"({"event":"pong","request_id":7})")->request_id);
  // Here the whole line is refused: it is no complete JSON, no object, or has no event name given
  // as a string.
  for (const char* line : {"hello", "", "[1,2]", R"({"event":5})", R"({"value":1})", R"({"event":"ready")"}) {
    EXPECT_FALSE(ai_voice_worker_event_from_line(line)) << line;
  }
}

TEST(WorkerProgressLineTest, PhasesValuesAndDescriptions) {
  struct Case {
    const char* line;
    std::optional<AiVoiceProgressDto> expected;
  };
  // Values are limited to 0 through 1, so 1.7 gives 1.0 and -0.2 gives 0.0, while the string "0.5"
  // is not converted and counts as 0.0. The description falls back to the message only if desc is
  // no string: the error with desc 5 shows its message, the shutdown keeps its own desc.
  const Case cases[] = {
      {R"({"event":"ready"})", AiVoiceProgressDto{"ready", 0.0, ""}},
      {R"({"event":"load_progress","value":0.25,"desc":"载入"})", AiVoiceProgressDto{"load", 0.25, "载入"}},
      {R"({"event":"loaded"})", AiVoiceProgressDto{"loaded", 1.0, ""}},
      {R"({"event":"generate_progress","value":1.7})", AiVoiceProgressDto{"generate", 1.0, ""}},
      {R"({"event":"generate_progress","value":-0.2})", AiVoiceProgressDto{"generate", 0.0, ""}},
      {R"({"event":"generate_progress","value":"0.5"})", AiVoiceProgressDto{"generate", 0.0, ""}},
      {R"({"event":"generated","request_id":"r","output_path":"/o"})", AiVoiceProgressDto{"done", 1.0, ""}},
      {R"({"event":"error","message":"坏了","desc":5})", AiVoiceProgressDto{"error", 0.0, "坏了"}},
      {R"({"event":"shutdown","desc":"再见","message":"m"})", AiVoiceProgressDto{"shutdown", 1.0, "再见"}},
      {R"({"event":"generate_progress","value":3})", AiVoiceProgressDto{"generate", 1.0, ""}},
      {R"({"event":"pong"})", std::nullopt},
      {R"({"event":"perf","stage":"x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto progress = ai_voice_progress_from_worker_line(c.line);
    // Comparing presence first makes the dereferences below valid: past the next line both sides
    // hold a value.
    ASSERT_EQ(progress.has_value(), c.expected.has_value());
    if (!progress) continue;
    EXPECT_EQ(progress->phase, c.expected->phase);
    EXPECT_DOUBLE_EQ(progress->value, c.expected->value);
    EXPECT_EQ(progress->desc, c.expected->desc);
  }
}

TEST(WorkerProgressLineTest, SerialisesAsThePayloadOfItsEvent) {
  // nlohmann's default object type sorts its keys, hence desc before phase although the struct
  // begins with the phase.
  EXPECT_EQ(nlohmann::json(AiVoiceProgressDto{"generate", 0.5, "半"}).dump(),
            R"({"desc":"半","phase":"generate","value":0.5})");
}

TEST(WorkerPerfLineTest, OnlyPerfEventsAreLogged) {
  struct Case {
    const char* line;
    const char* expected;  // "" when nothing is written
  };
  // A stage that is no string is logged as "worker" and a missing time as "-". The time is printed
  // as JSON, so a string keeps its quotes, whereas an output path that is no string is left out.
  const Case cases[] = {
      {R"({"event":"perf","stage":"qwen3tts.worker.load.done","elapsed_ms":812.4})",
       "[Quillmar][ai-voice][perf] qwen3tts.worker.load.done elapsed_ms=812.4\n"},
      {R"({"event":"perf","stage":5})", "[Quillmar][ai-voice][perf] worker elapsed_ms=-\n"},
      {R"({"event":"perf","stage":"s","elapsed_ms":"7","text_chars":12,"output_path":"/o.wav"})",
       "[Quillmar][ai-voice][perf] s elapsed_ms=\"7\" text_chars=12 output=/o.wav\n"},
      {R"({"event":"perf","stage":"s","elapsed_ms":1,"output_path":3})", "[Quillmar][ai-voice][perf] s elapsed_ms=1\n"},
      {R"({"event":"generated","stage":"s"})", ""},
      {"hello", ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    log_ai_voice_worker_perf_line(c.line);
    // Fetching the text also ends the capture, which is why each case begins a new one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.line;
  }
}

TEST(UnixTimestampTest, WholeMillisecondsSinceTheEpoch) {
  using std::chrono::system_clock;
  // The result is an unsigned 128-bit integer, which standard streams cannot print, so it is
  // compared as decimal text.
  EXPECT_EQ(to_decimal(unix_timestamp_millis(system_clock::time_point(std::chrono::milliseconds(1500)))), "1500");
  // Part of a millisecond is cut off, not rounded: 1999 µs gives 1.
  EXPECT_EQ(to_decimal(unix_timestamp_millis(system_clock::time_point(std::chrono::microseconds(1999)))), "1");
  // A time before the epoch becomes 0, as the unsigned result cannot hold a negative count.
  EXPECT_EQ(to_decimal(unix_timestamp_millis(system_clock::time_point(std::chrono::seconds(-5)))), "0");
  EXPECT_GT(unix_timestamp_millis(), static_cast<unsigned __int128>(1'700'000'000'000ULL));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands

namespace quillmar::ai_voice_commands {
namespace {

TEST(AwaitedAnswerTest, ErrorsAndAnswersEndOnlyTheirOwnWait) {
  // Without an awaited id, as during a start, the event's own id is not compared: the answer for
  // r9 matches, and an error without an id fails the wait.
  const std::optional<std::string> any;
  // With an id, only events that carry it count. An error for r2, or one with no id, is dropped
  // and the wait goes on.
  const std::optional<std::string> mine("r1");
  const struct {
    const char* line;
    std::optional<std::string> awaited_id;
    const char* awaited;
    AwaitOutcome outcome;
    // Trimmed text of the error; if it is missing or blank, a general message takes its place. It
    // stays empty for the other outcomes.
    std::string message;
  } cases[] = {
      {R"({"event":"ready"})", any, "ready", AwaitOutcome::Matched, ""},
      {R"({"event":"error","request_id":null,"message":" 语音服务异常退出 "})", any, "ready", AwaitOutcome::Failed,
       "语音服务异常退出"},
      {R"({"event":"error","request_id":"r1","message":"生成失败"})", mine, "generated", AwaitOutcome::Failed,
       "生成失败"},
      {R"({"event":"error","request_id":"r1"})", mine, "generated", AwaitOutcome::Failed, "AI 服务执行失败。"},
      {R"({"event":"error","request_id":"r1","message":"  "})", mine, "generated", AwaitOutcome::Failed,
       "AI 服务执行失败。"},
      {R"({"event":"error","request_id":"r2","message":"x"})", mine, "generated", AwaitOutcome::Dropped, ""},
      {R"({"event":"error","message":"x"})", mine, "generated", AwaitOutcome::Dropped, ""},
      {R"({"event":"generated","request_id":"r1","output_path":"/o"})", mine, "generated", AwaitOutcome::Matched, ""},
      {R"({"event":"generated","request_id":"r2"})", mine, "generated", AwaitOutcome::Dropped, ""},
      {R"({"event":"generated","request_id":7})", mine, "generated", AwaitOutcome::Dropped, ""},
      {R"({"event":"generate_progress","request_id":"r1","value":0.5})", mine, "generated", AwaitOutcome::Dropped,
       ""},
      {R"({"event":"generated","request_id":"r9"})", any, "generated", AwaitOutcome::Matched, ""},
  };
  for (const auto& c : cases) {
    // Going through the parser matters for the numeric id 7: it arrives as no id at all and
    // therefore cannot match r1.
    auto event = ai_voice_worker_event_from_line(c.line);
    ASSERT_TRUE(event) << c.line;
    const AwaitVerdict verdict = match_awaited_event(*event, c.awaited_id, c.awaited);
    EXPECT_EQ(verdict.outcome, c.outcome) << c.line;
    EXPECT_EQ(verdict.message, c.message) << c.line;
  }
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
