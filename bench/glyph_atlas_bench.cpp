// The font atlas's characters baked on demand, headless (a Dear ImGui context of the
// window's own fonts, no renderer), two figures:
//
//  1. scroll: a list of --rows (10,000) sound names in mixed scripts (Simplified and
//     Traditional ideographs, kana, Hangul, Cyrillic, Greek beside Latin) scrolled from top
//     to bottom, --lines rows per frame, once with the characters baked on demand (the
//     window's way: the frames note what they lack, a bake on its own thread, the new atlas
//     taken between frames) and once with every name's characters baked up front. Per
//     frame: the wall time from the fonts' step before the frame (where a finished bake is
//     taken) to ImGui::Render, plus, on a frame that took a new atlas, a copy of its RGBA
//     pixels as a stand-in for the texture upload (the GPU's own upload is not measured).
//     Reported: p50, p95, max, frames over 16 ms, bakes, the frames that drew a replacement
//     glyph, the atlas at the end (texture size, RGBA bytes, glyphs). Goal: no frame over
//     16 ms on demand.
//  2. start: the first bake and the first frame drawn with it, for the on-demand atlas
//     (interface texts, kana and marks up front) against the fixed set the window baked
//     before (ImGui's common simplified Chinese and its Japanese set beside the interface
//     texts), --reps times each, first pass beside the warm ones. Goal: not slower.
//
// Names: ideographs from a fixed pool of 4,000 of the CJK block, 1,500 Hangul syllables,
// the kana, Cyrillic and Greek alphabets; the same seed every run.
//
//   build/bench/glyph_atlas_bench [--rows=N] [--lines=N] [--reps=N] [--busy=N] 2>/dev/null
//   valgrind --tool=callgrind build/bench/glyph_atlas_bench --start-only=1 --start-set=1 --reps=1
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "gui/app/window_fonts.h"
#include "gui/style/fonts.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

const fonts::FontDefinitions& builtin_definitions() { return fonts::cjk_font_definitions(); }

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string utf8(unsigned c) {
  char out[5] = {};
  ImTextCharToUtf8(out, c);
  return out;
}

std::vector<std::string> mixed_names(std::size_t rows) {
  std::mt19937 random(81);
  std::vector<unsigned> han(4000);
  std::uniform_int_distribution<unsigned> block(0x4E00, 0x9FA5);
  for (unsigned& c : han) c = block(random);
  std::vector<unsigned> hangul(1500);
  std::uniform_int_distribution<unsigned> syllables(0xAC00, 0xD7A3);
  for (unsigned& c : hangul) c = syllables(random);
  auto pick = [&](const std::vector<unsigned>& pool, int count) {
    std::string out;
    std::uniform_int_distribution<std::size_t> at(0, pool.size() - 1);
    for (int i = 0; i < count; ++i) out += utf8(pool[at(random)]);
    return out;
  };
  auto range = [&](unsigned first, unsigned last, int count) {
    std::string out;
    std::uniform_int_distribution<unsigned> at(first, last);
    for (int i = 0; i < count; ++i) {
      unsigned c = at(random);
      if (c == 0x03A2) c = 0x03A3;  // unassigned between the capitals Ρ and Σ
      out += utf8(c);
    }
    return out;
  };
  std::vector<std::string> names;
  names.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::string name;
    switch (r % 6) {
      case 0: name = pick(han, 4) + "_" + pick(han, 2); break;                      // Chinese
      case 1: name = range(0x30A1, 0x30F6, 3) + pick(han, 2) + range(0x3041, 0x3093, 2); break;  // Japanese
      case 2: name = pick(hangul, 3) + " " + pick(hangul, 2); break;                // Korean
      case 3: name = range(0x0410, 0x044F, 7) + " " + range(0x0410, 0x044F, 5); break;  // Russian
      case 4: name = range(0x0391, 0x03C9, 6) + " " + range(0x03B1, 0x03C9, 4); break;  // Greek
      default: name = "Impact " + pick(han, 2) + " " + range(0x0410, 0x044F, 3); break;
    }
    names.push_back(name + " " + std::to_string(r + 1) + ".wav");
  }
  return names;
}

struct Figures {
  std::vector<double> frames;
  std::size_t bakes = 0;
  std::size_t frames_with_replacement = 0;
  std::set<unsigned> missing;
  fonts::AtlasStats atlas;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One frame of the list at `first`, `visible` rows from there.
void draw_rows(const std::vector<std::string>& names, std::size_t first, std::size_t visible) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  for (std::size_t r = first; r < std::min(names.size(), first + visible); ++r) {
    // The name cell and the path cell, as the list draws them.
    ImGui::TextUnformatted(names[r].c_str());
    ImGui::SameLine(500);
    ImGui::Text("/library/%s", names[r].c_str());
  }
  ImGui::End();
  ImGui::Render();
}

