// The building blocks of an AI voice row: the framed pane, the audio drop pane with its
// mini player, the text pane with its presets, and the compact slider of the emotion grid.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/results_list.h"
#include "gui/views/ai_voice/ai_voice_view.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::ai_voice {

namespace w = quillmar::widgets;
using theme::Color32;

namespace {

ImU32 col(Color32 c) { return w::to_imgui(c); }

// Callers write the factor as a fraction of 11: with a body size of 11, 10.5 / 11 gives 10.5, and
// a larger body size scales the small print along with it.
fonts::ScaledFont font_of(const style::ResolvedStyle& s, float factor = 1.0f) {
  return w::font_for(s.font_weight, s.font_size * factor);
}

void text_centred(ImDrawList& draw, const fonts::ScaledFont& font, ImVec2 centre, Color32 colour, std::string_view text) {
  ImFont* f = font.font ? font.font : ImGui::GetFont();
  const ImVec2 size = f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  draw.AddText(f, font.size, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), col(colour), text.data(),
               text.data() + text.size());
}

void text_at(ImDrawList& draw, const fonts::ScaledFont& font, ImVec2 pos, Color32 colour, std::string_view text) {
  ImFont* f = font.font ? font.font : ImGui::GetFont();
  draw.AddText(f, font.size, pos, col(colour), text.data(), text.data() + text.size());
}

float text_width(const fonts::ScaledFont& font, std::string_view text) {
  ImFont* f = font.font ? font.font : ImGui::GetFont();
  return f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Dashes 6 long every 10 points along one edge, the last cut at the corner.
void dashed_line(ImDrawList& draw, ImVec2 a, ImVec2 b, ImU32 colour) {
  const float length = std::hypot(b.x - a.x, b.y - a.y);
  // An edge without length has no direction and would divide by zero below. One of 25 gets dashes
  // from 0 to 6, 10 to 16 and 20 to 25.
  if (length <= 0.0f) return;
  const ImVec2 dir((b.x - a.x) / length, (b.y - a.y) / length);
  for (float s = 0.0f; s < length; s += 10.0f) {
    const float e = std::min(s + 6.0f, length);
    draw.AddLine(ImVec2(a.x + dir.x * s, a.y + dir.y * s), ImVec2(a.x + dir.x * e, a.y + dir.y * e), colour, 1.0f);
  }
}

// Paints one lane per channel, each with a centre line and bars mirrored about it. There must be
// at least one lane, as the count is a divisor and, being unsigned, has 1 taken from it;
// draw_audio_content checks this before the call. Two lanes in a height of 62 are 30 high each,
// with 2 between.
void paint_waveform(ImDrawList& draw, ImRect area, const waveform::WaveformPeaks& peaks, Color32 colour) {
  const std::size_t lanes = peaks.peaks.size();
  const float gap = 2.0f;
  const float lane_h = std::max((area.GetHeight() - gap * static_cast<float>(lanes - 1)) / static_cast<float>(lanes), 1.0f);
  // One bar for every 2 points of width, so an area 200 wide asks for 100 values however long the
  // recording is. The step below comes from the number of values received, which spreads them over
  // the full width even if that number differs.
  const auto buckets = static_cast<std::size_t>(std::max(std::floor(area.GetWidth() / 2.0f), 1.0f));
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const float top = area.Min.y + static_cast<float>(lane) * (lane_h + gap);
    const float mid = top + lane_h / 2;
    draw.AddLine(ImVec2(area.Min.x, mid), ImVec2(area.Max.x, mid), col(colour), 1.0f);
    const auto& channel = peaks.peaks[lane];
    const auto values = asset_list::aggregate_peaks(channel, 0, channel.size(), buckets);
    if (values.empty()) continue;
    const float step = area.GetWidth() / static_cast<float>(values.size());
    const float bar = std::max(0.72f * step, 1.0f);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Silence still shows as a bar 1 high, and a peak of 1 fills 88 percent of the lane, 26.4 of
      // 30. A louder value is capped at the lane's height, so it stays out of the next lane.
      const float h = std::clamp(std::fabs(values[i]) * lane_h * 0.88f, 1.0f, lane_h);
      const float cx = area.Min.x + (static_cast<float>(i) + 0.5f) * step;
      draw.AddRectFilled(ImVec2(cx - bar / 2, mid - h / 2), ImVec2(cx + bar / 2, mid + h / 2), col(colour));
    }
  }
}

}  // namespace

