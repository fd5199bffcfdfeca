/*
 * Paints the import card anew on each call from the import record and the time it is given, and
 * keeps no state of its own between calls. draw_import_overlay resolves the styles once, centres
 * the card, lays the backdrop that catches clicks, paints the card's surface and then opens a
 * child window in which card_content stacks the rows from top to bottom. The record is only read
 * here: a click leaves as a request on the queue. Painted parts also report their rectangle and
 * component class to the style context. Title, status line and card size are separate functions
 * that draw nothing.
 */
#include "gui/views/dialogs/import_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/views/dialogs/modal_dialog.h"
#include "gui/widgets/gradient.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::dialogs {
namespace {

using style::ComponentClass;
using style::ResolvedStyle;
using theme::Color32;
using Button = requests::ImportOverlayButton;

constexpr ImU32 kBackdrop = IM_COL32(29, 43, 50, 56);
constexpr Color32 kErrorText{192, 67, 46, 255};
constexpr float kCardInset = 20.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kCloseWidth = 30.0f;
constexpr float kCancelWidth = 64.0f;
constexpr float kBarHeight = 8.0f;
// A ratio rather than a size, so small text follows the theme: a body font of 15 gives 11, one of
// 30 gives 22.
constexpr float kSmallText = 11.0f / 15.0f;
constexpr std::int8_t kProgressMargin = 12;
// The time and status panels take this twice off their width, so it has to agree with the 10s
// written in their frame margins.
constexpr float kPanelMargin = 10.0f;
constexpr int kMaxCountdown = 10;

// The looks of one frame, resolved once and passed down to the drawing helpers.
struct Styles {
  ResolvedStyle card, eyebrow, title, button, panel, body;
};

// The braces fill Styles by position, so this order must stay that of its fields: card, eyebrow,
// title, button, panel, body. All six have one type, so a swapped pair would still compile.
Styles resolve_styles(const style::StyleCtx& ctx) {
  return {ctx.resolve(ComponentClass::ImportCard),     ctx.resolve(ComponentClass::ImportEyebrow),
          ctx.resolve(ComponentClass::ImportTitle),    ctx.resolve(ComponentClass::ImportCloseBtn),
          ctx.resolve(ComponentClass::ImportPanel),    ctx.resolve(ComponentClass::ImportBodyText)};
}

void record(const style::StyleCtx& ctx, const widgets::Response& r, ComponentClass component) {
  ctx.record({r.min.x, r.min.y, r.max.x, r.max.y}, component);
}

// The lower limit of 1 keeps a theme with a tiny or zero font size from asking for an empty font.
float small_size(const ResolvedStyle& s) { return std::max(1.0f, s.font_size * kSmallText); }

Color32 scaled(Color32 c, float k) { return theme::scale_channels(c, k); }

widgets::Response label(const ResolvedStyle& s, std::string_view text, Color32 colour, float size) {
  return widgets::styled_label(s, widgets::LabelText{text, colour, size, s.font_weight});
}

// The response is read inside the scope, directly after the button, because it describes ImGui's
// last item; any item drawn in between would take its place.
bool card_button(const style::StyleCtx& ctx, const ResolvedStyle& s, const char* text, ImVec2 size) {
  const widgets::Response r = widgets::styled_scope(s, [&] {
    ImGui::Button(text, size);
    return widgets::last_item_response();
  });
  record(ctx, r, ComponentClass::ImportCloseBtn);
  // While the theme editor picks, a click only picks the button.
  return r.clicked && !ctx.recording;
}

// The draw list paints in call order: shadow first, then the fill over it, then the border on top.
void paint_card(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& card) {
  widgets::paint_shadow(draw, min, max, widgets::normal_shadow(card), card.corner_radius);
  // Without a gradient both ends get the plain fill, so one drawing path serves both cases and the
  // angle of 90 has no visible effect.
  const auto [from, to] = card.fill_gradient ? widgets::gradient_colors(*card.fill_gradient) : std::pair{card.fill, card.fill};
  const float angle = card.fill_gradient ? card.fill_gradient->angle : 90.0f;
  gradient::gradient_rect_with_corners(draw, min, max, widgets::rounded_radius(card.corner_radius), from, to, angle);
  if (card.stroke_width > 0.0f) {
    draw.AddRect(min, max, widgets::to_imgui(card.stroke_color), widgets::rounded_radius(card.corner_radius), 0,
                 card.stroke_width);
  }
}

// The row takes a whole frame height and the bar sits in its middle: in a row of 20 the bar of 8
// starts 6 below the top. The recorded area is the row, not just the thin bar.
void progress_bar(const style::StyleCtx& ctx, const Styles& st, float fraction, float width) {
  const float row = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, row));
  const widgets::Response r = widgets::last_item_response();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 bar_min(at.x, at.y + (row - kBarHeight) * 0.5f);
  const ImVec2 bar_max(at.x + width, bar_min.y + kBarHeight);
  draw.AddRectFilled(bar_min, bar_max, widgets::to_imgui(scaled(st.panel.stroke_color, 0.45f)), kBarHeight * 0.5f);
  // NaN and infinity count as no progress, and other values are held within 0 to 1. With a width
  // of 496, a fraction of 0.25 fills 124 and one of 1.5 fills the whole 496.
  const float filled = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f) * width;
  // At zero only the track is shown, since a filled part without width has nothing to draw.
  if (filled > 0.0f) {
    gradient::gradient_rect_with_corners(draw, bar_min, ImVec2(bar_min.x + filled, bar_max.y), 4, st.eyebrow.text_color,
                                         st.eyebrow.selected_fill, 0.0f);
  }
  record(ctx, r, ComponentClass::ImportEyebrow);
}

