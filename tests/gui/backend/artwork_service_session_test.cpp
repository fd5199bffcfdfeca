// The artwork service driven the way the window drives it, headless: a cover set on two
// imported sounds, then the library's covers listed. Requests polled without blocking,
// one poll_updates per frame.
#include "tests/gui/backend/session_support.h"

namespace quillmar::backend {
namespace {

class ArtworkServiceSessionTest : public testing::SessionTest {};

TEST_F(ArtworkServiceSessionTest, ACoverSetOnTwoImportedSoundsIsTheLibrarysOneCover) {
  build();
  const auto home = std::filesystem::canonical(home_.home());
  const auto sounds = testing::write_short_tones(home / "Sounds", 3);
  backend().import().import_with_progress({(home / "Sounds").string()});
  ASSERT_TRUE(frames_until_phase("finished"));

  const auto cover = home / "cover.png";
  quillmar::testing::write_file(cover, testing::png_bytes());
  auto url = backend().artwork().set_artwork_from_path_for_assets({sounds[0], sounds[1]}, cover.native());
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
  auto listed = answer_of(backend().artwork().spawn_unique_artworks("", {}, {}, {}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1U);

  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
