/*
 * Finds artwork for audio files, stores it in batches and serves it back as square thumbnails. For
 * each file the extraction tries the embedded picture, then an image named after the file, then
 * the images in its folder and the folders above it up to a search root. Workers process the files
 * in runs and share one folder lookup, whose caches are guarded by mutexes, while a tally gathers
 * the outcomes, publishes progress and writes to the database in groups. Thumbnails take another
 * path: a cached one is returned if its size fits, otherwise the stored original is decoded under
 * a pixel limit, cropped, scaled, encoded as PNG and cached. Images read from disk must pass a
 * size limit and a signature test before they are used.
 */
#include "core/import/artwork_store.h"
#include "core/db/app_db.h"

// The one place in the program that compiles the image decoder and encoder.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/import/artwork_jobs.h"
#include "core/runtime/watch_paths.h"
#include "metadata-probe/metadata_probe.h"

namespace quillmar::artwork_store {
namespace {

namespace fs = std::filesystem;
using log::write_stderr;

// The first four of the eight bytes in the PNG signature; the rest is left for the decoder to
// judge.
constexpr std::array<unsigned char, 4> PNG_SIGNATURE = {0x89, 0x50, 0x4E, 0x47};
constexpr std::array<unsigned char, 3> JPEG_SIGNATURE = {0xFF, 0xD8, 0xFF};

bool starts_with(std::span<const unsigned char> bytes, std::span<const unsigned char> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}
// The length test comes first because `memcmp` would otherwise read past the end of a short
// buffer.
bool starts_with_text(std::span<const unsigned char> bytes, std::string_view prefix, std::size_t offset = 0) {
  if (bytes.size() < offset + prefix.size()) return false;
  return std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}
bool is_png(std::span<const unsigned char> b) { return b.size() >= 4 && starts_with(b, PNG_SIGNATURE); }
bool is_gif(std::span<const unsigned char> b) { return b.size() >= 4 && starts_with_text(b, "GIF8"); }
// A WebP file starts with "RIFF", four bytes of length, then "WEBP" at offset 8. That header takes
// 12 bytes, so the minimum of 13 asks for at least one byte after it.
bool is_webp(std::span<const unsigned char> b) {
  return b.size() >= 13 && starts_with_text(b, "RIFF") && starts_with_text(b, "WEBP", 8);
}

std::string lossy(const fs::path& path) { return utf8::to_valid(path.native(), utf8::Invalid::replace_byte); }

// Path components as compared throughout the folder search: empty and "." parts (from
// repeated or trailing separators) do not count.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    // Iterating over "/music/a/" yields an empty last part, which would make it differ from
    // "/music/a" if it were kept.
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }
// Compares whole components, so "/music/ab" does not count as lying under "/music/a", as it would
// with a plain text prefix. A path is also a prefix of itself.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = components(path);
  auto q = components(prefix);
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

// A path that cannot be resolved, for example because it no longer exists, is kept as given, so
// the search can still go on with it.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// ---- Decoding and scaling ----------------------------------------------------------

std::string decode_error(std::string_view reason) { return "failed to decode artwork: " + std::string(reason); }

// Both sides come from non-negative `int` values widened to 64 bits, so their product cannot wrap.
// Negative sizes were raised to 0 by the callers and are refused here as empty.
Result<void> check_pixel_budget(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return err(decode_error("image has no pixels"));
  if (width * height > MAX_ARTWORK_DECODE_PIXELS) {
    return err(decode_error(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height,
                                        MAX_ARTWORK_DECODE_PIXELS)));
  }
  return ok();
}

// FFmpeg's free functions for contexts, frames and packets take the address of a pointer and set
// it to null. The by-value parameter supplies such an address without touching the `unique_ptr`.
struct CodecContextFree {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsFree {
  void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};

// WebP is outside the image decoder's formats; FFmpeg's decoder refuses an image above
// the pixel budget while reading its header, before it allocates the picture.
Result<RgbaImage> decode_webp(std::span<const unsigned char> bytes) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WEBP);
  if (codec == nullptr) return err(decode_error("no WebP decoder"));
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!ctx || !packet || !frame) return err(decode_error("out of memory"));
  ctx->max_pixels = static_cast<int64_t>(MAX_ARTWORK_DECODE_PIXELS);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return err(decode_error("cannot open the WebP decoder"));
  // The input is copied because FFmpeg decoders need padding after the data, which `av_new_packet`
  // allocates and a plain span does not promise. The cast to `int` relies on the size check in
  // `decode_artwork_image`.
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return err(decode_error("out of memory"));
  std::memcpy(packet->data, bytes.data(), bytes.size());
  // The null packet marks the end of the input, so the decoder hands out the picture it holds
  // instead of asking for more data.
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0 || avcodec_send_packet(ctx.get(), nullptr) < 0 ||
      avcodec_receive_frame(ctx.get(), frame.get()) < 0) {
    return err(decode_error("invalid WebP image"));
  }
  // Checked again on the decoded frame, because these dimensions decide the size of the pixel
  // buffer below.
  auto checked = check_pixel_budget(static_cast<std::uint64_t>(std::max(frame->width, 0)),
                                    static_cast<std::uint64_t>(std::max(frame->height, 0)));
  if (!checked) return err(checked.error());
  RgbaImage image;
  image.width = frame->width;
  image.height = frame->height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(
      image.width, image.height, static_cast<AVPixelFormat>(frame->format), image.width, image.height,
      AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!sws) return err(decode_error("unsupported WebP pixel format"));
  uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  // Output rows are packed without padding, as the code that reads `RgbaImage` assumes: pixel (x,
  // y) starts at (y * width + x) * 4.
  int dst_stride[4] = {image.width * 4, 0, 0, 0};
  // `sws_scale` returns the number of rows written, so a partial conversion counts as a failure
  // too.
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, image.height, dst, dst_stride) != image.height) {
    return err(decode_error("WebP pixel conversion failed"));
  }
  return image;
}