// The angle comes from ImGui's clock, so no state is kept: 6 radians a second is a turn in about
// 1.05 seconds, and the arc of 4.2 radians covers two thirds of the circle. The dummy item
// reserves the square, because draw list calls alone take no room in the layout.
void spinner(float size, Color32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size * 0.5f, at.y + size * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.PathArcTo(centre, size * 0.4f, start, start + 4.2f, 24);
  draw.PathStroke(widgets::to_imgui(colour), 0, 2.0f);
}

// Rows are placed by ImGui's cursor, so the order of the calls is the order on the card.
// `inner_width` is the child window's width, 520 on a card of full size, and the right-aligned
// parts are measured from it.
void card_content(const ImportOverlayInput& in, const Styles& st, float inner_width, requests::RequestQueue& queue) {
  const app::ImportState& state = in.state;
  const style::StyleCtx& ctx = in.styles;
  const bool finished = state.terminal_handled;

  // Header: eyebrow and phase title at the left, the close or cancel button at the right.
  const float top = ImGui::GetCursorPosY();
  // Grouping the two labels makes them one item, so SameLine below refers to the height of both
  // and the next row starts under the taller of labels and button.
  ImGui::BeginGroup();
  record(ctx, label(st.eyebrow, i18n::translate("导入素材"), st.eyebrow.text_color, st.eyebrow.font_size),
         ComponentClass::ImportEyebrow);
  record(ctx, label(st.title, import_overlay_title(state), st.title.text_color, st.title.font_size),
         ComponentClass::ImportTitle);
  ImGui::EndGroup();
  const float button_width = finished ? kCloseWidth : kCancelWidth;
  ImGui::SameLine();
  // Overrides the place SameLine chose: the right edge meets the inner width and the top lines up
  // with the eyebrow. At 520 wide, cancel starts at 456 and close at 490.
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x + inner_width - button_width, top));
  // ImGui hashes the text before the two hash signs into the id as well, so cancel and close are
  // different items although the suffix is the same.
  const std::string button_text = (finished ? std::string("×") : i18n::translate("取消")) + "##import-close";
  if (card_button(ctx, st.button, button_text.c_str(), ImVec2(button_width, kButtonHeight))) {
    queue.push(Button{finished ? Button::Kind::close : Button::Kind::cancel});
  }

  gap(6.0f);
  // A finished import does not spin on: its line stands alone.
  if (!finished || state.indexing) {
    spinner(st.body.font_size, st.body.text_color);
    ImGui::SameLine();
  }
  record(ctx, label(st.body, state.progress_text, st.body.text_color, st.body.font_size), ComponentClass::ImportBodyText);

  gap(8.0f);
  // A frame's content is as wide as the card's inner width less the frame's margins.
  const float progress_width = inner_width - 2.0f * kProgressMargin;
  // The contents are recorded before the panel, since the panel's rectangle is known only once the
  // frame has returned.
  const widgets::Response panel = widgets::styled_frame(
      widgets::multiply_style_fill(st.panel, 0.76f), {kProgressMargin, kProgressMargin, kProgressMargin, kProgressMargin}, [&] {
        const std::string percent = widgets::progress_percent(state.fraction);
        const ImVec2 start = ImGui::GetCursorPos();
        record(ctx, label(st.body, i18n::translate("总进度"), st.body.text_color, st.body.font_size),
               ComponentClass::ImportBodyText);
        float percent_width = 0.0f;
        {
          // The percentage is measured in the title font in which it is drawn; measured in the
          // font around it, its right edge would miss the end of the bar.
          widgets::FontScope font(st.title.font_weight, st.title.font_size);
          percent_width = ImGui::CalcTextSize(percent.c_str()).x;
        }
        // Goes back up to the caption's row and ends the number at the bar's right edge. Both
        // positions are relative to the window, as GetCursorPos gives them.
        ImGui::SetCursorPos(ImVec2(start.x + progress_width - percent_width, start.y));
        label(st.title, percent, st.title.text_color, st.title.font_size);
        progress_bar(ctx, st, state.fraction, progress_width);
      });
  record(ctx, panel, ComponentClass::ImportPanel);

  gap(10.0f);
  // Two columns and the spacing SameLine puts between them fill the width: with a spacing of 8,
  // 520 gives 256 each.
  const float column = (inner_width - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
  // The caption serves as translation key and as the child window's id. Its data pointer goes to
  // ImGui as a C string, so pass a literal or another terminated text, and a different one for
  // each panel, or both would draw into the same child.
  const auto time_panel = [&](std::string_view caption, const std::string& value) {
    ImGui::BeginChild(caption.data(), ImVec2(column, st.body.font_size * kSmallText + 24.0f), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    const widgets::Response r = widgets::styled_frame(widgets::multiply_style_fill(st.panel, 0.7f), {10, 10, 6, 6}, [&] {
      record(ctx, label(st.body, i18n::translate(caption) + "  " + value, st.body.text_color, small_size(st.body)),
             ComponentClass::ImportBodyText);
      // An item without height that stretches the frame to the column's width however short the
      // text is: 256 less 20 is 236.
      ImGui::Dummy(ImVec2(column - 2.0f * kPanelMargin, 0.0f));
    });
    record(ctx, r, ComponentClass::ImportPanel);
    ImGui::EndChild();
  };
  time_panel("已用时", state.elapsed_text);
  ImGui::SameLine();
  time_panel("预计剩余", state.remaining_text);

  gap(10.0f);
  record(ctx,
         label(st.body, i18n::tf("{} / {} 个文件", {std::to_string(state.processed), std::to_string(state.discovered)}),
               scaled(st.body.text_color, 0.82f), small_size(st.body)),
         ComponentClass::ImportBodyText);
  gap(4.0f);
  const widgets::Response status = widgets::styled_frame(widgets::multiply_style_fill(st.panel, 0.74f), {10, 10, 8, 8}, [&] {
    record(ctx, label(st.body, import_status_line(state, in.now), st.body.text_color, small_size(st.body)),
           ComponentClass::ImportBodyText);
    // Keeps the panel at full width when the status line is short or empty, as it is for an ended
    // run with no close due.
    ImGui::Dummy(ImVec2(inner_width - 2.0f * kPanelMargin, 0.0f));
  });
  record(ctx, status, ComponentClass::ImportPanel);

  // The notice is drawn inside this branch too, so it shows only for an import that had failures.
  if (state.had_failures) {
    gap(8.0f);
    const std::string text = i18n::translate("打开错误报告") + "##import-report";
    // The true argument leaves the id suffix after the hash signs out of the measurement, so the
    // button fits just the visible label.
    const float width = ImGui::CalcTextSize(text.c_str(), nullptr, true).x + 2.0f * st.button.padding.x + 8.0f;
    if (card_button(ctx, st.button, text.c_str(), ImVec2(width, kButtonHeight))) {
      queue.push(Button{Button::Kind::open_failure_report});
    }
    if (state.notice) {
      const Color32 colour = state.notice_is_error ? theme::premultiply(kErrorText) : st.eyebrow.text_color;
      widgets::styled_label_boxed(st.body, widgets::LabelText{*state.notice, colour, small_size(st.body), st.body.font_weight},
                                  ImVec2(ImGui::GetContentRegionAvail().x, 18.0f), true);
    }
  }
}

}  // namespace

