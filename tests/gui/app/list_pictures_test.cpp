// The shell's side of the list's pictures on a generated library: the unique-artworks
// request and what blanks the grid, scoping by a cover and the popover's outcomes, and the
// default cover the rows without artwork show as the settings change it.
#include "gui/app/list_pictures.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/query/asset_query.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/library_fixture.h"

namespace quillmar::app {
namespace {

namespace ab = artwork_browser;

std::vector<unsigned char> grey_png(unsigned char level) {
  std::vector<unsigned char> pixels(8 * 8 * 3, level);
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(out);
        bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, 8, 8, 3, pixels.data(), 8 * 3);
  return png;
}

class ListPicturesAppTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 40; }
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    app().inspector.inspector_artwork_tab = true;
    auto rows = app().backend->query().list_assets_with_metadata(backend::MetadataFields::omit);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_GE(rows->size(), 4u);
    // Two covers over four sounds.
    for (int cover = 0; cover < 2; ++cover) {
      const auto png = grey_png(static_cast<unsigned char>(40 + 100 * cover));
      const std::vector<std::string> paths{(*rows)[cover * 2].path, (*rows)[cover * 2 + 1].path};
      for (const auto& result : db::upsert_shared_artwork(*fixture_->db(), png, paths)) ASSERT_TRUE(result) << result.error();
      hashes_.push_back(db::artwork_hash(png));
    }
  }
  bool artworks_loaded() {
    return frames_until([&] {
      pump_list_pictures(app());
      ensure_unique_artworks_loaded(app());
      return !app().list_pictures.unique.rx && app().list_pictures.unique.loaded_key;
    });
  }
  std::vector<std::string> hashes_;
};

TEST_F(ListPicturesAppTest, CoversLoadAndOnlyAChangedQueryBlanksThem) {
  ensure_unique_artworks_loaded(app());
  EXPECT_TRUE(app().list_pictures.unique.rx);
  ASSERT_TRUE(artworks_loaded());
  EXPECT_EQ(app().list_pictures.unique.artworks.size(), 2u);
  const auto state = artwork_browser_state(app());
  EXPECT_FALSE(state.query_filtered);

  // The library changed under the same query: the covers stay while the new answer comes.
  quillmar::testing::insert_asset_row(*fixture_->db(), "id:/new.wav", "/new.wav");
  advance(INDEX_STATUS_REFRESH);
  ensure_unique_artworks_loaded(app());
  EXPECT_TRUE(app().list_pictures.unique.rx);
  EXPECT_EQ(app().list_pictures.unique.artworks.size(), 2u);
  ASSERT_TRUE(artworks_loaded());

  // Another query blanks the grid until its covers come.
  app().list.query = backend::ListQuerySearch{"zzz-no-such-sound", {}, {}};
  ensure_unique_artworks_loaded(app());
  EXPECT_TRUE(app().list_pictures.unique.artworks.empty());
  EXPECT_TRUE(unique_artworks_query_is_filtered(app()));
  ASSERT_TRUE(artworks_loaded());
  EXPECT_TRUE(app().list_pictures.unique.artworks.empty());

  // With the tab hidden nothing is asked for.
  app().inspector.inspector_artwork_tab = false;
  app().list.query = backend::ListQueryAssets{};
  ensure_unique_artworks_loaded(app());
  EXPECT_FALSE(app().list_pictures.unique.rx);
}

