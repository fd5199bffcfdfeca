#pragma once
// Cover images of library assets: square PNG thumbnails of stored images (made on first
// request and cached in the library database), setting an image file chosen by the user
// as the artwork of assets, the batch that extracts the covers of many audio files
// (embedded image, else a sidecar or folder image) and stores them in groups, and the
// search for cover image files beside the audio and in the folders above it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/annotations/artwork_rows.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::artwork_store {

using Bytes = std::vector<unsigned char>;

// Largest image file accepted as artwork from disk (sidecar, folder or chosen file).
inline constexpr std::uint64_t MAX_ARTWORK_IMAGE_FILE_BYTES = 33'554'432;
// Pixel budget checked from the image header before any decode: far above any real
// cover (8192 x 8192), far below what a forged header can make a decoder allocate.
inline constexpr std::uint64_t MAX_ARTWORK_DECODE_PIXELS = 64ull * 1024 * 1024;

inline constexpr std::uint32_t DEFAULT_THUMBNAIL_DIMENSION = 64;
inline constexpr std::uint32_t MIN_THUMBNAIL_DIMENSION = 16;
inline constexpr std::uint32_t MAX_THUMBNAIL_DIMENSION = 1024;
inline constexpr std::size_t MAX_ARTWORK_HASH_CHARS = 128;
inline constexpr std::string_view THUMBNAIL_FORMAT = "image/png";

// A batch writes its pending images once this many are waiting, or once their bytes
// exceed ARTWORK_FLUSH_BYTE_THRESHOLD.
inline constexpr std::size_t ARTWORK_FLUSH_MAX_ITEMS = 100;
inline constexpr std::uint64_t ARTWORK_FLUSH_BYTE_THRESHOLD = 33'554'431;
// Image bytes a folder lookup keeps for the folders it has searched; beyond it a folder's
// image is remembered by its file and read again, so a batch over thousands of folders
// does not hold thousands of covers in memory.
inline constexpr std::uint64_t FOLDER_ARTWORK_CACHE_BYTE_BUDGET = 64ull * 1024 * 1024;

// The thumbnail service's error; `message` is the display text.
struct ArtworkError {
  enum class Kind { InvalidRequest, NotFound, Database, Image };
  Kind kind;
  std::string message;
};

// Edge length of a thumbnail: 64 for 0, otherwise the request clamped to 16 … 1024.
std::uint32_t thumbnail_dimension(std::uint32_t requested);

// The thumbnail of the stored image `hash` (hexadecimal, any case, surrounding white
// space ignored), from the cache or made now and cached. An image that cannot be decoded
// is answered with its stored bytes unchanged and nothing is cached.
Result<Bytes> read_or_create_scaled_artwork(const db::AppDb& db, std::string_view hash, std::uint32_t requested_dimension);

// Decoded pixels, 4 bytes (RGBA) per pixel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  Bytes pixels;
};

// Decodes PNG, JPEG, GIF (first frame), BMP and the other formats of the image decoder,
// and WebP. An image whose header announces more than MAX_ARTWORK_DECODE_PIXELS pixels is
// refused before decoding. Error: "failed to decode artwork: {}".
Result<RgbaImage> decode_artwork_image(std::span<const unsigned char> bytes);

// Width and height from the image header alone; nothing when the header is not readable.
std::optional<std::pair<int, int>> artwork_image_dimensions(std::span<const unsigned char> bytes);

// Scales the image to cover `dimension` x `dimension` keeping its aspect ratio (Lanczos,
// 3 lobes), crops the centre and encodes it as PNG.
std::expected<Bytes, ArtworkError> render_square_thumbnail(std::span<const unsigned char> bytes, std::uint32_t dimension);

// The `side` x `side` square of a decoded image at (left, top), scaled to `dimension` x
// `dimension` (Lanczos, 3 lobes), as RGBA. A square outside the image or a dimension of 0
// is refused. Error: "failed to scale artwork: {}".
Result<RgbaImage> scale_square_region(const RgbaImage& image, int left, int top, int side, std::uint32_t dimension);

// True for exactly the 3 bytes FF D8 FF, 4 or more bytes starting with the PNG, JPEG or
// GIF signature, or 13 or more bytes with the WebP signature.
bool has_supported_image_signature(std::span<const unsigned char> bytes);

// The search state of one artwork batch: the search roots and, per folder searched, the
// image found there or the mark that it has none. Not synchronised (see
// SharedFolderArtworkLookup).
class FolderArtworkLookup {
 public:
  // Roots as folders (a file stands for its folder), canonical where possible, without
  // duplicates, deepest first (ties keep their order).
  explicit FolderArtworkLookup(const std::vector<std::string>& search_roots,
                               std::uint64_t cache_byte_budget = FOLDER_ARTWORK_CACHE_BYTE_BUDGET);

