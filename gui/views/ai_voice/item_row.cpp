// One AI voice item as a row: the reference pane, the engine's second pane, the target
// text with its generate button, the output pane, the action column and the status strip.
#include <algorithm>
#include <cmath>

#include <imgui_stdlib.h>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/views/ai_voice/ai_voice_view.h"
#include "gui/views/ai_voice/fixed_button.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::ai_voice {

namespace w = quillmar::widgets;
namespace rq = quillmar::ai_voice::request;
using theme::Color32;

namespace {

// draw_editable_pane has the same four values written out as a literal, so change both together,
// or the text panes in the second column stop matching the emotion panes drawn from here.
constexpr Color32 kSecondAccent{43, 113, 154, 255};
constexpr Color32 kOutputAccent{65, 107, 140, 255};

struct RowLayout {
  ImRect reference, second, target, output, actions, strip;
};

// Splits the row by share: the four panes take 1, 0.7, 0.7 and 1 units, 3.4 in all, and 82 is set
// aside for the 34-wide action column plus four gaps of 12. A row 1000 wide leaves 918, so a unit
// is 270, the panes are 270, 189, 189 and 270 wide, and the actions run from 966 to 1000, flush
// with the row's end.
RowLayout row_layout(ImRect row) {
  const float w = row.GetWidth() - 82;
  const float unit = w / 3.4f;
  const float gap = 12;
  float x = row.Min.x;
  const auto take = [&](float width) {
    const ImRect r(x, row.Min.y, x + width, row.Min.y + kPaneHeight);
    x += width + gap;
    return r;
  };
  RowLayout l;
  l.reference = take(unit);
  l.second = take(0.7f * unit);
  l.target = take(0.7f * unit);
  l.output = take(unit);
  l.actions = take(34);
  // The strip spans the whole row and is 22 high, starting 6 below the panes. Its lower edge at
  // kPaneHeight + 28 is the same 28 that kRowGapUnderStrip subtracts, so the two must change
  // together.
  l.strip = ImRect(row.Min.x, row.Min.y + kPaneHeight + 6, row.Max.x, row.Min.y + kPaneHeight + 28);
  return l;
}

bool voxcpm_row(const av::AiVoiceState& s) { return s.model_label == av::kLabelVoxcpm || s.model_label == av::kLabelVoxcpmMps; }
bool indextts2_row(const av::AiVoiceState& s) { return s.model_label == av::kLabelIndexTts2; }

// Lays out eight sliders in two columns of four, filled downwards, with the weight slider across
// both columns below. The sliders write into local copies, because the item is const here, and one
// EditEmotion with all eight values and the weight is queued if at least one moved, so the request
// carries a complete set and not a single changed value.
void emotion_grid(const AiVoiceView& view, ImRect pane, float top, std::size_t index, const av::AiVoiceItem& item,
                  std::vector<av::AiVoiceRequest>& requests) {
  const float left = pane.Min.x + 10 + 8;
  const float content_w = pane.GetWidth() - 20;
  const float col_w = std::max((content_w - 16 - 10) / 2, 48.0f);
  const float h = pane.Max.y - top - 25;
  // The 6 stands for the three gaps of 2 between four rows. With h at 60 a row is (60 - 6) / 4 =
  // 13.5 high. The clamp keeps it between 12 and 16, both above the height of 8 under which
  // paint_compact_slider draws nothing.
  const float row_h = std::clamp((std::max(h, 48.0f) - 6) / 4, 12.0f, 16.0f);
  auto vector = item.emotion_vector;
  float weight = item.emotion_weight;
  bool changed = false;
  for (std::size_t i = 0; i < 8; ++i) {
    const float x = left + (i < 4 ? 0.0f : col_w + 10);
    const float y = top + static_cast<float>(i % 4) * (row_h + 2);
    // The |= matters: paint_compact_slider both draws and reads input, so each slider has to be
    // called even after an earlier one reported a change. A short-circuiting || would leave the
    // rest undrawn for that frame.
    changed |= paint_compact_slider(view, ImRect(x, y, x + col_w, y + row_h), index, i, av::EMOTION_NAMES[i], 30,
                                    vector[i], false);
  }
  const float wy = top + 4 * (row_h + 2) + 3;
  changed |= paint_compact_slider(view, ImRect(left, wy, left + 2 * col_w + 10, wy + row_h), index, 8, "情感权重", 52,
                                  weight, true);
  if (changed) requests.push_back(rq::EditEmotion{index, vector, weight});
}

// The second pane by engine and mode; the emotion drop zone when it has one.
std::optional<ImRect> second_pane(const AiVoiceView& view, ImRect pane, std::size_t index,
                                  std::vector<av::AiVoiceRequest>& requests) {
  const auto& state = *view.state;
  const auto& item = state.items[index];
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const bool idx = indextts2_row(state);
  // Shared by the text variants below. Whether the text shown came from control_text or
  // prompt_text, the edit goes out as the same EditSecondText with the row and the new words, so
  // the request itself does not tell which field was edited.
  const auto text_pane = [&](std::string_view title, const std::string& text, std::string_view hint, bool presets,
                             std::string_view id) {
    if (auto edited = draw_editable_pane(view, pane, i18n::translate(title), text, i18n::translate(hint), presets, id, index)) {
      requests.push_back(rq::EditSecondText{index, std::move(*edited)});
    }
  };
  if (idx && state.emotion_mode == 0) {
    const float top = pane_frame(draw, pane, "02", i18n::translate("跟随音色"), kSecondAccent, view.style);
    const ImRect box(pane.Min.x + 10, top, pane.Max.x - 10, pane.Max.y - 10);
    w::paint_style_fill(draw, box.Min, box.Max, view.style[AvClass::RefZone]);
    const std::string label = i18n::translate("情感跟随音色参考");
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    draw.AddText(ImVec2(box.GetCenter().x - size.x / 2, box.GetCenter().y - size.y / 2),
                 w::to_imgui(view.style[AvClass::BodyText].text_color), label.c_str());
    return std::nullopt;
  }
  if (idx && state.emotion_mode == 1) {
    RefPaneArgs args{"02", i18n::translate("情感参考"), i18n::translate("拖放情感参考音频"),
                     i18n::translate("建议使用3-10秒参考音频"), "av-emo", &item.emotion_path, &item.emotion_waveform,
                     index < view.pending.size() && view.pending[index].emotion_waveform,
                     mini_playback(view, index, av::AiVoicePane::emotion, item.emotion_path, item.emotion_waveform),
                     std::nullopt, kSecondAccent};
    auto response = draw_ref_pane(view, pane, index, args);
    if (response.action.drag && !item.emotion_path.empty()) requests.push_back(rq::DragOut{index, av::AiVoicePane::emotion});
    if (response.action.seek || response.action.toggle) {
      requests.push_back(rq::MiniAudio{index, av::AiVoicePane::emotion, response.action.seek, response.action.toggle});
    }
    return response.zone;
  }
  if (idx && state.emotion_mode == 2) {
    const float top = pane_frame(draw, pane, "02", i18n::translate("情感向量"), kSecondAccent, view.style);
    emotion_grid(view, pane, top, index, item, requests);
    return std::nullopt;
  }
  if (idx) {
    text_pane("情感文字", item.control_text, "实验性：输入情感描述，例如：语气开心、自然", false, "av-emo-text");
  } else if (voxcpm_row(state) && state.voxcpm_mode == 2) {
    text_pane("声音描述", item.control_text, "描述性别、年龄、语气、情绪、语速等…", false, "av-control");
  } else if (voxcpm_row(state) && state.voxcpm_mode == 1) {
    text_pane("情绪描述", item.control_text, "选择预设或手动输入情绪、语速、风格描述…", true, "av-control");
  } else {
    text_pane("校对文本", item.prompt_text, item.transcribing ? "正在识别…" : "参考音频转写文本，可手动校对…", false,
              "av-prompt");
  }
  return std::nullopt;
}

// One generation at a time for the entire list: generating_item belongs to the state and not to a
// row, so a running job disables the button in every row, while a pending import or an over-long
// target text blocks just its own row.
bool generate_disabled(const AiVoiceView& view, std::size_t index) {
  const auto& state = *view.state;
  const bool importing = index < view.pending.size() && view.pending[index].import;
  return importing || state.generating_item.has_value() || av::target_text_exceeds_limit(state.items[index].target_text);
}

// The state is read-only here, so typing changes a local copy and the new text leaves as an
// EditTarget request. The generate button is drawn after the editor, in the 42 kept free at the
// bottom: 26 for the button, 10 for the margin and 6 of space above it.
void target_pane(const AiVoiceView& view, ImRect pane, std::size_t index, std::vector<av::AiVoiceRequest>& requests) {
  const auto& item = view.state->items[index];
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float top = pane_frame(draw, pane, "03", i18n::translate("目标文本"), view.highlight, view.style);
  const ImRect area(pane.Min.x + 10, top, pane.Max.x - 10, pane.Max.y - 42);
  ImGui::PushID("av-target");
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x + 4, area.Min.y + 4));
  std::string text = item.target_text;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  const bool edited = ImGui::InputTextMultiline("##target", &text,
                                                widgets::at_least_one_pixel(ImVec2(area.GetWidth() - 8, area.GetHeight() - 8)));
  ImGui::PopStyleColor();
  if (text.empty() && !ImGui::IsItemActive()) {
    draw.AddText(ImVec2(area.Min.x + 8, area.Min.y + 8), w::to_imgui(scaled(view.style[AvClass::TextInput].text_color, 50)),
                 i18n::translate("输入要生成的对白或旁白…").c_str());
  }
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  if (edited && !view.inspecting) requests.push_back(rq::EditTarget{index, text});
  ImGui::PopID();
  ImGui::PopID();
  const ImVec2 b0(pane.Max.x - 10 - 58, pane.Max.y - 10 - 26);
  ImGui::SetCursorScreenPos(b0);
  ImGui::PushID("av-gen");
  ImGui::PushID(static_cast<int>(index));
  const bool clicked = fixed_button(item.generating ? i18n::translate("生成中") : i18n::translate("生成"), ImVec2(58, 26),
                                    view.style[AvClass::GenerateBtn], false, !generate_disabled(view, index));
  te_hit_last_item(view, AvClass::GenerateBtn);
  ImGui::PopID();
  ImGui::PopID();
  if (clicked && !view.inspecting) requests.push_back(rq::Generate{index});
}

