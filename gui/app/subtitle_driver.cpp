/*
 * Runs a subtitle batch from the user's request to the closing summary, without blocking the
 * window. A batch has two background phases, recognition and then writing the lyrics to the
 * library, and the per-frame poll moves it from one to the next through receivers held in
 * app.subtitles. The same state carries the status line, its expiry and the failure report. The
 * other half works out which audio file the shown lyrics belong to and caches its parsed segments
 * by path.
 */
#include "gui/app/subtitle_driver.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include <SDL.h>

#include "core/ai_voice/model_status.h"
#include "core/base/text.h"
#include "gui/app/ai_model_check.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/channel_previews.h"
#include "gui/app/list_reload.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

using namespace std::chrono_literals;
using backend::AiSubtitleBatchOutcome;
using backend::SubtitleLyricsWriteFailure;

constexpr auto kSummaryShown = 6s;
constexpr auto kCopyNoticeShown = 4s;
// Nothing else may wake the window while a worker runs, so each unanswered poll asks for another
// frame after this interval.
constexpr auto kPollInterval = 100ms;
constexpr std::uint32_t kRefreshPasses = 3;

void put_on_clipboard(QuillmarApp& app, const std::string& text) {
  if (app.toolbar.clipboard_writer) return app.toolbar.clipboard_writer(text);
  (void)SDL_SetClipboardText(text.c_str());
}

// The clock of the window's timed marks (a hand-driven one in tests).
Instant clock_now(const QuillmarApp& app) { return app.ui_state.clock->now(); }

// Leaving out `until` also clears an earlier deadline, so a running batch's message stays until
// another replaces it.
void show_status(QuillmarApp& app, std::string text, std::optional<Instant> until = std::nullopt) {
  app.subtitles.status = std::move(text);
  app.subtitles.status_until = until;
}

bool features_supported() {
  // Worked out on the first call and kept for the life of the process.
  static const bool supported = ai_voice_commands::ai_voice_features_supported();
  return supported;
}

// The selected rows in list order, then the selected paths the list does not show, sorted.
std::vector<std::string> selected_batch_files(const QuillmarApp& app) {
  const auto& list = app.list;
  std::vector<std::string> files;
  PathSet listed;
  for (const auto& row : list.rows) {
    if (!list.selected_paths.contains(row.path)) continue;
    // The insert doubles as the duplicate check: a path shown in two rows is sent once.
    if (listed.insert(row.path).second) files.push_back(row.path);
  }
  std::vector<std::string> rest;
  for (const auto& path : list.selected_paths) {
    if (!listed.contains(path)) rest.push_back(path);
  }
  // Sorting makes the batch order independent of how the set iterates.
  std::sort(rest.begin(), rest.end());
  files.insert(files.end(), rest.begin(), rest.end());
  return files;
}

std::string shown_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // A path ending in a separator has no file name, so the whole path is shown instead.
  return name.empty() ? path : name;
}

std::string progress_text(const backend::AiSubtitleBatchProgress& p) {
  std::string text = i18n::tf("字幕批处理 {}/{} · 成功 {} · 失败 {}",
                              {std::to_string(p.completed), std::to_string(p.total), std::to_string(p.succeeded),
                               std::to_string(p.failed)});
  if (p.current_file) text += " · " + shown_file_name(*p.current_file);
  return text;
}

// Drains everything waiting, so the latest message wins. After a stop request the counts are still
// stored, but the status keeps saying that the batch is stopping. The text is built before the
// message is moved from.
void take_progress(QuillmarApp& app) {
  auto& s = app.subtitles;
  if (!s.progress_rx) return;
  while (auto message = s.progress_rx->try_recv()) {
    if (!s.stop_requested) show_status(app, progress_text(*message));
    s.progress = std::move(*message);
  }
}

// Ends the recognition phase only: the status line and failure report are left for the caller to
// set, and a lyrics write is tracked separately.
void end_batch_state(SubtitleArea& s) {
  s.rx.reset();
  s.progress_rx.reset();
  s.progress.reset();
  s.batch_paths.clear();
  s.stop_requested = false;
}

