// One bake of the window's fonts, headless, as the window bakes them on a library's first
// start: the first atlas (the interface texts of one language, the first sizes), then the
// bake on demand after the first frame that adds the library's names' characters to it.
// Each bake --reps times; per bake its steps from AtlasStats (faces, rasterising and
// packing, borrowing, pixels), min / median / max. The names' characters come from a file
// the window keeps (~/.cache/quillmar/library-name-characters), else a fixed Chinese text.
//
//   build-bench/bench/font_bake_bench [--reps=N] [--names=FILE] [--language=zh]
//   perf record -g build-bench/bench/font_bake_bench --reps=50 --only-demand=1 (one first bake,
//   then the bake on demand 50 times)
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/app/name_characters_file.h"
#include "gui/app/window_fonts.h"
#include "gui/i18n/i18n.h"
#include "gui/style/font_atlas.h"
#include "gui/style/fonts.h"

namespace {

using namespace quillmar;

std::string argument(int argc, char** argv, const char* name, std::string fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

std::vector<char32_t> decode(const std::string& text) {
  std::vector<char32_t> out;
  for (const char* at = text.c_str(); *at != 0;) {
    unsigned c = 0;
    const int length = ImTextCharFromUtf8(&c, at, nullptr);
    if (length <= 0) break;
    at += length;
    out.push_back(c);
  }
  return out;
}

struct Row {
  std::vector<double> total, faces, raster, borrow, pixels;
  fonts::AtlasStats last;
  void add(const fonts::AtlasStats& s) {
    total.push_back(s.build_ms);
    faces.push_back(s.faces_ms);
    raster.push_back(s.raster_ms + s.assign_ms);
    borrow.push_back(s.borrow_ms);
    pixels.push_back(s.pixels_ms);
    last = s;
  }
};

std::string figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char out[64];
  std::snprintf(out, sizeof out, "%.1f / %.1f / %.1f", v.front(), v[v.size() / 2], v.back());
  return out;
}

void print(const char* what, const Row& row) {
  std::printf("%s: %d x %d, %zu glyphs, %zu characters beyond Latin (ms, min / median / max over %zu)\n", what,
              row.last.texture_width, row.last.texture_height, row.last.glyphs, row.last.characters,
              row.total.size());
  std::printf("  whole bake      %s\n  faces           %s\n  rasterising+pack %s\n  borrowing       %s\n"
              "  pixels          %s\n",
              figures(row.total).c_str(), figures(row.faces).c_str(), figures(row.raster).c_str(),
              figures(row.borrow).c_str(), figures(row.pixels).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::max(1, std::stoi(argument(argc, argv, "reps", "10")));
  const bool only_demand = argument(argc, argv, "only-demand", "0") == "1";
  const std::string language = argument(argc, argv, "language", "zh");
  const std::string names_file = argument(argc, argv, "names", "");
  std::vector<char32_t> names;
  if (!names_file.empty()) names = app::read_name_characters(names_file);
  if (names.empty()) names = decode("上作关击吹响啪噼在地城声头射屋市库手打暴木材林枪树步水泥流溅火的石离篝素脚花落街起距车过近道重门阵雨音顶风");
  const fonts::FontDefinitions& definitions = fonts::cjk_font_definitions();
  ImGuiContext* context = ImGui::CreateContext();
  Row first, demand;
  for (int r = 0; r < reps; ++r) {
    fonts::FontLibrary library(app::window_atlas_plan());
    (void)library.add_interface_characters(i18n::interface_characters(language));
    auto built = library.build(definitions, 0);
    if (!built) {
      std::fprintf(stderr, "no fonts: %s\n", built.error().c_str());
      return 1;
    }
    if (!only_demand) first.add(*built);
    (void)library.ask_for(names);
    // With --only-demand the later bakes take the same characters again (for a profile of
    // the bake on demand alone).
    for (int d = 0; d < (only_demand ? reps : 1); ++d) {
      auto baked = library.bake(definitions, 0, library.bake_set());
      if (!baked) return 1;
      demand.add(library.adopt(std::move(*baked)));
    }
    if (only_demand) break;
  }
  if (!first.total.empty()) print("first bake", first);
  print("bake on demand with the names", demand);
  ImGui::DestroyContext(context);
  return 0;
}
