/*
 * Runs the settings window once a frame and turns what the user did in it into changes of the
 * application state. The frame step first takes late answers (the folder question, the database
 * page), stops there if the window is closed, then runs the shown tab's own step, builds a view,
 * draws it and collects requests. After the draw SettingsCarry visits the requests and routes them
 * to setters, to page functions or to the window state in app.settings_window.window. Values
 * written directly here are stored by marking a settings key dirty; the rest is left to the
 * function called.
 */
#include "gui/app/settings_window.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/playback/output_devices.h"
#include "gui/app/message_lines.h"
#include "core/runtime/app_metadata.h"
#include "gui/app/ai_settings_pages.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/community_page.h"
#include "gui/app/confirmations.h"
#include "gui/app/frame_dialogs.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/product_logo.h"
#include "gui/app/session_flush.h"
#include "gui/app/settings_artwork_scan.h"
#include "gui/app/settings_folder_watch.h"
#include "gui/app/settings_database_page.h"
#include "gui/app/settings_setters.h"
#include "gui/app/settings_theme_page.h"
#include "gui/app/settings_vst_page.h"
#include "gui/app/similarity_driver.h"
#include "gui/app/update_check.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/i18n/i18n.h"

// The maker's pages the about page links to (build settings: reserved names until real
// addresses are given, and the about page keeps such links off).
#ifndef QUILLMAR_MAKER_SITE_URL
#define QUILLMAR_MAKER_SITE_URL "https://www.quillmar.invalid/"
#endif
#ifndef QUILLMAR_MANUAL_URL
#define QUILLMAR_MANUAL_URL "https://www.quillmar.invalid/manual/"
#endif
#ifndef QUILLMAR_SOUND_DIRECTORS
#define QUILLMAR_SOUND_DIRECTORS ""
#endif
#ifndef QUILLMAR_THANKED_FIRMS
#define QUILLMAR_THANKED_FIRMS ""
#endif
#ifndef QUILLMAR_SOUND_DIRECTOR_PAGE_URL
#define QUILLMAR_SOUND_DIRECTOR_PAGE_URL "https://www.quillmar.invalid/sound-directors/"
#endif

namespace quillmar::app {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
using Kv = sidebar_tree::AppSettingsKv;

// Marks the settings record as changed and writes nothing itself, so several changes in one frame
// cost one flag each rather than a write each.
void persist_settings(QuillmarApp& app) { mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY); }

std::vector<sw::DeviceEntry> device_entries(const QuillmarApp& app) {
  std::vector<sw::DeviceEntry> out;
  for (const auto& device : app.player.output_devices) out.push_back({device.id, device.name, device.port_names});
  return out;
}

// The current device's ports; the engine's two default ports for the system default.
std::vector<std::string> current_device_ports(const QuillmarApp& app) {
  // Ports are looked up by the stored device id on a freshly built list, so the result follows the
  // device list as it is now; the two default names are the fallback passed along.
  return sw::device_ports(device_entries(app), app.settings.settings.audio_output_device_id,
                          playback_engine::default_output_port_names(2));
}

// A case that returns has handed the change to a function that deals with storing it; a case that
// breaks has only set the field and relies on persist_settings at the end. A new plain switch must
// therefore break, or its value is lost at the next start.
void set_switch(QuillmarApp& app, FrameContext& frame, sw::SettingsSwitch which, bool on) {
  Kv& s = app.settings.settings;
  switch (which) {
    case sw::SettingsSwitch::AutoTheme: set_auto_theme(app, frame, on); return;
    case sw::SettingsSwitch::GridHoverAutoplay: s.grid_hover_autoplay = on; break;
    case sw::SettingsSwitch::PluralExpansion:
      // With a backend the setter takes the change over; without one the field is set and stored
      // here, so the switch still works.
      if (app.backend) {
        set_search_plural_expansion_setting(app, on);
      } else {
        s.search_plural_expansion = on;
        persist_settings(app);
      }
      return;
    case sw::SettingsSwitch::RememberSession: set_remember_session_state_setting(app, on); return;
    case sw::SettingsSwitch::VolumeMemory: s.volume_memory = on; break;
    case sw::SettingsSwitch::Autoplay: s.autoplay = on; break;
    case sw::SettingsSwitch::AutoMatchMultichannel: s.auto_match_multichannel = on; break;
    case sw::SettingsSwitch::ToolbarTooltips: s.toolbar_tooltips_enabled = on; break;
    case sw::SettingsSwitch::RefreshOnFocus: s.refresh_on_focus = on; break;
    case sw::SettingsSwitch::ResetPlaybackControls: s.reset_playback_controls_on_file_change = on; break;
    case sw::SettingsSwitch::ViewIdentifiedRegions: s.view_identified_regions = on; break;
    case sw::SettingsSwitch::AlwaysAutoIdentify:
      s.always_auto_identify = on;
      // Identifying on every selection is pointless with the regions hidden.
      if (on) s.view_identified_regions = true;
      break;
  }
  persist_settings(app);
}

