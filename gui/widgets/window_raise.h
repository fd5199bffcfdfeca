#pragma once
// Raising a window above the others on every frame without covering what it opened. ImGui
// raises a popup (a dropdown's list, a combo box's list) only on the frame it opens, so a
// window that raises itself each frame would lie over its own lists from the next frame on:
// the list would be hidden and a click on it would land on the window beneath. Every window
// the views raise goes through here, which raises the popups opened from inside it again,
// in the order they were opened.
struct ImGuiWindow;

namespace quillmar::widgets {

void bring_to_display_front(ImGuiWindow* window);
// The window being drawn.
void bring_current_window_to_display_front();
// Whether a popup begun inside the window or inside one of its children or popups (a
// dropdown's list) is open.
bool has_open_popup(const ImGuiWindow* window);
// Whether Escape, pressed in this frame, closes the window being drawn (call it right after
// its Begin): the window lies in front of every other window but popups and tooltips, no
// control holds the keys (a field gives up its edit on Escape first) and none of its lists
// is open (Escape closes the list first).
bool escape_closes_current_window();

}  // namespace quillmar::widgets
