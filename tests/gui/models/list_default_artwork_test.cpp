/*
 * Drives the cache that turns the list's default cover into one texture at the asked size. `get`
 * returns the texture held so far and, for a new combination of source and size, queues a decode
 * request; the answer comes back over a second channel, and `drain` takes it in, uploads it and
 * lets the old texture go. Until `drain` has run, a finished decode is not visible to `get`. Most
 * tests hold the worker back and play its part themselves, which makes each step between request
 * and answer checkable. The last test runs the worker's loop directly and then the cache's own
 * thread.
 */
#include "gui/models/list_default_artwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace quillmar::list_engine {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const std::string> bytes_of(const std::string& text) { return std::make_shared<const std::string>(text); }

// Takes the bytes as a shared pointer because the tests depend on which object is passed: the
// cache tells images apart by that object, not by comparing their contents.
DefaultCoverSource custom(std::shared_ptr<const std::string> bytes, float x = 50, float y = 50, float zoom = 100) {
  return DefaultCoverSource{false, "bytes://default-artwork/own.png", std::move(bytes), x, y, zoom};
}

// In the Hold mode the requests stay in their channel until a test takes them out, so nothing
// decodes by itself and the order of answers is up to the test.
class HeldDefaultCover : public ::testing::Test {
 protected:
  HeldDefaultCover() {
    DefaultCoverServices services;
    // Handles count up from 1 with each upload, so an expected handle also tells how many uploads
    // have happened: TextureHandle{3} is the third.
    services.upload = [this](const CoverImage&, const std::string& name) {
      uploaded_.push_back(name);
      return static_cast<TextureHandle>(uploaded_.size());
    };
    services.release = [this](TextureHandle texture) { released_.push_back(texture); };
    cache_ = std::make_unique<BuiltInListArtworkCache>(std::move(services), BuiltInListArtworkCache::Worker::Hold);
    cache_->set_source(DefaultCoverSource{true, "", built_in_, 50, 50, 100});
  }
  // Empties the channel without waiting and returns what was there. A second call right after it
  // gives an empty list, which is how the tests prove that no new decode was asked for.
  std::vector<BuiltInListArtworkCache::Request> requests() {
    std::vector<BuiltInListArtworkCache::Request> out;
    while (auto got = cache_->held_requests()->try_recv()) out.push_back(std::move(*got));
    return out;
  }
  // Plays the worker: sends a result for the given request and drains at once, so the upload or
  // the failure has taken effect on return. The default image is a single opaque black pixel, as
  // the tests look at names and handles, not at pixels.
  void answer(const BuiltInListArtworkCache::Request& request, CoverLoadResult image = CoverImage{1, 1, {0, 0, 0, 255}}) {
    ASSERT_TRUE(cache_->held_results()->send({request, std::move(image)}));
    cache_->drain();
  }
  // Asks at `side`, answers the one request that makes and asks again.
  std::optional<TextureHandle> settle(std::uint32_t side) {
    (void)cache_->get(side);
    for (const auto& request : requests()) answer(request);
    return cache_->get(side);
  }

  std::shared_ptr<const std::string> built_in_ = bytes_of("built-in png");
  std::vector<std::string> uploaded_;
  std::vector<TextureHandle> released_;
  // Declared last and so destroyed first: the release callback writes to `released_`, which must
  // still exist if the cache lets its texture go at the end.
  std::unique_ptr<BuiltInListArtworkCache> cache_;
};

TEST(DefaultCoverEdges, BuiltInNeverGrowsAndEveryImageHasAPixel) {
  struct Case {
    bool built_in;
    std::uint32_t requested;
    std::uint32_t edge;
  };
  // A request for 0 still gives an edge of 1. The built-in image stops at 256, so 1000 becomes
  // 256, while a user's image has no such limit at 300.
  const Case cases[] = {{true, 0, 1},     {true, 64, 64},    {true, 256, 256}, {true, 1000, 256},
                        {false, 0, 1},    {false, 64, 64},   {false, 300, 300}};
  for (const auto& c : cases) EXPECT_EQ(default_cover_edge(c.built_in, c.requested), c.edge) << c.requested;
  // The two kinds have separate texture names, so the same edge never gives them the same name.
  EXPECT_EQ(default_cover_texture_name(true, 64), "default-list-artwork:64");
  EXPECT_EQ(default_cover_texture_name(false, 40), "artwork-square:list-custom-default-artwork:40");
}

