#pragma once
// The least size of a drawn control: a pixel each way. Sizes worked out from the window's
// size reach nothing or less when the window does (minimised, a window manager taking it
// over, the smallest window with a tall panel), and the toolkit aborts on an invisible
// button without width or height and reads a child window's 0 as "the rest". Every size
// that is worked out, not written down, goes through here before it reaches the toolkit.
#include <imgui.h>

namespace quillmar::widgets {

// Not a number counts as nothing too.
inline float at_least_one_pixel(float length) { return length >= 1.0f ? length : 1.0f; }
inline ImVec2 at_least_one_pixel(ImVec2 size) { return ImVec2(at_least_one_pixel(size.x), at_least_one_pixel(size.y)); }

}  // namespace quillmar::widgets
