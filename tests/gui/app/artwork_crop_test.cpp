// The artwork crop dialog and the default-artwork row over a generated library and the real
// backend: what a drop takes, the crop stored for the selected sounds by a worker while the
// dialog waits (read back through the library), the default artwork's crop stored through
// the debounced writer, failures kept in the dialog with their texts, the reset to the
// built-in preview, and the chooser's answer opening the dialog.
#include "core/base/system_errors.h"
#include "gui/app/artwork_crop.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <filesystem>

#include "core/annotations/artwork_rows.h"
#include "core/annotations/ui_tree_state.h"
#include "gui/app/inspector_artwork.h"
#include "gui/app/settings_window.h"
#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_state.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/crop_images.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::forged_png;
using quillmar::testing::two_tone_png;
using quillmar::testing::write_image;

class ArtworkCropAppTest : public testing::LibraryAppTest {
 protected:
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    paths_ = quillmar::testing::query_rows(*fixture_->db(), "SELECT path FROM assets ORDER BY path LIMIT 2");
    ASSERT_EQ(paths_.size(), 2u);
    wide_ = write_image(dir_.path() / "wide.PNG", two_tone_png(1000, 500));
  }

  FrameContext context(std::vector<std::string> dropped = {}) {
    FrameContext ctx{*repaint_, clock_->now()};
    ctx.dropped_files = std::move(dropped);
    return ctx;
  }
  void select_both() {
    app().list.selected_paths = {paths_[0], paths_[1]};
    app().list.selection_order = {paths_[1], paths_[0]};
  }
  // Frames of the dialog's polls until its workers have answered.
  bool until_idle() {
    return frames_until([&] {
      FrameContext ctx = context();
      poll_artwork_crop_jobs(app(), ctx);
      return !app().artwork_crop.load_rx && !app().artwork_crop.store_rx;
    });
  }
  // The stored cover of a sound: its width, height and the grey level at (x, 0).
  struct Cover {
    int width = 0, height = 0;
    std::vector<unsigned char> row;
  };
  std::optional<Cover> cover_of(const std::string& path) {
    const auto hash = quillmar::testing::query_rows(
        *fixture_->db(), "SELECT artwork_cache.hash FROM assets JOIN artwork_cache ON artwork_cache.id = "
                         "assets.artwork_id WHERE assets.path = '" + path + "'");
    if (hash.size() != 1) return std::nullopt;
    auto stored = db::read_artwork_bytes(*fixture_->db(), hash.front());
    if (!stored || !*stored) return std::nullopt;
    const auto& bytes = (*stored)->data;
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 1);
    if (pixels == nullptr) return std::nullopt;
    Cover cover{w, h, std::vector<unsigned char>(pixels, pixels + w)};
    stbi_image_free(pixels);
    return cover;
  }

  quillmar::testing::TempDir dir_;
  std::vector<std::string> paths_;
  std::string wide_;
};

TEST_F(ArtworkCropAppTest, ADropTakesExactlyOneImageFileForTheSoundsItIsFor) {
  const std::string tiff = write_image(dir_.path() / "cover.tiff", two_tone_png(8, 8));
  const std::string text = write_image(dir_.path() / "notes.png", {'n', 'o', 't', 'e'});
  std::filesystem::create_directory(dir_.path() / "folder.png");
  const std::string folder = (dir_.path() / "folder.png").string();
  const struct {
    const char* name;
    std::vector<std::string> dropped;
    bool with_target;
    bool taken;
  } cases[] = {
      {"upper-case .PNG", {wide_}, true, true},
      {".tiff", {tiff}, true, false},
      {"two images", {wide_, wide_}, true, false},
      {"a directory", {folder}, true, false},
      {"not an image inside", {text}, true, false},
      {"no target", {wide_}, false, false},
  };
  for (const auto& c : cases) {
    app().artwork_crop = {};
    app().player.transport.loaded_path = c.with_target ? std::optional(paths_[0]) : std::nullopt;
    FrameContext ctx = context(c.dropped);
    EXPECT_EQ(handle_dropped_artwork(app(), ctx), c.taken) << c.name;
    EXPECT_EQ(app().artwork_crop.open, c.taken) << c.name;
    EXPECT_EQ(ctx.dropped_files.empty(), c.taken) << c.name << ": a refused drop is left for the import";
    if (!c.taken) continue;
    EXPECT_EQ(app().artwork_crop.source, wide_);
    EXPECT_EQ(app().artwork_crop.targets, std::vector<std::string>{paths_[0]});
    EXPECT_EQ(app().artwork_crop.scale, 100.0f);
    // While the dialog is open a second drop is left alone.
    FrameContext again = context({wide_});
    EXPECT_FALSE(handle_dropped_artwork(app(), again));
  }
  EXPECT_TRUE(until_idle());

  // In the frame the image goes to the dialog before the import sees the drop; anything
  // else dropped is still imported.
  app().artwork_crop = {};
  app().player.transport.loaded_path = paths_[0];
  FrameContext frame_ctx = context({wide_});
  run_automation_hooks(app(), frame_ctx);
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_FALSE(app().import.active);
  EXPECT_TRUE(until_idle());
}

