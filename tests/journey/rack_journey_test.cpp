// The plug-in rack panel in the real window, opened by its start-up switch over a catalogue
// scanned from the test bundles and a rack preset stored in the library: the preset loaded
// through the presets popup gives three slots, one is bypassed and one has its editor
// asked for; a crashing plug-in is told on the status line, in red, and its slot reads as
// failed; what a printing plug-in writes to its standard output never reaches the device
// (SDL's disk driver records it); a stereo sound through a mono plug-in sounds on both
// channels, its slot saying it runs once per channel; the player's render goes through the
// rack a preset loaded, and so does the rack's own Apply, each with the rack's two-second
// tail; the editor preview of a plug-in slow to start is heard whole, at the player's level;
// the live rack switched on with a sound loaded and a plug-in slow to start plays the sound
// whole, the plug-in joining it once ready; the helpers of a plug-in that hangs in its first
// block (a sound's, a render's) end with the window; a plug-in that writes to every descriptor
// it was handed reaches none of the window's files (SDL's disk output among them) and holds
// only its pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/riff_pcm.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"
#include "tests/support/wait.h"

namespace quillmar::testing::journey {
namespace {

const fs::path kBuildDir = QUILLMAR_JOURNEY_BUILD_DIR;

// The scene: the gain, the latency and the gain again in one preset "Three Slots".
void prepare_rack(const fs::path& home) {
  store_rack_preset(home, "Three Slots", {{"qm_gain.vst3"}, {"qm_latency.vst3"}, {"qm_gain.vst3"}});
}

// The scene of the error: a plug-in that crashes once it has processed a few blocks, alone
// in the preset "Crashing", and a long tone to play through it.
const ToneFile kTone{.path = "Tones/Long A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 60, .frequency = 441};

void prepare_crashing_rack(const fs::path& home) { store_rack_preset(home, "Crashing", {{"qm_crash.vst3"}}); }

// A plug-in that prints to standard output on every block, alone in the preset "Printing",
// and a tone of half full scale to play through it.
const ToneFile kPrintedTone{.path = "Tones/Printed A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 4,
                            .frequency = 441};

void prepare_printing_rack(const fs::path& home) { store_rack_preset(home, "Printing", {{"qm_print.vst3"}}); }

// The mono plug-in alone in the preset "Mono", and a stereo tone to play through it.
const ToneFile kStereoTone{.path = "Tones/Stereo A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 4,
                           .frequency = 441};

void prepare_mono_rack(const fs::path& home) { store_rack_preset(home, "Mono", {{"qm_mono.vst3"}}, true); }

// The slow-starting plug-in in the catalogue (no rack), and a stereo tone to preview through it.
const ToneFile kPreviewTone{.path = "Tones/Preview A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 2,
                            .frequency = 441};

void prepare_slow_catalogue(const fs::path& home) {
  const fs::path cache = home / ".local/share/quillmar/VstCache";
  fs::create_directories(cache);
  auto db = GlobalDb::open_at(cache / "vst_plugins.db");
  if (!db) throw JourneyError(db.error());
  catalogue_bundle(**db, kBuildDir / "test-plugins" / "qm_slow_start.vst3");
}

// A plug-in that hangs in its first block, alone in the preset "Hanging", and one that
// writes to every descriptor it was handed, alone in the preset "Scribbling".
void prepare_hanging_rack(const fs::path& home) { store_rack_preset(home, "Hanging", {{"qm_hang.vst3"}}); }
void prepare_scribbling_rack(const fs::path& home) { store_rack_preset(home, "Scribbling", {{"qm_scribble.vst3"}}); }

// Empty when the file cannot be read, as a /proc entry of a process that ended meanwhile
// (whose read fails with ESRCH, which the stream throws from its buffer).
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  try {
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The plug-in helpers alive of the window that runs in `home` (those running `command`, when
// given): processes of the helper program whose HOME is the journey's.
std::vector<pid_t> helpers_of(const fs::path& home, std::string_view command = {}) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string args = file_text(entry.path() / "cmdline");
    const std::string program = args.substr(0, args.find('\0'));
    if (!program.ends_with("quillmar-plugin-host")) continue;
    if (!command.empty() && args.find('\0' + std::string(command) + '\0') == std::string::npos) continue;
    if (file_text(entry.path() / "environ").find(std::string("HOME=") + home.string() + '\0') == std::string::npos) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Whether the process (not the journey's: the window's child) ends within the patience.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(testing::kPatience).count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

std::size_t sounding(const std::vector<float>& samples) {
  return static_cast<std::size_t>(std::ranges::count_if(samples, [](float x) { return std::fabs(x) > 0.05f; }));
}

// A text of the details column drawn in #D16262: the status line while the realtime rack
// reports an error.
bool shows_error_colour(const FrameDump& f) {
  return std::ranges::any_of(f.texts, [](const DrawnText& t) { return t.colour == IM_COL32(0xD1, 0x62, 0x62, 0xFF); });
}

// The items reading `label` in the details column, top to bottom.
std::vector<const DrawnItem*> column_items(const FrameDump& frame, std::string_view label) {
  std::vector<const DrawnItem*> out;
  for (const DrawnItem& item : frame.items) {
    if (item.label == label && item.window.starts_with("details")) out.push_back(&item);
  }
  std::ranges::stable_sort(out, {}, [](const DrawnItem* i) { return i->rect.min.y; });
  return out;
}

void click_nth(Journey& journey, std::string_view label, std::size_t nth) {
  const auto items = column_items(journey.frame(), label);
  if (items.size() <= nth) throw JourneyError("the rack shows " + std::to_string(items.size()) + " " + std::string(label));
  journey.click(Target::id(items[nth]->id).in_window("details"));
}

// The stored preset `name` loaded from the rack panel's preset list: its one slot shows.
void load_preset(Journey& journey, std::string_view name) { load_rack_preset(journey, name, "1/1"); }

// "Play on select" turned on in the audio settings, the settings closed again.
void play_on_select(Journey& journey) {
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target("Audio").in_window("Settings"));
  journey.click(Target("Play on select").in_window("Settings"));
  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
}

TEST(RackJourney, APresetsThreeSlotsOneBypassedAndOneInItsEditor) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "rack", .library_assets = 20, .prepare = prepare_rack,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  journey.wait_for_text("Effects Rack");
  journey.wait_for_text("0/0");

  journey.click(Target("Rack Presets").in_window("details"));
  journey.wait_for_text("Effects Rack Presets");
  journey.wait_for_text("Three Slots");
  journey.screenshot("presets-popup");
  journey.click("Load");
  journey.wait_for_text("Preset loaded");
  journey.wait_for_text("3/3");

  click_nth(journey, "Bypass", 1);
  journey.wait_for_text("2/3");
  click_nth(journey, "Edit", 0);
  const FrameDump& asked = journey.wait_until("the first slot's editor asked for", [](const FrameDump& f) {
    return f.text("Opening Plug-in") != nullptr || f.text("Plug-in editor open") != nullptr ||
           f.text_containing("Could not open the VST plug-in") != nullptr;
  });
  EXPECT_EQ(asked.text_containing("Could not open"), nullptr) << "the editor's helper started";
  journey.screenshot("three-slots");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(RackJourney, ASoundPlayedThroughACrashingPlugInTurnsTheStatusLineToTheErrorColour) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "rack-error", .library_assets = 5, .sounds = {kTone}, .import_sounds = true,
                   .prepare = prepare_crashing_rack, .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_preset(journey, "Crashing");
  EXPECT_FALSE(shows_error_colour(journey.frame()));

  play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Long A 441.wav"));
  journey.wait_until("the status line in the error colour", shows_error_colour, 30s);
  // The line says which plug-in stopped and why, and its slot reads as failed.
  journey.wait_until(
      "the failure told", [](const FrameDump& f) { return f.text_containing(" stopped; live processing is off: ") != nullptr; },
      10s);
  const FrameDump told = journey.frame();
  EXPECT_NE(told.text_containing("QM Crash stopped; live processing is off: the realtime VST helper failed to "), nullptr)
      << told.all_text();
  EXPECT_FALSE(column_items(told, "QM Crash (failed)").empty()) << told.all_text();
  journey.screenshot("status-line");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(RackJourney, WhatAPlugInPrintsNeverReachesTheMonitors) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-print", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-print", .library_assets = 5, .sounds = {kPrintedTone}, .import_sounds = true,
                   .prepare = prepare_printing_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_preset(journey, "Printing");

  play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Printed A 441.wav"));
  // Two seconds of the tone through the plug-in reach the device.
  journey.wait_until("the tone at the output", [&](const FrameDump&) { return sounding(recorded(output)) >= 2 * 48000 * 2; },
                     30s);
  journey.screenshot("playing");
  const std::vector<float> heard = recorded(output);
  const float loudest = std::ranges::max(heard, {}, [](float x) { return std::fabs(x); });
  EXPECT_LE(std::fabs(loudest), 0.51f) << "the tone is at half full scale";
  EXPECT_FALSE(shows_error_colour(journey.frame()));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A sound played, then rendered ("Apply"), through a plug-in that hangs in its first block:
// both its helpers (the sound's stream, the render's run) are paused there for good when the
// window is closed, and they end with the window.
TEST(RackJourney, AHungPlugInsHelpersEndWithTheWindow) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path log = Journey::beside_home("rack-hang", "plugin.log");
  fs::remove(log);
  Journey journey({.name = "rack-hang", .library_assets = 5, .sounds = {kTone}, .import_sounds = true,
                   .prepare = prepare_hanging_rack,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}, {"QM_TEST_PLUGIN_LOG", log.string()}}});
  journey.start();
  load_preset(journey, "Hanging");
  play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Long A 441.wav"));
  // The plug-in is inside its first block, and its stream helper waits there for good.
  const auto hangs = [&] {
    const std::string logged = file_text(log);
    std::size_t count = 0;
    for (std::size_t at = logged.find("hang\n"); at != std::string::npos; at = logged.find("hang\n", at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(testing::wait_until([&] { return hangs() >= 1; }));
  journey.click(Target("Apply").in_window("details"));
  journey.wait_for_text("Rendering…");
  // The render's helper is inside its first block too.
  ASSERT_TRUE(testing::wait_until([&] { return !helpers_of(journey.home(), "process-file").empty() && hangs() >= 2; }));
  const std::vector<pid_t> helpers = helpers_of(journey.home());
  ASSERT_GE(helpers.size(), 2u) << "the stream's and the render's helpers";
  journey.screenshot("hung");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  for (const pid_t helper : helpers) {
    const bool ended = ends(helper);
    EXPECT_TRUE(ended) << "the stream helper " << helper << " outlived the window";
    if (!ended) ::kill(helper, SIGKILL);
  }
  EXPECT_TRUE(helpers_of(journey.home()).empty());
}

// A sound played through a plug-in that writes its text to every descriptor from 3 up: what
// the window holds open (SDL's disk output, its logs, its library) is out of its reach, its
// helper holds only its standard streams and pipes, and the sound goes on through it.
TEST(RackJourney, APlugInThatWritesToEveryDescriptorReachesNoFileOfTheWindow) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-scribble", "output.raw");
  const fs::path log = Journey::beside_home("rack-scribble", "plugin.log");
  fs::remove(output);
  fs::remove(log);
  Journey journey({.name = "rack-scribble", .library_assets = 5, .sounds = {kPrintedTone}, .import_sounds = true,
                   .prepare = prepare_scribbling_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}, {"QM_TEST_PLUGIN_LOG", log.string()}}});
  journey.start();
  load_preset(journey, "Scribbling");
  play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Printed A 441.wav"));
  journey.wait_until("the tone at the output", [&](const FrameDump&) { return sounding(recorded(output)) >= 2 * 48000 * 2; },
                     30s);
  journey.screenshot("playing");
  // The helpers' descriptors seen from outside (the playing chain's, and the one the rack
  // keeps ready for the next sound), and as the plug-in listed them inside.
  const std::vector<pid_t> helpers = helpers_of(journey.home(), "stream");
  ASSERT_FALSE(helpers.empty());
  for (const pid_t helper : helpers) {
    std::error_code gone;  // a standby helper may be replaced meanwhile
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(helper) + "/fd", gone)) {
      const std::string number = entry.path().filename().string();
      const std::string target = fs::read_symlink(entry.path(), gone).string();
      if (number != "0" && number != "1" && number != "2" && !gone) {
        EXPECT_TRUE(target.starts_with("pipe:")) << "the helper holds " << number << " = " << target;
      }
    }
  }
  const std::string logged = file_text(log);
  ASSERT_NE(logged.find("fds "), std::string::npos) << logged;
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(file_text(output).find("QM Scribble"), std::string::npos) << "the plug-in wrote into the window's audio output";
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(journey.home(), ignored)) {
    if (!entry.is_regular_file(ignored)) continue;
    EXPECT_EQ(file_text(entry.path()).find("QM Scribble was here"), std::string::npos)
        << "the plug-in wrote into " << entry.path();
  }
}

