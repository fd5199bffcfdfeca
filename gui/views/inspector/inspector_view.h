#pragma once
// The inspector's metadata page: the selected sound's artwork in its styled box, then one
// row per metadata field in a scroll area (metadata_field_rows), editable in place. A
// secondary click on the artwork asks for the artwork popover. The view draws from the
// state it is given; edits and the popover go out as requests.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gui/models/requests.h"
#include "gui/models/results_list.h"
#include "gui/models/results_view_state.h"

namespace quillmar::views::inspector {

// The picture in the artwork box: a texture of the toolkit (none: the box alone) and
// whether it is the built-in default artwork (drawn with a smaller corner radius).
struct ArtworkPicture {
  void* texture = nullptr;
  bool built_in = false;
};

struct InspectorViewState {
  style::StyleCtx style{};
  std::span<const std::pair<std::string, std::string>> rows{};  // (label, value)
  // Fields can be edited only while the rows describe the selected sound.
  bool rows_editable = false;
  std::optional<asset_list::InlineEdit> inline_edit{};
  std::optional<std::string> selected_path{};
  std::optional<std::string> selected_hash{};
  float artwork_size = 162.0f;  // the artwork's edge, 96..320
  ArtworkPicture artwork{};
  // Draws the rows under the artwork (the mark-colour palette and the sound's tag pills);
  // empty: nothing between the artwork and the fields.
  std::function<void()> under_artwork{};
};

// Edits go out as the results list's inline-edit requests (BeginInspectorEdit,
// SetInlineEditBuffer, InlineEditFocused, CommitInlineEdit, CancelInlineEdit); the secondary
// click as artwork_browser::OpenArtworkPopover.
void draw_inspector_panel(const InspectorViewState& state, requests::RequestQueue& queue);

}  // namespace quillmar::views::inspector