// Values are brought into range before they are stored, whatever the view sends: a default volume
// of 49.6 becomes 50 and one of 130 becomes 100, while an audio level of -90 dB becomes -80. The
// volume alone is rounded to a whole number.
void set_slider(QuillmarApp& app, sw::SettingsSlider which, float value) {
  Kv& s = app.settings.settings;
  switch (which) {
    case sw::SettingsSlider::DefaultVolume: s.default_volume = std::round(std::clamp(value, 0.0f, 100.0f)); break;
    case sw::SettingsSlider::AudioLevel: s.ident_audio_level_db = std::clamp(value, -80.0f, -6.0f); break;
    case sw::SettingsSlider::SilenceLevel: s.ident_silence_level_db = std::clamp(value, -120.0f, -20.0f); break;
    case sw::SettingsSlider::AudioDuration: s.ident_audio_duration = std::clamp(value, 0.02f, 1.0f); break;
    case sw::SettingsSlider::SilenceDuration: s.ident_silence_duration = std::clamp(value, 0.02f, 1.0f); break;
  }
  persist_settings(app);
}

void set_choice(QuillmarApp& app, FrameContext& frame, sw::SettingsChoice which, const std::string& value) {
  // True means the theme page knew the choice and has dealt with it; nothing more may be done with
  // it here, which is why its kinds end in the default case below.
  if (set_theme_page_choice(app, frame, which, value)) return;
  Kv& s = app.settings.settings;
  switch (which) {
    case sw::SettingsChoice::Language: {
      s.language = value;
      // Must be read before set_language: the message lines already on screen were made in this
      // language, and say_message_lines_again needs it to say them in the new one. The setting
      // keeps the display name, while i18n is given the code derived from it.
      const std::string before = i18n::current_language();
      i18n::set_language(i18n::code_for_display_name(value));
      say_message_lines_again(app, before);
      break;
    }
    case sw::SettingsChoice::AmplitudeMode: s.waveform_amplitude_mode = value; break;
    case sw::SettingsChoice::ImportBehavior: s.import_behavior = value; break;
    // Returns rather than breaks, since the setter has the whole change in hand.
    case sw::SettingsChoice::StretchAlgorithm: set_playback_stretch_algorithm_setting(app, value); return;
    default: return;  // the theme page's choices, taken above
  }
  persist_settings(app);
}

// No folder means back to the default for that kind; DefaultFolder requests come in this way, and
// an answered folder question passes a path.
void set_folder(QuillmarApp& app, sw::SettingsFolder which, const std::optional<std::string>& folder) {
  switch (which) {
    case sw::SettingsFolder::DawDrag: set_daw_drag_directory_setting(app, folder); return;
    case sw::SettingsFolder::Rec: set_rec_directory_setting(app, folder); return;
    case sw::SettingsFolder::Render: set_render_directory_setting(app, folder); return;
    case sw::SettingsFolder::Vst: set_vst_plugin_directory(app, folder); return;
  }
}

void play_test_tone(QuillmarApp& app) {
  if (!app.backend) return;
  const auto& s = app.settings.settings;
  // The device is resolved against the current device list instead of passing the stored id
  // straight on, and the tone goes through the routes active now.
  app.backend->preview().play_test_tone(sw::test_tone_device(device_entries(app), s.audio_output_device_id),
                                        s.audio_routing.active_routes());
}

// Only web addresses, and only with a backend; a failure is said on the page.
void open_settings_link(QuillmarApp& app, const std::string& url) {
  // An address that is not a web address is dropped without a notice, and an earlier notice stays
  // as it was.
  if (!app.backend || !is_web_address(url)) return;
  auto& notice = app.settings_window.window.link_notice;
  if (auto opened = backend::open_url_external(url); !opened) {
    notice = i18n::tf("无法打开链接：{}", {i18n::translate_filled(opened.error())});
  } else {
    // A link that opened clears the message of an earlier failure.
    notice.reset();
  }
}