// A stereo sound through a plug-in of one channel a bus: the slot says it runs once per
// channel, and both channels reach the device alike (the disk driver records them).
TEST(RackJourney, AStereoSoundThroughAMonoPlugInSoundsOnBothChannels) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-mono", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-mono", .library_assets = 5, .sounds = {kStereoTone}, .import_sounds = true,
                   .prepare = prepare_mono_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_preset(journey, "Mono");
  journey.wait_for_text("QM Mono (one per channel)");

  play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Stereo A 441.wav"));
  journey.wait_until("the tone at the output", [&](const FrameDump&) { return sounding(recorded(output)) >= 2 * 48000 * 2; },
                     30s);
  journey.screenshot("playing");
  const std::vector<float> heard = recorded(output);
  double left = 0.0, right = 0.0, apart = 0.0;
  for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
    left += double(heard[i]) * heard[i];
    right += double(heard[i + 1]) * heard[i + 1];
    apart = std::max(apart, double(std::fabs(heard[i] - heard[i + 1])));
  }
  const double frames = double(heard.size() / 2);
  EXPECT_GT(std::sqrt(left / frames), 0.05) << "the left channel sounds";
  EXPECT_NEAR(std::sqrt(right / frames), std::sqrt(left / frames), 1e-3) << "the right channel sounds as the left";
  EXPECT_LE(apart, 1e-4) << "the two channels are alike sample by sample";
  EXPECT_FALSE(shows_error_colour(journey.frame()));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The plug-in window's Preview, pressed at its place in the helper's own X window: the
