#include "gui/app/frame_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>

#include "gui/app/account_forms.h"
#include "gui/app/action_notices.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/frame_dialogs.h"
#include "gui/app/import_flow.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/settings_window.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/workflow_window.h"

namespace quillmar::app {
namespace {

// 1. the batch workflow window, while it is open
void draw_workflow_window_step(QuillmarApp& app, FrameContext& frame) { draw_workflow_window(app, frame); }

// 2. the AI voice window, while it is open
void draw_ai_voice_window(QuillmarApp& app, FrameContext& frame) { draw_ai_voice_window_step(app, frame); }

// 3. the import overlay, while it is visible or the theme editor shows its page
void draw_import_overlay(QuillmarApp& app, FrameContext& frame) { show_import_overlay(app, frame); }

// 4. the theme editor's overlay, while the editor is open, and above it the colour picker
// while a colour edit runs
void draw_theme_editor_overlay(QuillmarApp& app, FrameContext& frame) { draw_theme_editor_overlay_and_picker(app, frame); }

// 5. the plug-in picker, while it is open
void draw_plugin_picker(QuillmarApp& app, FrameContext& frame) { draw_plugin_picker_step(app, frame); }

// 6. the synthesizer window flag: cleared at once, its held notes released
void draw_synth_window_flag(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

// 7. the settings window, while it is open, and the library sync's name clash dialog
void draw_settings_window(QuillmarApp& app, FrameContext& frame) {
  draw_settings_window_step(app, frame);
  draw_sync_conflict_step(app, frame);
}

// 8. the context menu, while a menu target is set, then the account form it opened
void draw_context_menu(QuillmarApp& app, FrameContext& frame) {
  draw_context_menu_step(app, &frame.repaint);
  draw_account_form_step(app, frame);
}

// 9. the database recovery dialog, while it is set
void draw_database_recovery_dialog(QuillmarApp& app, FrameContext& frame) { draw_recovery_dialog_step(app, frame); }

// 10. the text prompt, while one is set
void draw_text_prompt(QuillmarApp& app, FrameContext& frame) { draw_text_prompt_step(app, frame); }

// 11. the plug-in editor being opened
void draw_plugin_editor_opening(QuillmarApp& app, FrameContext& frame) { draw_plugin_editor_opening_step(app, frame); }

// 12. the folder deletion progress while one runs, else the confirmation
void draw_deletion_progress_or_confirmation(QuillmarApp& app, FrameContext& frame) {
  draw_deletion_progress_or_confirmation_step(app, frame);
}

// 13. the notice, while one is set
void draw_notice(QuillmarApp& app, FrameContext& frame) { draw_notice_step(app, frame); }

// 14. the first action notice, while one waits
void draw_action_notice(QuillmarApp& app, FrameContext& frame) { draw_action_notice_step(app, frame); }

// 15. the upgrade a library switch started, while it runs
void draw_switch_upgrade_overlay(QuillmarApp& app, FrameContext& frame) { draw_switch_upgrade_step(app, frame); }

// 16. the folder-watch prompt, when nothing modal is up
void draw_folder_watch_prompt(QuillmarApp& app, FrameContext& frame) {
  const std::optional<std::uint64_t> pending = app.folder_watch.sync_prompt;
  if (!pending || library_modal_up(app) || app.import.active) return;
  draw_folder_watch_prompt_step(
      app, *pending,
      {ignore_folder_watch_changes,
       [&frame](QuillmarApp& a) { sync_pending_folder_watch_changes(a, frame.repaint, frame.now); }});
}

// 17. the artwork crop dialog, while the settings window is closed
void draw_artwork_crop_dialog(QuillmarApp& app, FrameContext& frame) {
  if (!app.toolbar.settings_window_open) show_artwork_crop_dialog(app, frame);
}

constexpr std::array<WindowStep, 17> kWindowSteps{{
    {"workflow window", draw_workflow_window_step},
    {"ai voice window", draw_ai_voice_window},
    {"import overlay", draw_import_overlay},
    {"theme editor overlay", draw_theme_editor_overlay},
    {"plugin picker", draw_plugin_picker},
    {"synth window flag", draw_synth_window_flag},
    {"settings window", draw_settings_window},
    {"context menu", draw_context_menu},
    {"database recovery dialog", draw_database_recovery_dialog},
    {"text prompt", draw_text_prompt},
    {"plugin editor opening", draw_plugin_editor_opening},
    {"deletion progress or confirmation", draw_deletion_progress_or_confirmation},
    {"notice", draw_notice},
    {"action notice", draw_action_notice},
    {"switch upgrade overlay", draw_switch_upgrade_overlay},
    {"folder watch prompt", draw_folder_watch_prompt},
    {"artwork crop dialog", draw_artwork_crop_dialog},
}};

}  // namespace

const std::array<WindowStep, 17>& window_steps() { return kWindowSteps; }

void bring_window_forward(const char* window_id) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  // A window not drawn yet has nothing to raise (and focusing none would take the
  // keyboard from whichever window has it).
  if (ImGuiWindow* window = ImGui::FindWindowByName(window_id)) ImGui::FocusWindow(window);
}

}  // namespace quillmar::app