// Rows padded to a multiple of 32 bytes keep the scaler on its aligned paths.
int padded_stride(int width) { return (width + 31) / 32 * 32; }

// Scales one channel of the square crop (`size` x `size` at `left`, `top`) to
// `dimension` x `dimension` and writes it into channel `channel` of `out`. Channels are
// scaled one by one as grey planes, so colours are filtered exactly, without a detour
// through a YUV representation.
bool scale_channel(SwsContext* sws, const RgbaImage& image, int left, int top, int size, int channel,
                   int dimension, int out_channels, Bytes& out) {
  // A width of 100 gives (100 + 31) / 32 * 32 = 128 bytes per row. The padding belongs to the two
  // temporary planes alone and is skipped when the result is copied out.
  const int src_stride = padded_stride(size);
  const int dst_stride = padded_stride(dimension);
  Bytes src(static_cast<std::size_t>(src_stride) * static_cast<std::size_t>(size));
  Bytes dst(static_cast<std::size_t>(dst_stride) * static_cast<std::size_t>(dimension));
  for (int y = 0; y < size; ++y) {
    // Start of the crop's row in the packed RGBA image. For a 300 x 200 image with a crop of 200
    // at left 50, top 0, row 1 starts at (1 * 300 + 50) * 4 = byte 1400.
    const unsigned char* row =
        image.pixels.data() + (static_cast<std::size_t>(top + y) * static_cast<std::size_t>(image.width) + left) * 4;
    unsigned char* plane_row = src.data() + static_cast<std::size_t>(y) * src_stride;
    for (int x = 0; x < size; ++x) plane_row[x] = row[static_cast<std::size_t>(x) * 4 + channel];
  }
  const uint8_t* src_planes[4] = {src.data(), nullptr, nullptr, nullptr};
  int src_strides[4] = {src_stride, 0, 0, 0};
  uint8_t* dst_planes[4] = {dst.data(), nullptr, nullptr, nullptr};
  int dst_strides[4] = {dst_stride, 0, 0, 0};
  if (sws_scale(sws, src_planes, src_strides, 0, size, dst_planes, dst_strides) != dimension) return false;
  for (int y = 0; y < dimension; ++y) {
    for (int x = 0; x < dimension; ++x) {
      // Puts the scaled sample back between the other channels. With a dimension of 128 and 3
      // output channels, channel 1 of the pixel at x = 2, y = 1 lands at (128 + 2) * 3 + 1 = 391.
      // The caller must have sized `out` for this already.
      out[(static_cast<std::size_t>(y) * dimension + x) * out_channels + channel] =
          dst[static_cast<std::size_t>(y) * dst_stride + x];
    }
  }
  return true;
}

