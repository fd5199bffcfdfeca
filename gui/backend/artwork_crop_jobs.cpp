/*
 * Loads a picture for cropping in steps that each can stop the work: read the file, refuse it by
 * its header, decode it, shrink it for display. `load_crop_source` runs these steps and passes on
 * the first failure as translated text, and the spawn function does the same on a worker. The size
 * check and the quick file probe share one header reader, which parses PNG and WebP itself and
 * leaves other formats to the decoder.
 */
#include "gui/backend/artwork_crop_jobs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/import/artwork_store.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace {

// Reads `count` bytes, at most 4, lowest byte first: 2c 01 gives 300. The caller has to make sure
// that the bytes exist.
std::uint32_t crop_le(std::span<const unsigned char> b, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{b[at + i]} << (8 * i);
  return value;
}

// The decoder reads no WebP header; its three frame kinds name their size near the start.
std::optional<ImageSize> webp_declared_size(std::span<const unsigned char> b) {
  // Tests the length first, so a buffer that ends before the tag gives false and is not read past
  // its end.
  const auto is = [&](std::size_t at, std::string_view tag) {
    return b.size() >= at + tag.size() && std::equal(tag.begin(), tag.end(), b.begin() + static_cast<long>(at));
  };
  if (!is(0, "RIFF") || !is(8, "WEBP")) return std::nullopt;
  // Lossy frame: after the start code come two 16-bit fields whose low 14 bits are the size and
  // whose top two bits are a scaling hint. The mask drops the hint, so 0x4780 gives 1920.
  if (is(12, "VP8 ") && b.size() >= 30 && b[23] == 0x9d && b[24] == 0x01 && b[25] == 0x2a) {
    return ImageSize{crop_le(b, 26, 2) & 0x3fff, crop_le(b, 28, 2) & 0x3fff};
  }
  // Lossless frame: width and height are packed as 14 bits each, both stored less one, so a stored
  // 1919 means 1920.
  if (is(12, "VP8L") && b.size() >= 25 && b[20] == 0x2f) {
    const std::uint32_t bits = crop_le(b, 21, 4);
    return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  // Extended header: the canvas size is two 24-bit fields, also stored less one.
  if (is(12, "VP8X") && b.size() >= 30) return ImageSize{crop_le(b, 24, 3) + 1, crop_le(b, 27, 3) + 1};
  return std::nullopt;
}

// Highest byte first, as PNG stores numbers: 00 00 07 80 gives 1920. The caller checks the length.
std::uint32_t crop_be32(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Read here rather than by the decoder, which refuses a very large declared size as if it
// were no image: such a file is an image, only one too large to use, and is told so.
std::optional<ImageSize> png_declared_size(std::span<const unsigned char> b) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature (8), the first chunk's length and type (4 + 4), and width and
  // height (4 + 4).
  if (b.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) return std::nullopt;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  return ImageSize{crop_be32(b, 16), crop_be32(b, 20)};
}

std::string crop_read_failure(const std::error_code& error) {
  return i18n::tf("读取图片失败：{}", {i18n::translate(system_errors::error_text(error))});
}

// Counts in units of 1024 × 1024 bytes, so 33554432 bytes reads "32.0 MB".
std::string crop_megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0); }

// A box-filtered copy `factor` times smaller on each axis (the last cells may be partial).
list_engine::CoverImage crop_preview_of(const artwork_store::RgbaImage& image, std::uint32_t factor) {
  // `factor` must be at least 1, and the image must have pixels.
  const auto w = static_cast<std::uint32_t>(image.width);
  const auto h = static_cast<std::uint32_t>(image.height);
  list_engine::CoverImage out;
  // Rounded up so that the edge pixels get a cell: 1001 pixels at factor 2 give 501 cells, the
  // last one a single column wide.
  out.width = (w + factor - 1) / factor;
  out.height = (h + factor - 1) / factor;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      // 32 bits are enough: at 8192 × 8192 the factor is 13, so a cell adds up 169 pixels, at most
      // 43095 per channel.
      std::array<std::uint32_t, 4> sum{};
      std::uint32_t count = 0;
      for (std::uint32_t y = oy * factor; y < std::min(h, (oy + 1) * factor); ++y) {
        const unsigned char* p = image.pixels.data() + (std::size_t{y} * w + std::size_t{ox} * factor) * 4;
        for (std::uint32_t x = ox * factor; x < std::min(w, (ox + 1) * factor); ++x, p += 4, ++count) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      unsigned char* q = out.pixels.data() + (std::size_t{oy} * out.width + ox) * 4;
      // Divides by the pixels really added, so partial edge cells do not come out darker.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<unsigned char>(sum[c] / std::max(count, 1u));
    }
  }
  return out;
}

}  // namespace

