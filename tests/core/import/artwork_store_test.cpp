/*
 * Checks how cover images are read, validated, stored once per content and scaled to square PNG
 * thumbnails. The helpers build small pictures, headers and tagged audio in memory, so the
 * expected bytes are known exactly. The lookup tests need just a temporary folder, while the
 * storing and thumbnail cache tests use a temporary library whose rows are read back with SQL. In
 * the batch the parts meet: a pair of stored and real path goes through tags, neighbouring images
 * and parent folders, and the image found is written in groups. The last tests cover the worker
 * pool by itself, including failures of workers and of the collector.
 */
#include "core/import/artwork_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "core/import/artwork_jobs.h"
#include "core/annotations/artwork_rows.h"
#include "core/runtime/process_utils.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::artwork_store {
namespace {

namespace fs = std::filesystem;
using metadata_commands::ArtworkOutcome;
using metadata_commands::ResolvedArtworkPath;
using quillmar::testing::ScopedHome;
using quillmar::testing::text_of;
using quillmar::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Rgba = std::array<unsigned char, 4>;

// ---- image builders --------------------------------------------------------------------

void append(void* context, void* data, int size) {
  // The context is the Bytes object handed to the stb writer; chunks are added at its end.
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// Fills row by row from the top. The colour function always gives four values, of which the first
// `channels` are kept, so alpha disappears when three are asked for.
std::vector<unsigned char> pixels_of(int w, int h, int channels, const std::function<Rgba(int, int)>& color) {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba c = color(x, y);
      pixels.insert(pixels.end(), c.begin(), c.begin() + channels);
    }
  }
  return pixels;
}

Bytes png(int w, int h, const std::function<Rgba(int, int)>& color, int channels = 3) {
  auto pixels = pixels_of(w, h, channels, color);
  Bytes out;
  // Rows are packed without padding, so the stride is width times channels.
  EXPECT_NE(stbi_write_png_to_func(append, &out, w, h, channels, pixels.data(), w * channels), 0);
  return out;
}
Bytes solid_png(int w, int h, Rgba c = {200, 30, 90, 255}) {
  return png(w, h, [c](int, int) { return c; });
}
// JPEG is lossy, so tests use this picture for its format, size and hash and do not compare its
// colours.
Bytes solid_jpeg(int w, int h) {
  auto pixels = pixels_of(w, h, 3, [](int, int) { return Rgba{10, 120, 240, 255}; });
  Bytes out;
  EXPECT_NE(stbi_write_jpg_to_func(append, &out, w, h, 3, pixels.data(), 90), 0);
  return out;
}

// Most significant byte first, as PNG chunks and ID3 frames want it: 13 becomes 00 00 00 0D.
Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
// A few bytes that claim a picture of width x height: the header of a decompression bomb.
Bytes png_header_claiming(uint32_t width, uint32_t height) {
  // The fixed PNG signature. After it, chunks follow as length, type, data and checksum.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  // The length counts the data alone: four bytes of width, four of height and the five single
  // bytes added below.
  add(be32(13));
  add({'I', 'H', 'D', 'R'});
  add(be32(width));
  add(be32(height));
  // Eight bits per channel and colour type 6, which is RGB with alpha.
  add({8, 6, 0, 0, 0});
  add(be32(0));  // the decoder does not check chunk checksums
  // A data chunk of length zero: the header is complete, but there are no pixels to decode. An
  // image within the pixel limit therefore still fails, only later and with another error.
  add(be32(0));
  add({'I', 'D', 'A', 'T'});
  add(be32(0));
  return out;
}

template <std::size_t N>
Bytes bytes_of(const char (&text)[N]) {  // embedded NULs included, the final one not
  // N counts the terminator of the literal, so "ab" has N = 3 and gives two bytes.
  return Bytes(text, text + N - 1);
}

void write_bytes(const fs::path& path, const Bytes& bytes) { write_file(path, text_of(bytes)); }

// A file of exactly `size` bytes starting with `prefix` (sparse, so large ones are cheap).
void write_sized(const fs::path& path, const Bytes& prefix, std::uintmax_t size) {
  write_bytes(path, prefix);
  // The file grows with zeros behind the prefix; its leading bytes keep looking like an image.
  fs::resize_file(path, size);
}

// An MP3 whose ID3v2.3 tag carries `image` as its front cover.
std::string mp3_with_cover(const Bytes& image) {
  // Picture frame content in order: text encoding 0, MIME type with its terminator, picture type 3
  // for the front cover, an empty description with its terminator, then the image bytes.
  std::string body = std::string(1, '\0') + "image/png" + '\0' + '\x03' + '\0' + text_of(image);
  // In version 2.3 the frame size is an ordinary 32-bit number; two flag bytes follow it and are
  // not counted.
  std::string frame = "APIC" + text_of(be32(static_cast<uint32_t>(body.size()))) + std::string(2, '\0') + body;
  const auto n = static_cast<uint32_t>(frame.size());
  // The tag size uses just seven bits of each byte, unlike the frame size. A frame of 300 bytes is
  // 2 * 128 + 44 and is written 00 00 02 2C.
  std::string size = {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                      static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
  // The length 6 is given because the header contains NUL bytes, at which a plain literal would be
  // cut. The filler after the tag stays outside the tag's size.
  return std::string("ID3\x03\x00\x00", 6) + size + frame + std::string(200, '\x55');
}

// ---- database fixture -----------------------------------------------------------------

class ArtworkStoreDbTest : public quillmar::testing::LibraryTest {
 protected:
  // The tests count rows of the whole artwork_cache table, so it must start empty.
  ArtworkStoreDbTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // Taken in canonical form, so that later path comparisons do not depend on a linked temporary
    // folder.
    base_ = fs::canonical(home());
  }

  void insert_asset(const std::string& path) {
    // The row describes a file without artwork. Size and time are fixed numbers and need not match
    // a file on disk.
    insert_asset_row("id:" + path, path, {{"artwork_len", "0"}, {"file_size", "100"}, {"file_mtime", "1700000000"}});
  }

  // Gives nullopt both for an unknown path and for an asset without a linked image. The path
  // becomes part of the SQL text, so it must hold no apostrophe.
  std::optional<std::string> artwork_of(const std::string& path) {
    return text("SELECT c.hash FROM assets a JOIN artwork_cache c ON c.id = a.artwork_id WHERE a.path = '" + path + "'");
  }

  // Stores the image (linked to a throw-away asset) and returns its hash.
  std::string store_image(const Bytes& image) {
    // Each call gets an owner of its own, so storing a second image does not relink the asset that
    // holds the first.
    const std::string owner = "/owner/" + std::to_string(next_owner_++) + ".wav";
    insert_asset(owner);
    std::vector<std::string> paths = {owner};
    // The upsert answers once per path, and each answer is checked.
    for (const auto& result : db::upsert_shared_artwork(db(), image, paths)) EXPECT_TRUE(result) << result.error();
    return db::artwork_hash(image);
  }

  fs::path base_;
  int next_owner_ = 0;
};

