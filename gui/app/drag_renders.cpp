#include "gui/app/drag_renders.h"

#include "gui/app/worker_output_files.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/drag_render_index.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using DragRegion = std::optional<std::pair<double, double>>;

// The player's region when the shown waveform is of `source` and the region is usable.
DragRegion drag_region_of(const QuillmarApp& app, const std::string& source) {
  const auto& waveform = app.player.player_waveform;
  const auto& region = app.player.transport.playback_region;
  if (!waveform || waveform->first != source || !region) return std::nullopt;
  const auto [start, end] = *region;
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return std::nullopt;
  return region;
}

void clear_drag_candidate(DragRenderArea& drag) {
  drag.candidate.reset();
  drag.candidate_since.reset();
}

void save_drag_render_index(const DragRenderArea& drag) {
  if (!drag.index_file) return;
  if (auto written = write_drag_render_index(*drag.index_file, drag.drag_renders); !written) {
    diagnostic_log_commands::write_stderr("[Quillmar][drag] render list not kept for the next run: {}", written.error());
  }
}

// Where the stored path of a sound is now; none when the library cannot say.
std::optional<std::string> resolved_source(QuillmarApp& app, const std::string& stored) {
  if (!app.backend) return std::nullopt;
  auto resolved = app.backend->library().resolve_asset_filesystem_path(stored);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// The render's file is as it was written and its source as it was read. A render known
// without its stamps (they could not be taken) needs its file to be there.
bool render_still_matches(QuillmarApp& app, const FinishedDragRender& entry) {
  const auto now = drag_render_file_stamp(std::filesystem::path(entry.path));
  if (!now || (entry.file && *now != *entry.file)) return false;
  if (!entry.source) return true;
  const auto source = resolved_source(app, entry.target.path);
  return source && *source == entry.source_file && drag_render_file_stamp(std::filesystem::path(*source)) == entry.source;
}

}  // namespace

void show_drag_out_failure(QuillmarApp& app, const std::string& cause) {
  // The cause is said in the interface language where the tables know it (filled or not).
  app.transport_notice = i18n::tf("无法拖出素材：{}", {i18n::translate_filled(cause)});
}

Result<WaveformDragRenderTarget> waveform_drag_render_target(const std::string& path, const DragRegion& region,
                                                             const std::optional<fast_fx_commands::FastFxStateDto>& fx,
                                                             const std::string& output_dir) {
  WaveformDragRenderTarget target{.path = path, .region = region, .fast_fx_json = std::nullopt, .output_dir = output_dir};
  if (fx) {
    try {
      nlohmann::ordered_json json;
      to_json(json, *fx);
      target.fast_fx_json = json.dump();
    } catch (const std::exception& e) {
      return err(i18n::tf("序列化内置效果器参数失败：{}", {std::string(e.what())}));
    }
  }
  return target;
}

std::optional<std::string> prepared_waveform_drag_path(const WaveformDragRenderTarget& target,
                                                       const DragRenderArea& renders) {
  const auto& list = renders.drag_renders;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->target == target) return it->path;
  }
  return std::nullopt;
}

std::optional<std::string> matching_waveform_drag_render(QuillmarApp& app, const WaveformDragRenderTarget& target,
                                                         bool compare_again) {
  auto& list = app.polls.drag.drag_renders;
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.target == target; });
  if (found == list.end()) return std::nullopt;
  if (compare_again || !found->checked) {
    if (!render_still_matches(app, *found)) {
      // Changed or gone: never handed out again, and its file (the user's now, if it is
      // there) is left alone.
      list.erase(found);
      save_drag_render_index(app.polls.drag);
      return std::nullopt;
    }
    found->checked = true;
  }
  return found->path;
}

void take_drag_render(QuillmarApp& app, const std::string& path) {
  bool newly_taken = false;
  for (auto& entry : app.polls.drag.drag_renders) {
    if (entry.path == path && !entry.taken) entry.taken = newly_taken = true;
  }
  // Listed as taken at once: a run that ends before its next render keeps it listed too.
  if (newly_taken) save_drag_render_index(app.polls.drag);
}

void restore_drag_renders(QuillmarApp& app, std::optional<std::filesystem::path> index_file) {
  auto& drag = app.polls.drag;
  drag.index_file = std::move(index_file);
  if (drag.index_file) drag.drag_renders = read_drag_render_index(*drag.index_file);
}

std::string current_daw_drag_output_directory(const QuillmarApp& app) {
  // One folder, one spelling: the folder is part of what a render is kept under, and the
  // target's transfer path, the drag folder setting and the default may name the same
  // folder differently ("…/Transfer/", "…//Transfer") — a render made before the export
  // settings came would otherwise be missed by the next drag and made again beside itself.
  const auto one_spelling = [](std::string folder) {
    std::filesystem::path normal = std::filesystem::path(std::move(folder)).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return utf8::to_valid(normal.native());
  };
  const auto& settings = app.polls.transfers.export_settings;
  if (const auto entry = settings.find(app.settings.selected_daw.id); entry != settings.end()) {
    if (auto path = entry->second.resolved_transfer_path()) return one_spelling(std::move(*path));
  }
  std::string folder = text::trimmed(app.settings.settings.daw_drag_directory);
  return one_spelling(folder.empty() ? sidebar_tree::default_daw_drag_directory() : std::move(folder));
}

