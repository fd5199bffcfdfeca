// Scrolling 100,000 sounds without artwork, headless (a Dear ImGui context with its default
// font and no renderer), through the window's own code: each frame runs the pictures' step
// (app::pump_list_pictures: the default cover's upload and the settings it follows) and the
// list panel (app::draw_results_list), in the grid and in the list with its Artwork column,
// first with the built-in default cover and then with the user's own default image (a
// 1200 x 700 PNG, cropped). A last pass changes the default image every 60 frames while the
// list scrolls, as the settings window does when the user picks one.
//
// Per pass: each frame's CPU time on the drawing thread (pump, NewFrame to Render; the draw
// lists built, not rasterised; goal p95 <= 4 ms), and the default-cover decodes counted by
// the thread they ran on (goal: none on the drawing thread) with the textures uploaded. The
// rows' waveform strips are drawn from a ready 1,000-value envelope (the heaviest case).
//
//   build/bench/default_cover_scroll_bench [--rows=100000] [--frames=3000] [--lines=12] [--busy=N] 2>/dev/null
#include <imgui.h>
#include <stb/stb_image_write.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "bench/busy_threads.h"
#include "gui/app/app_state.h"
#include "gui/app/default_artwork.h"
#include "gui/app/list_pictures.h"
#include "gui/app/results_list.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/request.h"
#include "gui/style/style_registry.h"
#include "platform/audio_output.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "default_cover_scroll_bench: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::exit(1);
}

// Decodes of the default cover, by the thread they ran on.
struct DecodeCount {
  std::thread::id gui = std::this_thread::get_id();
  std::atomic<std::size_t> on_gui{0};
  std::atomic<std::size_t> on_worker{0};
};

// Sounds as the list holds them, none with artwork.
std::vector<db::AssetRowDto> synthetic_rows(std::size_t count) {
  std::mt19937_64 rng(82);
  std::vector<db::AssetRowDto> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    db::AssetRowDto& row = rows[i];
    const auto type = std::string(bench::pick(rng, bench::kFiletypes));
    row.id = fmt::format("id-{}", i);
    row.filename = fmt::format("{} {} {:06}.{}", bench::pick(rng, bench::kAdjectives), bench::pick(rng, bench::kPlaces), i,
                               bench::extension_of(type));
    row.path = fmt::format("/sounds/{}/{}", i % 97, row.filename);
    row.audio_filetype = type;
    row.duration = fmt::format("00:00:{:02}.500", 1 + i % 59);
    row.sample_rate = bench::pick(rng, bench::kSampleRates);
    row.channels = 2;
    row.library = std::string(bench::pick(rng, bench::kLibraries));
    row.description = fmt::format("{} sound {}", bench::pick(rng, bench::kAdjectives), bench::pick(rng, bench::kPlaces));
    row.parse_status = "ok";
  }
  return rows;
}

// A 1200 x 700 picture: a sky, a ground and a sun.
fs::path write_picture(const fs::path& path) {
  constexpr int kWidth = 1200, kHeight = 700;
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[static_cast<std::size_t>((y * kWidth + x) * 3)];
      const bool sun = (x - 480) * (x - 480) + (y - 300) * (y - 300) < 110 * 110;
      p[0] = static_cast<unsigned char>(sun ? 250 : 60 + y / 5);
      p[1] = static_cast<unsigned char>(sun ? 200 : 110 + y / 10);
      p[2] = static_cast<unsigned char>(sun ? 90 : 190 - y / 8);
    }
  }
  if (stbi_write_png(path.c_str(), kWidth, kHeight, 3, pixels.data(), kWidth * 3) == 0) fail("picture", path.string());
  return path;
}

void draw_frame(app::QuillmarApp& app, float wheel) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = ImVec2(700, 400);
  io.MouseWheel = wheel;
  app::pump_list_pictures(app);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  requests::RequestQueue queue;
  app::draw_results_list(app, queue);
  ImGui::End();
  ImGui::Render();
}

void set_default_artwork(app::QuillmarApp& app, const std::string& path, float x) {
  auto& art = app.inspector.default_artwork;
  art.default_artwork_image_path = path;
  art.default_artwork_crop_x = x;
  art.default_artwork_crop_y = 50.0f;
  art.default_artwork_crop_scale = 100.0f;
  app::forget_artwork_image_bytes(app);
}

struct Pass {
  std::string name;
  bool grid = false;
  bool custom = false;
  bool changing = false;  // the default image changes every 60 frames
};