// player's message line says the plug-in is starting while it loads, then the whole tone
// reaches the device at the player's level (its slider at 50 %), neither start nor end cut.
TEST(RackJourney, AnEditorPreviewOfASlowStartingPlugInIsHeardWholeAtThePlayersLevel) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-slow-preview", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-slow-preview", .library_assets = 5, .sounds = {kPreviewTone}, .import_sounds = true,
                   .prepare = prepare_slow_catalogue, .audio_driver = "disk", .disk_audio_file = output});
  journey.remember("app-settings", R"({"default_volume": 50, "autoplay": false})");
  journey.start();
  journey.click(list_row_target(journey.frame(), "Preview A 441.wav"));
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_for(Target("QM Slow Start").in_window("vst-picker"));
  journey.click(Target("QM Slow Start").in_window("vst-picker"));
  std::optional<std::pair<ImVec2, ImVec2>> editor;
  journey.wait_until(
      "the plug-in window", [&](const FrameDump&) { return (editor = journey.other_window("AudioSuite")).has_value(); },
      30s);
  journey.screenshot("editor-open", true);
  const std::size_t before = recorded(output).size() / 2;
  // Its Preview button sits at the left end of the bar along the window's lower edge.
  const auto [origin, size] = *editor;
  journey.screen_pointer_to(static_cast<int>(origin.x) + 34, static_cast<int>(origin.y + size.y) - 16);
  journey.screen_press();
  journey.screen_release();
  journey.wait_until(
      "the plug-in said to be starting",
      [](const FrameDump& f) { return f.text_containing("QM Slow Start: starting the plug-in") != nullptr; }, 10s);
  journey.screenshot("starting", true);
  const std::size_t whole = static_cast<std::size_t>(kPreviewTone.seconds * kPreviewTone.sample_rate);
  // Heard until a quarter second of silence follows the last audible frame.
  journey.wait_until(
      "the tone heard to its end",
      [&](const FrameDump&) {
        const auto heard = recorded(output);
        const Audible a = audible_from(heard, before);
        return a.span > 0 && heard.size() / 2 > a.first + a.span + 12000;
      },
      60s);
  journey.screenshot("previewed", true);
  const Audible heard = audible_from(recorded(output), before);
  EXPECT_GE(heard.span, whole - 512) << "the whole tone, its start not lost to the plug-in's start";
  EXPECT_LE(heard.span, whole + 512);
  // The player's slider at 50 % is a quarter of full scale (its law is the square).
  EXPECT_NEAR(heard.peak, 0.25f * static_cast<float>(kPreviewTone.amplitude), 0.01f) << "at the player's level";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The player's render button with the rack's preset loaded: the file it writes is the sound
