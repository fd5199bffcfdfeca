/*
 * Draws the strip that sends audio to a DAW and, while the view says the menu is open, the popup
 * above it. The strip is laid out from right to left: the two-part target button, the caption,
 * then the track chips, each step handing on the left edge it reached. The popup has the target
 * list on the left and the export settings of the selected target on the right. No state is kept
 * between frames: everything shown comes from the view, and what the user does leaves as requests
 * in the queue. The popup's rectangle and its answer then decide whether the strip also asks for
 * the menu to close.
 */
#include "gui/views/player/daw_send_area.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/style/style_resolve.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::player {
namespace {

// The popup's smaller words (a row's destination, the install chip) at the list header's size.
constexpr float kSmallTextSize = 11.0f;

using style::ComponentClass;
using theme::Color32;
namespace rq = requests;

constexpr float kButtonHeight = 24.0f;
constexpr float kChipWidth = 30.0f;
constexpr float kChipHeight = 20.0f;
constexpr float kTrackPickerWidth = 76.0f;
constexpr float kContentMargin = 14.0f;
// The room between the two margins of the settings column; the chip rows wrap at it, and single
// chips are capped to it.
constexpr float kContentWidth = kDawSettingsWidth - 2 * kContentMargin;
constexpr float kSettingChipHeight = 22.0f;
constexpr float kSettingChipTextSize = 11.5f;
// With chips 22 high, a step of 26 leaves 4 pixels between wrapped rows.
constexpr float kChipRowStep = 26.0f;

// A font with the size to draw it at. The default has no font and must not reach the text helpers,
// which dereference it; face() fills it in.
struct Face {
  ImFont* font = nullptr;
  float size = 13.0f;
};

Face face(style::FontWeight weight, float size) {
  const fonts::ScaledFont f = widgets::font_for(weight, size);
  // The fallback replaces only the font; the size stays the one font_for returned.
  return {f.font != nullptr ? f.font : ImGui::GetFont(), f.size};
}

float text_width(const Face& f, std::string_view text) {
  // The end pointer is passed along because a string_view need not end in a null character;
  // FLT_MAX means the text is measured without a width limit.
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void draw_text(ImDrawList& draw, const Face& f, ImVec2 at, Color32 colour, std::string_view text) {
  draw.AddText(f.font, f.size, at, widgets::to_imgui(colour), text.data(), text.data() + text.size());
}

// The text with its vertical centre at `centre_y`, its left edge at x.
void draw_text_centred_y(ImDrawList& draw, const Face& f, float x, float centre_y, Color32 colour, std::string_view text) {
  // The font size stands for the height of the line, so no measuring is needed: at size 12 the
  // text starts 6 above the centre.
  draw_text(draw, f, ImVec2(x, centre_y - f.size * 0.5f), colour, text);
}

void draw_text_centred(ImDrawList& draw, const Face& f, ImVec2 min, ImVec2 max, Color32 colour, std::string_view text) {
  // Nothing is clipped here: a text wider than the box sticks out equally on both sides, so
  // callers size the box or shorten the text first.
  const float w = text_width(f, text);
  draw_text(draw, f, ImVec2((min.x + max.x - w) * 0.5f, (min.y + max.y - f.size) * 0.5f), colour, text);
}

void record(const style::StyleCtx& ctx, ImVec2 min, ImVec2 max, ComponentClass component) {
  ctx.record({min.x, min.y, max.x, max.y}, component);
}

// A click-sensitive area at `min`; `clickable` false leaves it hover-only.
widgets::Response sense(const char* id, ImVec2 min, ImVec2 size, bool clickable = true) {
  // Items are placed by absolute screen position, so the surrounding layout does not matter and
  // the order of calls need not follow the order on screen.
  ImGui::SetCursorScreenPos(min);
  const bool pressed = ImGui::InvisibleButton(id, widgets::at_least_one_pixel(size));
  widgets::Response r = widgets::last_item_response();
  // Overrides the toolkit's click with the gated one. Hover is left as it is, which lets a
  // disabled item still show a tooltip.
  r.clicked = pressed && clickable;
  return r;
}

void hand_cursor_over(const widgets::Response& r) {
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

style::ResolvedStyle without_gradient(style::ResolvedStyle s) {
  // The style came in by value, so the caller's own copy keeps its gradient while the look derived
  // from it gets a flat fill.
  s.fill_gradient.reset();
  return s;
}

// The strip's track chip: the button border colour with its readable text at rest and on
// hover, the target button's own fill and text when selected.
style::ResolvedStyle track_chip_style(const style::ResolvedStyle& button, Color32 border) {
  style::ResolvedStyle s = without_gradient(button);
  s.corner_radius = 5.0f;
  s.fill = s.hover_fill = border;
  s.text_color = s.hover_text = style::registry::on_color(border);
  // Taken from `button` and not from `s`, whose fill and text were overwritten just above with the
  // border colour.
  s.selected_fill = button.fill;
  s.selected_text = button.text_color;
  s.selected_stroke_width = 0.0f;
  return s;
}

// The popup's list rows: no fill and no border at rest and on hover, the popup's text.
style::ResolvedStyle row_style(const style::ResolvedStyle& button, Color32 text) {
  style::ResolvedStyle s = without_gradient(button);
  // The selected colours are not touched here, so a chosen row still takes the target button's
  // selected look.
  s.fill = s.hover_fill = theme::TRANSPARENT;
  s.stroke_width = s.hover_stroke_width = 0.0f;
  s.text_color = s.hover_text = text;
  s.corner_radius = 6.0f;
  return s;
}

// The popup's buttons and chips: the border colour at 25 % as fill, the popup's text, no
// border.
style::ResolvedStyle settings_button_style(const style::ResolvedStyle& button, Color32 border, Color32 text) {
  style::ResolvedStyle s = without_gradient(button);
  s.fill = theme::scale_channels(border, 0.25f);
  // Hover uses the same colour, only stronger; the selected look stays that of the target button.
  s.hover_fill = theme::scale_channels(border, 0.45f);
  s.text_color = s.hover_text = text;
  s.stroke_width = s.hover_stroke_width = 0.0f;
  s.corner_radius = 5.0f;
  return s;
}

// A chip or small button: its surface in its state and its label centred.
widgets::Response chip(const char* id, ImVec2 min, ImVec2 size, const style::ResolvedStyle& s, bool selected,
                       std::string_view label, float text_size, bool clickable = true) {
  // Sensing comes first because the surface depends on this frame's hover and click state;
  // painting it also yields the label colour that fits that state.
  widgets::Response r = sense(id, min, size, clickable);
  hand_cursor_over(r);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  const Color32 text = widgets::paint_response_surface(draw, min, max, s, r, selected);
  draw_text_centred(draw, face(s.font_weight, text_size), min, max, text, label);
  return r;
}

// The looks the strip and popup share, resolved once per frame in draw_daw_send_strip. The popup's
// rows and chips and the track chips derive theirs from `button`; `border` is the stroke colour of
// the ordinary player button.
struct StripStyles {
  style::ResolvedStyle button;
  style::ResolvedStyle tag;
  Color32 border;
};

// The target button; its two parts' answers.
std::pair<widgets::Response, widgets::Response> draw_target_button(const style::StyleCtx& ctx, const app::DawSendView& v,
                                                                   const StripStyles& st, ImVec2 min, float width) {
  const ImVec2 max(min.x + width, min.y + kButtonHeight);
  // Two click areas meet at this x without a gap or an overlap: the label to its left sends, the
  // arrow to its right opens the menu.
  const float split = max.x - app::kDawArrowWidth;
  widgets::Response send = sense("daw-send", min, ImVec2(split - min.x, kButtonHeight));
  widgets::Response arrow = sense("daw-arrow", ImVec2(split, min.y), ImVec2(app::kDawArrowWidth, kButtonHeight));
  hand_cursor_over(send);
  hand_cursor_over(arrow);
  widgets::tooltip(send, v.hint);
  widgets::tooltip(arrow, i18n::translate("选择 DAW"));

  // One combined response for painting, so hovering or focusing either half lights the whole
  // button. Clicks are left out; the callers read them from the two separate answers.
  widgets::Response whole{min, max, true, send.hovered || arrow.hovered, send.focused || arrow.focused, false};
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // An open menu counts as selected, which keeps the button in its selected look until the menu
  // closes.
  const Color32 text = widgets::paint_response_surface(draw, min, max, st.button, whole, v.menu_open);
  const Face f = face(st.button.font_weight, st.button.font_size);
  draw_text_centred_y(draw, f, min.x + 8.0f, (min.y + max.y) * 0.5f, text, v.selected_label);
  draw_text_centred(draw, f, ImVec2(split, min.y), max, text, v.menu_open ? "▲" : "▼");
  record(ctx, send.min, send.max, ComponentClass::PlayerDawBtn);
  record(ctx, arrow.min, arrow.max, ComponentClass::PlayerDawBtn);
  return {send, arrow};
}

// The track chips (the first three, read left to right) and the drop-down of the others;
// returns the left edge reached.
float draw_track_choices(const style::StyleCtx& ctx, const app::DawSendView& v, const StripStyles& st, float x,
                         float centre_y, rq::RequestQueue& queue) {
  // One pixel smaller than the button's text but at least 8: a button at 13 gives chips at 12.
  const float size = std::max(st.button.font_size - 1.0f, 8.0f);
  const bool premiere = v.selected_id == "premiere";
  const std::size_t chips = std::min<std::size_t>(v.tracks.size(), 3);
  const style::ResolvedStyle chip_look = track_chip_style(st.button, st.border);
  // Runs from the last chip to the first because x moves leftwards, so the lowest index ends up
  // leftmost. From x = 500 three chips start at 467, 434 and 401, each 30 wide plus a gap of 3.
  // Testing before the decrement ends the unsigned count at zero without wrapping.
  for (std::size_t k = chips; k-- > 0;) {
    const std::uint64_t track = v.tracks[k];
    x -= 3.0f + kChipWidth;
    ImGui::PushID("resolve-track");
    // The track number tells the chips apart, as all of them use the same button name.
    ImGui::PushID(static_cast<int>(track));
    const std::string label = "A" + std::to_string(track);
    auto r = chip("chip", ImVec2(x, centre_y - kChipHeight * 0.5f), ImVec2(kChipWidth, kChipHeight), chip_look,
                  track == v.track, label, size);
    ImGui::PopID();
    ImGui::PopID();
    widgets::tooltip(r, i18n::tf(premiere ? "导入到 Premiere 音频轨道 A{}" : "导入到 Resolve 音频轨道 A{}",
                                 {std::to_string(track)}));
    record(ctx, r.min, r.max, ComponentClass::PlayerDawBtn);
    if (r.clicked) queue.push(rq::PlayerRequest(rq::ChooseDawTrack{track}));
  }
  // With three tracks or fewer the chips show them all and no drop-down is drawn.
  if (v.tracks.size() <= 3) return x;
  std::vector<std::string> options;
  for (std::size_t i = 3; i < v.tracks.size(); ++i) options.push_back("A" + std::to_string(v.tracks[i]));
  // The closed picker names the current track only when it lies beyond the chips; otherwise one of
  // the chips is the selected one, and the picker shows the word for "more".
  const std::string closed = v.track > 3 ? "A" + std::to_string(v.track) : i18n::translate("更多");
  x -= 3.0f + kTrackPickerWidth;
  ImGui::SetCursorScreenPos(ImVec2(x, centre_y - widgets::kDropdownHeight * 0.5f));
  widgets::DropdownArgs args;
  args.label = closed;
  args.width = kTrackPickerWidth;
  args.options = options;
  // Tracks are taken to be numbered from 1 in list order, so track 4 is option 0 and track 6 is
  // option 2. Testing for more than 3 first keeps the subtraction from going below zero.
  if (v.track > 3 && v.track - 4 < options.size()) args.selected = static_cast<std::size_t>(v.track - 4);
  args.style = without_gradient(st.button);
  args.style.font_size = size;
  const widgets::DropdownResult picked = widgets::database_dropdown_impl(std::string_view("resolve-track-picker"), args);
  widgets::tooltip(picked.response,
                   i18n::translate(premiere ? "选择其他 Premiere 音频轨道" : "选择其他 Resolve 音频轨道"));
  record(ctx, picked.response.min, picked.response.max, ComponentClass::PlayerDawBtn);
  // The option index is shifted back past the three chips, so option 1 is tracks[4]; the bound is
  // checked before the list is read.
  if (picked.picked && *picked.picked + 3 < v.tracks.size()) {
    queue.push(rq::PlayerRequest(rq::ChooseDawTrack{v.tracks[*picked.picked + 3]}));
  }
  return x;
}

// The popup's colours, put together in draw_popup: the first three come from the view, `muted` is
// the text colour scaled to 0.55, and `button_border` is the strip's border colour.
struct PopupColours {
  Color32 background;
  Color32 text;
  Color32 border;
  Color32 muted;
  Color32 button_border;
};

// The target list; the row chosen this frame.
std::optional<rq::ChooseDawTarget> draw_target_rows(const app::DawSendView& v, const StripStyles& st,
                                                    const PopupColours& c, ImVec2 origin) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const style::ResolvedStyle look = row_style(st.button, c.text);
  const Face label_face = face(style::FontWeight::Regular, 13.0f);
  const Face destination_face = face(style::FontWeight::Regular, kSmallTextSize);
  const Face letter_face = face(style::FontWeight::Bold, 12.0f);
  std::optional<rq::ChooseDawTarget> chosen;
  // Rows and `v.unavailable` are matched by index, so the view must carry one entry for every row,
  // in the same order.
  const auto rows = app::daw_target_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const app::DawTargetRow& row = rows[i];
    const float top = origin.y + kDawPopupTop + static_cast<float>(i) * kDawRowHeight;
    // The separator is painted on the top edge of its row and takes no height of its own, so row
    // positions stay plain multiples of the row height.
    if (i == app::kDawVideoSeparatorRow) {
      draw.AddRectFilled(ImVec2(origin.x + 10.0f, top), ImVec2(origin.x + kDawListWidth - 10.0f, top + 1.0f),
                         widgets::to_imgui(theme::scale_channels(c.border, 0.6f)));
    }
    const std::optional<std::string>& reason = v.unavailable[i];
    const ImVec2 min(origin.x + 4.0f, top);
    const ImVec2 max(origin.x + kDawListWidth - 4.0f, top + kDawRowHeight);
    ImGui::PushID("daw-opt");
    ImGui::PushID(static_cast<int>(i));
    // A row with a reason cannot be clicked but is still sensed, as its tooltip has to explain why
    // it is greyed.
    widgets::Response r = sense("row", min, ImVec2(max.x - min.x, max.y - min.y), !reason);
    ImGui::PopID();
    ImGui::PopID();
    const bool selected = row.id == v.selected_id;
    if (reason) {
      r.hovered = false;  // a greyed row shows no hover look, only its reason
      // The response is fetched afresh because the hover flag in `r` was just cleared; the row's
      // button is still the last item, so this copy has the true hover state.
      widgets::disabled_reason_tooltip(widgets::last_item_response(), *reason);
    } else {
      hand_cursor_over(r);
    }
    const Color32 row_text = widgets::paint_response_surface(draw, min, max, look, r, selected);
    // An unavailable row keeps the muted label even when it is the selected target.
    const Color32 label_colour = reason ? c.muted : row_text;
    const float middle = (min.y + max.y) * 0.5f;
    // A 24 pixel square whose centre lies 20 in from the row's left edge, so it starts 8 in; the
    // words begin at 40, which leaves 8 after the icon.
    const ImVec2 icon_min(min.x + 20.0f - 12.0f, middle - 12.0f);
    const ImVec2 icon_max(icon_min.x + 24.0f, icon_min.y + 24.0f);
    // When no icon could be painted for this id, a tinted tile with the first character of the
    // label takes its place, or "?" for an empty label.
    if (!icons::paint_daw_app_icon(draw, row.id, icon_min, icon_max)) {
      const Color32 tile = selected ? theme::scale_channels(row_text, 0.22f) : theme::scale_channels(c.button_border, 0.16f);
      draw.AddRectFilled(icon_min, icon_max, widgets::to_imgui(tile), 6.0f);
      const std::string letter = row.label.empty() ? std::string("?") : std::string(row.label.substr(0, 1));
      draw_text_centred(draw, letter_face, icon_min, icon_max, selected ? row_text : c.text, letter);
    }
    // The two lines sit 7 above and 8 below the row's middle: the name first, its destination
    // smaller beneath.
    draw_text_centred_y(draw, label_face, min.x + 40.0f, middle - 7.0f, label_colour, row.label);
    draw_text_centred_y(draw, destination_face, min.x + 40.0f, middle + 8.0f, selected && !reason ? row_text : c.muted,
                        i18n::translate_word(row.destination));
    if (selected) {
      // Measured first so that the tick ends 12 pixels short of the list's right edge whatever the
      // font.
      const float w = text_width(label_face, "✓");
      draw_text_centred_y(draw, label_face, origin.x + kDawListWidth - 12.0f - w, middle, label_colour, "✓");
    }
    // Id and label are copied into strings, so the request owns its text once it is in the queue.
    if (r.clicked) chosen = rq::ChooseDawTarget{std::string(row.id), std::string(row.label)};
  }
  return chosen;
}

// Finds why a target is unavailable by its id. An id that is in no row gives no reason, the same
// answer as for an available target.
std::optional<std::string> reason_of(const app::DawSendView& v, std::string_view id) {
  const auto rows = app::daw_target_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return v.unavailable[i];
  }
  return std::nullopt;
}

