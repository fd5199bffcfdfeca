// The kept frame in a real (hidden) OpenGL 3.3 window: a frame drawn again only where it
// changed leaves the window's back buffer as a whole draw of it does, for windows at
// fractional places (clip rectangles the renderer rounds) over a gradient that fills the
// window, a recoloured panel, a dot moved inside a panel, a moved panel and new text; and
// after the window's size changes.
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gui/widgets/kept_frame.h"

namespace quillmar::widgets {
namespace {

constexpr int kW = 640, kH = 400;
constexpr std::array<float, 4> kClear{0.1f, 0.12f, 0.15f, 1.0f};

class KeptFrameGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("kept", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_) gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) GTEST_SKIP() << "no OpenGL 3.3 window: " << SDL_GetError();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(kW, kH);
    ImGui_ImplOpenGL3_Init("#version 330");
  }
  void TearDown() override {
    if (gl_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext();
      SDL_GL_DeleteContext(gl_);
    }
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  static ImDrawData& layout(const std::function<void()>& body) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    body();
    ImGui::Render();
    return *ImGui::GetDrawData();
  }
  static std::vector<unsigned char> back_buffer(int width = kW, int height = kH) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;  // the window is opaque
    return pixels;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
};

// Drawn and copied into the back buffer, as the window shows a frame.
FrameDamage show(KeptFrameRenderer& renderer, ImDrawData& data, int width = kW, int height = kH) {
  const FrameDamage damage = renderer.draw(data, width, height, kClear);
  renderer.present();
  return damage;
}

void panel(const char* name, ImVec2 at, ImU32 fill, const char* text, float dot = 90.3f) {
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(ImVec2(180.5f, 120.25f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(text);
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + dot, at.y + 80.7f), 20.4f, IM_COL32(200, 90, 40, 160));
  ImGui::End();
  ImGui::PopStyleColor();
}

TEST_F(KeptFrameGlTest, AFrameDrawnAgainWhereItChangedIsTheWholeDrawOfIt) {
  struct Case {
    const char* what;
    ImU32 fill;
    ImVec2 moving;
    const char* text;
    float dot = 90.3f;
  };
  const Case cases[] = {
      {"a panel recoloured", IM_COL32(60, 80, 120, 230), {300.25f, 40.5f}, "steady"},
      {"a dot moved inside a steady panel", IM_COL32(60, 80, 120, 230), {300.25f, 40.5f}, "steady", 60.6f},
      {"a panel moved", IM_COL32(60, 80, 120, 230), {320.75f, 150.5f}, "steady", 60.6f},
      {"new text", IM_COL32(60, 80, 120, 230), {320.75f, 150.5f}, "changed words", 60.6f},
  };
  KeptFrameRenderer kept;
  auto frame = [](ImU32 fill, ImVec2 moving, const char* text, float dot = 90.3f) {
    return [=] {
      // Under everything, so that every changed pixel also holds what did not change.
      ImGui::GetBackgroundDrawList()->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(200, 30, 30, 255),
                                                              IM_COL32(30, 200, 30, 255), IM_COL32(30, 30, 200, 255),
                                                              IM_COL32(200, 200, 30, 255));
      panel("still", ImVec2(20.5f, 30.25f), IM_COL32(40, 50, 60, 255), "still");
      panel("fill", ImVec2(120.25f, 200.75f), fill, "fill");
      panel("moving", moving, IM_COL32(90, 40, 40, 200), text, dot);
    };
  };
  // Two frames settle the toolkit's layout (window sizes, the first frame's auto-fit).
  for (int i = 0; i < 3; ++i) show(kept, layout(frame(IM_COL32(30, 90, 60, 255), {300.25f, 40.5f}, "steady")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImDrawData& data = layout(frame(c.fill, c.moving, c.text, c.dot));
    const FrameDamage damage = show(kept, data);
    EXPECT_FALSE(damage.full);
    EXPECT_FALSE(damage.rects.empty());
    const std::vector<unsigned char> part = back_buffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    KeptFrameRenderer fresh;
    EXPECT_TRUE(show(fresh, data).full);
    EXPECT_TRUE(part == back_buffer()) << "the damaged draw differs from the whole one";
  }
  {
    // A frame drawn and never shown (it gave way to a press) is the one the next is drawn on.
    SCOPED_TRACE("after a frame not shown");
    (void)kept.draw(layout(frame(IM_COL32(120, 40, 90, 230), {60.5f, 140.25f}, "not shown", 30.2f)), kW, kH, kClear);
    ImDrawData& data = layout(frame(IM_COL32(60, 80, 120, 230), {320.75f, 150.5f}, "shown", 60.6f));
    EXPECT_FALSE(show(kept, data).full);
    const std::vector<unsigned char> part = back_buffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    KeptFrameRenderer fresh;
    show(fresh, data);
    EXPECT_TRUE(part == back_buffer()) << "the frame after one not shown differs from a whole draw";
  }
  // The window made smaller, then larger again: each frame at a new size is drawn whole.
  for (const ImVec2 size : {ImVec2(kW - 120, kH - 90), ImVec2(kW, kH)}) {
    SCOPED_TRACE(size.x);
    ImGui::GetIO().DisplaySize = size;
    const int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
    ImDrawData& data = layout(frame(IM_COL32(30, 90, 60, 255), {300.25f, 40.5f}, "steady"));
    EXPECT_TRUE(show(kept, data, w, h).full);
    const std::vector<unsigned char> resized = back_buffer(w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    KeptFrameRenderer fresh;
    show(fresh, data, w, h);
    EXPECT_TRUE(resized == back_buffer(w, h)) << "the frame at the new size differs from a whole draw";
  }
}

}  // namespace
}  // namespace quillmar::widgets