// Write callback for the PNG encoder. `context` is the `Bytes` to fill, and data is appended, so
// the result is right even if it arrives in several pieces.
void append_png_bytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string base64(std::span<const unsigned char> bytes) {
  // `EVP_EncodeBlock` takes its length as an `int`, so large input goes through in chunks. The
  // chunk size must stay a multiple of 3: a chunk of any other length would end in "=" padding in
  // the middle of the text.
  constexpr std::size_t CHUNK = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Each started group of 3 bytes becomes 4 characters, so 5 bytes need (5 + 2) / 3 * 4 = 8. The
  // extra byte is for the terminating NUL that `EVP_EncodeBlock` writes but does not count in its
  // return value.
  std::vector<unsigned char> buffer((std::min(CHUNK, bytes.size()) + 2) / 3 * 4 + 1);
  for (std::size_t offset = 0; offset < bytes.size(); offset += CHUNK) {
    const std::size_t n = std::min(CHUNK, bytes.size() - offset);
    const int written = EVP_EncodeBlock(buffer.data(), bytes.data() + offset, static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
  }
  return out;
}

// Reads at most `limit` + 1 bytes, so a file that grew after its size was checked is
// still caught by the caller's limit.
Result<Bytes> read_file_capped(const fs::path& path, std::uint64_t limit) {
  // In glibc the "e" flag opens the file close-on-exec, so child processes do not inherit it.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return err(system_errors::errno_text(errno));
  Bytes bytes;
  std::array<unsigned char, 65536> buffer{};
  // The limit is tested between blocks of 64 KiB, so the result can be longer than `limit` by up
  // to one block. Such a result is returned as a success, and the caller has to compare its size
  // with the limit.
  while (bytes.size() <= limit) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    // `fread` returns less than a full buffer at the end of the file or on an error, and `ferror`
    // tells the two apart.
    if (n < buffer.size()) {
      if (std::ferror(file)) {
        // Saved first because `fclose` may overwrite `errno`.
        const int error = errno;
        std::fclose(file);
        return err(system_errors::errno_text(error));
      }
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

// Checks the characters and nothing else. An empty text passes, so the caller tests for that and
// for the length itself.
bool valid_hash_text(std::string_view hash) {
  return std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Matched against the lower-cased file name without its extension: an exact match ranks best, a
// name containing one of the words comes next.
constexpr std::array<std::string_view, 8> COVER_WORDS = {"cover", "folder", "front", "artwork",
                                                         "album", "default", "封面", "图片"};
constexpr std::array<std::string_view, 5> SUPPORTED_EXTENSIONS = {"png", "jpg", "gif", "jpeg", "webp"};
// The order is a priority here: `sidecar_bytes` tries "jpg" first and "gif" last.
// `SUPPORTED_EXTENSIONS` holds the same five values but is used for membership tests, where order
// does not matter.
constexpr std::array<std::string_view, 5> SIDECAR_EXTENSIONS = {"jpg", "jpeg", "png", "webp", "gif"};

// macOS writes "._name" companion files beside the real ones on some file systems. "._cover.jpg"
// has an image extension but holds metadata, so such names are passed over in both the sidecar and
// the folder search.
bool is_resource_fork_name(const std::string& name) {
  return name.size() >= 2 && name.starts_with("._") && utf8::is_valid(name);
}

}  // namespace

// ---- Thumbnails ----------------------------------------------------------------------

std::uint32_t thumbnail_dimension(std::uint32_t requested) {
  // Zero means the caller has no preference. Other values are clamped instead of refused, so the
  // result is usable as a size in each case.
  if (requested == 0) return DEFAULT_THUMBNAIL_DIMENSION;
  return std::clamp(requested, MIN_THUMBNAIL_DIMENSION, MAX_THUMBNAIL_DIMENSION);
}

// Looks at the leading bytes alone, so a damaged image can pass here and still fail to decode.
// Three bytes are enough for the JPEG mark; the other formats need at least four, and WebP needs
// 13.
bool has_supported_image_signature(std::span<const unsigned char> bytes) {
  if (bytes.size() == 3) return starts_with(bytes, JPEG_SIGNATURE);
  if (bytes.size() >= 4 && (is_png(bytes) || starts_with(bytes, JPEG_SIGNATURE) || is_gif(bytes))) return true;
  return is_webp(bytes);
}

// Reads the header without decoding the pixels. WebP data gives no result, since the stb decoder
// does not know that format.
std::optional<std::pair<int, int>> artwork_image_dimensions(std::span<const unsigned char> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
    return std::nullopt;
  }
  return std::pair{width, height};
}

Result<RgbaImage> decode_artwork_image(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return err(decode_error("no image data"));
  // Both decoders take the length as an `int`. The check also covers `decode_webp`, which is
  // reached from here and casts without testing again.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return err(decode_error("image data too large"));
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Only the header is read here: a forged size must be refused before any allocation.
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
    // WebP is tried after stb has refused the data, so the formats stb can read never reach
    // FFmpeg.
    if (is_webp(bytes)) return decode_webp(bytes);
    const char* reason = stbi_failure_reason();
    return err(decode_error(reason != nullptr ? reason : "unknown image format"));
  }
  auto checked = check_pixel_budget(static_cast<std::uint64_t>(std::max(width, 0)),
                                    static_cast<std::uint64_t>(std::max(height, 0)));
  if (!checked) return err(checked.error());
  // The last argument asks for 4 channels whatever the file has, so grey and RGB images arrive as
  // RGBA too. `channels` still reports the file's own count and is not used for the buffer size.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4), stbi_image_free);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return err(decode_error(reason != nullptr ? reason : "unreadable image"));
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  image.pixels.assign(pixels.get(), pixels.get() + size);
  return image;
}

// Decodes, crops the centred square, scales it and encodes it as PNG. `dimension` is not checked
// here, so callers pass a value that has been through `thumbnail_dimension`.
std::expected<Bytes, ArtworkError> render_square_thumbnail(std::span<const unsigned char> bytes,
                                                           std::uint32_t dimension) {
  auto image = decode_artwork_image(bytes);
  if (!image) return std::unexpected(ArtworkError{ArtworkError::Kind::Image, image.error()});
  const int d = static_cast<int>(dimension);
  // Covering d x d and cropping the centre equals scaling the centred square crop.
  const int size = std::min(image->width, image->height);
  // A 300 x 200 image gives a square of 200 at left 50, top 0. With an odd difference the division
  // rounds down, so the spare pixel is cut from the right or bottom.
  const int left = (image->width - size) / 2;
  const int top = (image->height - size) / 2;
  bool has_alpha = false;
  // Looks at each fourth byte, the alpha value, and stops at the first that is not fully opaque.
  // An opaque image is then written as RGB, which saves scaling and storing a constant channel.
  for (std::size_t i = 3; i < image->pixels.size() && !has_alpha; i += 4) has_alpha = image->pixels[i] != 255;
  const int out_channels = has_alpha ? 4 : 3;
  double params[2] = {3.0, SWS_PARAM_DEFAULT};  // Lanczos with 3 lobes
  // One scaler serves all the channels, as each is a grey plane with the same source and target
  // size.
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(size, size, AV_PIX_FMT_GRAY8, d, d, AV_PIX_FMT_GRAY8,
                                                          SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, params));
  if (!sws) {
    return std::unexpected(
        ArtworkError{ArtworkError::Kind::Image, "failed to encode artwork thumbnail: scaler unavailable"});
  }
  Bytes out(static_cast<std::size_t>(d) * static_cast<std::size_t>(d) * static_cast<std::size_t>(out_channels));
  for (int channel = 0; channel < out_channels; ++channel) {
    if (!scale_channel(sws.get(), *image, left, top, size, channel, d, out_channels, out)) {
      return std::unexpected(
          ArtworkError{ArtworkError::Kind::Image, "failed to encode artwork thumbnail: scaling failed"});
    }
  }
  Bytes png;
  if (stbi_write_png_to_func(append_png_bytes, &png, d, d, out_channels, out.data(), d * out_channels) == 0 ||
      png.empty()) {
    return std::unexpected(
        ArtworkError{ArtworkError::Kind::Image, "failed to encode artwork thumbnail: PNG encoder failed"});
  }
  return png;
}

