// The AI voice window as a user meets it, on a VoxCPM pack whose worker is the tests'
// stand-in: the header starts the engine ahead of the first generation and stops it again,
// its two folder buttons hand the reference and output folders to the desktop's opener (a
// logging stand-in first on the PATH), and a recording dragged over an item's reference box
// from another program lights that box up before the drop fills it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/import/artwork_store.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kWindow = "AI Voice - Quillmar";

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void make_executable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

fs::path opener_log(const fs::path& home) { return home / "opener.log"; }

// AIEngine/voxcpm with an interpreter over the engine stubs, and an "xdg-open" that only
// writes down what it was given.
void prepare_home(const fs::path& home) {
  const fs::path pack = home / ".local/share/quillmar/AIEngine/voxcpm";
  write_text(pack / "manifest.json", "{}");
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    write_text(pack / "models/checkpoints" / name, "x");
  }
  const fs::path stubs = fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/core/ai_voice/python/stubs";
  const fs::path python = pack / "runtime/python/bin/python3";
  write_text(python, "#!/bin/sh\nunset PYTHONHOME\nexport PYTHONPATH=\"" + stubs.string() +
                         "\"\nexport PYTHONDONTWRITEBYTECODE=1\nexec /usr/bin/python3 \"$@\"\n");
  make_executable(python);
  write_text(home / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opener_log(home).string() + "'\n");
  make_executable(home / "bin/xdg-open");
}

JourneyOptions ai_voice_options(std::string name) {
  JourneyOptions options{.name = name, .library_assets = 0};
  options.prepare = prepare_home;
  const fs::path home = Journey::home_of(name);
  const fs::path worker = fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/core/ai_voice/fake_worker.py";
  options.env = {{"QUILLMAR_TEST_AIVOICE_WORKER", worker.string()},
                 {"QUILLMAR_FAKE_WORKER_WAV", "1"},
                 {"PATH", (home / "bin").string() + ":/usr/bin:/bin"},
                 // No session bus: the opener is asked, nothing else.
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
  return options;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void open_window(Journey& journey) {
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("voice").in_window("toolbar"));
  journey.wait_until("the AI voice window", [](const FrameDump& f) { return shows_window(f, kWindow); }, 10s);
}

TEST(AiVoiceJourney, TheHeaderStartsAndStopsTheEngineAndOpensTheTwoFolders) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey(ai_voice_options("ai-voice-header"));
  journey.start();
  open_window(journey);

  journey.click(Target("Start engine").in_window(std::string(kWindow)));
  journey.wait_for_text("The VoxCPM service is running.", 60s);
  journey.wait_for(Target("Stop engine").in_window(std::string(kWindow)));
  journey.screenshot("1-engine-running");

  journey.click(Target("Reference folder").in_window(std::string(kWindow)));
  journey.wait_for_text("Opened the reference recordings folder.");
  journey.click(Target("Output folder").in_window(std::string(kWindow)));
  journey.wait_for_text("Opened the generated speech folder.");
  const fs::path log = opener_log(journey.home());
  journey.poll_until("the opener to be handed both folders", [&] {
    const std::string opened = read_all(log);
    return opened.find("/AI REF\n") != std::string::npos && opened.find("/AIVoiceOutput\n") != std::string::npos;
  });

  journey.click(Target("Stop engine").in_window(std::string(kWindow)));
  journey.wait_for_text("The VoxCPM service was stopped.", 30s);
  journey.wait_for(Target("Start engine").in_window(std::string(kWindow)));
  journey.screenshot("2-engine-stopped");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// One pixel of a screenshot (RGBA), at a point of the window.
std::array<unsigned char, 4> pixel_at(const fs::path& png, ImVec2 at) {
  std::ifstream in(png, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto image = artwork_store::decode_artwork_image(bytes);
  if (!image) throw std::runtime_error("unreadable screenshot " + png.string() + ": " + image.error());
  const auto x = static_cast<std::size_t>(at.x), y = static_cast<std::size_t>(at.y);
  const std::size_t i = (y * static_cast<std::size_t>(image->width) + x) * 4;
  return {image->pixels[i], image->pixels[i + 1], image->pixels[i + 2], image->pixels[i + 3]};
}

// The first item's reference box: where its "Drop audio here" hint is drawn.
std::optional<Rect> reference_hint(const FrameDump& f) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with(kWindow) && t.text == "Drop audio here") return t.bounds;
  }
  return std::nullopt;
}

TEST(AiVoiceJourney, ARecordingDraggedOverTheReferenceBoxLightsItUpAndTheDropFillsIt) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  JourneyOptions options = ai_voice_options("ai-voice-drag");
  options.sounds = {{.path = "Takes/Door Line.wav", .channels = 1, .seconds = 2.0}};
  Journey journey(std::move(options));
  journey.start();
  open_window(journey);
  const FrameDump& before = journey.wait_until("the reference box", [](const FrameDump& f) {
    return reference_hint(f).has_value();
  });
  const ImVec2 at = reference_hint(before)->centre();
  // Inside the box, clear of its hint and icon: where the tint shows.
  const ImVec2 inside(at.x - 70, at.y);
  const auto resting = pixel_at(journey.screenshot("0-before-drag"), inside);

  journey.drop({journey.sounds_folder() / "Takes/Door Line.wav"}, at, [&] {
    // The window has answered the drag's position; a frame drawn after it shows the tint.
    journey.poll_until("the box under the drag tinted", [&] {
      return pixel_at(journey.screenshot("1-dragged-over"), inside) != resting;
    }, 10s);
  });
  journey.wait_until("the recording in the reference box", [&](const FrameDump& f) {
    return !reference_hint(f).has_value() && f.text_containing("Door Line") != nullptr;
  }, 30s);
  journey.screenshot("2-dropped");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Under a real window manager: the editor opened first, the AI voice window over it; the
// editor's toolbar button brings the editor in front, and the AI voice button brings that
// window back. Both are windows inside the main window, so their order is the frame's.
TEST(AiVoiceJourney, UnderAWindowManagerAToolbarButtonBringsItsOpenWindowInFront) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!Journey::window_manager_available()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
  JourneyOptions options = ai_voice_options("ai-voice-front");
  options.window_manager = true;
  Journey journey(std::move(options));
  journey.start();
  constexpr std::string_view kEditor = "Batch Metadata Editor";
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("editor-file").in_window("toolbar"));
  journey.wait_until("the editor window", [&](const FrameDump& f) { return shows_window(f, kEditor); }, 10s);
  open_window(journey);
  const auto in_front = [&](std::string_view front, std::string_view behind) {
    return [=](const FrameDump& f) {
      int a = -1, b = -1;
      for (std::size_t i = 0; i < f.windows.size(); ++i) {
        if (f.windows[i].name.starts_with(front)) a = static_cast<int>(i);
        if (f.windows[i].name.starts_with(behind)) b = static_cast<int>(i);
      }
      return a >= 0 && b >= 0 && a > b;
    };
  };
  journey.wait_until("the AI voice window over the editor", in_front(kWindow, kEditor));
  journey.screenshot("1-ai-voice-in-front");

  journey.click(Target::icon("editor-file").in_window("toolbar"));
  journey.wait_until("the editor brought in front", in_front(kEditor, kWindow), 10s);
  journey.screenshot("2-editor-in-front");
  journey.click(Target::icon("voice").in_window("toolbar"));
  journey.wait_until("the AI voice window brought back in front", in_front(kWindow, kEditor), 10s);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
