#include "gui/app/daw_transfers.h"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/app/channel_previews.h"
#include "gui/app/drag_renders.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

const std::string& target_label(const QuillmarApp& app) { return app.settings.selected_daw.label; }

void notice(QuillmarApp& app, std::string text) { app.status_message = std::move(text); }

void to_clipboard(QuillmarApp& app, const std::string& text) {
  if (app.toolbar.clipboard_writer) {
    app.toolbar.clipboard_writer(text);
    return;
  }
  (void)SDL_SetClipboardText(text.c_str());
}

const std::string* focused_path(const QuillmarApp& app) {
  const auto& index = app.list.selected_index;
  if (!index || *index >= app.list.rows.size()) return nullptr;
  return &app.list.rows[*index].path;
}

// The conversion preview's file when the player holds nothing and the focused asset (or
// else the single selected one) is its source.
std::optional<std::string> conversion_preview_file(const QuillmarApp& app) {
  const auto& preview = app.player.previews.dual_mono_preview;
  if (!preview.active || !preview.source || !preview.output) return std::nullopt;
  const std::string* asset = focused_path(app);
  if (asset == nullptr && app.list.selected_paths.size() == 1) asset = &*app.list.selected_paths.begin();
  if (asset == nullptr || *asset != *preview.source) return std::nullopt;
  return preview.output;
}

std::optional<std::string> player_file(const QuillmarApp& app) {
  const auto& t = app.player.transport;
  if (t.loaded_path) return t.loaded_path;
  return t.pending_load_path;
}

// The receiver kept, the request remembered, the report and retry cleared.
void hand_to_job(QuillmarApp& app, DawImportRequest request) {
  auto& t = app.polls.transfers;
  t.daw_import_rx = app.backend->spawn_daw_import(request);
  t.last_request = std::move(request);
  t.retry_request.reset();
  t.failure_report.reset();
  notice(app, i18n::tf("正在导入到 {}…", {target_label(app)}));
}

void drop_integration_check(QuillmarApp& app) {
  app.polls.transfers.integration_check_rx.reset();
  app.polls.transfers.integration_check_target.reset();
}

std::optional<std::string> unavailable_reason(const QuillmarApp& app, std::string_view id) {
  const auto& custom = app.polls.transfers.route_unavailable;
  if (custom) return custom(id);
  if (app.backend && app.backend->daw_target_ready(id)) return std::nullopt;
  return i18n::translate(daw_targets::DAW_TARGET_NOT_READY);
}

DawDetection detection_of(const backend::DawFolderOutcome& o) {
  return DawDetection{o.project_dir, o.connected, o.has_folder, o.audio_track_count, o.page};
}

std::optional<DawInstallProgress> install_progress_of(const std::optional<backend::ResolveRuntimeProgress>& p) {
  if (!p) return std::nullopt;
  return DawInstallProgress{p->phase, p->downloaded, p->total, p->percent};
}

void forget_probe_answer(DawSessionProbe& probe) {
  probe.rx.reset();
  probe.asked_at.reset();
  probe.answer.reset();
}

}  // namespace

std::vector<std::string> daw_transfer_paths(const QuillmarApp& app) {
  const auto& list = app.list;
  if (list.selected_paths.size() > 1) {
    std::vector<std::string> out;
    PathSet listed;
    for (const auto& row : list.rows) {
      if (list.selected_paths.contains(row.path) && listed.insert(row.path).second) out.push_back(row.path);
    }
    std::vector<std::string> off_list;
    for (const auto& path : list.selected_paths) {
      if (!listed.contains(path)) off_list.push_back(path);
    }
    std::ranges::sort(off_list);
    out.insert(out.end(), off_list.begin(), off_list.end());
    return out;
  }
  const auto& active = app.player.previews.active_downmix;
  if (active_downmix_render_is_current(app) && active.output) return {*active.output};
  if (auto file = player_file(app)) return {*file};
  if (auto preview = conversion_preview_file(app)) return {*preview};
  if (const std::string* focused = focused_path(app)) return {*focused};
  return {};
}