// Fades a colour by multiplying all four channels, not alpha alone. {43, 113, 154, 255} at 10
// percent becomes {4, 11, 15, 26}. Results are rounded and held to 0 to 255, so a percentage over
// 100 brightens until a channel is full.
Color32 scaled(Color32 c, float percent) {
  const auto ch = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(v) * percent / 100.0f), 0L, 255L));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// Paints the card, the number badge and the title, then returns the y where the pane's content may
// begin: 10 above the badge, 24 for it and 5 below, so 39 under the top edge. The title starts 44
// from the left edge, and the tooltip buttons that callers lay over it repeat that number. The
// title is not shortened here.
float pane_frame(ImDrawList& draw, ImRect rect, std::string_view number, std::string_view title, Color32 accent,
                 const AvStyle& style) {
  const auto& card = style[AvClass::ItemCard];
  w::paint_shadow(draw, rect.Min, rect.Max, w::normal_shadow(card), card.corner_radius);
  w::paint_style_fill(draw, rect.Min, rect.Max, card);
  if (card.stroke_width > 0) {
    draw.AddRect(rect.Min, rect.Max, col(card.stroke_color), card.corner_radius, 0, card.stroke_width);
  }
  const ImVec2 b0(rect.Min.x + 12, rect.Min.y + 10);
  const ImVec2 b1(b0.x + 24, b0.y + 24);
  const auto& badge = style[AvClass::StageBadge];
  w::paint_shadow(draw, b0, b1, w::normal_shadow(badge), badge.corner_radius);
  draw.AddRectFilled(b0, b1, col(scaled(accent, 10)), badge.corner_radius);
  draw.AddRect(b0, b1, col(scaled(accent, 44)), badge.corner_radius, 0, 1.0f);
  text_centred(draw, font_of(badge), ImVec2((b0.x + b1.x) / 2, (b0.y + b1.y) / 2), accent, number);
  const auto& title_style = style[AvClass::PaneTitle];
  const auto font = font_of(title_style);
  text_at(draw, font, ImVec2(b1.x + 8, (b0.y + b1.y) / 2 - font.size / 2), title_style.text_color, title);
  return b1.y + 5;
}

// Cuts after the last slash of either kind, so "C:\audio/take.wav" gives "take.wav", and shortens
// the name to the pane's width. The 62 is the 44 before the title and 18 kept free at the right: a
// pane 270 wide leaves 208. The fallback is returned unshortened.
std::string audio_pane_title(std::string_view path, std::string_view fallback, float left, float right, float font_size) {
  if (path.empty()) return std::string(fallback);
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const float width = std::max(right - left - 62.0f, 24.0f);
  return w::truncate_to_width(ImGui::GetFont(), font_size, name, width);
}

// The view holds a single position and player state, so they belong to a pane only if row, pane
// and loaded path all match. Other panes report position 0 and the waveform's own duration, which
// lets them show a total time and accept a seek before they have been played. The path test
// rejects a pane whose file differs from the one the player has loaded.
MiniAudioPlayback mini_playback(const AiVoiceView& view, std::size_t item, av::AiVoicePane pane, const std::string& path,
                                const std::optional<waveform::WaveformPeaks>& waveform) {
  const double duration = waveform ? waveform->duration : 0.0;
  const auto& playing = view.state->playing;
  if (playing && playing->first == item && playing->second == pane && view.loaded_path == path) {
    return {view.position > 0 ? view.position : 0.0, view.length > 0 ? view.length : duration, view.player_playing};
  }
  return {0.0, duration, false};
}

