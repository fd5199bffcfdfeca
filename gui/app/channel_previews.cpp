#include "gui/app/channel_previews.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/playback/transport_commands.h"
#include "core/runtime/path_utils.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/app/selection.h"
#include "gui/app/worker_output_files.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
constexpr std::chrono::milliseconds kJobRepaint{80};

void repaint_after(const QuillmarApp& app, std::chrono::milliseconds delay) {
  if (app.backend && app.backend->core().repaint) app.backend->core().repaint->request_repaint_after(delay);
}

const std::string* selected_row_path(const QuillmarApp& app) {
  const auto& row = app.list.selected_index;
  return row && *row < app.list.rows.size() ? &app.list.rows[*row].path : nullptr;
}

std::vector<std::uint32_t> fitting_u32(const std::vector<std::uint64_t>& channels) {
  std::vector<std::uint32_t> out;
  for (const auto c : channels) {
    if (c <= UINT32_MAX) out.push_back(static_cast<std::uint32_t>(c));
  }
  return out;
}

void send_channels(QuillmarApp& app, const std::vector<std::uint32_t>& channels) {
  if (app.backend) app.backend->preview().set_channels(channels);
}

void clear_channels(QuillmarApp& app) {
  app.player.transport.selected_channels.clear();
  send_channels(app, {});
}

// A load of a derived or source file: no row, play when loaded, no start.
void queue_plain_load(QuillmarApp& app, const std::string& path, bool play, bool count) {
  queue_audio_path_load_at(app, path, std::nullopt, play, count, 0.0, false);
}

// Whether the player shows `source`: it is pending; or nothing is pending and it is
// loaded; or nothing is pending or loaded and it is the selected row (or no row is).
bool player_shows(const QuillmarApp& app, const std::optional<std::string>& source) {
  const auto& t = app.player.transport;
  if (t.pending_load_path) return source && *t.pending_load_path == *source;
  if (t.loaded_path) return source && *t.loaded_path == *source;
  const std::string* selected = selected_row_path(app);
  return selected == nullptr || (source && *selected == *source);
}

}  // namespace

std::string_view downmix_mode_label(DownmixMode mode) {
  switch (mode) {
    case DOWNMIX_MONO: return "单声道";
    case DOWNMIX_STEREO: return "立体声";
    case DOWNMIX_DUAL_MONO: return "双单声道";
    default: return "音频";
  }
}

bool is_inside_temp_folder(const fs::path& path, const fs::path& temp_root) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(temp_root, ec);
  if (ec || root.empty()) return false;
  const fs::path file = fs::weakly_canonical(path, ec);
  if (ec || file.empty() || file == root) return false;
  const auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return mismatch.first == root.end() && mismatch.second != file.end();
}

fs::path preview_temp_root() { return path_utils::quillmar_temp_subdir("").parent_path(); }

void delete_preview_file(const QuillmarApp& app, const std::string& path) { (void)delete_worker_output(app, path); }

void clear_active_downmix_state(QuillmarApp& app, bool delete_file) {
  auto& active = app.player.previews.active_downmix;
  const std::optional<std::string> output = std::exchange(active.output, std::nullopt);
  active.mode = DOWNMIX_NONE;
  active.source.reset();
  active.channels.clear();
  if (delete_file && output) delete_preview_file(app, *output);
}

bool active_downmix_render_is_current(const QuillmarApp& app) {
  const auto& active = app.player.previews.active_downmix;
  if (!active.output || active.mode == DOWNMIX_NONE || !active.source) return false;
  const auto& t = app.player.transport;
  if (t.loaded_path == active.output) return true;
  if (t.pending_load_path) return *t.pending_load_path == *active.output;
  if (t.loaded_path) return false;
  const std::string* selected = selected_row_path(app);
  return selected != nullptr && *selected == *active.source;
}