// Scales a square chosen by the caller and returns raw RGBA. Unlike `render_square_thumbnail` it
// keeps all 4 channels even for an opaque image, and it refuses a size of 0 or above the maximum
// instead of adjusting it.
Result<RgbaImage> scale_square_region(const RgbaImage& image, int left, int top, int side, std::uint32_t dimension) {
  const auto fail = [](std::string_view why) { return err(fmt::format("failed to scale artwork: {}", why)); };
  // The bounds are written as `left > width - side` because `left + side` could overflow an `int`.
  // A side larger than the image makes the difference negative and is refused by the same test.
  // The buffer length is checked as well, since `scale_channel` reads from it without any checks.
  if (side <= 0 || left < 0 || top < 0 || left > image.width - side || top > image.height - side ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return fail("the square lies outside the image");
  }
  if (dimension == 0 || dimension > MAX_THUMBNAIL_DIMENSION) return fail("unsupported size");
  const int d = static_cast<int>(dimension);
  double params[2] = {3.0, SWS_PARAM_DEFAULT};  // Lanczos with 3 lobes
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(side, side, AV_PIX_FMT_GRAY8, d, d, AV_PIX_FMT_GRAY8,
                                                          SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, params));
  if (!sws) return fail("scaler unavailable");
  RgbaImage out;
  out.width = d;
  out.height = d;
  out.pixels.resize(static_cast<std::size_t>(d) * static_cast<std::size_t>(d) * 4);
  for (int channel = 0; channel < 4; ++channel) {
    if (!scale_channel(sws.get(), image, left, top, side, channel, d, 4, out.pixels)) return fail("scaling failed");
  }
  return out;
}

Result<Bytes> read_or_create_scaled_artwork(const db::AppDb& db, std::string_view hash_text,
                                            std::uint32_t requested_dimension) {
  const std::string_view trimmed = text::trim_unicode_white_space(hash_text);
  if (trimmed.empty()) return err("artwork hash is required");
  // The length is tested before the characters, and both before the database is asked, so
  // malformed text never becomes a lookup key.
  if (trimmed.size() > MAX_ARTWORK_HASH_CHARS || !valid_hash_text(trimmed)) return err("invalid artwork hash");
  // Upper-case and lower-case spellings of one hash have to reach the same stored image and the
  // same cached thumbnail.
  const std::string hash = text::ascii_lowercase(trimmed);
  const std::uint32_t d = thumbnail_dimension(requested_dimension);

  auto cached = db::read_scaled_artwork(db, hash, d);
  if (!cached) return err(cached.error());
  if (*cached) {
    // A cached entry is used if its header shows a d x d image. Otherwise the code goes on to
    // render it again and write it under the same hash and size.
    auto size = artwork_image_dimensions((*cached)->data);
    if (size && size->first == static_cast<int>(d) && size->second == static_cast<int>(d)) {
      return std::move((*cached)->data);
    }
  }

  auto stored = db::read_artwork_bytes(db, hash);
  if (!stored) return err(stored.error());
  if (!*stored) return err("artwork not found: " + hash);
  Bytes& original = (*stored)->data;

  auto thumbnail = render_square_thumbnail(original, d);
  if (!thumbnail) {
    // Needed for the log line alone: the stored format if there is one, else a guess from the
    // bytes.
    const std::string format =
        (*stored)->format.empty() ? std::string(db::sniff_artwork_format(original)) : (*stored)->format;
    write_stderr(fmt::format("[Quillmar][artwork] thumbnail failed hash={} dim={} data_len={} format={}: {}", hash, d,
                             original.size(), format, thumbnail.error().message));
    // An image that cannot be scaled is returned in its original form, so callers may receive
    // something that is neither square nor PNG. It is not written to the thumbnail cache, and the
    // next request tries to render again.
    return std::move(original);
  }
  auto written = db::write_scaled_artwork(db, hash, d, *thumbnail, THUMBNAIL_FORMAT);
  if (!written) return err(written.error());
  return std::move(*thumbnail);
}

// ---- Folder lookup -------------------------------------------------------------------

FolderArtworkLookup::FolderArtworkLookup(const std::vector<std::string>& search_roots,
                                         std::uint64_t cache_byte_budget)
    : cache_byte_budget_(cache_byte_budget) {
  for (const std::string& text : search_roots) {
    if (text.empty()) continue;
    fs::path folder(text);
    std::error_code ec;
    // A root that is not a directory, such as a single file or a path that is gone, stands for the
    // folder that contains it. If it has no parent part it is dropped.
    if (!fs::is_directory(folder, ec)) {
      folder = folder.parent_path();
      if (folder.empty()) continue;
    }
    // Roots are made canonical, as `search_from` does with the audio file's folder. The two are
    // compared by their components, so a link in one of them would otherwise hide the match.
    folder = canonical_or_same(folder);
    const bool seen = std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& r) { return same_path(r, folder); });
    if (!seen) roots_.push_back(std::move(folder));
  }
  // Deepest roots come first, so the first match in `search_from` is the nearest one. With
  // "/music" and "/music/live", a file in "/music/live/a" is searched up to "/music/live" and no
  // further.
  std::stable_sort(roots_.begin(), roots_.end(), [](const fs::path& a, const fs::path& b) {
    return components(a).size() > components(b).size();
  });
}

// Counts folders whose image is known by path too, not just those whose bytes are held in memory.
std::size_t FolderArtworkLookup::cached_folders_with_image() const {
  return static_cast<std::size_t>(
      std::count_if(cache_.begin(), cache_.end(), [](const auto& entry) { return entry.second.image.has_value(); }));
}

std::optional<Bytes> FolderArtworkLookup::artwork_for_audio_path(const fs::path& audio_path) {
  const fs::path parent = audio_path.parent_path();
  if (parent.empty()) return std::nullopt;
  // The files of one folder share one answer: resolving the folder and matching it
  // against every root once per file made a batch of many files in many roots slow.
  if (auto known = answered_by_.find(parent); known != answered_by_.end()) {
    if (!known->second) return std::nullopt;
    // `at` cannot miss here: `search_from` names an answering folder just when that folder already
    // has an entry in `cache_`, and entries are not removed.
    const FolderAnswer& answer = cache_.at(*known->second);
    if (answer.bytes) return *answer.bytes;
  }
  std::optional<fs::path> answered_by;
  std::optional<Bytes> found = search_from(parent, answered_by);
  // The key is the folder as written in the audio path, not its canonical form, so a repeated
  // lookup avoids resolving it on disk. The entry is replaced when an image kept by path had to be
  // searched for again.
  answered_by_.insert_or_assign(parent, std::move(answered_by));
  return found;
}