void output_pane(const AiVoiceView& view, ImRect pane, std::size_t index, std::vector<av::AiVoiceRequest>& requests) {
  const auto& item = view.state->items[index];
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const std::string path = item.output_path.value_or("");
  const std::string title = audio_pane_title(path, i18n::translate("输出音频"), pane.Min.x, pane.Max.x,
                                             view.style[AvClass::PaneTitle].font_size);
  const float top = pane_frame(draw, pane, "04", title, kOutputAccent, view.style);
  ImGui::PushID("av-output-title");
  ImGui::PushID(static_cast<int>(index));
  // 44 is where pane_frame starts the title: 12 of margin, a badge of 24 and a gap of 8. The width
  // gives up another 10 for the right margin, so the invisible button covers just the title band,
  // where it offers the full path as a tooltip.
  ImGui::SetCursorScreenPos(ImVec2(pane.Min.x + 44, pane.Min.y + 10));
  ImGui::InvisibleButton("t", widgets::at_least_one_pixel(ImVec2(pane.GetWidth() - 54, 24)));
  // The path goes through "%s" because SetTooltip takes a format string, and a file name may
  // contain percent signs.
  if (ImGui::IsItemHovered() && !path.empty()) ImGui::SetTooltip("%s", path.c_str());
  ImGui::PopID();
  ImGui::PopID();
  const ImRect box(pane.Min.x + 10, top, pane.Max.x - 10, pane.Max.y - 10);
  const auto& s = view.style[AvClass::OutputBox];
  w::paint_shadow(draw, box.Min, box.Max, w::normal_shadow(s), s.corner_radius);
  w::paint_style_fill(draw, box.Min, box.Max, s);
  if (s.stroke_width > 0) draw.AddRect(box.Min, box.Max, w::to_imgui(scaled(s.stroke_color, 60)), s.corner_radius, 0, s.stroke_width);
  if (!item.output_path) {
    const std::string waiting = i18n::translate("等待生成…");
    const ImVec2 size = ImGui::CalcTextSize(waiting.c_str());
    draw.AddText(ImVec2(box.GetCenter().x - size.x / 2, box.GetCenter().y - size.y / 2),
                 w::to_imgui(view.style[AvClass::BodyText].text_color), waiting.c_str());
    return;
  }
  const bool loading = index < view.pending.size() && view.pending[index].output_waveform;
  const auto action = draw_audio_content(view, box, "av-output-audio", index, item.output_waveform, loading,
                                         mini_playback(view, index, av::AiVoicePane::output, path, item.output_waveform),
                                         kOutputAccent);
  // No test of view.inspecting is needed here, since draw_audio_content leaves the action empty
  // while inspecting.
  if (action.drag) requests.push_back(rq::DragOut{index, av::AiVoicePane::output});
  if (action.seek || action.toggle) requests.push_back(rq::MiniAudio{index, av::AiVoicePane::output, action.seek, action.toggle});
}

