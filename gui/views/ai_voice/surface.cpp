// The AI voice window's surface: background, title with the engine status tooltip, the
// engine row (picker and mode segments) and the virtualised list of item rows.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/views/ai_voice/ai_voice_view.h"
#include "gui/views/ai_voice/fixed_button.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::ai_voice {

namespace w = quillmar::widgets;
namespace rq = quillmar::ai_voice::request;

namespace {

// True while an item is generating, the engine is busy or at least one item is being transcribed.
// draw_engine_row greys out the picker and the segments with it, and draw_header_actions holds
// back the engine button with it, so a new kind of running work added here reaches both. An empty
// item list leaves only the first two tests.
bool engine_row_disabled(const AiVoiceView& view) {
  const auto& s = *view.state;
  return s.generating_item.has_value() || view.engine_busy ||
         std::any_of(s.items.begin(), s.items.end(), [](const av::AiVoiceItem& i) { return i.transcribing; });
}

// The title goes straight into the draw list and so is no ImGui item that could be hovered. The
// invisible button laid over it supplies the hover test and the rectangle for te_hit_last_item;
// its size is fixed and does not follow the length of the translated title.
void draw_title(const AiVoiceView& view, ImRect area) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const auto& s = view.style[AvClass::BrandTitle];
  const auto font = w::font_for(s.font_weight, s.font_size);
  ImFont* f = font.font ? font.font : ImGui::GetFont();
  const float cy = area.Min.y + kHeaderHeight / 2;
  const std::string title = i18n::translate("AI语音");
  draw.AddText(f, font.size, ImVec2(area.Min.x + 24, cy - font.size / 2), w::to_imgui(s.text_color), title.c_str());
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x + 24, cy - 20));
  ImGui::InvisibleButton("av-engine-status", ImVec2(120, 40));
  te_hit_last_item(view, AvClass::BrandTitle);
  const std::string& status = view.state->engine_status_text;
  // The status goes through "%s" so that a percent sign in it is not read as a format. A status of
  // nothing but white space shows no tooltip.
  if (ImGui::IsItemHovered() && !text::trim_unicode_white_space(status).empty()) ImGui::SetTooltip("%s", status.c_str());
}

// The options, their tooltips and the picked index all share one order: result.picked is used as
// an index into options. A current value that matches no option leaves selected empty.
void draw_engine_picker(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests) {
  const auto options = av::engine_picker_options(view.platform);
  std::vector<std::string> tooltips;
  for (const auto& o : options) tooltips.push_back(av::engine_description(o));
  const std::string value = av::engine_picker_value(view.state->model_label);
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == value) selected = i;
  }
  w::DropdownArgs args{value, 142, options, selected, view.style[AvClass::ModelDropdown], {}, tooltips};
  const ImGuiID id = w::dropdown_id(std::string_view{"av-model"});
  // The popup id must come from the same dropdown id that is passed to the dropdown below. The
  // popup is opened ahead of that call, so it is already open when the dropdown runs in this
  // frame.
  if (view.open_engine_picker) ImGui::OpenPopupEx(w::dropdown_popup_id(id));
  const auto result = w::database_dropdown_impl(id, args);
  te_hit(view, ImRect(result.response.min, result.response.max), AvClass::ModelDropdown);
  // The tooltip about the current engine is held back while the dropdown's own popup is open.
  if (result.response.hovered && !ImGui::IsPopupOpen(w::dropdown_popup_id(w::dropdown_id(std::string_view{"av-model"})), 0)) {
    ImGui::SetTooltip("%s", av::current_engine_description(view.state->model_label).c_str());
  }
  if (result.picked && !view.inspecting) requests.push_back(rq::ChooseEngine{options[*result.picked]});
}

