#include "gui/app/screenshot.h"

#include <SDL_opengl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/png_deflate.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS quillmar::png_deflate::compress_for_stb
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace quillmar::app {

Result<void> save_back_buffer_png(const std::filesystem::path& path, int width, int height) {
  if (width <= 0 || height <= 0) return err("the window has no pixels to save");
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top; the image's top to bottom.
  std::vector<std::uint8_t> flipped(pixels.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(&flipped[static_cast<std::size_t>(y) * row], &pixels[static_cast<std::size_t>(height - 1 - y) * row],
                row);
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Unfiltered rows: a window's flat colours deflate best as they are, and choosing a filter
  // per row was most of the time a screenshot took.
  stbi_write_force_png_filter = 0;
  if (stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(row)) == 0) {
    return err("could not write the screenshot " + path.string());
  }
  return {};
}

}  // namespace quillmar::app
