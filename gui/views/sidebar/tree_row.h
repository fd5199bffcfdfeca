#pragma once
// The one row of every sidebar tree: selection fill, colour bar, indentation, check box,
// disclosure glyph, count, marker and label, styled from the tree's text style. It reports
// what the user did on it as one action per frame; the page decides what that means.
#include <imgui.h>

#include <optional>
#include <string_view>

#include "gui/models/sidebar_state.h"
#include "gui/models/tree_row.h"
#include "gui/style/style_def.h"

namespace quillmar::views::sidebar {

enum class TreeRowAction { NoAction, Toggle, Activate, ActivateItem, CheckToggled };

struct TreeRowResult {
  ImVec2 min{};
  ImVec2 max{};
  TreeRowAction action = TreeRowAction::NoAction;
  bool ctrl_held = false;                  // with a Toggle: Ctrl was held
  std::optional<ImVec2> secondary_click{};  // the pointer of a secondary click inside the row
};

// max(row height, font size + 6, 18).
float tree_row_height(const style::ResolvedStyle& s);

// Draws one row at the cursor over the available width, inside an id scope salted with the
// row's key. `surface` is the opaque colour the rows are drawn on: a colour mark drawn as
// the label is moved from it, or from the selection over it, until it reads.
TreeRowResult tree_row_scope(const sidebar_tree::TreeNode& row, std::string_view kind, bool collapsed, bool selected,
                             const sidebar_tree::ColorMarks* marks, const style::ResolvedStyle& s,
                             theme::Color32 surface);

}  // namespace quillmar::views::sidebar
