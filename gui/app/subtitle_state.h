#pragma once
// The subtitle batch as the window keeps it: the running batch's receivers and paths, its
// latest progress, the stop request, the lyrics write that follows a finished batch, the
// failure report, the transport bar's subtitle status with its expiry, and the timed
// lyrics the player shows with the file they belong to.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/backend_ai_voice.h"
#include "gui/backend/channel.h"
#include "gui/models/lyric_segments.h"

namespace quillmar::app {

// A finished batch whose lyrics are being written: what the summary and the report need
// once the write answers.
struct SubtitleLyricsWrite {
  backend::AiSubtitleBatchOutcome outcome;
  std::vector<backend::SubtitleLyricsWriteFailure> failures;  // found before the write
  backend::Rx<Result<backend::SubtitleLyricsWriteOutcome>> rx;
};

struct SubtitleArea {
  // Shown in the transport bar in place of its notice while present.
  std::optional<std::string> status{};
  std::optional<std::chrono::steady_clock::time_point> status_until{};
  // A batch runs exactly while `rx` is present.
  std::optional<backend::Rx<Result<backend::AiSubtitleBatchOutcome>>> rx{};
  std::optional<backend::Rx<backend::AiSubtitleBatchProgress>> progress_rx{};
  std::optional<backend::AiSubtitleBatchProgress> progress{};
  std::vector<std::string> batch_paths{};
  bool stop_requested = false;
  std::optional<SubtitleLyricsWrite> lyrics_write{};
  std::optional<std::string> failure_report{};
  // The lyric display: the segments of `lyric_segments_path`'s "lyrics" field.
  std::optional<std::vector<LyricSegment>> lyric_segments{};
  std::optional<std::string> lyric_segments_path{};
};

}  // namespace quillmar::app