// ---- thumbnails ----------------------------------------------------------------------

TEST(ArtworkThumbnailDimension, DefaultAndClamp) {
  // 0 means the default of 64. Other values are held between 16 and 1024, so 8 becomes 16 and 5000
  // becomes 1024.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, 64}, {8, 16}, {16, 16}, {512, 512}, {5000, 1024}};
  for (auto [requested, expected] : cases) EXPECT_EQ(thumbnail_dimension(requested), expected) << requested;
}

TEST(ArtworkSquareRegion, ScalesTheSquareWithItsAlphaAndRefusesSquaresOutsideTheImage) {
  // 4 x 2: the left square opaque red, the right one half-transparent blue.
  RgbaImage image{4, 2, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool left = x < 2;
      image.pixels.insert(image.pixels.end(), {static_cast<unsigned char>(left ? 255 : 0), 0,
                                               static_cast<unsigned char>(left ? 0 : 255),
                                               static_cast<unsigned char>(left ? 255 : 128)});
    }
  }
  // Left 2, top 0, side 2 selects the right half, scaled to 8 x 8. The blue and the alpha of 128
  // must come through unchanged, with no red from the neighbouring square.
  auto scaled = scale_square_region(image, 2, 0, 2, 8);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->width, 8);
  EXPECT_EQ(scaled->height, 8);
  ASSERT_EQ(scaled->pixels.size(), 8u * 8u * 4u);
  EXPECT_EQ(scaled->pixels[0], 0);
  EXPECT_EQ(scaled->pixels[2], 255);
  EXPECT_EQ(scaled->pixels[3], 128);
  // One square per broken bound in a 4 x 2 image: 3 + 2 passes the right edge, 1 + 2 passes the
  // bottom, then a negative left and a side of zero.
  for (const auto& [left, top, side] : {std::array{3, 0, 2}, std::array{0, 1, 2}, std::array{-1, 0, 1},
                                        std::array{0, 0, 0}}) {
    const auto refused = scale_square_region(image, left, top, side, 8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to scale artwork: the square lies outside the image");
  }
  // The square is valid here; a target edge of zero is what gets refused.
  EXPECT_FALSE(scale_square_region(image, 0, 0, 2, 0));
}

TEST_F(ArtworkStoreDbTest, ThumbnailIsAPngOfTheClampedSizeAndIsCached) {
  const std::string hash = store_image(solid_jpeg(300, 200));
  // 8 and 16 share the edge 16, so the second of them can be answered from the row that the first
  // one wrote.
  const std::vector<std::pair<uint32_t, int>> cases = {{0, 64}, {8, 16}, {16, 16}, {512, 512}, {5000, 1024}};
  for (auto [requested, edge] : cases) {
    SCOPED_TRACE(requested);
    auto thumbnail = metadata_commands::get_scaled_artwork(db(), hash, requested);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    EXPECT_EQ(db::sniff_artwork_format(*thumbnail), "png");
    // The source is 300 x 200, but a thumbnail is a square of the requested edge, cropped and not
    // letterboxed.
    EXPECT_EQ(artwork_image_dimensions(*thumbnail), (std::pair{edge, edge}));
    // Rows are kept under the clamped edge, not the requested one: a request for 5000 is found at
    // 1024.
    auto cached = db::read_scaled_artwork(db(), hash, edge);
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->data, *thumbnail);
    EXPECT_EQ((*cached)->format, "image/png");
  }
}

TEST_F(ArtworkStoreDbTest, HashValidation) {
  const std::string hash = store_image(solid_png(20, 20));
  struct Case {
    std::string hash;
    std::string error;
  };
  // Blank input is reported as missing, then characters outside hex digits or too many of them as
  // invalid. A well-formed hash that is unknown is echoed in lower case, which shows that it is
  // normalised before the search.
  const std::vector<Case> errors = {
      {"   ", "artwork hash is required"},
      {"", "artwork hash is required"},
      {"abcg", "invalid artwork hash"},
      {std::string(129, 'a'), "invalid artwork hash"},
      {std::string(64, 'e'), "artwork not found: " + std::string(64, 'e')},
      {std::string(64, 'E'), "artwork not found: " + std::string(64, 'e')},
  };
  for (const auto& c : errors) {
    auto result = metadata_commands::get_scaled_artwork(db(), c.hash, 64);
    ASSERT_FALSE(result) << c.hash;
    EXPECT_EQ(result.error(), c.error) << c.hash;
    // The inner function must refuse the same input with the same words, so the check does not
    // depend on which of the two is called.
    auto direct = read_or_create_scaled_artwork(db(), c.hash, 64);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.error);
  }
  std::string upper = hash;
  // The cast to unsigned char matters: std::toupper has no defined result for negative values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Blanks, a line break and upper case around the same hash must lead to the same thumbnail.
  auto from_upper = metadata_commands::get_scaled_artwork(db(), "  " + upper + "\n", 32);
  auto from_lower = metadata_commands::get_scaled_artwork(db(), hash, 32);
  ASSERT_TRUE(from_upper && from_lower);
  EXPECT_EQ(*from_upper, *from_lower);
}

TEST_F(ArtworkStoreDbTest, CachedThumbnailOfAnotherSizeIsReplaced) {
  const std::string hash = store_image(solid_png(100, 100));
  const Bytes wrong = solid_png(10, 10);
  // Plants a 10 x 10 picture in the slot for edge 64. Its dimensions give it away, and it is
  // rendered anew.
  ASSERT_TRUE(db::write_scaled_artwork(db(), hash, 64, wrong, "image/png"));
  auto thumbnail = read_or_create_scaled_artwork(db(), hash, 64);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(artwork_image_dimensions(*thumbnail), (std::pair{64, 64}));
  // The new thumbnail has also taken the wrong one's place in the table.
  EXPECT_EQ((*db::read_scaled_artwork(db(), hash, 64))->data, *thumbnail);
  // A valid cached row is returned as it is.
  const Bytes right = solid_png(64, 64, {1, 2, 3, 255});
  // Right size but another colour than the source. Getting it back proves that the cached row was
  // used and nothing was rendered.
  ASSERT_TRUE(db::write_scaled_artwork(db(), hash, 64, right, "image/png"));
  EXPECT_EQ(*read_or_create_scaled_artwork(db(), hash, 64), right);
}

