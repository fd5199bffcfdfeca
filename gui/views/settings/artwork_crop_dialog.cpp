/*
 * Draws the crop dialog and the theme page's default-artwork row afresh each frame, keeping no
 * state of its own. The dialog reads a const `DialogView` and writes what the user did into
 * `DialogAnswer`, so a drag or a zoom lasts only if the caller carries the answer into the next
 * frame's view. Backdrop, window, pan area, zoom row, status line and buttons are drawn in that
 * order, because each part starts where the ImGui cursor was left. The row has no answer struct
 * and pushes its requests on the settings queue instead.
 */
#include "gui/views/settings/artwork_crop_dialog.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::settings {

namespace {

namespace ac = artwork_crop;
namespace sr = settings_window::settings_request;

constexpr ImU32 kPanAreaFill = IM_COL32(0x22, 0x2A, 0x2E, 255);
constexpr ImU32 kPanAreaBorder = IM_COL32(255, 255, 255, 200);
constexpr ImU32 kStatusColour = IM_COL32(0xB9, 0x3A, 0x36, 255);
constexpr float kPanAreaRounding = 8;
constexpr float kDialogPadding = 12;
constexpr float kCropButtonHeight = 28;
// Serves twice in the row: as the preview's tooltip while there is no custom image, and as the
// hover text of the change button.
constexpr const char* kDefaultArtworkHint = "没有内嵌 artwork 的素材会使用这张默认图片。";

// Goes through `uintptr_t` so that the integer has pointer width before it becomes a pointer. Both
// callers test for 0 first and draw no image then.
ImTextureID crop_texture_id(std::uint64_t texture) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

// Black at alpha 120 over the whole display; being a window it takes the clicks.
void crop_backdrop() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Over every window drawn before it (the settings window too), whatever was clicked last.
  dim_backdrop("###art-crop-backdrop", viewport->Pos, viewport->Size, true);
}

// The pan area: the shown part of the image, its frame, the hand, and a drag moving the crop.
void crop_pan_area(const ac::DialogView& view, ac::DialogAnswer& answer) {
  const float side = ac::PAN_AREA_SIDE;
  // Centres the square, but never left of the current cursor. In a 380-wide window a 320 square
  // starts at (380 - 320) / 2 = 30, which is right of the 12-point padding.
  ImGui::SetCursorPosX(std::max((ImGui::GetWindowWidth() - side) * 0.5f, ImGui::GetCursorPosX()));
  // Read before the button is submitted, since the button moves the cursor; all drawing below
  // hangs on this corner.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The button draws nothing but owns the mouse: it stays active while the press lasts, even when
  // the pointer leaves the square, so a drag is not cut off at the edge. Dear ImGui asserts on an
  // invisible button of zero size.
  ImGui::InvisibleButton("##art-crop-pan", widgets::at_least_one_pixel(ImVec2(side, side)));
  const ImVec2 max{min.x + side, min.y + side};
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, kPanAreaFill, kPanAreaRounding);
  const bool has_image = view.image_width > 0 && view.image_height > 0;
  // Worked out even when there is no image, but the result is used only under `has_image`.
  const ac::Fraction visible = ac::visible_fraction(view.image_width, view.image_height, view.zoom);
  // A threshold of 0 lets the crop move from the first pixel; the default argument would wait for
  // ImGui's drag distance.
  if (has_image && held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    // `MouseDelta` is the movement of this frame alone, so it is applied to the centre in the
    // view, not to the one the drag started from.
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    const ac::Fraction moved{ac::dragged_centre(view.x, visible.x, delta.x, side),
                             ac::dragged_centre(view.y, visible.y, delta.y, side)};
    // A press without movement, or a centre that stays where it was, leaves `moved_centre` unset.
    if (moved != ac::Fraction{view.x, view.y}) answer.moved_centre = moved;
  }
  // Set for the whole press, also while the mouse rests or no image is loaded, so it says that the
  // area is held, not that the crop moved.
  if (held) answer.dragging = true;
  if (has_image && view.texture != 0) {
    // Takes the centre just moved, if there is one, so the picture follows the hand in the same
    // frame and not one frame late.
    const ac::Fraction centre = answer.moved_centre.value_or(ac::Fraction{view.x, view.y});
    const ac::Fraction origin = ac::shown_origin(visible, centre.x, centre.y);
    // The texture coordinates select the visible part and stretch it over the square: an origin of
    // (0.25, 0) with a visible part of (0.5, 1) shows u from 0.25 to 0.75 and the full height.
    draw->AddImageRounded(crop_texture_id(view.texture), min, max, ImVec2(origin.x, origin.y),
                          ImVec2(origin.x + visible.x, origin.y + visible.y), IM_COL32_WHITE, kPanAreaRounding);
  }
  // Drawn after the image so that the frame lies on top of it; without an image it surrounds the
  // plain fill.
  draw->AddRect(min, max, kPanAreaBorder, kPanAreaRounding, 0, 2.0f);
  // Dear ImGui has one hand; the move cross stands in for the closed one while dragging.
  if (held) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  } else if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
}

