/*
 * Turns pixel buffers into GL textures, handed out as ImTextureID with the GL name cast to pointer
 * form, and deletes them again. Each upload and deletion is reported through note_texture_changed,
 * because GL may give a deleted name to a new texture and the id alone would not show that its
 * pixels differ.
 */
#include "gui/widgets/gl_texture.h"

#include <GL/gl.h>

#include <cstdint>

#include "gui/widgets/gl_framebuffer.h"
#include "gui/widgets/kept_frame.h"

namespace quillmar::widgets {

ImTextureID upload_rgba_texture(const icons::RgbaImage& image) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL copies the pixels during this call, so the image need not outlive it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
  note_texture_changed(id);
  return id;
}

ImTextureID upload_clamped_rgba_texture(int width, int height, const std::uint8_t* pixels) {
  const GLuint texture = new_clamped_texture();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
  note_texture_changed(id);
  return id;
}

void release_texture(ImTextureID texture) {
  // A null id is GL name 0, which stands for no texture: nothing to delete or report.
  if (texture == nullptr) return;
  const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
  glDeleteTextures(1, &name);
  note_texture_changed(texture);
}

}  // namespace quillmar::widgets