TEST_F(ArtworkStoreDbTest, UndecodableImagesAreReturnedUnchangedAndNeverCached) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"no image at all", bytes_of("this is no image")},
      {"truncated jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}},
      // 10000 x 10000 pixels would take 400 MB once decoded: refused from the header.
      {"decompression bomb", png_header_claiming(10000, 10000)},
  };
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    const std::string hash = store_image(image);
    // The second round shows that the first failure left nothing behind that changes the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = read_or_create_scaled_artwork(db(), hash, 64);
      ASSERT_TRUE(result) << result.error();
      // The stored bytes come back as a success, so a caller may receive something other than a
      // PNG of the requested size.
      EXPECT_EQ(*result, image);
    }
    // The star opens the Result; what must be empty is the optional row inside it.
    EXPECT_FALSE(*db::read_scaled_artwork(db(), hash, 64));
  }
}

TEST(ArtworkDecode, PixelBudgetIsCheckedBeforeDecoding) {
  // 10000 * 10000 is 100,000,000 pixels, above the limit of 67,108,864. The claimed size alone
  // decides, as the bytes hold no pixels at all.
  auto bomb = decode_artwork_image(png_header_claiming(10000, 10000));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "failed to decode artwork: image of 10000x10000 pixels exceeds the limit of 67108864 pixels");
  // Just above and at the budget (8192 x 8192 is exactly 64 Mi pixels).
  auto above = decode_artwork_image(png_header_claiming(8192, 8193));
  ASSERT_FALSE(above);
  EXPECT_THAT(above.error(), HasSubstr("exceeds the limit"));
  auto at_budget = decode_artwork_image(png_header_claiming(8192, 8192));
  ASSERT_FALSE(at_budget);  // admitted, then fails on its missing pixel data
  EXPECT_THAT(at_budget.error(), Not(HasSubstr("exceeds the limit")));

  auto image = decode_artwork_image(solid_png(3, 2));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  // 3 * 2 pixels of four bytes: the source has three channels, but the decoded form always carries
  // alpha as well.
  EXPECT_EQ(image->pixels.size(), 3u * 2 * 4);
}

TEST(ArtworkThumbnail, CoversTheSquareAndCropsTheCentre) {
  // 200 x 100: red left quarter, blue middle half, green right quarter. The centre crop
  // is exactly the blue half, and colours pass the filter unchanged.
  const Bytes wide = png(200, 100, [](int x, int) {
    return x < 50 ? Rgba{255, 0, 0, 255} : x < 150 ? Rgba{0, 0, 255, 255} : Rgba{0, 255, 0, 255};
  });
  // 16 and 64 shrink the 100-pixel square and 256 enlarges it, so the filter is tested in both
  // directions.
  for (uint32_t d : {16u, 64u, 256u}) {
    auto thumbnail = render_square_thumbnail(wide, d);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message;
    auto decoded = decode_artwork_image(*thumbnail);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, static_cast<int>(d));
    ASSERT_EQ(decoded->height, static_cast<int>(d));
    // Goes through the whole picture, because a crop that is off by a pixel would show as red or
    // green along the left or right border.
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
      ASSERT_EQ((Rgba{decoded->pixels[i], decoded->pixels[i + 1], decoded->pixels[i + 2], decoded->pixels[i + 3]}),
                (Rgba{0, 0, 255, 255}))
          << "pixel " << i / 4 << " at " << d;
    }
  }
  // A tall 1 x 3 image scales up from its centre pixel; transparency is kept.
  const Bytes tall = png(1, 3, [](int, int y) { return y == 1 ? Rgba{9, 8, 7, 100} : Rgba{0, 0, 0, 255}; }, 4);
  auto up = render_square_thumbnail(tall, 16);
  ASSERT_TRUE(up);
  auto decoded = decode_artwork_image(*up);
  ASSERT_TRUE(decoded);
  // A corner pixel is enough: the crop is a single source pixel, so no black from its neighbours
  // may reach even the border.
  EXPECT_EQ((Rgba{decoded->pixels[0], decoded->pixels[1], decoded->pixels[2], decoded->pixels[3]}),
            (Rgba{9, 8, 7, 100}));
}

TEST(ArtworkThumbnail, LanczosKeepsDetailThatABoxFilterWouldBlur) {
  // A sharp black-to-white edge reduced 4:1 rings slightly with Lanczos: the pixels next
  // to the edge overshoot to pure black or white, which a box or bilinear filter never gives.
  const Bytes edge = png(256, 256, [](int x, int) { return x < 128 ? Rgba{40, 40, 40, 255} : Rgba{215, 215, 215, 255}; });
  auto thumbnail = render_square_thumbnail(edge, 64);
  ASSERT_TRUE(thumbnail);
  auto decoded = decode_artwork_image(*thumbnail);
  ASSERT_TRUE(decoded);
  int darkest = 255;
  int brightest = 0;
  for (int x = 0; x < 64; ++x) {
    // Red value of pixel x in row 32; each row has 64 pixels of four bytes. The edge is vertical,
    // so one row from the middle shows the whole transition.
    int value = decoded->pixels[static_cast<std::size_t>(32 * 64 + x) * 4];
    darkest = std::min(darkest, value);
    brightest = std::max(brightest, value);
  }
  EXPECT_LT(darkest, 40);
  EXPECT_GT(brightest, 215);
}

TEST(ArtworkDecode, WebpThroughFfmpeg) {
  ScopedHome home;
  const fs::path out = home.home() / "tiny.webp";
  // stb_image_write cannot produce WebP, so the sample comes from the ffmpeg command. Without it,
  // or without its WebP encoder, the test is skipped and does not fail.
  auto made = process_utils::run_command(process_utils::Command("ffmpeg").args(
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=40x20", "-frames:v", "1", "-c:v",
       "libwebp", "-lossless", "1", out.string()}));
  if (!made || made->exit_code != 0) GTEST_SKIP() << "ffmpeg with libwebp is not available";
  // Reads through the same check that folder images pass, so the signature test meets a real WebP
  // file too.
  auto bytes = metadata_commands::read_supported_image_file(out);
  ASSERT_TRUE(bytes);
  auto image = decode_artwork_image(*bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 40);
  EXPECT_EQ(image->height, 20);
  EXPECT_GE(image->pixels[0], 250);  // the encoder may store red through YUV
  EXPECT_LE(image->pixels[1], 5);
  EXPECT_EQ(image->pixels[3], 255);
  auto thumbnail = render_square_thumbnail(*bytes, 16);
  ASSERT_TRUE(thumbnail);
  // 40 x 20 is cropped to its middle square before scaling, so the WebP path also ends in a
  // square.
  EXPECT_EQ(artwork_image_dimensions(*thumbnail), (std::pair{16, 16}));
}

