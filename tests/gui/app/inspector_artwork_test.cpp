// The inspector's artwork box and column over a generated library with the real backend:
// the selected sound's artwork read once per sound and size with only the newest answer
// taken, the fallbacks (the row's data URL, the built-in default artwork), the reads
// dropped after the sound's tags change and after a reset view, and the column's tabs.
#include "gui/app/inspector_artwork.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "gui/app/app_state.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/database_snapshot.h"
#include "gui/app/inspector_column.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "gui/models/artwork_browser_model.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/support/test_env.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;
using views::inspector::InspectorTab;

std::vector<unsigned char> inspector_ramp_png(int side) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side * side * 3));
  for (int i = 0; i < side * side; ++i) {
    pixels[static_cast<std::size_t>(i * 3)] = static_cast<unsigned char>(i % 256);
    pixels[static_cast<std::size_t>(i * 3 + 1)] = 90;
    pixels[static_cast<std::size_t>(i * 3 + 2)] = 200;
  }
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(out);
        bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, side, side, 3, pixels.data(), side * 3);
  return png;
}

std::string inspector_base64(const std::vector<unsigned char>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

struct ArtworkUpload {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class InspectorArtworkTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 12; }

  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look();
    CoverTextureHooks hooks;
    hooks.upload = [this](const list_engine::CoverImage& image, const std::string& name) {
      uploads.push_back({name, image.width, image.height});
      return static_cast<list_engine::TextureHandle>(uploads.size());
    };
    hooks.release = [this](list_engine::TextureHandle) { ++releases; };
    start_inspector_artwork(app(), hooks);
    app().search_notice = reload_list_with_initial_limit_and_row_preservation(app(), 12, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 3u);
    for (auto& row : app().list.rows) row.artwork_hash.reset();
  }

  // Stores a cover under a hash of its own and gives it to the list row.
  std::string give_cover(std::size_t index, int number) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", number);
    const std::vector<unsigned char> png = inspector_ramp_png(40 + number);
    auto stored = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<void> {
      auto insert = conn.prepare("INSERT INTO artwork_cache (hash, data, format) VALUES (?1, ?2, 'png')");
      if (!insert) return err(insert.error());
      if (auto bound = insert->bind(1, std::string(hash)); !bound) return err(bound.error());
      if (auto bound = insert->bind_blob(2, png.data(), png.size()); !bound) return err(bound.error());
      return insert->run();
    });
    EXPECT_TRUE(stored) << stored.error();
    app().list.rows[index].artwork_hash = hash;
    return hash;
  }

  Frame<requests::RequestQueue> draw(const Script& script = {}) {
    return harness.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_inspector(app(), queue); }, 0, script);
  }
  Frame<requests::RequestQueue> draw_column(const Script& script = {}) {
    return harness.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_inspector_column(app(), queue); }, 0, script);
  }

  void select(std::size_t index) {
    app().list.selected_index = index;
    app().list.selected_paths = {app().list.rows[index].path};
  }

  bool artwork_settled() {
    return frames_until([&] {
      draw();
      return !app().inspector.pending_detail_artwork.has_value();
    });
  }

  views::inspector::ArtworkPicture picture() { return inspector_artwork_picture(app(), 320); }

  std::vector<ArtworkUpload> uploads;
  int releases = 0;
  FrameHarness harness{HarnessOptions{.display_size = ImVec2(360, 900), .add_fonts = {}}};
};

TEST_F(InspectorArtworkTest, TheSoundsArtworkIsReadOncePerSoundAndSize) {
  const std::string hash = give_cover(0, 1);
  select(0);
  draw();
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 1u) << "asked for in the first frame";
  // On a quick machine the read may already have been taken within that frame.
  if (const auto& pending = app().inspector.pending_detail_artwork) {
    EXPECT_EQ(pending->hash, hash);
    EXPECT_EQ(pending->size_px, 320u) << "320 px at a scale of 1";
  }
  ASSERT_TRUE(artwork_settled());
  ASSERT_TRUE(app().inspector.detail_artwork);
  EXPECT_EQ(app().inspector.detail_artwork->hash, hash);
  EXPECT_EQ(app().inspector.detail_artwork->size_px, 320u) << "320 px at a scale of 1";
  for (int n = 0; n < 3; ++n) draw();
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 1u) << "read once";
  // The bytes become one 320 px texture, decoded once however often the box is drawn.
  const auto shown = picture();
  EXPECT_NE(shown.texture, nullptr);
  EXPECT_FALSE(shown.built_in);
  const auto decodes = app().inspector.artwork_textures->decodes();
  for (int n = 0; n < 3; ++n) EXPECT_EQ(picture().texture, shown.texture);
  EXPECT_EQ(app().inspector.artwork_textures->decodes(), decodes);
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().name, "bytes://artwork-scaled/" + hash + "/320");
  EXPECT_EQ(uploads.back().width, 320u);
  EXPECT_EQ(uploads.back().height, 320u);
  // Another size is another read.
  request_inspector_artwork(app(), 480);
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 2u);
}

