#pragma once
// The one upload of an icon's pixels to the window's OpenGL context, shared by the window
// and the screenshot programs: linear filtering, no mipmaps.
#include <imgui.h>

#include "gui/widgets/icons.h"

namespace quillmar::widgets {

// A new texture of `image`; the caller's GL context must be current.
ImTextureID upload_rgba_texture(const icons::RgbaImage& image);

}  // namespace quillmar::widgets