// Shared by the close request and Escape, so both leave the same state: a running shortcut capture
// ends, and the add-bus and artwork crop dialogs do not come back when the window is opened again.
// An open folder question is left alone; its answer is still taken while the window is closed.
void close_settings_window(QuillmarApp& app, FrameContext& frame) {
  app.toolbar.settings_window_open = false;
  sw::leave_shortcut_page(app.settings_window.window.shortcut_page);
  app.settings_window.window.add_bus_dialog_open = false;
  close_artwork_crop_with_settings(app);
  frame.repaint.request_repaint();
}

// The visitor for SettingsRequest, with one overload for each kind of request; a new kind without
// an overload here fails to compile at std::visit. It holds references and lives for a single
// visit.
struct SettingsCarry {
  QuillmarApp& app;
  FrameContext& frame;
  sw::SettingsWindowArea& window() const { return app.settings_window.window; }
  const audio_routing::AudioRoutingSettings& routing() const { return app.settings.settings.audio_routing; }

  void operator()(sr::SelectTab& r) const {
    // Leaving the shortcuts page ends its capture, while a click on the tab already shown keeps it
    // running.
    if (r.tab != sw::SettingsTab::Shortcuts) sw::leave_shortcut_page(window().shortcut_page);
    // The click's frame showed the page already, but without what only its own tab reads
    // (the AI pages' cards, the database rows, the logo): the next frame draws them.
    if (window().tab != r.tab) frame.repaint.request_repaint();
    // Set after the comparison above, which needs the old tab to tell a real change from a second
    // click on the same one.
    window().tab = r.tab;
  }
  void operator()(sr::Close&) const { close_settings_window(app, frame); }
  // Opens the question and changes no setting; the reset is the dialog's action and waits for the
  // confirm button.
  void operator()(sr::ResetSettings&) const { app.modals.confirmation = reset_settings_confirmation(); }
  void operator()(sr::SetSwitch& r) const { set_switch(app, frame, r.which, r.on); }
  void operator()(sr::SetSlider& r) const { set_slider(app, r.which, r.value); }
  void operator()(sr::SetChoice& r) const { set_choice(app, frame, r.which, r.value); }
  void operator()(sr::SetOutputDevice& r) const { set_audio_output_device(app, r.id); }
  void operator()(sr::PlayTestTone&) const { play_test_tone(app); }
  void operator()(sr::ChooseFolder& r) const {
    if (!app.backend) return;
    // The question is kept and polled in later frames, so the window goes on drawing meanwhile.
    // Its target is stored beside it because the answer carries a folder but not which setting it
    // is for; choosing again replaces both.
    app.settings_window.folder_question = platform::post_folder_question(i18n::translate("选择文件夹"));
    app.settings_window.folder_question_target = r.which;
    frame.repaint.request_repaint();
  }
  void operator()(sr::DefaultFolder& r) const { set_folder(app, r.which, std::nullopt); }
  void operator()(sr::SetRoutingInputTab& r) const { window().routing_input_tab = r.input; }
  void operator()(sr::OpenAddBusDialog&) const {
    // Written on each opening, so a configuration picked in a cancelled dialog does not carry
    // over.
    window().add_bus_configuration = "stereo";
    window().add_bus_dialog_open = true;
  }
  void operator()(sr::SetAddBusConfiguration& r) const { window().add_bus_configuration = r.configuration; }
  void operator()(sr::CloseAddBusDialog&) const { window().add_bus_dialog_open = false; }
  void operator()(sr::ConfirmAddBus&) const {
    window().add_bus_dialog_open = false;
    // The configuration comes from the window state, where SetAddBusConfiguration put it, and the
    // new bus is built against the current device's ports.
    set_audio_routing_setting(app, sw::with_new_bus(routing(), window().add_bus_configuration, current_device_ports(app)));
  }
  void operator()(sr::DeleteBus&) const {
    // The edit works on a copy and may yield nothing; then the setter is not called and the
    // routing stays as it is. Duplicating a bus and assigning a port follow the same pattern.
    if (auto next = sw::without_current_bus(routing())) set_audio_routing_setting(app, *next);
  }
  void operator()(sr::DuplicateBus&) const {
    if (auto next = sw::with_current_bus_duplicated(routing())) set_audio_routing_setting(app, *next);
  }
  void operator()(sr::SelectBus& r) const {
    // A copy, because routing() is a read-only reference to the live settings; the change goes
    // through the setter as a whole new value.
    audio_routing::AudioRoutingSettings next = routing();
    next.output_path_id = r.id;
    set_audio_routing_setting(app, next);
  }
  void operator()(sr::ToggleBusCollapsed& r) const {
    auto& collapsed = window().collapsed_buses;
    // Erasing returns how many entries went: 1 for a collapsed bus, which is thereby expanded, and
    // 0 for an expanded one, which is then inserted. The set is window state and no settings key
    // is marked.
    if (!collapsed.erase(r.id)) collapsed.insert(r.id);
  }
  void operator()(sr::AssignPort& r) const {
    if (auto next = sw::with_port_assignment(routing(), r.bus_id, r.channel, r.port, current_device_ports(app))) {
      set_audio_routing_setting(app, *next);
    }
  }
  void operator()(sr::ClickShortcutBox& r) const { sw::click_key_box(window().shortcut_page, r.action); }
  void operator()(sr::ResetShortcuts&) const { app.modals.confirmation = reset_shortcuts_confirmation(); }
  void operator()(sr::PickTheme& r) const { pick_theme_by_hand(app, frame, r.name); }
  void operator()(sr::SetFontSize& r) const { set_text_size(app, frame, r.step); }
  void operator()(sr::RunThemeAction& r) const { run_theme_action(app, frame, r.action); }
  // The typed name lives in the window state until the dialog is confirmed, so the text field is
  // redrawn from it in the next frame.
  void operator()(sr::EditThemeSaveAsName& r) const { window().theme_save_as_name = r.text; }
  void operator()(sr::ConfirmThemeDialog&) const { confirm_theme_dialog(app, frame); }
  void operator()(sr::CloseThemeDialog&) const { close_theme_dialog(app); }
  void operator()(sr::OpenLink& r) const { open_settings_link(app, r.url); }
  // The database page's folder-watch rows and dialog, and its artwork rows.
  void operator()(sw::FolderWatchCommand& r) const { run_folder_watch_command(app, frame, r); }
  void operator()(sw::ArtworkCommand& r) const { run_artwork_command(app, frame, r); }
  void operator()(sw::SimilarityCommand& r) const { run_similarity_command(app, frame, r); }
  // the database page
  void operator()(sr::SetWavePruneDays& r) const { set_wave_prune_days(app, r.days); }
  void operator()(sr::PruneWaveformCache&) const { prune_waveform_cache(app); }
  void operator()(sr::ClearWaveformCache&) const { ask_clear_waveform_cache(app); }
  void operator()(sr::ChooseSyncFolder&) const { choose_sync_folder(app); }
  void operator()(sr::SyncDatabase& r) const { start_page_database_sync(app, r.direction); }
  void operator()(sr::ForceSyncDatabase&) const { force_database_sync(app); }
  // the theme page's default artwork
  void operator()(sr::ChangeDefaultArtwork&) const { change_default_artwork(app); }
  void operator()(sr::EditDefaultArtworkCrop&) const { edit_default_artwork_crop(app); }
  void operator()(sr::ResetDefaultArtwork&) const { reset_default_artwork(app, frame); }
  void operator()(sr::ScanVstPlugins&) const { start_vst_page_scan(app); }
  void operator()(sr::ClickUpdateButton&) const { click_update_button(app); }
  void operator()(ai_settings::AiCommand& r) const { carry_out_ai_command(app, r); }
  void operator()(sw::FeedbackCommand& r) const { run_feedback_command(app, frame, r); }
  void operator()(sw::ThemeShareCommand& r) const { run_theme_share_command(app, frame, r); }
};

