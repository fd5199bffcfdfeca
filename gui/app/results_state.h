#pragma once
// The results list's own state beside the list road's (`ListArea`): horizontal scroll and
// the scroll sample of the prefetch, the tab, column and pill drags, the header's waiting
// sort and remembered fits, the hovered cell and the one inline edit with its write in
// flight, the grid's hover-to-play timer, a menu the list asked to open, and the picture
// sources the rows draw with (list waveforms and covers).
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/result.h"
#include "gui/backend/channel.h"
#include "gui/models/results_list.h"
#include "gui/models/results_view_state.h"
#include "gui/models/sidebar_state.h"
#include "gui/models/supertag_config.h"

namespace quillmar::app {

// A header click waiting for the double-click interval (seconds of the input clock).
struct PendingHeaderSort {
  std::string sort_key{};
  std::string tab_id{};
  double due_at = 0.0;
};

// A context menu the list asked for: the target's kind (0 library tab, 1 list header,
// 3 file, 4 asset super-tag), where, and what it was opened on. Drawn by the menus.
struct ListMenuRequest {
  int kind = 0;
  int origin = 0;
  float x = 0.0f, y = 0.0f;
  std::size_t index = 0;   // the tab or the row
  std::string path{};      // the file or the asset of the pill
  std::string tag{};
};

// A metadata edit being written: the row keeps the stored value until the library agrees.
struct MetadataEditWrite {
  std::string path{};
  std::string field_key{};
  std::string value{};     // what the row shows meanwhile
  std::string previous{};  // what it showed before
  backend::Rx<Result<void>> answer;
};

struct ResultsArea {
  float list_scroll_x = 0.0f;
  std::optional<asset_list::ScrollSample> scroll_sample{};
  std::optional<asset_list::ReorderDrag> tab_drag{};
  std::optional<asset_list::ReorderDrag> column_drag{};
  std::optional<PendingHeaderSort> pending_header_sort{};
  // The column whose header cell holds the keyboard (the arrows move it, Space and Enter
  // sort by it); none while the window's shortcuts have the keys.
  std::optional<std::string> header_keyboard_key{};
  asset_list::ColumnAutofits column_autofit{};
  std::optional<asset_list::ListMetadataEditTarget> hovered_edit_cell{};
  std::optional<asset_list::InlineEdit> inline_edit{};
  std::vector<MetadataEditWrite> metadata_writes{};
  std::optional<asset_list::SuperTagPillDrag> super_tag_pill_drag{};
  asset_list::GridHoverPlaybackState grid_hover{};
  std::optional<ListMenuRequest> context_menu{};
  // The super-tag colours the pills wear, and the vocabulary they were taken from: taken
  // again whenever the configured one differs.
  std::unordered_map<std::string, sidebar_tree::Rgba8> tag_colours{};
  std::optional<supertag_config::SuperTagConfig> tag_colours_source{};
  // Filled by the list's caches when the window has them; empty functions draw empty
  // waveform strips and cover placeholders.
  asset_list::ListPictureSources pictures{};
  // Windows beside the list that change what it may do.
  bool plugin_window_open = false;
  bool settings_window_open = false;
};

}  // namespace quillmar::app