void batch_failed(QuillmarApp& app, FrameContext& frame, const std::string& error) {
  auto& s = app.subtitles;
  // The paths are taken out before end_batch_state clears them, because the report below lists
  // them.
  const std::vector<std::string> paths = std::exchange(s.batch_paths, {});
  end_batch_state(s);
  s.failure_report = subtitle_batch_task_error_report(paths, error);
  show_status(app, "✕ " + i18n::tf("字幕生成失败：{}", {i18n::translate(error)}), frame.now + kSummaryShown);
  frame.repaint.request_repaint_after(kSummaryShown);
}

// The written file's lyrics reach the player and the inspector at once.
void note_written(QuillmarApp& app, const std::string& path, const std::string& lyrics) {
  auto& s = app.subtitles;
  // Storing the path together with the new segments matters: refresh_lyric_segments sees a match
  // and does not replace them with older details. Text without any segment is stored as none, not
  // as an empty list.
  if (subtitle_source_path(app) == path) {
    auto segments = parse_lyric_segments(lyrics);
    s.lyric_segments = segments.empty() ? std::nullopt : std::optional(std::move(segments));
    s.lyric_segments_path = path;
  }
  auto& inspector = app.inspector;
  // Details cached or awaited for this path may predate the write, so both are dropped.
  if (inspector.detail_fields && inspector.detail_fields->path == path) inspector.detail_fields.reset();
  if (inspector.pending_detail_path == path) inspector.pending_detail_path.reset();
}

// The summary, the report and the refresh of a batch whose lyrics have been written (or
// could not be): `db_failures` are the library's refusals by path.
void finish_batch(QuillmarApp& app, FrameContext& frame, const AiSubtitleBatchOutcome& outcome,
                  const std::map<std::string, std::string>& db_failures) {
  std::uint64_t written = 0;
  std::vector<SubtitleLyricsWriteFailure> failures;
  for (const auto& file : outcome.files) {
    // Recognition errors are skipped here because subtitle_batch_counts counts them from the
    // outcome. Of five files with one error, one without lyrics and one refused by the library,
    // two end as written and two as write failures.
    if (file.error) continue;
    if (!file.lyrics) {
      failures.push_back({file.path, i18n::translate("转写结果缺少 Lyrics 文本。")});
    } else if (const auto refused = db_failures.find(file.path); refused != db_failures.end()) {
      failures.push_back({file.path, refused->second});
    } else {
      ++written;
      note_written(app, file.path, *file.lyrics);
    }
  }
  if (written > 0) {
    refresh_data(app);
    // Taking the maximum keeps a larger number of passes that is already pending.
    app.library.pending_refresh_passes = std::max(app.library.pending_refresh_passes, kRefreshPasses);
  }
  const SubtitleBatchCounts counts = subtitle_batch_counts(outcome, written, failures.size());
  app.subtitles.failure_report = subtitle_batch_report(outcome, counts, failures);
  show_status(app, subtitle_batch_summary(outcome, counts), frame.now + kSummaryShown);
  frame.repaint.request_repaint_after(kSummaryShown);
}

// Every file that has lyrics is written by one backend request.
void write_lyrics(QuillmarApp& app, FrameContext& frame, AiSubtitleBatchOutcome outcome) {
  // The lyrics are copied, not moved, because finish_batch needs them in the outcome afterwards.
  std::vector<backend::SubtitleLyricsRow> rows;
  for (const auto& file : outcome.files) {
    if (!file.error && file.lyrics) rows.push_back({file.path, *file.lyrics});
  }
  // With nothing to write there is no second phase, but the summary and report must still appear.
  if (rows.empty()) return finish_batch(app, frame, outcome, {});
  if (!app.backend) {
    std::map<std::string, std::string> refused;
    // Every row is marked as refused, so finish_batch reports them as write failures and counts
    // none as written.
    for (const auto& row : rows) refused.emplace(row.path, i18n::translate("数据库后端不可用。"));
    return finish_batch(app, frame, outcome, refused);
  }
  auto rx = app.backend->ai_voice().spawn_write_subtitle_lyrics(std::move(rows));
  // The outcome waits beside the receiver until the write answers. Setting this also keeps
  // subtitle_batch_running true, in the same call that ended recognition, so no new batch can slip
  // in between.
  app.subtitles.lyrics_write = SubtitleLyricsWrite{std::move(outcome), {}, std::move(rx)};
  frame.repaint.request_repaint_after(kPollInterval);
}