// ---- data URLs and signatures --------------------------------------------------------------

TEST(ArtworkDataUrl, MimeTypeFromLeadingBytes) {
  // Exactly the twelve bytes up to the end of the WEBP mark. One more byte is needed before it
  // counts as WebP.
  const Bytes riff12 = bytes_of("RIFF\0\0\0\0WEBP");
  Bytes riff13 = riff12;
  riff13.push_back('V');
  struct Case {
    std::string name;
    Bytes bytes;
    std::string expected;
  };
  // The type follows the leading bytes, and image/jpeg is the fallback for what is not recognised.
  // That is why the twelve-byte WebP and the two letters are both labelled as JPEG.
  const std::vector<Case> cases = {
      {"jpeg signature alone", {0xFF, 0xD8, 0xFF}, "data:image/jpeg;base64,/9j/"},
      {"png", {0x89, 'P', 'N', 'G'}, "data:image/png;base64,iVBORw=="},
      {"gif", bytes_of("GIF89a"), "data:image/gif;base64,R0lGODlh"},
      {"webp of 12 bytes", riff12, "data:image/jpeg;base64,UklGRgAAAABXRUJQ"},
      {"webp of 13 bytes", riff13, "data:image/webp;base64,UklGRgAAAABXRUJQVg=="},
      {"unknown", bytes_of("ab"), "data:image/jpeg;base64,YWI="},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata_commands::blob_to_artwork_data_url(c.bytes), c.expected) << c.name;
  // No bytes give no URL at all, instead of one with an empty body.
  EXPECT_EQ(metadata_commands::blob_to_artwork_data_url({}), std::nullopt);
}

TEST(ArtworkSignature, SupportedImageContent) {
  // Pairs that sit on both sides of each boundary: three bytes for JPEG, four for PNG and GIF, and
  // more than twelve for WebP, where the mark after the RIFF size must also match. Unlike the data
  // URL there is no fallback, so unknown content is refused.
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{0xFF, 0xD8, 0xFF}, true},
      {{0xFF, 0xD8}, false},
      {{0xFF, 0xD8, 0xFF, 0x00}, true},
      {{0x89, 'P', 'N', 'G'}, true},
      {{0x89, 'P', 'N'}, false},
      {bytes_of("GIF8"), true},
      {bytes_of("RIFF\0\0\0\0WEBPV"), true},
      {bytes_of("RIFF\0\0\0\0WEBP"), false},
      {bytes_of("RIFF\0\0\0\0WAVEf"), false},
      {bytes_of("hello"), false},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(has_supported_image_signature(bytes), expected) << text_of(bytes);
}

// ---- set artwork from a file -----------------------------------------------------------------

TEST_F(ArtworkStoreDbTest, SetArtworkFromAFileRefusals) {
  insert_asset("/lib/a.wav");
  const fs::path dir = base_ / "images";
  write_bytes(dir / "good.png", solid_png(4, 4));
  write_file(dir / "notes.txt", "hello");
  write_file(dir / "fake.png", "not an image");
  // Starts like a JPEG and is one byte too long, so the size is what gets it refused and not the
  // content.
  write_sized(dir / "huge.jpg", {0xFF, 0xD8, 0xFF, 0xE0}, MAX_ARTWORK_IMAGE_FILE_BYTES + 1);
  // A folder with an image extension is reported as a missing picture, not as a wrong type.
  fs::create_directories(dir / "folder.png");
  struct Case {
    std::vector<std::string> assets;
    fs::path image;
    std::string error;
  };
  // A selection of blank paths counts as empty. notes.txt fails by its extension, while fake.png
  // passes that and fails by its content. In the last case one unknown asset refuses the call
  // although the other one exists.
  const std::vector<Case> cases = {
      {{}, dir / "good.png", "请先选择素材。"},
      {{"", "  "}, dir / "good.png", "请先选择素材。"},
      {{"/lib/a.wav"}, dir / "missing.png", "选择的图片不存在。"},
      {{"/lib/a.wav"}, dir / "folder.png", "选择的图片不存在。"},
      {{"/lib/a.wav"}, dir / "notes.txt", "请选择 PNG、JPG、WEBP 或 GIF 图片。"},
      {{"/lib/a.wav"}, dir / "fake.png", "请选择有效的 PNG、JPG、WEBP 或 GIF 图片。"},
      {{"/lib/a.wav"}, dir / "huge.jpg", "图片文件过大，请选择不超过 32 MiB 的图片。"},
      {{"/lib/a.wav", "/lib/unknown.wav"}, dir / "good.png", "未找到素材"},
  };
  for (const auto& c : cases) {
    auto result = metadata_commands::set_asset_artwork_from_path_for_assets(db(), c.assets, c.image);
    ASSERT_FALSE(result) << c.image;
    EXPECT_EQ(result.error(), c.error) << c.image;
  }
}