TEST_F(HeldDefaultCover, TheFirstAskQueuesOneDecodeAndTheUploadIsAnsweredAfterwards) {
  EXPECT_FALSE(cache_->get(64)) << "nothing decoded on the asking thread";
  EXPECT_FALSE(cache_->get(64));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u) << "asked twice before the answer: one decode";
  EXPECT_TRUE(sent[0].built_in);
  EXPECT_EQ(sent[0].side, 64u);
  // Compares pointers: the request shares the source's bytes instead of carrying a copy.
  EXPECT_EQ(sent[0].bytes, built_in_);
  answer(sent[0]);
  EXPECT_EQ(cache_->get(64), TextureHandle{1});
  EXPECT_EQ(cache_->get(64), TextureHandle{1});
  EXPECT_TRUE(requests().empty()) << "64 then 64 decodes once";
  EXPECT_EQ(uploaded_, std::vector<std::string>{"default-list-artwork:64"});

  // Another size decodes again; the texture shown so far stays until the new one comes.
  EXPECT_EQ(cache_->get(65), TextureHandle{1});
  sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].side, 65u);
  answer(sent[0]);
  EXPECT_EQ(cache_->get(65), TextureHandle{2});
  EXPECT_EQ(released_, std::vector<TextureHandle>{1}) << "one texture at a time";
  // Sizes past the built-in image's own are the same 256 key.
  EXPECT_EQ(settle(1000), TextureHandle{3});
  EXPECT_EQ(cache_->get(256), TextureHandle{3});
  EXPECT_TRUE(requests().empty());
}

TEST_F(HeldDefaultCover, TheSettingsImageCropAndReadAreEachANewKey) {
  ASSERT_EQ(settle(64), TextureHandle{1});
  // The user's image: decoded with its crop, shown under its own name.
  const auto own = bytes_of("own png");
  cache_->set_source(custom(own, 40, 60, 150));
  EXPECT_EQ(cache_->get(64), TextureHandle{1}) << "the built-in one until the user's is decoded";
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].built_in);
  EXPECT_EQ(sent[0].bytes, own);
  EXPECT_FLOAT_EQ(sent[0].x, 40);
  EXPECT_FLOAT_EQ(sent[0].y, 60);
  EXPECT_FLOAT_EQ(sent[0].zoom, 150);
  answer(sent[0]);
  EXPECT_EQ(cache_->get(64), TextureHandle{2});
  EXPECT_EQ(uploaded_.back(), "artwork-square:list-custom-default-artwork:64");

  // Same bytes and crop: nothing new. Any move of the crop, or the file read again under
  // the same name, is another image.
  cache_->set_source(custom(own, 40, 60, 150));
  EXPECT_EQ(cache_->get(64), TextureHandle{2});
  EXPECT_TRUE(requests().empty());
  // Half a percent of zoom is enough for a new key; the crop is not rounded first.
  cache_->set_source(custom(own, 40, 60, 150.5f));
  EXPECT_EQ(settle(64), TextureHandle{3});
  // The text is equal but `bytes_of` makes a new object, as reading the file again would. The
  // pointer differs, so the image is decoded again.
  cache_->set_source(custom(bytes_of("own png"), 40, 60, 150.5f));
  EXPECT_EQ(settle(64), TextureHandle{4});

  // Back to the built-in image (reset in the settings).
  cache_->set_source(DefaultCoverSource{true, "", built_in_, 50, 50, 100});
  EXPECT_EQ(settle(64), TextureHandle{5});
  EXPECT_EQ(uploaded_.back(), "default-list-artwork:64");
}

TEST_F(HeldDefaultCover, OnlyTheNewestKeysAnswerIsUploaded) {
  (void)cache_->get(40);
  // The source changes while the first request is still waiting, so two requests for the same size
  // are open and only the second matches the current key.
  const auto own = bytes_of("own png");
  cache_->set_source(custom(own));
  (void)cache_->get(40);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  answer(sent[0]);  // the built-in image's, overtaken
  EXPECT_TRUE(uploaded_.empty());
  // The late answer is dropped without an upload. Had it been taken, the list would show the
  // built-in image although the user's is set.
  EXPECT_FALSE(cache_->get(40));
  answer(sent[1]);
  EXPECT_EQ(cache_->get(40), TextureHandle{1});
  EXPECT_EQ(uploaded_, std::vector<std::string>{"artwork-square:list-custom-default-artwork:40"});
}

