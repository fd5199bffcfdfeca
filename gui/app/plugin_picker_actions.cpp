/*
 * Runs the plug-in picker as one step per frame: gather the input, let the view draw, then apply
 * the view's report to the application state. A scan works in the background and is polled through
 * its receiver, scan_task; taking the answer also marks the plug-in list as stale, so it is read
 * again. picker_drawn separates the first frame of an opening from the later ones. A chosen
 * plug-in either becomes a rack slot or has its editor queued for opening, depending on
 * picker_insert_mode.
 */
#include "gui/app/plugin_picker_actions.h"

#include <chrono>
#include <string>
#include <utility>

#include "gui/app/closing_click.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/i18n/i18n.h"
#include "gui/models/plugin_descriptions.h"
#include "gui/style/style_registry.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::app {
namespace {

namespace pp = quillmar::plugin_picker;

// While a scan or an editor opening is under way, the picker asks for a frame after this delay, so
// progress and answers show up about ten times a second without any input.
constexpr std::chrono::milliseconds kPickerBusyRepaint{100};

theme::Color32 named_or(const theme::Theme& theme, const char* name, theme::Color32 fallback) {
  const auto found = theme.chrome.find(name);
  return found == theme.chrome.end() ? fallback : found->second;
}

// The settings button's look (the theme editor's previewed state when it previews exactly
// that class on the settings page) with the picker's colours, 1-wide border, radius 5, 12 pt.
style::ResolvedStyle plugin_button_style(const QuillmarApp& app, theme::Color32 fill, theme::Color32 text,
                                         theme::Color32 border) {
  const auto& editor = app.theme.editor;
  const bool previewed = editor.open && editor.page == style::Page::Settings &&
                         editor.selected_class == style::ComponentClass::SettingsButton;
  const style::InteractionState state = previewed ? editor.edit_state : style::InteractionState::Default;
  // Without a registry the base is a default style. The six fields set below overrule either base,
  // so the picker's colours hold in both cases.
  style::ResolvedStyle s = app.theme.style_registry ? app.theme.style_registry->lock()->resolve_for_state(
                                                           style::Page::Settings, style::ComponentClass::SettingsButton, state)
                                                     : style::ResolvedStyle{};
  s.fill = fill;
  s.text_color = text;
  s.stroke_color = border;
  s.stroke_width = 1.0f;
  s.corner_radius = 5.0f;
  s.font_size = 12.0f;
  return s;
}

// Reads the lowest byte as the first channel and the highest as alpha, then premultiplies:
// 0x80FFFFFF is taken apart as 255, 255, 255 with alpha 128. ImGui colours carry straight alpha,
// hence the conversion.
theme::Color32 from_imgui(ImU32 c) {
  return theme::premultiply(theme::Color32{static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>((c >> 8) & 0xff),
                                           static_cast<std::uint8_t>((c >> 16) & 0xff),
                                           static_cast<std::uint8_t>((c >> 24) & 0xff)});
}

// Empty unless a scan is running and has reported progress; footer_text then has only the notice
// and the empty-list flag to go by.
std::optional<std::string> scan_footer(const QuillmarApp& app) {
  if (!app.plugins.scan_task || !app.backend) return std::nullopt;
  const auto progress = app.backend->plugins().plugin_scan_progress();
  if (!progress) return std::nullopt;
  return pp::plugin_scan_status(progress->scanned, progress->total, progress->current_path);
}

views::plugin::PickerInput picker_input(const QuillmarApp& app) {
  const theme::Theme& theme = app.theme.theme;
  views::plugin::PickerInput in;
  // A pointer into the application state, not a copy: the input is meant for the one call that
  // draws this frame.
  in.area = &app.plugins;
  in.scan_running = app.plugins.scan_task.has_value();
  in.footer = pp::footer_text(scan_footer(app), app.plugin_editor.plugin_notice, app.plugins.plugin_list.empty());
  const theme::Color32 text = named_or(theme, "vstPanelText", theme.text_primary);
  const theme::Color32 muted = named_or(theme, "vstPanelMuted", theme.text_muted);
  in.panel_text = widgets::to_imgui(text);
  in.panel_muted = widgets::to_imgui(muted);
  in.glass = widgets::glass_style(theme);
  in.glass_field = in.glass.soft_fill;
  in.scan_button_style = plugin_button_style(app, from_imgui(in.glass_field), text, from_imgui(in.glass.border));
  in.row_style = plugin_button_style(app, theme::TRANSPARENT, text, from_imgui(in.glass.border));
  // Stays true until a report says the popover was shown, since only apply_picker_report sets
  // picker_drawn.
  in.opened_this_frame = !app.plugins.picker_drawn;
  in.helper_missing = plugin_host_missing_text(app);
  return in;
}

// Clearing picker_drawn makes the next opening count as new, which looks for the host helper
// again. With keep_insert_mode, a picker reopened later still inserts into the rack.
void close_picker(QuillmarApp& app, bool keep_insert_mode) {
  widgets::clear_glass_backdrop(views::plugin::kBackdropName);
  app.plugins.picker_open = false;
  app.plugins.picker_drawn = false;
  if (!keep_insert_mode) app.plugins.picker_insert_mode = false;
}

// Each failure returns with the picker open and insert mode unchanged, so another plug-in can be
// chosen right away.
void insert_chosen(QuillmarApp& app, FrameContext& frame, const views::plugin::PickerChoice& choice) {
  if (!app.backend) {
    app.plugin_editor.plugin_notice = i18n::tf("添加 VST 插件失败：{}", {i18n::translate("VST 后端不可用")});
    return;
  }
  auto added = app.backend->dsp_rack_add_slot(choice.id);
  if (!added) {
    app.plugin_editor.plugin_notice = i18n::tf("添加 VST 插件失败：{}", {i18n::translate_filled(added.error())});
    return;
  }
  // The panel shows the rack with its new slot selected.
  auto& rack = app.polls.rack.data;
  if (auto state = app.backend->dsp_rack().state()) {
    // The new slot comes back as an index, while the selection is kept by id. With three slots,
    // index 2 selects slots[2].id and index 3 selects nothing. The id has to be read before the
    // state is moved away on the next line.
    rack.selected_slot_id = *added < state->slots.size() ? std::optional(state->slots[*added].id) : std::nullopt;
    rack.state = std::move(*state);
  }
  // An empty picker list, as after a failed load, does not wipe the rack's own list.
  if (!app.plugins.plugin_list.empty()) rack.plugins = app.plugins.plugin_list;
  app.plugin_editor.rack_status_text = i18n::tf("已添加：{}", {choice.name});
  close_picker(app, false);
  frame.repaint.request_repaint();
}

void carry_out_choice(QuillmarApp& app, FrameContext& frame, const views::plugin::PickerChoice& choice) {
  if (app.plugins.picker_insert_mode) {
    insert_chosen(app, frame, choice);
    return;
  }
  queue_vst_editor_open(app, choice.id, choice.name, std::nullopt);
  close_picker(app, false);
}

// The optional fields are set only where the user changed something; an absent one leaves the
// stored value alone.
void apply_picker_edits(QuillmarApp& app, FrameContext& frame, const views::plugin::PickerReport& report) {
  auto& p = app.plugins;
  if (report.search_text) p.search_text = *report.search_text;
  if (report.group_by_vendor) {
    p.group_by_vendor = *report.group_by_vendor;
    frame.repaint.request_repaint();
  }
  if (report.selected_group && *report.selected_group != p.selected_group) {
    p.selected_group = *report.selected_group;
    frame.repaint.request_repaint();
  }
  // A popover that was not shown has no scroll position to report, and storing one would lose the
  // remembered place.
  if (report.shown) {
    p.list_scroll_key = report.scroll_key;
    p.list_scroll_offset = report.scroll_offset;
  }
}

}  // namespace

