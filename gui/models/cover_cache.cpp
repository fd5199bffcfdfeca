/*
 * Hands artwork loads to a worker thread and turns the decoded images into textures later, so that
 * drawing need not wait for a load. get_or_request answers from the texture map or queues a
 * request, run_cover_worker answers on a second channel, and drain uploads what came back. The
 * maps have no lock: the worker holds only its channel ends and a copy of the services, so the
 * cache's own methods belong on one thread.
 */
#include "gui/models/cover_cache.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"

namespace quillmar::list_engine {


// Clamping makes asks share a texture: sizes 900 and 512 both give a key of 512, and 8 gives 16.
std::optional<CoverKey> cover_key(std::optional<std::string_view> hash, std::uint32_t size) {
  if (!hash) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*hash);
  if (trimmed.empty()) return std::nullopt;
  return CoverKey{std::string(trimmed), std::clamp(size, MIN_COVER_SIZE, MAX_COVER_SIZE)};
}

std::string cover_texture_name(const CoverKey& key) { return fmt::format("cover:{}:{}", key.hash, key.size); }

void run_cover_worker(Receiver<CoverCache::Request>& requests, const Sender<CoverCache::Result>& results,
                      const CoverCacheServices& services) {
  while (auto request = requests.recv()) {
    // Stands when there is no load service, and counts as a final failure.
    CoverLoadResult loaded = CoverLoadFailure{false, "no loader"};
    try {
      if (services.load) loaded = services.load(request->first, request->second);
    } catch (const std::exception& error) {
      // An exception leaving the thread would end the program, so it becomes a passing failure and
      // the cover is tried again later.
      loaded = CoverLoadFailure{true, error.what()};
    } catch (...) {
      loaded = CoverLoadFailure{true, "cover load failed"};
    }
    if (results.send(CoverCache::Result{std::move(request->first), request->second, std::move(loaded)}) &&
        services.repaint_after) {
      services.repaint_after(COVER_REPAINT);
    }
  }
}

CoverCache::CoverCache(CoverCacheServices services, Worker worker) : services_(std::move(services)) {
  auto [request_tx, request_rx] = unbounded_channel<Request>();
  auto [result_tx, result_rx] = unbounded_channel<Result>();
  request_tx_ = std::move(request_tx);
  result_rx_ = std::move(result_rx);
  if (worker == Worker::Hold) {
    held_requests_ = std::move(request_rx);
    held_results_ = std::move(result_tx);
    return;
  }
  // The thread captures no `this` and is detached, so it may finish a load after the cache is
  // gone; the load and repaint callbacks must stay callable until then.
  std::thread([requests = std::move(request_rx), results = std::move(result_tx), services = services_]() mutable {
    run_cover_worker(requests, results, services);
  }).detach();
}

CoverCache::~CoverCache() {
  if (services_.release) {
    for (const auto& [key, texture] : textures_) services_.release(texture);
  }
}

CoverCache::Instant CoverCache::now() const {
  return services_.clock ? services_.clock->now() : std::chrono::steady_clock::now();
}

void CoverCache::touch(const CoverKey& key) {
  // Keeps recent_ holding the same keys as textures_, each once, with the latest ask at the back.
  // The search is linear, bounded by the texture capacity.
  pending_.erase(key);
  if (const auto found = std::find(recent_.begin(), recent_.end(), key); found != recent_.end()) recent_.erase(found);
  recent_.push_back(key);
}

std::optional<TextureHandle> CoverCache::get_or_request(std::optional<std::string_view> hash, std::uint32_t size) {
  auto key = cover_key(hash, size);
  if (!key) return std::nullopt;
  if (const auto found = textures_.find(*key); found != textures_.end()) {
    const TextureHandle texture = found->second;
    touch(*key);
    return texture;
  }
  if (pending_.contains(*key)) return std::nullopt;
  if (const auto retry = retry_at_.find(*key); retry != retry_at_.end()) {
    if (now() < retry->second) return std::nullopt;
    retry_at_.erase(retry);
  }
  // Marked before later frames ask again, so one load is queued per key however often the row is
  // drawn.
  pending_.insert(*key);
  (void)request_tx_.send(Request{key->hash, key->size});
  return std::nullopt;
}

void CoverCache::drain() {
  while (auto result = result_rx_.try_recv()) {
    CoverKey key{std::move(result->hash), result->size};
    if (const auto* failure = std::get_if<CoverLoadFailure>(&result->result)) {
      if (failure->passing) {
        // Asked for again once the delay has passed (and a frame then draws the row).
        pending_.erase(key);
        retry_at_[key] = now() + COVER_RETRY_DELAY;
        if (services_.repaint_after) {
          services_.repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(COVER_RETRY_DELAY));
        }
      }
      continue;  // a final failure stays pending: the row keeps showing no cover
    }
    const auto& image = std::get<CoverImage>(result->result);
    const TextureHandle texture = services_.upload ? services_.upload(image, cover_texture_name(key)) : 0;
    // A failed upload is treated like a passing load failure: the key waits out the delay and is
    // then loaded anew.
    if (texture == 0) {
      pending_.erase(key);
      retry_at_[key] = now() + COVER_RETRY_DELAY;
      continue;
    }
    if (const auto old = textures_.find(key); old != textures_.end()) {
      if (services_.release) services_.release(old->second);
      old->second = texture;
    } else {
      textures_.emplace(key, texture);
    }
    touch(key);
    // The key just touched is at the back, so the new texture is not the one dropped.
    while (recent_.size() > COVER_TEXTURE_CAPACITY) {
      const CoverKey oldest = std::move(recent_.front());
      recent_.pop_front();
      if (const auto gone = textures_.find(oldest); gone != textures_.end()) {
        if (services_.release) services_.release(gone->second);
        textures_.erase(gone);
      }
    }
  }
}

void CoverCache::invalidate_all() {
  // A load still on its way may then be asked for twice; its second answer replaces the
  // first texture.
  retry_at_.clear();
  // Final failures are remembered only here, so this frees them too. Textures already made stay
  // and keep answering.
  pending_.clear();
}

// For 400 by 300 at zoom 200, x 50 and y 100, the side is 150, left is 125 of 250 spare columns
// and top is 150. An image without area gives none.
std::optional<SquareCrop> square_crop(std::uint32_t width, std::uint32_t height, float x, float y, float zoom) {
  const std::uint32_t s0 = std::min(width, height);
  if (s0 == 0) return std::nullopt;
  const float z = zoom > 100.0f ? zoom : 100.0f;
  const double scaled = std::round(static_cast<double>(s0) * std::min(1.0, 100.0 / static_cast<double>(z)));
  // A very high zoom can round the side to 0; at least one pixel is kept.
  const auto side = static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(s0)));
  const auto factor = [](float v) { return v > 100.0f ? 1.0 : (v > 0.0f ? static_cast<double>(v) / 100.0 : 0.0); };
  const auto place = [&](std::uint32_t extent, float v) {
    const std::uint32_t room = extent - side;
    return std::min(room, static_cast<std::uint32_t>(std::round(static_cast<double>(room) * factor(v))));
  };
  return SquareCrop{place(width, x), place(height, y), side};
}

}  // namespace quillmar::list_engine
