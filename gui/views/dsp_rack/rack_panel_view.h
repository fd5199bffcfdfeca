#pragma once
// The plug-in rack panel, drawn in the inspector column in place of its content: the header
// with the active count, "清空" and "‹"; the strip of rack-wide switches (实时, 全旁路/恢复,
// 机架预设 with its presets popup, 应用); the column titles; sixteen rows, one per slot and
// empty ones after ("NO PLUGIN"); and the status line. Clicks that change the rack come back
// as one `RackAction` for gui/app to carry out after the draw; the rest (a row selected, the
// panel closed, the picker asked for, the presets popup's choice and name) come back beside it.
#include <optional>
#include <string>
#include <string_view>

#include "gui/models/dsp_rack_panel.h"

namespace quillmar::views::dsp_rack {

struct RackPanelView {
  const RackPanelData& data;
  std::string_view status_message{};
  std::optional<std::string> selected_path{};  // the selected list row's file
  bool rendering = false;
  std::optional<std::string> editor_slot_id{};  // the slot whose editor was asked for
  RackPalette palette{};
  // Said above the slots while the plug-in host helper is not found (where it looked).
  std::optional<std::string> helper_missing{};
};

// What one frame of the panel asked for.
struct RackPanelOutput {
  std::optional<RackAction> action{};
  std::optional<std::string> select_slot{};
  bool close_panel = false;
  bool open_picker_for_insert = false;
  std::optional<std::string> choose_preset{};
  std::optional<std::string> preset_name{};
  bool operator==(const RackPanelOutput&) const = default;
};

// Fills the available space of the current window.
void draw_rack_panel(const RackPanelView& view, RackPanelOutput& out);

// The presets popup's content (its title, list, "载入", the name field and "保存当前链").
void draw_rack_presets_popup(const RackPanelView& view, RackPanelOutput& out);

}  // namespace quillmar::views::dsp_rack
