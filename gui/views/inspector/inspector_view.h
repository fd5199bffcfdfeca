#pragma once
// The inspector's metadata page: the selected sound's artwork in its styled box, then one
// row per metadata field in a scroll area (metadata_field_rows), editable in place. A
// secondary click on the artwork asks for the artwork popover. The view draws from the
// state it is given; edits and the popover go out as requests.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gui/models/requests.h"
#include "gui/models/results_list.h"
#include "gui/models/results_view_state.h"

namespace quillmar::views::inspector {

struct InspectorViewState {
  style::StyleCtx style{};
  std::span<const std::pair<std::string, std::string>> rows{};  // (label, value)
  // Fields can be edited only while the rows describe the selected sound.
  bool rows_editable = false;
  std::optional<asset_list::InlineEdit> inline_edit{};
  std::optional<std::string> selected_path{};
  std::optional<std::string> selected_hash{};
  float artwork_size = 162.0f;  // the artwork's edge, 96..320
  // The texture side the covers are asked at (artwork_texture_size of the display scale).
  std::uint32_t texture_size = 320;
  // The covers: the sound's, else the default one; empty functions draw the box alone.
  asset_list::ListPictureSources pictures{};
};

// Edits go out as the results list's inline-edit requests (BeginInspectorEdit,
// SetInlineEditBuffer, InlineEditFocused, CommitInlineEdit, CancelInlineEdit); the secondary
// click as artwork_browser::OpenArtworkPopover.
void draw_inspector_panel(const InspectorViewState& state, requests::RequestQueue& queue);

}  // namespace quillmar::views::inspector
