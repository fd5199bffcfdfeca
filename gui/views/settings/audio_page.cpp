/*
 * Lays out the audio page: output device, playback settings, a row per folder, then the routing
 * tabs. Values are read through `view.settings`, which must not be null, and are not written here;
 * a change goes out as a request, and the controls show it once the view carries it. Two tables
 * drive the checkboxes and the folder rows by pairing each label with a pointer to the member it
 * shows and the enum value its request sends. The routing section also reads the request queue
 * back to find the tab to draw.
 */
#include <array>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/dropdown.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
using Kv = sidebar_tree::AppSettingsKv;

// `field` is the value the checkbox shows and `which` the one its request changes; they must name
// the same setting, or a click would alter something other than what is displayed.
struct AudioSwitch {
  const char* label;
  const char* tooltip;
  sw::SettingsSwitch which;
  bool Kv::*field;
};

// The size must match the number of entries: a missing one would be filled with null pointers,
// which the drawing loop would then use. The texts are translation keys and are translated when
// drawn.
constexpr std::array<AudioSwitch, 3> kAudioSwitches{{
    {"音量记忆", "开启后，主界面音量滑块的调整会保存为下次启动的音量。", sw::SettingsSwitch::VolumeMemory,
     &Kv::volume_memory},
    {"选择文件时自动播放", "选中素材后自动开始播放，适合快速试听大量音效。", sw::SettingsSwitch::Autoplay, &Kv::autoplay},
    {"自动匹配多声道", "选中符合命名规则的单声道文件时，自动找齐同目录的同名分轨并合并为多声道。",
     sw::SettingsSwitch::AutoMatchMultichannel, &Kv::auto_match_multichannel},
}};

// One folder's texts, widget ids and members. `field` points into the stored settings and `status`
// into the view, and `which` has to match both. The ids must differ between rows, since all rows
// share one page.
struct FolderRow {
  const char* label;
  const char* choose_id;
  const char* default_id;
  const char* choose_tip;
  const char* default_tip;
  sw::SettingsFolder which;
  std::string Kv::*field;
  std::optional<std::string> SettingsView::*status;
};

constexpr std::array<FolderRow, 3> kFolderRows{{
    {"音频传输文件夹", "daw-drag-directory-choose", "daw-drag-directory-default",
     "选择导入或拖拽到 DAW 时生成的 WAV 文件保存目录。", "恢复为文档/Quillmar/Transfer。", sw::SettingsFolder::DawDrag,
     &Kv::daw_drag_directory, &SettingsView::daw_drag_directory_status},
    {"内录文件夹", "rec-directory-choose", "rec-directory-default", "选择播放内录 WAV 文件的保存目录。",
     "恢复为文档/Quillmar/Rec。", sw::SettingsFolder::Rec, &Kv::rec_directory, &SettingsView::rec_directory_status},
    {"渲染文件夹", "render-directory-choose", "render-directory-default", "选择渲染 WAV 文件的保存目录。",
     "恢复为文档/Quillmar/Render。", sw::SettingsFolder::Render, &Kv::render_directory,
     &SettingsView::render_directory_status},
}};

void audio_device_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // The default takes entry 0, so the device at index i is entry i + 1 of the list.
  std::vector<std::string> choices{i18n::translate("系统默认")};
  for (const sw::DeviceEntry& device : view.devices) choices.push_back(device.name);
  const std::string shown =
      sw::shown_device_label(view.devices, view.settings->audio_output_device_id, i18n::translate("系统默认"));
  row(kit, i18n::translate("输出设备"), [&] {
    button_row([&] {
      const auto picked =
          dropdown_with_tooltip(kit, "audio-device", shown, choices, "选择音频输出设备；不支持时使用系统默认设备。").picked;
      if (picked) {
        std::optional<std::string> id;
        // Undoes that shift: entry 2 gives `devices[1]`, while entry 0 leaves `id` empty, which
        // asks for the system default. An index past the end of the list does the same. Testing
        // for at least 1 first keeps the subtraction from going below zero.
        if (*picked >= 1 && *picked - 1 < view.devices.size()) id = view.devices[*picked - 1].id;
        requests.push(sr::SetOutputDevice{id});
      }
      ImGui::SameLine();
      const Response test =
          sized_button(kit, "audio-test", i18n::translate("测试"), true, ImVec2(0, widgets::kDropdownHeight));
      hover_text(test, i18n::translate("播放 1kHz 测试音"));
      if (test.clicked) requests.push(sr::PlayTestTone{});
    });
  });
}

