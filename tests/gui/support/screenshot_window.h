#pragma once
// The window the screenshot programs draw in: SDL with an OpenGL 3.3 context, an ImGui
// context with the program's fonts and an icon cache attached, and a frame loop whose last
// frame is read back from the framebuffer into a PNG. Run under xvfb-run with Mesa's
// software OpenGL.
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "gui/style/font_atlas.h"
#include "gui/style/theme.h"
#include "gui/widgets/icons.h"

namespace quillmar::testing {

class ScreenshotWindow {
 public:
  ~ScreenshotWindow();
  ScreenshotWindow(const ScreenshotWindow&) = delete;
  ScreenshotWindow& operator=(const ScreenshotWindow&) = delete;

  // Draws `frames` frames (frame 0 first) on `ground` and saves the last one at `path`.
  // `draw` runs between the toolkit's NewFrame and Render; `before` just before NewFrame
  // (to place the pointer, say). False when the PNG could not be written.
  bool shoot(const std::filesystem::path& path, int frames, theme::Color32 ground,
             const std::function<void(int frame)>& draw, const std::function<void(int frame)>& before = {});

  ImGuiContext* context() const { return context_; }
  icons::IconCache& icon_cache() { return *icon_cache_; }
  const fonts::AtlasStats& font_stats() const { return font_stats_; }

 private:
  friend int run_screenshot_program(int, char**, const char*, const char*, int, int,
                                    const std::function<int(ScreenshotWindow&, const std::filesystem::path&)>&);
  ScreenshotWindow() = default;

  struct Native;
  std::unique_ptr<Native> native_;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<fonts::FontLibrary> fonts_;
  fonts::AtlasStats font_stats_{};
  std::unique_ptr<icons::IconCache> icon_cache_;
  int width_ = 0;
  int height_ = 0;
};

// The whole program: `<program> <folder>` opens a `width` × `height` window titled `title`,
// runs `shots` with the folder created, and tears everything down. Exit status: 2 for a
// wrong command line, 1 when the window or the fonts failed, else what `shots` returns.
int run_screenshot_program(int argc, char** argv, const char* program, const char* title, int width, int height,
                           const std::function<int(ScreenshotWindow&, const std::filesystem::path&)>& shots);

}  // namespace quillmar::testing
