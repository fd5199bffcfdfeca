// The painting layer's costs, headless (no renderer, no window):
//  - one frame of 500 styled surfaces: each resolved through the style context and painted
//    (frame, fill, state surface, gradient, styled frame and styled scope in a fixed mix),
//    ImGui's NewFrame to Render included; CPU time per frame (goal: at most 1 ms);
//  - icons: every icon at two sizes drawn on 60 frames; the rasterisations counted (goal:
//    one per icon and size, 84);
//  - the interface fonts: the atlas baked from the installed fonts at each text-size step,
//    with its texture size and glyph count (for the fonts' memory and start-up cost).
//
//   cmake --build build --target painting_bench
//   build/bench/painting_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>

#include "gui/style/font_atlas.h"
#include "gui/style/fonts.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"

namespace {

using namespace quillmar;

constexpr int kSurfaces = 500;

struct Headless {
  Headless() {
    atlas.AddFontDefault();
    atlas.Build();
    context = ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 1000);
    io.DeltaTime = 1.0f / 60;
  }
  ~Headless() { ImGui::DestroyContext(context); }
  ImFontAtlas atlas;
  ImGuiContext* context = nullptr;
};

void paint_one(const style::StyleCtx& ctx, int i) {
  const auto component = static_cast<style::ComponentClass>(i % style::kComponentClassCount);
  style::ResolvedStyle s = ctx.resolve(component);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 min{static_cast<float>(i % 25) * 60, static_cast<float>(i / 25) * 40};
  const ImVec2 max{min.x + 56, min.y + 34};
  switch (i % 6) {
    case 0: widgets::paint_style_frame(draw, min, max, s); break;
    case 1: widgets::paint_style_fill(draw, min, max, s); break;
    case 2:
      widgets::paint_response_surface(draw, min, max, s, widgets::Response{min, max, true, i % 4 == 0, false, false},
                                      i % 5 == 0);
      break;
    case 3:
      s.fill_gradient = style::Gradient{{30, 120, 220, 255}, {20, 200, 180, 255}, 30};
      s.shadow_color = {0, 0, 0, 60};
      s.shadow_blur = 8;
      widgets::paint_style_frame(draw, min, max, s);
      break;
    case 4:
      ImGui::SetCursorScreenPos(min);
      widgets::styled_frame(s, widgets::InnerMargin{4, 4, 4, 4}, [] { ImGui::Dummy(ImVec2(40, 20)); });
      break;
    default:
      ImGui::SetCursorScreenPos(min);
      ImGui::PushID(i);
      widgets::styled_scope(s, [] {
        ImGui::Button("B", ImVec2(48, 24));
        return widgets::last_item_response();
      });
      ImGui::PopID();
      break;
  }
}

void BM_FrameOf500StyledSurfaces(benchmark::State& state) {
  Headless headless;
  auto registry = std::make_shared<style::SharedRegistry>(
      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  const style::StyleCtx ctx{registry, std::make_shared<style::HitList>(), style::Page::Main, false};
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Begin("surfaces", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < kSurfaces; ++i) paint_one(ctx, i);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  state.counters["surfaces"] = kSurfaces;
}
BENCHMARK(BM_FrameOf500StyledSurfaces)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_IconsOnSixtyFrames(benchmark::State& state) {
  for (auto _ : state) {
    Headless headless;
    std::size_t uploads = 0;
    icons::IconCache cache([&](const icons::RgbaImage&) { return reinterpret_cast<ImTextureID>(++uploads); });
    for (int frame = 0; frame < 60; ++frame) {
      ImGui::NewFrame();
      ImGui::Begin("icons");
      for (std::size_t i = 0; i < icons::kIconCount; ++i) {
        for (float size : {16.0f, 24.0f}) {
          icons::paint_icon(*ImGui::GetWindowDrawList(), cache, static_cast<icons::Icon>(i), ImVec2(0, 0), size,
                            {255, 255, 255, 255});
        }
      }
      ImGui::End();
      ImGui::Render();
    }
    state.counters["rasterisations"] = static_cast<double>(cache.rasterisations());
  }
}
BENCHMARK(BM_IconsOnSixtyFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FontAtlasAtTextSize(benchmark::State& state) {
  const auto step = static_cast<std::uint64_t>(state.range(0));
  fonts::AtlasStats stats;
  for (auto _ : state) {
    fonts::FontLibrary library;
    auto built = library.build(fonts::cjk_font_definitions(), fonts::font_size_offset(step));
    if (!built) {
      state.SkipWithError(built.error().c_str());
      return;
    }
    stats = *built;
  }
  state.counters["build_ms"] = stats.build_ms;
  state.counters["texture_w"] = stats.texture_width;
  state.counters["texture_h"] = stats.texture_height;
  state.counters["alpha8_MiB"] = static_cast<double>(stats.alpha8_bytes()) / (1 << 20);
  state.counters["rgba32_MiB"] = static_cast<double>(stats.rgba32_bytes()) / (1 << 20);
  state.counters["glyphs"] = static_cast<double>(stats.glyphs);
  state.counters["families"] = static_cast<double>(stats.families);
}
BENCHMARK(BM_FontAtlasAtTextSize)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