// Runs before the check for a closed window, so a folder chosen after closing is still applied.
void poll_folder_question(QuillmarApp& app, FrameContext& frame) {
  auto& question = app.settings_window.folder_question;
  if (!question) return;
  // Two layers of waiting and result: an empty optional means no answer yet, and a filled one
  // holds either a failure or a choice that may itself be empty.
  std::optional<platform::FolderChoice> answer = platform::poll_file_answer(*question);
  if (!answer) {
    // Without this wake-up an idle window would draw no frame and the answer would lie untaken
    // until some other input.
    frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    return;
  }
  // The question is dropped for every kind of answer, or it would be polled again; the answer is a
  // separate value and stays usable below.
  question.reset();
  // A cancelled or failed question leaves the folder as it was.
  if (*answer && answer->has_value()) set_folder(app, app.settings_window.folder_question_target, **answer);
}

// The screenshot preset: the window open on its page at start.
void apply_debug_settings_page(QuillmarApp& app) {
  // Taken out of the debug state on the first call, so the preset acts once and the user can close
  // the window or change the tab afterwards.
  const std::optional<std::uint32_t> page = std::exchange(app.debug.settings_page, std::nullopt);
  // The number is checked before the cast to the enum. Licenses is the highest page accepted, so a
  // tab placed after it would need this bound moved.
  if (!page || *page > static_cast<std::uint32_t>(sw::SettingsTab::Licenses)) return;
  app.toolbar.settings_window_open = true;
  app.settings_window.window.tab = static_cast<sw::SettingsTab>(*page);
  // The view asks for the scroll in four consecutive draws; the frame step counts them down after
  // drawing.
  if (app.debug.settings_lower_section) app.settings_window.scroll_to_section_frames = 4;
}

}  // namespace