void start_downmix(QuillmarApp& app, DownmixMode mode, const std::string& source, std::vector<std::uint64_t> channels) {
  auto& previews = app.player.previews;
  if (app.jobs.downmix_rx) return;
  if (!app.backend) {
    app.player.transport.player_status_text = i18n::translate("音频后端不可用。");
    return;
  }
  auto& preview = app.backend->preview();
  if (mode == DOWNMIX_MONO) {
    app.jobs.downmix_rx = preview.spawn_mono_downmix_channels(source, channels);
  } else if (mode == DOWNMIX_STEREO) {
    app.jobs.downmix_rx = preview.spawn_stereo_downmix(source);
  } else {
    app.jobs.downmix_rx = preview.spawn_dual_mono_from_channels(source, channels);
  }
  previews.downmix_pending = DownmixPending{source, mode, std::move(channels)};
  app.transport_notice = i18n::translate("正在转换音频…");
  repaint_after(app, kJobRepaint);
}

void toggle_channel_downmix(QuillmarApp& app, DownmixMode mode) {
  if (app.jobs.downmix_rx) return;
  auto& previews = app.player.previews;
  auto& t = app.player.transport;
  if (active_downmix_render_is_current(app)) {
    const ActiveDownmix active = previews.active_downmix;
    if (active.mode == mode) {
      if (!active.source) {
        clear_active_downmix_state(app, true);
        return;
      }
      const std::vector<std::uint32_t> saved = fitting_u32(active.channels);
      previews.keep_downmix_on_load = true;
      ensure_waveform(app, *active.source);
      queue_plain_load(app, *active.source, true, false);
      previews.keep_downmix_on_load = false;
      if (t.pending_load_path == active.source) {
        clear_active_downmix_state(app, false);
        t.selected_channels = saved;
        send_channels(app, saved);
        if (active.output) delete_preview_file(app, *active.output);
      }
      return;
    }
    if (active.source) {
      start_downmix(app, mode, *active.source, active.channels);
    } else {
      app.transport_notice = i18n::translate("请先选择或播放一个音频文件");
    }
    return;
  }
  std::optional<std::string> source = t.loaded_path;
  if (!source) {
    if (const std::string* selected = selected_row_path(app)) source = *selected;
  }
  if (!source) {
    app.transport_notice = i18n::translate("请先选择或播放一个音频文件");
    return;
  }
  std::optional<std::uint64_t> count;
  if (const auto row = row_of_path(app, *source); row && app.list.rows[*row].channels) {
    count = static_cast<std::uint64_t>(std::max<std::int64_t>(*app.list.rows[*row].channels, 0));
  } else if (app.player.player_waveform && app.player.player_waveform->first == *source) {
    count = app.player.player_waveform->second.peaks.size();
  }
  std::vector<std::uint64_t> channels;
  if (count && *count > 0) {
    for (const auto c : t.selected_channels) {
      if (c < *count) channels.push_back(c);
    }
  }
  start_downmix(app, mode, *source, std::move(channels));
}

void poll_downmix_result(QuillmarApp& app) {
  if (!app.jobs.downmix_rx) return;
  auto answer = app.jobs.downmix_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    repaint_after(app, kJobRepaint);
    return;
  }
  auto& previews = app.player.previews;
  auto& t = app.player.transport;
  const backend::PreviewFileResult result =
      answer ? std::move(*answer) : backend::PreviewFileResult(err(i18n::translate("音频转换后台任务意外中断。")));
  const DownmixPending request = std::exchange(previews.downmix_pending, DownmixPending{});
  app.jobs.downmix_rx.reset();

  const auto& active = previews.active_downmix;
  const bool relevant =
      (active_downmix_render_is_current(app) && request.source &&
       (active.source == request.source || active.output == request.source)) ||
      player_shows(app, request.source);
  if (!relevant) {
    if (result) delete_preview_file(app, *result);
    return;
  }
  if (!result) {
    app.transport_notice = i18n::tf("{}转换失败：{}", {i18n::translate(downmix_mode_label(request.mode)), i18n::translate_filled(result.error())});
    return;
  }
  const std::string output = *result;
  const std::optional<std::string> previous_output = active.output;
  if (request.mode == DOWNMIX_DUAL_MONO) {
    previews.dual_mono_preview = DualMonoPreview{request.source, output, true, fitting_u32(request.channels)};
  }
  clear_channels(app);
  app.transport_notice.reset();
  ensure_waveform(app, output);
  const bool plain_downmix = request.mode == DOWNMIX_MONO || request.mode == DOWNMIX_STEREO;
  if (plain_downmix) previews.keep_downmix_on_load = true;
  queue_plain_load(app, output, true, false);
  previews.keep_downmix_on_load = false;
  clear_channels(app);
  if (!plain_downmix) return;
  if (t.pending_load_path == output) {
    previews.active_downmix = ActiveDownmix{request.source, output, request.mode, request.channels};
    if (previous_output && *previous_output != output) delete_preview_file(app, *previous_output);
  } else {
    delete_preview_file(app, output);
  }
}

