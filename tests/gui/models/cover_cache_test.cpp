/*
 * Follows a cover from the first request, through the load and its result, to the texture that
 * later requests are answered with. A request only queues a load, and a result becomes a texture
 * only when drain() is called, so the tests send a result and then drain before they ask again.
 * The tests on the held cache play the worker themselves and move the clock by hand, which makes
 * eviction and retry exact; one test runs the real worker thread. The rules for cover keys and for
 * the square crop are checked on their own, without a cache.
 */
#include "gui/models/cover_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace quillmar::list_engine {
namespace {

using namespace std::chrono_literals;

class HeldCoverCache : public ::testing::Test {
 protected:
  HeldCoverCache() {
    CoverCacheServices services;
    services.clock = clock_;
    services.upload = [this](const CoverImage&, const std::string& name) {
      uploaded_.push_back(name);
      // The handle is the number of uploads so far, so the first texture is 1 and a released
      // handle tells which upload it came from.
      return static_cast<TextureHandle>(uploaded_.size());
    };
    services.release = [this](TextureHandle texture) { released_.push_back(texture); };
    cache_ = std::make_unique<CoverCache>(std::move(services), CoverCache::Worker::Hold);
  }
  // Takes the waiting requests out of the queue, so a second call shows only what was asked for in
  // between.
  std::vector<CoverCache::Request> requests() {
    std::vector<CoverCache::Request> out;
    while (auto got = cache_->held_requests()->try_recv()) out.push_back(std::move(*got));
    return out;
  }
  // Only queues the result; the cache sees it at the next drain(). The size must be the one in the
  // request, after limiting: a cover asked for at 8 is answered at 16.
  void answer(const std::string& hash, std::uint32_t size, CoverLoadResult result = CoverImage{1, 1, {0, 0, 0, 255}}) {
    ASSERT_TRUE(cache_->held_results()->send({hash, size, std::move(result)}));
  }

