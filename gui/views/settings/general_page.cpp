/*
 * Draws the general settings page from tables of switches and sliders and a few dropdown rows.
 * Each control works on a local copy of the stored setting, and a change is pushed as a request;
 * the settings themselves are not written here. The tables tie a control's text to the member it
 * reads and to the name its request carries, so those two must mean the same setting. The page's
 * order is the order of the calls in the drawing function at the end.
 */
#include <array>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
using Kv = sidebar_tree::AppSettingsKv;

// The value is read through `field` and sent under `which`. If the two differ, the box shows one
// setting and changes another. The texts are the keys handed to the translation.
struct GeneralSwitch {
  const char* label;
  const char* tooltip;
  sw::SettingsSwitch which;
  bool Kv::*field;
};

constexpr std::array<GeneralSwitch, 5> kBehaviourSwitches{{
    {"显示工具栏提示", "鼠标悬停在顶部工具按钮时显示按钮名称。关闭后仍保留按钮的无障碍标签。",
     sw::SettingsSwitch::ToolbarTooltips, &Kv::toolbar_tooltips_enabled},
    {"窗口获焦点时刷新素材库", "窗口重新获得焦点时刷新素材，适合经常在外部修改文件的场景。",
     sw::SettingsSwitch::RefreshOnFocus, &Kv::refresh_on_focus},
    {"搜索时匹配英文单复数形态",
     "搜索英文词时同时匹配其单复数形式，例如搜 skid 也能命中 skids、搜 cars 也能命中 car。关闭后仅严格整词匹配。",
     sw::SettingsSwitch::PluralExpansion, &Kv::search_plural_expansion},
    {"重启后恢复上次的状态",
     "保存搜索、目录、标签页和选择等浏览状态，下次启动时恢复。关闭后每次打开都会从新状态开始。",
     sw::SettingsSwitch::RememberSession, &Kv::remember_session_state},
    {"切换文件时重置播放控制", "播放另一个文件时，将底部速度恢复为 1.00x，并关闭倒放。",
     sw::SettingsSwitch::ResetPlaybackControls, &Kv::reset_playback_controls_on_file_change},
}};

// A table of its own because the waveform dropdown is drawn between these switches and the ones
// above.
constexpr std::array<GeneralSwitch, 2> kRegionSwitches{{
    {"显示识别区域", "在播放器波形上标出自动识别到的命中片段，并可捕捉为选区。",
     sw::SettingsSwitch::ViewIdentifiedRegions, &Kv::view_identified_regions},
    {"始终自动识别", "切换素材时自动识别动态区域；关闭后仅在手动识别时计算。", sw::SettingsSwitch::AlwaysAutoIdentify,
     &Kv::always_auto_identify},
}};

// `low` and `high` bound the slider in the unit of the stored member, and `format` sets how the
// number is shown.
struct GeneralSlider {
  const char* label;
  const char* id;
  sw::SettingsSlider which;
  float Kv::*field;
  float low;
  float high;
  const char* format;
};

constexpr std::array<GeneralSlider, 4> kIdentifySliders{{
    {"音频阈值 dB", "general-audio-level", sw::SettingsSlider::AudioLevel, &Kv::ident_audio_level_db, -80, -6,
     sidebar_tree::kDetectionLevelFormat},
    {"静音阈值 dB", "general-silence-level", sw::SettingsSlider::SilenceLevel, &Kv::ident_silence_level_db, -120, -20,
     sidebar_tree::kDetectionLevelFormat},
    {"最短音频时长", "general-audio-duration", sw::SettingsSlider::AudioDuration, &Kv::ident_audio_duration, 0.02f, 1.0f,
     sidebar_tree::kDetectionDurationFormat},
    {"最短静音时长", "general-silence-duration", sw::SettingsSlider::SilenceDuration, &Kv::ident_silence_duration, 0.02f,
     1.0f, sidebar_tree::kDetectionDurationFormat},
}};

