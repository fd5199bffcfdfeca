// The support contact's image on the feedback page: the embedded PNG decoded once and made a
// texture of its own size; a failure leaves the space empty and is not retried.
#include <span>
#include <string_view>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/artwork_store.h"
#include "gui/app/community_page.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::app {

std::uint64_t support_contact_texture(QuillmarApp& app) {
  CommunityArea& c = app.community;
  const CoverTextureHooks& hooks = app.artwork_crop.texture_hooks;
  if (c.support_texture != 0 || c.support_texture_failed || !hooks.upload) return c.support_texture;
  const std::string_view png = resources::find("artwork/support-contact.png").value_or(std::string_view{});
  auto decoded = artwork_store::decode_artwork_image(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
  if (!decoded) {
    c.support_texture_failed = true;
    diagnostic_log_commands::write_stderr("[Quillmar][settings] support contact image not drawn: {}", decoded.error());
    return 0;
  }
  list_engine::CoverImage image{static_cast<std::uint32_t>(decoded->width), static_cast<std::uint32_t>(decoded->height),
                                {decoded->pixels.begin(), decoded->pixels.end()}};
  c.support_texture = hooks.upload(image, "bytes://feedback-wechat-qr");
  return c.support_texture;
}

}  // namespace quillmar::app