// through the plug-in (twice as loud) with the rack's two-second tail after it.
TEST(RackJourney, ThePlayersRenderGoesThroughTheLoadedRack) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "rack-render", .library_assets = 0, .sounds = {kQuietTone}, .import_sounds = true,
                   .prepare = prepare_doubling_rack, .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  const fs::path renders = journey.home() / "Renders";
  journey.remember("app-settings", R"({"autoplay": true, "render_directory": ")" + renders.string() + R"("})");
  journey.start();
  load_preset(journey, "Doubled");
  journey.click(list_row_target(journey.frame(), "Quiet A 441.wav"));
  journey.wait_for(Target::icon("pause-alt").in_window("player"), 10s);
  journey.click(Target::icon("sound-mix").in_window("player"));
  journey.wait_until(
      "the render's notice", [](const FrameDump& f) { return f.text_containing("Render finished: ") != nullptr; }, 60s);
  journey.screenshot("rendered");
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(renders)) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  const fs::path rendered = written.front();
  EXPECT_NE(rendered.filename().string().find("Quiet A 441_render_"), std::string::npos) << rendered;
  auto audio = audio_convert::decode_to_f32_interleaved(rendered);
  ASSERT_TRUE(audio) << rendered << ": " << audio.error();
  EXPECT_EQ(audio->samples.size() / audio->channels, static_cast<std::size_t>(48000 + 2 * 48000))
      << "the second of sound and the rack's tail";
  float peak = 0.0f;
  for (float x : audio->samples) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, 0.5f, 0.02f) << "the quarter-scale tone doubled";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The slow-starting gain at twice unity alone in the preset "Slow Doubled", and a long quiet