std::optional<Bytes> FolderArtworkLookup::search_from(const fs::path& parent, std::optional<fs::path>& answered_by) {
  const fs::path start = canonical_or_same(parent);

  std::optional<fs::path> bound;
  for (const fs::path& root : roots_) {
    if (path_starts_with(start, root)) {
      bound = root;
      break;
    }
  }
  if (!bound) {
    // No configured root contains the folder, so the limit is derived from the path itself. The
    // helper expects the path of an asset, and "asset.wav" is an invented file name that turns the
    // folder into one.
    auto watch_root = db::watch_root_path_from_asset_path(lossy(start / "asset.wav"), "");
    if (watch_root && path_starts_with(start, fs::path(*watch_root))) bound = fs::path(*watch_root);
  }

  fs::path folder = start;
  // Climbs from the file's folder to the bound, which is searched too, and stops at the first
  // folder that gives an image. For "/music/a/b" with the bound "/music", the order is
  // "/music/a/b", "/music/a", "/music".
  while (true) {
    auto cached = cache_.find(folder);
    if (cached != cache_.end()) {
      const FolderAnswer& answer = cached->second;
      if (answer.bytes) {
        answered_by = folder;
        return *answer.bytes;
      }
      // Kept by path only (over the byte budget): read again; a file gone meanwhile
      // counts as no image here.
      if (answer.image) {
        if (auto bytes = metadata_commands::read_supported_image_file(*answer.image)) {
          answered_by = folder;
          return bytes;
        }
      }
    } else {
      auto found = scan_folder(folder);
      FolderAnswer answer;
      if (found) {
        answer.image = found->first;
        // The budget limits the image bytes held in memory. An image that no longer fits is
        // remembered by its path, and a smaller one found later may still be kept. The cached
        // bytes are a copy, as the original is returned to the caller.
        if (cached_bytes_ + found->second.size() <= cache_byte_budget_) {
          cached_bytes_ += found->second.size();
          answer.bytes = std::make_shared<const Bytes>(found->second);
        }
      }
      // Folders without an image are stored as well, so files in neighbouring folders do not list
      // the same parents again.
      cache_.emplace(folder, std::move(answer));
      if (found) {
        answered_by = folder;
        return std::move(found->second);
      }
    }
    // Without a bound the file's own folder is the only one searched, so the climb cannot wander
    // through unrelated parents.
    if (!bound || same_path(folder, *bound)) return std::nullopt;
    fs::path parent = folder.parent_path();
    // The parent of the file system's root is the root itself, which would keep the loop going
    // forever.
    if (parent.empty() || parent == folder) return std::nullopt;
    folder = std::move(parent);
  }
}

std::shared_ptr<const std::set<std::string>> SharedFolderArtworkLookup::sidecar_names_in(const fs::path& folder) {
  {
    std::lock_guard lock(names_mutex_);
    // A stored null pointer is also a known answer: that folder could not be listed, and it is not
    // tried again.
    if (auto known = sidecar_names_.find(folder.native()); known != sidecar_names_.end()) return known->second;
  }
  // Listed outside the lock; two workers listing one folder at once both get an answer.
  std::shared_ptr<std::set<std::string>> names = std::make_shared<std::set<std::string>>();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    // The comparison is case-sensitive. It matches `sidecar_bytes`, which builds its candidate
    // names with these same lower-case extensions.
    if (std::find(SIDECAR_EXTENSIONS.begin(), SIDECAR_EXTENSIONS.end(), extension) != SIDECAR_EXTENSIONS.end()) {
      names->insert(name);
    }
  }
  // A listing broken off halfway could lack a sidecar that exists, so it is discarded. Callers
  // take null as "unknown" and probe the files by name.
  if (ec) names.reset();
  std::lock_guard lock(names_mutex_);
  // `try_emplace` keeps an entry that another worker stored in the meantime, so all callers end up
  // with the same set and the newer listing is dropped.
  return sidecar_names_.try_emplace(folder.native(), std::move(names)).first->second;
}

