/*
 * Supplies the pictures of the list rows: waveform peaks through a bundle of callbacks, and covers
 * as decoded RGBA or PNG bytes. Artwork bytes pass `artwork_image_refusal` before they reach the
 * decoder here, and a failed cover load carries a flag that tells a final refusal from an error
 * worth retrying. Cropped covers share one path: check, decode, `square_crop`, then encode or
 * scale. The callbacks and the warm-up thread hold their own shared pointers, so the library
 * outlives the call that set them up.
 */
#include "gui/backend/backend_list_pictures.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include "core/annotations/artwork_rows.h"
#include "core/cached_peaks/waveform_commands.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/artwork_jobs.h"
#include "core/import/artwork_store.h"
#include "core/portable_paths/portable_paths.h"
#include "core/roots/asset_paths.h"
#include "core/waveform/peaks_router.h"
#include "platform/background_priority.h"

namespace quillmar::backend {

namespace {

using list_engine::CoverImage;
using list_engine::CoverLoadFailure;

bool is_in_memory_library(const std::filesystem::path& path) { return path.empty() || path == ":memory:"; }

// Final: asking again cannot help (no such artwork, a bad hash). Anything else comes from
// the database or the disk and may pass.
bool is_final_artwork_error(std::string_view message) {
  // The texts are compared with the errors of the artwork calls, so a reworded error there would
  // turn a final failure into one that is retried. The first is matched by its beginning because
  // the hash may follow it.
  return message.starts_with("artwork not found") || message == "artwork hash is required" ||
         message == "invalid artwork hash";
}

// Reads the two big-endian sizes of a PNG's IHDR chunk, which follow the 8-byte signature, the
// chunk length and the chunk type: width at byte 16, height at byte 20. The bytes 00 00 04 00 give
// 1024. The caller must pass at least 24 bytes, as nothing is checked here.
std::optional<std::pair<int, int>> png_header_size(std::span<const unsigned char> b) {
  const auto word = [&](std::size_t at) {
    return (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) | (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
  };
  const std::uint64_t width = word(16);
  const std::uint64_t height = word(20);
  // A size beyond the int range is replaced by the largest int on both sides, so the casts below
  // cannot turn negative and the product of the two still fits 64 bits.
  if (width > INT32_MAX || height > INT32_MAX) return std::pair<int, int>{INT32_MAX, INT32_MAX};
  return std::pair<int, int>{static_cast<int>(width), static_cast<int>(height)};
}

// The false flag marks the failure as final; the database errors in `load_list_cover` set it to
// true.
CoverLoadFailure refused_cover(std::string reason) { return CoverLoadFailure{false, std::move(reason)}; }

}  // namespace

// Each callback captures shared pointers by value, so it stays usable after `core` is gone. The
// library must be set, because the callbacks dereference it unchecked; the resolver and the
// repaint handle may be null.
list_engine::ListWaveformServices list_waveform_services(const CoreHandles& core) {
  list_engine::ListWaveformServices services;
  std::shared_ptr<db::AppDb> library = core.db;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver = core.path_resolver;
  services.lookup = [library](const std::vector<std::string>& paths) {
    return waveform_commands::load_cached_peaks_batch_no_verify_any_resolution(*library, paths);
  };
  services.decode = [library, resolver](const std::string& path, const waveform::WaveformCancellationToken& token,
                                        std::uint64_t epoch) -> Result<waveform::WaveformPeaks> {
    // The stored path is the fallback: it is opened as it stands when there is no resolver or the
    // resolver finds no file for it.
    std::string file = path;
    if (resolver) {
      if (auto resolved = portable_paths::resolve_asset_path(*library, *resolver, path)) {
        file = resolved->absolute_path.string();
      }
    }
    // The progress callback does nothing, as only the returned peaks are used; the token and epoch
    // let a decode be cancelled.
    return waveform::generate_waveform_peaks_with_progress_cancellable(
        file, 0, std::nullopt, waveform::CancellationPair{token, epoch}, [](const waveform::WaveformPeaks&) {});
  };
  services.current_database_path = [library]() -> std::optional<std::filesystem::path> {
    auto path = library->current_path();
    // An in-memory library has no file to name, so it is reported as having no database path.
    if (is_in_memory_library(path)) return std::nullopt;
    return path;
  };
  services.store = [library, resolver](const std::filesystem::path& database_path, const std::string& path,
                                       std::int64_t resolution, const waveform::WaveformPeaks& peaks) {
    // Without a resolver the peaks are dropped silently and nothing is stored.
    if (!resolver) return;
    waveform_commands::store_peaks_cache_for_database(*library, *resolver, database_path, path, resolution, peaks);
  };
  Repaint repaint = core.repaint;
  services.repaint_after = [repaint](std::chrono::milliseconds delay) {
    if (repaint) repaint->request_repaint_after(delay);
  };
  services.clock = core.clock;
  return services;
}

// Walks the segments from the start instead of searching for FF D9, because an embedded thumbnail
// may hold that pair inside its own segment; such a segment is jumped over by its length. The
// shortest accepted input is FF D8 FF D9. Bytes after the end marker are not looked at.
bool jpeg_is_complete(std::span<const unsigned char> b) {
  const std::size_t n = b.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 1 < n) {
    if (b[i] != 0xFF) return false;
    const unsigned char marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD9) return true;
    // TEM and the restart markers stand alone: no length follows them, so reading one would take
    // unrelated bytes for it.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 3 >= n) return false;
    // The length counts its own two bytes but not the marker. Bytes 00 10 mean 16, so the walk
    // moves on by 18; a value under 2 is impossible, and one past the end means a cut file.
    const std::size_t length = (std::size_t{b[i + 2]} << 8) | b[i + 3];
    if (length < 2 || i + 2 + length > n) return false;
    i += 2 + length;
    // Only a start-of-scan segment is followed by coded data. A progressive image has several
    // scans, so after each one the outer loop goes on with the next marker.
    if (marker != 0xDA) continue;
    // Entropy-coded data: an 0xFF is followed by 0x00 (a stuffed byte), a restart marker
    // or fill; anything else is the next marker.
    while (i + 1 < n) {
      if (b[i] != 0xFF) {
        ++i;
        continue;
      }
      const unsigned char next = b[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else if (next == 0xFF) {
        ++i;
      } else {
        // `i` stays on the 0xFF, where the outer loop expects a marker to begin.
        break;
      }
    }
  }
  return false;
}

// Runs the cheap checks first: byte count, then the declared size, and last the walk through a
// whole JPEG. An empty answer means the decoder may be called, not that the decode will succeed.
std::optional<std::string> artwork_image_refusal(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return std::string("the image is empty");
  if (bytes.size() > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) {
    return fmt::format("the image of {} bytes is larger than {} bytes", bytes.size(),
                       artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES);
  }
  const std::string_view format = db::sniff_artwork_format(bytes);
  if (format == "webp") return std::nullopt;  // its decoder refuses an oversized header itself
  auto size = artwork_store::artwork_image_dimensions(bytes);
  // The decoder refuses some forged headers itself; a PNG's declared size is still named.
  if (!size && format == "png" && bytes.size() >= 24) size = png_header_size(bytes);
  if (!size) return std::string("the image header is not readable");
  const auto [width, height] = *size;
  if (width <= 0 || height <= 0) return std::string("the image has no pixels");
  // Both sides are widened before the multiplication: 65536 x 65536 is 4294967296, which overflows
  // a 32-bit int. The test above has already ruled out negative values, which would wrap to huge
  // ones here.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > artwork_store::MAX_ARTWORK_DECODE_PIXELS) {
    return fmt::format("the image declares {}x{} pixels, more than {}", width, height,
                       artwork_store::MAX_ARTWORK_DECODE_PIXELS);
  }
  if (format == "jpeg" && !jpeg_is_complete(bytes)) return std::string("the JPEG image is cut short");
  return std::nullopt;
}

