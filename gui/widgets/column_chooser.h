#pragma once
// The results list header's menu: a glass card in which the list's columns are switched on
// and off. Two buttons ("显示全部元数据", "恢复默认列表"), the grid of the 54 main columns
// and the section "更多元数据" with the 46 further metadata columns; each cell shows a check
// box, the key and the column's label. The card reports what was pressed; the caller
// changes the columns, and the card stays open until a click lands outside it.
#include <imgui.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/list_columns.h"
#include "gui/widgets/context_menu_card.h"

namespace quillmar::widgets {

inline constexpr float kColumnChooserWidth = 728.0f;
// 466 with the further section closed, 778 with it open.
float column_chooser_height(bool further_open);
// Opened at the pointer, pushed left and up to keep 8 points from the right and bottom
// edges, never past 8 points from the left and top ones.
CardRect place_column_chooser(float pointer_x, float pointer_y, float height, const CardRect& screen);

// One grid of check cells (`per_row` at least 1) from the origin: the key of the cell
// clicked this frame, if any. A column is checked when the list holds a visible column of
// exactly that key.
std::optional<std::string> paint_header_column_grid(const std::vector<list_engine::AssetColumn>& columns,
                                                    std::span<const std::string_view> keys, std::size_t per_row,
                                                    ImVec2 origin, float cell_w, float cell_h, const char* salt);

// Whether a cell's key or label had to be shortened (then hovering shows the full label):
// the key's budget and the widths measured.
struct GridCellText {
  std::string key;    // shortened to its budget
  bool needs_tooltip = false;
};
GridCellText fit_grid_cell(std::string_view key, std::optional<std::string_view> label, float cell_w);

struct ColumnChooserInput {
  const std::vector<list_engine::AssetColumn>* columns = nullptr;
  float x = 0, y = 0;  // where the menu was opened
  bool opened_this_frame = false;
  bool glass = true;
};

struct ColumnChooserOutcome {
  bool show_all = false;
  bool restore_default = false;
  std::optional<std::string> toggled{};  // a grid cell's key
  bool close = false;
  bool waiting = false;      // the backdrop is being captured: nothing was shown
  bool wants_frame = false;  // the caller should ask for the next frame at once
  bool further_open = false; // the section's state this frame
};

ColumnChooserOutcome draw_column_chooser(const ColumnChooserInput& input);

}  // namespace quillmar::widgets