TEST_F(ArtworkStoreDbTest, SetArtworkFromAFileLinksEachAssetOnce) {
  insert_asset("/lib/a.wav");
  insert_asset("/lib/b.wav");
  const Bytes jpeg = solid_jpeg(8, 8);
  const fs::path image = base_ / "cover.PNG";  // content and extension are judged apart
  write_bytes(image, jpeg);
  // The second path equals the first once its blank is trimmed, and the empty one is dropped, so
  // two assets remain.
  auto result = metadata_commands::set_asset_artwork_from_path_for_assets(
      db(), {"/lib/a.wav", " /lib/a.wav", "", "/lib/b.wav"}, image);
  ASSERT_TRUE(result) << result.error();
  // The Result and the optional inside it are checked apart: success without a data URL would also
  // be a failure here.
  ASSERT_TRUE(*result);
  // The type comes from the JPEG content, although the file is called cover.PNG.
  EXPECT_THAT(**result, StartsWith("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(artwork_of("/lib/a.wav"), db::artwork_hash(jpeg));
  EXPECT_EQ(artwork_of("/lib/b.wav"), db::artwork_hash(jpeg));
  // Two linked assets, one stored image: rows are shared by content.
  EXPECT_EQ(number("SELECT COUNT(*) FROM artwork_cache"), 1);
}

// ---- folder artwork lookup -------------------------------------------------------------------

TEST(ArtworkFolderLookup, NameScoreAndExtensions) {
  // 0 is for a stem that is one of the known names in any case, 1 for a stem that merely contains
  // one, as in album.tar, and 2 for the rest. A name that is not valid UTF-8 gets 2 even though it
  // contains cover. That literal is split because the c would otherwise extend the hex escape.
  const std::vector<std::pair<std::string, int>> scores = {
      {"cover.jpg", 0},       {"Cover.JPG", 0},     {"FOLDER.png", 0},    {"front.webp", 0},  {"封面.jpg", 0},
      {"图片.png", 0},        {"album.tar.gif", 1}, {"my folder art.gif", 1}, {"Default1.png", 1},
      {"b.png", 2},           {".png", 2},          {"\xff\xfe" "cover.png", 2},
  };
  for (const auto& [name, score] : scores) EXPECT_EQ(metadata_commands::folder_artwork_name_score(name), score) << name;

  // The last extension decides, in any case. A leading dot starts a hidden file's name and not an
  // extension, so .png has none.
  const std::vector<std::pair<std::string, bool>> extensions = {
      {"a.png", true}, {"a.JPG", true},  {"a.jpeg", true}, {"a.Gif", true},  {"a.webp", true},
      {"a.bmp", false}, {"a.png.txt", false}, {"png", false}, {".png", false}, {"a.", false},
  };
  for (const auto& [name, supported] : extensions) {
    EXPECT_EQ(metadata_commands::is_supported_artwork_image_path(name), supported) << name;
  }
}

TEST(ArtworkFolderLookup, ReadingCandidates) {
  ScopedHome home;
  const fs::path dir = home.home();
  const Bytes jpeg_head = {0xFF, 0xD8, 0xFF, 0xE0};
  // The limit itself is still accepted; one byte more is not.
  write_sized(dir / "at-limit.jpg", jpeg_head, MAX_ARTWORK_IMAGE_FILE_BYTES);
  write_sized(dir / "over-limit.jpg", jpeg_head, MAX_ARTWORK_IMAGE_FILE_BYTES + 1);
  write_file(dir / "empty.jpg", "");
  write_file(dir / "text.jpg", "just text");
  write_bytes(dir / "three.jpg", {0xFF, 0xD8, 0xFF});
  fs::create_directories(dir / "dir.jpg");
  // Links to images are followed, as the last check shows.
  fs::create_symlink(dir / "three.jpg", dir / "link.jpg");

  auto at_limit = metadata_commands::read_supported_image_file(dir / "at-limit.jpg");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), MAX_ARTWORK_IMAGE_FILE_BYTES);
  // Unsuitable content, a folder and a missing file all give the same empty answer, so a search
  // can simply try its next candidate.
  for (const char* name : {"over-limit.jpg", "empty.jpg", "text.jpg", "dir.jpg", "missing.jpg"}) {
    EXPECT_FALSE(metadata_commands::read_supported_image_file(dir / name)) << name;
  }
  EXPECT_EQ(metadata_commands::read_supported_image_file(dir / "link.jpg"), (Bytes{0xFF, 0xD8, 0xFF}));
}

class ArtworkFolderSearchTest : public ::testing::Test {
 protected:
  // Canonical, so the roots and files built from it agree with paths that have had their links
  // resolved.
  void SetUp() override { base_ = fs::canonical(home_.home()); }
  // A distinct small image per name.
  static Bytes image(std::string_view marker) {
    // The JPEG start passes the signature check, and the marker behind it tells which file was
    // picked. Such an image can be found but not decoded.
    Bytes bytes = {0xFF, 0xD8, 0xFF, 0xE0};
    bytes.insert(bytes.end(), marker.begin(), marker.end());
    return bytes;
  }
  void put(const fs::path& path, std::string_view marker) { write_bytes(path, image(marker)); }
  void audio(const fs::path& path) { write_file(path, "audio"); }

  ScopedHome home_;
  fs::path base_;
};

TEST_F(ArtworkFolderSearchTest, CandidatesAreTriedByNameScoreThenByteOrder) {
  const fs::path a = base_ / "a";
  put(a / "b.png", "b");
  put(a / "Cover.JPG", "Cover");
  put(a / "my folder art.gif", "art");
  audio(a / "x.wav");
  FolderArtworkLookup lookup({a.string()});
  // Cover.JPG scores 0, my folder art.gif 1 and b.png 2, so the case of the name does not matter.
  EXPECT_EQ(lookup.artwork_for_audio_path(a / "x.wav"), image("Cover"));

  // A non-image with the best name is skipped for the next candidate.
  const fs::path b = base_ / "b";
  write_file(b / "cover.jpg", "text, not an image");
  put(b / "my folder art.gif", "art");
  put(b / "b.png", "b");
  // Each part uses a new lookup, because one instance keeps what it has learned about folders.
  FolderArtworkLookup second({b.string()});
  EXPECT_EQ(second.artwork_for_audio_path(b / "x.wav"), image("art"));

  // Both score 0: "C" sorts before "c".
  const fs::path c = base_ / "c";
  put(c / "cover.jpg", "lower");
  // The two names differ in their extension as well, so both files exist even on a file system
  // that ignores case.
  put(c / "Cover.png", "upper");
  FolderArtworkLookup third({c.string()});
  EXPECT_EQ(third.artwork_for_audio_path(c / "x.wav"), image("upper"));

  // A resource-fork companion is never a candidate.
  const fs::path d = base_ / "d";
  put(d / "._cover.jpg", "fork");
  FolderArtworkLookup fourth({d.string()});
  EXPECT_EQ(fourth.artwork_for_audio_path(d / "x.wav"), std::nullopt);
}