// A disabled button is only dimmed and not put into ImGui's disabled state, so it still reports
// hover and shows its tooltip. For that reason the click has to be masked with enabled at the end.
bool action_button(const AiVoiceView& view, ImVec2 at, std::size_t index, int number, icons::Icon icon, bool enabled,
                   const std::string& tooltip) {
  style::ResolvedStyle s = view.style[AvClass::ActionBtn];
  s.fill = scaled(s.fill, enabled ? 60 : 25);
  s.text_color = scaled(s.text_color, enabled ? 78 : 35);
  ImGui::SetCursorScreenPos(at);
  ImGui::PushID("av-act");
  ImGui::PushID(static_cast<int>(index));
  ImGui::PushID(number);
  const auto response = w::styled_stateful_icon_button_selected(s, icon, false, ImVec2(30, 30));
  te_hit(view, ImRect(response.min, response.max), AvClass::ActionBtn);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  if (response.hovered) ImGui::SetTooltip("%s", tooltip.c_str());
  return enabled && response.clicked && !view.inspecting;
}

// Delete and transfer are blocked in every row while a transfer runs or one item has daw_importing
// set, because the test looks at the whole list. A row that is generating blocks its own two
// buttons and gains a third for cancelling, which stays enabled.
void action_column(const AiVoiceView& view, ImRect column, std::size_t index, std::vector<av::AiVoiceRequest>& requests) {
  const auto& state = *view.state;
  const auto& item = state.items[index];
  const bool transfer = view.transfer_running ||
                        std::any_of(state.items.begin(), state.items.end(), [](const auto& i) { return i.daw_importing; });
  const int count = item.generating ? 3 : 2;
  // Buttons are 30 high with gaps of 8, so two take 68 and three take 106. The column is centred
  // afresh when the third appears, which moves the first two up by 19.
  const float total = static_cast<float>(count) * 30 + static_cast<float>(count - 1) * 8;
  float y = column.Min.y + (kPaneHeight - total) / 2;
  const float x = column.Min.x + 2;
  const bool deletable = !transfer && !item.generating;
  if (action_button(view, ImVec2(x, y), index, 0, icons::Icon::CloseCircle, deletable, i18n::translate("删除这一组"))) {
    requests.push_back(rq::Delete{index});
  }
  y += 38;
  if (action_button(view, ImVec2(x, y), index, 1, icons::Icon::Certificate, deletable && item.output_path.has_value(),
                    i18n::tf("导入到 {}", {view.target_name}))) {
    requests.push_back(rq::Transfer{index});
  }
  y += 38;
  if (item.generating &&
      action_button(view, ImVec2(x, y), index, 2, icons::Icon::Pause, true, i18n::translate("取消生成"))) {
    requests.push_back(rq::Cancel{index});
  }
}