// A window of 1280 × 720 gives the full 560 × 400, one of 500 × 300 gives 452 × 252, and a side
// under 48 gives 0, never a negative size. Infinity is treated like NaN and keeps the default.
CardSize import_card_size(float screen_w, float screen_h) {
  CardSize size;
  if (std::isfinite(screen_w)) size.width = std::min(IMPORT_CARD_MAX_WIDTH, std::max(0.0f, screen_w - IMPORT_CARD_SCREEN_MARGIN));
  if (std::isfinite(screen_h)) {
    size.height = std::min(IMPORT_CARD_MAX_HEIGHT, std::max(0.0f, screen_h - IMPORT_CARD_SCREEN_MARGIN));
  }
  return size;
}

// Indexing is tested first because it can still run after the end was handled, and then its title
// wins. A handled phase other than "canceled" or "failed" reads as complete.
std::string import_overlay_title(const app::ImportState& state) {
  if (state.indexing) return i18n::translate("正在建立搜索索引");
  if (state.terminal_handled) {
    if (state.terminal_phase == "canceled") return i18n::translate("导入已取消");
    if (state.terminal_phase == "failed") return i18n::translate("导入失败");
    return i18n::translate("导入完成");
  }
  return i18n::translate("正在导入");
}

// The countdown is tested before the ended state; the other way round, a finished import would
// never show it. The cast drops fractions: 4.3 seconds left shows 5, exactly 10 would be 11 and is
// capped at 10, and a time already past shows 1.
std::string import_status_line(const app::ImportState& state, std::chrono::steady_clock::time_point now) {
  if (state.close_at) {
    const auto left = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(*state.close_at - now).count());
    const std::int64_t shown = std::min<std::int64_t>(left + 1, kMaxCountdown);
    return i18n::tf("{} 秒后自动关闭", {std::to_string(shown)});
  }
  // An ended run has no batch in hand (the card may wait for the artwork question).
  if (state.terminal_handled) return {};
  // A name made only of white space counts as none and falls through to the batch line.
  const std::string_view item = text::trim_unicode_white_space(state.current_file_name);
  if (item.empty()) return i18n::translate("正在处理当前批次…");
  return std::string(item);
}