TEST_F(ArtworkCropAppTest, ConfirmStoresTheSquareForTheSelectedSoundsOnAWorker) {
  select_both();
  FrameContext ctx = context({wide_});
  ASSERT_TRUE(handle_dropped_artwork(app(), ctx));
  EXPECT_EQ(artwork_crop_dialog_view(app()).busy, artwork_crop::Busy::Loading);
  ASSERT_TRUE(until_idle());
  auto view = artwork_crop_dialog_view(app());
  EXPECT_FALSE(view.for_default_artwork);
  EXPECT_EQ(view.image_width, 1000u);
  EXPECT_EQ(view.image_height, 500u);
  EXPECT_EQ(view.busy, artwork_crop::Busy::None);
  EXPECT_EQ(app().artwork_crop.targets, (std::vector<std::string>{paths_[1], paths_[0]}));

  // Confirming hands the work to a worker and returns: the dialog waits, refusing a cancel.
  confirm_artwork_crop(app(), ctx);
  EXPECT_TRUE(app().artwork_crop.store_rx.has_value());
  EXPECT_EQ(artwork_crop_dialog_view(app()).busy, artwork_crop::Busy::Saving);
  cancel_artwork_crop(app());
  EXPECT_TRUE(app().artwork_crop.open);
  ASSERT_TRUE(until_idle());
  EXPECT_FALSE(app().artwork_crop.open);
  EXPECT_TRUE(app().artwork_crop.targets.empty());
  EXPECT_EQ(app().artwork_crop.status, std::nullopt);
  EXPECT_FALSE(app().inspector.detail_fields.has_value());

  // The centre square of 1000 x 500: 500 x 500, its left half dark and its right half light.
  for (const auto& path : paths_) {
    const auto cover = cover_of(path);
    ASSERT_TRUE(cover) << path;
    EXPECT_EQ(cover->width, 500);
    EXPECT_EQ(cover->height, 500);
    EXPECT_EQ(cover->row[0], 40);
    EXPECT_EQ(cover->row[499], 210);
  }
}

TEST_F(ArtworkCropAppTest, ConfirmWithoutTargetsStoresTheDefaultCropRecord) {
  open_artwork_crop(app(), wide_, {}, 30.0f, 70.0f, 150.0f, true);
  ASSERT_TRUE(until_idle());
  EXPECT_TRUE(artwork_crop_dialog_view(app()).for_default_artwork);
  FrameContext ctx = context();
  confirm_artwork_crop(app(), ctx);
  EXPECT_FALSE(app().artwork_crop.open);
  EXPECT_FALSE(app().artwork_crop.store_rx.has_value()) << "the default artwork is not read on confirm";
  advance(400ms);
  frame();
  const auto stored = db::get_ui_tree_state(*fixture_->db(), sidebar_tree::kDefaultArtworkKey);
  ASSERT_TRUE(stored && *stored);
  const auto record = sidebar_tree::read_default_artwork(**stored);
  EXPECT_EQ(record.default_artwork_image_path, wide_);
  EXPECT_EQ(record.default_artwork_crop_x, 30.0f);
  EXPECT_EQ(record.default_artwork_crop_y, 70.0f);
  EXPECT_EQ(record.default_artwork_crop_scale, 150.0f);
}

TEST_F(ArtworkCropAppTest, FailuresKeepTheDialogOpenWithTheirText) {
  // A source gone before the confirm: the worker's read says why.
  const std::string doomed = write_image(dir_.path() / "doomed.png", two_tone_png(64, 32));
  open_artwork_crop(app(), doomed, {paths_[0]}, 50.0f, 50.0f, 100.0f, true);
  ASSERT_TRUE(until_idle());
  std::filesystem::remove(doomed);
  FrameContext ctx = context();
  confirm_artwork_crop(app(), ctx);
  ASSERT_TRUE(until_idle());
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_EQ(app().artwork_crop.status, i18n::tf("读取图片失败：{}", {i18n::translate(system_errors::sentence(system_errors::Cause::not_found))}));

  // A header declaring too many pixels is refused before anything decodes it.
  const std::string forged = write_image(dir_.path() / "forged.png", forged_png(20000, 20000));
  app().artwork_crop = {};
  app().player.transport.loaded_path = paths_[0];
  FrameContext drop = context({forged});
  ASSERT_TRUE(handle_dropped_artwork(app(), drop));
  ASSERT_TRUE(until_idle());
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_EQ(app().artwork_crop.status,
            i18n::tf("图片尺寸过大（{} × {} 像素），最多 {} 像素。", {"20000", "20000", "67108864"}));

  // No library: said at once, nothing started.
  open_artwork_crop(app(), wide_, {paths_[0]}, 50.0f, 50.0f, 100.0f, true);
  ASSERT_TRUE(until_idle());
  app().backend.reset();
  confirm_artwork_crop(app(), ctx);
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_FALSE(app().artwork_crop.store_rx.has_value());
  EXPECT_EQ(app().artwork_crop.status, i18n::translate("数据库尚未就绪。"));
  // Cancelling clears the message with the targets.
  cancel_artwork_crop(app());
  EXPECT_FALSE(app().artwork_crop.open);
  EXPECT_EQ(app().artwork_crop.status, std::nullopt);
  EXPECT_TRUE(app().artwork_crop.targets.empty());
}

