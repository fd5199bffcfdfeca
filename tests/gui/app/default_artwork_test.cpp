// The default artwork's bytes: read once per chosen path, and a file that cannot be read
// waits before it is read again instead of being read on every frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/import/artwork_store.h"
#include "gui/app/default_artwork.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

TEST(DefaultArtworkBytes, ReadOncePerPathUnderAUriThatChangesWithThePath) {
  quillmar::testing::ScopedHome home;
  QuillmarApp app;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(default_artwork_bytes(app, t0)) << "no image chosen";
  const auto first = home.home() / "a.png";
  quillmar::testing::write_file(first, "png-a");
  app.inspector.default_artwork.default_artwork_image_path = first.string();
  auto image = default_artwork_bytes(app, t0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->uri, "bytes://default-artwork/" + first.string());
  EXPECT_EQ(*image->bytes, "png-a");
  quillmar::testing::write_file(first, "changed on disk");
  EXPECT_EQ(default_artwork_bytes(app, t0)->bytes, image->bytes) << "served from the cache";

  const auto second = home.home() / "b.png";
  quillmar::testing::write_file(second, "png-b");
  app.inspector.default_artwork.default_artwork_image_path = second.string();
  auto next = default_artwork_bytes(app, t0);
  ASSERT_TRUE(next);
  EXPECT_NE(next->uri, image->uri);
  EXPECT_EQ(*next->bytes, "png-b");
}

TEST(DefaultArtworkBytes, AnUnreadableFileIsTriedAgainOnlyAfterAGrowingWait) {
  quillmar::testing::ScopedHome home;
  QuillmarApp app;
  const auto file = home.home() / "missing.png";
  app.inspector.default_artwork.default_artwork_image_path = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(default_artwork_bytes(app, t0));
  quillmar::testing::write_file(file, "now here");
  EXPECT_FALSE(default_artwork_bytes(app, t0 + 999ms)) << "not read again within the first second";
  std::filesystem::remove(file);
  EXPECT_FALSE(default_artwork_bytes(app, t0 + 1000ms)) << "read again, still missing";
  quillmar::testing::write_file(file, "now here");
  EXPECT_FALSE(default_artwork_bytes(app, t0 + 2999ms)) << "the wait doubled to 2 s";
  auto image = default_artwork_bytes(app, t0 + 3000ms);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image->bytes, "now here");

  // A folder chosen as the image, and a new path read at once despite an earlier failure.
  app.inspector.default_artwork.default_artwork_image_path = home.home().string();
  EXPECT_FALSE(default_artwork_bytes(app, t0 + 3000ms));
  app.inspector.default_artwork.default_artwork_image_path = file.string();
  EXPECT_TRUE(default_artwork_bytes(app, t0 + 3000ms));
}

// A file larger than any artwork may be is refused by its size, unread (a sparse file
// here), and the reason is logged once however often it is tried again.
TEST(DefaultArtworkBytes, AnOversizedFileIsRefusedUnreadAndSaidOnce) {
  quillmar::testing::ScopedHome home;
  QuillmarApp app;
  const auto file = home.home() / "huge.png";
  quillmar::testing::write_file(file, "x");
  std::filesystem::resize_file(file, artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES + 1);
  app.inspector.default_artwork.default_artwork_image_path = file.string();
  const auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(default_artwork_bytes(app, t0));
  EXPECT_FALSE(default_artwork_bytes(app, t0 + 1000ms)) << "tried again, still too large";
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto first = log.find("is larger than 33554432 bytes");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("is larger than", first + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace quillmar::app