TEST_F(InspectorArtworkTest, OnlyTheNewestReadIsTakenAndThePreviousArtworkStaysMeanwhile) {
  const std::string first = give_cover(0, 1);
  const std::string second = give_cover(1, 2);
  const std::string third = give_cover(2, 3);
  select(0);
  ASSERT_TRUE(artwork_settled());
  // Two quick selections: the second's read is overtaken by the third's.
  select(1);
  draw();
  select(2);
  draw();
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 3u);
  ASSERT_TRUE(app().inspector.detail_artwork);
  EXPECT_EQ(app().inspector.detail_artwork->hash, first) << "shown until the new one arrives";
  ASSERT_TRUE(artwork_settled());
  ASSERT_TRUE(app().inspector.detail_artwork);
  EXPECT_EQ(app().inspector.detail_artwork->hash, third);
  for (int n = 0; n < 5; ++n) draw();
  EXPECT_EQ(app().inspector.detail_artwork->hash, third) << "the overtaken answer never lands";
  (void)second;
}

TEST_F(InspectorArtworkTest, FallbacksWithoutARead) {
  // No selection: the built-in default artwork, 320 px.
  draw();
  auto shown = picture();
  EXPECT_NE(shown.texture, nullptr);
  EXPECT_TRUE(shown.built_in);
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().name, "artwork-square:detail-built-in-default-artwork:320");
  EXPECT_EQ(uploads.back().width, 320u);
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 0u);

  // A hash of spaces counts as none: no read, the default artwork.
  select(0);
  app().list.rows[0].artwork_hash = "   ";
  draw();
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 0u);
  EXPECT_TRUE(picture().built_in);

  // A hash the library does not hold: the read answers without bytes; the row's own data
  // URL stands in, then the default artwork when that does not decode.
  app().list.rows[0].artwork_hash = std::string(64, 'a');
  app().list.rows[0].artwork_data = "data:image/png;base64," + inspector_base64(inspector_ramp_png(50));
  ASSERT_TRUE(artwork_settled());
  ASSERT_TRUE(app().inspector.detail_artwork);
  EXPECT_FALSE(app().inspector.detail_artwork->bytes);
  // Read once: a read that found nothing is not started again on the next frames.
  for (int n = 0; n < 5; ++n) draw();
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, 1u);
  shown = picture();
  EXPECT_NE(shown.texture, nullptr);
  EXPECT_FALSE(shown.built_in);
  EXPECT_EQ(uploads.back().name, "artwork-square:detail-row-artwork-fallback:320");
  // (The square is kept by the row's hash, which names the image: another image comes
  // with another hash.)
  app().list.rows[0].artwork_hash = std::string(64, 'b');
  app().list.rows[0].artwork_data = "data:image/png;base64,!!!!";
  EXPECT_TRUE(picture().built_in);
  app().list.rows[0].artwork_hash = std::string(64, 'c');
  app().list.rows[0].artwork_data = "data:image/png;base64," + inspector_base64({1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(picture().built_in) << "bytes that are no image";

  // Without a backend the artwork read so far is dropped and nothing is asked for.
  app().inspector.detail_artwork = inspector::DetailArtwork{"x", 320, {}};
  app().backend.reset();
  request_inspector_artwork(app(), 320);
  EXPECT_FALSE(app().inspector.detail_artwork);
  EXPECT_FALSE(app().inspector.pending_detail_artwork);
}

TEST_F(InspectorArtworkTest, TheUsersDefaultArtworkComesBeforeTheBuiltInOne) {
  quillmar::testing::TempDir folder;
  const auto file = folder.path() / "default.png";
  const std::vector<unsigned char> png = inspector_ramp_png(60);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  app().inspector.default_artwork.default_artwork_image_path = file.string();
  draw();
  auto shown = picture();
  EXPECT_NE(shown.texture, nullptr);
  EXPECT_FALSE(shown.built_in) << "the user's image keeps the box's own corners";
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().name, "artwork-square:detail-custom-default-artwork:320");

  // A file that is no image leaves the box empty rather than falling back.
  const auto broken = folder.path() / "broken.png";
  std::ofstream(broken) << "not a picture";
  app().inspector.default_artwork.default_artwork_image_path = broken.string();
  draw();
  EXPECT_EQ(picture().texture, nullptr);

  // No default artwork chosen: the built-in one.
  app().inspector.default_artwork.default_artwork_image_path.clear();
  draw();
  EXPECT_TRUE(picture().built_in);
}