struct ChipChoice {
  std::string label;
  bool selected;
};

// A chip's or small button's width: `least`, or its label's at the chips' size with room
// on either side where a translation is longer.
float label_fitted_width(const style::ResolvedStyle& s, std::string_view label, float least) {
  // Least width, then the label, then the column as a cap. With a least of 44, a label 20 wide
  // stays at 44, while one of 50.3 rounds up to 51 and gives 63.
  return std::min(kContentWidth, std::max(least, std::ceil(text_width(face(s.font_weight, kSettingChipTextSize), label)) + 12.0f));
}

// One wrapping row of chips, each at least `width` and as wide as its label needs; the index
// clicked this frame, and the top of the last row.
std::pair<std::optional<std::size_t>, float> draw_chip_rows(const char* id, const std::vector<ChipChoice>& choices,
                                                            ImVec2 at, float width, float pitch,
                                                            const style::ResolvedStyle& s) {
  // All widths are measured before anything is drawn, since the wrapping needs the whole row; the
  // same widths are used again for the chips.
  std::vector<float> widths;
  for (const ChipChoice& c : choices) widths.push_back(label_fitted_width(s, c.label, width));
  // The pitch counts from one chip of least width to the next, so pitch less width is the gap: 50
  // − 44 and 58 − 52 both give 6.
  const auto spots = app::wrap_chips(widths, pitch - width, kContentWidth, kChipRowStep);
  std::optional<std::size_t> clicked;
  // Starts at the top of the row so that an empty list still returns a usable position; otherwise
  // it ends at the row of the last chip.
  float last_top = at.y;
  // The outer id separates the sample rate chips from the bit depth chips, which share the same
  // indices.
  ImGui::PushID(id);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const ImVec2 min(at.x + spots[i].x, at.y + spots[i].y);
    last_top = min.y;
    ImGui::PushID(static_cast<int>(i));
    if (chip("chip", min, ImVec2(widths[i], kSettingChipHeight), s, choices[i].selected, choices[i].label,
             kSettingChipTextSize)
            .clicked) {
      clicked = i;
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  return {clicked, last_top};
}

// The settings column's head: the target's install chip (for a target with an integration)
// and its title beside it.
void draw_settings_head(const app::DawSendView& v, const PopupColours& c, const style::ResolvedStyle& button_look,
                        const std::optional<std::string>& reason, float left, float y, rq::RequestQueue& queue) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // The title may use the whole column unless an install chip takes part of it below.
  float header_room = kContentWidth;
  if (app::is_daw_integration_id(v.selected_id)) {
    // True only when the running install belongs to the shown target; an install for another
    // target blocks the chip but does not mark it.
    const bool installing_this = v.install_running && v.installing_id == v.selected_id;
    const std::string label = app::daw_install_label(v.selected_id, installing_this,
                                                     v.has_backend ? v.install_progress : std::nullopt,
                                                     &widgets::format_bytes_short);
    const Face f = face(style::FontWeight::Regular, kSmallTextSize);
    // Eight pixels on either side of the label, at least 76 in all, and never wider than the
    // column.
    const float w = std::min(kContentWidth, std::max(76.0f, text_width(f, label) + 16.0f));
    style::ResolvedStyle install_look = button_look;
    install_look.fill = theme::scale_channels(c.button_border, 0.62f);
    install_look.hover_fill = install_look.selected_fill = c.button_border;
    install_look.text_color = install_look.hover_text = install_look.selected_text = c.background;
    // One install at a time: while any is running, for whichever target, the chip takes no click,
    // nor does it for an unavailable target.
    const bool clickable = !v.install_running && !reason;
    auto r = chip("daw-install", ImVec2(left + kContentWidth - w, y - 2.0f), ImVec2(w, 22.0f), install_look,
                  installing_this, label, kSmallTextSize, clickable);
    if (reason) {
      widgets::disabled_reason_tooltip(r, *reason);
    } else {
      widgets::tooltip(r, i18n::translate("安装该 DAW 的 Quillmar 集成脚本或扩展；安装完成后可直接导入素材。"));
    }
    if (r.clicked) queue.push(rq::PlayerRequest(rq::InstallDawIntegration{v.selected_id}));
    // The title stops 8 pixels before the chip. A chip as wide as the column would leave −8, hence
    // the floor at zero.
    header_room = std::max(kContentWidth - w - 8.0f, 0.0f);
  }
  const Face header = face(style::FontWeight::Bold, 12.5f);
  draw_text(draw, header, ImVec2(left, y), c.text,
            widgets::truncate_to_width(header.font, header.size, i18n::tf("{} 导出设置", {v.selected_label}), header_room));

}