// The size is a template parameter, so the tables of five and of two rows share this loop.
template <std::size_t N>
void general_switches(const SettingsKit& kit, const Kv& settings, const std::array<GeneralSwitch, N>& rows,
                      SettingsRequests& requests) {
  for (const GeneralSwitch& row : rows) {
    bool value = settings.*row.field;
    const Response r = checkbox(kit, value, i18n::translate(row.label));
    hover_text(r, i18n::translate(row.tooltip));
    // A request goes out only in the frame where the copy differs: stored true, copy false after a
    // click, so false is sent.
    if (value != settings.*row.field) requests.push(sr::SetSwitch{row.which, value});
  }
}

void general_language_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // Built-in names first, then those of the user's packs. The name shown is also the value sent,
  // so it must stay as the settings store it and is not translated.
  std::vector<std::string> names{"English", "简体中文", "日本語"};
  names.insert(names.end(), view.user_pack_languages.begin(), view.user_pack_languages.end());
  row(kit, i18n::translate("语言"), [&] {
    const auto picked =
        dropdown_with_tooltip(kit, "general-language", view.settings->language, names, "选择 Quillmar 界面使用的语言。")
            .picked;
    // The pick is an index into the joined list: with one pack, index 3 is that pack. Nothing is
    // sent without a pick or for an index past the end.
    if (picked && *picked < names.size()) requests.push(sr::SetChoice{sw::SettingsChoice::Language, names[*picked]});
  });
}

// `values` holds the stored words, while `kind` goes to the dropdown for the texts to show. The
// pick comes back as an index, so choosing the second of "normalized" and "absolute" sends
// "absolute".
void general_choice_row(const SettingsKit& kit, const char* label_text, OptionKind kind, const char* id,
                        const std::string& current, const std::vector<std::string>& values, const char* tooltip,
                        sw::SettingsChoice which, SettingsRequests& requests) {
  row(kit, i18n::translate(label_text), [&] {
    const auto picked = translated_dropdown_with_tooltip(kit, kind, id, current, values, tooltip);
    if (picked && *picked < values.size()) requests.push(sr::SetChoice{which, values[*picked]});
  });
}

void general_sliders(const SettingsKit& kit, const Kv& settings, SettingsRequests& requests) {
  for (const GeneralSlider& slider : kIdentifySliders) {
    row(kit, i18n::translate(slider.label), [&] {
      float value = settings.*slider.field;
      // The slider changes the copy, and the response's `clicked` decides whether the new value is
      // sent.
      if (settings_slider(kit, slider.id, value, slider.low, slider.high, slider.format).clicked) {
        requests.push(sr::SetSlider{slider.which, value});
      }
    });
  }
}

}  // namespace

void draw_general_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // Dereferenced without a check, here and in the language row, so the view must come with its
  // settings.
  const Kv& settings = *view.settings;
  // Sets the line spacing for the whole page and is undone at the end; a return added in between
  // would have to pop it as well.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  heading(kit, i18n::translate("常规设置"), i18n::translate("管理素材库常规行为、启动状态与导入后的动作以及语言包等。"));
  general_language_row(kit, view, requests);
  section(kit, i18n::translate("行为"), std::nullopt);
  general_switches(kit, settings, kBehaviourSwitches, requests);
  general_choice_row(kit, "波形振幅模式", OptionKind::AmplitudeMode, "general-waveform-amplitude-mode",
                     settings.waveform_amplitude_mode, {"normalized", "absolute"},
                     "选择波形按每个素材峰值归一化显示，或按素材之间的绝对振幅比例显示。",
                     sw::SettingsChoice::AmplitudeMode, requests);
  general_switches(kit, settings, kRegionSwitches, requests);
  general_sliders(kit, settings, requests);
  general_choice_row(kit, "导入后行为", OptionKind::ImportBehavior, "general-import-behavior", settings.import_behavior,
                     {"select-first", "keep-selection", "show-all"},
                     "控制导入成功后是选中首个新素材、保持原选择，还是显示全部素材。",
                     sw::SettingsChoice::ImportBehavior, requests);
  ImGui::PopStyleVar();
}

}  // namespace quillmar::views::settings