// The list's rows reach the two caches through the picture sources start-up gives them: a
// sound on disk gets its envelope, a missing one is told apart from one still loading.
TEST_F(ListPicturesAppTest, TheRowsReachTheCachesThroughTheirPictureSources) {
  EXPECT_FALSE(app().results.pictures.waveform) << "no caches before start-up made them";
  start_list_pictures(app(), {});
  const asset_list::ListPictureSources& pictures = app().results.pictures;
  ASSERT_TRUE(pictures.waveform && pictures.prefetch && pictures.notify_scroll_input && pictures.cover);

  const auto tones = backend::testing::write_tone_folder(fixture_->home().home() / "tones", 1, 48000,
                                                         [](int) -> std::uint16_t { return 1; });
  ASSERT_EQ(tones.size(), 1u);
  quillmar::testing::insert_asset_row(*fixture_->db(), "id:tone", tones[0]);
  using Kind = asset_list::ListWaveformEntry::Kind;
  const auto settles = [&](const std::string& path, Kind kind) {
    return frames_until([&] {
      advance(std::chrono::milliseconds(200));  // past the scroll and index holds
      pump_list_pictures(app());
      return pictures.waveform(path).kind == kind;
    });
  };
  EXPECT_TRUE(settles(tones[0], Kind::ready));
  EXPECT_FALSE(pictures.waveform(tones[0]).envelope.empty());
  EXPECT_TRUE(settles((fixture_->home().home() / "gone.wav").string(), Kind::unavailable));
  // Without a texture upload (headless) a cover is never handed out, and asking is harmless.
  EXPECT_FALSE(pictures.cover(hashes_[0], 64));
}

TEST_F(ListPicturesAppTest, ClickingTheActiveCoverRemovesTheScopeAndThePopoverCarriesItsActions) {
  carry_out_artwork_request(app(), ab::ScopeByArtwork{hashes_[0], "Rain"});
  ASSERT_TRUE(app().list.scope);
  EXPECT_EQ(app().list.scope->artwork_hash, hashes_[0]);
  EXPECT_EQ(app().list.scope_label, "Rain");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(app().list.rows.size(), 2u) << "the two sounds of the cover";
  carry_out_artwork_request(app(), ab::ScopeByArtwork{hashes_[0], "Rain"});
  EXPECT_FALSE(app().list.scope) << "a second click on the active cover removes the scope";
  ASSERT_TRUE(frames_until_loaded());

  // "Find similar" on the cover that scopes the list only closes the popover.
  carry_out_artwork_request(app(), ab::ScopeByArtwork{hashes_[1], "Wind"});
  ASSERT_TRUE(frames_until_loaded());
  carry_out_artwork_request(app(), ab::OpenArtworkPopover{ab::make_popover(false, {}, hashes_[1], "Wind", 5, 5)});
  ASSERT_TRUE(app().list_pictures.artwork_popover);
  carry_out_artwork_request(app(), ab::ArtworkPopoverOutcome{std::nullopt, ab::ArtworkPopoverOutcome::Action::Find, false});
  EXPECT_FALSE(app().list_pictures.artwork_popover);
  ASSERT_TRUE(app().list.scope);
  EXPECT_EQ(app().list.scope->artwork_hash, hashes_[1]) << "not toggled off";

  // From the inspector: the size is kept and its key marked for the writer; nothing closes.
  carry_out_artwork_request(app(), ab::OpenArtworkPopover{ab::make_popover(true, {}, hashes_[0], "Rain", 5, 5)});
  carry_out_artwork_request(app(), ab::ArtworkPopoverOutcome{200.0f, ab::ArtworkPopoverOutcome::Action::None, false});
  EXPECT_EQ(app().inspector.inspector_artwork_size, 200.0f);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("inspector-artwork-size"));
  EXPECT_TRUE(app().list_pictures.artwork_popover);
  carry_out_artwork_request(app(), ab::ArtworkPopoverOutcome{std::nullopt, ab::ArtworkPopoverOutcome::Action::None, true});
  EXPECT_FALSE(app().list_pictures.artwork_popover);
}

