/*
 * Draws one strip whose content follows the status variant: the empty alternative draws nothing, a
 * running sync puts a rounded bar before its text, and the others differ only in text and colour.
 * The bar ends with SameLine, so the label after it takes the width that remains. A child window
 * holds both.
 */
#include "gui/widgets/folder_watch_status_line.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::widgets {
namespace {

constexpr float kStripHeight = 24.0f;
constexpr float kItemGap = 8.0f;
constexpr float kBarHeight = 10.0f;
constexpr float kMinBarWidth = 24.0f;
constexpr theme::Color32 kWarning{192, 67, 46, 255};

// The dummy item reserves the full strip height, so the bar sits (24 - 10) / 2 = 7 below the
// cursor.
void sync_bar(float width, float fraction, const style::ResolvedStyle& label) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, kStripHeight));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 min(at.x, at.y + (kStripHeight - kBarHeight) * 0.5f);
  const ImVec2 max(at.x + width, min.y + kBarHeight);
  draw.AddRectFilled(min, max, to_imgui(theme::scale_channels(label.text_color, 0.25f)), kBarHeight * 0.5f);
  // The clamp keeps the fill inside its track: a fraction of 1.2 fills the whole width, and 0
  // draws no fill.
  const float filled = std::clamp(fraction, 0.0f, 1.0f) * width;
  if (filled > 0.0f) draw.AddRectFilled(min, ImVec2(min.x + filled, max.y), to_imgui(label.text_color), kBarHeight * 0.5f);
  ImGui::SameLine();
}

}  // namespace

float folder_watch_bar_width(float strip_width) {
  if (!std::isfinite(strip_width)) return strip_width;
  // A strip of 400 gives 140, 200 gives 110 (raised from 70), 1000 gives 190, and 80 gives 80,
  // because the outer min wins over the lower bound.
  return std::min(strip_width, std::clamp(strip_width * 0.35f, 110.0f, 190.0f));
}

void draw_folder_watch_status_line(const style::StyleCtx& ctx, const style::ResolvedStyle& label,
                                   theme::Color32 normal_text, const app::FolderWatchTransportStatus& status) {
  const float width = ImGui::GetContentRegionAvail().x;
  // The negated comparison also sends a NaN width out here, before a child is opened that would
  // need its EndChild.
  if (!(width > 1.0f) || std::holds_alternative<std::monostate>(status)) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginChild("folder-watch-transport-status", at_least_one_pixel(ImVec2(width, kStripHeight)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, kItemGap));
  theme::Color32 colour = label.text_color;
  if (const auto* syncing = std::get_if<app::FolderWatchSyncing>(&status)) {
    const float bar = folder_watch_bar_width(width);
    if (bar >= kMinBarWidth) sync_bar(bar, syncing->fraction, label);
  } else if (std::holds_alternative<app::FolderWatchRetryWaiting>(status) ||
             std::holds_alternative<app::FolderWatchDrivesOffline>(status)) {
    colour = theme::premultiply(kWarning);
  } else if (const auto* finished = std::get_if<app::FolderWatchFinished>(&status)) {
    colour = finished->failed > 0 ? theme::premultiply(kWarning) : normal_text;
  }
  const std::string text = app::folder_watch_transport_text(status);
  // Measured after the bar, so this is the rest of the line. In a strip of 100 the bar takes
  // everything, and the floor of 1 keeps the box's width positive.
  const float text_width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::SetCursorPosY(0.0f);
  styled_label_boxed(label, LabelText{text, colour, label.font_size, label.font_weight}, ImVec2(text_width, kStripHeight),
                     true);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ctx.record({at.x, at.y, at.x + width, at.y + kStripHeight}, style::ComponentClass::PlayerPathText);
}

}  // namespace quillmar::widgets
