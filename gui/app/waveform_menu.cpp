/*
 * Builds the waveform's and the marker's context menus, draws the open one and carries out the
 * chosen entry, and runs the identify-settings panel. What is open lives in `app.player.panel_ui`:
 * `open_waveform_menu` fills it, and `draw_player_panel_windows` reads it each frame and draws
 * from it. A chosen item comes back as its label, which is compared with the constants below to
 * find the action. Changes to the settings are made in `app.settings.settings` and then marked
 * through `persist_waveform_settings`.
 */
#include "gui/app/waveform_menu.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/app/identified_regions.h"
#include "gui/app/player_markers.h"
#include "gui/app/session_flush.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "gui/widgets/context_menu_card.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;

// These texts are both what an item carries and the key its action is found by, so they must stay
// distinct from one another and go into the items untranslated.
constexpr std::string_view kAddMark = "添加 Mark";
constexpr std::string_view kRenameMark = "重命名 Mark";
constexpr std::string_view kDeleteMark = "删除 Mark";
constexpr std::string_view kOriginal = "原始波形";
constexpr std::string_view kXray = "光谱波形";
constexpr std::string_view kHideRadar = "隐藏雷达窗口";
constexpr std::string_view kShowRadar = "显示雷达窗口";
constexpr std::string_view kIdentify = "识别动态区域";
constexpr std::string_view kHideRegions = "隐藏识别区域";
constexpr std::string_view kShowRegions = "显示识别区域";
constexpr std::string_view kCapture = "捕捉识别区域";
constexpr std::string_view kPrevious = "上一识别区域";
constexpr std::string_view kNext = "下一识别区域";
constexpr std::string_view kSettings = "识别区域设置";

// An entry that does not apply is listed as disabled instead of left out, so the rows keep their
// places.
cm::Item entry(std::string_view label, bool enabled = true) {
  return {enabled ? cm::ItemKind::Action : cm::ItemKind::Disabled, std::string(label), {}};
}
cm::Item chosen_entry(std::string_view label, bool chosen) {
  return {chosen ? cm::ItemKind::ActiveAction : cm::ItemKind::Action, std::string(label), {}};
}
cm::Item separator() { return {cm::ItemKind::Separator, {}, {}}; }

// The selected marker when it is one of the player's file's markers.
std::optional<std::uint64_t> live_selected_marker(const QuillmarApp& app) {
  const auto& m = app.player.markers;
  if (!m.selected_marker) return std::nullopt;
  // The selection can hold an id that is not in `active_markers`; it then counts as no selection,
  // and rename and delete have nothing to act on.
  const bool found = std::any_of(m.active_markers.begin(), m.active_markers.end(),
                                 [&](const WaveformMarker& marker) { return marker.id == *m.selected_marker; });
  return found ? m.selected_marker : std::nullopt;
}

// Each change to the stored settings made here has to be followed by this call, or the key is not
// marked as changed.
void persist_waveform_settings(QuillmarApp& app) { mark_ui_key_dirty(app, "app-settings"); }

void set_display_mode(QuillmarApp& app, std::string_view mode) {
  auto& stored = app.settings.settings.waveform_display_mode;
  // Compares the raw stored text, not the normalised mode the menu shows, so picking the mode
  // already stored leaves the key unmarked.
  if (stored == mode) return;
  stored = std::string(mode);
  persist_waveform_settings(app);
}

void identify_now(QuillmarApp& app) {
  auto& settings = app.settings.settings;
  // The regions are made visible before the capture, so what it finds can be seen; a view already
  // on is not marked again.
  if (!settings.view_identified_regions) {
    settings.view_identified_regions = true;
    persist_waveform_settings(app);
  }
  capture_identified_regions(app);
  // With no region in the list after the capture, the panel opens so that the thresholds can be
  // adjusted. The plain capture entry does neither of these extra steps.
  if (app.player.regions.identified_regions.empty()) app.player.panel_ui.identify_settings_open = true;
}

void perform_marker_entry(QuillmarApp& app, std::string_view label, std::uint64_t id) {
  if (label == kRenameMark) {
    prompt_rename_marker(app, id);
  } else if (label == kDeleteMark) {
    delete_marker(app, id);
  }
}

