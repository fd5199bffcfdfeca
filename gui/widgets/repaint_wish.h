#pragma once
// A widget's wish for another frame: the window draws only on input or when asked, so a
// control that moves on its own (the record button's pulse) or changes on a click asks
// for the next frame here. The wishes of a frame are kept per ImGui context, the earliest
// one wins, and the window's frame end takes them.
//
// The toolkit wishes too: a window, popup or tooltip that appears is hidden on its first
// frame while ImGui measures it, a popup opened after its place in the frame is drawn
// first on the next one, and a scroll asked for moves the window on its next drawing; such
// a frame asks for the next one at once, whatever opened or moved it.
#include <imgui.h>

#include <chrono>
#include <optional>

namespace quillmar::widgets {

// Another frame once `delay` has passed (zero: as soon as possible), in the current context.
void request_repaint_after(std::chrono::milliseconds delay);
inline void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }

// The earliest wish made in the context since the last take, the toolkit's own included
// (at most three frames in a row, so a window hidden on every frame cannot keep the loop
// drawing); the wish is consumed. Take it after the frame's windows, before rendering.
std::optional<std::chrono::milliseconds> take_repaint_wish(const ImGuiContext* context);

}  // namespace quillmar::widgets
