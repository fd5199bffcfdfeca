/*
 * Draws the open artwork card for one frame and reports what the user did in it as at most one
 * request. The card is an undecorated toolkit window whose surface, border, texts and rows are
 * painted by hand at fixed offsets from its corner. Slider, rows, Escape and outside presses all
 * write into one local outcome, pushed at the end only if something happened. The passed state is
 * only read, so a new size or a close takes effect through whoever handles the request.
 */
#include "gui/views/inspector/artwork_popover.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::inspector {

namespace {

namespace ab = artwork_browser;

// A missing, empty or blank-only value all count as absent, so a path of spaces disables its row
// just as no path does.
bool popover_has_text(const std::optional<std::string>& text) {
  return text && !text::trim_unicode_white_space(*text).empty();
}

// Only the font is returned; callers measure and draw with it at 13 themselves, and both must use
// the same size for the centring to hold.
ImFont* popover_font() {
  const auto scaled = widgets::font_for(style::FontWeight::Regular, 13.0f);
  return scaled.font != nullptr ? scaled.font : ImGui::GetFont();
}

}  // namespace

bool paint_artwork_context_action_row(const char* label, ImVec2 min, ImVec2 max, bool enabled, ImU32 text,
                                      ImU32 muted, ImU32 hover) {
  // The label is both the text shown and the button's id inside this scope, so two rows in one
  // window need different labels.
  ImGui::PushID("artwork-popover-action");
  ImGui::SetCursorScreenPos(min);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(label, widgets::at_least_one_pixel(ImVec2(max.x - min.x, max.y - min.y)));
  ImGui::EndDisabled();
  // Read while the button is still the last item; the painting below adds none.
  const bool hovered = enabled && ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (hovered) {
    draw.AddRectFilled(min, max, hover, 4.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImFont* font = popover_font();
  const float height = font->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, label).y;
  draw.AddText(font, 13.0f, ImVec2(min.x + 10.0f, (min.y + max.y - height) * 0.5f), enabled ? text : muted, label);
  return enabled && clicked;
}

void draw_artwork_popover(const ab::ArtworkPopoverState& state, const ArtworkPopoverColours& colours,
                          requests::RequestQueue& queue) {
  const auto& popover = state.popover;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const auto [x, y] = ab::popover_origin(popover, screen.x, screen.y);
  const float width = ab::POPOVER_WIDTH;
  const float height = ab::popover_height(popover.from_inspector);
  const ImVec2 min(x, y);
  const ImVec2 max(x + width, y + height);
  const ImU32 surface = colours.surface;
  const ImU32 border = colours.border;
  const ImU32 text = colours.text;
  const ImU32 muted = colours.muted;
  const ImU32 hover = colours.hover;

  ab::ArtworkPopoverOutcome outcome;
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // The card paints its own surface and border and places its content by absolute position, so the
  // window's own padding and border are set to zero. Both are popped together after `End`.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("artwork-size-popover", nullptr, flags)) {
    // Done on each drawn frame, because the window takes no focus on appearing and so would not be
    // raised by that.
    widgets::bring_current_window_to_display_front();
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    draw.AddRectFilled(min, max, surface, 8.0f);
    draw.AddRect(min, max, border, 8.0f, 0, 1.0f);
    float rows_top = y + 8.0f;
    if (popover.from_inspector) {
      const std::string title = i18n::translate("图片大小");
      ImFont* font = popover_font();
      const float title_height = font->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, title.c_str()).y;
      draw.AddText(font, 13.0f, ImVec2(x + 14.0f, y + 16.0f - title_height * 0.5f), text, title.c_str());
      ImGui::SetCursorScreenPos(ImVec2(x + 14.0f, y + 34.0f));
      // The slider edits a copy. It reports true on the frames where the value changes, so a drag
      // sends a series of sizes, not just the last one. The empty format hides the number.
      float size = state.inspector_artwork_size;
      ImGui::SetNextItemWidth(width - 28.0f);
      if (ImGui::SliderFloat("##artwork-size", &size, ab::INSPECTOR_ARTWORK_MIN, ab::INSPECTOR_ARTWORK_MAX, "")) {
        outcome.new_artwork_size = size;
      }
      draw.AddLine(ImVec2(x + 12.0f, y + 76.0f), ImVec2(max.x - 12.0f, y + 76.0f), border, 1.0f);
      // With the slider section the two 28-high rows run from y + 84 to y + 140; without it, from
      // y + 8 to y + 64. The card's height must leave room for either.
      rows_top = y + 84.0f;
    }
    const std::string reveal = i18n::translate("打开所在位置");
    const std::string find = i18n::translate("查找相似内容");
    if (paint_artwork_context_action_row(reveal.c_str(), ImVec2(x + 8.0f, rows_top), ImVec2(max.x - 8.0f, rows_top + 28.0f),
                                         popover_has_text(popover.sample_path), text, muted, hover)) {
      outcome.action = ab::ArtworkPopoverOutcome::Action::Reveal;
    }
    if (paint_artwork_context_action_row(find.c_str(), ImVec2(x + 8.0f, rows_top + 28.0f),
                                         ImVec2(max.x - 8.0f, rows_top + 56.0f), popover_has_text(popover.hash), text, muted,
                                         hover)) {
      outcome.action = ab::ArtworkPopoverOutcome::Action::Find;
    }
  }
  // `End` is needed even when `Begin` returned false, so it stands outside the block.
  ImGui::End();
  ImGui::PopStyleVar(2);
  // Key repeat is off, so holding Escape asks to close once. The key is read whether or not the
  // card has focus.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) outcome.close = true;
  // Only the primary button counts, so the secondary click that opens the card does not close it.
  // The edges belong to the card: a press exactly at `max.x` keeps it open.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const ImVec2 at = ImGui::GetIO().MousePos;
    if (at.x < min.x || at.x > max.x || at.y < min.y || at.y > max.y) outcome.close = true;
  }
  // Idle frames push nothing. Things that happen in the same frame, such as a size change and
  // Escape, share one request.
  if (outcome.new_artwork_size || outcome.action != ab::ArtworkPopoverOutcome::Action::None || outcome.close) {
    queue.push(outcome);
  }
}

}  // namespace quillmar::views::inspector
