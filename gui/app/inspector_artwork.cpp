/*
 * Keeps the inspector's artwork box supplied with a picture. A request for the selected row goes
 * to the backend under a new sequence number, the answers are drained into the inspector state,
 * and painting turns that state into a texture. When the read gives nothing to show, painting
 * falls through the row's data URL, the user's default artwork and the built-in one. Textures are
 * created and released through hooks by one object, which also remembers images that gave no
 * texture, so a bad image is not decoded again on each frame while its entry is kept.
 */
#include "gui/app/inspector_artwork.h"

#include "gui/app/default_artwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/artwork_store.h"
#include "gui/app/app_state.h"
#include "gui/app/inspector_panel.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/models/inspector_artwork.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::app {
namespace {

using Texture = InspectorArtworkTextures::Texture;

// The built-in artwork, the pale one in a light theme (as the list's rows show it).
std::span<const unsigned char> built_in_artwork_bytes(bool light) {
  // A missing pale picture leaves the view empty, which makes the next step take the ordinary one.
  // With neither embedded the span is empty and upload answers none.
  std::string_view png = light ? resources::find("artwork/default-artwork-light.png").value_or(std::string_view{})
                               : std::string_view{};
  if (png.empty()) png = resources::find("artwork/default-artwork.png").value_or(std::string_view{});
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

// The handle is widened to pointer size first, so the cast to a pointer does not start from an
// integer of another width.
void* toolkit_texture(Texture texture) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture)); }

}  // namespace

InspectorArtworkTextures::InspectorArtworkTextures(CoverTextureHooks hooks) : hooks_(std::move(hooks)) {}

// Both stores are emptied through the release hook, so whatever that hook uses must still be alive
// when this object goes. Entries without a texture are skipped by release itself.
InspectorArtworkTextures::~InspectorArtworkTextures() {
  for (auto& [uri, texture] : images_) release(texture);
  for (auto& [id, square] : squares_) release(square.texture);
}

// Accepts none, a zero handle and a missing hook, so callers pass on whatever an entry holds
// without checking it.
void InspectorArtworkTextures::release(std::optional<Texture> texture) {
  if (texture && *texture != 0 && hooks_.release) hooks_.release(*texture);
}

// Artwork comes from files and users: refused before a decode when it is too large, forged
// or cut; then cropped and resized, so a read that answered with the original image still
// becomes a texture of the size asked for.
std::optional<Texture> InspectorArtworkTextures::upload(std::span<const unsigned char> bytes, float x, float y,
                                                        float zoom, std::uint32_t size_px, const std::string& name,
                                                        std::string_view source) {
  // Counted before any check, so empty and refused bytes raise the number too; a kept entry does
  // not, because it never gets here.
  ++decodes_;
  if (bytes.empty()) return std::nullopt;
  if (auto refusal = backend::artwork_image_refusal(bytes)) {
    // The insert succeeds only the first time a source is seen. An image that was dropped from the
    // kept ones and is loaded again is refused again, but without a second log line.
    if (refusals_logged_.emplace(source).second) {
      diagnostic_log_commands::write_stderr("[Quillmar][artwork] {} not shown: {}", source, *refusal);
    }
    return std::nullopt;
  }
  auto decoded = artwork_store::decode_artwork_image(bytes);
  if (!decoded) return std::nullopt;
  const auto crop = list_engine::square_crop(static_cast<std::uint32_t>(decoded->width),
                                             static_cast<std::uint32_t>(decoded->height), x, y, zoom);
  if (!crop) return std::nullopt;
  // A size of 0 becomes 1, and a large one stops at the thumbnail limit. The caller still files
  // the square under the size it asked for, so the same request finds it again.
  const std::uint32_t n = std::clamp<std::uint32_t>(size_px, 1, artwork_store::MAX_THUMBNAIL_DIMENSION);
  // Pixels that already fit are moved instead of resampled: a 256 by 256 image wanted at 256, with
  // the crop at 0, 0 and side 256, passes straight through. Any other crop or size is scaled.
  auto scaled = crop->side == n && crop->left == 0 && crop->top == 0 && decoded->width == decoded->height
                    ? Result<artwork_store::RgbaImage>(std::move(*decoded))
                    : artwork_store::scale_square_region(*decoded, static_cast<int>(crop->left),
                                                         static_cast<int>(crop->top), static_cast<int>(crop->side), n);
  if (!scaled || !hooks_.upload) return std::nullopt;
  list_engine::CoverImage image;
  image.width = static_cast<std::uint32_t>(scaled->width);
  image.height = static_cast<std::uint32_t>(scaled->height);
  image.pixels = std::move(scaled->pixels);
  // A handle of 0 from the hook means that no texture was made; it becomes none here, so later
  // code has one way to see a failure.
  const Texture texture = hooks_.upload(image, name);
  return texture != 0 ? std::optional<Texture>(texture) : std::nullopt;
}

