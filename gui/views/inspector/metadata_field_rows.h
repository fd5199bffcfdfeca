#pragma once
// The inspector's metadata field rows: each field's name over its value, the super-tags
// left out; a double click on an editable value asks for an inline edit of it, and the
// field being edited (an edit begun here, not in the list) shows the single-line editor in
// its place. Without rows it shows the empty-state block. The inspector builds the rows
// and carries out what this reports.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gui/models/results_list.h"
#include "gui/models/results_requests.h"
#include "gui/models/results_view_state.h"  // the style context the views draw with

namespace quillmar::views::inspector {

struct MetadataFieldRows {
  std::span<const std::pair<std::string, std::string>> rows{};  // (key, value) in display order
  style::StyleCtx style{};
  std::optional<asset_list::InlineEdit> current_edit{};
  std::optional<std::string> selected_path{};
  // False while the rows describe another sound than the selected one: nothing can be
  // edited then (an edit would carry the other sound's values into the selection).
  bool editable = true;
};

// What one frame of the rows reports.
struct MetadataFieldRowsOutput {
  std::optional<requests::BeginInspectorEdit> edit_request{};  // the last double click's
  std::optional<std::string> edit_buffer{};                    // the editor's text when it changed
  bool edit_focused = false;                                   // the editor took the focus it was asked to
  std::optional<requests::CommitInlineEdit> commit{};
  bool cancel = false;
};

void draw_metadata_field_rows(const MetadataFieldRows& input, MetadataFieldRowsOutput& output);

}  // namespace quillmar::views::inspector