void perform_waveform_entry(QuillmarApp& app, std::string_view label) {
  auto& settings = app.settings.settings;
  if (label == kAddMark) {
    add_numbered_marker(app);
  } else if (label == kRenameMark || label == kDeleteMark) {
    // The selection is looked up again when the entry is carried out, not taken from when the menu
    // was built; without a live marker nothing happens.
    if (const auto id = live_selected_marker(app)) perform_marker_entry(app, label, *id);
  } else if (label == kOriginal || label == kXray) {
    // The same two strings are compared in `waveform_menu_items` to tick the current mode: change
    // them together.
    set_display_mode(app, label == kOriginal ? "original" : "xray");
  } else if (label == kHideRadar || label == kShowRadar) {
    // Either label flips the setting, since the menu offers just the opposite of the current
    // state: while the radar is shown the entry is `kHideRadar`, and the flip turns true into
    // false.
    settings.show_player_radar = !settings.show_player_radar;
    persist_waveform_settings(app);
  } else if (label == kIdentify) {
    identify_now(app);
  } else if (label == kHideRegions || label == kShowRegions) {
    settings.view_identified_regions = !settings.view_identified_regions;
    persist_waveform_settings(app);
  } else if (label == kCapture) {
    capture_identified_regions(app);
  } else if (label == kPrevious || label == kNext) {
    step_identified_region(app, label == kPrevious ? -1 : 1);
  } else if (label == kSettings) {
    app.player.panel_ui.identify_settings_open = true;
  }
}

void draw_menu_card(QuillmarApp& app) {
  auto& menu = app.player.panel_ui.waveform_menu;
  if (!menu) return;
  // The window's other context menu shares the card: the newer one stays.
  if (app.context_menu) {
    menu.reset();
    return;
  }
  // Built anew each frame, so labels and enabled states follow the app while the menu is open. The
  // input holds a pointer to this list, which must outlive the draw call.
  const std::vector<cm::Item> items =
      menu->marker ? marker_menu_items() : waveform_menu_items(app, app.player.regions.identified_regions);
  widgets::MenuCardInput input;
  input.items = &items;
  input.x = menu->x;
  input.y = menu->y;
  // Passed on before it is cleared: the card sees true on the menu's first draw and false
  // afterwards.
  input.opened_this_frame = menu->opened_this_frame;
  menu->opened_this_frame = false;
  const widgets::MenuCardOutcome outcome = widgets::draw_context_menu_card(input);
  if (outcome.chosen) {
    // This call also resets the menu, so `menu` is empty from here on and must not be read
    // through.
    perform_waveform_menu_entry(app, outcome.chosen->label);
  } else if (outcome.close) {
    app.player.panel_ui.waveform_menu.reset();
  }
}

// A copy of what the panel edits, compared as a whole to detect a change. A new field must also be
// added to `identify_values` and to the write-back in `draw_identify_settings`.
struct IdentifyValues {
  bool view = false, always = false;
  identify_regions::IdentifyRegionSettings settings{};
  bool operator==(const IdentifyValues&) const = default;
};

IdentifyValues identify_values(const QuillmarApp& app) {
  const auto& s = app.settings.settings;
  // The four detection values are filled by position: audio level, silence level, audio duration,
  // silence duration. The defaults in `identify_settings_body` rely on the same order.
  return {s.view_identified_regions, s.always_auto_identify,
          {s.ident_audio_level_db, s.ident_silence_level_db, s.ident_audio_duration, s.ident_silence_duration}};
}

void identify_settings_body(IdentifyValues& v) {
  // An empty item 280 points wide keeps the auto-sized window from shrinking below that width.
  ImGui::Dummy(ImVec2(280, 0));
  ImGui::Checkbox(i18n::translate("显示识别区域").c_str(), &v.view);
  ImGui::Checkbox(i18n::translate("始终自动识别").c_str(), &v.always);
  // Automatic identification implies showing the regions: unticking the view while this is ticked
  // is undone in the same frame.
  if (v.always) v.view = true;
  // The range limits dragging, but a value typed after Ctrl+click can lie outside it; the caller
  // passes the result through `sanitized`.
  ImGui::SliderFloat(i18n::translate("音频阈值 dB").c_str(), &v.settings.audio_level_db, -80.0f, -6.0f,
                     sidebar_tree::kDetectionLevelFormat);
  ImGui::SliderFloat(i18n::translate("静音阈值 dB").c_str(), &v.settings.silence_level_db, -120.0f, -20.0f,
                     sidebar_tree::kDetectionLevelFormat);
  ImGui::SliderFloat(i18n::translate("最短音频时长").c_str(), &v.settings.audio_duration, 0.02f, 1.0f,
                     sidebar_tree::kDetectionDurationFormat);
  ImGui::SliderFloat(i18n::translate("最短静音时长").c_str(), &v.settings.silence_duration, 0.02f, 1.0f,
                     sidebar_tree::kDetectionDurationFormat);
  // Resets the four detection values and leaves both checkboxes as they are.
  if (ImGui::Button(i18n::translate("恢复默认识别参数").c_str())) v.settings = {-40.0f, -80.0f, 0.2f, 0.2f};
}

