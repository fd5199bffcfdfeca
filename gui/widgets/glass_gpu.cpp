#include "gui/widgets/glass_gpu.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/widgets/gl_framebuffer.h"
#include "gui/widgets/kept_frame.h"

// The further calls of OpenGL 2.0–3.0 that the blur needs (see gl_framebuffer.h).
extern "C" {
GLuint glCreateShader(GLenum type);
void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length);
void glCompileShader(GLuint shader);
void glGetShaderiv(GLuint shader, GLenum pname, GLint* params);
void glDeleteShader(GLuint shader);
GLuint glCreateProgram(void);
void glAttachShader(GLuint program, GLuint shader);
void glLinkProgram(GLuint program);
void glGetProgramiv(GLuint program, GLenum pname, GLint* params);
void glDeleteProgram(GLuint program);
void glUseProgram(GLuint program);
GLint glGetUniformLocation(GLuint program, const GLchar* name);
void glUniform1i(GLint location, GLint v0);
void glUniform2i(GLint location, GLint v0, GLint v1);
void glGenVertexArrays(GLsizei n, GLuint* arrays);
void glBindVertexArray(GLuint array);
}

namespace quillmar::widgets {
namespace {

// The quarter-size targets of the window: the blit's and the blur's spare; remade when the
// window's size changes.
struct GlassGpuTargets {
  GlColourTarget reduced, spare;
};
GlassGpuTargets& glass_gpu_targets() {
  thread_local GlassGpuTargets targets;
  return targets;
}

// Finished backdrops that popups gave back, ready for the next placement of their size
// (making a texture and its framebuffer costs a software renderer more than a blur pass).
constexpr std::size_t kGlassGpuPoolSize = 3;
std::vector<GlColourTarget>& glass_gpu_pool() {
  thread_local std::vector<GlColourTarget> pool;
  return pool;
}

GlColourTarget glass_gpu_take_from_pool(int w, int h) {
  std::vector<GlColourTarget>& pool = glass_gpu_pool();
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->fits(w, h)) {
      const GlColourTarget found = *it;
      pool.erase(it);
      return found;
    }
  }
  GlColourTarget made;
  made.make(w, h);
  return made;
}

void glass_gpu_give_back(GlColourTarget target) {
  std::vector<GlColourTarget>& pool = glass_gpu_pool();
  const GlassGpuTargets& kept = glass_gpu_targets();
  // Only a size the window still has is worth keeping.
  if (pool.size() < kGlassGpuPoolSize && target.fits(kept.reduced.width, kept.reduced.height)) {
    pool.push_back(target);
  } else {
    target.release();
  }
}

void glass_gpu_drop_pool() {
  for (GlColourTarget& t : glass_gpu_pool()) t.release();
  glass_gpu_pool().clear();
}

// Shrinks the back buffer into `target` (rows turned top to bottom by the blit). Each small
// pixel is the mean of the middle 2 × 2 of its 4 × 4 block rather than of all sixteen; the
// blur that follows spans 19 small pixels, which hides the difference (the bench measures
// it), while a software renderer would pay three times as much for exact means.
void glass_gpu_blit_reduced(const GlColourTarget& target, int width, int height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
  glBlitFramebuffer(0, 0, width, height, 0, target.height, target.width, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

// The kept reduction target of the window's size, remade (and the pool emptied) when the
// size changes; false when the driver refuses framebuffers.
bool glass_gpu_prepare_targets(int qw, int qh, bool with_spare) {
  GlassGpuTargets& t = glass_gpu_targets();
  if (!t.reduced.fits(qw, qh)) {
    glass_gpu_drop_pool();
    t.spare.release();
    t.reduced.make(qw, qh);
  }
  if (with_spare && t.reduced.framebuffer && !t.spare.fits(qw, qh)) t.spare.make(qw, qh);
  return t.reduced.framebuffer != 0 && (!with_spare || t.spare.framebuffer != 0);
}

// A triangle that covers the target; its corners come from the vertex number, so the pass
// needs no vertex buffer.
constexpr const char* kGlassGpuVertexShader = R"(#version 330 core
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Three 7-tap box passes along `step` in one draw, each rounding its means to whole bytes
// as the CPU's three passes do one after the other ((sum + 3) / 7 with integer division,
// here floor((sum + 3.5) / 7) on whole floats, equal for every sum up to 7 × 255): the first
// pass is made at the 13 places the second reads, the second at the 7 places the third
// reads. One draw does what would take three (a software renderer pays more for each
// draw's setup than for its taps). The window is opaque whatever the buffer's alpha says.
// Two forms: one for the inner pixels, 9 or more from both ends of the line, which needs no
// clamping and whose indices are all constant (cheap for a software renderer), and one for
// the pixels near the ends, which clamps at every pass.
constexpr const char* kGlassGpuBoxPrelude = R"(#version 330 core
uniform sampler2D source;
uniform ivec2 step;
out vec4 colour;
vec3 mean7(vec3 sum) { return floor((sum + 3.5) * (1.0 / 7.0)); }
)";

constexpr const char* kGlassGpuInnerBox = R"(
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec3 src[19];
  for (int m = 0; m < 19; ++m) src[m] = round(texelFetch(source, at + step * (m - 9), 0).rgb * 255.0);
  vec3 first[13];
  vec3 sum = src[0] + src[1] + src[2] + src[3] + src[4] + src[5] + src[6];
  first[0] = mean7(sum);
  for (int m = 1; m < 13; ++m) {
    sum += src[m + 6] - src[m - 1];
    first[m] = mean7(sum);
  }
  sum = first[0] + first[1] + first[2] + first[3] + first[4] + first[5] + first[6];
  vec3 total = mean7(sum);
  for (int m = 1; m < 7; ++m) {
    sum += first[m + 6] - first[m - 1];
    total += mean7(sum);
  }
  colour = vec4(mean7(total) / 255.0, 1.0);
}
)";

