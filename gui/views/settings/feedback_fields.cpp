// The feedback forms' own fields: a single-line field, a multi-line area and a checkbox in
// the settings field and toggle looks, made readable against the page background, with the
// settings hover overlay and the theme editor's record. The texts grow as typed (a body may
// hold 8000 characters).
#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::settings {

namespace {

// ImGui edits a plain character buffer, so the string has to take the new length here; otherwise
// its size() would stay at the old text.
int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    // The resize may have moved the string's storage, so ImGui is given the current address before
    // it goes on writing.
    data->Buf = text->data();
  }
  return 0;
}

// Shared last step of the three controls: it needs the finished response, paints the overlay over
// the drawn control and hands the response back unchanged.
Response finish(const SettingsKit& kit, const Response& r, ComponentClass component, float radius) {
  paint_settings_hover_overlay(kit, r, component, radius);
  kit.record(r, component);
  return r;
}

}  // namespace

ResolvedStyle feedback_field_style(const SettingsKit& kit) {
  return contrast_feedback_style(kit.style(ComponentClass::SettingsField),
                                 kit.style(ComponentClass::SettingsContentBg).fill);
}

// Edits `text` in place. The returned `clicked` means that the text changed in this frame, not
// that the mouse was pressed, so a caller can send an edit command on it.
Response feedback_text_field(const SettingsKit& kit, std::string_view id, std::string& text) {
  const ResolvedStyle s = feedback_field_style(kit);
  const std::string key = "##" + std::string(id);
  Response r = widgets::styled_scope(s, [&] {
    // ImGui gives zero and negative widths meanings of their own, so the width is kept at 1 or
    // more.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    // The extra 1 is the terminator a std::string keeps beyond its capacity; ImGui can fill the
    // present allocation before it asks for growth.
    const bool changed = ImGui::InputText(key.c_str(), text.data(), text.capacity() + 1,
                                          ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    Response out = widgets::last_item_response();
    out.clicked = changed;
    return out;
  });
  return finish(kit, r, ComponentClass::SettingsField, s.corner_radius);
}

Response feedback_text_area(const SettingsKit& kit, std::string_view id, std::string& text, int rows) {
  const ResolvedStyle s = feedback_field_style(kit);
  const std::string key = "##" + std::string(id);
  // Room for whole lines plus the frame's padding: 7 rows of 16 pixels with a padding of 4 give
  // 120. Fewer than one row counts as one.
  const float height = static_cast<float>(std::max(rows, 1)) * ImGui::GetTextLineHeight() +
                       ImGui::GetStyle().FramePadding.y * 2;
  Response r = widgets::styled_scope(s, [&] {
    const ImVec2 size{std::max(ImGui::GetContentRegionAvail().x, 1.0f), height};
    const bool changed = ImGui::InputTextMultiline(key.c_str(), text.data(), text.capacity() + 1, size,
                                                   ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    Response out = widgets::last_item_response();
    // Same meaning as in the single-line field: set on a change of the text.
    out.clicked = changed;
    return out;
  });
  return finish(kit, r, ComponentClass::SettingsField, s.corner_radius);
}

Response feedback_checkbox(const SettingsKit& kit, bool& value, std::string_view text) {
  const ResolvedStyle s = contrast_settings_control_style(kit, kit.style(ComponentClass::SettingsToggle));
  const Response r = widgets::styled_checkbox(s, value, text);
  return finish(kit, r, ComponentClass::SettingsToggle, s.corner_radius);
}

}  // namespace quillmar::views::settings
