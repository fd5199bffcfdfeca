#include "gui/app/dsp_rack_panel.h"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/base/text.h"
#include "gui/app/app_state.h"
#include "gui/app/inspector_column.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "gui/views/dsp_rack/rack_panel_view.h"

namespace quillmar::app {
namespace {

namespace rack_act = views::dsp_rack::rack_action;
using views::dsp_rack::DspRackStateDto;
using views::dsp_rack::RackAction;

constexpr const char* kRackBackendMissing = "DSP Rack 后端不可用";

std::string& rack_message(QuillmarApp& app) { return app.plugin_editor.rack_status_text; }
views::dsp_rack::RackPanelData& rack_data(QuillmarApp& app) { return app.polls.rack.data; }

std::optional<std::string> rack_target_path(const QuillmarApp& app) {
  const auto& row = app.list.selected_index;
  if (!row || *row >= app.list.rows.size()) return std::nullopt;
  return app.list.rows[*row].path;
}

// The plug-in picker opened in insert mode at its default place.
void open_plugin_picker_for_insert(QuillmarApp& app) {
  app.plugins.picker_open = true;
  app.plugins.picker_insert_mode = true;
  app.plugins.picker_anchor.reset();
}

// The backend's answer, or the failure's text in the status line.
template <typename T>
bool rack_succeeded(QuillmarApp& app, const Result<T>& answer) {
  if (answer) return true;
  rack_message(app) = i18n::translate_filled(answer.error());
  return false;
}

template <typename Patch>
void patch_rack_slot(QuillmarApp& app, const std::string& slot_id, Patch&& patch) {
  if (!rack_data(app).state) return;
  auto& slots = rack_data(app).state->slots;
  const auto it = std::ranges::find_if(slots, [&](const auto& s) { return s.id == slot_id; });
  if (it != slots.end()) patch(*it);
}

void select_first_rack_slot(QuillmarApp& app) {
  const auto& state = rack_data(app).state;
  rack_data(app).selected_slot_id =
      state && !state->slots.empty() ? std::optional(state->slots.front().id) : std::nullopt;
}

void remove_rack_slot(QuillmarApp& app, const backend::DspRackService& service, const std::string& slot_id) {
  auto removed = service.remove_slot(slot_id);
  if (!rack_succeeded(app, removed)) return;
  if (app.plugin_editor.rack_editor_slot_id == slot_id) close_rack_editors(app);
  rack_data(app).state = std::move(*removed);
  select_first_rack_slot(app);
}

void clear_whole_rack(QuillmarApp& app) {
  std::vector<std::string> ids;
  if (rack_data(app).state) {
    for (const auto& slot : rack_data(app).state->slots) ids.push_back(slot.id);
  }
  close_rack_editors(app);
  if (!app.backend) {
    rack_message(app) = i18n::translate(kRackBackendMissing);
    return;
  }
  const backend::DspRackService& service = app.backend->dsp_rack();
  auto outcome = views::dsp_rack::clear_rack(
      ids,
      [&](const std::string& id) -> Result<void> {
        auto removed = service.remove_slot(id);
        if (!removed) return err(removed.error());
        return {};
      },
      [&] { return service.state(); });
  if (outcome.state) rack_data(app).state = std::move(*outcome.state);
  if (outcome.cleared) {
    rack_data(app).selected_slot_id.reset();
    rack_message(app) = i18n::translate("效果器机架已清空");
  } else {
    rack_message(app) = outcome.failure;
  }
}

void open_rack_editor(QuillmarApp& app, const rack_act::OpenEditor& a) {
  // The slot's editor asked for again: while it opens, it is on its way; once open, it
  // comes to the front. A second window of one slot is never started.
  auto& p = app.plugin_editor;
  if (p.rack_editor_slot_id == a.slot_id) {
    if (p.vst_editor_opening && p.vst_editor_opening->slot_id == a.slot_id) return;
    if (app.backend && app.backend->dsp_rack().raise_editor(a.slot_id)) {
      p.rack_status_text =
          a.preset ? i18n::translate("在插件原生窗口中选择厂商预设") : i18n::translate("插件编辑器已打开");
      return;
    }
  }
  std::string name = views::dsp_rack::editor_name(a.plugin_id, a.slot_id, rack_data(app).state, rack_data(app).plugins);
  queue_vst_editor_open(app, a.plugin_id, std::move(name), a.slot_id, a.preset);
}

void save_rack_preset(QuillmarApp& app) {
  const std::string name = rack_data(app).preset_name;
  if (!app.backend) {
    rack_message(app) = i18n::translate(kRackBackendMissing);
    return;
  }
  auto saved = app.backend->dsp_rack().save_preset(name);
  if (!rack_succeeded(app, saved)) return;
  auto& presets = rack_data(app).presets;
  rack_data(app).selected_preset_id = saved->id;
  const auto it = std::ranges::find_if(presets, [&](const auto& p) { return p.id == saved->id; });
  if (it != presets.end()) {
    *it = *saved;
  } else {
    presets.insert(presets.begin(), *saved);
  }
  rack_message(app) = i18n::tf("已保存 {}", {saved->name});
}

void load_rack_preset(QuillmarApp& app, const std::string& preset_id) {
  close_rack_editors(app);
  if (!app.backend) {
    rack_message(app) = i18n::translate(kRackBackendMissing);
    return;
  }
  auto loaded = app.backend->dsp_rack().load_preset(preset_id);
  if (!rack_succeeded(app, loaded)) return;
  rack_data(app).state = std::move(loaded->state);
  rack_data(app).selected_preset_id = preset_id;
  select_first_rack_slot(app);
  const auto& presets = rack_data(app).presets;
  const auto it = std::ranges::find_if(presets, [&](const auto& p) { return p.id == preset_id; });
  if (it != presets.end()) rack_data(app).preset_name = it->name;
  // The slots it switched off are named, so a preset that lost plug-ins does not pass for whole.
  std::string names;
  for (const std::string& name : loaded->switched_off) names += (names.empty() ? "" : ", ") + name;
  rack_message(app) = names.empty() ? i18n::translate("预设已加载")
                                    : i18n::tf("预设已加载；以下插件不在插件目录中，已停用：{}", {names});
}

namespace {

// A slot switched on whose plug-in the catalogue does not hold cannot run; the user hears
// so now rather than finding the rack silent at the next play.
void say_if_slot_cannot_run(QuillmarApp& app, const std::string& slot_id) {
  const auto& data = rack_data(app);
  if (!data.state) return;
  const auto slot = std::ranges::find_if(data.state->slots, [&](const auto& s) { return s.id == slot_id; });
  if (slot == data.state->slots.end()) return;
  const bool catalogued = std::ranges::any_of(data.plugins, [&](const auto& p) { return p.id == slot->plugin_id; });
  if (catalogued && !text::trim_unicode_white_space(slot->plugin_path).empty()) return;
  rack_message(app) = i18n::tf("插件 {} 不在插件目录中，无法运行", {views::dsp_rack::slot_label(*slot, data.plugins)});
}

}  // namespace

void render_through_rack(QuillmarApp& app) {
  if (!app.backend) {
    rack_message(app) = i18n::translate(kRackBackendMissing);
    return;
  }
  const std::optional<std::string> path = rack_target_path(app);
  if (!path || text::trim_unicode_white_space(*path).empty()) {
    rack_message(app) = i18n::translate("请先选择一个音频素材");
    return;
  }
  auto fetched = app.backend->dsp_rack().state();
  if (!rack_succeeded(app, fetched)) return;
  if (!fetched->enabled || std::ranges::none_of(fetched->slots, views::dsp_rack::slot_counts_active)) {
    rack_message(app) = i18n::translate("请启用效果器机架，并插入至少一个未旁路的插件");
    return;
  }
  app.polls.rack.render_rx = app.backend->dsp_rack().spawn_dsp_rack_render(
      *path, app.player.transport.reverse_playback, *fetched, static_cast<double>(app.player.transport.playback_speed));
  rack_data(app).state = std::move(*fetched);
  rack_message(app) = i18n::translate("正在渲染…");
}

// The actions that only say whether the rack took the change patch the window's copy.
void carry_out_rack_change(QuillmarApp& app, const backend::DspRackService& service, const RackAction& action) {
  if (const auto* a = std::get_if<rack_act::SetEnabled>(&action)) {
    if (rack_succeeded(app, service.set_enabled(a->on)) && rack_data(app).state) rack_data(app).state->enabled = a->on;
  } else if (const auto* a = std::get_if<rack_act::SetAllBypassed>(&action)) {
    if (!rack_succeeded(app, service.set_all_bypassed(a->bypassed)) || !rack_data(app).state) return;
    for (auto& slot : rack_data(app).state->slots) slot.bypassed = a->bypassed;
  } else if (const auto* a = std::get_if<rack_act::SetSlotEnabled>(&action)) {
    if (rack_succeeded(app, service.set_slot_enabled(a->slot_id, a->on))) {
      patch_rack_slot(app, a->slot_id, [&](auto& slot) { slot.enabled = a->on; });
      if (a->on) say_if_slot_cannot_run(app, a->slot_id);
    }
  } else if (const auto* a = std::get_if<rack_act::SetSlotBypassed>(&action)) {
    if (rack_succeeded(app, service.set_slot_bypassed(a->slot_id, a->bypassed))) {
      patch_rack_slot(app, a->slot_id, [&](auto& slot) { slot.bypassed = a->bypassed; });
    }
  } else if (const auto* a = std::get_if<rack_act::MoveSlot>(&action)) {
    auto moved = service.move_slot(a->slot_id, a->position);
    if (rack_succeeded(app, moved)) rack_data(app).state = std::move(*moved);
  } else if (const auto* a = std::get_if<rack_act::RemoveSlot>(&action)) {
    remove_rack_slot(app, service, a->slot_id);
  }
}

views::dsp_rack::RackPalette rack_palette_of(const QuillmarApp& app) {
  return views::dsp_rack::rack_palette(app.theme.theme);
}

void apply_rack_choices(QuillmarApp& app, views::dsp_rack::RackPanelOutput& out) {
  if (out.select_slot) rack_data(app).selected_slot_id = std::move(out.select_slot);
  if (out.choose_preset) rack_data(app).selected_preset_id = std::move(*out.choose_preset);
  if (out.preset_name) rack_data(app).preset_name = std::move(*out.preset_name);
  if (out.open_picker_for_insert) open_plugin_picker_for_insert(app);
  if (out.close_panel) toggle_dsp_rack(app);
}

}  // namespace

void draw_dsp_rack_panel(QuillmarApp& app) {
  const views::dsp_rack::RackPanelView view{
      .data = rack_data(app),
      .status_message = rack_message(app),
      .selected_path = rack_target_path(app),
      .rendering = app.polls.rack.render_rx.has_value(),
      .editor_slot_id = app.plugin_editor.rack_editor_slot_id,
      .palette = rack_palette_of(app),
      .helper_missing = plugin_host_missing_text(app),
  };
  views::dsp_rack::RackPanelOutput out;
  views::dsp_rack::draw_rack_panel(view, out);
  const std::optional<RackAction> action = std::move(out.action);
  apply_rack_choices(app, out);
  if (action) carry_out_rack_action(app, *action);
}

void carry_out_rack_action(QuillmarApp& app, const RackAction& action) {
  if (const auto* a = std::get_if<rack_act::OpenEditor>(&action)) return open_rack_editor(app, *a);
  if (std::holds_alternative<rack_act::Clear>(action)) return clear_whole_rack(app);
  if (std::holds_alternative<rack_act::SavePreset>(action)) return save_rack_preset(app);
  if (const auto* a = std::get_if<rack_act::LoadPreset>(&action)) return load_rack_preset(app, a->preset_id);
  if (std::holds_alternative<rack_act::Render>(action)) return render_through_rack(app);
  if (!app.backend) {
    rack_message(app) = i18n::translate(kRackBackendMissing);
    return;
  }
  carry_out_rack_change(app, app.backend->dsp_rack(), action);
}

void close_rack_editors(QuillmarApp& app) {
  if (app.backend) app.backend->dsp_rack().close_editors();
  auto& p = app.plugin_editor;
  p.vst_editor_opening.reset();
  p.rack_editor_plugin_id.reset();
  p.rack_editor_slot_id.reset();
}

void queue_vst_editor_open(QuillmarApp& app, std::string plugin_id, std::string plugin_name,
                           std::optional<std::string> slot_id, bool preset) {
  auto& p = app.plugin_editor;
  p.plugin_activity = true;
  if (slot_id) {
    p.rack_editor_plugin_id = plugin_id;
    p.rack_editor_slot_id = *slot_id;
    p.rack_status_text = i18n::translate("正在打开插件");
  } else {
    p.plugin_notice = i18n::tf("正在打开 {} 插件", {plugin_name});
  }
  p.vst_editor_opening = VstEditorOpeningState{std::move(plugin_id), std::move(plugin_name), std::move(slot_id), preset,
                                               false};
}

void start_pending_vst_editor_open(QuillmarApp& app) {
  auto& p = app.plugin_editor;
  if (!p.vst_editor_opening || p.vst_editor_opening->launched) return;
  VstEditorOpeningState& request = *p.vst_editor_opening;
  request.launched = true;
  std::optional<std::string> sound;
  if (const db::AssetRowDto* row = app.list.selected_row()) sound = row->path;
  const Result<void> opened =
      app.backend ? app.backend->plugins().open_vst_plugin_editor_for_slot(request.plugin_id, sound, request.slot_id)
                  : Result<void>(err(i18n::translate("VST 后端不可用")));
  if (opened) return;
  const bool from_rack = request.slot_id.has_value();
  p.vst_editor_opening.reset();
  p.plugin_activity = false;
  const std::string text =
      app.backend ? i18n::tf("打开 VST 插件失败：{}", {i18n::translate_filled(opened.error())}) : i18n::translate("VST 后端不可用");
  if (from_rack) {
    p.rack_editor_plugin_id.reset();
    p.rack_editor_slot_id.reset();
    p.rack_status_text = text;
  } else {
    p.plugin_notice = text;
  }
}

void release_synth_keys(QuillmarApp& app) {
  auto& keyboard = app.synth_keyboard;
  if (!app.backend) return;
  for (const std::uint8_t note : views::dsp_rack::held_key_notes(keyboard.keys, keyboard.octave)) {
    app.backend->dsp_rack().release_note(note);
  }
  keyboard.keys.fill(false);
}

void close_synth_window(QuillmarApp& app) {
  auto& keyboard = app.synth_keyboard;
  const bool held = std::ranges::any_of(keyboard.keys, [](bool k) { return k; });
  if (!held && !keyboard.window_open) return;
  release_synth_keys(app);
  keyboard.window_open = false;
}

}  // namespace quillmar::app