// The position of a label in its array is also the mode number that is compared and sent, so the
// arrays may not be reordered freely. With the IndexTTS2 label, the third segment "情感向量" sends
// SetEmotionMode{2}; with another model the third is "声音设计" and sends SetVoxcpmMode{2}. A stored
// mode beyond the last index leaves no segment marked as chosen.
void draw_mode_segments(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests) {
  const auto& state = *view.state;
  const bool idx = state.model_label == av::kLabelIndexTts2;
  static constexpr std::array<std::string_view, 4> kEmotion{"跟随音色", "情感参考", "情感向量", "情感文字"};
  static constexpr std::array<std::string_view, 3> kVoxcpm{"极致克隆", "可控克隆", "声音设计"};
  const std::size_t count = idx ? kEmotion.size() : kVoxcpm.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Called before the first segment too, which puts that one 8 pixels to the right of the
    // picker. The picker must therefore be the item drawn just before this loop.
    ImGui::SameLine(0, 8);
    const std::string label = i18n::translate(idx ? kEmotion[i] : kVoxcpm[i]);
    const bool chosen = (idx ? state.emotion_mode : state.voxcpm_mode) == i;
    ImGui::PushID(static_cast<int>(i));
    // The width follows the translated text: a label 56 pixels wide makes a button of 84.
    const float width = ImGui::CalcTextSize(label.c_str()).x + 28;
    const bool clicked = fixed_button(label, ImVec2(width, 28), view.style[AvClass::Segment], chosen, true);
    te_hit_last_item(view, AvClass::Segment);
    ImGui::PopID();
    // While inspecting, the segment has already been recorded for the hit test, but its click
    // changes no mode.
    if (!clicked || view.inspecting) continue;
    if (idx) {
      requests.push_back(rq::SetEmotionMode{static_cast<std::uint32_t>(i)});
    } else {
      requests.push_back(rq::SetVoxcpmMode{static_cast<std::uint32_t>(i)});
    }
  }
}

void draw_engine_row(const AiVoiceView& view, ImRect area, std::vector<av::AiVoiceRequest>& requests) {
  const float top = area.Min.y + (kHeaderHeight - 28) / 2;
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x + 130, top));
  // The answer is kept in a local so that BeginDisabled and EndDisabled stay paired by the same
  // value.
  const bool disabled = engine_row_disabled(view);
  if (disabled) ImGui::BeginDisabled();
  ImGui::BeginGroup();
  draw_engine_picker(view, requests);
  draw_mode_segments(view, requests);
  ImGui::EndGroup();
  if (disabled) ImGui::EndDisabled();
}

// The header's right end: the engine's start or stop and the two folders, with the last
// answer of any of them under the buttons.
void draw_header_actions(const AiVoiceView& view, ImRect area, std::vector<av::AiVoiceRequest>& requests) {
  const auto& style = view.style[AvClass::ActionBtn];
  const bool running = view.engine_running;
  const std::array<std::string, 3> labels{i18n::translate(running ? "停止引擎" : "启动引擎"),
                                          i18n::translate("参考音频目录"), i18n::translate("生成音频目录")};
  const auto font = w::font_for(style.font_weight, style.font_size);
  ImFont* measure = font.font ? font.font : ImGui::GetFont();
  // The row is aligned to the right, so every width must be known before the first button is
  // placed. Widths of 80, 110 and 110 give a total of 80 + 118 + 118 = 316; the row starts 340
  // pixels left of the area's right edge and its last button ends 24 pixels short of it.
  std::array<float, 3> widths{};
  float total = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    widths[i] = measure->CalcTextSizeA(font.size, FLT_MAX, 0, labels[i].c_str()).x + 24;
    total += widths[i] + (i == 0 ? 0.0f : 8.0f);
  }
  const float top = area.Min.y + (kHeaderHeight - 28) / 2;
  float x = area.Max.x - 24 - total;
  // A stop would also end the running generation: the engine waits while anything runs.
  const bool engine_enabled = !engine_row_disabled(view);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    // The ids run from 100 to 102, clear of the 0 to 3 that the mode segments push in the same
    // window.
    ImGui::PushID(static_cast<int>(i) + 100);
    // Only the first button waits for running work; the two folders can be opened during a
    // generation.
    const bool enabled = i != 0 || engine_enabled;
    const bool clicked = fixed_button(labels[i], ImVec2(widths[i], 28), style, false, enabled);
    te_hit_last_item(view, AvClass::ActionBtn);
    ImGui::PopID();
    x += widths[i] + 8;
    if (!clicked || view.inspecting || !enabled) continue;
    if (i == 0) {
      // The request asks for the opposite of the present state, in step with the label: a running
      // engine shows "停止引擎" and sends false.
      requests.push_back(rq::EngineAction{!running});
    } else {
      requests.push_back(rq::OpenFolder{i == 1 ? "reference" : "output"});
    }
  }
  const std::string& notice = view.state->engine_notice;
  if (text::trim_unicode_white_space(notice).empty()) return;
  const auto& body = view.style[AvClass::BodyText];
  const float size = 12;
  ImFont* notice_font = ImGui::GetFont();
  const float width = notice_font->CalcTextSizeA(size, FLT_MAX, 0, notice.c_str()).x;
  // The notice ends at the buttons' right edge and starts 3 pixels below them (28 + 3). It is one
  // unwrapped line, so a longer text grows to the left.
  ImGui::GetWindowDrawList()->AddText(notice_font, size, ImVec2(area.Max.x - 24 - width, top + 31),
                                      w::to_imgui(body.text_color), notice.c_str());
}