TEST_F(ArtworkCropAppTest, ResetRestoresTheBuiltInPreviewAndRemovesTheCustomImage) {
  std::vector<std::string> uploads;
  CoverTextureHooks hooks;
  hooks.upload = [&](const list_engine::CoverImage& image, const std::string& name) {
    uploads.push_back(name + ":" + std::to_string(image.width));
    return static_cast<list_engine::TextureHandle>(uploads.size());
  };
  hooks.release = [](list_engine::TextureHandle) {};
  start_inspector_artwork(app(), hooks);
  app().inspector.default_artwork = {wide_, 20.0f, 50.0f, 200.0f};

  auto row = default_artwork_row(app(), 2.0f);
  EXPECT_TRUE(row.has_custom);
  EXPECT_TRUE(row.preview_round);
  EXPECT_NE(row.preview_texture, 0u);
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back(), "artwork-square:settings-custom-default-artwork-preview:96:96");

  // Through the settings window's queue, as the row asks for it.
  FrameContext ctx = context();
  carry_out_settings_request(app(), ctx, settings_window::settings_request::ResetDefaultArtwork{});
  row = default_artwork_row(app(), 1.0f);
  EXPECT_FALSE(row.has_custom);
  EXPECT_FALSE(row.preview_round);
  EXPECT_NE(row.preview_texture, 0u);
  EXPECT_EQ(uploads.back(), "artwork-square:settings-default-artwork-preview:48:48");
  EXPECT_EQ(app().inspector.default_artwork, sidebar_tree::DefaultArtworkKv{});
  advance(400ms);
  frame();
  const auto stored = db::get_ui_tree_state(*fixture_->db(), sidebar_tree::kDefaultArtworkKey);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(sidebar_tree::read_default_artwork(**stored), sidebar_tree::DefaultArtworkKv{});

  // A custom file that cannot be read leaves the space empty.
  app().inspector.default_artwork.default_artwork_image_path = (dir_.path() / "gone.png").string();
  row = default_artwork_row(app(), 1.0f);
  EXPECT_TRUE(row.has_custom);
  EXPECT_EQ(row.preview_texture, 0u);
}

TEST_F(ArtworkCropAppTest, TheChosenImageBecomesTheDefaultAndOpensTheDialogWhenAskedFromTheRow) {
  const auto chooser_says = [&](std::optional<std::string> answer, bool crop_after) {
    auto [tx, rx] = backend::answer_once<std::optional<std::string>>();
    app().artwork_crop.choose_image_rx = std::move(rx);
    app().artwork_crop.crop_after_choose = crop_after;
    ASSERT_TRUE(tx.send(std::move(answer)));
    FrameContext ctx = context();
    take_chosen_default_artwork(app(), ctx);
    EXPECT_FALSE(app().artwork_crop.choose_image_rx.has_value());
    EXPECT_FALSE(app().artwork_crop.crop_after_choose);
  };
  app().inspector.default_artwork = {"/old.png", 10.0f, 10.0f, 300.0f};
  chooser_says(wide_, true);
  EXPECT_EQ(app().inspector.default_artwork, (sidebar_tree::DefaultArtworkKv{wide_, 50.0f, 50.0f, 100.0f}));
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_EQ(app().artwork_crop.source, wide_);
  EXPECT_TRUE(app().artwork_crop.targets.empty());
  EXPECT_EQ(app().ui_state.dirty_ui_keys.count(std::string(sidebar_tree::kDefaultArtworkKey)), 1u);
  ASSERT_TRUE(until_idle());

  // "编辑裁切" opens on the default's own crop; nothing chosen changes nothing.
  app().inspector.default_artwork.default_artwork_crop_x = 80.0f;
  cancel_artwork_crop(app());
  FrameContext ctx = context();
  carry_out_settings_request(app(), ctx, settings_window::settings_request::EditDefaultArtworkCrop{});
  EXPECT_TRUE(app().artwork_crop.open);
  EXPECT_EQ(app().artwork_crop.x, 80.0f);
  EXPECT_FALSE(app().artwork_crop.load_rx.has_value()) << "the picture made for this file is kept";
  cancel_artwork_crop(app());
  chooser_says(std::nullopt, true);
  EXPECT_FALSE(app().artwork_crop.open);
  EXPECT_EQ(app().inspector.default_artwork.default_artwork_image_path, wide_);

  // The row's button starts the chooser once.
  carry_out_settings_request(app(), ctx, settings_window::settings_request::ChangeDefaultArtwork{});
  EXPECT_TRUE(app().artwork_crop.choose_image_rx.has_value());
  EXPECT_TRUE(app().artwork_crop.crop_after_choose);
}

}  // namespace
}  // namespace quillmar::app