  std::shared_ptr<clock::ManualSteadyClock> clock_ = std::make_shared<clock::ManualSteadyClock>();
  std::vector<std::string> uploaded_;
  std::vector<TextureHandle> released_;
  // Declared last so that it is destroyed first: the services it holds write to the vectors above
  // through this fixture.
  std::unique_ptr<CoverCache> cache_;
};

TEST(CoverKeys, HashTrimmedAndSizeClamped) {
  struct Case {
    std::optional<std::string_view> hash;
    std::uint32_t size;
    std::optional<CoverKey> key;
  };
  // Sizes are limited to 16..512, so 8, 12 and 0 share the key size 16. A hash that is absent or
  // blank after trimming has no key.
  const Case cases[] = {
      {"ab", 8, CoverKey{"ab", 16}},   {"ab", 12, CoverKey{"ab", 16}},   {" ab\t", 600, CoverKey{"ab", 512}},
      {"ab", 512, CoverKey{"ab", 512}}, {"ab", 0, CoverKey{"ab", 16}},   {"   ", 64, std::nullopt},
      {std::nullopt, 64, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_key(c.hash, c.size), c.key);
  EXPECT_EQ(cover_texture_name({"ab", 128}), "cover:ab:128");
}

TEST_F(HeldCoverCache, FirstAskLoadsOnceThenTheTextureIsAnsweredAtOnce) {
  EXPECT_FALSE(cache_->get_or_request("ab", 8));
  EXPECT_FALSE(cache_->get_or_request("ab", 12));  // the same key (16): still pending
  EXPECT_FALSE(cache_->get_or_request("   ", 64));
  const auto sent = requests();
  // Three calls leave one request: the second shares the first one's key and the blank hash has
  // none.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (CoverCache::Request{"ab", 16}));
  answer("ab", 16);
  cache_->drain();
  ASSERT_EQ(uploaded_, std::vector<std::string>{"cover:ab:16"});
  EXPECT_EQ(cache_->get_or_request("ab", 16), TextureHandle{1});
  EXPECT_TRUE(requests().empty());
}

TEST_F(HeldCoverCache, At513TexturesTheLeastRecentlyAskedForGoes) {
  for (int i = 0; i < 513; ++i) {
    const std::string hash = "h" + std::to_string(i);
    (void)cache_->get_or_request(hash, 64);
    answer(hash, 64);
    cache_->drain();
    // In the first round h1 has not been loaded yet, so asking for it would queue a request too
    // early.
    if (i == 0) continue;
    (void)cache_->get_or_request("h1", 64);  // h1 stays recent; h0 is the oldest
  }
  EXPECT_EQ(cache_->texture_count(), 512u);
  // Handle 1 belongs to h0, uploaded first and never asked for again, while h1, almost as old, is
  // kept by the repeated requests.
  EXPECT_EQ(released_, std::vector<TextureHandle>{1});
  (void)requests();
  EXPECT_FALSE(cache_->get_or_request("h0", 64));
  EXPECT_EQ(requests().size(), 1u) << "asked for again";
  EXPECT_TRUE(cache_->get_or_request("h1", 64));
}

TEST_F(HeldCoverCache, FinalFailureStaysQuietPassingFailureIsRetriedAfterTheDelay) {
  (void)cache_->get_or_request("gone", 64);
  (void)cache_->get_or_request("busy", 64);
  ASSERT_EQ(requests().size(), 2u);
  // The flag tells a final failure (false) from a passing one (true). Until the clock moves both
  // stay quiet; after exactly the delay only "busy" is requested again.
  answer("gone", 64, CoverLoadFailure{false, "no artwork"});
  answer("busy", 64, CoverLoadFailure{true, "database is locked"});
  cache_->drain();
  EXPECT_FALSE(cache_->get_or_request("gone", 64));
  EXPECT_FALSE(cache_->get_or_request("busy", 64));
  EXPECT_TRUE(requests().empty());
  clock_->advance(COVER_RETRY_DELAY);
  EXPECT_FALSE(cache_->get_or_request("gone", 64));
  EXPECT_FALSE(cache_->get_or_request("busy", 64));
  EXPECT_EQ(requests(), (std::vector<CoverCache::Request>{{"busy", 64}}));
  cache_->invalidate_all();  // the artwork changed: every cover may be there now
  EXPECT_FALSE(cache_->get_or_request("gone", 64));
  EXPECT_EQ(requests(), (std::vector<CoverCache::Request>{{"gone", 64}}));
}

TEST(CoverWorker, LoadsOnItsThreadAndAsksForARepaint) {
  std::atomic<int> repaints{0};
  std::vector<std::string> uploads;
  CoverCacheServices services;
  services.load = [](const std::string& hash, std::uint32_t size) -> CoverLoadResult {
    // An exception from a load must not end the worker: "ok" is requested after this one and still
    // has to arrive.
    if (hash == "throws") throw std::runtime_error("disk gone");
    return CoverImage{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 200)};
  };
  services.upload = [&](const CoverImage& image, const std::string&) {
    uploads.push_back(std::to_string(image.width));
    return TextureHandle{7};
  };
  services.repaint_after = [&](std::chrono::milliseconds delay) {
    if (delay == COVER_REPAINT) ++repaints;
  };
  // Declared after the counters its services refer to, so it is destroyed before them.
  CoverCache cache(std::move(services));
  (void)cache.get_or_request("throws", 32);
  (void)cache.get_or_request("ok", 32);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    cache.drain();
    return cache.get_or_request("ok", 32).has_value();
  }));
  EXPECT_EQ(uploads, std::vector<std::string>{"32"});
  EXPECT_GE(repaints.load(), 1);
}

TEST(SquareCrop, CropRule) {
  struct Case {
    std::uint32_t w, h;
    float x, y, zoom;
    std::optional<SquareCrop> crop;
  };
  // The expected square is x, y and side. For 400x300 at zoom 200 the side is 300 / 2 = 150 and x
  // is (400 - 150) * 50% = 125. Positions are limited to 0..100 and a zoom below 100 counts as
  // 100; the side never falls below one pixel, and an empty image has no crop.
  const Case cases[] = {
      {400, 300, 50, 50, 100, SquareCrop{50, 0, 300}},   {400, 300, 50, 50, 200, SquareCrop{125, 75, 150}},
      {400, 300, 150, 50, 100, SquareCrop{100, 0, 300}}, {400, 300, -20, 50, 60, SquareCrop{0, 0, 300}},
      {300, 400, 0, 100, 300, SquareCrop{0, 300, 100}},  {0, 300, 50, 50, 100, std::nullopt},
      {1, 1, 50, 50, 10000, SquareCrop{0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.x << "," << c.y << " " << c.zoom);
    EXPECT_EQ(square_crop(c.w, c.h, c.x, c.y, c.zoom), c.crop);
  }
}

}  // namespace
}  // namespace quillmar::list_engine