// tone to play through it.
const ToneFile kLongQuiet{.path = "Tones/Long Quiet A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 6,
                          .frequency = 441, .amplitude = 0.25};

// The colour of the rack's Live switch label, which changes at a click (the switched-on text).
std::optional<ImU32> live_colour(const FrameDump& f) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("details") && t.text == "Live") return t.colour;
  }
  return std::nullopt;
}

// A click on the rack's Live switch, waited for until its label shows the change.
void toggle_live(Journey& journey, std::string_view what) {
  const auto look = live_colour(journey.frame());
  journey.click(Target("Live").in_window("details"));
  journey.wait_until(std::string(what), [&](const FrameDump& f) { return live_colour(f) != look; }, 10s);
}

void prepare_slow_doubling_rack(const fs::path& home) {
  store_rack_preset(home, "Slow Doubled", {{"qm_slow_start.vst3", "AAAAAAAA8D8="}});
}

// A sound loaded with the live rack off; the rack switched on, then Space: the sound is heard
// from its start to its end, none of it lost while the plug-in starts (it plays dry until
// then), and the plug-in joins it once ready (the end of the tone is doubled).
TEST(RackJourney, TheLiveRackSwitchedOnWithASoundLoadedPlaysItWholeAndThePlugInJoinsWhenReady) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-live-join", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-live-join", .library_assets = 0, .sounds = {kLongQuiet}, .import_sounds = true,
                   .prepare = prepare_slow_doubling_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.remember("app-settings", R"({"autoplay": false, "default_volume": 100})");
  journey.start();
  load_preset(journey, "Slow Doubled");
  toggle_live(journey, "the rack off");
  journey.click(list_row_target(journey.frame(), "Long Quiet A 441.wav"));
  journey.wait_until("the sound loaded", [](const FrameDump& f) { return player_time(f) == "00:00 / 00:06"; }, 10s);
  toggle_live(journey, "the rack on");
  const std::size_t before = recorded(output).size() / 2;
  journey.key("space");
  journey.wait_until("the sound playing", playing, 10s);
  journey.screenshot("playing");
  const std::size_t whole = static_cast<std::size_t>(kLongQuiet.seconds * kLongQuiet.sample_rate);
  journey.wait_until(
      "the tone heard to its end",
      [&](const FrameDump&) {
        const auto heard = recorded(output);
        const Audible a = audible_from(heard, before);
        return a.span > 0 && heard.size() / 2 > a.first + a.span + 12000;
      },
      60s);
  journey.screenshot("ended");
  const std::vector<float> heard = recorded(output);
  const Audible a = audible_from(heard, before);
  EXPECT_GE(a.span, whole - 2048) << "the whole tone, none of it lost while the plug-in started; "
                                  << trace_of_gaps(journey.home());
  // Its last half second through the plug-in: twice the tone's level.
  float end_peak = 0.0f;
  for (std::size_t i = (a.first + a.span - 24000) * 2; i < (a.first + a.span) * 2 && i < heard.size(); ++i) {
    end_peak = std::max(end_peak, std::fabs(heard[i]));
  }
  EXPECT_NEAR(end_peak, 2 * static_cast<float>(kLongQuiet.amplitude), 0.02f) << "the plug-in joined the sound";
  EXPECT_FALSE(shows_error_colour(journey.frame()));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Whether a plug-in host of this journey's window runs a stream through `bundle` (a live