// Draws the waveform and the controls and reports what the user did, without acting on it; the
// caller turns the action into requests. The bottom 22 of rect is reserved for the times and the
// play button.
MiniAudioAction draw_audio_content(const AiVoiceView& view, ImRect rect, std::string_view id, std::size_t index,
                                   const std::optional<waveform::WaveformPeaks>& waveform, bool loading,
                                   const MiniAudioPlayback& playback, Color32 accent) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  MiniAudioAction action;
  const ImRect area(rect.Min.x + 5, rect.Min.y + 4, rect.Max.x - 5, rect.Max.y - 22);
  const auto& wave_style = view.style[AvClass::PlayerWaveformBox];
  const auto& body = view.style[AvClass::BodyText];
  if (waveform && !waveform->peaks.empty()) {
    paint_waveform(draw, area, *waveform, wave_style.text_color);
    if (waveform->duration > 0) {
      const float x = area.Min.x + area.GetWidth() * static_cast<float>(std::clamp(playback.position / waveform->duration, 0.0, 1.0));
      draw.AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), col(accent), std::max(wave_style.stroke_width, 0.5f));
    }
  } else if (loading) {
    text_centred(draw, font_of(body, 10.5f / 11.0f), area.GetCenter(), body.text_color, i18n::translate("正在生成波形…"));
  } else {
    draw.AddLine(ImVec2(area.Min.x, area.GetCenter().y), ImVec2(area.Max.x, area.GetCenter().y), col(wave_style.text_color));
  }
  ImGui::PushID(static_cast<int>(index));
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetCursorScreenPos(area.Min);
  ImGui::InvisibleButton("wave", widgets::at_least_one_pixel(area.GetSize()));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // IsItemClicked fires on the press, so a seek is reported before it is known whether the user
  // goes on to drag the file out. The value is a fraction of the width: 75 into an area of 300
  // gives 0.25. Without a known length there is nothing to seek in.
  if (!view.inspecting && ImGui::IsItemClicked() && playback.length > 0) {
    action.seek = std::clamp((ImGui::GetIO().MousePos.x - area.Min.x) / std::max(area.GetWidth(), 1.0f), 0.0f, 1.0f);
  }
  if (!view.inspecting && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) action.drag = true;
  const auto small = font_of(body, 9.5f / 11.0f);
  const float band = rect.Max.y - 22 + 11;
  text_at(draw, small, ImVec2(rect.Min.x + 6, band - small.size / 2), body.text_color, av::mini_time_label(playback.position));
  const std::string total = av::mini_time_label(playback.length);
  text_at(draw, small, ImVec2(rect.Max.x - 6 - text_width(small, total), band - small.size / 2), body.text_color, total);
  const ImVec2 p0(rect.GetCenter().x - 10, band - 10);
  ImGui::SetCursorScreenPos(p0);
  ImGui::InvisibleButton("play", ImVec2(20, 20));
  const w::Response response = w::last_item_response();
  const Color32 tint = w::paint_response_surface(draw, p0, ImVec2(p0.x + 20, p0.y + 20), view.style[AvClass::GenerateBtn],
                                                 response, playback.playing);
  icons::paint_icon_centred(draw, playback.playing ? icons::Icon::Pause : icons::Icon::Play, ImVec2(p0.x + 10, p0.y + 10),
                            11, tint);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (!view.inspecting && response.clicked) action.toggle = true;
  ImGui::PopID();
  ImGui::PopID();
  return action;
}

