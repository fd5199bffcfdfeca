// The inspector artwork box's picture work on the GUI thread, headless (the texture upload
// is counted, not made):
//
//  1. default: the built-in default artwork (the embedded 256 px PNG) decoded, cropped and
//     Lanczos-resized to the texture size of each display scale (320, 480, 640, 1024 px),
//     the work of the first frame that shows it; later frames reuse the texture.
//  2. read: a read's thumbnail (a PNG of that size, as the artwork service makes it)
//     decoded once for its address.
//
// Nothing is decoded at start-up: the first draw of the box does it. Each figure is the
// median and the worst of --reps fresh caches; "texture" is what one texture holds (RGBA).
//
//   build/bench/inspector_artwork_bench [--reps=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/artwork_store.h"
#include "gui/app/inspector_artwork.h"
#include "gui/models/inspector_artwork.h"
#include "quillmar_resources/embedded.h"

namespace {

using quillmar::app::CoverTextureHooks;
using quillmar::app::InspectorArtworkTextures;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double worst_ms = 0;
};

template <typename Work>
Figures time_fresh(int reps, const Work& work) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    std::size_t uploaded = 0;
    CoverTextureHooks hooks;
    hooks.upload = [&](const quillmar::list_engine::CoverImage& image, const std::string&) {
      uploaded += image.pixels.size();
      return quillmar::list_engine::TextureHandle{1};
    };
    InspectorArtworkTextures textures(hooks);
    const auto start = Clock::now();
    work(textures);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (uploaded == 0) std::fprintf(stderr, "nothing was uploaded\n");
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

std::vector<unsigned char> thumbnail_png(std::uint32_t side) {
  const auto png = quillmar::resources::find("artwork/default-artwork.png").value_or(std::string_view{});
  auto made = quillmar::artwork_store::render_square_thumbnail(
      {reinterpret_cast<const unsigned char*>(png.data()), png.size()}, side);
  return made ? *made : std::vector<unsigned char>{};
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 21;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--reps=")) reps = std::max(1, std::atoi(argv[i] + 7));
  }
  const auto png = quillmar::resources::find("artwork/default-artwork.png").value_or(std::string_view{});
  const std::span<const unsigned char> built_in(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  std::printf("built-in default artwork: %zu bytes embedded, decoded 256 x 256 = %d bytes\n", png.size(),
              256 * 256 * 4);
  std::printf("%-8s %-6s %12s %12s %14s\n", "work", "px", "median ms", "worst ms", "texture bytes");
  for (const std::uint32_t px : {320u, 480u, 640u, 1024u}) {
    const Figures d = time_fresh(reps, [&](InspectorArtworkTextures& t) {
      (void)t.square(quillmar::inspector::BUILT_IN_DEFAULT_ARTWORK_ID, quillmar::inspector::BUILT_IN_DEFAULT_ARTWORK_KEY,
                     built_in, 50.0f, 50.0f, 100.0f, px);
    });
    std::printf("%-8s %-6u %12.2f %12.2f %14u\n", "default", px, d.median_ms, d.worst_ms, px * px * 4);
    const std::vector<unsigned char> thumbnail = thumbnail_png(px);
    const std::string uri = quillmar::inspector::scaled_artwork_uri("bench", px);
    const Figures r = time_fresh(reps, [&](InspectorArtworkTextures& t) { (void)t.image(uri, thumbnail, px); });
    std::printf("%-8s %-6u %12.2f %12.2f %14u\n", "read", px, r.median_ms, r.worst_ms, px * px * 4);
  }
  return 0;
}