Figures scroll(const std::vector<std::string>& names, std::size_t lines, bool up_front) {
  fonts::AtlasPlan plan;
  if (up_front) plan.extra_texts = names;
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = {1280, 800};
  ImGui::GetIO().IniFilename = nullptr;
  Figures out;
  {
    app::WindowFonts window(builtin_definitions, plan);
    window.install();
    window.note_uploaded();
    std::vector<unsigned char> texture;
    constexpr std::size_t kVisible = 40;
    for (std::size_t first = 0; first < names.size(); first += lines) {
      const auto started = Clock::now();
      window.before_frame();
      if (window.texture_stale()) {
        // Stand-in for the renderer's upload: one pass over the new atlas's RGBA pixels.
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        texture.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
        window.note_uploaded();
      }
      draw_rows(names, first, kVisible);
      out.frames.push_back(millis(Clock::now() - started));
      if (!window.library().missing_this_frame().empty()) {
        ++out.frames_with_replacement;
        for (ImWchar c : window.library().missing_this_frame()) out.missing.insert(c);
      }
      // The window draws at the display's rate (60 Hz) at the most.
      std::this_thread::sleep_until(started + std::chrono::microseconds(16667));
    }
    window.wait_for_demand_bake();
    out.bakes = window.demand_bakes_started();
    out.atlas = window.library().stats();
  }
  ImGui::DestroyContext(context);
  return out;
}

// Today's fixed set before this change: the common simplified Chinese and the Japanese ranges.
std::vector<std::string> fixed_set_texts() {
  ImFontAtlas atlas;
  std::string text;
  for (const ImWchar* ranges : {atlas.GetGlyphRangesChineseSimplifiedCommon(), atlas.GetGlyphRangesJapanese()}) {
    for (const ImWchar* r = ranges; r[0] != 0; r += 2) {
      for (unsigned c = r[0]; c <= r[1]; ++c) text += utf8(c);
    }
  }
  return {text};
}

struct Start {
  double bake_ms = 0;
  double first_frame_ms = 0;
  fonts::AtlasStats atlas;
};

Start start(const fonts::AtlasPlan& plan) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = {1280, 800};
  ImGui::GetIO().IniFilename = nullptr;
  Start out;
  {
    const auto started = Clock::now();
    app::WindowFonts window(builtin_definitions, plan);
    window.install();
    out.bake_ms = millis(Clock::now() - started);
    window.before_frame();
    draw_rows({"Quillmar 声音库"}, 0, 1);
    out.first_frame_ms = millis(Clock::now() - started);
    out.atlas = window.library().stats();
  }
  ImGui::DestroyContext(context);
  return out;
}

void print_scroll(const char* mode, const Figures& f) {
  const auto over = std::count_if(f.frames.begin(), f.frames.end(), [](double ms) { return ms > 16.0; });
  std::printf("scroll %-10s frames %zu  p50 %.2f ms  p95 %.2f ms  max %.2f ms  over 16 ms %td  bakes %zu  "
              "frames with a replacement glyph %zu\n",
              mode, f.frames.size(), percentile(f.frames, 0.5), percentile(f.frames, 0.95),
              *std::max_element(f.frames.begin(), f.frames.end()), over, f.bakes, f.frames_with_replacement);
  std::printf("  atlas at the end: %dx%d, %.1f MiB RGBA (+%.1f MiB alpha), %zu glyphs (%zu on demand)\n",
              f.atlas.texture_width, f.atlas.texture_height, static_cast<double>(f.atlas.rgba32_bytes()) / 1048576.0,
              static_cast<double>(f.atlas.alpha8_bytes()) / 1048576.0, f.atlas.glyphs, f.atlas.demand_glyphs);
  std::printf("  characters drawn as the replacement at some frame: %zu", f.missing.size());
  int shown = 0;
  for (unsigned c : f.missing) {
    if (shown++ < 8) std::printf(" U+%04X", c);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = bench::numeric_option(argc, argv, "--rows", 10000);
  const std::size_t lines = bench::numeric_option(argc, argv, "--lines", 12);
  const std::size_t reps = bench::numeric_option(argc, argv, "--reps", 3);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  // --start-only=1: the start figure alone; --start-set=1 or 2: only the on-demand or the
  // fixed set (one process each, for an instruction count under callgrind).
  const bool start_only = bench::numeric_option(argc, argv, "--start-only", 0) != 0;
  const std::size_t start_set = bench::numeric_option(argc, argv, "--start-set", 0);
  if (!fonts::cjk_font_definitions().font_data.contains("source-han-medium-sc")) {
    std::fprintf(stderr, "glyph_atlas_bench: Noto Sans CJK is not installed (scripts/setup.sh)\n");
    return 1;
  }
  bench::BusyThreads busy_threads(busy);
  const auto names = mixed_names(rows);
  if (!start_only) {
    std::printf("%zu rows of mixed-script names, %zu rows per frame, %zu busy threads\n", rows, lines, busy);
    print_scroll("on demand", scroll(names, lines, false));
    print_scroll("up front", scroll(names, lines, true));
  }

  fonts::AtlasPlan fixed;
  fixed.extra_texts = fixed_set_texts();
  std::size_t set = 0;
  for (const auto& [mode, plan] : {std::pair{"on demand", fonts::AtlasPlan{}}, std::pair{"fixed set", fixed}}) {
    if (start_set != 0 && ++set != start_set) continue;
    std::vector<double> bakes;
    std::vector<double> frames;
    Start last;
    for (std::size_t r = 0; r < reps; ++r) {
      last = start(plan);
      bakes.push_back(last.bake_ms);
      frames.push_back(last.first_frame_ms);
    }
    std::vector<double> warm(frames.begin() + 1, frames.end());
    std::printf("start  %-10s first bake %.0f ms, first frame %.0f ms (first pass); warm first frame median %.0f ms; "
                "atlas %dx%d, %zu glyphs\n",
                mode, bakes.front(), frames.front(), percentile(warm.empty() ? frames : warm, 0.5),
                last.atlas.texture_width, last.atlas.texture_height, last.atlas.glyphs);
  }
  return 0;
}