// The message takes the room it needs at the strip's right end (at least kStatusTextMin,
// at most kStatusTextShare of the strip) and the progress track the rest, so an English
// message, often three times as long as its Chinese source, is shown whole. One still too
// long wraps onto a second line in the gap under the strip; the tooltip has it all.
constexpr float kStatusTextMin = 132;
constexpr float kStatusTextShare = 0.7f;
constexpr float kStatusTextGap = 8;
constexpr float kRowGapUnderStrip = kRowHeight - kPaneHeight - 28;

void status_strip(const AiVoiceView& view, ImRect strip, const av::AiVoiceItem& item) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const std::string shown = av::displayed_status(item);
  const std::string line = av::first_status_line(shown);
  const auto& body = view.style[AvClass::BodyText];
  const auto font = w::font_for(body.font_weight, body.font_size * 12.0f / 11.0f);
  ImFont* f = font.font ? font.font : ImGui::GetFont();
  const float px = font.size;
  const float needed = f->CalcTextSizeA(px, FLT_MAX, 0, line.c_str()).x + 4;
  // The minimum is applied last and so wins over the share on a narrow strip. In a strip 1000 wide
  // a message needing 40 gets 132, one needing 300 gets 300 and leaves the track 692, and one
  // needing 900 is held to 700 and wraps.
  const float room = std::max(std::min(needed, strip.GetWidth() * kStatusTextShare), kStatusTextMin);
  const float cy = strip.GetCenter().y;
  const auto& bar = view.style[AvClass::ProgressBar];
  const ImVec2 t0(strip.Min.x, cy - 3.5f), t1(strip.Max.x - room - kStatusTextGap, cy + 3.5f);
  w::paint_shadow(draw, t0, t1, w::normal_shadow(bar), bar.corner_radius);
  draw.AddRectFilled(t0, t1, w::to_imgui(scaled(bar.fill, 35)), bar.corner_radius);
  const float fill = (t1.x - t0.x) * std::clamp(item.progress, 0.0f, 1.0f);
  if (fill > 0) draw.AddRectFilled(t0, ImVec2(t0.x + fill, t1.y), w::to_imgui(bar.fill), bar.corner_radius);
  const float left = t1.x + kStatusTextGap;
  const float height = f->CalcTextSizeA(px, FLT_MAX, room, line.c_str()).y;
  const float bottom = strip.Max.y + kRowGapUnderStrip;
  // Centred on the strip if it fits. A taller block is moved up until its end meets the row's
  // bottom, but no higher than 2 above the strip. That upper limit is applied last, so with too
  // many lines it is the end that gets clipped and the start stays readable.
  const float top = std::max(std::min(cy - height / 2, bottom - height), strip.Min.y - 2);
  draw.PushClipRect(ImVec2(left, strip.Min.y - 2), ImVec2(strip.Max.x, bottom), true);
  draw.AddText(f, px, ImVec2(left, top), w::to_imgui(body.text_color), line.c_str(), nullptr, room);
  draw.PopClipRect();
  if (!shown.empty() && ImGui::IsMouseHoveringRect(ImVec2(left, strip.Min.y), ImVec2(strip.Max.x, bottom))) {
    ImGui::SetTooltip("%s", shown.c_str());
  }
}

}  // namespace

