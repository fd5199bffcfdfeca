// The crop dialog's image work: sizes read from headers alone (also cut ones and WebP's
// three kinds), the drop's header probe, the refusals of files too large in bytes or in
// declared pixels before anything decodes, the shrunk copy for the pan area, and the
// worker answering once.
#include "core/base/system_errors.h"
#include "gui/backend/artwork_crop_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/crop_images.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::forged_png;
using quillmar::testing::two_tone_jpeg;
using quillmar::testing::two_tone_png;
using quillmar::testing::write_image;
using Bytes = std::vector<unsigned char>;

Bytes webp_header(std::string_view kind, std::initializer_list<unsigned char> body) {
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  b.insert(b.end(), kind.begin(), kind.end());
  b.insert(b.end(), body);
  return b;
}

TEST(ArtworkCropJobsTest, HeaderSizesComeFromTheFirstBytes) {
  const Bytes png = two_tone_png(1000, 500);
  const Bytes jpeg = two_tone_jpeg(300, 200);
  const Bytes cut_png(png.begin(), png.begin() + 40);
  const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xC8, 0x00, 0, 0, 0};
  // VP8X: 24-bit sizes less one at 24 and 27.
  const Bytes vp8x = webp_header("VP8X", {10, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x03, 0x00, 0xC7, 0x00, 0x00});
  // VP8L: 14-bit sizes less one after the 0x2F signature (640 x 480).
  const std::uint32_t bits = (640 - 1) | ((480 - 1) << 14);
  const Bytes vp8l = webp_header("VP8L", {0, 0, 0, 0, 0x2f, static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                          static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)});
  // VP8: the start code, then 14-bit sizes (320 x 240).
  const Bytes vp8 = webp_header("VP8 ", {0, 0, 0, 0, 0, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xF0, 0x00});
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<ImageSize> size;
  } cases[] = {
      {"png", png, ImageSize{1000, 500}},
      {"jpeg", jpeg, ImageSize{300, 200}},
      {"png cut after its header", cut_png, ImageSize{1000, 500}},
      {"gif", gif, ImageSize{320, 200}},
      {"webp VP8X", vp8x, ImageSize{800, 200}},
      {"webp VP8L", vp8l, ImageSize{640, 480}},
      {"webp VP8", vp8, ImageSize{320, 240}},
      {"forged huge png", forged_png(20000, 20000), ImageSize{20000, 20000}},
      {"png without pixels", forged_png(0, 10), std::nullopt},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_header_size(c.bytes), c.size) << c.name;
}

TEST(ArtworkCropJobsTest, TheDropProbeNeedsARegularReadableImageFile) {
  quillmar::testing::TempDir dir;
  const std::string image = write_image(dir.path() / "wide.png", two_tone_png(1000, 500));
  const std::string text = write_image(dir.path() / "notes.png", Bytes{'n', 'o', 't', 'e', 's'});
  std::filesystem::create_directory(dir.path() / "folder.png");
  EXPECT_EQ(probe_image_file_header(image), (ImageSize{1000, 500}));
  EXPECT_EQ(probe_image_file_header(text), std::nullopt);
  EXPECT_EQ(probe_image_file_header((dir.path() / "folder.png").string()), std::nullopt);
  EXPECT_EQ(probe_image_file_header((dir.path() / "gone.png").string()), std::nullopt);
}

TEST(ArtworkCropJobsTest, TooLargeSourcesAreRefusedBeforeDecodingWithAClearText) {
  quillmar::testing::TempDir dir;
  // Bytes: a sparse file past the 32 MiB limit is refused from its size alone.
  const auto big = dir.path() / "big.png";
  write_image(big, two_tone_png(8, 8));
  std::filesystem::resize_file(big, 40ull * 1024 * 1024);
  auto read = read_crop_source(big.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), i18n::tf("图片文件过大（{}），最大 {}。", {"40.0 MB", "32.0 MB"}));

  // Pixels: a header declaring 20000 x 20000 is refused by the size it declares.
  const std::string forged = write_image(dir.path() / "forged.png", forged_png(20000, 20000));
  auto loaded = load_crop_source(forged);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            i18n::tf("图片尺寸过大（{} × {} 像素），最多 {} 像素。", {"20000", "20000", "67108864"}));

  // A file that is not there says so, in the interface language.
  auto missing = load_crop_source((dir.path() / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), i18n::tf("读取图片失败：{}", {i18n::translate(system_errors::sentence(system_errors::Cause::not_found))}));

  const std::string junk = write_image(dir.path() / "junk.png", Bytes(64, 7));
  auto undecodable = load_crop_source(junk);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), i18n::translate("无法识别的图片格式。"));
}

TEST(ArtworkCropJobsTest, ThePanAreaGetsAShrunkCopyFromAWorker) {
  quillmar::testing::TempDir dir;
  const std::string wide = write_image(dir.path() / "wide.png", two_tone_png(1500, 500));
  Rx<Result<CropSource>> rx = spawn_load_crop_source(wide);
  std::optional<Result<CropSource>> answer;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    if (auto got = rx.try_recv()) answer = std::move(*got);
    return answer.has_value();
  }));
  ASSERT_TRUE(*answer) << answer->error();
  const CropSource& source = **answer;
  EXPECT_EQ(source.size, (ImageSize{1500, 500}));
  // Three times smaller: at most 640 on the longer side, the two halves kept apart.
  EXPECT_EQ(source.preview.width, 500u);
  EXPECT_EQ(source.preview.height, 167u);
  ASSERT_EQ(source.preview.pixels.size(), 500u * 167u * 4u);
  EXPECT_EQ(source.preview.pixels[0], 40);
  EXPECT_EQ(source.preview.pixels[(499) * 4], 210);
  EXPECT_EQ(source.preview.pixels[3], 255);
  // A small image is kept as it is.
  const std::string small = write_image(dir.path() / "small.png", two_tone_png(40, 30));
  auto kept = load_crop_source(small);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->preview.width, 40u);
  EXPECT_EQ(kept->preview.height, 30u);
}

}  // namespace
}  // namespace quillmar::backend