std::optional<Texture> InspectorArtworkTextures::image(const std::string& uri, std::span<const unsigned char> bytes,
                                                       std::uint32_t size_px) {
  // Only the address is compared, not the size, so an address must differ for each size. The
  // caller builds it from both the hash and the size.
  const auto found = std::find_if(images_.begin(), images_.end(), [&](const auto& entry) { return entry.first == uri; });
  if (found != images_.end()) {
    // Moves the hit to the end and keeps the order of the others: A, B, C, D with a hit on B
    // becomes A, C, D, B. The front is therefore the one unused for longest.
    std::rotate(found, found + 1, images_.end());
    return images_.back().second;
  }
  images_.emplace_back(uri, upload(bytes, 50.0f, 50.0f, 100.0f, size_px, uri, uri));
  // With four kept, a fifth address pushes out the front entry. The new one sits at the back, so
  // the handle returned below is not the one released.
  if (images_.size() > KEPT_IMAGES) {
    release(images_.front().second);
    images_.erase(images_.begin());
  }
  return images_.back().second;
}

// The pointer leads into the map entry and holds until square replaces that id, so copy the value
// before the next call. A null pointer means not kept, while a pointer to none means kept without
// a texture.
const std::optional<Texture>* InspectorArtworkTextures::kept_square(std::string_view id, std::string_view key, float x,
                                                                    float y, float zoom, std::uint32_t size_px) const {
  const auto found = squares_.find(id);
  if (found == squares_.end()) return nullptr;
  const Square& s = found->second;
  // Bit for bit: a crop moved by any amount is a new square.
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // The size is raised to at least 1 just as square does before storing it; otherwise a request
  // for 0 would never match its own entry.
  const bool kept = s.key == key && s.size == std::max<std::uint32_t>(size_px, 1) && same(s.x, x) && same(s.y, y) &&
                    same(s.zoom, zoom);
  return kept ? &s.texture : nullptr;
}

std::optional<Texture> InspectorArtworkTextures::square(std::string_view id, std::string_view key,
                                                        std::span<const unsigned char> bytes, float x, float y,
                                                        float zoom, std::uint32_t size_px) {
  const std::uint32_t n = std::max<std::uint32_t>(size_px, 1);
  if (const auto* kept = kept_square(id, key, x, y, zoom, n)) return *kept;
  // An id holds one square at a time. The old texture is released before its entry is erased,
  // since the handle would be lost with the entry.
  if (auto found = squares_.find(id); found != squares_.end()) {
    release(found->second.texture);
    squares_.erase(found);
  }
  Square made{std::string(key), n, x, y, zoom, upload(bytes, x, y, zoom, n, fmt::format("artwork-square:{}:{}", id, n), key)};
  return squares_.emplace(std::string(id), std::move(made)).first->second.texture;
}

void start_inspector_artwork(QuillmarApp& app, CoverTextureHooks hooks) {
  app.inspector.artwork_textures = std::make_shared<InspectorArtworkTextures>(std::move(hooks));
}

// The sequence number is left alone. An answer still on its way finds nothing pending and is
// dropped, and the next read gets a fresh number.
void clear_inspector_artwork(QuillmarApp& app) {
  app.inspector.detail_artwork.reset();
  app.inspector.pending_detail_artwork.reset();
}

void accept_inspector_artwork(QuillmarApp& app) {
  if (!app.backend) return;
  auto& inspector = app.inspector;
  auto& outcomes = app.backend->inspector().artwork_outcomes();
  // Drains the whole queue. If read 7 was followed by read 8, the answer to 7 is skipped by its
  // number and 8 is taken; once pending is reset, whatever is left is skipped too.
  while (auto outcome = outcomes.try_recv()) {
    const auto& pending = inspector.pending_detail_artwork;
    if (!pending || outcome->request_id != inspector.detail_artwork_request_seq ||
        outcome->artwork_hash != pending->hash || outcome->size != pending->size_px) {
      continue;
    }
    // A read without bytes is kept as such: the sound is not read again on every frame,
    // and the box falls back meanwhile.
    inspector.detail_artwork = inspector::DetailArtwork{pending->hash, pending->size_px, {}};
    if (outcome->image && !outcome->image->empty()) {
      inspector.detail_artwork->bytes = std::make_shared<const std::vector<unsigned char>>(std::move(*outcome->image));
    }
    // Must come after the hash and size were copied above, because pending refers to this very
    // optional.
    inspector.pending_detail_artwork.reset();
  }
}