// Draws one row and returns the screen rectangles that serve as its drop zones. Nothing in the
// state changes while drawing: clicks, edits and drags are appended to requests, so all panes of
// the row see the same item throughout the frame.
ItemRowZones draw_item_row(const AiVoiceView& view, ImRect row, std::size_t index, std::vector<av::AiVoiceRequest>& requests) {
  const auto& state = *view.state;
  const auto& item = state.items[index];
  const RowLayout l = row_layout(row);
  ItemRowZones zones;
  // The row and its panes first, so the buttons inside them, recorded later, lie on top.
  te_hit(view, row, AvClass::ItemCard);
  te_hit(view, l.reference, AvClass::RefZone);
  te_hit(view, l.target, AvClass::TextInput);
  te_hit(view, l.output, AvClass::OutputBox);
  te_hit(view, l.strip, AvClass::ProgressBar);
  // In this mode the reference pane gets a fixed message, which makes draw_ref_pane hide a file
  // already set and return no zone, so no reference drop zone is recorded for the row.
  const bool design = voxcpm_row(state) && state.voxcpm_mode == 2;
  RefPaneArgs ref{"01", i18n::translate("参考音频"), i18n::translate("拖放音频到这里"),
                  i18n::translate("建议使用3-10秒参考音频"), "av-ref", &item.reference_path, &item.reference_waveform,
                  index < view.pending.size() && view.pending[index].reference_waveform,
                  mini_playback(view, index, av::AiVoicePane::reference, item.reference_path, item.reference_waveform),
                  design ? std::optional{i18n::translate("声音设计模式无需参考音频")} : std::nullopt, view.highlight};
  const auto response = draw_ref_pane(view, l.reference, index, ref);
  zones.reference = response.zone;
  if (response.action.drag) requests.push_back(rq::DragOut{index, av::AiVoicePane::reference});
  if (response.action.seek || response.action.toggle) {
    requests.push_back(rq::MiniAudio{index, av::AiVoicePane::reference, response.action.seek, response.action.toggle});
  }
  zones.emotion = second_pane(view, l.second, index, requests);
  target_pane(view, l.target, index, requests);
  output_pane(view, l.output, index, requests);
  action_column(view, l.actions, index, requests);
  status_strip(view, l.strip, item);
  return zones;
}

