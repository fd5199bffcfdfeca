#pragma once
// Showing rectangles of the window's back buffer without a swap, through GLX's
// GLX_MESA_copy_sub_buffer (Mesa's software renderer on X11 has it): the back buffer keeps
// its pixels, so a frame that changed a corner draws and shows only that corner. The GLX
// calls come through SDL's GL loader, so nothing of Xlib is linked or included here.
#include <memory>

struct SDL_Window;

namespace quillmar::app {

class SubBufferPresenter {
 public:
  // None unless the window runs on X11 with the extension and its GL context is current.
  static std::unique_ptr<SubBufferPresenter> open(SDL_Window* window);
  // Copies [x, x + width) × [y, y + height) of the back buffer (rows from the bottom, as
  // OpenGL counts them) to the window, once what was drawn there is done.
  void show(int x, int y, int width, int height) const;

 private:
  using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
  SubBufferPresenter(void* display, unsigned long drawable, CopySubBuffer copy)
      : display_(display), drawable_(drawable), copy_(copy) {}
  void* display_;
  unsigned long drawable_;
  CopySubBuffer copy_;
};

}  // namespace quillmar::app