void refresh_plugins(QuillmarApp& app) {
  auto& p = app.plugins;
  // Set even if the load then fails: the picker step calls this whenever the flag is false, and
  // would otherwise ask the backend again on every frame.
  p.plugin_list_loaded = true;
  // Emptied before the backend is asked, so a failure shows an empty list beside its notice and
  // not the old entries.
  p.plugin_list.clear();
  p.stored_descriptions.clear();
  if (!app.backend) {
    app.plugin_editor.plugin_notice = i18n::translate("VST 后端不可用");
  } else if (auto list = app.backend->plugins().vst_plugin_list(std::nullopt, std::string("ok")); !list) {
    app.plugin_editor.plugin_notice = i18n::translate_filled(list.error());
  } else {
    p.plugin_list = std::move(*list);
    // Once per plug-in with the list, not per visible row and frame.
    p.stored_descriptions.reserve(p.plugin_list.size());
    for (const VstPluginDto& plugin : p.plugin_list) {
      // One entry is pushed for each plug-in, an empty one where a known description exists, so
      // both lists share their indexes.
      p.stored_descriptions.push_back(pp::known_plugin_description(plugin)
                                          ? std::nullopt
                                          : app.backend->plugins().plugin_description(plugin));
    }
  }
  // Runs on the failure paths too, so the keys always belong to the current list, even an empty
  // one.
  p.list_keys = pp::row_keys(p.plugin_list);
}

