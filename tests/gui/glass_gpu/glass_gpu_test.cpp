// The glass backdrop's shader blur against the CPU's, in a hidden OpenGL 3.3 window: the
// same bytes for pictures whose lines are all ends (shorter than the passes' reach) and for
// the window's full size; the top of the window at the top of the texture; the toolkit's
// GL state as the passes found it; a placement after the first makes no texture anew; and
// the window's after-frame step hands out the shader's texture or the reduced picture.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "gui/models/glass_backdrop.h"
#include "gui/widgets/glass_gpu.h"
#include "gui/widgets/glass_surface.h"

extern "C" void glUseProgram(GLuint program);

namespace quillmar::widgets {
namespace {

constexpr int kWindowW = 1400, kWindowH = 860;

class GlassGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("glass", 0, 0, kWindowW, kWindowH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_) gl_ = SDL_GL_CreateContext(window_);
  }
  static void TearDownTestSuite() {
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  void SetUp() override {
    if (!gl_) GTEST_SKIP() << "no OpenGL 3.3 window: " << SDL_GetError();
    set_gpu_blur(GpuBlur::Always);
  }
  void TearDown() override { set_gpu_blur(GpuBlur::Automatic); }

  // Blocks and stripes of many colours whose edges fall inside the 4 × 4 blocks.
  static void draw_pattern() {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 40; ++i) {
      glScissor((i * 157) % kWindowW, (i * 89) % kWindowH, 1 + (i * 37) % 211, 1 + (i * 53) % 131);
      glClearColor(static_cast<float>(i % 3) * 0.5f, static_cast<float>(i % 5) * 0.25f, static_cast<float>(i % 2),
                   0.5f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
  }

  // What the read-back path makes of the same frame: the reduction read back, opaque, blurred.
  static glass::Image cpu_blur(int w, int h) {
    glass::Image reduced = reduce_back_buffer_on_gpu(w, h);
    for (std::size_t a = 3; a < reduced.pixels.size(); a += 4) reduced.pixels[a] = 255;
    return glass::blur_reduced(std::move(reduced));
  }

  static inline SDL_Window* window_ = nullptr;
  static inline SDL_GLContext gl_ = nullptr;
};

TEST_F(GlassGpuTest, TheShaderBlurMakesTheCpuBlursBytes) {
  draw_pattern();
  // Back buffers of these sizes (the bottom-left part of the window's): reduced lines of 1,
  // 3, 9, 18 and 19 pixels are all ends or just past them; then the window's own size.
  for (const auto& [w, h] : {std::pair{4, 4}, std::pair{10, 10}, std::pair{36, 70}, std::pair{72, 76},
                            std::pair{75, 33}, std::pair{301, 199}, std::pair{kWindowW, kWindowH}}) {
    const glass::Image expected = cpu_blur(w, h);
    ASSERT_EQ(expected.width, static_cast<std::uint32_t>((w + 3) / 4));
    const glass::TextureHandle texture = blur_back_buffer_on_gpu(w, h);
    ASSERT_TRUE(texture) << w << "x" << h;
    const glass::Image got = read_backdrop_texture(*texture, static_cast<int>(expected.width),
                                                   static_cast<int>(expected.height));
    int worst = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(got.pixels[i]) - int(expected.pixels[i])));
    EXPECT_EQ(worst, 0) << w << "x" << h;
  }
}

TEST_F(GlassGpuTest, TheWindowsTopIsTheTexturesFirstRowAndTheStateIsKept) {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, kWindowH - 80, kWindowW, 80);  // OpenGL counts rows from the bottom
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // A state of the toolkit's renderer: scissor and blending on, a viewport of its own.
  glEnable(GL_BLEND);
  glViewport(3, 4, 500, 400);
  glUseProgram(0);
  const glass::TextureHandle texture = blur_back_buffer_on_gpu(kWindowW, kWindowH);
  ASSERT_TRUE(texture);
  std::array<GLint, 4> viewport{};
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  EXPECT_EQ(viewport, (std::array<GLint, 4>{3, 4, 500, 400}));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint framebuffer = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  EXPECT_EQ(framebuffer, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  const int qw = (kWindowW + 3) / 4, qh = (kWindowH + 3) / 4;
  const glass::Image got = read_backdrop_texture(*texture, qw, qh);
  const auto red_at = [&](int row) { return got.pixels[static_cast<std::size_t>(row) * qw * 4 + 4 * 100]; };
  EXPECT_EQ(red_at(0), 255) << "the top row is red";
  EXPECT_EQ(red_at(qh - 1), 0) << "the bottom row is black";
}

TEST_F(GlassGpuTest, APlacementAfterTheFirstReusesTheTextureLetGo) {
  draw_pattern();
  std::uintptr_t first = 0;
  {
    const glass::TextureHandle texture = blur_back_buffer_on_gpu(kWindowW, kWindowH);
    ASSERT_TRUE(texture);
    first = texture->id;
  }
  const glass::TextureHandle again = blur_back_buffer_on_gpu(kWindowW, kWindowH);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first);
  // While the first is held, the next placement gets another.
  const glass::TextureHandle other = blur_back_buffer_on_gpu(kWindowW, kWindowH);
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, again->id);
}

TEST_F(GlassGpuTest, TheAfterFrameStepHandsOutTheBlurOrThePicture) {
  draw_pattern();
  glass::ScreenshotInbox& inbox = glass::thread_screenshots();
  inbox.request({1, "context-menu", 7});
  read_back_requested_screenshots(kWindowW, kWindowH);
  auto shot = inbox.take({1, "context-menu", 7});
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->blurred);
  EXPECT_TRUE(shot->reduced.pixels.empty());
  set_gpu_blur(GpuBlur::Never);
  inbox.request({1, "context-menu", 8});
  read_back_requested_screenshots(kWindowW, kWindowH);
  shot = inbox.take({1, "context-menu", 8});
  ASSERT_TRUE(shot);
  EXPECT_FALSE(shot->blurred);
  EXPECT_EQ(shot->reduced.width, static_cast<std::uint32_t>((kWindowW + 3) / 4));
  // Nothing asked for, nothing read.
  read_back_requested_screenshots(kWindowW, kWindowH);
  EXPECT_FALSE(inbox.take({1, "context-menu", 8}));
}

}  // namespace
}  // namespace quillmar::widgets
