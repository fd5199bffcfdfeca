// Phase 15: diagnostic automation hooks, files dropped on the window, follow-up refresh
// passes and the selected row's waveform request.
#include <atomic>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/automation_hooks.h"
#include "gui/app/channel_previews.h"
#include "gui/app/model_downloads.h"
#include "gui/app/frame_steps.h"
#include "gui/app/import_flow.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/app/translation_hooks.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassWhilePageLoads = 100ms;
constexpr auto kBetweenPasses = 600ms;

// The frame's flags: each hook fires at most once per process, whatever its variable does
// afterwards.
AutomationHookFlags& process_hook_flags() {
  static AutomationHookFlags flags;
  return flags;
}

bool claim(std::atomic<bool>& flag) { return !flag.exchange(true); }

bool settled(const QuillmarApp& app) { return app.library.pending_refresh_passes == 0; }

// The hooks that play sound or change the user's library exist only in test builds; a
// release build says once that it ignores them.
bool library_hooks_allowed(const EnvLookup& env) {
#ifdef QUILLMAR_TEST_HOOKS
  (void)env;
  return true;
#else
  static std::atomic<bool> release_notice{false};
  const bool asked = env_is_set(env, "QUILLMAR_DEBUG_AUTOPLAY") || env_is_set(env, "QUILLMAR_DEBUG_WRITETEST") ||
                     env_is_set(env, "QUILLMAR_DEBUG_MSDECODE") || env_is_set(env, "QUILLMAR_DEBUG_IMPORT_PATH");
  if (asked && claim(release_notice)) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][gui] [debug-hooks] ignored: this build was not configured with QUILLMAR_TEST_HOOKS");
  }
  return false;
#endif
}

// The project-rename prompt as the project menu opens it, for a project of the hook's own.
void open_demo_project_prompt(QuillmarApp& app) {
  TextPrompt prompt;
  prompt.kind = TextPromptKind::RenameProject;
  prompt.title = i18n::translate("重命名项目");
  prompt.target = "demo";
  prompt.text = i18n::translate("示例项目名");
  app.text_prompt = std::move(prompt);
}

// Files dropped on the window are imported, unless an image was taken for the artwork or
// the crop dialog is up (a drop onto a modal dialog imports nothing behind it). The AI voice
// window takes the drops itself while it is open.
void import_dropped_files(QuillmarApp& app, FrameContext& frame) {
  if (frame.dropped_files.empty() || app.ai_voice.open) return;
  std::vector<std::string> dropped = std::exchange(frame.dropped_files, {});
  if (app.artwork_crop.open) return;
  do_import(app, std::move(dropped), frame.now);
}

void run_refresh_pass(QuillmarApp& app, FrameContext& frame) {
  std::uint32_t& passes = app.library.pending_refresh_passes;
  if (passes == 0) return;
  if (app.list.page_loading) {
    frame.repaint.request_repaint_after(kPassWhilePageLoads);
    return;
  }
  if (app.backend) {
    app.list.refresh_pending = false;
    if (!similarity_holds_list(app)) reload_current(app);
    app.backend->sidebar().spawn_sidebar_snapshot_refresh();
    if (app.list.selected_index && *app.list.selected_index >= app.list.rows.size()) {
      app.list.selected_index.reset();
      app.player.player_waveform.reset();
      clear_xray_runtime(app);
    }
  }
  const bool last = passes == 1;
  --passes;
  if (last) {
    frame.repaint.request_repaint();
  } else {
    frame.repaint.request_repaint_after(kBetweenPasses);
  }
}

// The multichannel preview of the selection is on its way to the player: the player's
// waveform will be the preview's, not the selected row's.
bool multichannel_preview_on_its_way(const QuillmarApp& app) {
  if (!multichannel_selection_is_current(app)) return false;
  if (app.jobs.multichannel_rx) return true;
  const auto& output = app.player.previews.multichannel_output;
  if (!output) return false;
  const auto& t = app.player.transport;
  return t.pending_load_path == output || t.loaded_path == output;
}