// Collects a folder's image files, ranks them and returns the first that can be read, together
// with its path. A folder that cannot be listed gives no image or is judged by the entries read
// before the error.
std::optional<std::pair<fs::path, Bytes>> FolderArtworkLookup::scan_folder(const fs::path& folder) {
  ++folder_scans_;
  struct Candidate {
    int score;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code status_ec;
    if (!fs::is_regular_file(path, status_ec)) continue;  // follows links
    if (is_resource_fork_name(path.filename().native())) continue;
    if (!metadata_commands::is_supported_artwork_image_path(path)) continue;
    candidates.push_back({metadata_commands::folder_artwork_name_score(path), path});
  }
  // Directory order is not defined, so ties are settled by file name to give the same choice each
  // time. With "back.jpg", "cover.png" and "album art.jpg" the order is "cover.png" (0), "album
  // art.jpg" (1), "back.jpg" (2).
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.path.filename().native() < b.path.filename().native();
  });
  for (const Candidate& candidate : candidates) {
    // An empty, oversized or mislabelled file is passed over, and the next candidate gets its
    // turn.
    if (auto bytes = metadata_commands::read_supported_image_file(candidate.path)) {
      return std::pair{candidate.path, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace quillmar::artwork_store

namespace quillmar::metadata_commands {

namespace fs = std::filesystem;
using artwork_store::SharedFolderArtworkLookup;
using log::write_stderr;

Result<Bytes> get_scaled_artwork(const db::AppDb& db, std::string_view hash, std::uint32_t requested_dimension) {
  if (text::trim_unicode_white_space(hash).empty()) return err("artwork hash is required");
  return artwork_store::read_or_create_scaled_artwork(db, hash, requested_dimension);
}

// Builds a data URL with the type taken from the leading bytes. Anything that is not PNG, GIF or
// WebP is labelled JPEG, so callers should have tested the signature already. Empty input gives no
// URL.
std::optional<std::string> blob_to_artwork_data_url(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string_view mime = "image/jpeg";
  if (artwork_store::is_png(bytes)) {
    mime = "image/png";
  } else if (artwork_store::is_gif(bytes)) {
    mime = "image/gif";
  } else if (artwork_store::is_webp(bytes)) {
    mime = "image/webp";
  }
  return "data:" + std::string(mime) + ";base64," + artwork_store::base64(bytes);
}

// Validates the selection and the image completely before the first database write, so a refused
// image changes nothing. The messages returned from here are shown in the user's language.
Result<std::optional<std::string>> set_asset_artwork_from_path_for_assets(const db::AppDb& db,
                                                                          const std::vector<std::string>& asset_paths,
                                                                          const fs::path& image_path) {
  std::vector<std::string> paths;
  for (const std::string& raw : asset_paths) {
    std::string path(text::trim_unicode_white_space(raw));
    // Duplicates are compared after trimming, so " a.wav" and "a.wav" count as one asset. The
    // first occurrence keeps its place.
    if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    paths.push_back(std::move(path));
  }
  if (paths.empty()) return err("请先选择素材。");

  std::error_code ec;
  if (!fs::is_regular_file(image_path, ec)) return err("选择的图片不存在。");
  if (!is_supported_artwork_image_path(image_path)) return err("请选择 PNG、JPG、WEBP 或 GIF 图片。");
  // The same limit as for cover files found on disk: an image this large is no cover
  // and would be copied into every data URL and the database.
  const std::uintmax_t size = fs::file_size(image_path, ec);
  // An error while asking for the size is not final here: the limit is tested once more on the
  // bytes actually read.
  if (!ec && size > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) return err("图片文件过大，请选择不超过 32 MiB 的图片。");
  auto bytes = artwork_store::read_file_capped(image_path, artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES);
  if (!bytes) return err(fmt::format("读取图片失败：{}", bytes.error()));
  if (bytes->size() > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) return err("图片文件过大，请选择不超过 32 MiB 的图片。");
  if (!artwork_store::has_supported_image_signature(*bytes)) return err("请选择有效的 PNG、JPG、WEBP 或 GIF 图片。");

  std::optional<std::string> data_url = blob_to_artwork_data_url(*bytes);
  // The upsert gives a list of results. The first failure among them becomes the result of the
  // call, and the data URL is then not returned.
  for (const Result<void>& result : db::upsert_shared_artwork(db, *bytes, paths)) {
    if (!result) return err(result.error());
  }
  return data_url;
}

// ---- Folder search helpers -------------------------------------------------------------

bool is_supported_artwork_image_path(const fs::path& path) {
  const std::string extension = path.extension().native();
  // The extension includes its dot, so a name ending in "." gives a length of 1 and is refused.
  // "Cover.PNG" passes, as the rest is lower-cased before the comparison.
  if (extension.size() < 2 || !utf8::is_valid(extension)) return false;
  const std::string lower = text::ascii_lowercase(std::string_view(extension).substr(1));
  return std::find(artwork_store::SUPPORTED_EXTENSIONS.begin(), artwork_store::SUPPORTED_EXTENSIONS.end(), lower) !=
         artwork_store::SUPPORTED_EXTENSIONS.end();
}

// Lower is better: "Cover.jpg" scores 0, "album_front.jpg" scores 1 and "scan01.jpg" scores 2.
// Lower-casing touches ASCII letters alone, so the Chinese words are compared as they are.
int folder_artwork_name_score(const fs::path& image_path) {
  const std::string stem = image_path.stem().native();
  if (stem.empty() || !utf8::is_valid(stem)) return 2;
  const std::string lower = text::ascii_lowercase(stem);
  for (std::string_view word : artwork_store::COVER_WORDS) {
    if (lower == word) return 0;
  }
  for (std::string_view word : artwork_store::COVER_WORDS) {
    if (lower.find(word) != std::string::npos) return 1;
  }
  return 2;
}

// Gives the bytes of a usable image or nothing, without a reason, as callers simply move on to the
// next candidate. The size on disk is tested first to avoid reading a huge file, and again
// afterwards because the file may have changed in between.
std::optional<Bytes> read_supported_image_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) return std::nullopt;
  auto bytes = artwork_store::read_file_capped(path, artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES);
  if (!bytes || bytes->empty() || bytes->size() > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) return std::nullopt;
  if (!artwork_store::has_supported_image_signature(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

namespace {

// Tries names built from the audio file's own name. For "song.wav" the order is "song.jpg",
// "song.wav.jpg", "song.jpeg", "song.wav.jpeg" and so on through the extensions. `listed` may be
// null, and then each name is looked up on disk.
std::optional<Bytes> sidecar_bytes(const fs::path& audio_path, const std::set<std::string>* listed) {
  const fs::path folder = audio_path.parent_path();
  const std::string stem = audio_path.stem().native();
  const std::string file_name = audio_path.filename().native();
  if (stem.empty() || file_name.empty()) return std::nullopt;
  for (std::string_view extension : artwork_store::SIDECAR_EXTENSIONS) {
    for (const std::string& base : {stem, file_name}) {
      const std::string name = base + "." + std::string(extension);
      if (artwork_store::is_resource_fork_name(name)) continue;
      // The folder's listing answers for a missing name without a file check, which matters as
      // there are ten candidate names for each audio file.
      if (listed && !listed->contains(name)) continue;
      if (auto bytes = read_supported_image_file(folder / name)) return bytes;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> sidecar_artwork_bytes(const fs::path& audio_path) { return sidecar_bytes(audio_path, nullptr); }

std::optional<Bytes> sidecar_artwork_bytes(const fs::path& audio_path, const std::set<std::string>& listed) {
  return sidecar_bytes(audio_path, &listed);
}

// ---- Extraction batch --------------------------------------------------------------

ArtworkOutcome folder_fallback_outcome(SharedFolderArtworkLookup& lookup, std::string_view stored_path,
                                       const fs::path& resolved_path) {
  // A file's own sidecar image is no part of the shared folder search: looked for before
  // the lock, so the workers do not take turns for every file's few file checks.
  const auto listed = lookup.sidecar_names_in(resolved_path.parent_path());
  std::optional<Bytes> bytes = listed ? sidecar_artwork_bytes(resolved_path, *listed) : sidecar_artwork_bytes(resolved_path);
  if (!bytes) {
    // The lookup changes its caches and counters even when it is just asked, so it must not be
    // entered by two workers at once. The lock also covers reading the image, so a second worker
    // from the same folder finds the answer ready.
    std::lock_guard lock(lookup.mutex);
    bytes = lookup.lookup.artwork_for_audio_path(resolved_path);
  }
  if (!bytes) return ArtworkOutcome::none(std::string(stored_path));
  return ArtworkOutcome::folder(std::string(stored_path), std::move(*bytes));
}

// Returns an outcome for each file, even if nothing was found. A failed read of the embedded
// picture is logged and treated like a missing one, so a damaged audio file can still get its
// folder's cover.
ArtworkOutcome extract_one_artwork(SharedFolderArtworkLookup& lookup, std::string_view stored_path,
                                   const fs::path& resolved_path) {
  auto text = metadata_probe::path_to_string(resolved_path);
  auto embedded = text ? metadata_probe::read_artwork_bytes(*text)
                       : metadata_probe::ProbeResult<std::string>(std::unexpected(text.error()));
  if (!embedded) {
    write_stderr(fmt::format("[Quillmar][artwork] failed to read artwork for {}: {}",
                             artwork_store::lossy(resolved_path), embedded.error().message()));
  } else if (!embedded->empty()) {
    return ArtworkOutcome::embedded(std::string(stored_path), Bytes(embedded->begin(), embedded->end()));
  }
  return folder_fallback_outcome(lookup, stored_path, resolved_path);
}

// Writes the waiting images and counts successes and failures. The list is emptied in both cases,
// so a failed item is counted but not tried again.
std::pair<std::uint64_t, std::uint64_t> flush_artwork_items(const db::AppDb& db,
                                                            std::vector<db::ArtworkBatchItem>& pending) {
  if (pending.empty()) return {0, 0};
  std::vector<Result<void>> results = db::upsert_artwork_batch_inner(db, pending);
  pending.clear();
  std::uint64_t stored = 0;
  std::uint64_t failed = 0;
  for (const Result<void>& result : results) ++(result ? stored : failed);
  return {stored, failed};
}

namespace {
// Files a worker of the extraction takes at a time.
constexpr std::size_t kArtworkExtractionRun = 32;

// Twice the core count, kept between 4 and 24 and never above the number of files: 2 cores give 4
// workers, 6 give 12 and 16 give 24, but 3 files get 3 at most. An unknown core count is treated
// as 8 workers. The result is at least 1, which the caller needs as an upper bound for its own
// clamp.
std::size_t artwork_extraction_workers(std::uint64_t files) {
  if (files < 2) return 1;
  const unsigned parallelism = std::thread::hardware_concurrency();
  const std::size_t wanted = parallelism == 0 ? 8 : 2 * static_cast<std::size_t>(parallelism);
  return std::min<std::size_t>(std::clamp<std::size_t>(wanted, 4, 24), files);
}

// The extraction's outcomes as they come in: the progress, the counts, and the images
// waiting for their next write.
struct ArtworkBatchTally {
  // The first three fields are set by position where the tally is created, so their order matters.
  // None of the fields is locked, so calls to `collect` and `flush` must not overlap.
  const db::AppDb& db;
  std::uint64_t n = 0;
  std::uint64_t total = 0;
  std::vector<db::ArtworkBatchItem> pending{};
  std::uint64_t pending_bytes = 0;
  std::uint64_t embedded = 0;
  std::uint64_t folder = 0;
  std::uint64_t stored = 0;
  std::uint64_t failed = 0;
  std::uint64_t flushes = 0;
  std::uint64_t outcomes = 0;

  void flush() {
    auto [ok_count, failed_count] = flush_artwork_items(db, pending);
    stored += ok_count;
    failed += failed_count;
    ++flushes;
    pending_bytes = 0;
  }

  void collect(ArtworkOutcome outcome) {
    if (outcomes != UINT64_MAX) ++outcomes;
    // Publishing at each 64th outcome and at the last keeps the progress mutex out of most calls.
    // For 150 files it happens at 64, 128 and 150.
    if (outcomes % import_commands::ARTWORK_PROGRESS_STEP == 0 || outcomes == n) {
      import_commands::set_artwork_progress(
          std::pair{import_commands::artwork_extraction_phase_progress(outcomes, n, total), total});
    }
    if (outcome.kind == ArtworkOutcome::Kind::None) return;
    ++(outcome.kind == ArtworkOutcome::Kind::Embedded ? embedded : folder);
    pending_bytes += outcome.bytes.size();
    pending.push_back(db::ArtworkBatchItem{std::move(outcome.stored_path), std::move(outcome.bytes)});
    // The image is added before the test, so a group can exceed the byte threshold by the size of
    // its last image. Whichever limit is reached first triggers the write and bounds the memory
    // held by waiting images.
    if (pending.size() >= artwork_store::ARTWORK_FLUSH_MAX_ITEMS ||
        pending_bytes > artwork_store::ARTWORK_FLUSH_BYTE_THRESHOLD) {
      flush();
    }
  }
};

void report_artwork_batch(const ArtworkBatchTally& t, SharedFolderArtworkLookup& lookup, std::uint64_t elapsed_ms) {
  std::size_t dirs_cached = 0;
  std::size_t dirs_with_image = 0;
  {
    // The folder counts are read under the same mutex the workers use for the lookup.
    std::lock_guard lock(lookup.mutex);
    dirs_cached = lookup.lookup.cached_folder_count();
    dirs_with_image = lookup.lookup.cached_folders_with_image();
  }
  log::record_app_event("artwork.batch", {{"requested", std::to_string(t.n)},
                                          {"embedded", std::to_string(t.embedded)},
                                          {"folder_fallback", std::to_string(t.folder)},
                                          {"folder_dirs_cached", std::to_string(dirs_cached)},
                                          {"folder_dirs_with_image", std::to_string(dirs_with_image)},
                                          {"success", std::to_string(t.stored)},
                                          {"failed", std::to_string(t.failed)},
                                          {"flushes", std::to_string(t.flushes)},
                                          {"elapsed_ms", std::to_string(elapsed_ms)}});
  if (t.embedded + t.folder > 0) {
    write_stderr(fmt::format(
        "[Quillmar][artwork] stored artwork: total={} embedded={} folder={} success={} failed={} flushes={} "
        "elapsed_ms={}",
        t.embedded + t.folder, t.embedded, t.folder, t.stored, t.failed, t.flushes, elapsed_ms));
  } else {
    write_stderr(fmt::format("[Quillmar][artwork] no artwork found in {} files", t.n));
  }
}

}  // namespace

Result<std::uint64_t> extract_and_store_artwork_batch_with_progress(const db::AppDb& db,
                                                                    const std::vector<ResolvedArtworkPath>& pairs,
                                                                    const std::vector<std::string>& search_roots,
                                                                    std::uint64_t total) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t n = pairs.size();
  // The workers refer to this lookup and to the failure fields below, which therefore have to
  // outlive the pool.
  SharedFolderArtworkLookup lookup(search_roots);
  ArtworkBatchTally tally{db, n, total};

  // The workers take the files in runs: handing them over one by one through the
  // channels cost more than reading them. A worker whose file ends abnormally still
  // hands over the outcomes of its run's other files; the job fails as a whole.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Half-open ranges of up to 32 files: 70 files give (0, 32), (32, 64) and (64, 70).
  for (std::size_t begin = 0; begin < pairs.size(); begin += kArtworkExtractionRun) {
    runs.emplace_back(begin, std::min(pairs.size(), begin + kArtworkExtractionRun));
  }
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  // There is no use for more workers than runs: 70 files make 3 runs and so at most 3 workers. The
  // lower bound of 1 covers an empty list.
  const std::size_t workers = std::clamp<std::size_t>(runs.size(), 1, artwork_extraction_workers(n));
  import_commands::set_artwork_progress(std::pair{total / 2, total});
  Result<void> pool = artwork_store::detail::run_pooled<std::pair<std::size_t, std::size_t>,
                                                        std::vector<ArtworkOutcome>>(
      runs, workers, "artwork extraction",
      [&] {
        return [&](const std::pair<std::size_t, std::size_t>& run) -> std::optional<std::vector<ArtworkOutcome>> {
          std::vector<ArtworkOutcome> done;
          done.reserve(run.second - run.first);
          for (std::size_t i = run.first; i < run.second; ++i) {
            const ResolvedArtworkPath& pair = pairs[i];
            // Caught for each file rather than for the whole run, so one failing file does not
            // cost the others their outcomes. It leaves no outcome itself, which is why the tally
            // can end below `n`.
            try {
              done.push_back(extract_one_artwork(lookup, pair.stored_path, fs::path(pair.resolved_path)));
            } catch (const std::exception& e) {
              std::lock_guard lock(failure_mutex);
              // The first message is kept and later ones are dropped; the mutex is needed because
              // several workers may fail at once.
              if (!failure) failure = e.what();
            } catch (...) {
              std::lock_guard lock(failure_mutex);
              if (!failure) failure = "unknown error";
            }
          }
          return done;
        };
      },
      [&](std::vector<ArtworkOutcome> done) {
        for (ArtworkOutcome& outcome : done) tally.collect(std::move(outcome));
      });
  // An error from the pool itself takes precedence over a failure recorded for a single file.
  if (pool && failure) pool = err("artwork extraction thread ended abnormally: " + *failure);
  // Failed files were never counted, so the publication at the last outcome may not have happened.
  // The progress is moved to the end here instead.
  if (tally.outcomes < n) {
    import_commands::set_artwork_progress(
        std::pair{import_commands::artwork_extraction_phase_progress(n, n, total), total});
  }
  // Images already extracted are stored even when a worker failed.
  if (!tally.pending.empty()) tally.flush();
  report_artwork_batch(tally, lookup, clock::elapsed_ms(started));
  // The in-memory index is rebuilt just when something was written, and that also holds for a job
  // that is about to return an error.
  if (tally.stored > 0) {
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("extract_and_store_artwork_batch");
  }
  // Reported last, after the writes and the index update. An error therefore does not mean that
  // nothing was stored.
  if (!pool) return err(pool.error());
  return tally.stored;
}

}  // namespace quillmar::metadata_commands
