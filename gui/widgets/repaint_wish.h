#pragma once
// A widget's wish for another frame: the window draws only on input or when asked, so a
// control that moves on its own (the record button's pulse) or changes on a click asks
// for the next frame here. The wishes of a frame are kept per ImGui context, the earliest
// one wins, and the window's frame end takes them.
#include <imgui.h>

#include <chrono>
#include <optional>

namespace quillmar::widgets {

// Another frame once `delay` has passed (zero: as soon as possible), in the current context.
void request_repaint_after(std::chrono::milliseconds delay);
inline void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }

// The earliest wish made in the context since the last take; the wish is consumed.
std::optional<std::chrono::milliseconds> take_repaint_wish(const ImGuiContext* context);

}  // namespace quillmar::widgets