void request_selected_waveform(QuillmarApp& app) {
  const auto& list = app.list;
  if (!list.selected_index || *list.selected_index >= list.rows.size()) return;
  if (multichannel_preview_on_its_way(app)) return;
  const std::string& selected = list.rows[*list.selected_index].path;
  const auto& t = app.player.transport;
  const std::optional<std::string>& current = t.pending_load_path ? t.pending_load_path : t.loaded_path;
  if (!app.player.player_waveform && (!current || *current == selected)) ensure_waveform(app, selected);
}

}  // namespace

void run_automation_hooks_with(QuillmarApp& app, FrameContext& frame, const EnvLookup& env, AutomationHookFlags& flags,
                               bool library_hooks) {
  if (app.debug.import_open && claim(flags.import_open) && !app.import.active) app.import.active = true;
  if (env_is_set(env, "QUILLMAR_DEBUG_TRANSLATE_UI") && settled(app) && claim(flags.translate_ui) &&
      !app.list.rows.empty()) {
    translate_first_described_row(app);
  }
  if (env_is_set(env, "QUILLMAR_DEBUG_TRANSLATE_TEST") && claim(flags.translate_test) && app.backend) {
    start_translate_test(app);
  }
  if (env_is_set(env, "QUILLMAR_DEBUG_TRANSLATE_TEST")) poll_translate_test(frame);
  if (env_is_set(env, "QUILLMAR_DEBUG_AISTATUS_TEST") && claim(flags.ai_status) && app.backend) {
    log_translation_readiness(app);
    log_voice_readiness(app, "voxcpm");
    log_voice_readiness(app, "qwen3tts");
  }
  if (library_hooks && env_is_set(env, "QUILLMAR_DEBUG_MSDECODE") && settled(app) && claim(flags.ms_decode) &&
      !app.list.rows.empty()) {
    play_ms_decode(app, app.list.rows[0].path);
  }
  if (env_is_set(env, "QUILLMAR_DEBUG_PROMPT") && !app.text_prompt && claim(flags.prompt)) {
    open_demo_project_prompt(app);
  }
  if (library_hooks && env_is_set(env, "QUILLMAR_DEBUG_AUTOPLAY") && settled(app) && claim(flags.autoplay) &&
      !app.list.rows.empty()) {
    play(app, 0);
    if (env_is_set(env, "QUILLMAR_DEBUG_AUTOSTOP")) {
      if (app.backend) app.backend->preview().stop();
      app.player.transport.loaded_path.reset();
      app.player.transport.is_playing = false;
    }
  }
  if (env_is_set(env, "QUILLMAR_DEBUG_SORT_FILENAME") && settled(app) && claim(flags.sort_filename) &&
      !app.list.rows.empty()) {
    toggle_sort(app, "Filename");
  }
  const auto& directories = app.sidebar.directories;
  if (env_is_set(env, "QUILLMAR_DEBUG_SCOPE_DIR0") && settled(app) && claim(flags.scope_dir0) && directories &&
      !directories->empty()) {
    scope_by_directory(app, directories->front().path);
  }
  if (library_hooks && env_is_set(env, "QUILLMAR_DEBUG_WRITETEST") && settled(app) && claim(flags.write_test) &&
      app.list.rows.size() >= 3) {
    if (app.backend) {
      auto& library = app.backend->library();
      library.set_mark_color(app.list.rows[0].path, "#e05167");
      library.set_mark_color(app.list.rows[1].path, "#6e80d6");
      library.set_mark_color(app.list.rows[2].path, "#12879a");
      library.set_favorite(app.list.rows[0].path, backend::Switch::on);
    }
    refresh_data(app);
  }
  if (library_hooks && !app.debug.import_paths.empty() && settled(app) && claim(flags.import_path)) {
    do_import(app, app.debug.import_paths, frame.now);
  }
}

void run_automation_hooks(QuillmarApp& app, FrameContext& frame) {
  run_automation_hooks_with(app, frame, process_env, process_hook_flags(), library_hooks_allowed(process_env));
  take_dropped_model_pack(app, frame);  // a pack dropped on a manual-install card
  handle_dropped_artwork(app, frame);  // takes a lone image for the selected sounds first
  import_dropped_files(app, frame);
  run_refresh_pass(app, frame);
  request_selected_waveform(app);
}

}  // namespace quillmar::app