void crop_zoom_row(const SettingsKit& kit, const ac::DialogView& view, ac::DialogAnswer& answer) {
  label(kit, i18n::translate("缩放"));
  ImGui::SameLine();
  // The slider edits a copy, as the view is const; the answer is set only when the copy ends up
  // different.
  float zoom = view.zoom;
  ImGui::SetNextItemWidth(-1);
  // Only a running save locks the zoom; it can still be changed while the image loads.
  ImGui::BeginDisabled(view.busy == ac::Busy::Saving);
  settings_slider(kit, "art-crop-zoom", zoom, ac::MIN_ZOOM, ac::MAX_ZOOM, "%.0f %%");
  ImGui::EndDisabled();
  if (zoom != view.zoom) answer.zoom = zoom;
}

// The message line, or what the dialog is busy with.
void crop_status_line(const SettingsKit& kit, const ac::DialogView& view) {
  std::string text;
  ImU32 colour = kStatusColour;
  // Progress wins over a message: a status that is still set stays hidden until the dialog is idle
  // again.
  if (view.busy != ac::Busy::None) {
    text = i18n::translate(view.busy == ac::Busy::Loading ? "正在读取图片…" : "正在保存封面…");
    colour = widgets::to_imgui(kit.style(ComponentClass::SettingsMutedText).text_color);
  } else if (view.status) {
    text = *view.status;
  } else {
    // Leaves before the spacer, so an idle dialog without a message gives the line no room.
    return;
  }
  ImGui::Dummy(ImVec2(0, 4));
  // The lower bound keeps the font size positive: an offset of -12 would give 0 and becomes 1.
  const fonts::ScaledFont font = widgets::font_for(kit.style(ComponentClass::SettingsBodyText).font_weight,
                                                   std::max(1.0f, kit.font_offset + 12.0f));
  // Push and pop hang on the same test, so the font stack stays balanced when no font was found
  // and the current one is used.
  if (font.font) ImGui::PushFont(font.font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // 0 wraps at the right edge of the window's content, so a long message grows downwards.
  ImGui::PushTextWrapPos(0);
  // Unformatted, so a percent sign in the message is shown and not read as a format.
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font.font) ImGui::PopFont();
}

// "取消" and "确定" at the bottom right; nothing is pressed while a store runs, and
// confirming waits for the image too.
void crop_buttons(const SettingsKit& kit, const ac::DialogView& view, ac::DialogAnswer& answer) {
  // Pins the buttons to the bottom edge: 450 - 12 - 28 = 410 in a 450-high window. If the status
  // text reaches further down, the larger cursor position wins and the buttons go below it.
  const float bottom = ImGui::GetWindowHeight() - kDialogPadding - kCropButtonHeight;
  ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()));
  const float width = 84;
  // Right-aligns both buttons with the gap `SameLine` will add. With a width of 380 and a spacing
  // of 8, the first starts at 380 - 12 - 168 - 8 = 192 and the second ends at 368, 12 short of the
  // edge.
  ImGui::SetCursorPosX(ImGui::GetWindowWidth() - kDialogPadding - 2 * width - ImGui::GetStyle().ItemSpacing.x);
  ImGui::BeginDisabled(view.busy == ac::Busy::Saving);
  if (sized_button(kit, "art-crop-cancel", i18n::translate("取消"), false, ImVec2(width, kCropButtonHeight)).clicked) {
    answer.cancel = true;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(view.busy != ac::Busy::None);
  if (sized_button(kit, "art-crop-ok", i18n::translate("确定"), true, ImVec2(width, kCropButtonHeight)).clicked) {
    answer.confirm = true;
  }
  ImGui::EndDisabled();
}

}  // namespace

