#include "gui/views/player/transport_bar.h"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "gui/i18n/i18n.h"
#include "gui/views/player/daw_send_area.h"
#include "gui/widgets/folder_watch_status_line.h"
#include "gui/models/message_line.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player {
namespace {

using icons::Icon;
using style::ComponentClass;
namespace rq = requests;

const ImVec2 kIconSize{22, 22};
const ImVec2 kActionSize{25, 25};
constexpr float kSliderWidth = 88.0f;
const ImVec2 kActionGroup{182, 27};
constexpr float kFolderWatchLineHeight = 24.0f;

bool double_clicked_item() { return ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left); }

void record_last(const style::StyleCtx& ctx, ComponentClass component) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ctx.record({min.x, min.y, max.x, max.y}, component);
}

// A read-out in `look`'s text, recorded as the transport text for the theme editor.
void read_out(const style::StyleCtx& ctx, const style::ResolvedStyle& look, std::string_view text, ImVec2 box) {
  widgets::styled_label_sized(look, {text, look.text_color, look.font_size, look.font_weight}, box);
  record_last(ctx, ComponentClass::PlayerTransportText);
}

// The speed slider. Its travel is mostly near 1.00x; with Shift held a drag moves the speed
// a hundredth per point from where the Shift took it; a double click gives 1.00x, and the
// rest of that press changes nothing.
void speed_slider(const style::StyleCtx& ctx, float speed, rq::RequestQueue& queue) {
  const auto ask = [&](float wanted) {
    if (std::abs(wanted - speed) > app::kTransportEpsilon) queue.push(rq::PlayerRequest{rq::SetPlaybackSpeed{wanted}});
  };
  ImGui::PushID("speed");
  float position = app::speed_slider_position(speed);
  const float before = position;
  const widgets::Response slider =
      widgets::themed_slider(ctx, ComponentClass::PlayerSlider, position, -1.0f, 1.0f, kSliderWidth);
  const bool held = ImGui::IsItemActive();
  const bool reset = double_clicked_item();
  ImGuiStorage& kept = *ImGui::GetStateStorage();
  const ImGuiID reset_press = ImGui::GetID("reset-press");
  const ImGuiID fine = ImGui::GetID("fine");
  const ImGuiID fine_x = ImGui::GetID("fine-x");
  const ImGuiID fine_from = ImGui::GetID("fine-from");
  const ImGuiIO& io = ImGui::GetIO();
  if (reset) {
    kept.SetBool(reset_press, true);
    queue.push(rq::PlayerRequest{rq::SetPlaybackSpeed{1.0f}});
  } else if (!held) {
    kept.SetBool(reset_press, false);
    kept.SetBool(fine, false);
    if (position != before) ask(app::speed_at_slider_position(position));
  } else if (kept.GetBool(reset_press)) {
    // The press that made the double click: it keeps the 1.00x it asked for.
  } else if (io.KeyShift) {
    if (!kept.GetBool(fine)) {
      kept.SetBool(fine, true);
      kept.SetFloat(fine_x, io.MousePos.x);
      kept.SetFloat(fine_from, speed);
    }
    ask(app::fine_dragged_speed(kept.GetFloat(fine_from), io.MousePos.x - kept.GetFloat(fine_x)));
  } else {
    kept.SetBool(fine, false);
    if (position != before) ask(app::speed_at_slider_position(position));
  }
  if (!held && slider.enabled && slider.hovered) {
    // Off the slider's row, so the speed read-out beside it stays in view: above the bar,
    // which sits at the window's foot, or below it where the display has no room above.
    constexpr float kGap = 6;
    constexpr float kRoomAbove = 64;
    const bool above = slider.min.y >= kRoomAbove;
    ImGui::SetNextWindowPos(ImVec2(slider.min.x, above ? slider.min.y - kGap : slider.max.y + kGap), ImGuiCond_Always,
                            ImVec2(0, above ? 1.0f : 0.0f));
    widgets::tooltip(slider, i18n::translate("按住 Shift 拖动以 0.01 微调，双击恢复原速"));
  }
  ImGui::PopID();
}