constexpr const char* kGlassGpuEdgeBox = R"(
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  int x = at.x * step.x + at.y * step.y;
  ivec2 size = textureSize(source, 0);
  int last = (size.x - 1) * step.x + (size.y - 1) * step.y;
  ivec2 across = at - step * x;
  vec3 src[19];
  for (int m = 0; m < 19; ++m)
    src[m] = round(texelFetch(source, across + step * clamp(x - 9 + m, 0, last), 0).rgb * 255.0);
  vec3 first[13];
  for (int m = 0; m < 13; ++m) {
    vec3 sum = vec3(0.0);
    for (int k = 0; k < 7; ++k) sum += src[m + k];
    first[m] = mean7(sum);
  }
  vec3 total = vec3(0.0);
  for (int m = 0; m < 7; ++m) {
    int y = clamp(x - 3 + m, 0, last);
    vec3 second = vec3(0.0);
    for (int k = -3; k <= 3; ++k) second += first[clamp(y + k, 0, last) - x + 6];
    total += mean7(second);
  }
  colour = vec4(mean7(total) / 255.0, 1.0);
}
)";

struct GlassGpuPass {
  GLuint program = 0;
  GLint source = -1, step = -1;
};
struct GlassGpuProgram {
  bool tried = false;
  GlassGpuPass inner{}, edge{};
  GLuint vertex_array = 0;
  bool usable() const { return inner.program && edge.program; }
};

GLuint glass_gpu_compile(GLenum type, const char* prelude, const char* body) {
  const GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  const std::array<const GLchar*, 2> texts{prelude, body};
  glShaderSource(shader, 2, texts.data(), nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GlassGpuPass glass_gpu_link(GLuint vs, const char* body) {
  GlassGpuPass pass;
  const GLuint fs = glass_gpu_compile(GL_FRAGMENT_SHADER, kGlassGpuBoxPrelude, body);
  if (!fs) return pass;
  pass.program = glCreateProgram();
  glAttachShader(pass.program, vs);
  glAttachShader(pass.program, fs);
  glLinkProgram(pass.program);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(pass.program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    glDeleteProgram(pass.program);
    return {};
  }
  pass.source = glGetUniformLocation(pass.program, "source");
  pass.step = glGetUniformLocation(pass.program, "step");
  return pass;
}

// The box passes' programs, compiled once per window; unusable when the driver refuses them.
const GlassGpuProgram& glass_gpu_program() {
  thread_local GlassGpuProgram p;
  if (p.tried) return p;
  p.tried = true;
  if (const GLuint vs = glass_gpu_compile(GL_VERTEX_SHADER, "", kGlassGpuVertexShader)) {
    p.inner = glass_gpu_link(vs, kGlassGpuInnerBox);
    p.edge = glass_gpu_link(vs, kGlassGpuEdgeBox);
    glDeleteShader(vs);
    if (p.usable()) glGenVertexArrays(1, &p.vertex_array);
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  return p;
}

GpuBlur& glass_gpu_choice() {
  thread_local GpuBlur choice = GpuBlur::Automatic;
  return choice;
}

// Whether this window's renderer is worth the shader passes; asked once per window.
bool glass_gpu_wanted() {
  switch (glass_gpu_choice()) {
    case GpuBlur::Always: return true;
    case GpuBlur::Never: return false;
    case GpuBlur::Automatic: break;
  }
  thread_local const bool wanted = [] {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return !software_renderer(renderer ? renderer : "");
  }();
  return wanted;
}

// What the passes change, put back afterwards so the toolkit's renderer finds its state.
struct GlassGpuSavedState {
  GLint program = 0, vertex_array = 0, texture = 0, active_texture = 0;
  std::array<GLint, 4> viewport{};
  GLboolean blend = GL_FALSE, scissor = GL_FALSE, depth = GL_FALSE, cull = GL_FALSE;

  GlassGpuSavedState() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    blend = glIsEnabled(GL_BLEND);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    depth = glIsEnabled(GL_DEPTH_TEST);
    cull = glIsEnabled(GL_CULL_FACE);
  }
  ~GlassGpuSavedState() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertex_array));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active_texture));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_BLEND, blend);
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_DEPTH_TEST, depth);
    restore(GL_CULL_FACE, cull);
  }
  GlassGpuSavedState(const GlassGpuSavedState&) = delete;
  GlassGpuSavedState& operator=(const GlassGpuSavedState&) = delete;
};