void poll_outcome(QuillmarApp& app, FrameContext& frame) {
  auto& s = app.subtitles;
  if (!s.rx) return;
  auto got = s.rx->try_recv();
  // Empty means the worker is still busy; any other receive error means that no answer will come.
  if (!got && got.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(kPollInterval);
    return;
  }
  // A worker that ended without answering failed.
  Result<AiSubtitleBatchOutcome> answer =
      got ? std::move(*got) : Result<AiSubtitleBatchOutcome>(err(std::string("后台任务意外中断")));
  if (!answer) return batch_failed(app, frame, answer.error());
  // The recognition state is cleared before the write starts, so from here on
  // cancel_subtitle_batch does nothing.
  end_batch_state(s);
  write_lyrics(app, frame, std::move(*answer));
}

void poll_lyrics_write(QuillmarApp& app, FrameContext& frame) {
  auto& s = app.subtitles;
  if (!s.lyrics_write) return;
  auto got = s.lyrics_write->rx.try_recv();
  if (!got && got.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(kPollInterval);
    return;
  }
  // The outcome must be moved out before the reset, which destroys its holder. The answer is
  // already held in `got`.
  const AiSubtitleBatchOutcome outcome = std::move(s.lyrics_write->outcome);
  s.lyrics_write.reset();
  Result<backend::SubtitleLyricsWriteOutcome> answer =
      got ? std::move(*got)
          : Result<backend::SubtitleLyricsWriteOutcome>(err(i18n::translate("后台任务意外中断")));
  std::map<std::string, std::string> refused;
  if (!answer) {
    // The whole write failed: no file of the batch was written.
    for (const auto& file : outcome.files) {
      if (!file.error && file.lyrics) refused.emplace(file.path, answer.error());
    }
  } else {
    // Only the files the library refused are listed; a file missing from this map counts as
    // written. If a path is refused twice, emplace keeps the first error.
    for (auto& failure : answer->failures) refused.emplace(std::move(failure.path), std::move(failure.error));
  }
  finish_batch(app, frame, outcome, refused);
}

void expire_status(QuillmarApp& app, Instant now) {
  auto& s = app.subtitles;
  // A status without a deadline is never cleared here.
  if (s.status_until && now >= *s.status_until) {
    s.status.reset();
    s.status_until.reset();
  }
}

}  // namespace

// The voice window's engine picks the recogniser's runtime.
std::string subtitle_model_id(const QuillmarApp& app) { return app.ai_voice.model_id(ai_voice_platform().apple_silicon); }

// Covers both phases, so a second batch is also turned away while the lyrics of the first are
// being written.
bool subtitle_batch_running(const QuillmarApp& app) {
  return app.subtitles.rx.has_value() || app.subtitles.lyrics_write.has_value();
}