TEST_F(ArtworkFolderSearchTest, SearchGoesUpToTheRootAndNoFurther) {
  const fs::path root = base_ / "lib" / "root";
  const fs::path deep = root / "a" / "b";
  put(base_ / "lib" / "cover.jpg", "above the root");
  audio(deep / "x.wav");
  FolderArtworkLookup lookup({root.string()});
  // The image one level above the root must not be taken, although it has a perfect name.
  EXPECT_EQ(lookup.artwork_for_audio_path(deep / "x.wav"), std::nullopt);
  EXPECT_EQ(lookup.folder_scans(), 3u);  // b, a, root

  put(root / "folder.png", "root");
  // The first lookup has already noted the root as having no image, so seeing the new file takes a
  // fresh one.
  FolderArtworkLookup fresh({root.string()});
  EXPECT_EQ(fresh.artwork_for_audio_path(deep / "x.wav"), image("root"));

  // Outside every root the file's own folder is the bound.
  const fs::path outside = base_ / "elsewhere" / "sub";
  put(base_ / "elsewhere" / "cover.jpg", "parent");
  audio(outside / "y.wav");
  // The parent folder has a cover, but without a root around the file the search stops in its own
  // folder.
  EXPECT_EQ(fresh.artwork_for_audio_path(outside / "y.wav"), std::nullopt);
  put(outside / "art.png", "own");
  FolderArtworkLookup again({root.string()});
  EXPECT_EQ(again.artwork_for_audio_path(outside / "y.wav"), image("own"));
}

TEST_F(ArtworkFolderSearchTest, FilesOfOneFolderShareItsAnswer) {
  const fs::path root = base_ / "shared";
  const fs::path deep = root / "a";
  put(root / "cover.jpg", "root");
  audio(deep / "x.wav");
  audio(deep / "y.wav");
  FolderArtworkLookup lookup({root.string()});
  EXPECT_EQ(lookup.artwork_for_audio_path(deep / "x.wav"), image("root"));
  EXPECT_EQ(lookup.artwork_for_audio_path(deep / "y.wav"), image("root"));
  // The second file is answered from the result kept for folder a, without climbing to the root
  // again.
  EXPECT_EQ(lookup.folder_scans(), 2u);  // a, root: once for both files

  // Kept by path only (no byte budget): read again for every file, so an image removed
  // meanwhile is no answer for the next one.
  FolderArtworkLookup path_only({root.string()}, 0);
  EXPECT_EQ(path_only.artwork_for_audio_path(deep / "x.wav"), image("root"));
  fs::remove(root / "cover.jpg");
  // With the image kept by path alone, the failed read gives no answer; the bytes from the first
  // call were not held.
  EXPECT_EQ(path_only.artwork_for_audio_path(deep / "y.wav"), std::nullopt);
}

TEST_F(ArtworkFolderSearchTest, RootsAreFoldersWithoutDuplicatesDeepestFirst) {
  const fs::path shallow = base_ / "s";
  const fs::path deep = base_ / "s" / "t" / "u";
  fs::create_directories(deep);
  write_file(shallow / "song.wav", "audio");
  // Six entries shrink to two. The empty one and the bare relative name are dropped, and song.wav
  // stands for its folder, which is listed already. The trailing slash and the dot step are two
  // more spellings of the deep folder.
  FolderArtworkLookup lookup({"", shallow.string(), (shallow / "song.wav").string(), deep.string() + "/",
                              (base_ / "s" / "." / "t" / "u").string(), "relative-file-without-parent"});
  ASSERT_EQ(lookup.roots().size(), 2u);
  // The deeper folder comes first although the shallow one was given first.
  EXPECT_EQ(lookup.roots()[0], deep);
  EXPECT_EQ(lookup.roots()[1], shallow);
}

TEST_F(ArtworkFolderSearchTest, FoldersAreScannedOncePerBatch) {
  const fs::path root = base_ / "root";
  const fs::path empty = root / "empty";
  audio(empty / "1.wav");
  audio(empty / "2.wav");
  put(root / "cover.jpg", "root");
  FolderArtworkLookup lookup({root.string()});
  EXPECT_EQ(lookup.artwork_for_audio_path(empty / "1.wav"), image("root"));
  // One scan for the empty folder and one for the root above it.
  EXPECT_EQ(lookup.folder_scans(), 2u);
  // An image added meanwhile is not seen: the cached answers stand.
  put(empty / "cover.jpg", "late");
  EXPECT_EQ(lookup.artwork_for_audio_path(empty / "2.wav"), image("root"));
  // The count has not moved, so the second file was answered without touching the disk listing
  // again.
  EXPECT_EQ(lookup.folder_scans(), 2u);
  EXPECT_EQ(lookup.cached_folder_count(), 2u);
  // Both folders are cached, but the one that takes its answer from the root does not count as
  // having an image itself.
  EXPECT_EQ(lookup.cached_folders_with_image(), 1u);
}

TEST_F(ArtworkFolderSearchTest, OverTheByteBudgetImagesAreReadAgain) {
  const fs::path root = base_ / "root";
  put(root / "cover.jpg", "root");
  // A budget of 0 bytes leaves no room for the image in memory.
  FolderArtworkLookup lookup({root.string()}, 0);
  EXPECT_EQ(lookup.artwork_for_audio_path(root / "1.wav"), image("root"));
  EXPECT_EQ(lookup.artwork_for_audio_path(root / "2.wav"), image("root"));
  // Listing and reading are separate: the folder was scanned once although the image is read for
  // each file.
  EXPECT_EQ(lookup.folder_scans(), 1u);
  fs::remove(root / "cover.jpg");
  EXPECT_EQ(lookup.artwork_for_audio_path(root / "3.wav"), std::nullopt);
}

TEST_F(ArtworkFolderSearchTest, ABatchListsEachFolderOnceForItsSidecarsAndFindsTheSameOnes) {
  const fs::path dir = base_ / "listed";
  audio(dir / "song.wav");
  audio(dir / "other.wav");
  put(dir / "song.jpg", "stem jpg");
  put(dir / "cover.PNG", "upper case");
  write_file(dir / "notes.txt", "text");
  SharedFolderArtworkLookup lookup({});
  const auto names = lookup.sidecar_names_in(dir);
  ASSERT_NE(names, nullptr);
  // Names that can serve as a sidecar stay in the set. The text file is missing from it, and so is
  // cover.PNG with its upper-case extension.
  EXPECT_EQ(*names, (std::set<std::string>{"song.jpg"}));
  // Compares pointers, so this is the very same set and not an equal one built by a second
  // listing.
  EXPECT_EQ(lookup.sidecar_names_in(dir), names) << "listed once";
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "song.wav", *names), image("stem jpg"));
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "other.wav", *names), std::nullopt);
  // Only listed names are read.
  put(dir / "other.png", "after the listing");
  // other.png is on disk by now, but the set was made earlier and decides. The overload without a
  // set, used next, looks at the disk.
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "other.wav", *names), std::nullopt);
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "other.wav"), image("after the listing"));
  // A null pointer marks a folder that could not be listed, as opposed to an empty set for one
  // without sidecars.
  EXPECT_EQ(lookup.sidecar_names_in(base_ / "no such folder"), nullptr);
}

