#pragma once
// Subtitle batches: started from the results list's context menu on the selected files
// (or the clicked one), followed once per frame into the transport bar's subtitle status,
// stopped on request; a finished batch's lyrics go into each file's "lyrics" field through
// one backend request, after which the summary, the failure report (copied on request) and
// the list refresh follow. Also which library file the player's lyrics belong to, and the
// frame's step that reads that file's lyrics for the player.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

void generate_subtitles_for_path(QuillmarApp& app, const std::string& path);
// The progress, the outcome, the lyrics write's answer and the status's expiry.
void poll_subtitle_task(QuillmarApp& app, FrameContext& frame);
void cancel_subtitle_batch(QuillmarApp& app);
void copy_subtitle_failure_report(QuillmarApp& app);
// The model a batch runs on: the voice window's engine (on this platform only VoxCPM on
// the CPU is offered, so "voxcpm").
std::string subtitle_model_id(const QuillmarApp& app);
// A batch or its lyrics write is under way.
bool subtitle_batch_running(const QuillmarApp& app);

// The library file the subtitle actions and the lyric display refer to.
std::optional<std::string> subtitle_source_path(const QuillmarApp& app);
// Keeps the player's lyrics those of the subtitle source: read from the inspector's detail
// fields once they are that file's.
void refresh_lyric_segments(QuillmarApp& app);

// The report of a batch that failed as a whole: every file with the error.
std::string subtitle_batch_task_error_report(const std::vector<std::string>& paths, std::string_view error);

// The counts a finished batch reports.
struct SubtitleBatchCounts {
  std::uint64_t written = 0;
  std::uint64_t recognition_failures = 0;
  std::uint64_t write_failures = 0;
  std::uint64_t unprocessed = 0;
  std::uint64_t failures() const { return recognition_failures + write_failures; }
  bool operator==(const SubtitleBatchCounts&) const = default;
};
SubtitleBatchCounts subtitle_batch_counts(const backend::AiSubtitleBatchOutcome& outcome, std::uint64_t written,
                                          std::size_t write_failures);
// The report of a finished batch, none when nothing failed.
std::optional<std::string> subtitle_batch_report(const backend::AiSubtitleBatchOutcome& outcome,
                                                 const SubtitleBatchCounts& counts,
                                                 const std::vector<backend::SubtitleLyricsWriteFailure>& write_failures);
// "✓ …", "✕ …" or "■ …".
std::string subtitle_batch_summary(const backend::AiSubtitleBatchOutcome& outcome, const SubtitleBatchCounts& counts);

}  // namespace quillmar::app