// The card is 180 pixels high and at most 680 wide, centred in the list area. A list 600 wide
// gives a card of 552, which leaves 24 on each side.
void draw_empty_card(const AiVoiceView& view, ImRect list, std::vector<av::AiVoiceRequest>& requests) {
  const float width = std::min(680.0f, list.GetWidth() - 48);
  const ImVec2 c = list.GetCenter();
  const ImRect card(c.x - width / 2, c.y - 90, c.x + width / 2, c.y + 90);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const auto& s = view.style[AvClass::ItemCard];
  // The draw list paints in call order, so the shadow has to come before the fill that covers its
  // middle.
  w::paint_shadow(draw, card.Min, card.Max, w::normal_shadow(s), s.corner_radius);
  w::paint_style_fill(draw, card.Min, card.Max, s);
  te_hit(view, card, AvClass::ItemCard);
  ImGui::SetCursorScreenPos(ImVec2(card.Min.x + 24, card.Min.y + 24));
  ImGui::BeginGroup();
  draw_empty_items(view, requests);
  ImGui::EndGroup();
}

// Only the rows near the visible part are drawn; a Dummy at the end stands for the height of the
// whole list, so the scrollbar behaves as if all of them were there. Rows must keep the one fixed
// height for this arithmetic to hold.
void draw_item_list(const AiVoiceView& view, ImRect list, std::vector<av::AiVoiceRequest>& requests, av::DropZones& zones) {
  const std::size_t count = view.state->items.size();
  ImGui::SetCursorScreenPos(ImVec2(list.Min.x + 24, list.Min.y));
  // ImGui reads a zero or negative child size as relative to the space left, so the size passes
  // through at_least_one_pixel first.
  ImGui::BeginChild("ai-voice-items", widgets::at_least_one_pixel(ImVec2(list.GetWidth() - 48, list.GetHeight() - 12)), false);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float pitch = kRowHeight + spacing;
  const float scroll = ImGui::GetScrollY();
  const float visible = ImGui::GetWindowHeight();
  // With a pitch of 100, a scroll of 250 and a visible height of 400, first is 2 and end is 7 + 1
  // = 8, capped at the item count. Rounding down and up keeps the rows that are cut by an edge.
  const auto first = static_cast<std::size_t>(std::floor(scroll / pitch));
  const auto end = std::min(count, static_cast<std::size_t>(std::ceil((scroll + visible) / pitch)) + 1);
  // The cursor's screen position already includes the scroll offset, so adding first times the
  // pitch lands on the first drawn row.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(first) * pitch));
  draw_visible_rows(view, first, end, kRowHeight, requests, zones);
  // The content height of every row, drawn or not.
  ImGui::SetCursorScreenPos(origin);
  // The last row has no gap after it: 10 rows at a pitch of 100 with a spacing of 8 take 992
  // pixels.
  ImGui::Dummy(widgets::at_least_one_pixel(ImVec2(1, static_cast<float>(count) * pitch - spacing)));
  ImGui::EndChild();
}