void draw_identify_settings(QuillmarApp& app) {
  bool& open = app.player.panel_ui.identify_settings_open;
  if (!open) return;
  const IdentifyValues before = identify_values(app);
  IdentifyValues v = before;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (1, 1) places the panel's lower right corner, at (1256, 696) on a 1280 x 720
  // display. Set on each frame, it follows a resize and the panel's own growth.
  ImGui::SetNextWindowPos(ImVec2(display.x - 24.0f, display.y - 24.0f), ImGuiCond_Always, ImVec2(1, 1));
  // The toolkit derives the window's identity from the part starting at `###`, so a change of
  // language does not make it a different window.
  const std::string title = i18n::translate("识别区域设置") + "###identify-settings";
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings)) {
    identify_settings_body(v);
  }
  // `End` is due whatever `Begin` returned, so it stands outside the condition.
  ImGui::End();
  // Escape puts the panel away, as it does every dialog, unless it ends an edit in a field.
  if (!ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open = false;
  // Done before the comparison, while `before` stays as stored: a stored value that this alters is
  // written back without an edit by the user.
  v.settings = v.settings.sanitized();
  // Keeps an open panel from marking the settings on every frame. A change is stored in the frame
  // it is made, even if the panel closes in that same frame.
  if (v == before) return;
  auto& s = app.settings.settings;
  s.view_identified_regions = v.view;
  s.always_auto_identify = v.always;
  s.ident_audio_level_db = v.settings.audio_level_db;
  s.ident_silence_level_db = v.settings.silence_level_db;
  s.ident_audio_duration = v.settings.audio_duration;
  s.ident_silence_duration = v.settings.silence_duration;
  persist_waveform_settings(app);
}

}  // namespace

void open_waveform_menu(QuillmarApp& app, float x, float y, std::optional<std::uint64_t> marker) {
  // Needed before the new state is set: `draw_menu_card` drops the waveform's menu whenever the
  // other one is open.
  app.context_menu.reset();
  app.player.panel_ui.waveform_menu = WaveformMenuState{x, y, marker, true};
}

std::vector<cm::Item> waveform_menu_items(const QuillmarApp& app, const std::vector<IdentifiedRegion>& regions) {
  const auto& settings = app.settings.settings;
  const bool marker = live_selected_marker(app).has_value();
  const std::string mode = sidebar_tree::normalize_waveform_display_mode(settings.waveform_display_mode);
  // Capturing and stepping need at least one region; identifying stays enabled, as it is the way
  // to get the first.
  const bool any = !regions.empty();
  return {entry(kAddMark),
          entry(kRenameMark, marker),
          entry(kDeleteMark, marker),
          separator(),
          chosen_entry(kOriginal, mode == "original"),
          chosen_entry(kXray, mode == "xray"),
          separator(),
          entry(settings.show_player_radar ? kHideRadar : kShowRadar),
          separator(),
          entry(kIdentify),
          entry(settings.view_identified_regions ? kHideRegions : kShowRegions),
          entry(kCapture, any),
          entry(kPrevious, any),
          entry(kNext, any),
          entry(kSettings)};
}

// Both entries are enabled without a look at the selection, because this menu acts on the marker
// id it was opened with.
std::vector<cm::Item> marker_menu_items() { return {entry(kRenameMark), entry(kDeleteMark)}; }

void perform_waveform_menu_entry(QuillmarApp& app, std::string_view label) {
  // Copied before the reset, as the marker id is still needed to choose between the two sets of
  // actions. The menu is thus closed before the action runs.
  const auto menu = app.player.panel_ui.waveform_menu;
  app.player.panel_ui.waveform_menu.reset();
  if (menu && menu->marker) {
    perform_marker_entry(app, label, *menu->marker);
  } else {
    perform_waveform_entry(app, label);
  }
}

void draw_player_panel_windows(QuillmarApp& app) {
  // The menu goes first, so choosing the settings entry shows the panel in the same frame.
  draw_menu_card(app);
  draw_identify_settings(app);
}

}  // namespace quillmar::app
