/*
 * Starts and stops the engine's capture of its own output and follows the resulting save jobs
 * until their files are imported. The recording_output flag decides which way the toggle goes. A
 * successful stop can hand over a receiver, which waits in recording_save_jobs until the per-frame
 * poll gets its answer. Several saves can be pending at once, because a new recording may start
 * while an earlier one is still being written. Outcomes reach the user through transport_notice,
 * where a later message replaces an earlier one.
 */
#include "gui/app/output_recording.h"

#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/playback/output_capture.h"
#include "core/playback/transport_commands.h"
#include "gui/app/player_transport.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

playback_engine::PlaybackManager* recorder_engine(const QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

void start_output_recording(QuillmarApp& app) {
  auto* playback = recorder_engine(app);
  if (playback == nullptr) {
    app.transport_notice = i18n::translate("播放后端不可用，无法内录");
    return;
  }
  if (playback_engine::audio_is_capturing_output(*playback)) return;
  const auto& t = app.player.transport;
  std::optional<std::string> source = t.loaded_path;
  // With no file loaded, the selected row names the source. The bounds check covers a selected
  // index that no longer fits the rows.
  if (!source && app.list.selected_index && *app.list.selected_index < app.list.rows.size()) {
    source = app.list.rows[*app.list.selected_index].path;
  }
  if (!source) {
    app.transport_notice = i18n::translate("没有可内录的声音");
    return;
  }
  const std::string folder(text::trim_unicode_white_space(app.settings.settings.rec_directory));
  auto started = playback_engine::audio_start_output_capture(
      *playback, folder.empty() ? std::nullopt : std::optional<std::string_view>(folder), *source);
  if (!started) {
    app.transport_notice = i18n::tf("开始内录失败：{}", {i18n::translate_filled(started.error())});
    return;
  }
  // A save still running from an earlier recording is kept: its file is announced too.
  app.player.recording.recording_output = true;
  app.transport_notice = i18n::translate("正在内录经过插件的声音");
  // The capture is already running here, so it is in place before playback begins. The check
  // matters because a toggle during playback would stop the sound.
  if (!app.player.transport.is_playing) toggle_play(app);
}

}  // namespace

void toggle_output_recording(QuillmarApp& app) {
  if (app.player.recording.recording_output) {
    stop_output_recording(app);
    return;
  }
  start_output_recording(app);
}

void stop_output_recording(QuillmarApp& app) {
  auto& recording = app.player.recording;
  auto* playback = recorder_engine(app);
  recording.recording_output = false;
  if (playback == nullptr) return;
  auto stopped = playback_engine::audio_request_stop_output_capture(*playback);
  if (!stopped) {
    app.transport_notice = i18n::tf("停止内录失败：{}", {i18n::translate_filled(stopped.error())});
    return;
  }
  // Success without a receiver leaves no file to wait for, so neither the saving notice nor the
  // pause below applies.
  if (!*stopped) return;
  recording.recording_save_jobs.push_back(std::move(**stopped));
  app.transport_notice = i18n::translate("正在保存内录…");
  auto& t = app.player.transport;
  if (t.is_playing) {
    (void)playback_engine::audio_pause(*playback);
    t.is_playing = false;
  }
}

void poll_recording_saves(QuillmarApp& app) {
  auto& jobs = app.player.recording.recording_save_jobs;
  std::vector<std::string> saved;
  for (auto it = jobs.begin(); it != jobs.end();) {
    auto answer = it->try_recv();
    if (!answer && answer.error() == RecvError::Empty) {
      ++it;
      continue;
    }
    // Only Empty keeps a job waiting. Any other answer ends it, so it leaves the list before its
    // outcome is read; erase returns the next iterator, so no job is skipped.
    it = jobs.erase(it);
    if (!answer) {
      app.transport_notice = i18n::translate("内录保存任务意外中断");
    } else if (!*answer) {
      app.transport_notice = i18n::tf("保存内录失败：{}", {i18n::translate_filled(answer->error())});
    } else {
      const std::string path = utf8::to_valid((*answer)->path.native());
      app.transport_notice = i18n::tf("内录已保存：{}", {path});
      saved.push_back(path);
    }
  }
  if (!saved.empty() && app.backend) app.backend->import().import_with_progress(std::move(saved));
  // An idle window may draw no further frame, and then this poll would not run; the delayed
  // repaint keeps it going while jobs remain.
  if (!jobs.empty() && app.backend && app.backend->core().repaint) {
    app.backend->core().repaint->request_repaint_after(std::chrono::milliseconds(80));
  }
}

}  // namespace quillmar::app
