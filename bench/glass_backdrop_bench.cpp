// The glass popups' backdrop at 1400 × 860, by both of the window's ways: the shader path
// (the 4 × 4 reduction of the drawn frame by one blit, the six box-blur passes in two shader
// draws, nothing read back or uploaded) and the CPU path (the same blit, the small picture
// read back, blurred on the CPU and uploaded; what the window does under a software
// renderer). For each: the first placement of a window beside the warm ones, a whole frame
// with a placement and without an open menu, the after-frame step without a menu. Then the
// CPU path's stages, and how far the shader's blur is from the CPU's of the same reduction
// and the blit's reduction from exact block means.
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
#include "gui/widgets/glass_gpu.h"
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

namespace {

namespace glass = quillmar::glass;
namespace widgets = quillmar::widgets;

constexpr int kWidth = 1400, kHeight = 860, kRounds = 40;

// One placement as the window runs it: a popup asked for a screenshot in this frame, the
// window makes the backdrop after drawing, the next frame takes it (and, from the CPU
// path, blurs and uploads it). The texture is let go at once, as a popup placed anew lets
// its old one go.
double placement_ms(std::uint64_t generation) {
  glass::ScreenshotInbox& inbox = glass::thread_screenshots();
  inbox.request({1, "context-menu", generation});
  return time_ms([&] {
    widgets::read_back_requested_screenshots(kWidth, kHeight);
    auto shot = inbox.take({1, "context-menu", generation});
    if (!shot) std::abort();
    if (shot->blurred) return;
    const glass::Image blurred = glass::blur_reduced(std::move(shot->reduced));
    widgets::release_texture(widgets::upload_clamped_rgba_texture(
        static_cast<int>(blurred.width), static_cast<int>(blurred.height), blurred.pixels.data()));
  });
}

struct PathFigures {
  double first = 0;
  std::vector<double> warm, frame_with, frame_without, idle;
  bool gpu = false;
};

PathFigures measure_path(widgets::GpuBlur choice, std::uint64_t generations) {
  widgets::set_gpu_blur(choice);
  PathFigures f;
  draw_pattern(kWidth, kHeight, 0);
  glFinish();
  f.first = placement_ms(generations);
  for (int round = 0; round < kRounds; ++round) {
    draw_pattern(kWidth, kHeight, round);
    glFinish();
    f.warm.push_back(placement_ms(generations + 1 + static_cast<std::uint64_t>(round)));
  }
  // Whole frames: the drawing (a stand-in for the window's) and the window's after-frame
  // step, with a placement in the frame and without any open menu.
  for (int round = 0; round < kRounds; ++round) {
    f.frame_with.push_back(time_ms([&] {
      draw_pattern(kWidth, kHeight, round);
      placement_ms(generations + 100 + static_cast<std::uint64_t>(round));
    }));
    f.frame_without.push_back(time_ms([&] {
      draw_pattern(kWidth, kHeight, round);
      widgets::read_back_requested_screenshots(kWidth, kHeight);
    }));
    // The after-frame step alone without an open menu (no GL call, so no glFinish).
    const auto idle_start = Clock::now();
    widgets::read_back_requested_screenshots(kWidth, kHeight);
    f.idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - idle_start).count());
  }
  glass::ScreenshotInbox& inbox = glass::thread_screenshots();
  inbox.request({1, "context-menu", generations + 999});
  widgets::read_back_requested_screenshots(kWidth, kHeight);
  const auto shot = inbox.take({1, "context-menu", generations + 999});
  f.gpu = shot && shot->blurred;
  widgets::set_gpu_blur(widgets::GpuBlur::Automatic);
  return f;
}

struct CpuFigures {
  std::vector<double> readback, blur, upload, whole_frame_cpu;
  int gpu_vs_cpu_blur = 0, reduction_vs_exact = 0;
};

