/*
 * Draws a one-line text field and turns the frame's typing, keys and loss of focus into a result,
 * eases a number toward a target, and drops ImGui's stored edit state for a field. The text
 * belongs to the caller, who passes it in again each frame; only the caret countdown and the eased
 * positions stay in the current window's storage.
 */
#include "gui/widgets/inline_editing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace quillmar::widgets {

InlineTextEditorResult inline_text_editor(const char* id, std::string_view buffer, bool focus) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID fresh_key = ImGui::GetID("fresh");
  // Two frames: the focus lands on the first, the text is there to move past on the second.
  if (focus) {
    ImGui::SetKeyboardFocusHere();
    storage->SetInt(fresh_key, 2);
  }
  struct Hook {
    std::string* text;
    int* fresh;
  };
  std::string text(buffer);
  text.reserve(text.size() + 64);
  Hook hook{&text, storage->GetIntRef(fresh_key, 0)};
  auto callback = [](ImGuiInputTextCallbackData* data) {
    auto* h = static_cast<Hook*>(data->UserData);
    // The text outgrew its room: the string grows and ImGui is pointed at its storage, which may
    // have moved.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
      h->text->resize(static_cast<std::size_t>(data->BufTextLen));
      data->Buf = h->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && *h->fresh > 0) {
      --*h->fresh;
      data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    }
    return 0;
  };
  const bool edited = ImGui::InputText(id, text.data(), text.capacity() + 1,
                                       ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways,
                                       callback, &hook);
  const bool active = ImGui::IsItemActive();
  const bool lost = ImGui::IsItemDeactivated();
  InlineTextEditorResult out;
  out.min = ImGui::GetItemRectMin();
  out.max = ImGui::GetItemRectMax();
  // InputText writes through the pointer without updating the string's size, so the length is read
  // back from the terminator.
  text.resize(std::strlen(text.c_str()));
  if (edited && text != buffer) out.changed = text;
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  // Enter and Escape can themselves deactivate the field, so the frame that loses it still counts.
  if ((active || lost) && escape) {
    out.cancel = true;
  } else if (((active || lost) && enter) || lost) {
    out.commit = true;
  }
  out.text = std::move(text);
  return out;
}

float glide_toward(ImGuiID id, float target, bool animate, float slide_seconds) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // An id seen for the first time starts at its target, so nothing slides in from zero.
  float* x = storage->GetFloatRef(id, target);
  if (!animate) {
    *x = target;
    return target;
  }
  // With a 0.016 s frame and a 0.16 s slide, t is 0.1 and the step covers 0.3 of the remaining
  // distance: 0 toward 100 gives 30, then 51.
  const float t = std::clamp(ImGui::GetIO().DeltaTime / slide_seconds, 0.0f, 1.0f);
  *x += (target - *x) * std::min(1.0f, t * 3.0f);
  // Fractional steps only approach the target, so the last half pixel is jumped.
  if (std::fabs(target - *x) < 0.5f) *x = target;
  return *x;
}

void forget_text_edit_state(ImGuiID field_id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId == field_id) ImGui::ClearActiveID();
  if (g.InputTextState.ID == field_id) g.InputTextState.ID = 0;
}

}  // namespace quillmar::widgets
