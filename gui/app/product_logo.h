#pragma once
// The product logo as a texture: the embedded SVG drawn once at the pixel size it is
// shown, uploaded through the window's texture hook.
#include <cstdint>

#include "gui/models/cover_cache.h"

namespace quillmar::app {

struct QuillmarApp;

// The logo `points` wide at `pixels_per_point`; 0 headless (no upload) or when the logo
// does not draw (said once in the log).
list_engine::TextureHandle product_logo_texture(QuillmarApp& app, float points, float pixels_per_point);

}  // namespace quillmar::app