// Looks for a stored thumbnail first and reads the original only when there is none, so that it
// can be refused before `get_scaled_artwork` decodes it. The thumbnail itself is then checked and
// decoded in the same way.
list_engine::CoverLoadResult load_list_cover(const db::AppDb& db, const std::string& hash, std::uint32_t size) {
  const std::uint32_t dimension = artwork_store::thumbnail_dimension(size);
  // A thumbnail made earlier is our own PNG; the original is checked before the
  // thumbnail builder decodes it.
  auto cached = db::read_scaled_artwork(db, hash, dimension);
  // A failed database read may pass, so it is marked as worth retrying, unlike the refusals below.
  if (!cached) return CoverLoadFailure{true, cached.error()};
  if (!*cached) {
    auto stored = db::read_artwork_bytes(db, hash);
    if (!stored) return CoverLoadFailure{true, stored.error()};
    if (!*stored) return refused_cover("artwork not found: " + hash);
    if (auto refusal = artwork_image_refusal((*stored)->data)) return refused_cover(std::move(*refusal));
  }
  auto bytes = metadata_commands::get_scaled_artwork(db, hash, size);
  // This error may come from the database or from the artwork itself, and only its text tells
  // which.
  if (!bytes) return CoverLoadFailure{!is_final_artwork_error(bytes.error()), bytes.error()};
  if (auto refusal = artwork_image_refusal(*bytes)) return refused_cover(std::move(*refusal));
  auto decoded = artwork_store::decode_artwork_image(*bytes);
  if (!decoded) return refused_cover(decoded.error());
  CoverImage image;
  image.width = static_cast<std::uint32_t>(decoded->width);
  image.height = static_cast<std::uint32_t>(decoded->height);
  image.pixels = std::move(decoded->pixels);
  return image;
}

