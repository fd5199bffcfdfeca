// Icons: the white rewrite of their SVG, their rasterisation and the cache that makes it
// once per icon and size, and the editing applications' stand-ins.
#include "gui/widgets/icons.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>

namespace quillmar::icons {
namespace {

// An icon's SVG passes through white_svg, which makes its paints white, then through
// rasterise_svg, which gives RGBA pixels or an error, and IconCache hands the pixels to an upload
// callback and keeps the texture. The tests follow that path from the text rewrite to the cache.
// The application icons are painted straight into a draw list, so their test sets one up without a
// frame.
TEST(WhiteSvg, RewriteCases) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // A fill of none is kept in any case of letters, since painting it white would fill shapes meant
  // to be open. In the unclosed-quote case the broken fill stays as it is and does not count as a
  // fill, so the root still gets a white one, and the stroke is still rewritten.
  const Case cases[] = {
      {"root fill none: nothing inserted, inner colour white",
       R"~(<svg fill="none"><path fill="#123456"/><path fill="none"/></svg>)~",
       R"~(<svg fill="none"><path fill="#ffffff"/><path fill="none"/></svg>)~"},
      {"no fill attribute anywhere: white fill on the root", R"~(<svg viewBox="0 0 1 1"><path d="M0 0"/></svg>)~",
       R"~(<svg fill="#ffffff" viewBox="0 0 1 1"><path d="M0 0"/></svg>)~"},
      {"None in capitals stays", R"~(<svg fill="None"><path stroke="red"/></svg>)~",
       R"~(<svg fill="None"><path stroke="#ffffff"/></svg>)~"},
      {"currentColor in a stroke", R"~(<svg fill="none" stroke="currentColor"></svg>)~",
       R"~(<svg fill="none" stroke="#ffffff"></svg>)~"},
      {"currentColor outside an attribute", R"~(<svg fill="currentColor" style="color:currentColor"></svg>)~",
       R"~(<svg fill="#ffffff" style="color:#ffffff"></svg>)~"},
      {"a paint reference", R"~(<svg fill="none"><path fill="url(#g)"/></svg>)~",
       R"~(<svg fill="none"><path fill="#ffffff"/></svg>)~"},
      {"names ending in fill match too", R"~(<svg fill="none"><g data-fill="x"/></svg>)~",
       R"~(<svg fill="none"><g data-fill="#ffffff"/></svg>)~"},
      {"missing closing quote ends the rewrite, the rest still runs",
       R"~(<svg><path stroke="red"/><path fill="#000)~", R"~(<svg fill="#ffffff"><path stroke="#ffffff"/><path fill="#000)~"},
      {"no svg tag", R"~(<path fill="#000"/>)~", R"~(<path fill="#ffffff"/>)~"},
  };
  for (const Case& c : cases) EXPECT_EQ(white_svg(c.in), c.out) << c.what;
}

TEST(Icons, EveryIconIsCarriedAndDrawsWhite) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kIconCount; ++i) {
    const Icon icon = static_cast<Icon>(i);
    EXPECT_TRUE(names.insert(asset_name(icon)).second) << asset_name(icon);
    ASSERT_FALSE(svg_of(icon).empty()) << asset_name(icon);
    // Same order as in use: the rewrite comes first, so the raster holds white and alpha alone.
    const auto image = rasterise_svg(white_svg(svg_of(icon)), 24);
    ASSERT_TRUE(image.has_value()) << asset_name(icon) << ": " << image.error();
    std::size_t painted = 0;
    for (std::size_t p = 0; p < image->pixels.size(); p += 4) {
      // Four bytes a pixel with alpha last. Pixels less than about half opaque are skipped, so
      // faint edges neither count as painted nor have their colour checked.
      if (image->pixels[p + 3] < 128) continue;
      ++painted;
      EXPECT_EQ(image->pixels[p], 255) << asset_name(icon);
      EXPECT_EQ(image->pixels[p + 2], 255) << asset_name(icon);
    }
    // The raster has 24 * 24 = 576 pixels; more than one row's worth must be painted.
    EXPECT_GT(painted, 24u) << asset_name(icon) << " paints almost nothing";
  }
}

TEST(Icons, BrokenSvgIsAnErrorNotACrash) {
  EXPECT_FALSE(rasterise_svg("<svg", 16).has_value());
}

TEST(IconCache, OneRasterisationPerIconAndPixelSize) {
  // Declared before the cache, whose callback holds a reference to it. The counter doubles as the
  // texture id, giving 1, 2, 3, so equal ids mean the same texture; the id is never used as a real
  // pointer.
  std::size_t uploads = 0;
  IconCache cache([&](const RgbaImage& image) {
    EXPECT_EQ(image.width, image.height);
    return reinterpret_cast<ImTextureID>(++uploads);
  });
  const auto play16 = cache.texture(Icon::Play, 16, 1);
  EXPECT_EQ(cache.texture(Icon::Play, 16, 1), play16);     // another tint is drawn from the same texture
  EXPECT_EQ(cache.texture(Icon::Play, 15.2f, 1), play16);  // ceil: also 16 pixels
  EXPECT_NE(cache.texture(Icon::Play, 16, 2), play16);     // 32 pixels
  EXPECT_NE(cache.texture(Icon::Pause, 16, 1), play16);
  // Five requests, three textures: Play at 16 pixels, Play at 32 and Pause at 16.
  EXPECT_EQ(cache.rasterisations(), 3u);
  EXPECT_EQ(uploads, 3u);
  EXPECT_EQ(image_address(Icon::Play), "bytes://icon-white/play-1000.svg");
}

TEST(DawAppIcons, OnlyTheNineExactIds) {
  ImFontAtlas atlas;
  atlas.AddFontDefault();
  atlas.Build();
  ImDrawListSharedData shared;
  shared.Font = atlas.Fonts[0];
  shared.TexUvWhitePixel = atlas.TexUvWhitePixel;
  ImDrawList draw(&shared);
  draw._ResetForNewFrame();
  draw.PushClipRectFullScreen();
  draw.PushTextureID(atlas.TexID);
  for (const char* id : {"logic", "studioone", "resolve", "audition", "protools", "premiere", "reaper", "nuendo", "cubase"}) {
    EXPECT_TRUE(daw_app_name(id).has_value()) << id;
  }
  for (const char* id : {"Logic", "pro tools", "", "protools "}) {
    // Returning false is not enough: a refused id must also leave the list without new vertices.
    // The match is exact, so a capital letter or a trailing space is refused.
    const int before = draw.VtxBuffer.Size;
    EXPECT_FALSE(paint_daw_app_icon(draw, id, {0, 0}, {40, 40})) << id;
    EXPECT_EQ(draw.VtxBuffer.Size, before) << id;
  }
}

}  // namespace
}  // namespace quillmar::icons