// Every push here needs its pop before the return, and the backdrop goes first so that the
// dialog's colours and style variables do not reach it.
void draw_artwork_crop_dialog(const SettingsKit& kit, const ac::DialogView& view, ac::DialogAnswer& answer) {
  crop_backdrop();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 centre{viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f};
  const ImVec2 size{ac::DIALOG_WIDTH, ac::DIALOG_HEIGHT};
  // With the pivot at (0.5, 0.5) the window's middle, not its corner, is put on the viewport's
  // centre; `ImGuiCond_Always` repeats that when the viewport changes.
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  ImGui::SetNextWindowSizeConstraints(size, size);
  // Asked for each frame, so a click on the backdrop cannot leave it in front of the dialog.
  ImGui::SetNextWindowFocus();
  // The count of pushed colours is kept because the same number must be popped at the end.
  const int colours = push_settings_dialog_colours(kit);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kDialogPadding, kDialogPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  // ImGui takes the window's identity from the part after `###`, so the title can change with the
  // language or the kind of artwork and it remains the same window.
  const std::string title =
      i18n::translate(view.for_default_artwork ? "编辑默认图片" : "编辑封面图片") + "###art-crop-dialog";
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoScrollWithMouse)) {
    crop_pan_area(view, answer);
    crop_zoom_row(kit, view, answer);
    crop_status_line(kit, view);
    crop_buttons(kit, view, answer);
  }
  // Dear ImGui wants `End` even when `Begin` returned false, so it stands outside the block; the 4
  // below matches the four style variables pushed above.
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(colours);
  // Escape follows the cancel button's rule: it works while loading and is ignored while saving.
  // Without key repeat, holding it down counts once.
  if (view.busy != ac::Busy::Saving && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    answer.cancel = true;
  }
}

void draw_default_artwork_row(const SettingsKit& kit, const ac::DefaultArtworkRow& row,
                              settings_window::SettingsRequests& requests) {
  const std::string hint = i18n::translate(kDefaultArtworkHint);
  button_row([&] {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 side{ac::ROW_PREVIEW_SIDE, ac::ROW_PREVIEW_SIDE};
    // Reserves the preview's place even when there is no texture, so the buttons beside it do not
    // shift once one arrives.
    ImGui::Dummy(side);
    // The path goes through `%s`, so percent signs in it are not taken as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.has_custom ? row.custom_path.c_str() : hint.c_str());
    if (row.preview_texture != 0) {
      // Half the side as corner radius turns the square into a circle, 24 for a side of 48;
      // otherwise the corners stay sharp.
      ImGui::GetWindowDrawList()->AddImageRounded(crop_texture_id(row.preview_texture), min,
                                                  ImVec2(min.x + side.x, min.y + side.y), ImVec2(0, 0), ImVec2(1, 1),
                                                  IM_COL32_WHITE, row.preview_round ? side.x * 0.5f : 0.0f);
    }
    ImGui::SameLine();
    // Centres the buttons on the preview: (48 - 28) / 2 = 10 points down.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (side.y - kCropButtonHeight) * 0.5f);
    ImGui::BeginDisabled(row.chooser_pending);
    const Response change = button(kit, "artwork-change", i18n::translate("更改默认图片"), false);
    ImGui::EndDisabled();
    hover_text(change, hint);
    // The flag is tested again here, so no second chooser is requested while one is pending,
    // whatever the button reports.
    if (change.clicked && !row.chooser_pending) requests.push(sr::ChangeDefaultArtwork{});
    ImGui::SameLine();
    ImGui::BeginDisabled(!row.has_custom);
    const Response edit = button(kit, "artwork-edit", i18n::translate("编辑裁切"), false);
    ImGui::EndDisabled();
    if (edit.clicked && row.has_custom) requests.push(sr::EditDefaultArtworkCrop{});
    ImGui::SameLine();
    // Unlike its neighbours this button is not tied to any state, so a reset can be queued without
    // a custom image too.
    if (button(kit, "artwork-reset", i18n::translate("恢复内置图片"), false).clicked) {
      requests.push(sr::ResetDefaultArtwork{});
    }
  });
}

}  // namespace quillmar::views::settings