// The fallback's stages one by one, and the two comparisons, on the same drawn frames.
CpuFigures measure_cpu_path() {
  CpuFigures f;
  for (int round = 0; round < kRounds; ++round) {
    draw_pattern(kWidth, kHeight, round);
    glFinish();
    glass::Image reduced;
    f.readback.push_back(time_ms([&] { reduced = widgets::reduce_back_buffer_on_gpu(kWidth, kHeight); }));
    for (std::size_t a = 3; a < reduced.pixels.size(); a += 4) reduced.pixels[a] = 255;
    glass::Image blurred;
    f.blur.push_back(time_ms([&] { blurred = glass::blur_reduced(reduced); }));
    ImTextureID texture = nullptr;
    f.upload.push_back(time_ms([&] {
      texture = widgets::upload_clamped_rgba_texture(static_cast<int>(blurred.width), static_cast<int>(blurred.height),
                                                     blurred.pixels.data());
    }));
    widgets::release_texture(texture);
    glass::Image exact;
    f.whole_frame_cpu.push_back(time_ms([&] { exact = cpu_reduction(kWidth, kHeight); }));
    f.reduction_vs_exact = std::max(f.reduction_vs_exact, largest_difference(blurred, glass::blur_reduced(exact)));
    widgets::set_gpu_blur(widgets::GpuBlur::Always);
    const glass::TextureHandle gpu = widgets::blur_back_buffer_on_gpu(kWidth, kHeight);
    widgets::set_gpu_blur(widgets::GpuBlur::Automatic);
    if (gpu) {
      const glass::Image from_gpu = widgets::read_backdrop_texture(*gpu, static_cast<int>(blurred.width),
                                                                   static_cast<int>(blurred.height));
      f.gpu_vs_cpu_blur = std::max(f.gpu_vs_cpu_blur, largest_difference(from_gpu, blurred));
    } else {
      f.gpu_vs_cpu_blur = -1;
    }
  }
  return f;
}

void report_path(const char* title, const PathFigures& f) {
  std::printf("%s (%s):\n", title, f.gpu ? "shader passes" : "read back, CPU blur, upload");
  std::printf("  first placement of the window   %.3f ms\n", f.first);
  std::printf("  warm placement                  %.3f ms\n", median_ms(f.warm));
  std::printf("  whole frame with a placement    %.3f ms\n", median_ms(f.frame_with));
  std::printf("  whole frame without a menu      %.3f ms (the difference: %.3f ms)\n", median_ms(f.frame_without),
              median_ms(f.frame_with) - median_ms(f.frame_without));
  std::printf("  after-frame step without a menu %.4f ms (nothing read back)\n", median_ms(f.idle));
}

void report(const PathFigures& gpu, const PathFigures& cpu, const CpuFigures& c) {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::printf("glass backdrop at %dx%d, median of %d placements (GL renderer: %s; the window takes the %s)\n",
              kWidth, kHeight, kRounds, renderer,
              widgets::software_renderer(renderer ? renderer : "") ? "CPU blur" : "shader passes");
  report_path("GPU path", gpu);
  report_path("CPU path", cpu);
  std::printf("CPU path, per stage:\n");
  std::printf("  reduce 4x4 + read back          %.3f ms\n", median_ms(c.readback));
  std::printf("  blur (CPU, reduced)             %.3f ms\n", median_ms(c.blur));
  std::printf("  texture upload                  %.3f ms\n", median_ms(c.upload));
  std::printf("  the whole frame read back and reduced on the CPU  %.3f ms (no framebuffers)\n",
              median_ms(c.whole_frame_cpu));
  std::printf("GPU blur vs CPU blur of the same reduction: largest channel difference %d of 255\n", c.gpu_vs_cpu_blur);
  std::printf("backdrop from the blit's reduction vs from exact block means: largest channel difference %d of 255\n",
              c.reduction_vs_exact);
}

}  // namespace

int main() {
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
  glass::thread_screenshots().enabled = true;
  const PathFigures gpu = measure_path(widgets::GpuBlur::Always, 0);
  const PathFigures cpu = measure_path(widgets::GpuBlur::Never, 10000);
  report(gpu, cpu, measure_cpu_path());
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