// Three states in order of priority: a fixed message, the audio, or an empty drop area. With a
// fixed message the zone stays unset, so the pane offers no drop target even if a path is present.
// With audio the zone is still returned, so the pane remains a target when it already has a file.
AudioPaneResponse draw_ref_pane(const AiVoiceView& view, ImRect rect, std::size_t index, const RefPaneArgs& args) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  AudioPaneResponse out;
  const std::string& path = *args.path;
  const auto& title_style = view.style[AvClass::PaneTitle];
  const std::string title = audio_pane_title(path, args.title, rect.Min.x, rect.Max.x, title_style.font_size);
  const float top = pane_frame(draw, rect, args.number, title, args.accent, view.style);
  ImGui::PushID(args.id.data(), args.id.data() + args.id.size());
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetCursorScreenPos(ImVec2(rect.Min.x + 44, rect.Min.y + 10));
  ImGui::InvisibleButton("title", widgets::at_least_one_pixel(ImVec2(rect.GetWidth() - 54, 24)));
  if (ImGui::IsItemHovered() && !text::trim_unicode_white_space(path).empty()) ImGui::SetTooltip("%s", path.c_str());
  const ImRect zone(rect.Min.x + 10, top, rect.Max.x - 10, rect.Max.y - 10);
  const auto& zone_style = view.style[AvClass::RefZone];
  w::paint_shadow(draw, zone.Min, zone.Max, w::normal_shadow(zone_style), zone_style.corner_radius);
  w::paint_style_fill(draw, zone.Min, zone.Max, zone_style);
  const auto& body = view.style[AvClass::BodyText];
  if (args.fixed_message) {
    text_centred(draw, font_of(body), zone.GetCenter(), body.text_color, *args.fixed_message);
  } else if (!path.empty()) {
    draw.AddRect(zone.Min, zone.Max, col(scaled(args.accent, 40)), zone_style.corner_radius, 0, 1.0f);
    out.zone = zone;
    out.action = draw_audio_content(view, zone, args.id, index, *args.waveform, args.loading, args.playback, args.accent);
  } else {
    ImGui::SetCursorScreenPos(zone.Min);
    ImGui::InvisibleButton("empty", widgets::at_least_one_pixel(zone.GetSize()));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(args.advice).c_str());
    const ImU32 dash = col(scaled(args.accent, 45));
    dashed_line(draw, zone.Min, ImVec2(zone.Max.x, zone.Min.y), dash);
    dashed_line(draw, ImVec2(zone.Max.x, zone.Min.y), zone.Max, dash);
    dashed_line(draw, zone.Max, ImVec2(zone.Min.x, zone.Max.y), dash);
    dashed_line(draw, ImVec2(zone.Min.x, zone.Max.y), zone.Min, dash);
    const ImVec2 c = zone.GetCenter();
    icons::paint_icon_centred(draw, icons::Icon::Import, ImVec2(c.x, c.y - 10), 20, scaled(args.accent, 80));
    text_centred(draw, font_of(body), ImVec2(c.x, c.y + 14), body.text_color, args.hint);
    out.zone = zone;
  }
  ImGui::PopID();
  ImGui::PopID();
  return out;
}

namespace {

// "选择情绪预设…" unless the trimmed text is one of the presets. The list reads in the
// interface language; a choice puts the preset's own words into the text, which is what
// the engine is given.
std::optional<std::string> preset_dropdown(const AiVoiceView& view, float width, const std::string& text) {
  const std::string trimmed = text::trimmed(text);
  std::vector<std::string> options;
  options.reserve(av::VOXCPM_EMOTION_PRESETS.size());
  std::optional<std::size_t> selected;
  // options keeps the order of the presets, so one index serves both. The comparison uses the
  // preset's own words, not the translation, and a picked position leads back to them.
  for (std::size_t i = 0; i < av::VOXCPM_EMOTION_PRESETS.size(); ++i) {
    options.push_back(i18n::translate(av::VOXCPM_EMOTION_PRESETS[i]));
    if (av::VOXCPM_EMOTION_PRESETS[i] == trimmed) selected = i;
  }
  const std::string label = selected ? options[*selected] : i18n::translate("选择情绪预设…");
  w::DropdownArgs args{label, std::max(width, 1.0f), options, selected, view.style[AvClass::PlayerDbBtn], {}, {}};
  const auto result = w::database_dropdown_impl(w::dropdown_id(std::string_view{"preset"}), args);
  ImGui::Dummy(ImVec2(0, 4));
  if (!view.inspecting && result.picked) return std::string(av::VOXCPM_EMOTION_PRESETS[*result.picked]);
  return std::nullopt;
}

}  // namespace

