#pragma once
// The window's headless test bench: a Dear ImGui context of its own, with a built font atlas,
// a fixed display size and frame time and no renderer, that draws a view from a given state
// under scripted input and hands back what the view asked for and what it drew.
//
//   FrameHarness harness;
//   const auto before = harness.draw(my_view, state);
//   const auto frame = harness.draw(my_view, state, Script().click(before.item("Play")->rect.centre()));
//   frame.requests      // the queue the view pushed onto
//   frame.texts         // every text drawn, with its position and colour
//   frame.hits.clicked  // the item the click went to, with its rectangle
//   frame.rects         // the filled rectangles, with their colours
//
// A view has the shape `void view(const State&, Queue&)`: it draws from the state and pushes
// requests onto the queue. The harness knows neither: any default-constructible, movable
// queue works, and the test reads it back with the queue's own interface.
//
// Frames. ImGui finds the window under the mouse from the windows of the frame before, so
// every `draw` starts with one settling frame: the view is drawn with the mouse already at
// the script's first position, the buttons as the last draw left them and no key, text or
// wheel, and what it pushes then is dropped. Then each step of the script takes the frames
// it needs:
//   move_to         1 frame
//   click           2 frames: button down, button up (a button reports its click on the up frame)
//   double_click    4 frames: down, up, down, up
//   press, release  1 frame each: the button stays down across the steps between (a drag),
//                   and across draws: a press in one draw and its release in the next
//   key             2 frames: key down with its modifiers held, key up
//   type            1 frame: the characters arrive as typed text
//   wheel           1 frame
// An empty script draws one frame with the mouse where the last draw left it. The requests
// are those of every scripted frame; texts, rectangles and items are those of the last frame;
// hits gather over the scripted frames.
//
// The view is drawn inside a borderless, background-less window that covers the display,
// so its own widgets land at the window's padding; a view may open windows of its own.
// ImGui's default font has the Latin-1 glyphs only: until a test adds a font that has them
// (or attaches a font library to the context, which is then read with its atlas),
// other characters (Chinese among them) are drawn, and read back, as "?".
// Filled shapes are drawn without anti-aliased edges, so each comes out as one flat polygon.
// Items are what ImGui's widget code registers (buttons, selectables, fields, sliders, and a
// view's own ImGui::ItemAdd); child windows and groups are not items here.
// A view that leaves a window, child, ID or style push open fails the test (once per draw,
// naming what was left) and the harness closes it, so the next draw starts clean; a view
// that throws has its frame closed the same way before the exception goes on.
#include <imgui.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gui/testing/drawn_frame.h"

namespace quillmar::testing {

// The request queue of a frame that records no requests.
struct NoRequests {};

struct Hits {
  std::optional<DrawnItem> hovered;  // under the mouse on the last frame
  std::optional<DrawnItem> active;   // held (pressed, being dragged, being edited) after the last frame
  std::optional<DrawnItem> clicked;  // the last item a button went down on and came up over
};

// What the last frame drew (texts, fills, items: gui/testing/drawn_frame.h, the reader the
// window's frame dump uses too), and where the script's input landed.
struct Drawing : DrawnFrame {
  Hits hits;
};

// The requests of one kind a draw pushed, in order; the queue is emptied.
template <typename Request, typename Queue>
std::vector<Request> taken_requests(Queue& queue) {
  std::vector<Request> out;
  for (auto& request : queue.take_all()) {
    if (auto* wanted = std::get_if<Request>(&request)) out.push_back(*wanted);
  }
  return out;
}

template <typename Queue>
struct Frame : Drawing {
  Queue requests{};
};

// The input of a draw, one step after another; see the frame counts above.
class Script {
 public:
  struct FrameInput {
    std::optional<ImVec2> mouse;  // absent: where the frame before left it (at first, off the display)
    // Buttons that go down (true) or up (false) on this frame; the others stay as they were,
    // also from one draw to the next.
    std::array<std::optional<bool>, ImGuiMouseButton_COUNT> buttons{};
    ImGuiKey key = -1;  // held down on this frame; -1 for none
    ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None;
    std::string typed;
    float wheel = 0;
    float wheel_h = 0;
  };

  // The modifiers are held on the step's frames (a Ctrl+click, a Shift+click, a Shift+drag).
  Script& move_to(ImVec2 at, ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& click(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left,
                ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& double_click(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left,
                       ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& press(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left,
                ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& release(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left,
                  ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& key(ImGuiKey key, ImGuiKeyModFlags modifiers = ImGuiKeyModFlags_None);
  Script& type(std::string_view utf8);
  // In ImGui's units and signs: 1 is about five lines, positive rolls away from the user (up).
  Script& wheel(float vertical, float horizontal = 0);

  const std::vector<FrameInput>& frames() const { return frames_; }

 private:
  FrameInput& next_frame();
  std::vector<FrameInput> frames_;
};

struct HarnessOptions {
  ImVec2 display_size{1280, 800};
  float frame_seconds = 1.0f / 60.0f;
  // Adds fonts to the atlas before it is built; ImGui's default font when absent (or when it
  // adds none). The first font of the atlas is the one views draw with.
  std::function<void(ImFontAtlas&)> add_fonts;
  // Names the images the test wants listed in `DrawnFrame::images` (none are listed without it).
  ImageNamer name_image{};
};

class FrameHarness {
 public:
  explicit FrameHarness(HarnessOptions options = {});
  ~FrameHarness();
  FrameHarness(const FrameHarness&) = delete;
  FrameHarness& operator=(const FrameHarness&) = delete;

  ImGuiContext* context() const;
  // The context's style and settings, to change before a draw (the theme's colours, say,
  // or keyboard navigation); the harness sets the display, the time and the input itself.
  ImGuiStyle& style();
  ImGuiIO& io();

  template <typename State, typename Queue>
  Frame<Queue> draw(void (*view)(const State&, Queue&), const State& state, const Script& script = {}) {
    return draw<Queue>(view, state, script);
  }
  // Any callable view; the queue type is named: harness.draw<MyQueue>(view, state, script).
  template <typename Queue, typename State, typename View>
  Frame<Queue> draw(View&& view, const State& state, const Script& script = {}) {
    Frame<Queue> frame;
    Queue settling{};
    static_cast<Drawing&>(frame) =
        run(script, [&](bool scripted) { view(state, scripted ? frame.requests : settling); });
    return frame;
  }

 private:
  // Draws the settling frame (`body(false)`) and the script's frames (`body(true)`).
  Drawing run(const Script& script, const std::function<void(bool scripted)>& body);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::testing
