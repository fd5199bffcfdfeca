/*
 * Keeps one texture of the default cover and replaces it through a background worker. A frame sets
 * the source and calls get, which compares the wanted key with the shown, failed and pending ones
 * and sends a request only when none of them matches. The worker answers over a second channel,
 * and drain, called on the GUI thread, uploads the image and swaps the texture. The shown, failed
 * and pending keys belong to the GUI thread alone; the two sides share nothing but the channels
 * and the image bytes the keys hold.
 */
#include "gui/models/list_default_artwork.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace quillmar::list_engine {

// Capping before the key is built means requests for 300 and 400 of the built-in image both become
// side 256 and share one texture.
std::uint32_t default_cover_edge(bool built_in, std::uint32_t requested) {
  if (built_in) return requested == 0 ? 1 : std::min(requested, BUILT_IN_ARTWORK_SIDE);
  return std::max<std::uint32_t>(requested, 1);
}

std::string default_cover_texture_name(bool built_in, std::uint32_t side) {
  if (built_in) return fmt::format("default-list-artwork:{}", side);
  return fmt::format("artwork-square:{}:{}", LIST_CUSTOM_DEFAULT_ARTWORK_ID, side);
}

bool BuiltInListArtworkCache::Key::operator==(const Key& other) const {
  // Comparing bits makes a NaN equal to itself. With the ordinary float comparison such a key
  // would match nothing, not even itself, and get would send a new request on every call.
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  return built_in == other.built_in && side == other.side && bytes == other.bytes && bits(x) == bits(other.x) &&
         bits(y) == bits(other.y) && bits(zoom) == bits(other.zoom) && name == other.name;
}

void run_default_cover_worker(Receiver<BuiltInListArtworkCache::Request>& requests,
                              const Sender<BuiltInListArtworkCache::Result>& results,
                              const DefaultCoverServices& services) {
  while (auto request = requests.recv()) {
    // A size or an image changed again while this one waited: only the newest counts.
    while (auto newer = requests.try_recv()) request = std::move(*newer);
    CoverLoadResult image = CoverLoadFailure{false, "no decoder"};
    // An exception leaving a detached thread's function would terminate the program, so each one
    // becomes a failure result that drain can record.
    try {
      if (services.decode && request->bytes) {
        const std::string& encoded = *request->bytes;
        image = services.decode({reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size()}, request->x,
                                request->y, request->zoom, request->side);
      }
    } catch (const std::exception& error) {
      image = CoverLoadFailure{false, error.what()};
    } catch (...) {
      image = CoverLoadFailure{false, "default cover decode failed"};
    }
    // The request travels back as the result's key, which is how drain recognises the answer. The
    // repaint is asked for only after a successful send, so the frame it causes finds the result
    // waiting.
    if (results.send(BuiltInListArtworkCache::Result{std::move(*request), std::move(image)}) && services.repaint_after) {
      services.repaint_after(COVER_REPAINT);
    }
  }
}

BuiltInListArtworkCache::BuiltInListArtworkCache(DefaultCoverServices services, Worker worker)
    : services_(std::move(services)) {
  auto [request_tx, request_rx] = unbounded_channel<Request>();
  auto [result_tx, result_rx] = unbounded_channel<Result>();
  request_tx_ = std::move(request_tx);
  result_rx_ = std::move(result_rx);
  if (worker == Worker::Hold) {
    held_requests_ = std::move(request_rx);
    held_results_ = std::move(result_tx);
    return;
  }
  // The worker needs only the decoder and the repaint; the textures stay on this thread.
  DefaultCoverServices worker_services;
  worker_services.decode = services_.decode;
  worker_services.repaint_after = services_.repaint_after;
  // The thread owns its channel ends and copies of the two callbacks and holds no pointer to the
  // cache, so the cache can be destroyed while a decode runs. Whatever `decode` and
  // `repaint_after` refer to must therefore be able to outlive the cache.
  std::thread([requests = std::move(request_rx), results = std::move(result_tx),
               worker_services = std::move(worker_services)]() mutable {
    run_default_cover_worker(requests, results, worker_services);
  }).detach();
}

BuiltInListArtworkCache::~BuiltInListArtworkCache() {
  if (shown_ && shown_->texture != 0 && services_.release) services_.release(shown_->texture);
}

void BuiltInListArtworkCache::set_source(DefaultCoverSource source) { source_ = std::move(source); }

BuiltInListArtworkCache::Key BuiltInListArtworkCache::key_for(std::uint32_t side) const {
  Key key;
  key.built_in = source_.built_in;
  key.side = default_cover_edge(source_.built_in, side);
  key.bytes = source_.bytes;
  // For the built-in image the name and crop stay at their defaults, so changing those settings
  // doesn't make a new key.
  if (!source_.built_in) {
    key.name = source_.name;
    key.x = source_.x;
    key.y = source_.y;
    key.zoom = source_.zoom;
  }
  return key;
}

std::optional<TextureHandle> BuiltInListArtworkCache::get(std::uint32_t side) {
  Key key = key_for(side);
  if (shown_ && shown_->key == key) return shown_->texture;
  if (failed_ && *failed_ == key) return std::nullopt;
  // Rows ask on every frame; the pending key ensures that a repeated ask sends nothing more until
  // the answer arrives or the key changes.
  if (!pending_ || !(*pending_ == key)) {
    pending_ = key;
    ++requests_sent_;
    (void)request_tx_.send(std::move(key));
  }
  // While side 96 is being decoded, rows keep drawing the texture made for side 64 instead of
  // flashing the placeholder.
  if (shown_) return shown_->texture;
  return std::nullopt;
}

void BuiltInListArtworkCache::drain() {
  while (auto result = result_rx_.try_recv()) {
    if (!pending_ || !(*pending_ == result->key)) continue;  // overtaken by a newer key
    pending_.reset();
    const auto* image = std::get_if<CoverImage>(&result->image);
    // A failed decode, a missing uploader and an upload that returns 0 all end as texture 0, which
    // stands for no texture.
    const TextureHandle texture =
        image != nullptr && services_.upload
            ? services_.upload(*image, default_cover_texture_name(result->key.built_in, result->key.side))
            : 0;
    if (texture == 0) {
      // The rows show the placeholder for this image and size; nothing is decoded again for it.
      failed_ = std::move(result->key);
      // The old texture goes too, since it shows a different image or size from the one now known
      // to fail.
      if (shown_ && shown_->texture != 0 && services_.release) services_.release(shown_->texture);
      shown_.reset();
      continue;
    }
    // Released only once its replacement exists, so there is no moment without a cover after a
    // successful decode.
    if (shown_ && shown_->texture != 0 && services_.release) services_.release(shown_->texture);
    shown_ = Shown{std::move(result->key), texture};
  }
}

}  // namespace quillmar::list_engine