// The list over sounds without artwork, with texture uploads the test can see.
class ListDefaultCoverTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 12; }
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look_and_one_tab();
    CoverTextureHooks hooks;
    hooks.upload = [this](const list_engine::CoverImage& image, const std::string& name) {
      uploads.push_back({name, image.width});
      return static_cast<list_engine::TextureHandle>(uploads.size());
    };
    hooks.release = [](list_engine::TextureHandle) {};
    start_list_pictures(app(), hooks);
    app().search_notice = reload_list_with_initial_limit_and_row_preservation(app(), 12, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 12u);
    app().list.rows.resize(12);  // all in view
    for (auto& row : app().list.rows) row.artwork_hash.reset();
  }
  // One window frame's share: the pictures' step, then the list.
  quillmar::testing::Frame<requests::RequestQueue> draw() {
    return harness.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) {
          pump_list_pictures(app());
          draw_results_list(app(), queue);
        },
        0);
  }
  // How many rows show the texture last uploaded under a name starting so.
  std::size_t rows_showing(const quillmar::testing::Drawing& frame, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(frame.images.begin(), frame.images.end(), [&](const auto& image) {
      return image.name.starts_with(prefix);
    }));
  }
  // Draws until the rows show an image named so (the worker answers in its own time).
  std::size_t rows_settle_on(std::string_view prefix) {
    std::size_t shown = 0;
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      shown = rows_showing(draw(), prefix);
      return shown > 0;
    })) << prefix;
    return shown;
  }

  struct Upload {
    std::string name;
    std::uint32_t side = 0;
  };
  std::vector<Upload> uploads;
  quillmar::testing::FrameHarness harness{quillmar::testing::HarnessOptions{
      .display_size = ImVec2(1280, 800),
      .add_fonts = {},
      .name_image = [this](ImTextureID texture) -> std::optional<std::string> {
        const auto n = reinterpret_cast<std::uintptr_t>(texture);
        if (n == 0 || n > uploads.size()) return std::nullopt;
        return uploads[n - 1].name;
      }}};
};

// Before, every row without artwork drew the grey placeholder, whatever the settings said.
TEST_F(ListDefaultCoverTest, RowsWithoutArtworkShowTheBuiltInThenTheChosenDefaultArtwork) {
  app().list.rows[0].artwork_hash = std::string(64, 'e');  // its own cover (still loading): not the default
  EXPECT_EQ(rows_settle_on("default-list-artwork:"), 11u);
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().name, "default-list-artwork:" + std::to_string(uploads.back().side));
  EXPECT_LE(uploads.back().side, 256u);
  const std::size_t decoded = uploads.size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows_showing(draw(), "default-list-artwork:"), 11u);
  EXPECT_EQ(uploads.size(), decoded) << "made once for the size the rows are drawn at";

  // A default image chosen and confirmed in the settings' crop dialog reaches the rows.
  std::vector<unsigned char> pixels(30 * 20 * 3, 200);
  const auto picture = fixture_->home().home() / "own-cover.png";
  ASSERT_TRUE(stbi_write_png(picture.c_str(), 30, 20, 3, pixels.data(), 30 * 3));
  backend::testing::FakeRepaint repaint;
  FrameContext frame{repaint, clock_->now()};
  open_artwork_crop(app(), picture.string(), {}, 20.0f, 50.0f, 100.0f, false);
  confirm_artwork_crop(app(), frame);
  ASSERT_EQ(app().inspector.default_artwork.default_artwork_image_path, picture.string());
  EXPECT_EQ(rows_settle_on("artwork-square:list-custom-default-artwork:"), 11u);
  EXPECT_EQ(rows_showing(draw(), "default-list-artwork:"), 0u);

  // Reset to the built-in image: the rows follow.
  reset_default_artwork(app(), frame);
  EXPECT_EQ(rows_settle_on("default-list-artwork:"), 11u);

  // A chosen file that cannot be read leaves the built-in image in the rows.
  open_artwork_crop(app(), (fixture_->home().home() / "gone.png").string(), {}, 50.0f, 50.0f, 100.0f, false);
  confirm_artwork_crop(app(), frame);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows_showing(draw(), "default-list-artwork:"), 11u);
}

}  // namespace
}  // namespace quillmar::app