std::optional<std::string> prepare_waveform_drag_audio(QuillmarApp& app, const std::string& path, const DragRegion& region,
                                                       const std::optional<fast_fx_commands::FastFxStateDto>& fx) {
  auto target = waveform_drag_render_target(path, region, fx, current_daw_drag_output_directory(app));
  if (!target) return target.error();
  auto& drag = app.polls.drag;
  if (drag.running == *target || prepared_waveform_drag_path(*target, drag)) return std::nullopt;
  // Another render runs: nothing is started or queued (the pre-render asks again).
  if (drag.drag_render_rx) return std::nullopt;
  if (!app.backend) return i18n::translate("拖拽渲染后端不可用");
  std::string folder = target->output_dir;
  // The source as the render reads it: a render is handed out only while it stays so.
  drag.running_source_file.clear();
  drag.running_source.reset();
  if (auto source = resolved_source(app, path)) {
    drag.running_source = drag_render_file_stamp(std::filesystem::path(*source));
    drag.running_source_file = std::move(*source);
  }
  drag.running = std::move(*target);
  drag.drag_render_rx = app.backend->preview().spawn_waveform_drag_audio(path, region, fx, std::move(folder));
  return std::nullopt;
}

void poll_drag_render_result(QuillmarApp& app) {
  auto& drag = app.polls.drag;
  if (!drag.drag_render_rx) return;
  auto answer = drag.drag_render_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  drag.drag_render_rx.reset();
  std::optional<WaveformDragRenderTarget> target = std::exchange(drag.running, std::nullopt);
  Result<std::string> result =
      answer ? std::move(*answer) : Result<std::string>(err(i18n::translate("波形拖出渲染任务意外中断")));
  if (!result) {
    drag.attempted = target;
    show_drag_out_failure(app, result.error());
    return;
  }
  if (!target) return;
  if (drag.attempted == target) drag.attempted.reset();
  // A render that leaves the list can never be handed to a drag: its file goes too, or the
  // drag folder would fill with a file for every region the user ever held still. One an
  // earlier run made stays: that run may have handed it out.
  std::vector<std::string> superseded;
  std::erase_if(drag.drag_renders, [&](const FinishedDragRender& entry) {
    if (entry.target != *target) return false;
    if (entry.path != *result && !entry.earlier_run && !entry.taken) superseded.push_back(entry.path);
    return true;
  });
  FinishedDragRender finished{.target = std::move(*target),
                              .path = *result,
                              .source_file = std::exchange(drag.running_source_file, {}),
                              .source = std::exchange(drag.running_source, std::nullopt),
                              .file = drag_render_file_stamp(std::filesystem::path(*result)),
                              .checked = true};
  drag.drag_renders.push_back(std::move(finished));
  // The kept four are the renders no drag took; a taken one stays listed, so the same
  // region asked again finds it and one render stays one file.
  auto untaken = static_cast<std::size_t>(std::count_if(drag.drag_renders.begin(), drag.drag_renders.end(),
                                                        [](const FinishedDragRender& entry) { return !entry.taken; }));
  for (auto it = drag.drag_renders.begin(); untaken > DRAG_RENDERS_KEPT && it != drag.drag_renders.end();) {
    if (it->taken) {
      ++it;
      continue;
    }
    if (!it->earlier_run) superseded.push_back(std::move(it->path));
    it = drag.drag_renders.erase(it);
    --untaken;
  }
  save_drag_render_index(drag);
  for (const std::string& path : superseded) (void)delete_superseded_drag_render(app, path);
  // A drag that started this render was told to wait: the wait is over, the next drag takes it.
  if (app.transport_notice == i18n::translate("正在渲染…") && !app.player.render_job) {
    app.transport_notice = i18n::translate("渲染完成，请再次拖出");
  }
}

void pre_render_drag_audio(QuillmarApp& app, FrameContext& frame) {
  auto& drag = app.polls.drag;
  std::optional<std::string> source;
  if (app.player.player_waveform) {
    source = app.player.player_waveform->first;
  } else {
    source = app.player.transport.loaded_path;
  }
  if (!source) return clear_drag_candidate(drag);
  const DragRegion region = drag_region_of(app, *source);
  const auto fx = active_fast_fx_drag_state(app);
  // Neither: the file itself is dragged.
  if (!region && !fx) return clear_drag_candidate(drag);
  auto target = waveform_drag_render_target(*source, region, fx, current_daw_drag_output_directory(app));
  if (!target) return;
  if (drag.running == *target || drag.attempted == *target || matching_waveform_drag_render(app, *target, false)) {
    return clear_drag_candidate(drag);
  }
  if (drag.candidate != *target || !drag.candidate_since) {
    drag.candidate = std::move(*target);
    drag.candidate_since = frame.now;
    frame.repaint.request_repaint_after(DRAG_RENDER_SETTLE);
    return;
  }
  const auto waited = frame.now - *drag.candidate_since;
  if (waited < DRAG_RENDER_SETTLE) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(DRAG_RENDER_SETTLE - waited);
    frame.repaint.request_repaint_after(std::max(left, std::chrono::milliseconds(1)));
    return;
  }
  if (drag.drag_render_rx) {
    frame.repaint.request_repaint_after(DRAG_RENDER_BUSY_RETRY);
    return;
  }
  clear_drag_candidate(drag);
  if (auto error = prepare_waveform_drag_audio(app, *source, region, fx)) show_drag_out_failure(app, *error);
}

}  // namespace quillmar::app