TEST_F(ArtworkFolderSearchTest, SidecarsByExtensionOrderStemFirst) {
  const fs::path dir = base_ / "dir";
  audio(dir / "song.wav");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "song.wav"), std::nullopt);
  // Each file added from here on outranks the previous ones. First the full name with .png is
  // found, then the full name with .jpg, and last the stem with .jpg wins.
  put(dir / "song.wav.png", "full png");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "song.wav"), image("full png"));
  put(dir / "song.wav.jpg", "full jpg");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "song.wav"), image("full jpg"));
  put(dir / "song.jpg", "stem jpg");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "song.wav"), image("stem jpg"));
  // A sidecar of the wrong content is passed over.
  audio(dir / "other.wav");
  // The better-placed name holds text, so the search goes on to the .gif instead of giving up.
  write_file(dir / "other.jpg", "text");
  put(dir / "other.gif", "gif");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "other.wav"), image("gif"));
  // "._x.wav" would look for "._x.jpg": never read.
  audio(dir / "._x.wav");
  put(dir / "._x.jpg", "fork");
  EXPECT_EQ(metadata_commands::sidecar_artwork_bytes(dir / "._x.wav"), std::nullopt);
}

// ---- the extraction batch ----------------------------------------------------------------------

TEST_F(ArtworkStoreDbTest, BatchFindsEmbeddedSidecarAndFolderCoversAndStoresEachImageOnce) {
  const fs::path root = base_ / "library";
  const Bytes embedded = solid_png(6, 6, {1, 1, 1, 255});
  const Bytes sidecar = solid_png(6, 6, {2, 2, 2, 255});
  const Bytes cover = solid_png(6, 6, {3, 3, 3, 255});
  // Five files, one for each source: the tags, an image beside the file, the file's own folder, a
  // parent folder, and a file outside the root with no image.
  write_file(root / "one" / "tagged.mp3", mp3_with_cover(embedded));
  write_file(root / "one" / "side.wav", "RIFF");
  write_bytes(root / "one" / "side.jpg", sidecar);
  write_bytes(root / "two" / "cover.png", cover);
  write_file(root / "two" / "c1.wav", "RIFF");
  write_file(root / "two" / "deeper" / "c2.wav", "RIFF");
  write_file(base_ / "outside" / "none.wav", "RIFF");
  write_bytes(base_ / "cover.png", solid_png(6, 6));  // above the root: never used

  std::vector<ResolvedArtworkPath> pairs;
  for (const fs::path& file : {root / "one" / "tagged.mp3", root / "one" / "side.wav", root / "two" / "c1.wav",
                               root / "two" / "deeper" / "c2.wav", base_ / "outside" / "none.wav"}) {
    // The database path differs from the real one on purpose of the check: files must be read at
    // the second and rows updated at the first.
    const std::string stored = "/stored" + file.string();
    insert_asset(stored);
    pairs.push_back({stored, file.string()});
  }
  import_commands::set_artwork_progress(std::nullopt);
  auto stored = metadata_commands::extract_and_store_artwork_batch_with_progress(db(), pairs, {root.string()}, 5);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 4u);
  // The total equals the number of pairs, and the batch ends at full progress even though one file
  // had no image. It does not clear the value itself, so the test does.
  EXPECT_EQ(import_commands::artwork_extraction_progress(), (std::pair<uint64_t, uint64_t>{5, 5}));
  import_commands::set_artwork_progress(std::nullopt);

  EXPECT_EQ(artwork_of(pairs[0].stored_path), db::artwork_hash(embedded));
  EXPECT_EQ(artwork_of(pairs[1].stored_path), db::artwork_hash(sidecar));
  EXPECT_EQ(artwork_of(pairs[2].stored_path), db::artwork_hash(cover));
  EXPECT_EQ(artwork_of(pairs[3].stored_path), db::artwork_hash(cover));
  EXPECT_EQ(artwork_of(pairs[4].stored_path), std::nullopt);
  EXPECT_EQ(number("SELECT COUNT(*) FROM artwork_cache"), 3);  // the shared cover once
  // The asset row also records the image size in bytes.
  EXPECT_EQ(number("SELECT artwork_len FROM assets WHERE path = '" + pairs[3].stored_path + "'"),
            static_cast<int64_t>(cover.size()));

  // Thumbnails of what the batch stored.
  auto thumbnail = metadata_commands::get_scaled_artwork(db(), db::artwork_hash(cover), 0);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(artwork_image_dimensions(*thumbnail), (std::pair{64, 64}));
}

TEST_F(ArtworkStoreDbTest, OneFileOutcomes) {
  const fs::path dir = base_ / "files";
  const Bytes image = solid_png(2, 2);
  write_file(dir / "tagged.mp3", mp3_with_cover(image));
  // 300 filler bytes without a tag: neither an embedded picture nor a file that makes the search
  // fail.
  write_file(dir / "plain.mp3", std::string(300, '\x55'));
  write_bytes(dir / "side.jpg", solid_jpeg(2, 2));
  write_file(dir / "side.mp3", std::string(300, '\x55'));
  SharedFolderArtworkLookup lookup({});
  EXPECT_EQ(metadata_commands::extract_one_artwork(lookup, "s1", dir / "tagged.mp3"),
            ArtworkOutcome::embedded("s1", image));
  // An image beside the file is reported as a folder outcome too; there is no separate kind for
  // sidecars.
  EXPECT_EQ(metadata_commands::extract_one_artwork(lookup, "s2", dir / "side.mp3"),
            ArtworkOutcome::folder("s2", solid_jpeg(2, 2)));
  EXPECT_EQ(metadata_commands::extract_one_artwork(lookup, "s3", dir / "missing.mp3"),
            ArtworkOutcome::folder("s3", solid_jpeg(2, 2)));  // unreadable: folder image
  fs::remove(dir / "side.jpg");
  // The old lookup still remembers side.jpg, so the case without images needs a new one.
  SharedFolderArtworkLookup fresh({});
  EXPECT_EQ(metadata_commands::extract_one_artwork(fresh, "s4", dir / "plain.mp3"), ArtworkOutcome::none("s4"));
}