// Builds the dialog and nothing else; the caller puts it into app.modals.confirmation, and its
// action names the reset to run once confirmed.
dialogs::ConfirmationDialog reset_settings_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("恢复默认设置");
  dialog.message = i18n::translate("所有设置将恢复为默认值，包括输出设备、音频路由和文件夹。此操作无法撤销。");
  dialog.confirm_label = i18n::translate("恢复默认");
  dialog.action = dialogs::confirmation_action::ResetAppSettings{};
  dialog.destructive = true;
  return dialog;
}

// Differs from the settings reset in its texts and in its action, which concerns the shortcuts
// alone.
dialogs::ConfirmationDialog reset_shortcuts_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("恢复默认快捷键");
  dialog.message = i18n::translate("所有快捷键将恢复为系统预设绑定，你自定义的组合会被清除。此操作无法撤销。");
  dialog.confirm_label = i18n::translate("恢复默认");
  dialog.action = dialogs::confirmation_action::ResetShortcutSettings{};
  dialog.destructive = true;
  return dialog;
}

// Works on the page state and the stored bindings together, and marks the shortcuts' own key,
// which is separate from the key of the general settings.
void reset_shortcut_settings(QuillmarApp& app) {
  sw::reset_shortcuts(app.settings_window.window.shortcut_page, app.settings.shortcuts);
  mark_ui_key_dirty(app, "shortcut-settings");
}

// The capture field alone is not enough: the window must be open and on the shortcuts tab, so a
// capture left in the page state cannot hold back keys elsewhere.
bool shortcut_capture_running(const QuillmarApp& app) {
  return app.toolbar.settings_window_open && app.settings_window.window.tab == sw::SettingsTab::Shortcuts &&
         app.settings_window.window.shortcut_page.capture.has_value();
}

void capture_shortcut_presses(QuillmarApp& app, const std::vector<shortcuts::Key>& pressed,
                              const shortcuts::Modifiers& modifiers) {
  if (!shortcut_capture_running(app)) return;
  // Ignored presses are passed over and the first other outcome ends the step. If three keys
  // arrive and the first is ignored, the second decides and the third is dropped, so one frame
  // changes at most one binding.
  for (const shortcuts::Key key : pressed) {
    const sw::CaptureOutcome outcome =
        sw::capture_press(app.settings_window.window.shortcut_page, app.settings.shortcuts, key, modifiers);
    if (outcome == sw::CaptureOutcome::Ignored) continue;
    // A refused or cancelled capture changes no binding and so marks nothing for storing.
    if (outcome == sw::CaptureOutcome::Applied) mark_ui_key_dirty(app, "shortcut-settings");
    return;
  }
}

