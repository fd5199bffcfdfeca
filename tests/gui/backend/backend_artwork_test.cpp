// The artwork requests on a small library: the browser's list, the count and the
// extractions on their workers, the image chooser, and the two setters with their path
// clean-up.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/db/app_db.h"
#include "core/query/asset_query_files.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "platform/folder_chooser.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::query_rows;

// A small PNG of one grey level.
std::vector<unsigned char> png_of(unsigned char level) {
  // The image is 8 by 8 pixels with three bytes each, all set to the level. Calling this twice
  // with one level gives the same bytes and so the same hash, which lets a test recompute an
  // expected hash later.
  std::vector<unsigned char> pixels(8 * 8 * 3, level);
  std::vector<unsigned char> png;
  // The callback appends instead of assigning, so the result is whole however many pieces the
  // encoder hands over.
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(out);
        bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, 8, 8, 3, pixels.data(), 8 * 3);
  return png;
}

class ArtworkBackendTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    // The rows go into the backend's own database, so build() has to come first.
    build();
    // The inner quotes belong to the SQL literal: the filter test asks for plain Rain and gets the
    // two sounds a.wav and b.wav.
    for (auto [path, library] : {std::pair{"/lib/a.wav", "'Rain'"}, std::pair{"/lib/b.wav", "'Rain'"},
                                 std::pair{"/lib/c.wav", "'Wind'"}}) {
      quillmar::testing::insert_asset_row(*backend().core().db, std::string("id:") + path, path, {{"library", library}});
    }
  }
  void TearDown() override {
    // The chooser test registers a lambda that refers to its own local variables, so it must not
    // stay registered after the test.
    platform::register_folder_chooser({});
    BackendTest::TearDown();
  }

  // Polls until the worker's answer arrives. On a timeout the expectation fails and a default T is
  // returned, so the caller goes on instead of reading an empty optional.
  template <typename T>
  T answer_of(Rx<T>& rx) {
    std::optional<T> got;
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      if (auto item = rx.try_recv()) got = std::move(*item);
      return got.has_value();
    }));
    return got.value_or(T{});
  }
  // Waits until only the standing workers run.
  void wait_for_workers() {
    // ASSERT leaves only this helper: a timeout marks the test as failed, but the calling test
    // still runs on.
    ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  }
  // "path|artwork hash" of every asset.
  std::vector<std::string> links() {
    // The left join keeps sounds without artwork, shown as "-". The order by path makes front()
    // a.wav and back() c.wav.
    return query_rows(*backend().core().db, "SELECT assets.path, IFNULL(artwork_cache.hash, '-') FROM assets LEFT JOIN artwork_cache ON artwork_cache.id = assets.artwork_id WHERE assets.path LIKE '/lib/%' ORDER BY assets.path");
  }
  // Lists the stored images themselves rather than the links to them, so an image stored twice
  // would show up as a second entry.
  std::vector<std::string> cached_artworks() {
    return query_rows(*backend().core().db, "SELECT hash FROM artwork_cache ORDER BY hash");
  }
};

TEST_F(ArtworkBackendTest, BytesAreStoredOnceForTheCleanedPaths) {
  const auto png = png_of(10);
  const std::string hash = db::artwork_hash(png);
  // Once trimmed, the five entries name two sounds: a.wav twice, two blanks, and b.wav behind a
  // tab.
  auto url = backend().artwork().set_artwork_from_bytes_for_assets({" /lib/a.wav ", "/lib/a.wav", "", "  ", "\t/lib/b.wav"}, png);
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->has_value());
  EXPECT_TRUE((*url)->starts_with("data:image/png;base64,")) << **url;
  EXPECT_EQ(*url, db::asset_artwork_data_url(*backend().core().db, "/lib/a.wav").value());
  EXPECT_EQ(links(), (std::vector<std::string>{"/lib/a.wav|" + hash, "/lib/b.wav|" + hash, "/lib/c.wav|-"}));
  EXPECT_EQ(cached_artworks(), (std::vector<std::string>{hash}));
}

TEST_F(ArtworkBackendTest, BytesRefusalsComeInOrder) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<unsigned char> image;
    std::string error;
  };
  // The first case has neither a usable path nor an image and must name the selection, so the
  // paths are checked before the image. In the last case one unknown path is enough to refuse a
  // request that also holds a known one.
  const std::vector<Case> cases = {
      {{" ", ""}, {}, i18n::translate("请先选择素材。")},
      {{}, png_of(1), i18n::translate("请先选择素材。")},
      {{"/lib/a.wav"}, {}, i18n::translate("图片内容为空。")},
      {{"/lib/a.wav", "/lib/gone.wav"}, png_of(2), "未找到素材"},
  };
  for (const auto& c : cases) {
    auto answer = backend().artwork().set_artwork_from_bytes_for_assets(c.paths, c.image);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(ArtworkBackendTest, AnImageFileSetsTheArtworkAndAFailureGivesNoUrl) {
  const auto image = home_.home() / "cover.png";
  const auto png = png_of(30);
  quillmar::testing::write_file(image, std::string(png.begin(), png.end()));

  auto url = backend().artwork().set_artwork_from_path_for_assets({"/lib/c.wav", " /lib/c.wav"}, image.native());
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, db::asset_artwork_data_url(*backend().core().db, "/lib/c.wav").value());
  EXPECT_EQ(links().back(), "/lib/c.wav|" + db::artwork_hash(png));

  // This setter has no error text to give: a file that does not exist and a file that is no image
  // both answer nullopt.
  EXPECT_EQ(backend().artwork().set_artwork_from_path_for_assets({"/lib/a.wav"}, (home_.home() / "none.png").native()),
            std::nullopt);
  quillmar::testing::write_file(home_.home() / "notes.txt", "not an image");
  EXPECT_EQ(backend().artwork().set_artwork_from_path_for_assets({"/lib/a.wav"}, (home_.home() / "notes.txt").native()),
            std::nullopt);
  EXPECT_EQ(links().front(), "/lib/a.wav|-");
}