std::optional<ImageSize> image_header_size(std::span<const unsigned char> head) {
  std::optional<ImageSize> size = png_declared_size(head);
  if (!size) size = webp_declared_size(head);
  if (!size) {
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (auto read = artwork_store::artwork_image_dimensions(head); read && read->first > 0 && read->second > 0) {
      size = ImageSize{static_cast<std::uint32_t>(read->first), static_cast<std::uint32_t>(read->second)};
    }
  }
  // The hand-read headers can declare a zero side; that counts as no image.
  if (!size || size->width == 0 || size->height == 0) return std::nullopt;
  return size;
}

std::optional<ImageSize> probe_image_file_header(const std::string& path) {
  std::error_code ec;
  // Anything but a regular file is turned away before opening, since opening a pipe, for instance,
  // could block. Errors land in `ec` and also give none.
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return std::nullopt;
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> head(IMAGE_HEADER_PROBE_BYTES);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the probe leaves zero bytes at the end; they are cut off so that they are
  // not taken for header data.
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return image_header_size(head);
}

Result<std::vector<unsigned char>> read_crop_source(const std::string& path) {
  const std::filesystem::path file(path);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return err(crop_read_failure(ec));
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) {
    return err(i18n::tf("图片文件过大（{}），最大 {}。",
                        {crop_megabytes(size), crop_megabytes(artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES)}));
  }
  // A failed open need not set `errno`. Clearing it keeps an older error out of the message, and
  // EIO stands in when none was set.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return err(crop_read_failure(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Only a real read error fails. A file that shrank since its size was taken ends early, and the
  // resize below keeps what was read.
  if (in.bad()) return err(crop_read_failure(std::error_code(EIO, std::generic_category())));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

std::optional<std::string> crop_source_refusal(std::span<const unsigned char> bytes) {
  const std::optional<ImageSize> size = image_header_size(bytes);
  if (!size) return i18n::translate("无法识别的图片格式。");
  // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
  if (pixels > artwork_store::MAX_ARTWORK_DECODE_PIXELS) {
    return i18n::tf("图片尺寸过大（{} × {} 像素），最多 {} 像素。",
                    {std::to_string(size->width), std::to_string(size->height),
                     std::to_string(artwork_store::MAX_ARTWORK_DECODE_PIXELS)});
  }
  return std::nullopt;
}

Result<CropSource> load_crop_source(const std::string& path) {
  auto bytes = read_crop_source(path);
  if (!bytes) return err(std::move(bytes.error()));
  // Must stay ahead of the decoder, which would otherwise allocate the pixels of an image that is
  // too large.
  if (auto refusal = crop_source_refusal(*bytes)) return err(std::move(*refusal));
  auto decoded = artwork_store::decode_artwork_image(*bytes);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) return err(i18n::translate("无法识别的图片格式。"));
  CropSource source;
  source.size = {static_cast<std::uint32_t>(decoded->width), static_cast<std::uint32_t>(decoded->height)};
  const std::uint32_t longer = std::max(source.size.width, source.size.height);
  // Rounded up to keep the longer side within the limit: 1920 gives factor 3 and a side of 640,
  // 1000 gives 2 and 500, and up to 640 the factor is 1. The full-size pixels are released on
  // return.
  source.preview = crop_preview_of(*decoded, (longer + CROP_PREVIEW_MAX_SIDE - 1) / CROP_PREVIEW_MAX_SIDE);
  return source;
}

// The path is moved into the job, so the worker does not depend on the caller's string.
Rx<Result<CropSource>> spawn_load_crop_source(std::string path) {
  // No repaint of its own: the window polls the answer while the dialog waits for it.
  return spawn_request<Result<CropSource>>(nullptr, RepaintAfter::None,
                                           [path = std::move(path)] { return load_crop_source(path); });
}

}  // namespace quillmar::backend