// The cursor must stand at the top of row first when this is called, since rows are placed by
// arithmetic from there: with first at 3, a row height of 200 and a spacing of 8, row 5 starts 2 *
// 208 = 416 below the cursor. The origin is read once before the loop because the widgets inside
// the rows move the cursor.
void draw_visible_rows(const AiVoiceView& view, std::size_t first, std::size_t end, float row_height,
                       std::vector<av::AiVoiceRequest>& requests, av::DropZones& zones) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float pitch = row_height + spacing;
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = ImGui::GetContentRegionAvail().x;
  const float origin = ImGui::GetCursorScreenPos().y;
  for (std::size_t i = first; i < end && i < view.state->items.size(); ++i) {
    const float top = origin + static_cast<float>(i - first) * pitch;
    const ImRect row(left, top, left + width, top + row_height);
    // requests may already hold entries from before this row, so the search for a delete below
    // starts at this mark.
    const std::size_t before = requests.size();
    const auto z = draw_item_row(view, row, i, requests);
    if (z.reference) zones.reference.push_back({i, z.reference->Min.x, z.reference->Min.y, z.reference->Max.x, z.reference->Max.y});
    if (z.emotion) zones.emotion.push_back({i, z.emotion->Min.x, z.emotion->Min.y, z.emotion->Max.x, z.emotion->Max.y});
    // A delete moves the later rows; they are drawn again next frame.
    const bool deleted = std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                     [](const auto& r) { return std::holds_alternative<rq::Delete>(r); });
    if (deleted) break;
  }
}

void draw_empty_items(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests) {
  const auto& title = view.style[AvClass::BrandTitle];
  const auto& body = view.style[AvClass::BodyText];
  const auto title_font = w::font_for(title.font_weight, title.font_size);
  const auto body_font = w::font_for(body.font_weight, body.font_size * 12.0f / 11.0f);
  // AddText on the draw list does not move the layout cursor, so each line is followed by a Dummy
  // of the text's width and height. Without it the second line and the button would be painted
  // over the first.
  const auto line = [](const fonts::ScaledFont& font, Color32 colour, const std::string& text) {
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    ImFont* f = font.font ? font.font : ImGui::GetFont();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    draw.AddText(f, font.size, at, w::to_imgui(colour), text.c_str());
    ImGui::Dummy(ImVec2(f->CalcTextSizeA(font.size, FLT_MAX, 0, text.c_str()).x, font.size + 4));
  };
  line(title_font, title.text_color, i18n::translate("点击下方添加条目，开始生成 AI 语音。"));
  line(body_font, body.text_color, i18n::translate("支持 VoxCPM 声音克隆、声音设计与 IndexTTS2 情感克隆。"));
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::PushID("av-add-item");
  const bool clicked = fixed_button(i18n::translate("＋ 添加条目"), ImVec2(160, 34), view.style[AvClass::GenerateBtn], false, true);
  te_hit_last_item(view, AvClass::GenerateBtn);
  ImGui::PopID();
  if (clicked && !view.inspecting) requests.push_back(rq::AddItem{});
}

}  // namespace quillmar::views::ai_voice
