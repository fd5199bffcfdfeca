#pragma once
// Files another program drags over an SDL window. SDL answers the X drag-and-drop messages
// itself but reports nothing before the drop, so the window's event loop asks for the raw X
// events (`watch_drag_hover`) and hands each one here: the drag's entry, its positions, its
// leaving and its drop.
#include <optional>
#include <utility>

union SDL_Event;
struct SDL_Window;

namespace quillmar::platform {

struct DragHover {
  bool hovering = false;
  // The drag's last position over the window, in window coordinates; kept after the drop,
  // so the drop lands where the drag last was (the pointer belongs to the drag meanwhile).
  std::optional<std::pair<int, int>> at{};
};

// Asks SDL to pass the raw X events on (SDL_SYSWMEVENT).
void watch_drag_hover();

// True when the event changed the hover: an XdndEnter, XdndPosition, XdndLeave or XdndDrop
// sent to `window`.
bool observe_drag_hover(DragHover& hover, const SDL_Event& event, SDL_Window* window);

}  // namespace quillmar::platform