// A PNG whose header declares 40000 x 40000 pixels: refused before any decode, so the box
// and the settings row show no picture, and the reason is logged once for both.
TEST_F(InspectorArtworkTest, ADefaultArtworkDeclaringTooManyPixelsIsRefusedAndSaidOnce) {
  quillmar::testing::TempDir folder;
  const auto file = folder.path() / "huge.png";
  const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
  app().inspector.default_artwork.default_artwork_image_path = file.string();
  const std::size_t uploaded = uploads.size();
  ::testing::internal::CaptureStderr();
  draw();
  EXPECT_EQ(picture().texture, nullptr);
  app().inspector.default_artwork.default_artwork_crop_x = 30.0f;  // a new square: refused again
  draw();
  EXPECT_EQ(picture().texture, nullptr);
  EXPECT_EQ(default_artwork_row(app(), 1.0f).preview_texture, 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads.size(), uploaded);
  std::size_t said = 0;
  for (std::size_t at = log.find("40000x40000"); at != std::string::npos; at = log.find("40000x40000", at + 1)) ++said;
  EXPECT_EQ(said, 1u) << log;
}

TEST_F(InspectorArtworkTest, TheRowsAreReadAgainAfterTheSoundsTagsChangeAndAfterAResetView) {
  give_cover(0, 1);
  select(0);
  ASSERT_TRUE(frames_until([&] {
    draw();
    return !app().inspector.pending_detail_path && !app().inspector.pending_detail_artwork;
  }));
  EXPECT_EQ(app().inspector.detail_request_seq, 1u);
  draw();
  EXPECT_EQ(app().inspector.detail_request_seq, 1u);
  // A tag added to the sound (the list row carries it at once).
  app().list.rows[0].super_tag = "Impacts/Wood";
  draw();
  EXPECT_EQ(app().inspector.detail_request_seq, 2u);
  app().list.rows[0].mark_color = "#FF0000";
  draw();
  EXPECT_EQ(app().inspector.detail_request_seq, 3u);
  // Another library's view drops both reads.
  ASSERT_TRUE(frames_until([&] {
    draw();
    return !app().inspector.pending_detail_path;
  }));
  reset_database_view(app());
  EXPECT_FALSE(app().inspector.detail_fields);
  EXPECT_FALSE(app().inspector.detail_artwork);
  EXPECT_FALSE(app().inspector.pending_detail_artwork);
}

TEST_F(InspectorArtworkTest, ARestoredSelectionIsReadAgainAndAStaleRestoreKeepsTheReads) {
  give_cover(0, 1);
  select(0);
  auto settled = [&] {
    return frames_until([&] {
      draw();
      return !app().inspector.pending_detail_path && !app().inspector.pending_detail_artwork;
    });
  };
  ASSERT_TRUE(settled());
  ASSERT_TRUE(app().inspector.detail_fields);
  ASSERT_TRUE(app().inspector.detail_artwork);
  const std::string path = app().list.rows[0].path;
  auto restore_of = [&](std::uint64_t serial) {
    return PendingSessionRestore{pending_session_restore_selection({path}, path, path), serial, 0.0f};
  };
  // A restore for an older query changes nothing, so the reads stay.
  app().road.pending_session_restore = restore_of(app().list.query_serial + 1);
  apply_pending_session_restore(app());
  EXPECT_TRUE(app().inspector.detail_fields);
  EXPECT_TRUE(app().inspector.detail_artwork);
  // The same sound restored (another tab, another library's session): both reads again.
  app().road.pending_session_restore = restore_of(app().list.query_serial);
  apply_pending_session_restore(app());
  EXPECT_EQ(app().list.selected_index, 0u);
  EXPECT_FALSE(app().inspector.detail_fields);
  EXPECT_FALSE(app().inspector.pending_detail_path);
  EXPECT_FALSE(app().inspector.detail_artwork);
  EXPECT_FALSE(app().inspector.pending_detail_artwork);
  const std::uint64_t rows_read = app().inspector.detail_request_seq;
  const std::uint64_t covers_read = app().inspector.detail_artwork_request_seq;
  ASSERT_TRUE(settled());
  EXPECT_EQ(app().inspector.detail_request_seq, rows_read + 1);
  EXPECT_EQ(app().inspector.detail_artwork_request_seq, covers_read + 1);
  EXPECT_TRUE(app().inspector.detail_fields);
  EXPECT_TRUE(app().inspector.detail_artwork);
}