void action_buttons(const style::StyleCtx& ctx, const app::TransportBarView& view, rq::RequestQueue& queue) {
  const auto push = [&](rq::PlayerRequest request) { queue.push(std::move(request)); };
  auto play = widgets::themed_player_action_icon_button(ctx, ComponentClass::PlayerButton,
                                                        view.is_playing ? Icon::Pause : Icon::Play, view.is_playing,
                                                        kActionSize);
  widgets::tooltip(play, i18n::translate(view.is_playing ? "暂停" : "播放"));
  if (play.clicked) push(rq::PressPlayButton{});

  ImGui::SameLine();
  auto reverse = widgets::themed_player_action_icon_button(ctx, ComponentClass::PlayerButton, Icon::ReverseLeft,
                                                           view.reverse_playback, kActionSize);
  widgets::tooltip(reverse, i18n::translate("倒放"));
  if (reverse.clicked) push(rq::ToggleReverse{});

  ImGui::SameLine();
  auto rec = widgets::themed_rec_button(ctx, ComponentClass::PlayerButton, view.recording_output);
  widgets::tooltip(rec, i18n::translate(view.recording_output ? "停止内录" : "内录"));
  if (rec.clicked) push(rq::ToggleOutputRecording{});

  ImGui::SameLine();
  auto loop = widgets::themed_player_action_icon_button(ctx, ComponentClass::PlayerButton, Icon::ArrowRepeat,
                                                        view.loop_enabled, kActionSize);
  widgets::tooltip(loop, i18n::translate("循环播放"));
  if (loop.clicked) push(rq::ToggleLoop{});

  ImGui::SameLine();
  auto shuffle = widgets::themed_player_action_icon_button(ctx, ComponentClass::PlayerButton, Icon::Random, false,
                                                           kActionSize);
  widgets::tooltip(shuffle, i18n::translate("随机播放"));
  if (shuffle.clicked) push(rq::ShufflePlay{});

  ImGui::SameLine();
  auto render = widgets::themed_player_action_icon_button(ctx, ComponentClass::PlayerButton, Icon::SoundMix,
                                                          view.render_running, kActionSize);
  widgets::tooltip(render, i18n::translate("合并音频"));
  if (render.clicked) push(rq::RenderPlayback{});
}

// The framed group of the six action buttons, beside what the bar drew before; where it lies.
std::pair<ImVec2, ImVec2> draw_action_group(const style::StyleCtx& ctx, const app::TransportBarView& view,
                                            rq::RequestQueue& queue, const style::ResolvedStyle& button, float row_top) {
  ImGui::SetCursorPosY(row_top);
  const ImVec2 group_min = ImGui::GetCursorScreenPos();
  const ImVec2 group_max(group_min.x + kActionGroup.x, group_min.y + kActionGroup.y);
  widgets::paint_style_frame(*ImGui::GetWindowDrawList(), group_min, group_max, button);
  ctx.record({group_min.x, group_min.y, group_max.x, group_max.y}, ComponentClass::PlayerButton);
  const float stroke = std::max(button.stroke_width, 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(group_min.x + stroke + 6.0f, group_min.y + stroke + 1.0f));
  ImGui::BeginChild("player-transport-actions",
                    widgets::at_least_one_pixel(ImVec2(kActionGroup.x - 2 * stroke - 12.0f,
                                                       kActionGroup.y - 2 * stroke - 2.0f)),
                    false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  action_buttons(ctx, view, queue);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  return {group_min, group_max};
}

// Between the action buttons and the send strip: the player's message line and the folder
// watcher's line (a sync, the drives away), side by side when there are both.
void draw_message_lines(const style::StyleCtx& ctx, const app::TransportBarView& view, float left,
                        float strip_left, float top) {
  const bool watcher_line = !std::holds_alternative<std::monostate>(view.folder_watch);
  const bool notice_line = view.status_line && !view.status_line->empty();
  if (notice_line || watcher_line) {
    const style::ResolvedStyle path_text = ctx.resolve(ComponentClass::PlayerPathText);
    const float room = std::max(strip_left - left, 1.0f);
    // Side by side, the watcher's line takes what it needs (up to three fifths) and the
    // notice the rest: the drives away stay in sight while the notice is a passing one.
    float notice_room = room;
    if (watcher_line && notice_line) {
      const std::string text = app::folder_watch_transport_text(view.folder_watch);
      float wanted = ImGui::CalcTextSize(text.c_str()).x * path_text.font_size / std::max(ImGui::GetFontSize(), 1.0f);
      if (std::holds_alternative<app::FolderWatchSyncing>(view.folder_watch)) {
        wanted += widgets::folder_watch_bar_width(room) + 8.0f;
      }
      notice_room = std::max(room - std::min(wanted + 8.0f, room * 0.6f) - 12.0f, 1.0f);
    }
    if (notice_line) {
      // A success in green, a failure in red, cut to fit and whole on hover.
      ImGui::SetCursorScreenPos(ImVec2(left, top));
      const theme::Color32 colour =
          message_line::tone_colour(message_line::tone_of(*view.status_line), path_text.text_color);
      widgets::styled_label_boxed(path_text, {*view.status_line, colour, path_text.font_size, path_text.font_weight},
                                  ImVec2(notice_room, kActionGroup.y), true);
      record_last(ctx, ComponentClass::PlayerPathText);
    }
    if (watcher_line) {
      const float start = notice_line ? left + notice_room + 12.0f : left;
      ImGui::SetCursorScreenPos(ImVec2(start, top + (kActionGroup.y - kFolderWatchLineHeight) * 0.5f));
      widgets::draw_folder_watch_status_line(ctx, path_text, path_text.text_color, view.folder_watch);
    }
  }
}

}  // namespace