// The checks run from platform support through a running batch to the voice model, and each one
// that fails ends the request before any batch state changes.
void generate_subtitles_for_path(QuillmarApp& app, const std::string& path) {
  if (!features_supported()) return show_status(app, i18n::translate("AI 语音和 AI 字幕仅支持 macOS，当前设备无法使用"));
  if (subtitle_batch_running(app)) {
    app.subtitles.status = i18n::translate("字幕批处理正在进行");
    return;
  }
  if (!require_ai_model(app, AiModelKind::Voice)) return;
  std::vector<std::string> files{path};
  // A path inside the selection stands for the whole selection, any other path only for itself:
  // with A and B selected, asking on A handles both, asking on C handles C alone.
  if (!app.list.selected_paths.empty() && app.list.selected_paths.contains(path)) {
    files = selected_batch_files(app);
    if (files.empty()) {
      app.subtitles.status = i18n::translate("请先选择要生成字幕的音频文件。");
      return;
    }
  }
  if (!app.backend) return;
  auto receivers = app.backend->ai_voice().spawn_ai_subtitle_batch(files, subtitle_model_id(app));
  auto& s = app.subtitles;
  s.rx = std::move(receivers.result);
  s.progress_rx = std::move(receivers.progress);
  // Progress starts at zero out of the batch's size, so there is something to show before the
  // worker's first message. The size has to be read before `files` is moved away below.
  s.progress = backend::AiSubtitleBatchProgress{std::nullopt, 0, files.size(), 0, 0, false};
  s.stop_requested = false;
  s.failure_report.reset();
  const std::size_t count = files.size();
  // Kept for batch_failed, which has no outcome to take the paths from.
  s.batch_paths = std::move(files);
  show_status(app, i18n::tf("正在启动字幕批处理（{} 个文件）…", {std::to_string(count)}));
}

// The order matters. Progress is drained first because poll_outcome drops its receiver, and
// because the closing summary must overwrite the last progress text. Expiry comes last and uses
// the same frame time the deadlines were set from.
void poll_subtitle_task(QuillmarApp& app, FrameContext& frame) {
  take_progress(app);
  poll_outcome(app, frame);
  poll_lyrics_write(app, frame);
  expire_status(app, frame.now);
}

// Only asks the worker to stop. The receiver stays, so the outcome still arrives through
// poll_outcome, and lyrics recognised before the stop are still written. A repeated call is
// ignored.
void cancel_subtitle_batch(QuillmarApp& app) {
  auto& s = app.subtitles;
  if (!s.rx || s.stop_requested) return;
  if (app.backend) app.backend->ai_voice().stop_ai_subtitle_batch();
  s.stop_requested = true;
  show_status(app, i18n::translate("正在停止字幕批处理…"));
}

void copy_subtitle_failure_report(QuillmarApp& app) {
  auto& s = app.subtitles;
  if (!s.failure_report) {
    s.status = i18n::translate("没有可复制的字幕失败报告");
    return;
  }
  put_on_clipboard(app, *s.failure_report);
  // No frame is passed in here, so the deadline comes from the window's own clock.
  show_status(app, i18n::translate("已复制字幕失败报告"), clock_now(app) + kCopyNoticeShown);
}

std::optional<std::string> subtitle_source_path(const QuillmarApp& app) {
  const auto selected = [&]() -> std::optional<std::string> {
    if (const auto* row = app.list.selected_row()) return row->path;
    return std::nullopt;
  };
  // A downmix or dual-mono preview plays a derived file, but the lyrics belong to the file it was
  // made from, so the previews are asked before the player's own path.
  if (active_downmix_render_is_current(app)) return app.player.previews.active_downmix.source;
  const auto& t = app.player.transport;
  // A file about to be loaded outranks the one still loaded, so the lyrics switch along with the
  // user's choice.
  const std::optional<std::string> player_file = t.pending_load_path ? t.pending_load_path : t.loaded_path;
  const auto& derived = app.player.previews.dual_mono_preview;
  // With no file in the player, the preview's source counts only while it has no output yet; after
  // that the selected row decides.
  if (derived.active && !player_file) return derived.output ? selected() : derived.source;
  // The preview's output maps back to its source. Any other file in the player, loaded while the
  // preview is still active, stands for itself.
  if (derived.active) return player_file == derived.output ? derived.source : player_file;
  return player_file ? player_file : selected();
}

