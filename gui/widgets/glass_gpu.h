#pragma once
// The window's half of the glass backdrops on the GPU. After a frame in which a popup asked
// for a screenshot, the drawn back buffer is shrunk 4 × 4 by one linear blit into a kept
// quarter-size target and blurred there by shader passes (three horizontal, then three
// vertical 7-tap box passes, edges clamped, means rounded as the CPU's byte arithmetic
// does: the same bytes), each direction's three in one draw, from the reduction through a
// kept spare into a texture of its own: nothing is read back or uploaded. A software
// renderer, or a driver that refuses the shaders or the framebuffers, makes the caller read
// the reduced picture back and blur it on the CPU (`blur_reduced`), or, with no
// framebuffers at all, read the whole frame. Needs the window's GL context current.
#include <string_view>

#include "gui/models/glass_backdrop.h"

namespace quillmar::widgets {

// The blurred backdrop of the back buffer (`width` × `height` physical pixels), rows top
// to bottom like an uploaded picture, ceil(width / 4) × ceil(height / 4), bilinear and
// clamped at the edges; none when the GPU path is refused. The handle gives the texture
// back to a small pool of the window's when the popup lets it go, so the next placement
// of the same size makes nothing anew.
glass::TextureHandle blur_back_buffer_on_gpu(int width, int height);
// The back buffer 4 × 4-reduced by the same blit and read back, rows top to bottom; empty
// when the driver has no framebuffers.
glass::Image reduce_back_buffer_on_gpu(int width, int height);
// The pixels of a texture made by `blur_back_buffer_on_gpu` (for checking it against the
// CPU's blur).
glass::Image read_backdrop_texture(const glass::Texture& texture, int width, int height);
// Where a window's backdrops are blurred. A software renderer (Mesa's llvmpipe and its
// kin) runs the shader passes on the CPU too, slower than the CPU's own blur of the small
// picture and after a long first compile, so by default it takes the read-back; any other
// renderer takes the shader passes. The bench and the tests choose for themselves.
enum class GpuBlur : unsigned char { Automatic, Always, Never };
void set_gpu_blur(GpuBlur choice);
// Whether the GL_RENDERER text names a software renderer.
bool software_renderer(std::string_view renderer);

}  // namespace quillmar::widgets
