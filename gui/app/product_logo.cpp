/*
 * Draws the embedded logo SVG at the pixel size asked for and keeps a single texture of it, which
 * is replaced when that size changes.
 */
#include "gui/app/product_logo.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/app_state.h"
#include "gui/widgets/icons.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::app {

list_engine::TextureHandle product_logo_texture(QuillmarApp& app, float points, float pixels_per_point) {
  ArtworkCropArea& area = app.artwork_crop;
  const CoverTextureHooks& hooks = area.texture_hooks;
  if (!hooks.upload || area.logo_failed) return 0;
  // Rounds up to whole pixels, at least one, and treats a scale below 1 as 1: 33 points at 1.5
  // give 49.5, so 50 pixels.
  const auto pixels =
      static_cast<std::uint32_t>(std::max(1.0f, std::ceil(points * std::max(pixels_per_point, 1.0f))));
  if (area.logo_texture != 0 && area.logo_pixels == pixels) return area.logo_texture;
  const std::string_view svg = resources::find("artwork/logo.svg").value_or(std::string_view{});
  Result<icons::RgbaImage> drawn = svg.empty() ? Result<icons::RgbaImage>(std::unexpected(std::string("not embedded")))
                                               : icons::rasterise_svg(svg, static_cast<int>(pixels));
  if (!drawn) {
    // Remembered so that later calls return 0 at the top without drawing or logging again.
    area.logo_failed = true;
    diagnostic_log_commands::write_stderr("[Quillmar][settings] product logo not drawn: {}", drawn.error());
    return 0;
  }
  // The old texture is released only once the new drawing has succeeded, since its handle is
  // overwritten below.
  if (area.logo_texture != 0 && hooks.release) hooks.release(area.logo_texture);
  list_engine::CoverImage image{static_cast<std::uint32_t>(drawn->width), static_cast<std::uint32_t>(drawn->height),
                                std::move(drawn->pixels)};
  area.logo_texture = hooks.upload(image, "product-logo");
  area.logo_pixels = pixels;
  return area.logo_texture;
}

}  // namespace quillmar::app