// The settings column: install, sample rate, bit depth, transfer folder. Pushes what the
// user did there.
void draw_settings_column(const app::DawSendView& v, const StripStyles& st, const PopupColours& c, ImVec2 origin,
                          rq::RequestQueue& queue) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float left = origin.x + kDawListWidth + kContentMargin;
  float y = origin.y + kDawPopupTop + 4.0f;
  const style::ResolvedStyle button_look = settings_button_style(st.button, c.button_border, c.text);
  const std::optional<std::string> reason = reason_of(v, v.selected_id);

  draw_settings_head(v, c, button_look, reason, left, y, queue);

  // Edits go into a copy that starts from the view's settings, or from the defaults when there are
  // none. The copy is sent whole at the end, so fields the user did not touch keep their values.
  daw_export::DawExportSettingsDto working = v.settings.value_or(daw_export::DawExportSettingsDto{});
  bool edited = false;
  const Face caption = face(style::FontWeight::Regular, 11.0f);

  // The sample rate.
  y += 24.0f;
  draw_text(draw, caption, ImVec2(left, y), c.muted, i18n::translate("采样率"));
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kRates{
      {{44100, "44.1k"}, {48000, "48k"}, {96000, "96k"}, {192000, "192k"}}};
  // A rate of 0 counts as no rate, so both select the first chip, which follows the source.
  const bool no_rate = !working.sample_rate || *working.sample_rate == 0;
  std::vector<ChipChoice> rates{{i18n::translate("跟随源"), no_rate}};
  for (const auto& [hz, text] : kRates) rates.push_back({std::string(text), working.sample_rate == hz});
  const auto [rate_clicked, rate_row] = draw_chip_rows("daw-rate", rates, ImVec2(left, y + 18.0f), 44.0f, 50.0f, button_look);
  if (rate_clicked) {
    // Chip 0 follows the source and clears the value; the others are one ahead of the table, so
    // chip 2 gives kRates[1], 48000.
    working.sample_rate = *rate_clicked == 0 ? std::nullopt : std::optional<std::uint32_t>(kRates[*rate_clicked - 1].first);
    edited = true;
  }

  // The bit depth.
  y = rate_row + 32.0f;
  draw_text(draw, caption, ImVec2(left, y), c.muted, i18n::translate("位深"));
  constexpr std::array<std::uint16_t, 3> kDepths{16, 24, 32};
  std::vector<ChipChoice> depths{{i18n::translate("跟随源"), !working.bit_depth}};
  for (std::uint16_t bits : kDepths) depths.push_back({std::to_string(bits), working.bit_depth == bits});
  const auto [depth_clicked, depth_row] = draw_chip_rows("daw-depth", depths, ImVec2(left, y + 18.0f), 52.0f, 58.0f, button_look);
  if (depth_clicked) {
    // The same shift as for the rates: chip 0 clears the depth, and chip 1 gives 16.
    working.bit_depth = *depth_clicked == 0 ? std::nullopt : std::optional<std::uint16_t>(kDepths[*depth_clicked - 1]);
    edited = true;
  }

  // The transfer folder.
  y = depth_row + 32.0f;
  draw_text(draw, caption, ImVec2(left, y), c.muted, i18n::translate("传输路径"));
  y += 18.0f;
  const std::string path_text =
      app::daw_path_box_text(v.selected_id, v.selected_label, v.settings, v.drag_directory, v.detection);
  // Not clickable; the box is sensed only for its tooltip, which gives the whole path where the
  // drawn one may be cut short.
  widgets::Response box = sense("daw-path-box", ImVec2(left, y), ImVec2(kContentWidth, 22.0f), false);
  widgets::tooltip(box, path_text);
  draw.AddRectFilled(box.min, box.max, widgets::to_imgui(theme::scale_channels(c.button_border, 0.25f)), 5.0f);
  // A connected detection colours both the dot and the path with the button border; without one
  // they use the popup's text colour.
  const bool connected = v.detection && v.detection->connected;
  const Color32 path_colour = connected ? c.button_border : c.text;
  const float middle = y + 11.0f;
  draw.AddCircleFilled(ImVec2(left + 10.0f, middle), 3.5f, widgets::to_imgui(path_colour));
  const Face path_face = face(style::FontWeight::Regular, 11.0f);
  // The text starts 20 in, past the dot, so taking off 26 leaves 6 free at the right end.
  draw_text_centred_y(draw, path_face, left + 20.0f, middle, path_colour,
                      widgets::truncate_to_width(path_face.font, path_face.size, path_text, kContentWidth - 26.0f));

  y += 28.0f;
  // Read before the clear chip can change the copy, so on the frame of that click both chips are
  // still drawn as they were.
  const bool manual = working.resolved_transfer_path().has_value();
  const std::string pick_label = i18n::translate("指定路径");
  const float pick_width = label_fitted_width(button_look, pick_label, 72.0f);
  auto pick = chip("daw-pick-folder", ImVec2(left, y), ImVec2(pick_width, 22.0f), button_look, manual, pick_label,
                   kSettingChipTextSize);
  widgets::tooltip(pick, i18n::translate("手动指定当前工程或传输文件夹。有指定就优先传到这里，没有再用自动探测的工程目录，"
                                         "再没有才用 Transfer。"));
  // Choosing a folder is a request of its own and does not touch the copied settings; without a
  // backend the click does nothing.
  if (pick.clicked && v.has_backend) queue.push(rq::PlayerRequest(rq::PickDawTransferFolder{}));
  if (manual) {
    const std::string clear_label = i18n::translate("清除");
    if (chip("daw-clear-folder", ImVec2(left + pick_width + 6.0f, y),
             ImVec2(label_fitted_width(button_look, clear_label, 44.0f), 22.0f), button_look, false, clear_label,
             kSettingChipTextSize)
            .clicked) {
      working.transfer_path.reset();
      edited = true;
    }
  }
  // Sent only on a frame with an edit; without the flag an open popup would queue the settings
  // every frame. The copy is moved out, so this has to stay its last use.
  if (edited) queue.push(rq::PlayerRequest(rq::EditDawExportSettings{std::move(working)}));
}

