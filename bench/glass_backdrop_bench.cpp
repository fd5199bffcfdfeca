// The glass popups' backdrop at 1400 × 860: what one placement costs (the GPU's 4 × 4
// reduction of the drawn frame and the read-back of the small picture, the three box-blur
// passes on the CPU, the texture upload), how far the backdrop from the GPU's reduction is
// from one made of exact block means on the CPU (the old way, also timed), and what a frame without an open menu costs (nothing is read back).
// Needs a display with OpenGL 3.3; run it under a virtual X server for Mesa's software
// renderer:
//   xvfb-run -a -s "-screen 0 1600x1000x24" env LIBGL_ALWAYS_SOFTWARE=1 build/bench/glass_backdrop_bench
#include <SDL.h>
#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// Stripes and blocks at edges that are not multiples of four, so block means differ.
void draw_pattern(int width, int height, int round) {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.1f + 0.01f * static_cast<float>(round % 7), 0.2f, 0.3f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < 24; ++i) {
    const int x = (i * 157 + round * 13) % width, y = (i * 89 + round * 7) % height;
    glScissor(x, y, 3 + (i * 37) % 211, 5 + (i * 53) % 131);
    glClearColor(static_cast<float>(i % 3) * 0.5f, static_cast<float>(i % 5) * 0.25f, static_cast<float>(i % 2), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

// The CPU's exact reduction of the back buffer, rows top to bottom.
quillmar::glass::Image cpu_reduction(int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  quillmar::glass::Image full{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  full.pixels.resize(pixels.size());
  for (int y = 0; y < height; ++y)
    std::copy_n(&pixels[static_cast<std::size_t>(height - 1 - y) * row], row, &full.pixels[static_cast<std::size_t>(y) * row]);
  for (std::size_t a = 3; a < full.pixels.size(); a += 4) full.pixels[a] = 255;
  return quillmar::glass::downsample4(full);
}

int largest_difference(const quillmar::glass::Image& a, const quillmar::glass::Image& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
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
  std::vector<double> readback, blur, upload, idle, cpu_path;
  int worst_difference = 0;
  for (int round = 0; round < kRounds; ++round) {
    draw_pattern(kWidth, kHeight, round);
    glFinish();
    const auto idle_start = Clock::now();
    quillmar::widgets::read_back_requested_screenshots(kWidth, kHeight);
    idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - idle_start).count());
    inbox.request({1, "context-menu", static_cast<std::uint64_t>(round)});
    readback.push_back(time_ms([&] { quillmar::widgets::read_back_requested_screenshots(kWidth, kHeight); }));
    const auto shot = inbox.take({1, "context-menu", static_cast<std::uint64_t>(round)});
    if (!shot) return 1;
    quillmar::glass::Image by_cpu;
    cpu_path.push_back(time_ms([&] { by_cpu = cpu_reduction(kWidth, kHeight); }));
    quillmar::glass::Image blurred;
    blur.push_back(time_ms([&] { blurred = quillmar::glass::blur_reduced(*shot); }));
    worst_difference = std::max(worst_difference, largest_difference(blurred, quillmar::glass::blur_reduced(by_cpu)));
    ImTextureID texture = nullptr;
    upload.push_back(time_ms([&] {
      texture = quillmar::widgets::upload_clamped_rgba_texture(static_cast<int>(blurred.width),
                                                               static_cast<int>(blurred.height), blurred.pixels.data());
    }));
    quillmar::widgets::release_texture(texture);
  }
  std::printf("glass backdrop at %dx%d, median of %d placements (GL renderer: %s)\n", kWidth, kHeight, kRounds,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("  reduce 4x4 + read back   %.3f ms (one linear GPU blit, small picture read)\n", median_ms(readback));
  std::printf("  blur (CPU, reduced)      %.3f ms\n", median_ms(blur));
  std::printf("  texture upload           %.3f ms\n", median_ms(upload));
  std::printf("  per placement, in all    %.3f ms\n", median_ms(readback) + median_ms(blur) + median_ms(upload));
  std::printf("  a frame with no menu     %.4f ms (nothing read back)\n", median_ms(idle));
  std::printf("  for comparison: the whole frame read back and reduced on the CPU  %.3f ms\n", median_ms(cpu_path));
  std::printf("  backdrop from the GPU's reduction vs from exact block means: largest channel difference %d of 255\n",
              worst_difference);
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
