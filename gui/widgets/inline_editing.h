#pragma once
// Pieces that edit in place: the single-line text editor of an edit begun on a cell or a
// field, and the glide of a dragged slot toward its place.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::widgets {

struct InlineTextEditorResult {
  std::optional<std::string> changed;  // the text, when this frame's typing changed it
  bool cancel = false;                 // Escape (it wins over a focus lost in the same frame)
  bool commit = false;                 // Enter, or the editor lost the focus
  std::string text;                    // what the editor holds now
  ImVec2 min{}, max{};                 // where it was drawn
};

// A single-line editor of `buffer` at the cursor, as wide as the next item width. A field
// focused from code selects all its text; this one starts with the cursor at the end
// instead, so typing adds to the value. `focus` asks for the keyboard this frame.
InlineTextEditorResult inline_text_editor(const char* id, std::string_view buffer, bool focus);

// A slot's x eased toward `target` over about `slide_seconds` while `animate` holds (a drag
// runs); at its place at once otherwise. Kept per `id` in the window's storage.
float glide_toward(ImGuiID id, float target, bool animate, float slide_seconds);

// The toolkit keeps the edit state (cursor, selection, undo) of the text field last edited
// and gives it back when a field of that id takes the keyboard again. A field that stands
// for another record each time it opens (a dialog's name field) drops it, so that focused
// from code it starts from its own text, all of it selected.
void forget_text_edit_state(ImGuiID field_id);

}  // namespace quillmar::widgets