// The popup above the button; its rectangle, and whether a target was chosen.
std::pair<ImRect, bool> draw_popup(const app::DawSendView& v, const StripStyles& st, ImVec2 button_min,
                                   rq::RequestQueue& queue) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  const float left =
      app::daw_popup_left(button_min.x, kDawPopupWidth, screen->Pos.x, screen->Pos.x + screen->Size.x);
  // The popup hangs above the button, its bottom edge 6 pixels over the button's top.
  const ImVec2 origin(left, button_min.y - 6.0f - kDawPopupHeight);
  const ImRect rect(origin, ImVec2(origin.x + kDawPopupWidth, origin.y + kDawPopupHeight));
  ImGui::SetNextWindowPos(origin);
  ImGui::SetNextWindowSize(ImVec2(kDawPopupWidth, kDawPopupHeight));
  // Padding and border are zero because everything inside is placed by screen position and the
  // frame is painted by hand.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoScrollWithMouse;
  bool chose = false;
  const bool shown = ImGui::Begin("daw-menu", nullptr, flags);
  // The window took its padding as it began; its rows' tooltips keep the toolkit's own.
  ImGui::PopStyleVar(2);
  if (shown) {
    // Above the panels it opens over, whichever of them has the focus.
    widgets::bring_current_window_to_display_front();
    const PopupColours c{v.popup_background, v.popup_text, v.popup_border, theme::scale_channels(v.popup_text, 0.55f),
                         st.border};
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    draw.AddRectFilled(rect.Min, rect.Max, widgets::to_imgui(c.background), 10.0f);
    draw.AddRect(rect.Min, rect.Max, widgets::to_imgui(c.border), 10.0f, 0, 1.0f);
    draw.AddRectFilled(ImVec2(origin.x + kDawListWidth, origin.y + 8.0f),
                       ImVec2(origin.x + kDawListWidth + 1.0f, rect.Max.y - 8.0f),
                       widgets::to_imgui(theme::scale_channels(c.border, 0.6f)));
    // The column below is still drawn from this frame's view, so after a choice it shows the
    // former target until a new view arrives.
    if (auto chosen = draw_target_rows(v, st, c, origin)) {
      chose = true;
      queue.push(rq::PlayerRequest(std::move(*chosen)));
    }
    draw_settings_column(v, st, c, origin, queue);
  }
  // ImGui needs End after every Begin, even one that returned false, so it stands outside the
  // test.
  ImGui::End();
  return {rect, chose};
}