void play_ms_decode(QuillmarApp& app, const std::string& path) {
  if (app.jobs.ms_decode_rx) return;
  if (!app.backend) {
    app.player.transport.player_status_text = i18n::translate("音频后端不可用。");
    return;
  }
  // The decoded file is played by the backend itself and supersedes a load still in
  // flight; that load is given up here, so its superseded answer is not shown as a failure.
  auto& t = app.player.transport;
  if (t.pending_load_path) {
    t.load_request_id = next_nonzero_id(t.load_request_id);
    app.backend->preview().handles().latest_audio_load_request->exchange(t.load_request_id);
    t.pending_load_path.reset();
    t.play_when_loaded = false;
    t.count_play_when_loaded = false;
    publish_play_when_loaded(app);
  }
  app.jobs.ms_decode_rx = app.backend->preview().spawn_ms_decode_play(path);
  repaint_after(app, kJobRepaint);
}

void poll_ms_decode_result(QuillmarApp& app) {
  if (!app.jobs.ms_decode_rx) return;
  auto answer = app.jobs.ms_decode_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    repaint_after(app, kJobRepaint);
    return;
  }
  app.jobs.ms_decode_rx.reset();
  auto& t = app.player.transport;
  if (!answer || !*answer) {
    t.player_status_text = i18n::translate("MS 解码失败");
    return;
  }
  const std::string decoded = **answer;
  t.loaded_path = decoded;
  t.is_playing = true;
  t.playhead_anchor.at.reset();
  t.playhead_seconds = 0.0;
  t.duration_seconds = 0.0;
  ensure_waveform(app, decoded);
}

bool multichannel_selection_is_current(const QuillmarApp& app) {
  const std::vector<std::string> selected = selected_batch_paths(app);
  const auto& previews = app.player.previews;
  if (selected == previews.multichannel_sources) return true;
  const std::string* row = selected_row_path(app);
  return selected.size() == 1 && row != nullptr && previews.multichannel_anchor == *row;
}