Result<DawImportRequest> build_daw_import_request(const QuillmarApp& app, std::vector<std::string> paths) {
  auto stretch = daw_stretch_algorithm(app.settings.settings.playback_stretch_algorithm);
  if (!stretch) return err(i18n::tf("DAW 导入失败：{}", {i18n::translate_filled(stretch.error())}));
  const auto& t = app.player.transport;
  const std::string& daw = app.settings.selected_daw.id;
  DawImportRequest request;
  request.daw = daw;
  if (paths.size() == 1 && t.loaded_path && *t.loaded_path == paths.front() && t.playback_region) {
    request.region = *t.playback_region;
  }
  request.paths = std::move(paths);
  if (is_video_editor_id(daw)) request.resolve_track_index = app.polls.transfers.track_number;
  request.channel_indices.assign(t.selected_channels.begin(), t.selected_channels.end());
  request.stretch_algorithm = std::move(*stretch);
  request.fade_curve = "linear";
  request.output_directory = current_daw_drag_output_directory(app);
  request.fast_fx = active_fast_fx_drag_state(app);
  const auto& settings = app.polls.transfers.export_settings;
  if (const auto entry = settings.find(daw); entry != settings.end() && !entry->second.is_noop()) {
    request.export_settings = entry->second;
  }
  request.playback_rate = static_cast<double>(t.playback_speed);
  request.fade_in_ms = 3.0;
  request.fade_out_ms = 3.0;
  request.reverse = t.reverse_playback;
  return request;
}

void start_daw_import(QuillmarApp& app) {
  auto& t = app.polls.transfers;
  if (t.integration_check_rx) return notice(app, i18n::tf("正在检查 {}…", {target_label(app)}));
  if (t.daw_import_rx) return notice(app, i18n::tf("正在导入到 {}…", {target_label(app)}));
  std::vector<std::string> paths = daw_transfer_paths(app);
  if (paths.empty()) {
    // About the moment with no sound: it goes once one is chosen.
    notice(app, i18n::translate("请先选择或播放一个音频文件"));
    return note_transfer_refusal(app);
  }
  if (!app.backend) return notice(app, i18n::translate("DAW 导入后端不可用"));
  // A target whose route is not there yet takes nothing; the user hears why.
  if (auto reason = unavailable_reason(app, app.settings.selected_daw.id)) {
    notice(app, i18n::tf("✕ {}", {*reason}));
    return note_transfer_refusal(app);
  }
  auto request = build_daw_import_request(app, std::move(paths));
  if (!request) return notice(app, i18n::translate_filled(request.error()));
  hand_to_job(app, std::move(*request));
}

void note_transfer_refusal(QuillmarApp& app) { app.polls.transfers.refusal_line = app.status_message; }

void end_transfer_refusal(QuillmarApp& app) {
  auto& refusal = app.polls.transfers.refusal_line;
  if (refusal && app.status_message == refusal) app.status_message.reset();
  refusal.reset();
}

void cancel_daw_import(QuillmarApp& app) {
  if (!app.polls.transfers.daw_import_rx || !app.backend) return;
  app.backend->cancel_daw_import();
  notice(app, i18n::translate("正在取消导入，当前文件处理完成后会停止..."));
}

void retry_failed_daw_import(QuillmarApp& app) {
  auto& t = app.polls.transfers;
  if (t.daw_import_rx) return notice(app, i18n::tf("正在导入到 {}…", {target_label(app)}));
  if (!t.retry_request) return notice(app, i18n::translate("没有可重试的 DAW 导入失败项"));
  DawImportRequest request = *t.retry_request;
  // The retry stays for a later attempt.
  if (!app.backend) return notice(app, i18n::translate("DAW 导入后端不可用"));
  hand_to_job(app, std::move(request));
}

void copy_daw_import_failure_report(QuillmarApp& app) {
  const auto& report = app.polls.transfers.failure_report;
  if (!report) return notice(app, i18n::translate("没有可复制的 DAW 导入失败报告"));
  to_clipboard(app, *report);
  notice(app, i18n::translate("已复制 DAW 导入失败报告"));
}

void toggle_daw_menu(QuillmarApp& app) { app.polls.transfers.menu_open = !app.polls.transfers.menu_open; }

void close_daw_menu(QuillmarApp& app) { app.polls.transfers.menu_open = false; }

void choose_daw_track(QuillmarApp& app, std::uint64_t track) { app.polls.transfers.track_number = std::max<std::uint64_t>(track, 1); }

