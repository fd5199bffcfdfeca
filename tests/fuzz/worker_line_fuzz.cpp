// The readers of a voice worker's output lines: any text is read or ignored without a
// crash, the line read once gives what the three single readers give, and a progress
// value always lies in 0..1.
#include <string>

#include "core/ai_voice/worker_lines.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
using namespace quillmar::ai_voice_commands;

namespace {
// Two absent events are equal, and an absent one never equals a present one. Once the presence is
// known to agree, testing a alone is enough before both are dereferenced.
bool same_event(const std::optional<AiVoiceWorkerEvent>& a, const std::optional<AiVoiceWorkerEvent>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->event == b->event && a->request_id == b->request_id && a->output_path == b->output_path &&
         a->message == b->message && a->detail == b->detail;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = quillmar::fuzz::text_of(data, size);
  const WorkerLineReadings once = read_worker_line(line);
  const auto progress = ai_voice_progress_from_worker_line(line);
  // Presence is compared first because the phase and description check below dereferences
  // once.progress whenever the single reader gave a progress.
  check(progress.has_value() == once.progress.has_value(), "one parse gives the progress the reader gives");
  if (progress) {
    // A NaN fails both comparisons, so it is caught here as well as a number out of range. The
    // seed with 1.7 has to come out within the range or give no progress.
    check(progress->value >= 0.0 && progress->value <= 1.0, "a progress value lies in 0..1");
    check(progress->phase == once.progress->phase && progress->desc == once.progress->desc, "the same progress");
  }
  check(same_event(ai_voice_worker_event_from_line(line), once.event), "one parse gives the event the reader gives");
  // This holds one way only: an event without a progress passes, a progress without an event
  // fails.
  check(!progress || once.event.has_value(), "a line with a progress is an event");
  return 0;
}

// Besides well-formed lines, the seeds have a progress value given as a string, an event that is a
// number, request ids that are null or a number, a message with spaces around it, plain text and
// an empty line.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {R"({"event": "ready", "model_dir": "/m", "cpu_threads": 4, "cpu_thread_source": "os.cpu_count"})",
          R"({"event": "generate_progress", "request_id": "quillmar-voxcpm-1", "value": 1.7, "desc": "生成"})",
          R"({"event": "generated", "request_id": "r", "output_path": "/o.wav"})",
          R"({"event": "error", "request_id": null, "message": "  生成失败 ", "detail": "Traceback"})",
          R"({"event": "perf", "stage": "voxcpm.worker.load.done", "elapsed_ms": 812.4, "text_chars": 3})",
          R"({"event": "load_progress", "value": "0.5"})",
          R"({"event": 5})",
          "hello",
          "",
          R"({"event": "shutdown", "request_id": 7})"};
}
