#pragma once
// The window's frame dump: after every frame it draws, a window built with the test hooks and
// started with QUILLMAR_TEST_FRAME_DUMP=<file> writes what that frame drew to the file as
// JSON, replacing it whole (a reader sees the previous frame or this one, never a part).
// The journey tests (tests/journey/) read it to find where to click and what came of it.
//
//   {"frame": 12,                        frames drawn so far, this one included
//    "shown_ns": 81234567890123,         when it was handed to the screen (after the buffer
//                                        swap): the steady clock (CLOCK_MONOTONIC) in ns, the
//                                        same clock in every process of the machine
//    "size": [1400, 860],                the window in points (ImGui's display size)
//    "mouse": [512, 33], "buttons": 1,   the pointer as ImGui saw it, the buttons held (bit 0 left)
//    "keys_down": 0,                     how many keys ImGui saw held (modifiers included)
//    "hovered": 123, "active": 0,        ImGui's hovered and active item ids
//    "input": {"presses": [3, 0, 0, 0, 0], "releases": [...], "wheel": -2, "wheel_h": 0,
//              "keys_pressed": 5, "keys_released": 5, "characters": 4, "release_frame": 11},
//                                        what ImGui has seen since the window opened: button
//                                        presses and releases (left, right, middle, ...), wheel
//                                        clicks (up positive), key presses and releases, typed
//                                        characters; a test compares them before and after its
//                                        input to know the window saw it, however many frames
//                                        it did not read; and the frame that first showed the
//                                        last button release
//    "windows": [{"name": "...", "rect": [x0, y0, x1, y1]}],      root windows, back to front
//    "texts": [{"text": "Settings", "bounds": [...], "colour": 4294967295, "window": "toolbar",
//               "size": 13}],          a text's size: the points its font was drawn at
//    "items": [{"id": 123, "rect": [...], "visible": [...], "window": "...", "label": "...",
//               "icons": ["gear-fill"], "disabled": false}],
//    "images": [{"name": "gear-fill", "rect": [...]}],
//    "rects": [{"rect": [...], "colour": 4278190335}],
//    "missing_glyphs": [54620]}          characters the frame drew as the replacement glyph
//                                        (not baked yet, over the atlas's cap, or in no
//                                        installed face), by code point
// Coordinates are the window's, in points, with the origin at its top left; colours are
// ImGui's packed ImU32 (ABGR).
//
// While a file named like the dump with ".light" appended exists, the frames carry no
// windows, texts, items, images or rects: reading back what a frame drew costs the window
// more than drawing it, and a benchmark that has found its controls times only the frames.
#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/testing/drawn_frame.h"

namespace quillmar::testing {

// A root window shown on the frame (popups and tooltips are root windows of their own).
struct ShownWindow {
  std::string name;
  Rect rect;
};

// What ImGui has seen of the input since the window opened, counted frame by frame.
struct InputCounts {
  std::array<std::uint64_t, 5> presses{};   // per ImGui mouse button: left, right, middle, ...
  std::array<std::uint64_t, 5> releases{};
  double wheel = 0;  // clicks, up positive
  double wheel_h = 0;
  std::uint64_t keys_pressed = 0;
  std::uint64_t keys_released = 0;
  std::uint64_t characters = 0;  // typed text, in characters
  // The frame that showed the last button release first (0: none yet). A window whose frames
  // are quick has drawn the frames that follow an input before a reader sees the input.
  std::uint64_t release_frame = 0;
};

struct FrameDump : DrawnFrame {
  std::uint64_t frame = 0;
  std::int64_t shown_ns = 0;
  ImVec2 size;
  ImVec2 mouse;
  unsigned buttons = 0;
  int keys_down = 0;
  ImGuiID hovered = 0;
  ImGuiID active = 0;
  std::vector<ShownWindow> windows;  // back to front
  InputCounts input;
  std::vector<unsigned> missing_glyphs;

  // Where the window is among those shown, back to front; -1 when not shown.
  int depth_of(std::string_view window) const;
};

std::string frame_dump_json(const FrameDump& dump);
// Errors: the text is not a frame dump (with what is wrong).
Result<FrameDump> parse_frame_dump(std::string_view json);

// The window's side: collects a frame's items and writes its dump. One per ImGui context,
// used on the thread that draws.
class FrameDumpWriter {
 public:
  FrameDumpWriter(std::filesystem::path target, ImageNamer name_image);

  // Before ImGui::NewFrame: starts collecting the frame's items.
  void frame_begins(const ImGuiContext* context);
  // After ImGui::Render (and the frame shown at `shown`): writes the dump of the current context.
  Result<void> frame_drawn(std::uint64_t frame, std::chrono::steady_clock::time_point shown,
                           std::vector<unsigned> missing_glyphs = {});
  // After ImGui::Render of a frame the window never shows (a click's "down" frame when its
  // release is already in hand): nothing is written, but its presses and keys still count.
  void frame_not_shown();

 private:
  void count_input(const ImGuiIO& io, std::uint64_t frame);
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::filesystem::path light_switch_;
  bool light_ = false;
  ImageNamer name_image_;
  DrawDataReader reader_;
  std::vector<DrawnItem> items_;
  InputCounts input_;
  std::uint64_t last_frame_ = 0;  // the last frame written
};

}  // namespace quillmar::testing