TEST_F(ArtworkBackendTest, UniqueArtworksFollowTheFiltersAndRepaintOnlyWhenDelivered) {
  ASSERT_TRUE(backend().artwork().set_artwork_from_bytes_for_assets({"/lib/a.wav", "/lib/b.wav"}, png_of(50)));
  ASSERT_TRUE(backend().artwork().set_artwork_from_bytes_for_assets({"/lib/c.wav"}, png_of(60)));

  // Counted after the two setters, so that only the request below can raise it.
  const auto repaints = repaint_->immediate.load();
  auto all = backend().artwork().spawn_unique_artworks("", {}, {}, {});
  auto listed = answer_of(all);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The answer can be received before the repaint is counted, so the test waits for the count
  // instead of comparing at once.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return repaint_->immediate.load() == repaints + 1; }));

  db::AssetFilterDto rain;
  rain.library = "Rain";
  auto filtered = backend().artwork().spawn_unique_artworks("", rain, {}, {});
  auto rain_list = answer_of(filtered);
  ASSERT_TRUE(rain_list) << rain_list.error();
  ASSERT_EQ(rain_list->size(), 1u);
  // a.wav and b.wav share one image: one entry that counts both, with a.wav as its sample.
  EXPECT_EQ(rain_list->front().asset_count, 2);
  EXPECT_EQ(rain_list->front().sample_path, "/lib/a.wav");
  // The filtered request may still owe its repaint. Reading the next base count before its worker
  // ends could blame that repaint on the dropped request.
  wait_for_workers();

  const auto before_dropped = repaint_->immediate.load();
  { auto dropped = backend().artwork().spawn_unique_artworks("", {}, {}, {}); }
  wait_for_workers();
  EXPECT_EQ(repaint_->immediate.load(), before_dropped);
}

TEST_F(ArtworkBackendTest, CountAndExtractionsAnswerOnTheirWorkersAndAlwaysRepaint) {
  ASSERT_TRUE(backend().artwork().set_artwork_from_bytes_for_assets({"/lib/a.wav"}, png_of(70)));
  auto count = backend().artwork().spawn_count_missing_artwork();
  auto missing = answer_of(count);
  ASSERT_TRUE(missing) << missing.error();
  // Three sounds, one with artwork, leaves two.
  EXPECT_EQ(*missing, 2u);

  // The files are not on disk: nothing to extract, and a request nobody listens to
  // still runs to its end and asks for a frame.
  const auto repaints = repaint_->immediate.load();
  { auto dropped = backend().artwork().spawn_extract_missing_artwork(); }
  auto all = backend().artwork().spawn_extract_all_artwork();
  auto extracted = answer_of(all);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(*extracted, 0u);
  wait_for_workers();
  // One repaint for the request whose receiver was dropped and one for the request that was heard.
  EXPECT_EQ(repaint_->immediate.load(), repaints + 2);
  // Extracting for all sounds found no file to read, and the artwork set earlier is still linked.
  EXPECT_EQ(links().front(), "/lib/a.wav|" + db::artwork_hash(png_of(70)));
}

TEST_F(ArtworkBackendTest, TheImageChooserAsksForImagesAndCleansTheAnswer) {
  struct Case {
    platform::FolderChoice given;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>(" /home/u/cover.png\n"), "/home/u/cover.png"},
      {std::optional<std::string>("  \n"), std::nullopt},
      {std::optional<std::string>(), std::nullopt},
      {err("dialog broke"), std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<platform::FolderChooserRequest> asked;
    std::mutex mutex;
    platform::register_folder_chooser([&](platform::FolderChooserRequest request) {
      // The lock covers both the answer and the assignment. The test may receive the answer before
      // asked is filled; its own lock further down then waits until it is.
      std::lock_guard lock(mutex);
      request.answer(c.given);
      asked = std::move(request);
    });
    const auto repaints = repaint_->immediate.load();
    auto rx = backend().artwork().spawn_choose_image();
    EXPECT_EQ(answer_of(rx), c.chosen);
    wait_for_workers();
    // Unlike the list and the extractions, the chooser request asks for no frame of its own.
    EXPECT_EQ(repaint_->immediate.load(), repaints);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->prompt, "选择默认图片");
    EXPECT_EQ(asked->filter_name, "图片");
    EXPECT_EQ(asked->file_extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));
  }
  platform::register_folder_chooser({});
  // With no chooser registered the request still answers, with nullopt, so its receiver does not
  // wait forever.
  auto unasked = backend().artwork().spawn_choose_image();
  EXPECT_EQ(answer_of(unasked), std::nullopt);
}

}  // namespace
}  // namespace quillmar::backend
