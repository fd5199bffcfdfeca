/*
 * Turns one line of worker output into what the host acts on. The readings start from
 * event_object, which lets through only a JSON object with a string "event"; the parsed object
 * then gives a progress value, a perf line or an event. match_awaited_event works on such an event
 * later, deciding whether it ends a wait. Nothing here keeps state between lines, and the one side
 * effect is the perf line on the diagnostic output.
 */
#include "core/ai_voice/worker_lines.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace quillmar::ai_voice_commands {
using nlohmann::json;

namespace {

// The line as a JSON object with a string "event", or nothing.
std::optional<json> event_object(std::string_view line) {
  // Without exceptions a malformed line gives a discarded value, which is not an object. Stray
  // prints of a worker are therefore passed over, as are valid JSON lines like [1] or {"event":
  // 5}.
  json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto event = value.find("event");
  if (event == value.end() || !event->is_string()) return std::nullopt;
  return value;
}

// A member of another type counts as absent: {"message": 5} and {"message": null} both give
// nothing.
std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct PhaseRow {
  std::string_view event;
  std::string_view phase;
  // Used when the event carries no number in "value".
  double default_value;
};
// The events that show as progress, with the phase each is shown under. An event not listed, such
// as "perf", gives no progress.
constexpr PhaseRow kPhases[] = {
    {"ready", "ready", 0.0},       {"load_progress", "load", 0.0},
    {"loaded", "loaded", 1.0},     {"generate_progress", "generate", 0.0},
    {"generated", "done", 1.0},    {"error", "error", 0.0},
    {"shutdown", "shutdown", 1.0},
};

}  // namespace

// nlohmann finds this by argument lookup, so it has to keep this name and stay in the namespace of
// the type.
void to_json(json& out, const AiVoiceProgressDto& progress) {
  out = json{{"phase", progress.phase}, {"value", progress.value}, {"desc", progress.desc}};
}

namespace {

// Needs an object that passed event_object: reading a missing key from a const json is undefined
// behaviour. progress_of and log_perf_of rely on the same check.
AiVoiceWorkerEvent event_of(const json& object) {
  AiVoiceWorkerEvent event;
  event.event = object["event"].get<std::string>();
  event.request_id = string_member(object, "request_id");
  event.output_path = string_member(object, "output_path");
  event.message = string_member(object, "message");
  event.detail = string_member(object, "detail");
  return event;
}

// For example {"event":"generate_progress","value":1.7} gives phase "generate", value 1.0 and an
// empty desc, while {"event":"loaded"} has no value and takes the row's 1.0.
std::optional<AiVoiceProgressDto> progress_of(const json& object) {
  const std::string& name = object["event"].get_ref<const std::string&>();
  const PhaseRow* row = nullptr;
  for (const PhaseRow& candidate : kPhases) {
    if (candidate.event == name) row = &candidate;
  }
  if (row == nullptr) return std::nullopt;
  AiVoiceProgressDto progress;
  progress.phase = std::string(row->phase);
  // "desc" wins whenever it is a string, even an empty one; "message" is used only in its absence,
  // so an error shows its text.
  progress.desc = string_member(object, "desc").value_or(string_member(object, "message").value_or(""));
  auto value = object.find("value");
  const double raw = (value != object.end() && value->is_number()) ? value->get<double>() : row->default_value;
  progress.value = std::clamp(raw, 0.0, 1.0);
  return progress;
}

// For example {"event":"perf","stage":"load","elapsed_ms":12,"text_chars":40} writes the tag and
// then "load elapsed_ms=12 text_chars=40". The two numbers are dumped as JSON, whatever their
// type, and a missing elapsed_ms shows as "-".
void log_perf_of(const json& object) {
  if (object["event"] != "perf") return;
  const std::string stage = string_member(object, "stage").value_or("worker");
  auto elapsed = object.find("elapsed_ms");
  std::string detail = "elapsed_ms=" + (elapsed != object.end() ? elapsed->dump() : std::string("-"));
  if (auto chars = object.find("text_chars"); chars != object.end()) detail += " text_chars=" + chars->dump();
  if (auto output = string_member(object, "output_path")) detail += " output=" + *output;
  ai_voice_perf(stage, detail);
}

}  // namespace

std::optional<AiVoiceWorkerEvent> ai_voice_worker_event_from_line(std::string_view line) {
  auto object = event_object(line);
  if (!object) return std::nullopt;
  return event_of(*object);
}

std::optional<AiVoiceProgressDto> ai_voice_progress_from_worker_line(std::string_view line) {
  auto object = event_object(line);
  if (!object) return std::nullopt;
  return progress_of(*object);
}

void log_ai_voice_worker_perf_line(std::string_view line) {
  if (auto object = event_object(line)) log_perf_of(*object);
}

// A line may give both readings: "generate_progress" is a progress and an event. A "perf" line
// gives an event without progress, and a line that is no event gives neither.
WorkerLineReadings read_worker_line(std::string_view line) {
  auto object = event_object(line);
  if (!object) return {};
  log_perf_of(*object);
  return {progress_of(*object), event_of(*object)};
}

AwaitVerdict match_awaited_event(const AiVoiceWorkerEvent& event, const std::optional<std::string>& request_id,
                                 std::string_view awaited) {
  // An event without an id does not equal an awaited one: a wait for "r1" drops an error that
  // names no request, while a wait without an id accepts events with any id.
  const bool for_this_wait = !request_id || event.request_id == request_id;
  if (!for_this_wait) return {};
  // Tested before the awaited name, so an error ends the wait as a failure whatever was awaited.
  if (event.event == "error") {
    std::string message = text::trimmed(event.message.value_or(""));
    // Covers a missing message as well as one of blanks only, so a failure always has text to
    // show.
    if (message.empty()) message = std::string(messages::WORKER_FAILED);
    return {AwaitOutcome::Failed, std::move(message)};
  }
  if (event.event == awaited) return {AwaitOutcome::Matched, {}};
  return {};
}

void ai_voice_perf(std::string_view event, std::string_view details) {
  std::string line(PERF_TAG);
  line += ' ';
  line += event;
  line += ' ';
  line += details;
  log::write_stderr(line);
}

unsigned __int128 unix_timestamp_millis(std::chrono::system_clock::time_point now) {
  // floor rounds down on both sides of the epoch: 1234.9 ms gives 1234, and half a millisecond
  // before the epoch gives -1, which becomes 0.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return millis < 0 ? 0 : static_cast<unsigned __int128>(millis);
}

unsigned __int128 unix_timestamp_millis() { return unix_timestamp_millis(std::chrono::system_clock::now()); }

// The standard to_string has no overload for 128-bit integers. Digits come out lowest first and go
// in at the front: 120 gives "0", "20", "120". Zero is answered first because the loop would leave
// it empty.
std::string to_decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace quillmar::ai_voice_commands
