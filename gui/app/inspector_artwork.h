#pragma once
// The inspector's artwork box on the application state: the selected sound's artwork read
// (started once per sound and texture size, only the newest answer taken), the textures the
// box is painted with, and the picture chosen through the fallbacks: the read's image, else
// the list row's own data URL, else the built-in default artwork.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/app/list_pictures_state.h"
#include "gui/models/cover_cache.h"
#include "gui/views/inspector/inspector_view.h"

namespace quillmar::app {

struct QuillmarApp;

// The box's textures. An encoded image is decoded once per address (the last few kept); a
// cropped square is kept under its texture id until its key, crop or size changes. Bytes
// that do not decode give none, and are not decoded again for the same address or square.
// Made and used on the GUI thread; releases its textures when it goes.
class InspectorArtworkTextures {
 public:
  using Texture = list_engine::TextureHandle;
  static constexpr std::size_t KEPT_IMAGES = 4;

  explicit InspectorArtworkTextures(CoverTextureHooks hooks);
  InspectorArtworkTextures(const InspectorArtworkTextures&) = delete;
  InspectorArtworkTextures& operator=(const InspectorArtworkTextures&) = delete;
  ~InspectorArtworkTextures();

  // The image of `bytes` loaded under `uri`, as a `size_px` square.
  std::optional<Texture> image(const std::string& uri, std::span<const unsigned char> bytes, std::uint32_t size_px);
  // The square of `bytes` at crop centre (x, y) and zoom (percent), resized to `size_px`.
  std::optional<Texture> square(std::string_view id, std::string_view key, std::span<const unsigned char> bytes, float x,
                                float y, float zoom, std::uint32_t size_px);
  // What `square` would answer without decoding: its kept result for exactly these
  // arguments (a texture, or none for bytes that did not decode); null when not kept.
  const std::optional<Texture>* kept_square(std::string_view id, std::string_view key, float x, float y, float zoom,
                                            std::uint32_t size_px) const;
  // How many images were decoded so far.
  std::size_t decodes() const { return decodes_; }

 private:
  struct Square {
    std::string key;
    std::uint32_t size = 0;
    float x = 0, y = 0, zoom = 0;
    std::optional<Texture> texture;  // none: did not decode
  };
  // `source` names the image in the log line of a refusal (said once per source).
  std::optional<Texture> upload(std::span<const unsigned char> bytes, float x, float y, float zoom,
                                std::uint32_t size_px, const std::string& name, std::string_view source);
  void release(std::optional<Texture> texture);

  CoverTextureHooks hooks_;
  std::vector<std::pair<std::string, std::optional<Texture>>> images_{};  // most recent last
  std::map<std::string, Square, std::less<>> squares_{};
  std::size_t decodes_ = 0;
  std::set<std::string, std::less<>> refusals_logged_{};
};

// Makes the box's textures (without hooks: no textures, as headless).
void start_inspector_artwork(QuillmarApp& app, CoverTextureHooks hooks);

// Takes the answers of the artwork reads: only the newest read's, for the hash and size it
// was asked for, while it is still pending. A read without bytes is kept without bytes, so
// it is not started again for the same sound and size.
void accept_inspector_artwork(QuillmarApp& app);
// Starts the selected sound's artwork read at `size_px` unless it is loaded or in flight.
// Without a selection, a hash or a backend the artwork read so far is dropped.
void request_inspector_artwork(QuillmarApp& app, std::uint32_t size_px);
void clear_inspector_artwork(QuillmarApp& app);

// The picture the box paints this frame.
views::inspector::ArtworkPicture inspector_artwork_picture(QuillmarApp& app, std::uint32_t size_px);

}  // namespace quillmar::app
