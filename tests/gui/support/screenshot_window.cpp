/*
 * Opens an SDL window with OpenGL and Dear ImGui, lets a callback draw in it, and writes the last
 * frame of each run to a PNG. run_screenshot_program fills the window object stage by stage, and
 * the destructor undoes the stages that were reached, so a failure at any of them ends in the same
 * teardown before SDL_Quit. Within shoot the order is fixed: events, the backends' new frame,
 * ImGui's own, drawing, read-back, swap.
 */
#include "tests/gui/support/screenshot_window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "core/base/png_deflate.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
// stb calls this in place of its own zlib compressor, so it has to be defined before the stb
// header is included, like the two macros above.
#define STBIW_ZLIB_COMPRESS quillmar::png_deflate::compress_for_stb
#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

#include "gui/style/fonts.h"
#include "gui/widgets/gl_texture.h"

namespace quillmar::testing {

struct ScreenshotWindow::Native {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  // Set once both ImGui backends are up; the destructor shuts them down only then.
  bool backends = false;
};

namespace {

bool save_framebuffer(const std::filesystem::path& path, int width, int height) {
  // The cast comes first so that the whole product is computed in size_t rather than int.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL hands back the bottom row first, while a PNG starts with the top one.
  stbi_flip_vertically_on_write(1);
  stbi_write_force_png_filter = 0;  // flat colours deflate best unfiltered
  return stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

}  // namespace

ScreenshotWindow::~ScreenshotWindow() {
  if (context_ != nullptr) icons::attach_icon_cache(context_, nullptr);
  // The backends go while both the ImGui and the OpenGL context still exist, since their shutdown
  // uses both; then each layer goes before the one it was built on.
  if (native_ && native_->backends) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  if (context_ != nullptr) ImGui::DestroyContext(context_);
  if (native_ && native_->gl != nullptr) SDL_GL_DeleteContext(native_->gl);
  if (native_ && native_->window != nullptr) SDL_DestroyWindow(native_->window);
}

bool ScreenshotWindow::shoot(const std::filesystem::path& path, int frames, theme::Color32 ground,
                             const std::function<void(int frame)>& draw, const std::function<void(int frame)>& before) {
  bool saved = true;
  for (int frame = 0; frame < frames; ++frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // Runs after the SDL backend has written its own input, so a pointer position set here is the
    // one NewFrame reads.
    if (before) before(frame);
    ImGui::NewFrame();
    draw(frame);
    ImGui::Render();
    glViewport(0, 0, width_, height_);
    glClearColor(ground.r / 255.0f, ground.g / 255.0f, ground.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Read before the swap, because the back buffer's contents are undefined after it.
    if (frame == frames - 1) {
      saved = save_framebuffer(path, width_, height_);
      std::printf("%s\n", path.c_str());
    }
    SDL_GL_SwapWindow(native_->window);
  }
  return saved;
}

int run_screenshot_program(int argc, char** argv, const char* program, const char* title, int width, int height,
                           const std::function<int(ScreenshotWindow&, const std::filesystem::path&)>& shots) {
  if (argc != 2) return std::fprintf(stderr, "usage: %s <folder>\n", program), 2;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::fprintf(stderr, "SDL: %s\n", SDL_GetError()), 1;
  // Stays 1 unless `shots` is reached and returns its own status.
  int status = 1;
  {
    // The constructor is private, so make_unique could not call it; friendship lets this function
    // use new.
    std::unique_ptr<ScreenshotWindow> w(new ScreenshotWindow);
    w->native_ = std::make_unique<ScreenshotWindow::Native>();
    w->width_ = width;
    w->height_ = height;
    // SDL applies these attributes when it creates the window and context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    w->native_->window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_OPENGL);
    if (w->native_->window == nullptr) {
      std::fprintf(stderr, "no window: %s\n", SDL_GetError());
    } else if ((w->native_->gl = SDL_GL_CreateContext(w->native_->window)) == nullptr) {
      std::fprintf(stderr, "no OpenGL 3.3 context: %s\n", SDL_GetError());
    } else {
      w->context_ = ImGui::CreateContext();
      // Without an ini file no saved layout from an earlier run can change the pictures.
      ImGui::GetIO().IniFilename = nullptr;
      w->fonts_ = std::make_unique<fonts::FontLibrary>();
      const auto stats = w->fonts_->build(fonts::cjk_font_definitions(), 0);
      if (!stats) {
        std::fprintf(stderr, "fonts: %s\n", stats.error().c_str());
      } else {
        w->font_stats_ = *stats;
        w->fonts_->attach(w->context_);
        ImGui_ImplSDL2_InitForOpenGL(w->native_->window, w->native_->gl);
        ImGui_ImplOpenGL3_Init("#version 330");
        w->native_->backends = true;
        w->icon_cache_ = std::make_unique<icons::IconCache>(widgets::upload_rgba_texture);
        icons::attach_icon_cache(w->context_, w->icon_cache_.get());
        std::filesystem::create_directories(argv[1]);
        status = shots(*w, argv[1]);
      }
    }
  }
  SDL_Quit();
  return status;
}

}  // namespace quillmar::testing