  // The cover image for an audio file: from its folder up to the deepest search root
  // holding it (or the watch root derived from the file when no root holds it; only the
  // file's own folder without either). Caches each folder's answer; a later image in a
  // searched folder is not seen within the batch.
  std::optional<Bytes> artwork_for_audio_path(const std::filesystem::path& audio_path);

  const std::vector<std::filesystem::path>& roots() const { return roots_; }
  std::size_t cached_folder_count() const { return cache_.size(); }
  std::size_t cached_folders_with_image() const;
  // How many folders were listed so far (each at most once).
  std::size_t folder_scans() const { return folder_scans_; }

 private:
  // A searched folder's answer: its image file (none: no image), with the bytes while
  // they fit the byte budget.
  struct FolderAnswer {
    std::optional<std::filesystem::path> image;
    std::shared_ptr<const Bytes> bytes;
  };
  // The chosen image file of the folder and its bytes.
  std::optional<std::pair<std::filesystem::path, Bytes>> scan_folder(const std::filesystem::path& folder);
  // The search from an audio file's folder (`parent`) upwards; `answered_by` is set to
  // the folder whose answer was taken, left empty when none had an image.
  std::optional<Bytes> search_from(const std::filesystem::path& parent, std::optional<std::filesystem::path>& answered_by);

  std::vector<std::filesystem::path> roots_;
  std::map<std::filesystem::path, FolderAnswer> cache_;
  // An audio folder as given -> the cached folder that answered it (none: no image).
  std::map<std::filesystem::path, std::optional<std::filesystem::path>> answered_by_;
  std::uint64_t cache_byte_budget_;
  std::uint64_t cached_bytes_ = 0;
  std::size_t folder_scans_ = 0;
};

// The lookup of one batch with the mutex its workers share: folder searches run one at
// a time, which also keeps the cache consistent.
struct SharedFolderArtworkLookup {
  explicit SharedFolderArtworkLookup(const std::vector<std::string>& search_roots) : lookup(search_roots) {}
  std::mutex mutex;
  FolderArtworkLookup lookup;

  // The names in `folder` that a sidecar image can have (a sidecar extension), listed
  // once per batch: looking up each file's ten sidecar names on disk cost more than
  // reading the file. Nothing when the folder cannot be listed.
  std::shared_ptr<const std::set<std::string>> sidecar_names_in(const std::filesystem::path& folder);

 private:
  std::mutex names_mutex_;
  std::map<std::string, std::shared_ptr<const std::set<std::string>>> sidecar_names_;
};

namespace detail {

// Feeds `inputs` in order to `worker_count` threads; each thread makes its worker with
// `make_worker()` (so per-thread resources such as connections are opened on it) and
// turns inputs into optional outputs; the calling thread receives the outputs in arrival
// order through `collect`. Channels hold 4 items per worker. Every thread is joined
// before return; an exception in any thread or in `collect` stops the pool and becomes
// the error "{label} thread ended abnormally: {what}" (the first one wins).
template <typename In, typename Out, typename MakeWorker, typename Collect>
Result<void> run_pooled(const std::vector<In>& inputs, std::size_t worker_count, std::string_view label,
                        MakeWorker make_worker, Collect collect) {
  if (worker_count == 0) worker_count = 1;
  auto job_channel = bounded_channel<In>(4 * worker_count);
  auto out_channel = bounded_channel<Out>(4 * worker_count);
  Sender<In>& job_tx = job_channel.first;
  Receiver<In>& job_rx = job_channel.second;
  Sender<Out>& out_tx = out_channel.first;
  Receiver<Out>& out_rx = out_channel.second;
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  auto note_failure = [&](std::string_view what) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::string(label) + " thread ended abnormally: " + std::string(what);
  };
  auto note_current_exception = [&] {
    try {
      throw;
    } catch (const std::exception& e) {
      note_failure(e.what());
    } catch (...) {
      note_failure("unknown error");
    }
  };
  // The last worker to end closes the job channel so that the feeder never waits on
  // workers that are gone.
  std::atomic<std::size_t> live_workers{worker_count};
  auto worker_ended = [&job_rx, &live_workers](std::size_t count) {
    if (live_workers.fetch_sub(count) == count) job_rx.close();
  };

  std::vector<std::thread> threads;
  threads.reserve(worker_count + 1);
  try {
    for (std::size_t i = 0; i < worker_count; ++i) {
      try {
        threads.emplace_back([&, sender_slot = out_tx]() mutable {
          {
            Sender<Out> sender = std::move(sender_slot);
            try {
              auto worker = make_worker();
              while (auto input = job_rx.recv()) {
                std::optional<Out> output = worker(*input);
                if (output && !sender.send(std::move(*output))) break;
              }
            } catch (...) {
              note_current_exception();
            }
          }
          worker_ended(1);
        });
      } catch (...) {
        worker_ended(worker_count - i);
        throw;
      }
    }
    threads.emplace_back([&, sender_slot = std::move(job_tx)]() mutable {
      Sender<In> sender = std::move(sender_slot);
      try {
        for (const In& input : inputs) {
          if (!sender.send(In(input))) break;
        }
      } catch (...) {
        note_current_exception();
      }
    });
  } catch (...) {
    note_current_exception();
  }
  // Our own senders must be gone, or the receiving loop would never see the end.
  job_tx = Sender<In>();
  out_tx = Sender<Out>();
  try {
    while (auto output = out_rx.recv()) collect(std::move(*output));
  } catch (...) {
    note_current_exception();
  }
  out_rx.close();
  for (std::thread& thread : threads) thread.join();
  if (failure) return err(*failure);
  return ok();
}

}  // namespace detail
}  // namespace quillmar::artwork_store

