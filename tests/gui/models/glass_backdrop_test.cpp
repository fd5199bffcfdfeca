// The glass popups' backdrop: the blur's arithmetic (block averages, a uniform picture stays
// uniform, broken pictures refused, the fast passes equal to the plain sums) and the state that carries a screenshot across frames
// (skipped frames and moves restart it, four frames of waiting at most, stale captures
// dropped, forgetting).
#include "gui/models/glass_backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace quillmar::glass {
namespace {

Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

TEST(GlassBlur, DownsamplingAveragesClippedBlocks) {
  // Pixel value = its column, so each output averages the columns of its block.
  Image image{10, 10, {}};
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 10), 0, 0, 255});
  const Image out = downsample4(image);
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 3u);
  EXPECT_EQ(out.pixels[0], 15);       // columns 0..3: (0+10+20+30)/4
  EXPECT_EQ(out.pixels[4], 55);       // columns 4..7
  EXPECT_EQ(out.pixels[8], 85);       // the right edge's 2 × 4 block: columns 8, 9
  EXPECT_EQ(out.pixels[8 * 4], 85);   // the bottom-right 2 × 2 block
  EXPECT_EQ(out.pixels[3], 255);
}

TEST(GlassBlur, UniformPictureStaysExactlyItsColourAndBrokenOnesAreRefused) {
  const Image out = blur_backdrop(filled(37, 23, 12, 200, 77));
  ASSERT_EQ(out.width, 10u);
  ASSERT_EQ(out.height, 6u);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    ASSERT_EQ(out.pixels[i], 12);
    ASSERT_EQ(out.pixels[i + 1], 200);
    ASSERT_EQ(out.pixels[i + 2], 77);
  }
  Image short_one = filled(4, 4, 1, 2, 3);
  short_one.pixels.pop_back();
  EXPECT_EQ(blur_backdrop(short_one).width, 0u);
  EXPECT_EQ(blur_backdrop(Image{0, 5, {}}).width, 0u);
  EXPECT_EQ(blur_reduced(short_one).width, 0u);
}

// The plain arithmetic the fast passes must match bit for bit: a 7-tap mean with clamped
// edges, rounded (sum + 3) / 7, along rows (horizontal) or columns.
Image reference_pass(const Image& in, bool horizontal) {
  Image out = in;
  const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (int d = -3; d <= 3; ++d) {
          const int sx = horizontal ? std::clamp(x + d, 0, w - 1) : x, sy = horizontal ? y : std::clamp(y + d, 0, h - 1);
          sum += in.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4 + c];
        }
        out.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>((sum + 3) / 7);
      }
  return out;
}

TEST(GlassBlur, FastPassesMatchThePlainArithmetic) {
  // Extremes and noise, in sizes narrower than the filter and not multiples of anything.
  for (const auto& [w, h] : {std::pair{13u, 9u}, std::pair{2u, 17u}, std::pair{1u, 1u}, std::pair{31u, 5u}, std::pair{97u, 61u}}) {
    Image image{w, h, {}};
    std::uint32_t seed = 12345u + w * 7u + h;
    for (std::uint32_t i = 0; i < w * h * 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint8_t v = static_cast<std::uint8_t>(seed >> 24);
      image.pixels.push_back(v < 40 ? 0 : v > 215 ? 255 : v);
    }
    Image one = image;
    box_blur_pass(one);
    EXPECT_EQ(one, reference_pass(reference_pass(image, true), false)) << w << "x" << h;
    // The backdrop's three passes: horizontal ones first, then vertical ones.
    Image three = image;
    for (int i = 0; i < 3; ++i) three = reference_pass(three, true);
    for (int i = 0; i < 3; ++i) three = reference_pass(three, false);
    EXPECT_EQ(blur_reduced(image), three) << w << "x" << h;
  }
}

TEST(GlassBlur, BoxPassSpreadsAPointOverSevenPixels) {
  Image line{9, 1, std::vector<std::uint8_t>(9 * 4, 0)};
  line.pixels[4 * 4] = 70;  // red of the middle pixel
  box_blur_pass(line);
  for (std::uint32_t x = 0; x < 9; ++x) EXPECT_EQ(line.pixels[x * 4], (x >= 1 && x <= 7) ? 10 : 0) << x;
}

const BackdropKey kKey{1, "context-menu"};
const Rect kScreen{0, 0, 1400, 860};

