// The crop dialog's arithmetic (what part of the image the pan area shows, how a drag moves
// the centre and where it stops), the row's texture size, the image files a drop may carry
// and the sounds a dropped image goes to.
#include "gui/models/artwork_crop.h"

#include <gtest/gtest.h>

namespace quillmar::artwork_crop {
namespace {

TEST(ArtworkCropRulesTest, VisibleFractionFollowsTheShorterSideAndTheZoom) {
  const struct {
    std::uint32_t w, h;
    float zoom;
    Fraction visible;
  } cases[] = {
      {1000, 500, 100, {0.5f, 1.0f}},
      {500, 1000, 100, {1.0f, 0.5f}},
      {800, 800, 200, {0.5f, 0.5f}},
      {800, 800, 50, {1.0f, 1.0f}},  // below 100 counts as 100
      {1000, 500, 250, {0.2f, 0.4f}},
      {0, 500, 100, {1.0f, 1.0f}},   // no image: nothing to pan
  };
  for (const auto& c : cases) {
    const Fraction v = visible_fraction(c.w, c.h, c.zoom);
    EXPECT_FLOAT_EQ(v.x, c.visible.x) << c.w << "x" << c.h << " @" << c.zoom;
    EXPECT_FLOAT_EQ(v.y, c.visible.y) << c.w << "x" << c.h << " @" << c.zoom;
  }
}

TEST(ArtworkCropRulesTest, DragsMoveTheCentreAgainstThePointerAndStopAtTheEdges) {
  // Zoom 200 on a square: a quarter of the area to the right moves the centre from 50 to 25,
  // and a further half stops at 0.
  const Fraction square = visible_fraction(600, 600, 200);
  float x = dragged_centre(50, square.x, 80, PAN_AREA_SIDE);
  EXPECT_FLOAT_EQ(x, 25.0f);
  x = dragged_centre(x, square.x, 160, PAN_AREA_SIDE);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(dragged_centre(90, square.x, -160, PAN_AREA_SIDE), 100.0f);

  // 1000 x 500 at zoom 100: only the horizontal axis moves.
  const Fraction wide = visible_fraction(1000, 500, 100);
  EXPECT_FLOAT_EQ(dragged_centre(50, wide.x, -32, PAN_AREA_SIDE), 60.0f);
  EXPECT_FLOAT_EQ(dragged_centre(50, wide.y, 120, PAN_AREA_SIDE), 50.0f);
  // An area of no size moves nothing.
  EXPECT_FLOAT_EQ(dragged_centre(50, square.x, 80, 0), 50.0f);
}

TEST(ArtworkCropRulesTest, ShownOriginPlacesTheVisiblePart) {
  const Fraction v{0.5f, 1.0f};
  EXPECT_EQ(shown_origin(v, 50, 50), (Fraction{0.25f, 0.0f}));
  EXPECT_EQ(shown_origin(v, 100, 0), (Fraction{0.5f, 0.0f}));
  EXPECT_EQ(shown_origin(v, 180, -20), (Fraction{0.5f, 0.0f}));  // clamped
}

TEST(ArtworkCropRulesTest, RowPreviewPixelsFollowTheDisplayScale) {
  EXPECT_EQ(row_preview_pixels(0.5f), 48u);
  EXPECT_EQ(row_preview_pixels(1.0f), 48u);
  EXPECT_EQ(row_preview_pixels(1.5f), 72u);
  EXPECT_EQ(row_preview_pixels(2.0f), 96u);
  EXPECT_EQ(row_preview_pixels(20.0f), 512u);
}

TEST(ArtworkCropRulesTest, DropPathsAreTheFiveImageExtensionsInAnyCase) {
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/pics/cover.png", true},    {"/pics/COVER.PNG", true}, {"/pics/a.JpG", true},
      {"/pics/a.jpeg", true},       {"/pics/a.gif", true},     {"/pics/a.webp", true},
      {"/pics/a.tiff", false},      {"/pics/a.bmp", false},    {"/pics/png", false},
      {"/pics.png/cover", false},   {"/pics/a.png.txt", false}, {"/pics/a.", false},
      {"/pics/\xff\xfe.png", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_supported_artwork_drop_path(c.path), c.accepted) << c.path;
}

TEST(ArtworkCropRulesTest, DropTargetsPreferTheSelectionThenThePlayerThenTheFocusedRow) {
  const std::vector<std::string> selected{"/b.wav", "/a.wav"};
  EXPECT_EQ(drop_targets(selected, "/p.wav", "/f.wav"), selected);
  EXPECT_EQ(drop_targets({}, "/p.wav", "/f.wav"), std::vector<std::string>{"/p.wav"});
  EXPECT_EQ(drop_targets({}, std::nullopt, "/f.wav"), std::vector<std::string>{"/f.wav"});
  EXPECT_EQ(drop_targets({}, std::string(), "/f.wav"), std::vector<std::string>{"/f.wav"});
  EXPECT_TRUE(drop_targets({}, std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace quillmar::artwork_crop
