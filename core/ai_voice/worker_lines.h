#pragma once
// The host's side of the voice workers' JSON-line protocol: one output line of a worker
// to the event it answers with, to the progress the window shows, and to the perf line of
// the diagnostics; the perf line writer, and the clock of request ids.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::ai_voice_commands {

// One parsed worker event; a member is taken only when it is a JSON string.
struct AiVoiceWorkerEvent {
  std::string event;
  std::optional<std::string> request_id;
  std::optional<std::string> output_path;
  std::optional<std::string> message;
  std::optional<std::string> detail;
};

// The payload of "quillmar-ai-voice-progress".
struct AiVoiceProgressDto {
  std::string phase;
  double value = 0.0;
  std::string desc;
};
void to_json(nlohmann::json& out, const AiVoiceProgressDto& progress);

inline constexpr std::string_view PERF_TAG = "[Quillmar][ai-voice][perf]";

std::optional<AiVoiceWorkerEvent> ai_voice_worker_event_from_line(std::string_view line);
std::optional<AiVoiceProgressDto> ai_voice_progress_from_worker_line(std::string_view line);
// Writes the perf line of a "perf" event; any other line is ignored.
void log_ai_voice_worker_perf_line(std::string_view line);
// What a reader makes of one line, parsed once: the progress and the event the three
// functions above give, with the perf line written.
struct WorkerLineReadings {
  std::optional<AiVoiceProgressDto> progress;
  std::optional<AiVoiceWorkerEvent> event;
};
WorkerLineReadings read_worker_line(std::string_view line);

// What a wait for `awaited` (with or without a request id) makes of one event: it ends
// with the event, ends with a failure message, or goes on.
enum class AwaitOutcome { Matched, Failed, Dropped };
struct AwaitVerdict {
  AwaitOutcome outcome = AwaitOutcome::Dropped;
  std::string message;  // when Failed
};
// An `error` for this wait (no id awaited, or its id) fails with its trimmed message or
// "AI 服务执行失败。"; the awaited event for this wait matches; anything else is dropped.
AwaitVerdict match_awaited_event(const AiVoiceWorkerEvent& event, const std::optional<std::string>& request_id,
                                 std::string_view awaited);

// "[Quillmar][ai-voice][perf] {event} {details}" on the diagnostic output.
void ai_voice_perf(std::string_view event, std::string_view details);

// Whole milliseconds since 1970-01-01 UTC at `now`; 0 before it.
unsigned __int128 unix_timestamp_millis(std::chrono::system_clock::time_point now);
unsigned __int128 unix_timestamp_millis();
// The decimal digits of a count (request ids carry the milliseconds this way).
std::string to_decimal(unsigned __int128 value);

}  // namespace quillmar::ai_voice_commands
