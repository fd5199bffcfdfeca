#pragma once
// The list rows' cover thumbnails as textures: a row asks by artwork hash and size; the
// first ask queues a load on the one cover worker and shows nothing, a later frame uploads
// the decoded image and every further ask answers at once. At most 512 textures are kept,
// the least recently asked-for first out.
//
// A load that fails for good (no artwork, an image that does not decode) is not asked for
// again while the program runs; one that fails for a passing reason (the library busy, the
// volume offline) is asked for again after COVER_RETRY_DELAY, or at once after
// `invalidate_all`. The load and the texture upload come in as `CoverCacheServices`, so the
// rules run headless in tests.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/clock.h"

namespace quillmar::list_engine {

inline constexpr std::uint32_t MIN_COVER_SIZE = 16;
inline constexpr std::uint32_t MAX_COVER_SIZE = 512;
inline constexpr std::size_t COVER_TEXTURE_CAPACITY = 512;
inline constexpr std::chrono::milliseconds COVER_REPAINT{80};
inline constexpr std::chrono::seconds COVER_RETRY_DELAY{5};

// The toolkit's texture identifier as the models keep it.
using TextureHandle = std::uint64_t;

// 8-bit RGBA pixels, not premultiplied, rows top to bottom.
struct CoverImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const CoverImage&) const = default;
};

struct CoverKey {
  std::string hash;
  std::uint32_t size = 0;
  auto operator<=>(const CoverKey&) const = default;
};

// Why a load gave no image: `passing` when asking again later may succeed.
struct CoverLoadFailure {
  bool passing = false;
  std::string reason;
};
using CoverLoadResult = std::variant<CoverImage, CoverLoadFailure>;

struct CoverCacheServices {
  // On the worker: the thumbnail of the artwork at `size` pixels, decoded.
  std::function<CoverLoadResult(const std::string& hash, std::uint32_t size)> load;
  // On the GUI thread: a texture of the image under its debug name; 0 when none was made.
  std::function<TextureHandle(const CoverImage& image, const std::string& name)> upload;
  std::function<void(TextureHandle)> release;
  std::function<void(std::chrono::milliseconds)> repaint_after;
  std::shared_ptr<const clock::SteadyClock> clock;  // empty: the system clock
};

// The key of a row's ask: the hash trimmed of white space, the size clamped to 16..512;
// none for a missing or blank hash.
std::optional<CoverKey> cover_key(std::optional<std::string_view> hash, std::uint32_t size);
// "cover:{hash}:{size}".
std::string cover_texture_name(const CoverKey& key);

class CoverCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Hold keeps the worker unstarted; a test answers through `held_requests` and
  // `held_results`.
  enum class Worker { Start, Hold };

  explicit CoverCache(CoverCacheServices services, Worker worker = Worker::Start);
  CoverCache(const CoverCache&) = delete;
  CoverCache& operator=(const CoverCache&) = delete;
  // Releases every texture (GUI thread); the worker ends when its channel closes.
  ~CoverCache();

  // Called for every drawn cover, every frame.
  std::optional<TextureHandle> get_or_request(std::optional<std::string_view> hash, std::uint32_t size);
  // The frame's upload of the images the worker decoded.
  void drain();
  // Forgets the failed loads, so every cover is asked for again (the artwork changed).
  void invalidate_all();

  std::size_t texture_count() const { return textures_.size(); }
  bool is_pending(const CoverKey& key) const { return pending_.contains(key); }
  const std::deque<CoverKey>& recent() const { return recent_; }

  using Request = std::pair<std::string, std::uint32_t>;
  struct Result {
    std::string hash;
    std::uint32_t size = 0;
    CoverLoadResult result;
  };
  std::optional<Receiver<Request>>& held_requests() { return held_requests_; }
  std::optional<Sender<Result>>& held_results() { return held_results_; }

 private:
  Instant now() const;
  void touch(const CoverKey& key);

  CoverCacheServices services_;
  Sender<Request> request_tx_;
  Receiver<Result> result_rx_;
  std::optional<Receiver<Request>> held_requests_{};
  std::optional<Sender<Result>> held_results_{};
  std::deque<CoverKey> recent_{};
  std::map<CoverKey, TextureHandle> textures_{};
  std::set<CoverKey> pending_{};
  // Passing failures: not asked for again before their instant.
  std::map<CoverKey, Instant> retry_at_{};
};

// The cover worker's loop: one load per request, until the request channel closes.
void run_cover_worker(Receiver<CoverCache::Request>& requests, const Sender<CoverCache::Result>& results,
                      const CoverCacheServices& services);

// The square crop of an image: x and y in percent (0 left or top, 100 right or bottom),
// zoom in percent (100: the largest square that fits; below 100 counts as 100).
struct SquareCrop {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t side = 0;
  bool operator==(const SquareCrop&) const = default;
};
std::optional<SquareCrop> square_crop(std::uint32_t width, std::uint32_t height, float x, float y, float zoom);

}  // namespace quillmar::list_engine
