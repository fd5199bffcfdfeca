// The advanced filter panel's controls: format and channels, the sample-rate and duration
// bounds, excluded keywords, apply and reset, the presets and the recent filters.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "gui/i18n/i18n.h"
#include "gui/views/toolbar/toolbar_parts.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::toolbar {

namespace {

namespace rq = requests;
using advanced_filter::AdvancedFilter;
using rq::AdvancedFilterAction;

// Shared by the header, both tables, the saved-list area and the closing spacer, so their right
// edges line up. The cell widths in saved_lists and the 330 of the preset name field are chosen to
// fit inside it and need checking if it changes.
constexpr float kContentWidth = 446;
constexpr ImU32 kErrorRed = IM_COL32(0xC0, 0x43, 0x2E, 0xFF);

// What one frame of the panel collected. Controls write here instead of pushing, so the requests
// leave in a fixed order once everything is drawn. There is a single action slot: a later write in
// the same frame replaces an earlier one.
struct PanelResult {
  std::optional<rq::RunAdvancedFilterAction> action{};
  bool close = false;
};

// Passes both ends of the view, so the text needs no terminating null and a percent sign in it is
// not read as a format.
void themed_text(theme::Color32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// An empty filetype stands for no restriction; picking the first row clears the string rather than
// storing a word for it.
void file_type_combo(AdvancedFilter& draft) {
  static constexpr std::array<std::pair<const char*, const char*>, 6> kTypes{
      {{"WAV", "wav"}, {"AIF", "aif"}, {"AIFF", "aiff"}, {"MP3", "mp3"}, {"FLAC", "flac"}, {"OGG", "ogg"}}};
  const std::string all = i18n::translate("全部");
  // The box names the pick as the list does ("WAV" for the stored "wav").
  const std::string closed = draft.filetype.empty() ? all : advanced_filter::filetype_label(draft.filetype);
  ImGui::SetNextItemWidth(-1);
  // EndCombo may only follow a BeginCombo that returned true, hence the early return while the
  // list is closed.
  if (!ImGui::BeginCombo("##advanced-filter-filetype", closed.c_str())) return;
  if (ImGui::Selectable(all.c_str(), draft.filetype.empty())) draft.filetype.clear();
  for (const auto& [shown, stored] : kTypes) {
    if (ImGui::Selectable(shown, draft.filetype == stored)) draft.filetype = stored;
  }
  ImGui::EndCombo();
}

// An unset channel count means no restriction. The closed box prints whatever number is stored, so
// a count outside the list, such as 3, still shows although no row is highlighted.
void channels_combo(AdvancedFilter& draft) {
  const std::string all = i18n::translate("全部");
  const std::string closed = draft.channels ? fmt::format("{}", *draft.channels) : all;
  ImGui::SetNextItemWidth(-1);
  if (!ImGui::BeginCombo("##advanced-filter-channels", closed.c_str())) return;
  if (ImGui::Selectable(all.c_str(), !draft.channels)) draft.channels.reset();
  for (std::int64_t count : {1, 2, 4, 6, 8}) {
    // Comparing an empty optional with a number gives false, so no number is marked while the
    // first row is.
    if (ImGui::Selectable(fmt::format("{}", count).c_str(), draft.channels == count)) draft.channels = count;
  }
  ImGui::EndCombo();
}

// A ticked bound with its drag field; the value clamped into [0, high].
template <typename T>
void bound(const char* scope, std::string_view label, std::optional<T>& member, T fallback, T high, float speed,
           const char* format) {
  // The drag field is named "##value" in each instance; the scope gives each its own ID, without
  // which the four bounds would act as one control.
  ImGui::PushID(scope);
  bool ticked = member.has_value();
  const std::string text = i18n::translate(label);
  // Ticking stores the fallback and unticking drops the value: a rate dragged to 96000, unticked
  // and ticked again, starts over at 44100 for the lower bound.
  if (ImGui::Checkbox(text.c_str(), &ticked)) member = ticked ? std::optional<T>(fallback) : std::nullopt;
  ImGui::SameLine();
  // An unset bound shows its fallback greyed out, while the member itself stays empty.
  T value = member.value_or(fallback);
  // Tested after the checkbox has run, so the field becomes usable in the very frame the box is
  // ticked.
  ImGui::BeginDisabled(!member);
  ImGui::SetNextItemWidth(-1);
  // DragScalar reads the value and both limits through untyped pointers, so this tag must match T.
  // Only double and 64-bit integers are covered; another T would be read as a 64-bit integer.
  constexpr ImGuiDataType kType = std::is_same_v<T, double> ? ImGuiDataType_Double : ImGuiDataType_S64;
  const T low = 0;
  // AlwaysClamp holds numbers typed into the field to the limits as well as dragged ones.
  if (ImGui::DragScalar("##value", kType, &value, speed, &low, &high, format, ImGuiSliderFlags_AlwaysClamp) && member) {
    member = std::clamp(value, low, high);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
}

// A name cut to its cell with the whole name on hover.
void name_cell(const std::string& name, float width) {
  // Taken before the Dummy, which moves the cursor on. The Dummy reserves the full width whatever
  // the name's length, so the buttons after it form straight columns.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 24));
  const std::string shown = widgets::truncate_to_width(ImGui::GetFont(), ImGui::GetFontSize(), name, width);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (24 - ImGui::GetFontSize()) / 2),
                                      ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
  // The Dummy is still the last item here, so the hover test covers the whole cell, not just the
  // letters.
  if (shown != name && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", name.c_str());
}

// Draws the presets and, below them, the recent filters. A clicked button only fills
// result.action; draw_advanced_filter_panel pushes it.
void saved_lists(const ToolbarState& state, PanelResult& result) {
  const auto& colours = state.colours;
  auto choose = [&result](AdvancedFilterAction action, const std::string& id) {
    result.action = rq::RunAdvancedFilterAction{action, id};
  };
  // As tall as its rows, scrolling beyond 190.
  const float row = ImGui::GetFrameHeightWithSpacing() + 4;
  const auto rows_of = [](std::size_t n) { return static_cast<float>(std::max<std::size_t>(n, 1)); };
  // An empty list counts as one row for its message, and the extra 1 is the heading between the
  // lists. With rows of 30, two empty lists want 3 × 30 + 4 = 94, while 3 presets and 4 recent
  // filters want 244 and are cut to 190.
  const float wanted = (rows_of(state.filter.presets.size()) + rows_of(state.filter.recent.size()) + 1) * row + 4;
  ImGui::BeginChild("advanced-filter-saved", ImVec2(kContentWidth, std::min(190.0f, wanted)), false,
                    ImGuiWindowFlags_NoBackground);
  if (state.filter.presets.empty()) {
    themed_text(colours.text_secondary, i18n::translate("暂无筛选预设"));
  }
  for (const auto& preset : state.filter.presets) {
    // The button labels repeat on each row, so the entry's id is what keeps their ImGui IDs apart.
    ImGui::PushID(preset.id.c_str());
    name_cell(preset.name, 245);
    ImGui::SameLine();
    if (ImGui::Button(i18n::translate("应用").c_str())) choose(AdvancedFilterAction::ApplySaved, preset.id);
    ImGui::SameLine();
    if (ImGui::Button(i18n::translate("重命名").c_str())) choose(AdvancedFilterAction::RenamePreset, preset.id);
    ImGui::SameLine();
    if (ImGui::Button(i18n::translate("删除").c_str())) choose(AdvancedFilterAction::DeletePreset, preset.id);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 4));
  themed_text(colours.text_primary, i18n::translate("最近筛选"));
  if (state.filter.recent.empty()) {
    themed_text(colours.text_secondary, i18n::translate("暂无最近筛选"));
  }
  for (const auto& entry : state.filter.recent) {
    ImGui::PushID(entry.id.c_str());
    name_cell(entry.name, 365);
    ImGui::SameLine();
    // Presets and recent filters share ApplySaved; the id alone says which entry is meant.
    if (ImGui::Button(i18n::translate("应用").c_str())) choose(AdvancedFilterAction::ApplySaved, entry.id);
    ImGui::PopID();
  }
  ImGui::EndChild();
}

}  // namespace

// The state is read-only here, so the controls edit copies of the draft and the preset name, and
// the differences go out as a request at the end.
void draw_advanced_filter_panel(const ToolbarState& state, rq::RequestQueue& queue) {
  const auto& colours = state.colours;
  AdvancedFilter draft = state.filter.draft;
  std::string preset_name = state.filter.preset_name;
  PanelResult result;
  ImGui::PushItemWidth(kContentWidth);
  ImGui::BeginGroup();
  // Header.
  themed_text(colours.text_primary, i18n::translate("高级筛选"));
  // 446 - 18 = 428, so the 18-wide close button ends at the content's right edge.
  ImGui::SameLine(kContentWidth - 18);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("advanced-filter-close", ImVec2(18, 18))) result.close = true;
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("%s", i18n::translate("关闭").c_str());
    paint_cross(*ImGui::GetWindowDrawList(), ImVec2(at.x + 9, at.y + 9), 4,
                widgets::to_imgui(hovered ? colours.text_primary : colours.text_secondary));
  }
  ImGui::Separator();
  // Format and channels.
  if (ImGui::BeginTable("advanced-filter-kind", 2, ImGuiTableFlags_SizingStretchSame, ImVec2(kContentWidth, 0))) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::translate("格式").c_str());
    ImGui::SameLine();
    file_type_combo(draft);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::translate("声道").c_str());
    ImGui::SameLine();
    channels_combo(draft);
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 4));
  // Cells fill row by row: the sample-rate pair on the first row, the duration pair on the second,
  // lower bound on the left.
  if (ImGui::BeginTable("advanced-filter-bounds", 2, ImGuiTableFlags_SizingStretchSame, ImVec2(kContentWidth, 0))) {
    ImGui::TableNextColumn();
    bound<std::int64_t>("sample-rate-min", "采样率下限", draft.sample_rate_min, 44100, 768000, 1.0f, "%lld Hz");
    ImGui::TableNextColumn();
    bound<std::int64_t>("sample-rate-max", "采样率上限", draft.sample_rate_max, 48000, 768000, 1.0f, "%lld Hz");
    ImGui::TableNextColumn();
    // Ticking this stores 0 seconds, which is a set bound and not the same as none. The ceiling of
    // 86400 seconds is 24 hours.
    bound<double>("duration-min", "时长下限", draft.duration_min, 0.0, 86400.0, 0.1f, "%.3f s");
    ImGui::TableNextColumn();
    bound<double>("duration-max", "时长上限", draft.duration_max, 60.0, 86400.0, 0.1f, "%.3f s");
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 4));
  // Excluded keywords.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(i18n::translate("排除关键词").c_str());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##exclude-keywords", i18n::translate("用逗号分隔，如 punch, whoosh").c_str(),
                           &draft.exclude_keywords);
  // Enter ends editing in a single-line field, and so does clicking elsewhere. Asking for the key
  // in the same frame applies the filter only in the first case.
  if (ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))) {
    result.action = rq::RunAdvancedFilterAction{AdvancedFilterAction::Apply, {}};
  }
  if (state.filter.notice) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
    ImGui::TextWrapped("%s", state.filter.notice->c_str());
    ImGui::PopStyleColor();
  }
  if (ImGui::Button(i18n::translate("应用筛选").c_str())) result.action = rq::RunAdvancedFilterAction{AdvancedFilterAction::Apply, {}};
  ImGui::SameLine();
  if (ImGui::Button(i18n::translate("全部重置").c_str())) result.action = rq::RunAdvancedFilterAction{AdvancedFilterAction::Reset, {}};
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Separator();
  // Presets and recent filters.
  themed_text(colours.text_primary, i18n::translate("筛选预设"));
  ImGui::SetNextItemWidth(330);
  ImGui::InputTextWithHint("##preset-name", i18n::translate("预设名称").c_str(), &preset_name);
  ImGui::SameLine();
  // The request carries no name: it relies on the edit request pushed ahead of it for a name typed
  // in this frame.
  if (ImGui::Button(i18n::translate("保存").c_str())) result.action = rq::RunAdvancedFilterAction{AdvancedFilterAction::SavePreset, {}};
  saved_lists(state, result);
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  // An invisible line of full width, which keeps the auto-sized popup from shrinking below the
  // content width.
  ImGui::Dummy(ImVec2(kContentWidth, 0));

  if (result.close) push_toolbar(queue, rq::CloseAdvancedFilterPanel{});
  // Compared with the state so that a frame without edits pushes nothing.
  if (draft != state.filter.draft || preset_name != state.filter.preset_name) {
    push_toolbar(queue, rq::EditAdvancedFilterDraft{std::move(draft), std::move(preset_name)});
  }
  // Must stay behind the edit: Apply and SavePreset carry no filter of their own, so the draft
  // they work on has to be queued first.
  if (result.action) push_toolbar(queue, std::move(*result.action));
}

}  // namespace quillmar::views::toolbar