void choose_daw_target(QuillmarApp& app, const std::string& id, const std::string& label) {
  if (auto reason = unavailable_reason(app, id)) return notice(app, i18n::tf("✕ {}", {*reason}));
  end_transfer_refusal(app);
  app.settings.selected_daw = DawTarget{id, label};
  forget_probe_answer(app.polls.transfers.probe);
  mark_ui_key_dirty(app, "selected-daw");
  if (is_daw_integration_id(id) && app.backend) {
    auto& t = app.polls.transfers;
    t.integration_check_rx = app.backend->spawn_check_integration_installed(id);
    t.integration_check_target = id;
    if (app.backend->core().repaint) app.backend->core().repaint->request_repaint_after(DAW_PROBE_WAITING_REPAINT);
  } else {
    drop_integration_check(app);
  }
}

void store_daw_export_settings(QuillmarApp& app, const daw_export::DawExportSettingsDto& settings) {
  auto& map = app.polls.transfers.export_settings;
  const std::string& id = app.settings.selected_daw.id;
  if (settings.is_noop()) {
    map.erase(id);
  } else {
    map[id] = settings;
  }
  mark_ui_key_dirty(app, "daw-export-settings");
}

void ask_daw_transfer_folder(QuillmarApp& app) {
  if (!app.backend || app.polls.transfers.transfer_folder_question) return;
  app.polls.transfers.transfer_folder_question = platform::post_folder_question(i18n::translate("选择传输路径"));
  app.polls.transfers.transfer_folder_target = app.settings.selected_daw.id;
}

void poll_daw_transfer_folder(QuillmarApp& app) {
  auto& t = app.polls.transfers;
  if (!t.transfer_folder_question) return;
  auto answer = t.transfer_folder_question->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  t.transfer_folder_question.reset();
  // A cancelled or failed question leaves the settings as they were; so does a target the
  // user has left meanwhile.
  if (!answer || !*answer || !**answer || t.transfer_folder_target != app.settings.selected_daw.id) return;
  daw_export::DawExportSettingsDto settings = t.export_settings.contains(t.transfer_folder_target)
                                                  ? t.export_settings.at(t.transfer_folder_target)
                                                  : daw_export::DawExportSettingsDto{};
  settings.transfer_path = ***answer;
  store_daw_export_settings(app, settings);
}

std::map<std::string, daw_export::DawExportSettingsDto> daw_export_settings_from_text(std::optional<std::string_view> text,
                                                                                      bool* damaged) {
  std::map<std::string, daw_export::DawExportSettingsDto> out;
  if (damaged != nullptr) *damaged = false;
  if (!text) return out;
  const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) {
    if (!text::trim_unicode_white_space(*text).empty()) {
      if (damaged != nullptr) *damaged = true;
      log::write_stderr("[Quillmar][gui] daw-export-settings is not an object; no export settings are used");
    }
    return out;
  }
  for (const auto& [id, entry] : value.items()) {
    auto settings = daw_export::daw_export_settings_from_value(entry);
    if (!settings) {
      if (damaged != nullptr) *damaged = true;
      log::write_stderr(fmt::format("[Quillmar][gui] daw-export-settings: the entry of {} does not read ({}); left out", id,
                                    settings.error()));
      continue;
    }
    if (!settings->is_noop()) out.emplace(id, std::move(*settings));
  }
  return out;
}

void install_daw_export_settings(QuillmarApp& app, std::optional<std::string_view> text) {
  bool damaged = false;
  app.polls.transfers.export_settings = daw_export_settings_from_text(text, &damaged);
  if (damaged && text) app.polls.transfers.export_settings_unreadable = std::string(*text);
}

std::string daw_export_settings_json(const std::map<std::string, daw_export::DawExportSettingsDto>& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : settings) out[id] = daw_export::to_json_value(entry);
  return out.dump();
}

