#pragma once
// Colour targets of the window's own, drawn into and blitted from: the glass backdrop's
// reductions and the kept frame. Needs the window's GL context current.
#include <GL/gl.h>

// The calls of OpenGL 2.0–3.0 that these need. The system's libGL exports them; they are
// declared here rather than through GL_GLEXT_PROTOTYPES, which would have to come before
// the first <GL/gl.h> of the whole compilation batch.
extern "C" {
void glGenFramebuffers(GLsizei n, GLuint* framebuffers);
void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers);
void glBindFramebuffer(GLenum target, GLuint framebuffer);
void glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level);
GLenum glCheckFramebufferStatus(GLenum target);
void glBlitFramebuffer(GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1, GLint dst_x0, GLint dst_y0,
                       GLint dst_x1, GLint dst_y1, GLbitfield mask, GLenum filter);
}

namespace quillmar::widgets {

// A new texture, bound, sampled linearly and clamped at its edges.
inline GLuint new_clamped_texture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// A colour texture of w × h inside a framebuffer of its own; framebuffer 0 when the driver
// refuses it. Plain handles: the window's GL context owns them, and a target outlives
// nothing but that context.
struct GlColourTarget {
  GLuint texture = 0, framebuffer = 0;
  int width = 0, height = 0;

  void make(int w, int h) {
    release();
    width = w;
    height = h;
    texture = new_clamped_texture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glDeleteFramebuffers(1, &framebuffer);
      framebuffer = 0;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  void release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    framebuffer = texture = 0;
  }
  bool fits(int w, int h) const { return framebuffer != 0 && width == w && height == h; }
};

}  // namespace quillmar::widgets