void draw_import_overlay(const ImportOverlayInput& in, requests::RequestQueue& queue) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const Styles st = resolve_styles(in.styles);
  const CardSize size = import_card_size(screen.x, screen.y);
  const ImVec2 card_min((screen.x - size.width) * 0.5f, (screen.y - size.height) * 0.5f);
  const ImVec2 card_max(card_min.x + size.width, card_min.y + size.height);

  constexpr ImGuiWindowFlags kLayer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar;
  // With the editor on the page the window is no larger than the card, so clicks beside it reach
  // whatever lies there. Otherwise it covers the display and takes the focus again on each frame.
  if (in.theme_editor_on_page) {
    ImGui::SetNextWindowPos(card_min);
    ImGui::SetNextWindowSize(ImVec2(size.width, size.height));
  } else {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(screen);
    if (!in.dialog_above) ImGui::SetNextWindowFocus();
  }
  // Zero padding is needed only by this window, so it is popped right after Begin and does not
  // reach what is drawn inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("import-overlay", nullptr, kLayer);
  ImGui::PopStyleVar();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (!in.theme_editor_on_page) {
    draw.AddRectFilled(ImVec2(0, 0), screen, kBackdrop);
    // The backdrop takes every click; the card's own area is kept out of it.
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    ImGui::InvisibleButton("##import-backdrop", widgets::at_least_one_pixel(screen));
    // The child window begins 20 inside the card, so its rim still belongs to the backdrop button.
    // On a 1280 × 720 display the card starts at 360, 160: a press at 370, 170 hits the backdrop,
    // and this test keeps it from closing the card.
    const bool on_card = ImGui::IsMouseHoveringRect(card_min, card_max, false);
    // IsItemClicked asks about the last item, so no other item may come between the backdrop
    // button and this line. While the import runs, a press on the backdrop is swallowed without
    // effect.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !on_card && in.state.terminal_handled) {
      queue.push(Button{Button::Kind::close});
    }
  }
  paint_card(draw, card_min, card_max, st.card);
  in.styles.record({card_min.x, card_min.y, card_max.x, card_max.y}, ComponentClass::ImportCard);

  ImGui::SetCursorScreenPos(ImVec2(card_min.x + kCardInset, card_min.y + kCardInset));
  const float inner_width = std::max(0.0f, size.width - 2.0f * kCardInset);
  // ImGui reads a child size of zero or less as relative to the space left, so a card with no room
  // inside must still ask for a positive size.
  ImGui::BeginChild("import-card", widgets::at_least_one_pixel(ImVec2(inner_width, size.height - 2.0f * kCardInset)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  card_content(in, st, inner_width, queue);
  ImGui::EndChild();
  ImGui::End();
}

}  // namespace quillmar::views::dialogs
