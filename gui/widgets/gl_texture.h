#pragma once
// The one upload of an icon's pixels to the window's OpenGL context, shared by the window
// and the screenshot programs: linear filtering, no mipmaps.
#include <imgui.h>

#include <cstdint>

#include "gui/widgets/icons.h"

namespace quillmar::widgets {

// A new texture of `image`; the caller's GL context must be current.
ImTextureID upload_rgba_texture(const icons::RgbaImage& image);
// A new texture of straight-alpha RGBA pixels with clamped edges (covers and artwork).
ImTextureID upload_clamped_rgba_texture(int width, int height, const std::uint8_t* pixels);
// Deletes a texture made by the uploads above; the window's GL context must be current.
void release_texture(ImTextureID texture);

}  // namespace quillmar::widgets
