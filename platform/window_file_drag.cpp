#include "platform/window_file_drag.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>
#include <utility>

namespace quillmar::platform {
namespace {

std::optional<DragSourceWindow> source_window_of(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  DragSourceWindow source;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return source;  // no handle: not a window we can drag from
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    source.system = DragSourceWindow::System::x11;
    source.x11_display = info.info.x11.display;
    source.x11_window = info.info.x11.window;
  }
#endif
  return source;
}

#if defined(SDL_VIDEO_DRIVER_X11)
// The release of the first button at the pointer, at the head of the window's queue, as
// the server would have sent it.
void put_back_button_release(const DragSourceWindow& source) {
  auto* display = static_cast<Display*>(source.x11_display);
  if (display == nullptr || source.x11_window == 0) return;
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, source.x11_window, &root, &child, &root_x, &root_y, &x, &y, &mask);
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = display;
  release.xbutton.window = source.x11_window;
  release.xbutton.root = root;
  release.xbutton.time = CurrentTime;
  release.xbutton.x = x;
  release.xbutton.y = y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = Button1Mask;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  XPutBackEvent(display, &release);
}
#endif

}  // namespace

std::expected<std::shared_ptr<const FileDragSession>, FileDragError> drag_files_from_window(
    SDL_Window* window, const std::vector<std::string>& paths, FileDragOptions options) {
  const std::optional<DragSourceWindow> source = source_window_of(window);
  const bool x11 = source && source->system == DragSourceWindow::System::x11;
  // SDL holds the pointer while a button is down (its capture, for Dear ImGui): the drag
  // cannot grab it before that ends.
  if (x11 && !file_drag_running()) SDL_CaptureMouse(SDL_FALSE);
  auto started = drag_files(source, paths, std::move(options));
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x11 && started && *started) put_back_button_release(*source);
#endif
  return started;
}

}  // namespace quillmar::platform