TEST_F(HeldDefaultCover, AnImageThatDoesNotDecodeShowsThePlaceholderAndIsNotDecodedAgain) {
  ASSERT_EQ(settle(64), TextureHandle{1});
  cache_->set_source(custom(bytes_of("not an image")));
  (void)cache_->get(64);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  // The failure is kept under the key like a result. Without that, each later `get` would queue
  // the same hopeless decode again, once per frame.
  answer(sent[0], CoverLoadFailure{false, "failed to decode artwork"});
  EXPECT_FALSE(cache_->get(64)) << "the placeholder, not the built-in image";
  // The old texture is let go on failure; keeping it would show an image that is no longer the
  // chosen one.
  EXPECT_EQ(released_, std::vector<TextureHandle>{1});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache_->get(64));
  EXPECT_TRUE(requests().empty());
  // Reset: the built-in one comes back.
  cache_->set_source(DefaultCoverSource{true, "", built_in_, 50, 50, 100});
  // Handle 2, not 3, since the failed image was never uploaded.
  EXPECT_EQ(settle(64), TextureHandle{2});
}

TEST(DefaultCoverWorker, DecodesOffTheAskingThreadAndSkipsOvertakenRequests) {
  // The loop takes only the newest of the requests waiting for it.
  {
    auto [request_tx, request_rx] = unbounded_channel<BuiltInListArtworkCache::Request>();
    auto [result_tx, result_rx] = unbounded_channel<BuiltInListArtworkCache::Result>();
    std::vector<std::uint32_t> decoded;
    DefaultCoverServices services;
    services.decode = [&](std::span<const unsigned char>, float, float, float, std::uint32_t side) -> CoverLoadResult {
      decoded.push_back(side);
      return CoverImage{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    };
    const auto bytes = bytes_of("png");
    // The three requests are queued before the loop starts, so it finds them waiting together and
    // must pick 48, the last one sent, without decoding 16 or 32.
    for (std::uint32_t side : {16u, 32u, 48u}) {
      BuiltInListArtworkCache::Request request;
      request.bytes = bytes;
      request.side = side;
      ASSERT_TRUE(request_tx.send(request));
    }
    // Replacing the sender closes the channel. The loop below runs on this thread and returns only
    // once no more requests can come; with the sender still open it would wait forever.
    request_tx = {};
    run_default_cover_worker(request_rx, result_tx, services);
    EXPECT_EQ(decoded, std::vector<std::uint32_t>{48});
    auto result = result_rx.try_recv();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->key.side, 48u);
  }
  // The cache's own worker: every decode runs on a thread other than the GUI thread.
  std::atomic<int> on_gui_thread{0}, on_worker{0};
  std::atomic<int> repaints{0};
  const auto gui = std::this_thread::get_id();
  DefaultCoverServices services;
  services.decode = [&](std::span<const unsigned char>, float, float, float, std::uint32_t side) -> CoverLoadResult {
    (std::this_thread::get_id() == gui ? on_gui_thread : on_worker)++;
    return CoverImage{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  };
  // A plain vector is enough here: uploads happen inside `drain`, which this thread calls.
  std::vector<std::string> uploaded;
  services.upload = [&](const CoverImage&, const std::string& name) {
    uploaded.push_back(name);
    return static_cast<TextureHandle>(uploaded.size());
  };
  services.repaint_after = [&](std::chrono::milliseconds) { ++repaints; };
  // Declared after the counters and the vector its callbacks refer to, so it is destroyed before
  // them.
  BuiltInListArtworkCache cache(std::move(services));
  cache.set_source(DefaultCoverSource{true, "", bytes_of("png"), 50, 50, 100});
  EXPECT_FALSE(cache.get(24));
  // Drains before each ask, because a result waiting in the channel does not reach `get` until
  // then.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    cache.drain();
    return cache.get(24).has_value();
  }));
  EXPECT_EQ(on_gui_thread.load(), 0);
  // The polling above may call `get` many times, yet the key is decoded once.
  EXPECT_EQ(on_worker.load(), 1);
  EXPECT_GE(repaints.load(), 1) << "the answer asks for a frame";
  EXPECT_EQ(uploaded, std::vector<std::string>{"default-list-artwork:24"});
}

}  // namespace
}  // namespace quillmar::list_engine