void start_multichannel_source(QuillmarApp& app, const std::string& anchor, std::vector<std::string> sources,
                               bool autoplay) {
  auto& previews = app.player.previews;
  auto& t = app.player.transport;
  clear_active_downmix_state(app, true);
  previews.multichannel_anchor = anchor;
  if (app.jobs.multichannel_rx && previews.multichannel_sources == sources) {
    previews.multichannel_autoplay = previews.multichannel_autoplay || autoplay;
    return;
  }
  if (previews.multichannel_output && previews.multichannel_sources == sources) {
    const std::string output = *previews.multichannel_output;
    previews.multichannel_autoplay = autoplay;
    ensure_waveform(app, output);
    if (t.pending_load_path == output) {
      t.play_when_loaded = t.play_when_loaded || autoplay;
      t.count_play_when_loaded = t.count_play_when_loaded || autoplay;
      publish_play_when_loaded(app);
    } else if (t.loaded_path == output) {
      if (autoplay && !t.is_playing) resume_loaded_playback(app);
    } else if (autoplay) {
      queue_plain_load(app, output, true, true);
    }
    return;
  }
  app.jobs.multichannel_rx.reset();
  previews.multichannel_output.reset();
  previews.multichannel_autoplay = autoplay;
  clear_xray_runtime(app);
  if (!app.backend) {
    t.player_status_text = i18n::translate("音频后端不可用。");
    return;
  }
  // The player is emptied while the merge runs: no older load or picture may land.
  t.load_request_id = next_nonzero_id(t.load_request_id);
  app.backend->preview().handles().latest_audio_load_request->exchange(t.load_request_id);
  auto& pictures = app.player.pictures;
  pictures.waveform_generation += 1;
  app.player.player_waveform.reset();
  pictures.waveform_in_flight.reset();
  pictures.waveform_min_progress_columns = 0;
  t.pending_load_path.reset();
  t.play_when_loaded = false;
  t.count_play_when_loaded = false;
  publish_play_when_loaded(app);
  app.backend->preview().pause();
  t.loaded_path.reset();
  t.is_playing = false;
  t.playhead_seconds = 0.0;
  t.playhead_anchor.at.reset();
  t.last_output_peak = 0.0f;
  t.meter_levels.fill(0.0f);
  t.duration_seconds = 0.0;
  clear_channels(app);
  previews.multichannel_sources = sources;
  app.jobs.multichannel_rx = app.backend->preview().spawn_multichannel_from_paths(std::move(sources));
  app.transport_notice = i18n::translate("正在生成多声道预览…");
  repaint_after(app, kJobRepaint);
}

void merge_selected_as_multichannel(QuillmarApp& app, const std::string& anchor) {
  if (app.list.selected_paths.size() < 2) {
    app.transport_notice = i18n::translate("请先选择至少两个单声道文件。");
    return;
  }
  start_multichannel_source(app, anchor, selected_batch_paths(app), true);
}

void poll_multichannel_result(QuillmarApp& app) {
  if (!app.jobs.multichannel_rx) return;
  auto answer = app.jobs.multichannel_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    repaint_after(app, kJobRepaint);
    return;
  }
  app.jobs.multichannel_rx.reset();
  auto& previews = app.player.previews;
  const backend::PreviewFileResult result =
      answer ? std::move(*answer)
             : backend::PreviewFileResult(err(i18n::translate("多声道预览后台任务意外中断。")));
  const bool current = multichannel_selection_is_current(app);
  std::vector<std::string> sources = std::exchange(previews.multichannel_sources, {});
  const bool autoplay = std::exchange(previews.multichannel_autoplay, false);
  if (!result) {
    if (current) app.transport_notice = i18n::tf("多声道预览失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  if (!current) {
    delete_preview_file(app, *result);
    return;
  }
  app.transport_notice.reset();
  previews.multichannel_sources = std::move(sources);
  previews.multichannel_output = *result;
  ensure_waveform(app, *result);
  queue_plain_load(app, *result, autoplay, autoplay);
  clear_channels(app);
}

void forget_previews_for_load(QuillmarApp& app, const std::string& path) {
  auto& previews = app.player.previews;
  if (previews.multichannel_output && *previews.multichannel_output != path) {
    previews.multichannel_output.reset();
    previews.multichannel_sources.clear();
  }
  auto& dual = previews.dual_mono_preview;
  const bool dual_set = dual.output ? *dual.output != path : (dual.source.has_value() || dual.active);
  if (dual_set) dual = DualMonoPreview{};
  const auto& active = previews.active_downmix;
  if (!previews.keep_downmix_on_load && active.output && *active.output != path) {
    clear_active_downmix_state(app, true);
  }
}

void forget_failed_downmix_load(QuillmarApp& app, const std::string& path) {
  if (app.player.previews.active_downmix.output == path) clear_active_downmix_state(app, true);
}

}  // namespace quillmar::app