void audio_playback_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const Kv& settings = *view.settings;
  row(kit, i18n::translate("拉伸算法"), [&] {
    // These are the values as stored in the settings; the dropdown shows translated text, and its
    // index leads back to the entry to send.
    const std::vector<std::string> values{"varispeed", "pitch-preserving"};
    const auto picked = translated_dropdown_with_tooltip(
        kit, OptionKind::Stretch, "audio-track", settings.playback_stretch_algorithm, values,
        "选择播放速度变化时使用的处理方式。变速变调会随速度改变音高；保音高拉伸会尽量保持原音高。");
    if (picked && *picked < values.size()) {
      requests.push(sr::SetChoice{sw::SettingsChoice::StretchAlgorithm, values[*picked]});
    }
  });
  row(kit, i18n::translate("默认音量"), [&] {
    // A copy for the slider to edit, since the settings are const here.
    float volume = settings.default_volume;
    // In whole percent, as the player shows its volume.
    const Response r = settings_slider(kit, "audio-default-volume", volume, 0.0f, 100.0f, "%.0f%%");
    hover_text(r, i18n::translate("新会话或重置设置后的默认播放音量。"));
    // Sent on the slider's `clicked`, not on every difference in value as the checkboxes below do.
    if (r.clicked) requests.push(sr::SetSlider{sw::SettingsSlider::DefaultVolume, volume});
  });
  for (const AudioSwitch& s : kAudioSwitches) {
    // `.*` binds more loosely than `.`, so this reads `settings.*(s.field)`. The checkbox flips
    // the copy, and comparing it with the setting shows whether there is anything to send.
    bool value = settings.*s.field;
    const Response r = checkbox(kit, value, i18n::translate(s.label));
    hover_text(r, i18n::translate(s.tooltip));
    if (value != settings.*s.field) requests.push(sr::SetSwitch{s.which, value});
  }
}

void audio_folder_row(const SettingsKit& kit, const SettingsView& view, const FolderRow& folder,
                      SettingsRequests& requests) {
  // Both are references into the view, picked by the table's member pointers; nothing is copied.
  const std::string& path = (*view.settings).*folder.field;
  const std::optional<std::string>& status = view.*folder.status;
  row(kit, i18n::translate(folder.label), [&] {
    button_row([&] {
      const ResolvedStyle field = kit.style(ComponentClass::SettingsField);
      // Keeps 200 points free for the two buttons, within limits. With no styled width, 600
      // available gives min(320, 400) = 320, 400 gives 200, and 250 gives 120, since the field
      // does not shrink further.
      const float width = std::min(field.box_size.x > 0 ? field.box_size.x : 320.0f,
                                   std::max(ImGui::GetContentRegionAvail().x - 200, 120.0f));
      const Response shown = readonly_field_sized(kit, path, ImVec2(width, field.box_size.y > 0 ? field.box_size.y : 32));
      // The field may be too narrow for a long path, so hovering shows it whole.
      hover_text(shown, path);
      ImGui::SameLine();
      // The same height as the field, with the same fallback of 32, so that the buttons line up
      // with it.
      const ImVec2 tall{0, field.box_size.y > 0 ? field.box_size.y : 32};
      const Response choose = sized_button(kit, folder.choose_id, i18n::translate("选择文件夹"), true, tall);
      hover_text(choose, i18n::translate(folder.choose_tip));
      if (choose.clicked) requests.push(sr::ChooseFolder{folder.which});
      ImGui::SameLine();
      const Response reset = sized_button(kit, folder.default_id, i18n::translate("默认"), false, tall);
      hover_text(reset, i18n::translate(folder.default_tip));
      if (reset.clicked) requests.push(sr::DefaultFolder{folder.which});
    });
    // Outside `button_row`, so that the status gets a line of its own below the field.
    if (status) hover_text(muted_label(kit, *status), *status);
  });
}

void audio_routing_section(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  section(kit, i18n::translate("音频路由"), std::nullopt);
  // Brings this place to the top of the visible area; 0 means top. It repeats in each frame in
  // which the flag is set.
  if (view.scroll_to_section) ImGui::SetScrollHereY(0.0f);
  const bool input = view.window->routing_input_tab;
  if (selectable_button_sized(kit, "audio-routing-input-tab", i18n::translate("输入"), input, ImVec2(84, 30)).clicked) {
    requests.push(sr::SetRoutingInputTab{true});
  }
  ImGui::SameLine();
  // The view still holds the old tab in the frame of the click, so the choice to draw is kept
  // apart from it.
  bool shows_input = input;
  if (selectable_button_sized(kit, "audio-routing-output-tab", i18n::translate("输出"), !input, ImVec2(84, 30)).clicked) {
    requests.push(sr::SetRoutingInputTab{false});
    shows_input = false;
  }
  // The tab content follows a click in the same frame.
  for (const auto& request : requests.all()) {
    // Requests of other types are skipped, and of several tab changes the last one wins. A click
    // on the input tab takes effect here, as its branch above only pushes the request.
    if (const auto* tab = std::get_if<sr::SetRoutingInputTab>(&request)) shows_input = tab->input;
  }
  if (shows_input) {
    ImGui::Dummy(ImVec2(0, 14));
    muted_label(kit, i18n::translate("输入总线将在后续版本提供。"));
    // The output routing is neither drawn nor able to push requests while the input tab is shown.
    return;
  }
  ImGui::Dummy(ImVec2(0, 8));
  draw_output_routing(kit, view, requests);
}

}  // namespace

void draw_audio_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("音频设置"), i18n::translate("配置输出设备与音量，还会决定导入行为。"));
  audio_device_row(kit, view, requests);
  audio_playback_rows(kit, view, requests);
  for (const FolderRow& folder : kFolderRows) audio_folder_row(kit, view, folder, requests);
  // Comes after the rows that push to the same queue; their requests pass through its loop and are
  // skipped there.
  audio_routing_section(kit, view, requests);
}

}  // namespace quillmar::views::settings