void run_daw_session_probe(QuillmarApp& app, FrameContext& frame) {
  auto& t = app.polls.transfers;
  auto& probe = t.probe;
  const std::string& id = app.settings.selected_daw.id;
  if (probe.target_id != id) forget_probe_answer(probe);
  const bool wanted = is_video_editor_id(id) || t.menu_open;
  probe.target_id = id;
  if (!wanted) return;
  const bool due = !probe.asked_at || frame.now - *probe.asked_at >= DAW_PROBE_SPACING;
  if (!probe.rx && due && app.backend) {
    probe.rx = app.backend->spawn_daw_folder(id);
    probe.asked_at = frame.now;
  }
  if (!probe.rx) return;
  auto answer = probe.rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(DAW_PROBE_WAITING_REPAINT);
    return;
  }
  probe.rx.reset();
  const Result<backend::DawFolderOutcome> result =
      answer ? std::move(*answer)
             : Result<backend::DawFolderOutcome>(err(i18n::translate("DAW 会话检测后台任务意外中断")));
  if (result) {
    probe.answer = detection_of(*result);
    t.track_number = backend::clamp_daw_track(t.track_number, result->audio_track_count);
  } else {
    probe.answer.reset();
    app.transport_notice = i18n::tf("DAW 会话检测失败：{}", {i18n::translate_filled(result.error())});
  }
  frame.repaint.request_repaint_after(DAW_PROBE_ANSWERED_REPAINT);
}

void start_daw_integration_install(QuillmarApp& app, const std::string& id) {
  auto& t = app.polls.transfers;
  const auto guard = backend::daw_integration_install_guard(id, t.integration_install_rx.has_value(), app.backend != nullptr);
  if (!guard) return;
  if (!guard->start) return notice(app, guard->status);
  // A target whose companion cannot be installed yet says why instead.
  if (auto reason = unavailable_reason(app, id)) return notice(app, i18n::tf("✕ {}", {*reason}));
  t.integration_install_rx = app.backend->spawn_install_integration(id);
  t.installing_id = id;
  t.integration_status.reset();
  notice(app, guard->status);
  if (app.backend->core().repaint) app.backend->core().repaint->request_repaint();
}

bool daw_integration_switches_cep_debug_mode(std::string_view id) { return id == "premiere" || id == "audition"; }

std::optional<dialogs::ConfirmationDialog> daw_integration_install_prompt(std::string_view id) {
  const auto name = backend::installable_daw_name(id);
  if (!name) return std::nullopt;
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("需要安装 DAW 集成");
  // The Adobe installs switch on the extension host's debug mode, which drops Adobe's
  // signature check for every unsigned panel: the user says yes to that knowingly.
  dialog.message = daw_integration_switches_cep_debug_mode(id)
                       ? i18n::tf("尚未检测到 {} 集成。安装后，Quillmar 才能把素材导入到该 DAW。安装会打开 Adobe "
                                  "扩展宿主的调试模式（PlayerDebugMode），这会关闭 Adobe 对所有未签名面板的签名检查，而不"
                                  "只是 Quillmar 的面板。是否现在安装？",
                                  {std::string(*name)})
                       : i18n::tf("尚未检测到 {} 集成。安装后，Quillmar 才能把素材导入到该 DAW。是否现在安装？", {std::string(*name)});
  dialog.confirm_label = i18n::translate("安装集成");
  dialog.action = dialogs::confirmation_action::InstallDawIntegration{std::string(id)};
  return dialog;
}

DawSendView daw_send_view(const QuillmarApp& app) {
  const auto& t = app.polls.transfers;
  DawSendView v;
  v.selected_id = app.settings.selected_daw.id;
  v.selected_label = app.settings.selected_daw.label;
  v.menu_open = t.menu_open;
  v.track = t.track_number;
  v.hint = daw_send_hint(v.selected_id, v.selected_label);
  v.detection = t.probe.target_id == v.selected_id ? t.probe.answer : std::nullopt;
  v.tracks = daw_track_choices(v.selected_id, v.detection);
  if (const auto entry = t.export_settings.find(v.selected_id); entry != t.export_settings.end()) v.settings = entry->second;
  v.drag_directory = app.settings.settings.daw_drag_directory;
  v.has_backend = app.backend != nullptr;
  v.install_running = t.integration_install_rx.has_value();
  v.installing_id = t.installing_id;
  if (app.backend && v.install_running && t.installing_id == "resolve") {
    v.install_progress = install_progress_of(app.backend->resolve_runtime_progress());
  }
  const auto rows = daw_target_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) v.unavailable[i] = unavailable_reason(app, rows[i].id);
  const auto& theme = app.theme.theme;
  v.popup_background = theme.surface_elevated_strong;
  v.popup_text = theme.text_primary;
  v.popup_border = theme.border_default;
  return v;
}

}  // namespace quillmar::app
