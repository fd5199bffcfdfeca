#pragma once
// The plug-in picker popover: a header with the search field and the scan button, three
// columns (grouping mode, groups, the selected group's plug-ins, only the visible rows
// built) and a footer line. It draws from the plug-in area and says what the user did;
// the application carries it out.
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/models/plugin_picker.h"
#include "gui/models/plugin_picker_state.h"
#include "gui/style/style_def.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::plugin {

inline constexpr const char* kBackdropName = "plugin";

struct PickerInput {
  const plugin_picker::PluginArea* area = nullptr;
  bool scan_running = false;
  std::string footer{};
  ImU32 panel_text = 0;
  ImU32 panel_muted = 0;
  widgets::GlassStyle glass{};
  ImU32 glass_field = 0;  // the search field's and the mode column's fill
  style::ResolvedStyle scan_button_style{};
  style::ResolvedStyle row_style{};
  bool opened_this_frame = false;  // the click that opened it does not close it
  // Where the plug-in host helper was looked for, when it is missing: said in the plug-in
  // column in place of an empty list and by the Scan button, which waits without it, since
  // nothing can be scanned or loaded without it.
  std::optional<std::string> helper_missing{};
};

struct PickerChoice {
  std::string id;
  std::string name;
};

struct PickerReport {
  bool shown = false;          // the panel was drawn (not only the click catcher)
  bool escaped = false;        // Escape: only the open flag goes
  bool clicked_outside = false;
  bool start_scan = false;
  bool wants_frame = false;    // the backdrop asks for the next frame
  std::optional<std::string> search_text{};
  std::optional<bool> group_by_vendor{};
  std::optional<std::string> selected_group{};
  std::string scroll_key{};
  float scroll_offset = 0;
  std::optional<PickerChoice> choice{};
};

// A mode or group row; the row's response.
widgets::Response menu_entry(std::string_view label, std::string_view right_text, bool selected,
                             const style::ResolvedStyle& row_style, ImU32 right_colour);
// One plug-in row with its description as hover tooltip; the row's response.
widgets::Response plugin_entry(const VstPluginDto& plugin, const style::ResolvedStyle& row_style,
                               const std::optional<std::string>& stored_description);

// Draws the whole picker for one frame.
PickerReport show(const PickerInput& input);

}  // namespace quillmar::views::plugin
