/*
 * Draws the artwork box, the caller's optional rows and the scrolling metadata fields from top to
 * bottom, and turns what the user did into queued requests. The artwork box pushes its popover
 * request itself, while the field rows fill an output record that draw_inspector_panel translates
 * after the scroll area is closed. The state is read only, so an edit shows once the caller passes
 * in a changed state.
 */
#include "gui/views/inspector/inspector_view.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "gui/models/artwork_browser_model.h"
#include "gui/models/inspector_rows.h"
#include "gui/views/inspector/metadata_field_rows.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::inspector {
namespace {

using style::ComponentClass;

constexpr float kArtworkInset = 16.0f;
constexpr float kBelowArtwork = 16.0f;
constexpr float kBeforeRows = 12.0f;

void draw_artwork_box(const InspectorViewState& state, requests::RequestQueue& queue) {
  const style::ResolvedStyle look = state.style.resolve(ComponentClass::DetailsArtworkBox);
  // The inset is the total for both sides and applies only to a filled box. With a 162 px image
  // the box is 178 px wide and the image starts 8 px in; without a fill the box and the image
  // coincide.
  const float inset = widgets::has_fill(look) ? kArtworkInset : 0.0f;
  const float available = ImGui::GetContentRegionAvail().x;
  const float edge = quillmar::inspector::artwork_edge(state.artwork_size, available, inset);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float side = inset + edge;
  // Centres the box: 178 px in a 300 px column starts 61 px in. The floor of 0 keeps a box wider
  // than the column from starting left of it.
  const ImVec2 box_min(origin.x + std::max(0.0f, (available - side) * 0.5f), origin.y);
  const ImVec2 box_max(box_min.x + side, box_min.y + side);
  ImGui::SetCursorScreenPos(box_min);
  ImGui::InvisibleButton("detail-artwork", widgets::at_least_one_pixel(ImVec2(side, side)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // Fires on the press, so one click queues one request. Without a selected path the request still
  // goes out, with an empty label.
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    const ImVec2 at = ImGui::GetIO().MousePos;
    const std::string label =
        state.selected_path ? quillmar::inspector::artwork_folder_label(*state.selected_path) : std::string{};
    queue.push(artwork_browser::ArtworkRequest{artwork_browser::OpenArtworkPopover{
        artwork_browser::make_popover(true, state.selected_path, state.selected_hash, label, at.x, at.y)}});
  }
  state.style.record({box_min.x, box_min.y, box_max.x, box_max.y}, ComponentClass::DetailsArtworkBox);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float radius = std::clamp(std::round(look.corner_radius), 0.0f, 255.0f);
  widgets::paint_style_frame(draw, box_min, box_max, look);

  const ImVec2 image_min(box_min.x + inset * 0.5f, box_min.y + inset * 0.5f);
  const ImVec2 image_max(image_min.x + edge, image_min.y + edge);
  if (state.artwork.texture != nullptr && edge > 0.0f) {
    // The built-in picture gets a radius 4 px smaller than the box's, so 12 becomes 8, and a
    // radius under 4 becomes square corners.
    const float image_radius = state.artwork.built_in ? std::max(radius - 4.0f, 0.0f) : radius;
    draw.AddImageRounded(state.artwork.texture, image_min, image_max, {0, 0}, {1, 1}, IM_COL32_WHITE, image_radius);
  }
  // The row the box stands in: the box and 4 px below it.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + side + 4.0f));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

void draw_inspector_panel(const InspectorViewState& state, requests::RequestQueue& queue) {
  draw_artwork_box(state, queue);
  ImGui::Dummy(ImVec2(0, kBelowArtwork));
  if (state.under_artwork) state.under_artwork();
  ImGui::Dummy(ImVec2(0, kBeforeRows));

  MetadataFieldRows rows;
  rows.rows = state.rows;
  rows.style = state.style;
  rows.current_edit = state.inline_edit;
  rows.selected_path = state.selected_path;
  // Has to be passed on explicitly, because the rows' own default is editable.
  rows.editable = state.rows_editable;
  MetadataFieldRowsOutput out;
  // A zero size takes all the space left, so the fields scroll while the artwork and the rows
  // under it stay in place.
  ImGui::BeginChild("detail-fields-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  draw_metadata_field_rows(rows, out);
  ImGui::EndChild();

  // At most one report: cancel, then commit, then start.
  if (out.edit_buffer) queue.push(requests::ResultsRequest{requests::SetInlineEditBuffer{*out.edit_buffer}});
  // Changed text and the focus report are queued ahead of a cancel or commit from the same frame,
  // and neither excludes the other.
  if (out.edit_focused) queue.push(requests::ResultsRequest{requests::InlineEditFocused{}});
  if (out.cancel) {
    queue.push(requests::ResultsRequest{requests::CancelInlineEdit{}});
  } else if (out.commit) {
    queue.push(requests::ResultsRequest{std::move(*out.commit)});
  } else if (out.edit_request) {
    queue.push(requests::ResultsRequest{std::move(*out.edit_request)});
  }
}

}  // namespace quillmar::views::inspector