// Collects what one draw needs. Theme, settings, window state and shortcuts are pointers into the
// application, so the view must be used within the frame and not kept; device entries are copied.
// The application is const here, so whatever has to change it, such as loading a texture, is added
// by the frame step afterwards.
views::settings::SettingsView settings_view(const QuillmarApp& app) {
  views::settings::SettingsView view;
  view.theme = &app.theme.theme;
  view.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Settings,
                               te_recording(app, style::Page::Settings)};
  view.settings = &app.settings.settings;
  view.window = &app.settings_window.window;
  view.devices = device_entries(app);
  view.device_ports = current_device_ports(app);
  view.daw_drag_directory_status = app.settings_setters.daw_drag_directory_status;
  view.rec_directory_status = app.settings_setters.rec_directory_status;
  view.render_directory_status = app.settings_setters.render_directory_status;
  for (auto& [code, name] : i18n::user_pack_languages()) view.user_pack_languages.push_back(name);
  view.unread_notification_count = app.community.notifications.unread_count;
  // The database page's badge: the pending changes the watcher reported.
  view.folder_watch_pending_count = app.folder_watch.pending_count;
  view.scroll_to_section = app.settings_window.scroll_to_section_frames > 0;
  view.shortcuts = &app.settings.shortcuts;
  view.theme_page = theme_page_data(app);
  view.app_version = app_metadata::app_version();
  view.about = sw::about_credits({QUILLMAR_MAKER_SITE_URL, QUILLMAR_MANUAL_URL, QUILLMAR_SOUND_DIRECTOR_PAGE_URL,
                                  QUILLMAR_SOUND_DIRECTORS, QUILLMAR_THANKED_FIRMS});
  view.folder_watch_page = folder_watch_page_data(app, std::chrono::steady_clock::now());
  view.artwork_page = artwork_scan_page_data(app);
  view.database_page = database_page_data(app);
  view.vst_scan_running = app.plugins.scan_task.has_value();
  view.vst_folder_text = vst_folder_text(app);
  view.vst_status = app.plugins.vst_status;
  view.vst_helper_missing = plugin_host_missing_text(app);
  view.update_button = update_button_state(app);
  view.update_status = app.update_check.update_status;
  // The two AI pages are filled for their own tab alone; in the frame of a tab click they are
  // still empty, which is why SelectTab asks for another frame.
  if (app.settings_window.window.tab == sw::SettingsTab::AiVoice) view.ai_voice_page = ai_voice_page_data(app);
  if (app.settings_window.window.tab == sw::SettingsTab::AiTranslation) view.translation_page = translation_page_data(app);
  view.similarity_page = similarity_page_data(app);
  view.feedback_page = feedback_page_data(app);
  return view;
}

namespace {

// Something of the window's own, or a dialog, prompt or menu over it, that Escape closes
// before the window itself. Read before this frame's windows draw (from what the frame
// before showed), so that the Escape that closes one of them is not taken a second time by
// the settings.
bool escape_is_taken_before_the_settings(const QuillmarApp& app) {
  // True means the key belongs to something else and the settings stay open. The application's own
  // dialogs are asked first, then the toolkit's state; doubtful cases also answer true, so the
  // window is not closed by mistake.
  const sw::SettingsWindowArea& w = app.settings_window.window;
  if (w.add_bus_dialog_open || w.theme_save_as_open || w.theme_delete_open) return true;
  if (app.settings_folder_watch.dialog_open || app.artwork_crop.open) return true;
  if (app.folder_watch.sync_prompt || app.db_sync.pending_conflict || library_modal_up(app)) return true;
  if (app.context_menu || app.account.form || app.color_edit.panel.visible()) return true;
  if (app.file_dialog && (app.file_dialog->state() || app.file_dialog->waiting() > 0)) return true;
  // During a capture Escape is a key press for the shortcuts page.
  if (shortcut_capture_running(app)) return true;
  // Dereferenced without a check: the caller has already made sure that a toolkit context exists.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A field being edited, a slider held, an open list, combo or popup.
  if (g.ActiveId != 0 || g.OpenPopupStack.Size > 0) return true;
  // Escape is the front window's: anything shown above the settings (a menu, a panel or a
  // window of the main window raised over them) takes it first.
  const ImGuiWindow* settings = ImGui::FindWindowByName(views::settings::kSettingsWindowId);
  // A window that did not draw in the frame before, for example one opened just now, does not take
  // the key yet.
  if (settings == nullptr || !settings->WasActive) return true;
  // The toolkit keeps its windows from back to front, so this walks from the front. With main,
  // settings and tooltip in that order the tooltip is skipped and settings is met: false. With an
  // active panel in place of the tooltip the panel is met first: true.
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* w = g.Windows[i];
    if (w == settings) return false;
    // Child windows are passed over, since they belong to a root window that has its own entry;
    // hidden and inactive windows cannot hold the key either.
    const bool root = w->RootWindow == w;
    if (root && w->WasActive && !w->Hidden && (w->Flags & ImGuiWindowFlags_Tooltip) == 0) return true;
  }
  return true;
}

}  // namespace

