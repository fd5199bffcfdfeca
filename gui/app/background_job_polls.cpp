#include "gui/app/background_job_polls.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/theme_font.h"
#include "gui/i18n/i18n.h"
#include "gui/style/fonts.h"

namespace quillmar::app {
namespace {

// The plug-in editors' target: stored and shown in every open editor.
Result<void> send_vst_target_path(QuillmarApp& app, const std::optional<std::string>& path) {
  return app.backend->plugins().set_vst_target_path(path);
}

std::optional<std::string> vst_target_row_path(const QuillmarApp& app) {
  const db::AssetRowDto* row = app.list.selected_row();
  return row ? std::optional(row->path) : std::nullopt;
}

// The rack data for the open panel, once: the state, the catalogue's "ok" rows and the
// presets, taken only when all three read; the selected preset kept while still listed.
void load_rack_panel(QuillmarApp& app) {
  auto& rack = app.polls.rack.data;
  std::string& message = app.plugin_editor.rack_status_text;
  rack.loaded = true;  // once; not retried
  if (!app.backend) {
    message = i18n::translate("DSP Rack 后端不可用");
    return;
  }
  check_plugin_host(app);
  auto state = app.backend->dsp_rack().state();
  if (!state) {
    message = i18n::translate_filled(state.error());
    return;
  }
  auto plugins = app.backend->plugins().vst_plugin_list(std::nullopt, std::string("ok"));
  if (!plugins) {
    message = i18n::translate_filled(plugins.error());
    return;
  }
  auto presets = app.backend->dsp_rack().list_presets();
  if (!presets) {
    message = i18n::translate_filled(presets.error());
    return;
  }
  rack.state = std::move(*state);
  rack.plugins = std::move(*plugins);
  rack.presets = std::move(*presets);
  const bool still_listed = std::ranges::any_of(
      rack.presets, [&](const db::DspRackPresetDto& p) { return p.id == rack.selected_preset_id; });
  if (!still_listed) rack.selected_preset_id = rack.presets.empty() ? std::string() : rack.presets.front().id;
}

void poll_rack_render(QuillmarApp& app, FrameContext& frame) {
  auto& rx = app.polls.rack.render_rx;
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(RACK_RENDER_POLL);
    return;
  }
  rx.reset();
  std::string& message = app.plugin_editor.rack_status_text;
  if (!answer) {
    message = i18n::translate("DSP Rack 渲染任务异常结束");
  } else if (!*answer) {
    message = i18n::translate_filled(answer->error());
  } else {
    const auto& done = **answer;
    // Samples a plug-in spoiled were silenced: the file is usable, and the user hears why.
    // The rack writes 24-bit PCM whatever the source held (a 32-bit float sound loses its
    // range above full scale and its finest steps), so the line says it.
    message = done.cleaned_samples > 0
                  ? i18n::tf("已渲染为 24 位 PCM WAV：{}（已清除 {} 个无效采样）",
                             {done.mod.mod_path, std::to_string(done.cleaned_samples)})
                  : i18n::tf("已渲染为 24 位 PCM WAV：{}", {done.mod.mod_path});
  }
}

// The rack shows how a plug-in meets a sound's channels from its catalogue row; a row
// without counts (a scan that did not probe) gets them from the helper, once per plug-in.
void poll_rack_bus_probe(QuillmarApp& app) {
  auto& area = app.polls.rack;
  if (auto& rx = area.bus_probe_rx) {
    auto answer = rx->try_recv();
    if (!answer && answer.error() == RecvError::Empty) return;  // the answer repaints
    rx.reset();
    if (answer && *answer) {
      const VstPluginDto& probed = **answer;
      for (auto* rows : {&area.data.plugins, &app.plugins.plugin_list}) {
        for (VstPluginDto& row : *rows) {
          if (row.id == probed.id) row = probed;
        }
      }
    } else {
      log::write_stderr(fmt::format("[Quillmar][dsp_rack] plug-in channel probe failed: {}",
                                    answer ? answer->error() : std::string("no answer")));
    }
  }
  if (!app.backend || !area.data.state) return;
  for (const auto& slot : area.data.state->slots) {
    const auto row = std::ranges::find(area.data.plugins, slot.plugin_id, &VstPluginDto::id);
    if (row == area.data.plugins.end() || row->output_channels || area.buses_asked.contains(slot.plugin_id)) continue;
    area.buses_asked.insert(slot.plugin_id);
    area.bus_probe_rx = app.backend->plugins().spawn_plugin_bus_probe(slot.plugin_id);
    return;
  }
}

void refresh_rack_realtime_status(QuillmarApp& app) {
  auto status = app.backend->dsp_rack().realtime_status();
  if (status) {
    if (!*status) return;
    auto& data = app.polls.rack.data;
    // A new failure takes the status line over whatever an earlier action said there.
    const bool new_failure =
        (*status)->last_error &&
        (!data.realtime_status || data.realtime_status->last_error != (*status)->last_error ||
         data.realtime_status->failed_slot_id != (*status)->failed_slot_id);
    data.realtime_status = std::move(**status);
    if (new_failure) app.plugin_editor.rack_status_text = views::dsp_rack::rack_failure_text(data);
  } else if (app.plugin_editor.rack_status_text.empty()) {
    app.plugin_editor.rack_status_text = i18n::translate_filled(status.error());
  }
}

}  // namespace

