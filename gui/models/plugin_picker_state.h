#pragma once
// The window's plug-in area: the picker's mode and place, the catalogue list it shows
// (loaded once, at start and after a scan), its footer line, the one plug-in scan that
// runs (the settings window's VST page and the picker both take its answer) and the
// picker's own choices, which outlive one opening: search text, grouping, selected group
// and the plug-in column's scroll offset.
//
// The toolbar's "插件" button opens the picker in open mode at its corner; the rack panel
// opens it in insert mode at the default place by setting `picker_open` and
// `picker_insert_mode` and clearing `picker_anchor`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/db/global_db.h"
#include "gui/models/plugin_picker.h"

namespace quillmar::plugin_picker {

struct AnchorPoint {
  float x = 0;
  float y = 0;
  bool operator==(const AnchorPoint&) const = default;
};

// The scan's one answer: the number of plug-ins found, or why it failed.
using ScanAnswer = Result<std::uint64_t>;

struct PluginArea {
  bool picker_open = false;
  bool picker_insert_mode = false;  // clear: open mode (a click opens the plug-in's editor)
  std::optional<AnchorPoint> picker_anchor{};  // none: 12 from the right edge, 110 below the top

  // The picker was drawn last frame (the click that opens it does not close it).
  bool picker_drawn = false;

  // The catalogue's "ok" rows in the catalogue's order, and beside each (same index) the
  // catalogue's stored description and the search and grouping keys, made once with the
  // list. The picker's status line is `PluginEditorArea::plugin_notice`, which the editor
  // events write too.
  std::vector<VstPluginDto> plugin_list{};
  std::vector<std::optional<std::string>> stored_descriptions{};
  std::vector<PluginRowKeys> list_keys{};
  bool plugin_list_loaded = false;  // cleared: reloaded on the picker's next frame

  // Present while a scan runs, whoever started it.
  std::optional<Receiver<ScanAnswer>> scan_task{};
  // The settings window's VST page line (already translated).
  std::optional<std::string> vst_status{};
  // While the plug-in host helper is not found: the places it was looked for ("; "
  // between them). The rack panel, the picker and the VST page say it in the interface
  // language when they are drawn (app/plugin_picker_actions.h plugin_host_missing_text).
  std::optional<std::string> helper_missing{};

  // The picker's choices, kept for the life of the window.
  std::string search_text{};
  bool group_by_vendor = false;
  std::string selected_group{};
  std::string list_scroll_key{};
  float list_scroll_offset = 0;
};

}  // namespace quillmar::plugin_picker