// rack's standby has started it); other journeys' windows run the same bundle beside it.
bool stream_helper_running(const fs::path& home, const std::string& bundle) {
  for (const pid_t pid : helpers_of(home, "stream")) {
    if (file_text(fs::path("/proc") / std::to_string(pid) / "cmdline").find(bundle) != std::string::npos) return true;
  }
  return false;
}

// A sound loaded with the live rack off; the rack switched on, its plug-in (one that starts
// at once) ready, then Space: the device hears the tone through the plug-in (doubled) from
// its first sample, never dry first and then again through it, and only once.
TEST(RackJourney, TheLiveRackSwitchedOnWithAReadyPlugInPlaysTheLoadedSoundThroughItFromItsFirstSample) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-live-ready", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-live-ready", .library_assets = 0, .sounds = {kLongQuiet}, .import_sounds = true,
                   .prepare = prepare_doubling_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.remember("app-settings", R"({"autoplay": false, "default_volume": 100})");
  journey.start();
  load_preset(journey, "Doubled");
  toggle_live(journey, "the rack off");
  const std::string bundle = (fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "test-plugins" / "qm_gain.vst3").string();
  journey.poll_until("no helper while the rack is off", [&] { return !stream_helper_running(journey.home(), bundle); }, 20s);
  journey.click(list_row_target(journey.frame(), "Long Quiet A 441.wav"));
  journey.wait_until("the sound loaded", [](const FrameDump& f) { return player_time(f) == "00:00 / 00:06"; }, 10s);
  toggle_live(journey, "the rack on");
  journey.poll_until("the standby's helper", [&] { return stream_helper_running(journey.home(), bundle); }, 20s);
  const std::size_t before = recorded(output).size() / 2;
  journey.key("space");
  journey.wait_until("the sound playing", playing, 10s);
  journey.screenshot("playing");
  const std::size_t whole = static_cast<std::size_t>(kLongQuiet.seconds * kLongQuiet.sample_rate);
  journey.wait_until(
      "the tone heard to its end",
      [&](const FrameDump&) {
        const auto heard = recorded(output);
        const Audible a = audible_from(heard, before);
        return a.span > 0 && heard.size() / 2 > a.first + a.span + 12000;
      },
      60s);
  journey.screenshot("ended");
  const std::vector<float> heard = recorded(output);
  const Audible a = audible_from(heard, before);
  const float doubled = 2 * static_cast<float>(kLongQuiet.amplitude);
  // Its first 10 ms (four and a half periods of the tone) already through the plug-in.
  float start_peak = 0.0f;
  for (std::size_t i = a.first * 2; i < (a.first + 480) * 2 && i < heard.size(); ++i) {
    start_peak = std::max(start_peak, std::fabs(heard[i]));
  }
  EXPECT_NEAR(start_peak, doubled, 0.02f) << "the tone's start was heard dry";
  EXPECT_GE(a.span, whole - 2048) << "the whole tone; " << trace_of_gaps(journey.home());
  EXPECT_LE(a.span, whole + 64) << "part of the tone heard twice (dry, then through the plug-in), or a gap in it; "
                                << trace_of_gaps(journey.home());
  EXPECT_NEAR(a.peak, doubled, 0.02f);
  EXPECT_FALSE(shows_error_colour(journey.frame()));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Fifty plays of a one-second tone from its start, through the live rack and with the rack