void check_plugin_host(QuillmarApp& app) {
  if (!app.backend) return;
  const auto places = app.backend->plugins().missing_plugin_host_places();
  app.plugins.helper_missing.reset();
  if (!places) return;
  std::string looked_in;
  // Joins the places with a separator only between them: "/a" and "/b" become "/a; /b".
  for (const std::string& place : *places) looked_in += (looked_in.empty() ? "" : "; ") + place;
  app.plugins.helper_missing = std::move(looked_in);
}

std::optional<std::string> plugin_host_missing_text(const QuillmarApp& app) {
  if (!app.plugins.helper_missing) return std::nullopt;
  return i18n::tf("找不到插件宿主程序 quillmar-plugin-host，无法扫描或载入 VST3 插件（已查找：{}）",
                  {*app.plugins.helper_missing});
}

bool start_plugin_scan(QuillmarApp& app, std::optional<std::vector<std::string>> folders) {
  if (!app.backend) return false;
  // A helper built or installed since the window started is found by the next scan.
  check_plugin_host(app);
  // Without the helper nothing is scanned: the catalogue listed is the last scan's.
  if (app.plugins.helper_missing) return false;
  // Cleared before the new scan is spawned, so the footer does not start with the last scan's
  // numbers.
  app.backend->plugins().clear_plugin_scan_progress();
  app.plugins.scan_task = app.backend->plugins().spawn_plugin_scan(std::move(folders));
  return true;
}

std::optional<pp::ScanAnswer> take_plugin_scan_answer(QuillmarApp& app) {
  auto& task = app.plugins.scan_task;
  if (!task) return std::nullopt;
  auto answer = task->try_recv();
  // Empty means the scan is still working. Any other receive error means it ended without
  // answering, which is turned into an error answer below.
  if (!answer && answer.error() == RecvError::Empty) return std::nullopt;
  task.reset();
  // Whichever caller takes the answer, the picker reads the catalogue again the next time it is
  // drawn.
  app.plugins.plugin_list_loaded = false;
  if (!answer) return pp::ScanAnswer(err(i18n::translate("VST 扫描任务异常结束")));
  return std::move(*answer);
}

std::string scan_answer_text(const pp::ScanAnswer& answer) {
  return answer ? i18n::tf("扫描完成，发现 {} 个插件", {std::to_string(*answer)}) : i18n::tf("扫描失败：{}", {i18n::translate_filled(answer.error())});
}

// Escape and a click outside end the handling early, in that order, so edits, a scan request or a
// choice in the same report are not applied.
void apply_picker_report(QuillmarApp& app, FrameContext& frame, const views::plugin::PickerReport& report) {
  if (report.escaped) {
    close_picker(app, true);
    return;
  }
  if (report.wants_frame) frame.repaint.request_repaint();
  if (report.clicked_outside) {
    close_picker(app, false);
    note_closing_click(app.closing_click);
    return;
  }
  apply_picker_edits(app, frame, report);
  if (report.start_scan) {
    if (start_plugin_scan(app, std::nullopt)) {
      app.plugin_editor.plugin_notice = i18n::translate("正在扫描 VST3 插件…");
    } else if (auto missing = plugin_host_missing_text(app)) {
      app.plugin_editor.plugin_notice = std::move(*missing);
    }
  }
  // Has to come before the choice, because close_picker resets the flag.
  if (report.shown) app.plugins.picker_drawn = true;
  if (report.choice) {
    carry_out_choice(app, frame, *report.choice);
    // A failed insert leaves the picker open, and then the click has closed nothing.
    if (!app.plugins.picker_open) note_closing_click(app.closing_click);
  }
  const bool busy = app.plugins.scan_task || app.plugin_editor.vst_editor_opening;
  if (report.shown && busy) frame.repaint.request_repaint_after(kPickerBusyRepaint);
}

void draw_plugin_picker_step(QuillmarApp& app, FrameContext& frame) {
  if (!app.plugins.picker_open) {
    // Also covers a picker that was closed by clearing picker_open alone, without close_picker.
    app.plugins.picker_drawn = false;
    return;
  }
  // A helper built or installed since the picker was last open lets its Scan run.
  if (!app.plugins.picker_drawn) check_plugin_host(app);
  if (!app.plugins.plugin_list_loaded) refresh_plugins(app);
  if (auto answer = take_plugin_scan_answer(app)) {
    // Set before the list is reloaded, so an error from the reload replaces the scan's message.
    // The reload happens in the same frame, and the picker below already draws the new catalogue.
    app.plugin_editor.plugin_notice = scan_answer_text(*answer);
    refresh_plugins(app);
  }
  apply_picker_report(app, frame, views::plugin::show(picker_input(app)));
}

}  // namespace quillmar::app