std::optional<std::vector<unsigned char>> square_cover_png(std::span<const unsigned char> image, float x, float y,
                                                           float zoom) {
  if (artwork_image_refusal(image)) return std::nullopt;
  auto decoded = artwork_store::decode_artwork_image(image);
  if (!decoded) return std::nullopt;
  const auto crop = list_engine::square_crop(static_cast<std::uint32_t>(decoded->width),
                                             static_cast<std::uint32_t>(decoded->height), x, y, zoom);
  if (!crop) return std::nullopt;
  const auto stride = static_cast<std::size_t>(decoded->width) * 4;
  // Points at the crop's top left pixel inside the full image. With a width of 1000 the stride is
  // 4000, so left 200 and top 10 start at byte 40800. The writer steps by the full stride, so the
  // square needs no copy of its own.
  const unsigned char* first = decoded->pixels.data() + crop->top * stride + std::size_t{crop->left} * 4;
  std::vector<unsigned char> png;
  // The callback appends what it is given to `png`, and the call returns only after the last
  // write, so the pointer to the local vector stays valid.
  const int written = stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(out);
        bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, static_cast<int>(crop->side), static_cast<int>(crop->side), 4, first, static_cast<int>(stride));
  if (written == 0 || png.empty()) return std::nullopt;
  return png;
}

list_engine::CoverLoadResult decode_default_cover(std::span<const unsigned char> image, float x, float y, float zoom,
                                                  std::uint32_t side) {
  if (auto refusal = artwork_image_refusal(image)) return refused_cover(std::move(*refusal));
  auto decoded = artwork_store::decode_artwork_image(image);
  if (!decoded) return refused_cover(decoded.error());
  const auto crop = list_engine::square_crop(static_cast<std::uint32_t>(decoded->width),
                                             static_cast<std::uint32_t>(decoded->height), x, y, zoom);
  if (!crop) return refused_cover("the image has no pixels");
  // A side of 0 becomes 1, so the scaler is not asked for an empty image.
  const std::uint32_t n = std::clamp<std::uint32_t>(side, 1, artwork_store::MAX_THUMBNAIL_DIMENSION);
  const bool as_is = crop->side == n && decoded->width == decoded->height;
  auto scaled = as_is ? Result<artwork_store::RgbaImage>(std::move(*decoded))
                      : artwork_store::scale_square_region(*decoded, static_cast<int>(crop->left),
                                                           static_cast<int>(crop->top), static_cast<int>(crop->side), n);
  if (!scaled) return refused_cover(scaled.error());
  CoverImage out;
  out.width = static_cast<std::uint32_t>(scaled->width);
  out.height = static_cast<std::uint32_t>(scaled->height);
  out.pixels = std::move(scaled->pixels);
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> artwork_extraction_progress() {
  return import_commands::artwork_extraction_progress();
}

// True says only that the thread started, not that anything was warmed. The thread is detached and
// owns its copies of the paths and the library pointer, so the caller need not wait for it.
bool spawn_list_waveform_cache_prewarm(std::shared_ptr<db::AppDb> db, std::vector<std::string> paths,
                                       Repaint repaint) {
  if (paths.empty() || !db) return false;
  try {
    std::thread([db = std::move(db), paths = std::move(paths), repaint = std::move(repaint)] {
      pthread_setname_np(pthread_self(), "waveform-cache-prewarm");
      (void)platform::enter_background_priority();
      const auto start = std::chrono::steady_clock::now();
      const std::size_t hits = waveform_commands::prewarm_list_waveform_cache(*db, paths);
      diagnostic_log_commands::write_stderr(fmt::format(
          "[Quillmar][waveform] cache prewarm paths={} hits={} elapsed_ms={}", paths.size(), hits,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
      // Asked for once the warm-up has ended, whatever the number of hits.
      if (repaint) repaint->request_repaint_after(std::chrono::milliseconds(80));
    }).detach();
  } catch (const std::system_error&) {
    return false;  // the warm-up is an optimisation: a thread that cannot start is skipped
  }
  return true;
}

}  // namespace quillmar::backend
