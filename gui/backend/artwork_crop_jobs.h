#pragma once
// The slow work of the artwork crop dialog, kept off the window's thread: reading the chosen
// or dropped image, refusing it when it is too large (file bytes, then the pixels its header
// declares) before anything decodes it, and the small picture the pan area shows. The drop's
// own test reads only the file's first bytes, so it may run on the window's thread.
//
// The limits are the library's own for artwork from files (artwork_store.h): 32 MiB and
// 64 M pixels (8192 × 8192), so whatever the dialog shows can also be stored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/channel.h"
#include "gui/models/cover_cache.h"

namespace quillmar::backend {

inline constexpr std::uint32_t CROP_PREVIEW_MAX_SIDE = 640;  // twice the pan area
inline constexpr std::size_t IMAGE_HEADER_PROBE_BYTES = 1u << 20;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Width and height from an image's first bytes (PNG, JPEG, GIF, WebP and the decoder's other
// formats); none when unknown or without pixels.
std::optional<ImageSize> image_header_size(std::span<const unsigned char> head);
// The same from a file's first IMAGE_HEADER_PROBE_BYTES; none for a file that is not a
// regular file or cannot be read.
std::optional<ImageSize> probe_image_file_header(const std::string& path);

// The whole file, refused when larger than the limit; the error is the text the dialog
// shows ("读取图片失败：…" with the system's reason, or the size refusal).
Result<std::vector<unsigned char>> read_crop_source(const std::string& path);
// Why these bytes are not decoded (unknown format, too many pixels), as the dialog's text.
std::optional<std::string> crop_source_refusal(std::span<const unsigned char> bytes);

// The source as the pan area shows it: the image's own size and a copy at most
// CROP_PREVIEW_MAX_SIDE on its longer side.
struct CropSource {
  ImageSize size{};
  list_engine::CoverImage preview{};
};
Result<CropSource> load_crop_source(const std::string& path);
// The same on a worker, answering once; the window polls it every frame.
Rx<Result<CropSource>> spawn_load_crop_source(std::string path);

}  // namespace quillmar::backend