void request_inspector_artwork(QuillmarApp& app, std::uint32_t size_px) {
  auto& inspector = app.inspector;
  const db::AssetRowDto* row = app.list.selected_row();
  // The hash is checked here before it is dereferenced below.
  if (row == nullptr || !inspector::has_artwork_hash(row->artwork_hash) || !app.backend) {
    clear_inspector_artwork(app);
    return;
  }
  const inspector::PendingDetailArtwork wanted{*row->artwork_hash, size_px};
  const auto& loaded = inspector.detail_artwork;
  if (loaded && loaded->hash == wanted.hash && loaded->size_px == wanted.size_px) return;
  if (inspector.pending_detail_artwork == wanted) return;
  // The new number and the new pending entry are set before queueing, so an answer to an earlier
  // read no longer matches either.
  inspector.detail_artwork_request_seq = next_detail_request_id(inspector.detail_artwork_request_seq);
  inspector.pending_detail_artwork = wanted;
  app.backend->inspector().queue_detail_artwork(inspector.detail_artwork_request_seq, wanted.hash, wanted.size_px);
}

views::inspector::ArtworkPicture inspector_artwork_picture(QuillmarApp& app, std::uint32_t size_px) {
  InspectorArtworkTextures* textures = app.inspector.artwork_textures.get();
  if (textures == nullptr) return {};
  // The read's image; the previous one stays while a new one is read.
  if (const auto& art = app.inspector.detail_artwork; art && art->bytes) {
    if (auto texture = textures->image(inspector::scaled_artwork_uri(art->hash, art->size_px), *art->bytes, art->size_px)) {
      return {toolkit_texture(*texture), false};
    }
  }
  // The list row's own artwork.
  const db::AssetRowDto* row = app.list.selected_row();
  if (row != nullptr && row->artwork_data && inspector::has_artwork_hash(row->artwork_hash)) {
    // The URL is decoded only when its square is not kept yet.
    const std::string& key = *row->artwork_hash;
    std::optional<Texture> texture;
    // A kept none ends this step without decoding the URL again, and the choice moves on to the
    // default artwork.
    if (const auto* kept = textures->kept_square(inspector::ROW_ARTWORK_FALLBACK_ID, key, 50.0f, 50.0f, 100.0f, size_px)) {
      texture = *kept;
    } else if (auto bytes = inspector::decode_data_url(*row->artwork_data)) {
      texture = textures->square(inspector::ROW_ARTWORK_FALLBACK_ID, key, *bytes, 50.0f, 50.0f, 100.0f, size_px);
    }
    if (texture) return {toolkit_texture(*texture), false};
  }
  // The user's own default artwork, cropped as the settings say.
  if (const auto custom = default_artwork_bytes(app); custom && custom->bytes) {
    const auto& crop = app.inspector.default_artwork;
    const std::span<const unsigned char> bytes{reinterpret_cast<const unsigned char*>(custom->bytes->data()),
                                               custom->bytes->size()};
    // A default artwork that gives no texture leaves the box empty, as the built-in one does.
    const auto texture = textures->square(inspector::CUSTOM_DEFAULT_ARTWORK_ID, custom->uri, bytes,
                                          crop.default_artwork_crop_x, crop.default_artwork_crop_y,
                                          crop.default_artwork_crop_scale, size_px);
    if (!texture) return {};
    return {toolkit_texture(*texture), false};
  }
  // The built-in default artwork.
  const bool light = app.theme.theme.is_light;
  // The theme is part of the key, so switching it makes the kept square stale. Both variants share
  // one id, hence one texture at a time.
  const std::string key = std::string(inspector::BUILT_IN_DEFAULT_ARTWORK_KEY) + (light ? "-light" : "");
  if (auto texture = textures->square(inspector::BUILT_IN_DEFAULT_ARTWORK_ID, key, built_in_artwork_bytes(light), 50.0f,
                                      50.0f, 100.0f, size_px)) {
    // The second value is true for the built-in picture alone; the user's own default counts as
    // real artwork here.
    return {toolkit_texture(*texture), true};
  }
  return {};
}

}  // namespace quillmar::app
