#pragma once
// The cover the list rows show for sounds without artwork: the user's own default image
// (cropped as the settings say) or, without one, the built-in image compiled into the
// program. One texture at a time, made for the side the rows are drawn at and for the
// image the settings name; a change of either (a new size, another image, another crop)
// is decoded again.
//
// Decoding, cropping and resizing run on the cache's one worker, never on the GUI thread:
// the first ask for a new key queues it and answers with the texture shown so far (none at
// first), and a later frame's `drain` uploads the worker's image. Only the newest key is
// kept: an answer for a key asked for before is dropped, and the worker skips requests a
// newer one has overtaken. An image that does not decode gives none for its key (the rows
// show the placeholder) and is not decoded again for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/channel.h"
#include "gui/models/cover_cache.h"

namespace quillmar::list_engine {

// The built-in image is stored at this side and never scaled up.
inline constexpr std::uint32_t BUILT_IN_ARTWORK_SIDE = 256;
// The texture id of the user's image as the list shows it.
inline constexpr const char* LIST_CUSTOM_DEFAULT_ARTWORK_ID = "list-custom-default-artwork";

// Which image stands in for a missing cover. `bytes` is the encoded image, shared with
// whoever read it; a different byte buffer under the same name counts as another image
// (the file was read again).
struct DefaultCoverSource {
  bool built_in = true;
  std::string name;  // the custom image's address; empty for the built-in image
  std::shared_ptr<const std::string> bytes;
  float x = 50.0f;  // crop centre in percent, zoom in percent (100: the largest square)
  float y = 50.0f;
  float zoom = 100.0f;
};

struct DefaultCoverServices {
  // On the worker: the image decoded, cropped at (x, y, zoom) and resized to side x side.
  std::function<CoverLoadResult(std::span<const unsigned char> image, float x, float y, float zoom, std::uint32_t side)>
      decode;
  // On the GUI thread, as for the cover cache.
  std::function<TextureHandle(const CoverImage& image, const std::string& name)> upload;
  std::function<void(TextureHandle)> release;
  std::function<void(std::chrono::milliseconds)> repaint_after;
};

// The side of the texture made for a requested side: the built-in image 1 for 0, else at
// most its own 256; the user's image at least 1 (the cover size the rows ask for is at
// most 256 already).
std::uint32_t default_cover_edge(bool built_in, std::uint32_t requested);
// "default-list-artwork:{side}" and "artwork-square:list-custom-default-artwork:{side}".
std::string default_cover_texture_name(bool built_in, std::uint32_t side);

class BuiltInListArtworkCache {
 public:
  // Hold keeps the worker unstarted; a test answers through `held_requests` and
  // `held_results`.
  enum class Worker { Start, Hold };

  // What one texture is made from. The bytes compare by identity (and are kept alive by
  // the key, so an identity is never reused while a key holds it); the crop compares bit
  // for bit, so a crop moved by any amount is another key.
  struct Key {
    bool built_in = true;
    std::string name;
    std::shared_ptr<const std::string> bytes;
    float x = 50.0f, y = 50.0f, zoom = 100.0f;
    std::uint32_t side = 0;
    bool operator==(const Key& other) const;
  };
  using Request = Key;
  struct Result {
    Key key;
    CoverLoadResult image;
  };

  explicit BuiltInListArtworkCache(DefaultCoverServices services, Worker worker = Worker::Start);
  BuiltInListArtworkCache(const BuiltInListArtworkCache&) = delete;
  BuiltInListArtworkCache& operator=(const BuiltInListArtworkCache&) = delete;
  // Releases the texture (GUI thread); the worker ends when its channel closes.
  ~BuiltInListArtworkCache();

  // The image the settings name this frame (set before the rows are drawn).
  void set_source(DefaultCoverSource source);
  const DefaultCoverSource& source() const { return source_; }
  // The texture for rows drawn at `side` pixels; queues a decode for a new key and
  // answers meanwhile with the texture shown so far. Never decodes.
  std::optional<TextureHandle> get(std::uint32_t side);
  // The frame's upload of the worker's answer (GUI thread).
  void drain();

  std::size_t requests_sent() const { return requests_sent_; }
  std::optional<Receiver<Request>>& held_requests() { return held_requests_; }
  std::optional<Sender<Result>>& held_results() { return held_results_; }

 private:
  Key key_for(std::uint32_t side) const;

  DefaultCoverServices services_;
  DefaultCoverSource source_{};
  Sender<Request> request_tx_;
  Receiver<Result> result_rx_;
  std::optional<Receiver<Request>> held_requests_{};
  std::optional<Sender<Result>> held_results_{};
  struct Shown {
    Key key;
    TextureHandle texture = 0;
  };
  std::optional<Shown> shown_{};
  std::optional<Key> pending_{};
  std::optional<Key> failed_{};
  std::size_t requests_sent_ = 0;
};

// The worker's loop: the newest waiting request decoded, until the request channel closes.
void run_default_cover_worker(Receiver<BuiltInListArtworkCache::Request>& requests,
                              const Sender<BuiltInListArtworkCache::Result>& results,
                              const DefaultCoverServices& services);

}  // namespace quillmar::list_engine