// Returns the new text, or nullopt if nothing changed. A preset picked in this frame is already
// the editor's starting text, so if the editor reports an edit as well, its result builds on the
// pick and can take precedence.
std::optional<std::string> draw_editable_pane(const AiVoiceView& view, ImRect rect, std::string_view title,
                                              const std::string& text, std::string_view hint, bool presets,
                                              std::string_view id, std::size_t index) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float top = pane_frame(draw, rect, "02", title, Color32{43, 113, 154, 255}, view.style);
  const ImRect area(rect.Min.x + 10, top, rect.Max.x - 10, rect.Max.y - 10);
  std::optional<std::string> changed;
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x + 4, area.Min.y + 4));
  // The group fixes the left edge for what follows: after the dropdown and its spacer, the cursor
  // returns to the area's left and not to the window's.
  ImGui::BeginGroup();
  if (presets) changed = preset_dropdown(view, area.GetWidth() - 8, text);
  std::string edited = changed.value_or(text);
  const ImVec2 editor_at = ImGui::GetCursorScreenPos();
  const float height = std::max(area.Max.y - 4 - editor_at.y, 1.0f);
  const auto& input = view.style[AvClass::TextInput];
  ImGui::PushStyleColor(ImGuiCol_Text, col(input.text_color));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  const bool edited_now = ImGui::InputTextMultiline("##text", &edited, ImVec2(std::max(area.GetWidth() - 8, 1.0f), height));
  if (edited.empty() && !ImGui::IsItemActive()) {
    const std::string shown = w::truncate_to_width(ImGui::GetFont(), ImGui::GetFontSize(), hint, area.GetWidth() - 16);
    text_at(draw, font_of(view.style[AvClass::BodyText]), ImVec2(editor_at.x + 4, editor_at.y + 4),
            scaled(input.text_color, 50), shown);
  }
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::PopStyleColor(2);
  ImGui::EndGroup();
  ImGui::PopID();
  ImGui::PopID();
  // Checked only after the widgets are submitted and the ID and colour stacks are balanced, so the
  // pane is still drawn in full while inspecting but edits are dropped.
  if (view.inspecting) return std::nullopt;
  if (edited_now) return edited;
  return changed;
}

// Updates value in place and returns whether it changed. The knob jumps to the mouse wherever the
// press lands, and the clickable area includes the label, which lies left of the track, so a press
// there sets 0.
bool paint_compact_slider(const AiVoiceView& view, ImRect rect, std::size_t index, std::size_t slider,
                          std::string_view label, float label_width, float& value, bool show_value) {
  if (rect.GetWidth() < 8 || rect.GetHeight() < 8) return false;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const auto& body = view.style[AvClass::BodyText];
  const auto font = font_of(body, 10.0f / 11.0f);
  const float label_col = std::min(label_width, 0.45f * rect.GetWidth());
  const float cy = rect.GetCenter().y;
  text_at(draw, font, ImVec2(rect.Min.x, cy - font.size / 2), body.text_color, i18n::translate(label));
  const float value_col = show_value ? 30.0f : 0.0f;
  const float track_l = rect.Min.x + label_col + 4;
  // A slider 153 wide with a label width of 52 and a value has its track from 56 to 119. The max
  // keeps the track at least 4 long when the value column leaves no room. Without a value the
  // track runs to the right edge: 71.5 wide with a label of 30 gives 34 to 71.5.
  const float track_r =
      show_value ? std::max(rect.Max.x - value_col - 4, rect.Min.x + label_col + 8) : rect.Max.x;
  ImGui::PushID("av-emo-slider");
  ImGui::PushID(static_cast<int>(index));
  ImGui::PushID(static_cast<int>(slider));
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::InvisibleButton("s", widgets::at_least_one_pixel(rect.GetSize()));
  bool changed = false;
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (!view.inspecting && ImGui::IsItemActive()) {
    const float width = track_r - track_l;
    const float next = width > 0 ? std::clamp((ImGui::GetIO().MousePos.x - track_l) / width, 0.0f, 1.0f) : 0.0f;
    // Holding the mouse still must not count as a change, or emotion_grid would queue an
    // EditEmotion on every frame of the press.
    if (std::fabs(next - value) > 1.1920929e-7f) {
      value = next;
      changed = true;
    }
  }
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  const auto& bar = view.style[AvClass::ProgressBar];
  draw.AddRectFilled(ImVec2(track_l, cy - 2), ImVec2(track_r, cy + 2), col(scaled(bar.fill, 55)), 2.0f);
  // Only the knob is clamped: a stored value outside 0 to 1 is drawn at the track's end but
  // printed as it is.
  const float knob = track_l + (track_r - track_l) * std::clamp(value, 0.0f, 1.0f);
  draw.AddRectFilled(ImVec2(track_l, cy - 2), ImVec2(knob, cy + 2), col(bar.fill), 2.0f);
  draw.AddCircleFilled(ImVec2(knob, cy), 3.5f, col(bar.fill));
  if (show_value) {
    const std::string shown = fmt::format("{:.2f}", value);
    text_at(draw, font, ImVec2(rect.Max.x - text_width(font, shown), cy - font.size / 2), body.text_color, shown);
  }
  return changed;
}

}  // namespace quillmar::views::ai_voice