void refresh_lyric_segments(QuillmarApp& app) {
  auto& s = app.subtitles;
  const auto source = subtitle_source_path(app);
  if (!source) {
    s.lyric_segments.reset();
    s.lyric_segments_path.reset();
    return;
  }
  // A matching path means this source is settled, whether or not it had lyrics, so nothing is
  // parsed again.
  if (s.lyric_segments_path == source) return;
  const auto& details = app.inspector.detail_fields;
  // Until the details arrive, the segments and their path both stay those of the earlier source,
  // so the two still agree.
  if (!details || details->path != *source) return;  // read once the inspector has them
  s.lyric_segments.reset();
  for (const auto& [key, value] : details->fields) {
    // The key matches in any letter case, and the first match ends the search even when its text
    // holds no segments.
    if (!text::eq_ignore_ascii_case(key, "lyrics")) continue;
    auto segments = parse_lyric_segments(value);
    if (!segments.empty()) s.lyric_segments = std::move(segments);
    break;
  }
  // Set even when no lyrics were found, which stops later calls from searching the same details
  // again.
  s.lyric_segments_path = source;
}

// Used when the batch as a whole failed: there are no results per file, so the one error is
// repeated under each path.
std::string subtitle_batch_task_error_report(const std::vector<std::string>& paths, std::string_view error) {
  const std::string said = i18n::translate_filled(error);
  std::string report = i18n::tf("AI 字幕批处理失败报告\n总计：{}\n批处理错误：{}\n", {std::to_string(paths.size()), said});
  for (const auto& path : paths) report += "\n" + path + "\n  " + said;
  return report;
}

SubtitleBatchCounts subtitle_batch_counts(const AiSubtitleBatchOutcome& outcome, std::uint64_t written,
                                          std::size_t write_failures) {
  SubtitleBatchCounts counts;
  counts.written = written;
  counts.recognition_failures =
      static_cast<std::uint64_t>(std::count_if(outcome.files.begin(), outcome.files.end(), [](const auto& f) { return f.error.has_value(); }));
  counts.write_failures = write_failures;
  const std::uint64_t results = outcome.files.size();
  // Both numbers are unsigned, so the comparison prevents a wrap: 10 files with 7 results leave 3
  // unprocessed, and more results than the total leave 0.
  counts.unprocessed = outcome.total > results ? outcome.total - results : 0;
  return counts;
}

std::optional<std::string> subtitle_batch_report(const AiSubtitleBatchOutcome& outcome, const SubtitleBatchCounts& counts,
                                                 const std::vector<SubtitleLyricsWriteFailure>& write_failures) {
  // Cancelling alone makes no report; it takes a failed file or an error of the whole batch.
  if (counts.failures() == 0 && !outcome.error) return std::nullopt;
  std::string report = i18n::tf("AI 字幕批处理失败报告\n总计：{}\n成功写入：{}\n识别失败：{}\n写入失败：{}\n已取消：{}\n",
                                {std::to_string(outcome.total), std::to_string(counts.written),
                                 std::to_string(counts.recognition_failures), std::to_string(counts.write_failures),
                                 i18n::translate(outcome.cancelled ? "是" : "否")});
  if (outcome.error) report += i18n::tf("批处理错误：{}\n", {i18n::translate_filled(*outcome.error)});
  for (const auto& file : outcome.files) {
    if (file.error) report += i18n::tf("\n{}\n  识别失败：{}", {file.path, i18n::translate_filled(*file.error)});
  }
  for (const auto& failure : write_failures) report += i18n::tf("\n{}\n  写入 Lyrics 失败：{}", {failure.path, i18n::translate_filled(failure.error)});
  return report;
}

std::string subtitle_batch_summary(const AiSubtitleBatchOutcome& outcome, const SubtitleBatchCounts& counts) {
  const std::string written = std::to_string(counts.written);
  const std::string failures = std::to_string(counts.failures());
  // Cancellation is tested first, so a stopped batch with failures still reads as stopped and also
  // gives the unprocessed count.
  if (outcome.cancelled) {
    return "■ " + i18n::tf("字幕批处理已停止：成功 {}，失败 {}，未处理 {}", {written, failures, std::to_string(counts.unprocessed)});
  }
  if (counts.failures() > 0) return "✕ " + i18n::tf("字幕批处理完成：成功 {}，失败 {}", {written, failures});
  return "✓ " + i18n::tf("字幕批处理完成：成功 {}", {written});
}

}  // namespace quillmar::app