// bypassed in turn (the rack changing between any two): the device hears each whole from its
// first frame, none of its first callbacks lost, at the level of the road it took.
TEST(RackJourney, FiftyPlaysThroughTheLiveRackOrBypassedAreEachHeardWhole) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("rack-fifty-plays", "output.raw");
  fs::remove(output);
  Journey journey({.name = "rack-fifty-plays", .library_assets = 0, .sounds = {kQuietTone}, .import_sounds = true,
                   .prepare = prepare_doubling_rack, .audio_driver = "disk", .disk_audio_file = output,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.remember("app-settings", R"({"autoplay": false, "default_volume": 100})");
  journey.start();
  load_preset(journey, "Doubled");
  journey.click(list_row_target(journey.frame(), "Quiet A 441.wav"));
  journey.wait_until("the sound loaded", [](const FrameDump& f) { return player_time(f) == "00:00 / 00:01"; }, 10s);
  GrowingRecording recording(output);
  const std::size_t before = recording.read().size() / 2;
  const std::size_t whole = static_cast<std::size_t>(kQuietTone.seconds * kQuietTone.sample_rate);
  constexpr std::size_t kPlays = 50;
  for (std::size_t play = 0; play < kPlays; ++play) play_through_the_rack(journey, play, recording, recording.frames());
  journey.screenshot("played");
  const auto runs = audible_runs(recording.read(), before);
  SCOPED_TRACE(trace_of_gaps(journey.home()));
  ASSERT_EQ(runs.size(), kPlays);
  for (std::size_t play = 0; play < kPlays; ++play) {
    SCOPED_TRACE(::testing::Message() << "play " << play + 1 << (bypassed_play(play) ? ", bypassed" : ", live"));
    // The tone begins and ends at a zero crossing: its first and last frames are quiet.
    EXPECT_NEAR(static_cast<double>(runs[play].span), static_cast<double>(whole), 4.0) << "frames heard";
    const float level = (bypassed_play(play) ? 1.0f : 2.0f) * static_cast<float>(kQuietTone.amplitude);
    EXPECT_NEAR(runs[play].peak, level, 0.02f);
  }
  EXPECT_FALSE(shows_error_colour(journey.frame()));
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The rack panel's Apply on the selected sound: the file it writes is the sound through the
// plug-in (twice as loud) with the rack's two-second tail after it, as the player's render.
TEST(RackJourney, TheRacksApplyRendersTheSelectedSoundWithTheRacksTail) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "rack-apply", .library_assets = 0, .sounds = {kQuietTone}, .import_sounds = true,
                   .prepare = prepare_doubling_rack, .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.remember("app-settings", R"({"autoplay": false})");
  journey.start();
  load_preset(journey, "Doubled");
  journey.click(list_row_target(journey.frame(), "Quiet A 441.wav"));
  journey.click(Target("Apply").in_window("details"));
  const FrameDump& rendered = journey.wait_until(
      "the rack's render", [](const FrameDump& f) { return f.text_containing("Rendered as 24-bit") != nullptr; },
      60s);
  journey.screenshot("rendered");
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(journey.home())) {
    if (entry.is_regular_file() && entry.path().filename().string().find(" Mod_dsp") != std::string::npos) {
      written.push_back(entry.path());
    }
  }
  ASSERT_EQ(written.size(), 1u);
  // What the notice said of it.
  const auto format = audio_convert::parse_riff_pcm_info(written.front());
  ASSERT_TRUE(format) << format.error();
  EXPECT_EQ(format->bits_per_sample, 24);
  EXPECT_FALSE(format->is_float);
  // The line names the file whole, wrapped at the panel's size, never shrunk under the list's.
  const DrawnText* line = rendered.text_containing("Rendered as 24-bit");
  EXPECT_GE(line->size, list_header_size(rendered)) << line->text;
  auto bare = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  std::string said;
  for (const DrawnText& t : rendered.texts) {
    if (t.window.starts_with("details") && t.bounds.min.y >= line->bounds.min.y) said += t.text;
  }
  EXPECT_NE(bare(said).find(bare(written.front().filename().string())), std::string::npos) << said;
  auto audio = audio_convert::decode_to_f32_interleaved(written.front());
  ASSERT_TRUE(audio) << written.front() << ": " << audio.error();
  EXPECT_EQ(audio->samples.size() / audio->channels, static_cast<std::size_t>(48000 + 2 * 48000))
      << "the second of sound and the rack's tail";
  float peak = 0.0f;
  for (float x : audio->samples) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, 0.5f, 0.02f) << "the quarter-scale tone doubled";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