// True on the frame in which any mouse button goes up. Releases are what count because ImGui's
// buttons, the arrow among them, also report their click on release.
bool pointer_released() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
    if (ImGui::IsMouseReleased(b)) return true;
  }
  return false;
}

}  // namespace

float draw_daw_send_strip(const style::StyleCtx& ctx, const app::DawSendView& view, float right, float centre_y,
                          rq::RequestQueue& queue) {
  const StripStyles st{ctx.resolve(ComponentClass::PlayerDawBtn), ctx.resolve(ComponentClass::PlayerImportToText),
                       ctx.resolve(ComponentClass::PlayerButton).stroke_color};
  const Face f = face(st.button.font_weight, st.button.font_size);
  const float width = app::daw_send_button_width(text_width(f, view.selected_label));
  // The button's right edge is fixed and it grows to the left: with right 800, width 120 and
  // centre 400 its corner is at 680, 388.
  const ImVec2 button_min(right - width, centre_y - kButtonHeight * 0.5f);
  const auto [send, arrow] = draw_target_button(ctx, view, st, button_min, width);

  // Six pixels of gap and 42 for the caption, so a button starting at 680 puts the caption at 632;
  // the track chips go on leftwards from there.
  float x = button_min.x - 6.0f - 42.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, centre_y - 12.0f));
  widgets::styled_label_sized(st.tag, {i18n::translate("导入到"), st.tag.text_color, st.tag.font_size, st.tag.font_weight},
                              ImVec2(42.0f, 24.0f));
  // Reads the rectangle of the last item, so it has to follow the caption before the chips are
  // drawn.
  record(ctx, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ComponentClass::PlayerImportToText);
  x = draw_track_choices(ctx, view, st, x, centre_y, queue);

  if (view.menu_open) {
    const auto [rect, chose] = draw_popup(view, st, button_min, queue);
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // A pointer with no valid position, as when it has left the window, counts as outside.
    const bool outside = !ImGui::IsMousePosValid(&pointer) || !rect.Contains(pointer);
    // Escape closes it too, unless it ends an edit in one of its fields first.
    const bool escaped =
        !ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // The arrow is left out because its own click queues a toggle below, and a close beside it in
    // the same frame could undo it. Escape works wherever the pointer is; a target chosen this
    // frame suppresses the close in either case.
    if (!chose && ((pointer_released() && !arrow.hovered && outside) || escaped)) {
      queue.push(rq::PlayerRequest(rq::CloseDawMenu{}));
    }
  }
  if (send.clicked) queue.push(rq::PlayerRequest(rq::SendToDaw{}));
  if (arrow.clicked) queue.push(rq::PlayerRequest(rq::ToggleDawMenu{}));
  // The left edge reached by the chips or the picker, less 8 pixels of space for whatever is
  // placed further left.
  return x - 8.0f;
}

}  // namespace quillmar::views::player
