/*
 * Looks up the GLX entry points at run time and hands out a presenter only when every one of them,
 * the current drawable and the extension are there. A null result means partial presents cannot be
 * used.
 */
#include "gui/app/sub_buffer_present.h"

#include <SDL.h>

#include <cstring>
#include <string_view>

namespace quillmar::app {

std::unique_ptr<SubBufferPresenter> SubBufferPresenter::open(SDL_Window* window) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (window == nullptr || driver == nullptr || std::string_view(driver) != "x11") return nullptr;
  using CurrentDisplay = void* (*)();
  using CurrentDrawable = unsigned long (*)();
  using Extensions = const char* (*)(void* display, int screen);
  const auto display_of = reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
  const auto drawable_of = reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  const auto extensions_of = reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  const auto copy = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  if (!display_of || !drawable_of || !extensions_of || !copy) return nullptr;
  void* display = display_of();
  const unsigned long drawable = drawable_of();
  if (display == nullptr || drawable == 0) return nullptr;
  // Screen 0: on another the extension goes unseen and the window swaps whole frames.
  const char* extensions = extensions_of(display, 0);
  // A GLX loader may return a non-null address for a function the display does not support, so the
  // extension string decides.
  if (extensions == nullptr || std::strstr(extensions, "GLX_MESA_copy_sub_buffer") == nullptr) return nullptr;
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<SubBufferPresenter>(new SubBufferPresenter(display, drawable, copy));
}

void SubBufferPresenter::show(int x, int y, int width, int height) const {
  // Empty or inverted rectangles are dropped before they reach GLX.
  if (width > 0 && height > 0) copy_(display_, drawable_, x, y, width, height);
}

}  // namespace quillmar::app