TEST_F(InspectorArtworkTest, TheColumnsTabsSwitchItsContent) {
  struct Case {
    InspectorTab tab;
    bool supertag, fast_fx, artwork;
  };
  for (const Case& c : {Case{InspectorTab::SuperTag, true, false, false}, Case{InspectorTab::BuiltInEffects, false, true, false},
                        Case{InspectorTab::Images, false, false, true}, Case{InspectorTab::Metadata, false, false, false}}) {
    app().list_pictures.artwork_popover = artwork_browser::make_popover(true, "/a.wav", "h", "a", 1, 1);
    app().sidebar.details_visible = false;
    app().player.fast_fx.error_text = "old";
    choose_inspector_tab(app(), c.tab);
    EXPECT_EQ(current_inspector_tab(app()), c.tab);
    EXPECT_EQ(app().inspector.inspector_supertag_tab, c.supertag);
    EXPECT_EQ(app().player.fast_fx_page_shown, c.fast_fx);
    EXPECT_EQ(app().inspector.inspector_artwork_tab, c.artwork);
    EXPECT_FALSE(app().list_pictures.artwork_popover) << "a change of tab closes the popover";
    EXPECT_EQ(app().sidebar.details_visible, c.tab != InspectorTab::Metadata);
    if (c.tab != InspectorTab::BuiltInEffects) {
      EXPECT_TRUE(app().player.fast_fx.error_text.empty());
    }
    // A click on the current tab changes nothing.
    app().list_pictures.artwork_popover = artwork_browser::make_popover(true, "/a.wav", "h", "a", 1, 1);
    choose_inspector_tab(app(), c.tab);
    EXPECT_TRUE(app().list_pictures.artwork_popover);
  }
  // Drawn: the strip's third fifth is the built-in effects; the metadata page shows
  // below the strip until then.
  select(0);
  auto frame = draw_column();
  EXPECT_NE(frame.text("Filename"), nullptr);
  draw_column(Script().click(ImVec2(360 * 0.5f, 15)));
  EXPECT_EQ(current_inspector_tab(app()), InspectorTab::BuiltInEffects);
  draw_column(Script().click(ImVec2(360 * 0.1f, 15)));
  EXPECT_EQ(current_inspector_tab(app()), InspectorTab::Metadata);
}

TEST_F(InspectorArtworkTest, WhileThePlugInRackIsShownNoTabIsCurrentAndEveryTabHidesIt) {
  for (const InspectorTab tab :
       {InspectorTab::SuperTag, InspectorTab::BuiltInEffects, InspectorTab::Images, InspectorTab::Metadata}) {
    app().inspector.inspector_artwork_tab = true;
    app().player.fast_fx_page_shown = false;
    app().sidebar.details_visible = false;
    toggle_dsp_rack(app());
    ASSERT_TRUE(app().inspector.dsp_rack_open);
    EXPECT_FALSE(current_inspector_tab(app())) << "the rack fills the column";
    EXPECT_FALSE(app().inspector.inspector_artwork_tab);
    EXPECT_TRUE(app().sidebar.details_visible);
    app().list_pictures.artwork_popover = artwork_browser::make_popover(true, "/a.wav", "h", "a", 1, 1);
    choose_inspector_tab(app(), tab);
    EXPECT_FALSE(app().inspector.dsp_rack_open);
    EXPECT_EQ(current_inspector_tab(app()), tab);
    EXPECT_FALSE(app().list_pictures.artwork_popover);
  }
  // Showing the rack closes the built-in effects page; hiding it again leaves the metadata.
  app().player.fast_fx_page_shown = true;
  toggle_dsp_rack(app());
  EXPECT_FALSE(app().player.fast_fx_page_shown);
  select(0);
  auto frame = draw_column();
  EXPECT_EQ(frame.text("Filename"), nullptr) << "the rack panel in the page's place";
  EXPECT_NE(frame.text("0/0"), nullptr) << "its header: no slot, none active";
  toggle_dsp_rack(app());
  EXPECT_EQ(current_inspector_tab(app()), InspectorTab::Metadata);
  // A click on the metadata tab while the rack is shown hides it.
  toggle_dsp_rack(app());
  draw_column(Script().click(ImVec2(360 * 0.1f, 15)));
  EXPECT_FALSE(app().inspector.dsp_rack_open);
  EXPECT_NE(draw_column().text("Filename"), nullptr);
  // The strip's last tab shows the rack, and a second click on it hides it again.
  draw_column(Script().click(ImVec2(360 * 0.9f, 15)));
  EXPECT_TRUE(app().inspector.dsp_rack_open);
  draw_column(Script().click(ImVec2(360 * 0.9f, 15)));
  EXPECT_FALSE(app().inspector.dsp_rack_open);
}

}  // namespace
}  // namespace quillmar::app
