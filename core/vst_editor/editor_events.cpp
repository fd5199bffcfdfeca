#include "core/vst_editor/editor_events.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/audio_mods/audiosuite_render.h"
#include "core/base/fatal_error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "core/preview/play_commands.h"

namespace quillmar::dsp_rack_commands {

using nlohmann::json;

namespace {

std::atomic<std::uint64_t> g_next_play_request_id{VST_EDITOR_PLAY_REQUEST_ID_BASE};

// A text value that is not blank, trimmed; absent otherwise.
std::optional<std::string> reported_text(const json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  std::string trimmed = text::trimmed(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

struct ReportedEvent {
  std::string name;
  std::optional<std::string> state;
  std::optional<std::string> edits;
};

// The class id the helper is asked for: trimmed, none when blank (the catalogue keeps its
// text as scanned).
std::optional<std::string> helper_class_id(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string trimmed = text::trimmed(*stored);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Thread starts the flow cannot do without end the program.
template <typename Work>
void spawn_detached(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

void sync_slot(const app_runtime::AppHandle& app, const std::string& slot_id, const ReportedEvent& event) {
  auto rack = app.state<DspRackManager>();
  if (auto stored = rack->set_slot_state_base64(slot_id, event.state); !stored) {
    log::write_stderr(fmt::format("[Quillmar][vst_editor] failed to sync slot state: {}", stored.error()));
  }
  if (auto stored = rack->set_slot_parameter_edits_base64(slot_id, event.edits); !stored) {
    log::write_stderr(fmt::format("[Quillmar][vst_editor] failed to sync slot parameter edits: {}", stored.error()));
  }
}

void stop_preview_playback(const app_runtime::AppHandle& app) {
  (void)playback_engine::audio_stop(*app.state<playback_engine::PlaybackManager>());
}

void run_preview_thread(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                        const std::string& target_path, const VstEditorPreviewPlugin& plugin, std::uint64_t token,
                        std::uint64_t generation) {
  auto bridge = app.state<VstEditorBridgeState>();
  auto started = play_audio_suite_realtime_preview(target_path, plugin, app, generation);
  const auto current = bridge->preview();
  const bool still_ours = current && current->plugin_id == context.plugin_id && current->token == token;
  if (!started) {
    // A request that a newer one replaced (its start then fails as superseded) must not
    // end the newer preview.
    if (!still_ours) return;
    bridge->end_preview(context.plugin_id);
    emit_vst_editor_status(app, context, "preview", "error", nullptr, started.error());
    return;
  }
  if (bridge->attach_preview_request(context.plugin_id, token, *started)) {
    emit_vst_editor_status(app, context, "preview", "success", nullptr, std::nullopt);
  } else if (!bridge->preview()) {
    // This preview ended while it started: its playback must not play on. When a newer
    // request is pending instead, its own playback replaces this one, and a stop here
    // would end that one.
    stop_preview_playback(app);
  }
}

void start_preview(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                   const VstEditorTarget& target, const ReportedEvent& event) {
  auto bridge = app.state<VstEditorBridgeState>();
  const std::uint64_t token = bridge->next_preview_token();
  // The play generation is taken with the token, in the order of the requests: a newer
  // preview's playback always wins over an older one's, however their starts interleave.
  const std::uint64_t generation = app.state<playback_engine::PlaybackManager>()->reserve_play_request();
  auto replaced = bridge->begin_preview(context.plugin_id, token);
  if (replaced && replaced->plugin_id != context.plugin_id) {
    bridge->send_to_plugin(replaced->plugin_id, VST_EDITOR_PREVIEW_OFF_LINE);
    bridge->send_to_plugin(replaced->plugin_id, VST_EDITOR_METER_STOPPED_LINE);
  }
  bridge->send_to_plugin(context.plugin_id, VST_EDITOR_PREVIEW_ON_LINE);
  VstEditorPreviewPlugin plugin{.plugin_path = context.plugin_path,
                                .display_name = context.plugin_name,
                                .class_id = helper_class_id(context.class_id),
                                .state_base64 = event.state,
                                .parameter_edits_base64 = event.edits};
  spawn_detached([app, context, path = target.path, plugin = std::move(plugin), token, generation] {
    run_preview_thread(app, context, path, plugin, token, generation);
  });
}

void run_action(const app_runtime::AppHandle& app, const VstEditorSessionContext& session, const ReportedEvent& event) {
  auto bridge = app.state<VstEditorBridgeState>();
  VstEditorSessionContext context = session;
  const auto target = app.state<VstEditorTargetState>()->target();
  if (!target) {
    bridge->end_preview(context.plugin_id);
    emit_vst_editor_status(app, context, event.name, "error", nullptr, std::string(VST_EDITOR_NEEDS_TARGET));
    return;
  }
  context.target_asset_ref = target->asset_ref;
  const bool render = event.name == "render";
  if (render) {
    stop_preview_playback(app);
    bridge->end_preview(context.plugin_id);
  }
  emit_vst_editor_status(app, context, event.name, "running", nullptr, std::nullopt);
  if (!render) {
    start_preview(app, context, *target, event);
    return;
  }
  bridge->send_render_progress(context.plugin_id, "starting", 0.0f);
  spawn_vst_editor_render_action(VstEditorRenderRequest{.context = std::move(context),
                                                        .target = *target,
                                                        .action = event.name,
                                                        .state_base64 = event.state,
                                                        .parameter_edits_base64 = event.edits,
                                                        .app = app});
}

void handle_event(const app_runtime::AppHandle& app, const VstEditorSessionContext& context, const json& value) {
  ReportedEvent event{value["event"].get<std::string>(), reported_text(value, "stateBase64"),
                      reported_text(value, "parameterEditsBase64")};
  const bool carries_state = event.name == "state" || event.name == "render" || event.name == "preview";
  if (context.slot_id && carries_state) sync_slot(app, *context.slot_id, event);
  if (event.name == "open") {
    emit_vst_editor_status(app, context, "open", "success", nullptr, std::nullopt);
  } else if (event.name == "previewStop") {
    stop_preview_playback(app);
    app.state<VstEditorBridgeState>()->end_preview(context.plugin_id);
  } else if (event.name == "preview" || event.name == "render") {
    run_action(app, context, event);
  }
}

// The helper's final result: only a failed one is reported, as the window's failure to open.
void handle_result(const app_runtime::AppHandle& app, const VstEditorSessionContext& context, const json& value) {
  auto ok = value.find("ok");
  if (ok == value.end() || !ok->is_boolean() || ok->get<bool>()) return;
  std::string error(VST_EDITOR_FAILED_TO_OPEN);
  auto text = value.find("error");
  if (text != value.end() && text->is_string() && !text::trimmed(text->get_ref<const std::string&>()).empty()) {
    error = text->get<std::string>();
  }
  emit_vst_editor_status(app, context, "open", "error", nullptr, error);
}

}  // namespace

void handle_vst_editor_line(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                            std::string_view line) {
  // The plug-in's own diagnostics share the helper's output: what is not JSON is skipped.
  const json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return;
  auto event = value.find("event");
  if (event != value.end() && event->is_string()) {
    handle_event(app, context, value);
  } else {
    handle_result(app, context, value);
  }
}

void emit_vst_editor_status(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                            std::string_view action, std::string_view status,
                            const audio_mod_commands::AudioSuiteRenderResult* render,
                            const std::optional<std::string>& error) {
  VstEditorStatusPayload payload{.action = std::string(action),
                                 .status = std::string(status),
                                 .plugin_id = context.plugin_id,
                                 .plugin_name = context.plugin_name,
                                 .slot_id = context.slot_id,
                                 .target_path = context.target_asset_ref,
                                 .output_path = std::nullopt,
                                 .temporary = std::nullopt,
                                 .error = error};
  if (render != nullptr) {
    payload.output_path = render->output_path;
    payload.temporary = render->temporary;
  }
  (void)app.emit(app_runtime::EVENT_VST_EDITOR_EVENT, payload);
}

std::uint64_t next_vst_editor_play_request_id() { return g_next_play_request_id.fetch_add(1) + 1; }

Result<std::uint64_t> play_audio_suite_realtime_preview(const std::string& target_path,
                                                        const VstEditorPreviewPlugin& plugin,
                                                        const app_runtime::AppHandle& app,
                                                        std::optional<std::uint64_t> generation) {
  const std::uint64_t request_id = next_vst_editor_play_request_id();
  auto manager = app.state<playback_engine::PlaybackManager>();
  const std::uint64_t play_generation = generation ? *generation : manager->reserve_play_request();
  playback_engine::PlayRequest request{
      .app = app,
      .manager = manager,
      .dsp_rack = app.state<DspRackManager>(),
      .fast_fx = std::make_shared<fast_fx_commands::FastFxManager>(),
      .path = target_path,
      .start_seconds = 0.0,
      .start_paused = false,
      .output_device = manager->preferred_output_device(),
      .stretch_algorithm = std::string("varispeed"),
      .reverse = false,
      .plugins = {RealtimePluginSpec{.plugin_path = plugin.plugin_path,
                                     .display_name = plugin.display_name,
                                     .class_id = plugin.class_id,
                                     .state_base64 = plugin.state_base64,
                                     .parameter_edits_base64 = plugin.parameter_edits_base64}},
      .request_id = request_id,
      .generation = play_generation,
      // No controls of its own: it starts at the player's volume, through the manager's routes.
      .controls = std::nullopt,
      .play_on_activation = {},
  };
  auto played = playback_engine::audio_play_with_realtime_plugins_for_generation(std::move(request));
  if (!played) return err(std::move(played.error()));
  return request_id;
}

namespace {

void run_render(const VstEditorRenderRequest& request) {
  auto bridge = request.app.state<VstEditorBridgeState>();
  const std::string& plugin_id = request.context.plugin_id;
  bridge->send_render_progress(plugin_id, "decoding", 0.05f);
  const audio_mod_commands::AudioSuiteRenderPlugin plugin{.plugin_path = request.context.plugin_path,
                                                          .display_name = request.context.plugin_name,
                                                          .plugin_id = request.context.plugin_id,
                                                          .class_id = helper_class_id(request.context.class_id)};
  const auto rack = request.app.state<DspRackManager>();
  const audio_mod_commands::VstChainOptions options{.locate_helper = rack->helper_locator(),
                                                    .cancel = rack->renders_cancelled()};
  auto rendered = audio_mod_commands::render_audio_suite_vst_file_with_progress(
      *request.app.state<db::AppDb>(), request.target.asset_ref, request.target.path, plugin, request.state_base64,
      request.parameter_edits_base64, false, true,
      [&](float progress) { bridge->send_render_progress(plugin_id, "rendering", progress); }, options);
  if (!rendered) {
    bridge->send_render_progress(plugin_id, "error", 0.0f);
    emit_vst_editor_status(request.app, request.context, request.action, "error", nullptr, rendered.error());
    return;
  }
  bridge->send_render_progress(plugin_id, "finished", 1.0f);
  emit_vst_editor_status(request.app, request.context, request.action, "success", &*rendered, std::nullopt);
}

}  // namespace

void spawn_vst_editor_render_action(VstEditorRenderRequest request) {
  spawn_detached([request = std::move(request)] { run_render(request); });
}

}  // namespace quillmar::dsp_rack_commands
