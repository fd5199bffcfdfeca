#pragma once
// Timed subtitles for many audio files in one run: the chosen files are checked, a request
// file is written into the engine's logs folder, and one short-lived recognition process
// (the engine pack's Python with the embedded subtitle script after -c) reports each file
// as it starts and finishes it. The host turns those lines into per-file results and
// progress messages, gives up on a process silent about the requested files for 15
// minutes, and answers a cancel within one 100 ms receive slice. Blocks the calling
// (backend) thread; one reader thread per run follows the process's output.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

struct SubtitleSegment {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const SubtitleSegment&) const = default;
};

// One line of the recognition process.
struct SenseVoiceSubtitleBatchEvent {
  std::string event;  // "started" or "completed"
  std::string path;
  std::vector<SubtitleSegment> segments;
  std::optional<std::string> error;
};

struct AiSubtitleBatchFileResult {
  std::string path;  // as the caller named it, trimmed
  std::vector<SubtitleSegment> segments;
  std::optional<std::string> error;  // present: the file failed
  bool operator==(const AiSubtitleBatchFileResult&) const = default;
};

struct AiSubtitleBatchProgress {
  std::optional<std::string> current_file;
  std::size_t completed = 0;
  std::size_t total = 0;
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  bool cancelled = false;
  bool operator==(const AiSubtitleBatchProgress&) const = default;
};

struct AiSubtitleBatchOutcome {
  std::vector<AiSubtitleBatchFileResult> results;
  std::optional<std::string> error;  // for the whole batch
  std::size_t total = 0;
  bool cancelled = false;
};

// The limits of a run; tests shorten them.
struct SubtitleBatchLimits {
  std::chrono::nanoseconds stall_limit = std::chrono::seconds(900);
  std::chrono::nanoseconds receive_slice = std::chrono::milliseconds(100);
};
inline constexpr int SUBTITLE_STALL_MINUTES = 15;  // the default stall limit as messages state it

Result<AiSubtitleBatchOutcome> run_sensevoice_subtitle_batch(const std::vector<std::string>& paths,
                                                              std::string_view model_id,
                                                              const app_runtime::AppHandle& app,
                                                              const std::atomic<bool>& cancel,
                                                              const Sender<AiSubtitleBatchProgress>& progress,
                                                              const SubtitleBatchLimits& limits = {});

// One progress message; a receiver that is gone is ignored.
void send_ai_subtitle_batch_progress(const Sender<AiSubtitleBatchProgress>& progress,
                                     const std::vector<AiSubtitleBatchFileResult>& results, std::size_t total,
                                     std::optional<std::string> current_file, bool cancelled);

// A line that is one JSON object with a text `event` and `path`, segments (when present)
// with whole non-negative times and a text; anything else is none.
std::optional<SenseVoiceSubtitleBatchEvent> parse_subtitle_batch_event(std::string_view line);

// Trimmed, non-empty, strictly increasing segments in time order, and the file's error.
AiSubtitleBatchFileResult subtitle_batch_file_result_from_event(const SenseVoiceSubtitleBatchEvent& event,
                                                                std::string_view label);

// "{display name} SenseVoice + VAD" of the engine a model id selects.
std::string subtitle_batch_label(std::string_view model_id);

}  // namespace quillmar::ai_voice_commands
