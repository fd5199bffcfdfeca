// The window under a real window manager (openbox), as a desktop runs it: minimised while a
// sound plays and restored, made as small as it allows, maximised; and a window manager that
// starts, and starts again, under a window already open. The window lives through each, goes
// on playing while minimised without drawing, and draws its panels again at its new size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/app/window_shell.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// The disk driver's output: 32-bit float stereo frames at the device's pace, silence too.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

std::uintmax_t output_bytes(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Whether the output after `from` holds a tone (not silence) over at least `frames` frames.
bool sounding_after(const fs::path& file, std::uintmax_t from, std::size_t frames) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < frames * kFrameBytes) return false;
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  std::size_t loud = 0;
  for (const float s : samples) loud += std::fabs(s) > 0.05f ? 1 : 0;
  return loud > samples.size() / 4;
}

// A frame newer than `after`, drawn at the window's size on the X server, with the list
// and the player where the layout puts them.
const FrameDump& wait_for_panels_at_size(Journey& journey, std::uint64_t after, const std::string& what) {
  const ImVec2 size = journey.window_size();
  return journey.wait_until(what + " drawn at " + std::to_string(static_cast<int>(size.x)) + "x" +
                                std::to_string(static_cast<int>(size.y)),
                            [&](const FrameDump& f) {
                              return f.frame > after && f.size.x == size.x && f.size.y == size.y &&
                                     shows_window(f, "list") && shows_window(f, "player");
                            });
}

// Where the screen does not show the window's panels as `frame` lays them out: each corner
// of each panel (a little inside it) is some colour of the window's own, never the black
// the X server fills a window with that was not drawn to. A picture left at the window's
// old size after a resize leaves the far corners black.
std::vector<std::string> panels_missing_on_screen(const ScreenPicture& shown, const FrameDump& frame) {
  std::vector<std::string> missing;
  constexpr float kInset = 10.0f;
  for (const ShownWindow& window : frame.windows) {
    if (!window.name.starts_with("list") && !window.name.starts_with("player")) continue;
    const Rect& r = window.rect;
    for (const ImVec2 corner : {ImVec2(r.min.x + kInset, r.min.y + kInset), ImVec2(r.max.x - kInset, r.min.y + kInset),
                                ImVec2(r.min.x + kInset, r.max.y - kInset), ImVec2(r.max.x - kInset, r.max.y - kInset)}) {
      const int x = static_cast<int>(corner.x), y = static_cast<int>(corner.y);
      const bool off = x < 0 || y < 0 || x >= shown.width || y >= shown.height;
      if (off || shown.at(x, y) == std::array<unsigned char, 3>{0, 0, 0}) {
        missing.push_back(window.name + " at " + std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
  return missing;
}

const ToneFile kLong{.path = "Long hum 441.wav", .sample_rate = 44100, .channels = 2, .seconds = 40, .frequency = 441};

TEST(WindowManagerJourney, MinimisedWhilePlayingRestoredMadeSmallestAndMaximised) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!Journey::window_manager_available()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
  const fs::path output = Journey::beside_home("window-manager", "output.raw");
  fs::remove(output);
  Journey journey({.name = "window-manager", .library_assets = 0, .sounds = {kLong}, .import_sounds = true,
                   .audio_driver = "disk", .disk_audio_file = output, .window_manager = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Long hum 441.wav"); });
  // "Play on select" in the audio settings, then a click on the row.
  journey.click(kSettingsButton);
  journey.click(Target("Audio").in_window("Settings"));
  journey.click(Target("Play on select").in_window("Settings"));
  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
  journey.click(list_row_target(journey.frame(), "Long hum 441.wav"));
  journey.wait_until("the sound playing", playing, 10s);
  journey.screenshot("playing");

  journey.minimise();
  journey.screenshot("minimised", true);
  // A second of the tone reaches the output while the window is minimised; over the second
  // after that the window draws nothing.
  std::uintmax_t at = output_bytes(output);
  journey.poll_until("the sound playing on while minimised",
                     [&] { return sounding_after(output, at, 44100); });
  (void)journey.try_wait_until([](const FrameDump&) { return false; }, 1ms);
  const std::uint64_t settled = journey.frame().frame;
  at = output_bytes(output);
  journey.poll_until("another second of the sound while minimised", [&] { return sounding_after(output, at, 44100); });
  EXPECT_EQ(journey.try_wait_until([&](const FrameDump& f) { return f.frame > settled; }, 1ms), nullptr)
      << "the minimised window drew frames";
  EXPECT_TRUE(journey.window_running());

  journey.restore();
  const FrameDump& restored = wait_for_panels_at_size(journey, settled, "the restored window");
  EXPECT_TRUE(playing(restored)) << "the sound still plays";
  // The window manager maps the window again around the frame above; the screen must show
  // the panels once the window has drawn for it.
  journey.poll_until("the restored window's panels on the screen",
                     [&] { return panels_missing_on_screen(journey.picture(), restored).empty(); });
  journey.screenshot("restored");

  // The window manager holds the window to the minimum size it has.
  journey.resize(200, 120);
  EXPECT_EQ(journey.window_size().x, static_cast<float>(app::WINDOW_MIN_WIDTH));
  EXPECT_EQ(journey.window_size().y, static_cast<float>(app::WINDOW_MIN_HEIGHT));
  const FrameDump& smallest = wait_for_panels_at_size(journey, restored.frame, "the smallest window");
  EXPECT_TRUE(list_shows(smallest, "Long hum 441.wav"));
  EXPECT_EQ(panels_missing_on_screen(journey.picture(), smallest), std::vector<std::string>{})
      << "the screen does not show the smallest window's panels";
  journey.screenshot("smallest");

  journey.maximise();
  const FrameDump& maximised = wait_for_panels_at_size(journey, smallest.frame, "the maximised window");
  EXPECT_GT(maximised.size.x, 1500.0f);
  EXPECT_TRUE(list_shows(maximised, "Long hum 441.wav"));
  EXPECT_EQ(panels_missing_on_screen(journey.picture(), maximised), std::vector<std::string>{})
      << "the screen does not show the maximised window's panels";
  journey.screenshot("maximised");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(WindowManagerJourney, AWindowManagerStartedAndReplacedUnderTheOpenWindow) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!Journey::window_manager_available()) GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
  // A fresh home: the window makes its own empty library.
  Journey journey({.name = "window-manager-start", .library_assets = 0, .window_manager = false});
  journey.start();
  const FrameDump& first = wait_for_panels_at_size(journey, 0, "the window without a window manager");
  journey.screenshot("without");

  journey.start_window_manager();
  EXPECT_TRUE(journey.window_running());
  const FrameDump& framed = wait_for_panels_at_size(journey, first.frame, "the window framed by openbox");
  journey.screenshot("framed");
  journey.screenshot("framed-screen", true);

  journey.replace_window_manager();
  EXPECT_TRUE(journey.window_running());
  const FrameDump& again = wait_for_panels_at_size(journey, framed.frame, "the window framed by the new openbox");
  EXPECT_NE(again.text("Import Folders…"), nullptr) << "the empty list's button";
  journey.screenshot("replaced");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