TEST_F(ArtworkStoreDbTest, BatchWithoutImagesOrWithFailingWritesStoresNothing) {
  write_file(base_ / "a" / "x.wav", "RIFF");
  insert_asset("/stored/x.wav");
  const std::vector<ResolvedArtworkPath> none = {{"/stored/x.wav", (base_ / "a" / "x.wav").string()}};
  auto stored = metadata_commands::extract_and_store_artwork_batch_with_progress(db(), none, {}, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 0u);

  write_bytes(base_ / "a" / "cover.png", solid_png(2, 2));
  // Makes the insert of an image fail in the database. A temporary trigger belongs to the
  // connection that created it, so the batch has to write through that same connection for it to
  // fire.
  exec("CREATE TEMP TRIGGER refuse_artwork BEFORE INSERT ON artwork_cache BEGIN SELECT RAISE(ABORT, 'refused'); END");
  stored = metadata_commands::extract_and_store_artwork_batch_with_progress(db(), none, {}, 1);
  // A refused write lowers the number stored; it does not turn the whole batch into an error.
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 0u);
  EXPECT_EQ(artwork_of("/stored/x.wav"), std::nullopt);
  import_commands::set_artwork_progress(std::nullopt);
}

TEST_F(ArtworkStoreDbTest, FlushWritesAGroupAndEmptiesIt) {
  insert_asset("/a.wav");
  insert_asset("/b.wav");
  std::vector<db::ArtworkBatchItem> pending;
  // An empty group is allowed and reports nothing written.
  EXPECT_EQ(metadata_commands::flush_artwork_items(db(), pending), (std::pair<uint64_t, uint64_t>{0, 0}));
  const Bytes image = solid_png(3, 3);
  pending = {{"/a.wav", image}, {"/b.wav", image}};
  // The first number counts assets, not images: two for one shared picture, as the single cache
  // row below confirms.
  EXPECT_EQ(metadata_commands::flush_artwork_items(db(), pending), (std::pair<uint64_t, uint64_t>{2, 0}));
  // The caller's list is cleared, so it can collect the next group at once and no item is written
  // twice.
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(number("SELECT COUNT(*) FROM artwork_cache"), 1);
}

TEST_F(ArtworkStoreDbTest, ManyFilesAreWrittenInGroups) {
  // 150 files sharing one folder cover: two groups (100, then 50), one stored image.
  const fs::path root = base_ / "many";
  write_bytes(root / "cover.jpg", solid_jpeg(4, 4));
  std::vector<ResolvedArtworkPath> pairs;
  // One transaction around the rows, so that 150 inserts are not committed one by one. It is
  // closed before the batch starts its own writes.
  exec("BEGIN");
  for (int i = 0; i < 150; ++i) {
    const std::string name = std::to_string(i) + ".wav";
    write_file(root / name, "RIFF");
    insert_asset("/s/" + name);
    pairs.push_back({"/s/" + name, (root / name).string()});
  }
  exec("COMMIT");
  // The total is 300 for 150 pairs. The batch covers the second half, so it starts at 150 and each
  // file adds one step up to 300.
  auto stored = metadata_commands::extract_and_store_artwork_batch_with_progress(db(), pairs, {root.string()}, 300);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 150u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE artwork_id IS NOT NULL"), 150);
  EXPECT_EQ(number("SELECT COUNT(*) FROM artwork_cache"), 1);
  EXPECT_EQ(import_commands::artwork_extraction_progress(), (std::pair<uint64_t, uint64_t>{300, 300}));
  import_commands::set_artwork_progress(std::nullopt);
}

// ---- the worker pool ------------------------------------------------------------------------

TEST(ArtworkWorkerPool, DeliversEveryOutputAndSkipsEmptyOnes) {
  std::vector<int> inputs(1000);
  for (int i = 0; i < 1000; ++i) inputs[static_cast<std::size_t>(i)] = i;
  std::vector<int> outputs;
  // Seven workers, each with its own function made by the factory; an empty optional means no
  // output. The collector appends to a plain vector without a lock, so its calls must not overlap.
  auto done = detail::run_pooled<int, int>(
      inputs, 7, "test",
      [] { return [](int v) -> std::optional<int> { return v % 3 == 0 ? std::nullopt : std::optional<int>(v); }; },
      [&](int v) { outputs.push_back(v); });
  ASSERT_TRUE(done);
  // Workers finish in no fixed order, so the outputs are sorted before the ends are compared.
  std::sort(outputs.begin(), outputs.end());
  // Of 0 to 999, 334 numbers divide by three and are skipped. 0 and 999 are among them, hence the
  // first output 1 and the last 998.
  EXPECT_EQ(outputs.size(), 666u);
  EXPECT_EQ(outputs.front(), 1);
  EXPECT_EQ(outputs.back(), 998);
}

TEST(ArtworkWorkerPool, AFailingWorkerEndsThePoolWithAnError) {
  // Far more inputs than four workers take when each stops after its first, so a feeder that kept
  // waiting for room would hang the test.
  std::vector<int> inputs(5000, 1);
  // Every worker fails on its first item: the feeder must not wait for them forever.
  auto all_fail = detail::run_pooled<int, int>(
      inputs, 4, "test",
      [] { return [](int) -> std::optional<int> { throw std::runtime_error("boom"); }; }, [](int) {});
  ASSERT_FALSE(all_fail);
  EXPECT_EQ(all_fail.error(), "test thread ended abnormally: boom");

  // One worker fails at its start; the others finish the work.
  std::atomic<int> made{0};
  int received = 0;
  auto one_fails = detail::run_pooled<int, int>(
      inputs, 4, "test",
      [&] {
        // Counts factory calls, atomically because several threads may make them. The first caller
        // throws before it has taken an input, so nothing is lost with it.
        if (made.fetch_add(1) == 0) throw std::runtime_error("no connection");
        return [](int v) -> std::optional<int> { return v; };
      },
      [&](int) { ++received; });
  // The pool reports the error even though the three remaining workers delivered all 5000 outputs;
  // a caller must not take the error to mean that nothing arrived.
  ASSERT_FALSE(one_fails);
  EXPECT_EQ(one_fails.error(), "test thread ended abnormally: no connection");
  EXPECT_EQ(received, 5000);

  // A failing collector stops the workers, which are blocked on a full channel.
  auto collector_fails = detail::run_pooled<int, int>(
      inputs, 4, "test", [] { return [](int v) -> std::optional<int> { return v; }; },
      [](int) { throw std::runtime_error("collector"); });
  // Ending at all is half of this test: the workers must notice that nobody collects any more. The
  // collector's exception comes back in the same form as a worker's.
  ASSERT_FALSE(collector_fails);
  EXPECT_EQ(collector_fails.error(), "test thread ended abnormally: collector");
}

}  // namespace
}  // namespace quillmar::artwork_store