bool close_settings_on_escape(QuillmarApp& app, FrameContext& frame, const std::vector<shortcuts::Key>& pressed,
                              const shortcuts::Modifiers& modifiers) {
  // The context test has to come before the helper below, which reads the toolkit's internals.
  if (!app.toolbar.settings_window_open || ImGui::GetCurrentContext() == nullptr) return false;
  // Plain Escape only: with a modifier held it is another shortcut and is left to the caller.
  if (modifiers.alt || modifiers.ctrl || modifiers.shift || modifiers.mac_cmd || modifiers.command) return false;
  if (std::find(pressed.begin(), pressed.end(), shortcuts::Key::Escape) == pressed.end()) return false;
  if (escape_is_taken_before_the_settings(app)) return false;
  close_settings_window(app, frame);
  return true;
}

void carry_out_settings_request(QuillmarApp& app, FrameContext& frame, sw::SettingsRequest request) {
  // The request is a by-value parameter and so a named object here, which the visitor's non-const
  // references can bind to.
  std::visit(SettingsCarry{app, frame}, request);
}

// The order matters: late answers first, then the steps of the shown tab, then the view, the draw
// and last the requests. A step moved behind settings_view would have its results shown one frame
// late.
void draw_settings_window_step(QuillmarApp& app, FrameContext& frame) {
  apply_debug_settings_page(app);
  poll_folder_question(app, frame);
  // The database page's answers are taken also while it is not shown.
  const bool database_page_shown =
      app.toolbar.settings_window_open && app.settings_window.window.tab == sw::SettingsTab::Database;
  // Comes before the poll, which runs whether or not the page is shown and is told which of the
  // two it is.
  if (database_page_shown) database_page_first_draw(app);
  poll_database_page(app, frame, database_page_shown);
  // All work above this line also happens with the window closed; all below is for an open window.
  if (!app.toolbar.settings_window_open) return;
  // Before settings_view, which copies the device list and derives the ports from it.
  ensure_devices_loaded(app);
  if (app.settings_window.window.tab == sw::SettingsTab::Theme) poll_theme_page_fonts(app);
  if (app.settings_window.window.tab == sw::SettingsTab::Database) {
    database_page_folder_watch_step(app, frame);
    database_page_artwork_step(app, frame);
  }
  if (app.settings_window.window.tab == sw::SettingsTab::Vst) poll_vst_page(app, frame);
  ai_settings_pages_step(app, frame);
  if (app.settings_window.window.tab == sw::SettingsTab::SimilaritySearch) similarity_page_step(app, frame);
  folder_watch_dialog_step(app, frame);
  // Read before the view is built, so a captured binding already appears in this frame's draw.
  if (shortcut_capture_running(app)) {
    const KeyboardInput input = read_keyboard_input();
    capture_shortcut_presses(app, input.pressed, input.modifiers);
  }
  views::settings::SettingsView view = settings_view(app);
  if (app.settings_window.window.tab == sw::SettingsTab::Theme) {
    // These additions take the application as mutable or serve one tab, so they follow the const
    // settings_view.
    add_default_artwork_row(app, frame, view);
    view.theme_share = theme_share_page_data(app);
  }
  if (app.settings_window.window.tab == sw::SettingsTab::Feedback) {
    view.feedback_page.support_image_texture = support_contact_texture(app);
  }
  if (app.settings_window.window.tab == sw::SettingsTab::About) {
    // Logical size and pixel density are passed separately, so the logo can be made for the real
    // pixels: at a scale of 2, a side of 100 points covers 200 pixels.
    const float pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    view.product_logo_texture = product_logo_texture(app, views::settings::kAboutLogoSide, pixels_per_point);
  }
  sw::SettingsRequests requests;
  views::settings::draw_settings_window(view, requests);
  // Counted down after the draw, so a start of 4 gives four draws with the scroll set. The repaint
  // keeps frames coming without input until the count is used up.
  if (app.settings_window.scroll_to_section_frames > 0) {
    --app.settings_window.scroll_to_section_frames;
    frame.repaint.request_repaint();
  }
  // Carried out after the draw because the view points into the settings and the window state;
  // changing them halfway would mix old and new values in one frame.
  for (auto& request : requests.take_all()) carry_out_settings_request(app, frame, std::move(request));
  // Tested again, since one of the requests may have closed the window just now.
  if (app.toolbar.settings_window_open) show_artwork_crop_dialog(app, frame);
}

}  // namespace quillmar::app