void run_pass(app::QuillmarApp& app, const Pass& pass, const std::string& picture, DecodeCount& decodes,
              const std::atomic<std::size_t>& uploads, std::size_t frames, std::size_t lines, std::size_t busy_threads) {
  const std::size_t gui_before = decodes.on_gui.load(), worker_before = decodes.on_worker.load();
  const std::size_t uploads_before = uploads.load();
  app.settings.settings.list_layout = pass.grid ? "grid" : "list";
  set_default_artwork(app, pass.custom ? picture : std::string(), 40.0f);
  app.list.scroll_offset = 0.0f;
  // The first frames ask for the cover and take the worker's answer (untimed).
  for (int i = 0; i < 200; ++i) {
    draw_frame(app, 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bench::BusyThreads busy(busy_threads);
  std::vector<double> cpu;
  std::vector<double> change_to_shown;  // ms from a new default image to its texture
  std::optional<std::chrono::steady_clock::time_point> changed_at;
  std::size_t uploads_at_change = 0;
  float held = -1.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    if (pass.changing && f % 60 == 0) {
      const bool own = (f / 60) % 2 == 0;
      set_default_artwork(app, own ? picture : std::string(), static_cast<float>(f % 100));
      changed_at = std::chrono::steady_clock::now();
      uploads_at_change = uploads.load();
    }
    const double before = quillmar::bench::thread_cpu_ms();
    draw_frame(app, -static_cast<float>(lines));
    cpu.push_back(quillmar::bench::thread_cpu_ms() - before);
    if (changed_at && uploads.load() > uploads_at_change) {
      change_to_shown.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *changed_at).count());
      changed_at.reset();
    }
    if (app.list.scroll_offset == held) app.list.scroll_offset = 0.0f;  // at the end: from the top again
    held = app.list.scroll_offset;
  }
  const auto p = bench::percentiles(cpu);
  const double worst = *std::max_element(cpu.begin(), cpu.end());
  std::printf("%-28s %zu busy: %zu frames, %zu lines a frame; frame CPU p50 %.3f ms, p95 %.3f ms, max %.3f ms "
              "(goal p95 <= 4 ms: %s); default-cover decodes on the drawing thread %zu (goal 0: %s), on the worker "
              "%zu; textures uploaded %zu\n",
              pass.name.c_str(), busy_threads, frames, lines, p.p50, p.p95, worst, p.p95 <= 4.0 ? "met" : "MISSED",
              decodes.on_gui.load() - gui_before, decodes.on_gui.load() == gui_before ? "met" : "MISSED",
              decodes.on_worker.load() - worker_before, uploads.load() - uploads_before);
  if (!change_to_shown.empty()) {
    const auto shown = bench::percentiles(change_to_shown);
    std::printf("%-28s %zu changes of the default image: shown in the rows after p50 %.1f ms, p95 %.1f ms\n", "",
                change_to_shown.size(), shown.p50, shown.p95);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t row_count = bench::numeric_option(argc, argv, "--rows", 100'000);
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 3000);
  const std::size_t lines = bench::numeric_option(argc, argv, "--lines", 12);
  const std::size_t busy_threads = bench::numeric_option(argc, argv, "--busy", 0);

  bench::ScratchDir scratch("quillmar-default-cover-bench");
  bench::point_home_into(scratch.path());
  fs::create_directories(scratch.path() / "home");
  const std::string picture = write_picture(scratch.path() / "own-cover.png").string();

  (void)bench::start_headless_imgui(false);

  DecodeCount decodes;
  std::atomic<std::size_t> uploads{0};
  {
    app::QuillmarApp app;
    backend::BackendOptions options;
    options.playback.host = std::make_shared<platform::FakeAudioHost>();
    options.spawn_disk_keepalive = [](auto, auto) {};
    auto made = backend::Backend::create(std::move(options));
    if (!made) fail("backend", made.error());
    app.backend = std::move(*made);
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    app.tabs.tab_titles = {"全部素材"};

    // The window's textures are counted, not made.
    app::CoverTextureHooks hooks;
    hooks.upload = [&uploads](const list_engine::CoverImage&, const std::string&) {
      return static_cast<list_engine::TextureHandle>(++uploads);
    };
    hooks.release = [](list_engine::TextureHandle) {};
    app::start_list_pictures(app, hooks);
    // The same default cover, its decoder counted by thread.
    list_engine::DefaultCoverServices services;
    services.decode = [&decodes](std::span<const unsigned char> image, float x, float y, float zoom, std::uint32_t side) {
      (std::this_thread::get_id() == decodes.gui ? decodes.on_gui : decodes.on_worker)++;
      return backend::decode_default_cover(image, x, y, zoom, side);
    };
    services.upload = hooks.upload;
    services.release = hooks.release;
    app.list_pictures.default_covers = std::make_unique<list_engine::BuiltInListArtworkCache>(std::move(services));
    static const std::vector<float> envelope = [] {
      std::vector<float> e(1000);
      for (std::size_t i = 0; i < e.size(); ++i) e[i] = 0.2f + 0.7f * static_cast<float>((i * 37) % 100) / 100.0f;
      return e;
    }();
    app.results.pictures.waveform = [](const std::string&) {
      return asset_list::ListWaveformEntry{asset_list::ListWaveformEntry::Kind::ready, envelope};
    };
    app.results.pictures.prefetch = [](const std::string&) {};

    app.list.rows = synthetic_rows(row_count);
    app.list.rows_loaded = app.list.rows.size();
    app.list.has_more_pages = false;
    std::printf("%zu sounds without artwork loaded; own default image %s (1200 x 700)\n", app.list.rows.size(),
                picture.c_str());
    const std::vector<Pass> passes = {
        {"grid, built-in cover", true, false, false},
        {"grid, own default image", true, true, false},
        {"list, built-in cover", false, false, false},
        {"list, own default image", false, true, false},
        {"list, image changed /60 fr", false, true, true},
    };
    for (const Pass& pass : passes) run_pass(app, pass, picture, decodes, uploads, frames, lines, busy_threads);
  }
  ImGui::DestroyContext();
  for (int i = 0; i < 10'000 && backend::live_worker_count() > 0; ++i) usleep(1000);
  return 0;
}