// Needs the zones of the current frame, so it runs after the list is drawn. The foreground draw
// list puts the marks above the rows and outside the clipping of the list's child window.
void highlight_hover(const AiVoiceView& view, const av::DropZones& zones) {
  if (!view.files_hovering) return;
  const av::DropHover target = av::drop_hover(zones, view.drag_pointer, *view.state);
  ImDrawList& draw = *ImGui::GetForegroundDrawList();
  const float radius = view.style[AvClass::RefZone].corner_radius;
  for (const auto& z : zones.emotion) {
    if (target.emotion != z.item) continue;
    draw.AddRectFilled(ImVec2(z.x0, z.y0), ImVec2(z.x1, z.y1), w::to_imgui(theme::Color32{5, 14, 18, 31}), radius);
    draw.AddRect(ImVec2(z.x0, z.y0), ImVec2(z.x1, z.y1), IM_COL32(43, 113, 154, 255), radius, 0, 2.0f);
  }
  for (const auto& z : zones.reference) {
    if (target.reference != z.item) continue;
    draw.AddRectFilled(ImVec2(z.x0, z.y0), ImVec2(z.x1, z.y1), w::to_imgui(scaled(view.highlight, 12)), radius);
    draw.AddRect(ImVec2(z.x0, z.y0), ImVec2(z.x1, z.y1), w::to_imgui(view.highlight), radius, 0, 2.0f);
  }
}

}  // namespace

// Records a rectangle under the page class that belongs to the component. The controls above call
// it whether or not they are enabled.
void te_hit(const AiVoiceView& view, const ImRect& rect, AvClass component) {
  using style::ComponentClass;
  // Indexed by the numeric value of AvClass, so the entries must keep that enum's order, and a
  // component's value must stay below 16. Index 4, for instance, is AiVoiceSegment. An empty entry
  // means the component has no page class and is not recorded.
  static constexpr std::array<std::optional<ComponentClass>, 16> kPageClasses{
      ComponentClass::AiVoiceWindowBg, ComponentClass::AiVoiceBrandTitle, ComponentClass::AiVoiceModelDropdown,
      std::nullopt,                    ComponentClass::AiVoiceSegment,    ComponentClass::AiVoiceItemCard,
      ComponentClass::AiVoiceStageBadge, ComponentClass::AiVoicePaneTitle, ComponentClass::AiVoiceRefZone,
      ComponentClass::AiVoiceTextInput, ComponentClass::AiVoiceOutputBox, ComponentClass::AiVoiceGenerateBtn,
      ComponentClass::AiVoiceProgressBar, ComponentClass::AiVoiceActionBtn, ComponentClass::AiVoiceBodyText,
      std::nullopt};
  const auto& page_class = kPageClasses[static_cast<std::size_t>(component)];
  if (!page_class) return;
  view.style_ctx.record({rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}, *page_class);
}

// Reads the rectangle of the item submitted last, so it must directly follow the item it is meant
// for.
void te_hit_last_item(const AiVoiceView& view, AvClass component) {
  te_hit(view, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), component);
}

// Paints from back to front: background, header, then the list or the empty card, and the drop
// highlight last. Requests are appended to what the caller passed in. The returned zones are in
// screen coordinates and stay empty when there are no items.
av::DropZones draw_surface(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests, bool own_window) {
  (void)own_window;
  av::DropZones zones;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect area(min, ImVec2(min.x + avail.x, min.y + avail.y));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  w::paint_style_fill(draw, area.Min, area.Max, view.style[AvClass::WindowBg]);
  te_hit(view, area, AvClass::WindowBg);
  draw_title(view, area);
  draw_engine_row(view, area, requests);
  draw_header_actions(view, area, requests);
  const ImRect list(area.Min.x, area.Min.y + kHeaderHeight, area.Max.x, area.Max.y);
  if (view.state->items.empty()) {
    draw_empty_card(view, list, requests);
  } else {
    draw_item_list(view, list, requests, zones);
  }
  highlight_hover(view, zones);
  return zones;
}

av::DropZones draw_ai_voice_window(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests, bool& close) {
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(kWindowMinWidth, kWindowMinHeight), ImVec2(FLT_MAX, FLT_MAX));
  bool open = true;
  // ImGui takes the window's identity from the part after "###", so a title in another language
  // still means the same window with its size and position.
  const std::string title = i18n::translate("AI 语音 - Quillmar") + "###quillmar-aivoice-window";
  // Without padding the surface reaches the window's edges. Begin reads the value, so it is popped
  // at once and does not spread to windows opened inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool shown = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  if (shown && widgets::escape_closes_current_window()) open = false;
  av::DropZones zones;
  // A window closed in this frame, or one whose contents are not shown, draws no surface and
  // returns empty zones. End is still called, as ImGui requires for every Begin.
  if (shown && open) zones = draw_surface(view, requests, true);
  ImGui::End();
  close = !open;
  return zones;
}

}  // namespace quillmar::views::ai_voice