void draw_transport_bar(const style::StyleCtx& ctx, const app::TransportBarView& view, rq::RequestQueue& queue) {
  const auto push = [&](rq::PlayerRequest request) { queue.push(std::move(request)); };
  const style::ResolvedStyle button = ctx.resolve(ComponentClass::PlayerButton);
  const style::ResolvedStyle transport_text = ctx.resolve(ComponentClass::PlayerTransportText);
  const style::ResolvedStyle volume_text = ctx.resolve(ComponentClass::PlayerVolumeText);
  const style::ResolvedStyle speed_text = ctx.resolve(ComponentClass::PlayerSpeedText);

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - 24.0f, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 12.0f, origin.y + 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("player-transport", widgets::at_least_one_pixel(ImVec2(width, kTransportBarHeight - 2.0f)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  // The child took its padding as it began: the tooltips opened inside keep the toolkit's own,
  // without which the last line's underscores and descenders fell outside the tooltip.
  ImGui::PopStyleVar();
  // Every element sits on the bar's vertical centre.
  const float row_top = ImGui::GetCursorPosY() + std::max((kTransportBarHeight - 2.0f - kActionGroup.y) * 0.5f, 0.0f);
  const auto centre_on_row = [&](float height) {
    ImGui::SetCursorPosY(row_top + (kActionGroup.y - height) * 0.5f);
  };

  centre_on_row(kIconSize.y);
  auto volume_icon = widgets::themed_stateful_icon_button_no_hover(ctx, ComponentClass::PlayerTransportIcon,
                                                                   Icon::VolumeLoud, kIconSize);
  const bool volume_reset = double_clicked_item();
  widgets::tooltip(volume_icon, i18n::translate("双击重置音量"));
  if (volume_reset) push(rq::ResetVolume{});

  ImGui::SameLine();
  centre_on_row(ImGui::GetFrameHeight());
  float volume = view.volume_percent;
  widgets::themed_slider(ctx, ComponentClass::PlayerSlider, volume, 0.0f, 100.0f, kSliderWidth);
  if (std::abs(volume - view.volume_percent) > app::kTransportEpsilon) push(rq::SetVolumePercent{volume});

  ImGui::SameLine();
  centre_on_row(24);
  read_out(ctx, volume_text, app::volume_text(view.volume_percent), ImVec2(38, 24));

  ImGui::SameLine();
  centre_on_row(kIconSize.y);
  auto speed_icon = widgets::themed_stateful_icon_button_no_hover(ctx, ComponentClass::PlayerTransportIcon,
                                                                  Icon::Speed, kIconSize);
  const bool speed_reset = double_clicked_item();
  widgets::tooltip(speed_icon, i18n::translate("双击重置速度"));
  if (speed_reset) push(rq::SetPlaybackSpeed{1.0f});

  ImGui::SameLine();
  centre_on_row(ImGui::GetFrameHeight());
  speed_slider(ctx, view.playback_speed, queue);

  ImGui::SameLine();
  centre_on_row(24);
  read_out(ctx, speed_text, app::speed_text(view.playback_speed), ImVec2(42, 24));

  ImGui::SameLine();
  centre_on_row(kIconSize.y);
  widgets::themed_icon_no_hover(ctx, ComponentClass::PlayerTransportIcon, Icon::Time, kIconSize);

  ImGui::SameLine();
  centre_on_row(24);
  widgets::styled_label_sized(
      transport_text,
      {app::transport_time_text(view.playhead_seconds, view.duration_seconds), transport_text.text_color,
       transport_text.font_size, transport_text.font_weight},
      ImVec2(88, 24));
  record_last(ctx, ComponentClass::PlayerTransportText);

  ImGui::SameLine(0.0f, 6.0f + 8.0f);
  const auto [group_min, group_max] = draw_action_group(ctx, view, queue, button, row_top);

  // The send strip stands at the right end, the message lines between it and the buttons.
  const float strip_left = draw_daw_send_strip(ctx, view.daw, origin.x + 12.0f + width,
                                               group_min.y + kActionGroup.y * 0.5f, queue);
  draw_message_lines(ctx, view, group_max.x + 12.0f, strip_left, group_min.y);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace quillmar::views::player