void request_system_fonts(QuillmarApp& app) {
  backend::Repaint repaint = app.backend ? app.backend->core().repaint : nullptr;
  app.polls.font_loader.ensure([repaint] {
    if (repaint) repaint->request_repaint();
  });
}

void poll_system_fonts(QuillmarApp& app) {
  auto& polls = app.polls;
  // The window rebuilt its fonts before this frame: its answer comes first.
  poll_theme_font_install(app);
  if (!polls.font_loader.waiting()) return;
  std::optional<fonts::SystemFontCatalog> catalog;
  if (polls.font_loader.poll(catalog) != fonts::FontCatalogLoader::Poll::Arrived || !catalog) return;
  polls.system_fonts = std::move(catalog);
  polls.theme_font_options = fonts::build_theme_font_options(polls.system_fonts->families, app.settings.settings.theme_font);
  apply_theme_font_setting(app);
}

void sync_vst_target(QuillmarApp& app) {
  std::optional<std::string> target = vst_target_row_path(app);
  if (target && text::trim_unicode_white_space(*target).empty()) target.reset();
  if (target == app.polls.last_vst_target) return;
  // Tried once per selection: a sound whose file cannot be found is said once, not every frame.
  if (app.backend) {
    if (auto sent = send_vst_target_path(app, target); !sent) {
      app.plugin_editor.plugin_notice = i18n::tf("同步 VST 目标音频失败：{}", {i18n::translate_filled(sent.error())});
    }
  }
  app.polls.last_vst_target = std::move(target);
}

void poll_rack_panel(QuillmarApp& app, FrameContext& frame) {
  const bool open = app.inspector.dsp_rack_open;
  if (open && !app.polls.rack.data.loaded) load_rack_panel(app);
  poll_rack_render(app, frame);
  if (open) poll_rack_bus_probe(app);
  if (open && app.backend) {
    refresh_rack_realtime_status(app);
    frame.repaint.request_repaint_after(RACK_STATUS_REPAINT);
  }
  start_pending_vst_editor_open(app);
  if (const auto& opening = app.plugin_editor.vst_editor_opening) {
    if (opening->launched) {
      frame.repaint.request_repaint();
    } else {
      frame.repaint.request_repaint_after(EDITOR_QUEUED_REPAINT);
    }
  }
}

void poll_daw_integration_check(QuillmarApp& app, FrameContext& frame) {
  auto& t = app.polls.transfers;
  if (!t.integration_check_rx) return;
  auto answer = t.integration_check_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(DAW_INTEGRATION_REPAINT);
    return;
  }
  t.integration_check_rx.reset();
  const std::optional<std::string> target = std::exchange(t.integration_check_target, std::nullopt);
  // An answer for a target the user has left counts for nothing.
  if (!target || *target != app.settings.selected_daw.id) return;
  const Result<bool> installed =
      answer ? std::move(*answer) : Result<bool>(err(i18n::translate("DAW 集成检测后台任务意外中断")));
  if (!installed) {
    app.status_message = i18n::tf("DAW 集成检测失败：{}", {i18n::translate_filled(installed.error())});
  } else if (!*installed && !app.modals.confirmation && !app.modals.notice) {
    app.modals.confirmation = daw_integration_install_prompt(*target);
  }
}

void poll_daw_integration_install(QuillmarApp& app, FrameContext& frame) {
  auto& t = app.polls.transfers;
  if (!t.integration_install_rx) return;
  auto answer = t.integration_install_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(DAW_INTEGRATION_REPAINT);
    return;
  }
  t.integration_install_rx.reset();
  t.installing_id.reset();
  if (app.backend) app.backend->clear_resolve_runtime_progress();
  // The application may answer differently now: the next question is asked at once.
  t.probe.rx.reset();
  t.probe.asked_at.reset();
  t.probe.answer.reset();
  const Result<std::string> result =
      answer ? std::move(*answer) : Result<std::string>(err(i18n::translate("DAW 集成安装后台任务意外中断")));
  const std::string text = result ? i18n::tf("✓ {}", {*result}) : i18n::tf("安装失败：{}", {i18n::translate_filled(result.error())});
  t.integration_status = text;
  app.status_message = text;
}

}  // namespace quillmar::app
