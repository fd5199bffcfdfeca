// The glass popups' backdrop at 1400 × 860: what one placement costs (reading the drawn
// frame back, the 4 × 4 downsample with three box-blur passes, the texture upload) and
// what a frame without an open menu costs (nothing is read back). Needs a display with
// OpenGL 3.3; run it under a virtual X server for Mesa's software renderer:
//   xvfb-run -a -s "-screen 0 1600x1000x24" env LIBGL_ALWAYS_SOFTWARE=1 build/bench/glass_backdrop_bench
#include <SDL.h>
#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gui/models/glass_backdrop.h"
#include "gui/widgets/gl_texture.h"
#include "gui/widgets/glass_surface.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  glFinish();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int kWidth = 1400, kHeight = 860, kRounds = 40;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no display: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("glass bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl) {
    std::fprintf(stderr, "no OpenGL 3.3 context: %s\n", SDL_GetError());
    return 1;
  }
  ImGui::CreateContext();  // the read-back asks the toolkit for nothing, but the texture helpers live beside it
  quillmar::glass::ScreenshotInbox& inbox = quillmar::glass::thread_screenshots();
  inbox.enabled = true;
  std::vector<double> readback, blur, upload, idle;
  for (int round = 0; round < kRounds; ++round) {
    glClearColor(0.1f + 0.01f * static_cast<float>(round % 7), 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    const auto idle_start = Clock::now();
    quillmar::widgets::read_back_requested_screenshots(kWidth, kHeight);
    idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - idle_start).count());
    inbox.request({1, "context-menu", static_cast<std::uint64_t>(round)});
    readback.push_back(time_ms([&] { quillmar::widgets::read_back_requested_screenshots(kWidth, kHeight); }));
    const auto shot = inbox.take({1, "context-menu", static_cast<std::uint64_t>(round)});
    if (!shot) return 1;
    quillmar::glass::Image blurred;
    blur.push_back(time_ms([&] { blurred = quillmar::glass::blur_backdrop(*shot); }));
    ImTextureID texture = nullptr;
    upload.push_back(time_ms([&] {
      texture = quillmar::widgets::upload_clamped_rgba_texture(static_cast<int>(blurred.width),
                                                               static_cast<int>(blurred.height), blurred.pixels.data());
    }));
    quillmar::widgets::release_texture(texture);
  }
  std::printf("glass backdrop at %dx%d, median of %d placements (GL renderer: %s)\n", kWidth, kHeight, kRounds,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("  read back the frame      %.3f ms\n", median_ms(readback));
  std::printf("  downsample + blur (CPU)  %.3f ms\n", median_ms(blur));
  std::printf("  texture upload           %.3f ms\n", median_ms(upload));
  std::printf("  per placement, in all    %.3f ms\n", median_ms(readback) + median_ms(blur) + median_ms(upload));
  std::printf("  a frame with no menu     %.4f ms (nothing read back)\n", median_ms(idle));
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