TEST(GlassBackdropState, RequestWaitStoreAndGiveUp) {
  Backdrops b;
  EXPECT_FALSE(b.track(kKey, 7, 20, kScreen));
  const Readiness first = b.ready(kKey, 20);
  EXPECT_FALSE(first.ready);
  ASSERT_TRUE(first.request_generation);
  for (std::uint64_t f = 21; f <= 23; ++f) {
    EXPECT_EQ(b.track(kKey, 7, f, kScreen), first.request_generation);
    EXPECT_FALSE(b.ready(kKey, f).ready) << f;
    EXPECT_FALSE(b.texture(kKey)) << "a waiting entry paints no picture";
  }
  EXPECT_TRUE(b.track(kKey, 7, 24, kScreen));
  const Readiness late = b.ready(kKey, 24);
  EXPECT_TRUE(late.ready);
  EXPECT_FALSE(late.request_generation) << "the request stays pending";

  bool released = false;
  auto texture = std::make_shared<const Texture>(5, [&](std::uintptr_t) { released = true; });
  b.store(kKey, texture, 7, *first.request_generation);
  texture.reset();
  EXPECT_FALSE(released);
  ASSERT_TRUE(b.texture(kKey));
  EXPECT_EQ(b.texture(kKey)->rect, kScreen);
  EXPECT_FALSE(b.find(kKey)->capture_requested);
  b.forget(kKey);
  EXPECT_TRUE(released);
  EXPECT_EQ(b.find(kKey)->signature, UINT64_MAX);
}

TEST(GlassBackdropState, SkippedFramesMovesAndStaleCapturesStartOver) {
  Backdrops b;
  b.track(kKey, 1, 10, kScreen);
  const auto gen = *b.ready(kKey, 10).request_generation;
  b.store(kKey, std::make_shared<const Texture>(), 1, gen);
  ASSERT_TRUE(b.texture(kKey));
  // Not tracked at frame 11: frame 12 starts over.
  EXPECT_FALSE(b.track(kKey, 1, 12, kScreen));
  EXPECT_FALSE(b.texture(kKey));
  const auto gen2 = *b.ready(kKey, 12).request_generation;
  EXPECT_GT(gen2, gen);
  b.store(kKey, std::make_shared<const Texture>(), 1, gen);  // an older capture
  EXPECT_FALSE(b.texture(kKey));
  b.store(kKey, std::make_shared<const Texture>(), 1, gen2);
  ASSERT_TRUE(b.texture(kKey));
  // 0.4 points keeps the picture (0.16 < 0.25), 0.5 points loses it (0.25 is not below).
  b.track(kKey, 1, 13, {0.4f, 0, 1400.4f, 860});
  EXPECT_TRUE(b.texture(kKey));
  b.track(kKey, 1, 14, {0.9f, 0, 1400.9f, 860});
  EXPECT_FALSE(b.texture(kKey));
  // A new signature starts over too; a capture after forgetting is dropped.
  const auto gen3 = *b.ready(kKey, 14).request_generation;
  b.forget(kKey);
  b.store(kKey, std::make_shared<const Texture>(), 1, gen3);
  EXPECT_FALSE(b.texture(kKey));
  // Forgetting a name never tracked leaves it absent.
  b.forget({1, "plugin"});
  EXPECT_EQ(b.find({1, "plugin"}), nullptr);
}

// A texture painted in a frame lives until that frame is rendered, whoever lets it go
// meanwhile; painting in a later frame lets the earlier frames' go.
TEST(GlassFrameTextures, APaintedTextureOutlivesItsFrame) {
  FrameTextures kept;
  int released = 0;
  auto texture = std::make_shared<const Texture>(9, [&](std::uintptr_t) { ++released; });
  kept.keep(texture, 4);
  kept.keep(texture, 4);
  EXPECT_EQ(kept.size(), 1u) << "painted twice, kept once";
  texture.reset();
  EXPECT_EQ(released, 0);
  kept.release_drawn();
  EXPECT_EQ(released, 1);
  kept.keep(std::make_shared<const Texture>(10, [&](std::uintptr_t) { ++released; }), 5);
  kept.keep(std::make_shared<const Texture>(11, [&](std::uintptr_t) { ++released; }), 6);
  EXPECT_EQ(released, 2) << "frame 5 was rendered before frame 6 painted";
  EXPECT_EQ(kept.size(), 1u);
}

TEST(GlassScreenshots, ADeliveredPictureAnswersEachTagOnce) {
  ScreenshotInbox inbox;
  inbox.request({1, "context-menu", 3});
  ASSERT_TRUE(inbox.has_requests());
  auto tags = inbox.take_requests();
  EXPECT_FALSE(inbox.has_requests());
  inbox.deliver(tags, filled(2, 2, 9, 9, 9));
  EXPECT_FALSE(inbox.take({1, "context-menu", 2}));
  ASSERT_TRUE(inbox.take({1, "context-menu", 3}));
  EXPECT_FALSE(inbox.take({1, "context-menu", 3}));
  // A backdrop blurred by the GPU answers every popup of its frame with the one texture,
  // and replaces a picture no one took.
  inbox.deliver({{1, "context-menu", 4}}, filled(2, 2, 9, 9, 9));
  const auto texture = std::make_shared<const Texture>();
  inbox.deliver_blurred({{1, "context-menu", 5}, {1, "plugin", 1}}, texture);
  EXPECT_FALSE(inbox.take({1, "context-menu", 4}));
  const auto menu = inbox.take({1, "context-menu", 5});
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->blurred, texture);
  EXPECT_TRUE(menu->reduced.pixels.empty());
  const auto plugin = inbox.take({1, "plugin", 1});
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->blurred, texture);
  EXPECT_FALSE(inbox.take({1, "plugin", 1}));
}

}  // namespace
}  // namespace quillmar::glass