// The covering triangle, cut to columns [from, to) (rows, for a vertical pass).
void glass_gpu_draw_band(const GlassGpuPass& pass, bool horizontal, int from, int to, int across) {
  if (to <= from) return;
  glUseProgram(pass.program);
  glUniform1i(pass.source, 0);
  glUniform2i(pass.step, horizontal ? 1 : 0, horizontal ? 0 : 1);
  if (horizontal) glScissor(from, 0, to - from, across);
  else glScissor(0, from, across, to - from);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The three passes along one direction, from the texture into `to`: the inner band and
// the two ends, all in one target (one scene for a software renderer).
void glass_gpu_box_pass(const GlassGpuProgram& p, GLuint from, const GlColourTarget& to, bool horizontal) {
  constexpr int kReach = 9;  // how far the three passes read along the line
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.framebuffer);
  glBindTexture(GL_TEXTURE_2D, from);
  const int length = horizontal ? to.width : to.height, across = horizontal ? to.height : to.width;
  const int inner_from = std::min(kReach, length), inner_to = std::max(length - kReach, inner_from);
  glass_gpu_draw_band(p.inner, horizontal, inner_from, inner_to, across);
  glass_gpu_draw_band(p.edge, horizontal, 0, inner_from, across);
  glass_gpu_draw_band(p.edge, horizontal, inner_to, length, across);
}

// The three horizontal passes from the reduction into the spare, then the three vertical
// ones into `out`.
void glass_gpu_blur_passes(const GlassGpuProgram& p, const GlassGpuTargets& t, const GlColourTarget& out) {
  glBindVertexArray(p.vertex_array);
  glViewport(0, 0, out.width, out.height);
  glEnable(GL_SCISSOR_TEST);
  glass_gpu_box_pass(p, t.reduced.texture, t.spare, true);
  glass_gpu_box_pass(p, t.spare.texture, out, false);
}

}  // namespace

bool software_renderer(std::string_view renderer) {
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"}) {
    if (renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

void set_gpu_blur(GpuBlur choice) { glass_gpu_choice() = choice; }

glass::TextureHandle blur_back_buffer_on_gpu(int width, int height) {
  if (width <= 0 || height <= 0 || !glass_gpu_wanted()) return {};
  const int qw = (width + 3) / 4, qh = (height + 3) / 4;
  const GlassGpuSavedState saved;
  const GlassGpuProgram& program = glass_gpu_program();
  if (!program.usable() || !glass_gpu_prepare_targets(qw, qh, true)) return {};
  GlColourTarget out = glass_gpu_take_from_pool(qw, qh);
  if (!out.framebuffer) {
    out.release();
    return {};
  }
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glActiveTexture(GL_TEXTURE0);
  const GlassGpuTargets& t = glass_gpu_targets();
  glass_gpu_blit_reduced(t.reduced, width, height);
  glass_gpu_blur_passes(program, t, out);
  if (glGetError() != GL_NO_ERROR) {
    out.release();
    while (glGetError() != GL_NO_ERROR) {
    }
    return {};
  }
  // A texture of the pool may be one an earlier frame drew with other pixels.
  note_texture_changed(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(out.texture)));
  return std::make_shared<const glass::Texture>(static_cast<std::uintptr_t>(out.texture),
                                                [out](std::uintptr_t) { glass_gpu_give_back(out); });
}

glass::Image reduce_back_buffer_on_gpu(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int qw = (width + 3) / 4, qh = (height + 3) / 4;
  const GlassGpuSavedState saved;
  glass::Image image;
  if (!glass_gpu_prepare_targets(qw, qh, false)) return image;
  glDisable(GL_SCISSOR_TEST);
  const GlColourTarget& target = glass_gpu_targets().reduced;
  glass_gpu_blit_reduced(target, width, height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  image.width = static_cast<std::uint32_t>(qw);
  image.height = static_cast<std::uint32_t>(qh);
  image.pixels.resize(static_cast<std::size_t>(qw) * qh * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, qw, qh, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  return image;
}

glass::Image read_backdrop_texture(const glass::Texture& texture, int width, int height) {
  glass::Image image;
  if (width <= 0 || height <= 0) return image;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.id));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return image;
}

}  // namespace quillmar::widgets