namespace quillmar::metadata_commands {

using artwork_store::Bytes;

// The result of extracting one audio file's artwork. `stored_path` is the asset's path as
// the library stores it, not the resolved file path.
struct ArtworkOutcome {
  enum class Kind { Embedded, Folder, None };
  Kind kind = Kind::None;
  std::string stored_path;
  Bytes bytes;  // empty for None

  static ArtworkOutcome embedded(std::string stored_path, Bytes bytes) {
    return {Kind::Embedded, std::move(stored_path), std::move(bytes)};
  }
  static ArtworkOutcome folder(std::string stored_path, Bytes bytes) {
    return {Kind::Folder, std::move(stored_path), std::move(bytes)};
  }
  static ArtworkOutcome none(std::string stored_path) { return {Kind::None, std::move(stored_path), {}}; }

  bool operator==(const ArtworkOutcome&) const = default;
};

// One asset file of an artwork job: the path the library stores and the file's current
// absolute path (UTF-8, invalid sequences replaced).
struct ResolvedArtworkPath {
  std::string stored_path;
  std::string resolved_path;

  bool operator==(const ResolvedArtworkPath&) const = default;
};

// `artwork_store::read_or_create_scaled_artwork`, answering a blank hash with "artwork
// hash is required" without touching the database.
Result<Bytes> get_scaled_artwork(const db::AppDb& db, std::string_view hash, std::uint32_t requested_dimension);

// Sets the image file as the artwork of every listed asset (trimmed, blanks and repeats
// dropped) and answers the image's data URL. The file must be a supported image of at
// most 32 MiB.
Result<std::optional<std::string>> set_asset_artwork_from_path_for_assets(const db::AppDb& db,
                                                                          const std::vector<std::string>& asset_paths,
                                                                          const std::filesystem::path& image_path);

// "data:{mime};base64,{…}" with the MIME type from the leading bytes (JPEG for anything
// unrecognised); nothing for empty bytes.
std::optional<std::string> blob_to_artwork_data_url(std::span<const unsigned char> bytes);

// Extracts and stores the artwork of the resolved files with a pool of workers, writing
// images in groups and publishing the second half of the job's progress (`total` = the
// job's path count). Returns the number of images stored; per-file problems are skipped,
// an error means a worker ended abnormally.
Result<std::uint64_t> extract_and_store_artwork_batch_with_progress(const db::AppDb& db,
                                                                    const std::vector<ResolvedArtworkPath>& pairs,
                                                                    const std::vector<std::string>& search_roots,
                                                                    std::uint64_t total);

// The embedded image of the file, else its sidecar or folder image.
ArtworkOutcome extract_one_artwork(artwork_store::SharedFolderArtworkLookup& lookup, std::string_view stored_path,
                                   const std::filesystem::path& resolved_path);
// The sidecar or folder image of the file (searched under the lookup's mutex), or none.
ArtworkOutcome folder_fallback_outcome(artwork_store::SharedFolderArtworkLookup& lookup, std::string_view stored_path,
                                       const std::filesystem::path& resolved_path);

// Writes the pending images in one database call and empties the list; answers
// (stored, failed). An empty list touches nothing.
std::pair<std::uint64_t, std::uint64_t> flush_artwork_items(const db::AppDb& db,
                                                            std::vector<db::ArtworkBatchItem>& pending);

// An image named after the audio file in its folder: song.jpg, then song.wav.jpg, for
// the extensions jpg, jpeg, png, webp, gif in that order.
std::optional<Bytes> sidecar_artwork_bytes(const std::filesystem::path& audio_path);
// The same, looking only at the names of `listed` (the folder's sidecar names).
std::optional<Bytes> sidecar_artwork_bytes(const std::filesystem::path& audio_path, const std::set<std::string>& listed);
// 0 for a stem that is one of the cover words, 1 for a stem containing one, else 2.
int folder_artwork_name_score(const std::filesystem::path& image_path);
// The bytes of a regular file of 1 byte to 32 MiB with a supported image signature.
std::optional<Bytes> read_supported_image_file(const std::filesystem::path& path);
// Extension png, jpg, jpeg, gif or webp, any letter case.
bool is_supported_artwork_image_path(const std::filesystem::path& path);

}  // namespace quillmar::metadata_commands
