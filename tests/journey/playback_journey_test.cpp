// Sounds auditioned the way a user auditions them: "Play on select" switched on in the audio
// settings, then a click on a row. What reaches the output is read back from SDL's `disk`
// audio driver, which writes every sample it is given to a file: the row's tone, whole and at
// its pitch, then a second sound at another sample rate; a FLAC whose comment block holds a
// million comments plays and draws as any other. A sound paused in the player asks
// the window for no frames. A window closed with a sound paused ends cleanly, time after
// time, on SDL's `pulseaudio` driver into a PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/audio_tools.h"
#include "tests/support/flac_comments.h"
#include "tests/support/wait.h"

namespace quillmar::testing::journey {
namespace {

// The output device opens as 32-bit float stereo; the driver writes its frames one after
// another, silence included, at the device's pace.
constexpr int kDeviceChannels = 2;

// A stretch of output between silences: where it starts, how long it is, how many cycles of
// a tone it holds (upward zero crossings of the left channel) and its peaks.
struct Burst {
  std::size_t first = 0;
  std::size_t frames = 0;
  int cycles = 0;
  float left_peak = 0;
  float right_peak = 0;
};

std::vector<float> output_samples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The bursts of the output, each followed by at least a tenth of a second of silence (so a
// sound still playing is not one yet). The driver goes on writing silence for a while after
// a sound has ended.
std::vector<Burst> finished_bursts(const std::vector<float>& samples) {
  constexpr float kSilent = 1e-4f;
  constexpr std::size_t kGap = 4800;
  const std::size_t frames = samples.size() / kDeviceChannels;
  auto loud = [&](std::size_t f) {
    return std::fabs(samples[f * kDeviceChannels]) > kSilent || std::fabs(samples[f * kDeviceChannels + 1]) > kSilent;
  };
  std::vector<Burst> out;
  std::size_t f = 0;
  while (f < frames) {
    if (!loud(f)) {
      ++f;
      continue;
    }
    Burst b;
    b.first = f;
    std::size_t last = f;
    while (f < frames && f - last < kGap) {
      if (loud(f)) last = f;
      ++f;
    }
    if (f - last < kGap) break;  // still sounding at the end of the file
    b.frames = last - b.first + 1;
    for (std::size_t i = b.first; i <= last; ++i) {
      const float l = samples[i * kDeviceChannels];
      const float r = samples[i * kDeviceChannels + 1];
      b.left_peak = std::max(b.left_peak, std::fabs(l));
      b.right_peak = std::max(b.right_peak, std::fabs(r));
      if (i > b.first && samples[(i - 1) * kDeviceChannels] < 0 && l >= 0) ++b.cycles;
    }
    out.push_back(b);
  }
  return out;
}

std::size_t heard_bursts(const fs::path& output) { return finished_bursts(output_samples(output)).size(); }

// Waits until the output holds a finished burst after the `before` ones and returns the first
// of them. The file is read, not the frames: the window draws nothing once a sound has ended,
// and the driver writes the sound's end, and the silence after it, later still.
Burst next_burst(const fs::path& output, std::size_t before) {
  std::vector<Burst> bursts;
  testing::wait_until([&] {
    bursts = finished_bursts(output_samples(output));
    return bursts.size() > before;
  });
  if (bursts.size() <= before) throw JourneyError("the output holds no new sound");
  return bursts[before];
}

const ToneFile kLow{.path = "Tones/Low A 441.wav", .sample_rate = 44100, .channels = 2, .seconds = 3, .frequency = 441};
const ToneFile kHigh{.path = "Tones/High B 480.wav", .sample_rate = 48000, .channels = 1, .seconds = 3, .frequency = 480};

// The tone whole: its cycles, at a device rate the burst's length gives, on both channels.
void expect_tone(const Burst& burst, const ToneFile& tone) {
  const double cycles = tone.frequency * tone.seconds;
  EXPECT_NEAR(burst.cycles, cycles, 3) << tone.path;
  const double rate = static_cast<double>(burst.frames) / tone.seconds;
  EXPECT_TRUE(std::fabs(rate - 44100) < 441 || std::fabs(rate - 48000) < 480)
      << tone.path << " lasted " << burst.frames << " frames";
  EXPECT_GT(burst.left_peak, 0.05f) << tone.path;
  EXPECT_GT(burst.right_peak, 0.05f) << tone.path;
}

void switch_on_play_on_select(Journey& journey) {
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target("Audio").in_window("Settings"));
  journey.click(Target("Play on select").in_window("Settings"));
  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
}

TEST(PlaybackJourney, AClickOnARowPlaysItsSoundAndShowsItsWaveformAndSoDoesASoundAtAnotherRate) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("playback", "output.raw");
  fs::remove(output);
  Journey journey({.name = "playback", .library_assets = 0, .sounds = {kLow, kHigh}, .import_sounds = true,
                   .audio_driver = "disk", .disk_audio_file = output});
  journey.start();
  journey.wait_until("both rows", [](const FrameDump& f) {
    return list_shows(f, "Low A 441.wav") && list_shows(f, "High B 480.wav");
  });
  EXPECT_EQ(waveform_bars(journey.frame()), 0);
  switch_on_play_on_select(journey);

  std::size_t heard = heard_bursts(output);
  for (const ToneFile& tone : {kLow, kHigh}) {
    const std::string name = tone.path.filename().string();
    journey.click(list_row_target(journey.frame(), name));
    journey.wait_until(name + " playing", playing, 10s);
    journey.wait_until(name + "'s waveform", [](const FrameDump& f) { return waveform_bars(f) >= 200; }, 10s);
    journey.screenshot(std::to_string(tone.sample_rate) + "-playing");
    const Burst burst = next_burst(output, heard);
    heard = heard_bursts(output);
    expect_tone(burst, tone);
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A FLAC whose comment block holds a million comments (11 MB), made in the scene from a
// FLAC ffmpeg encodes: imported, clicked, it plays whole and its waveform draws.
TEST(PlaybackJourney, AFlacWithAMillionCommentsPlaysAndShowsItsWaveform) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("playback-comments", "output.raw");
  fs::remove(output);
  const ToneFile tone{.path = "Tones/Commented A 441.flac", .sample_rate = 48000, .channels = 2, .seconds = 3,
                      .frequency = 441};
  const auto write_flooded = [&](const fs::path& home) {
    const fs::path target = home / "Sounds" / tone.path;
    const fs::path plain = home / "plain.flac";
    fs::create_directories(target.parent_path());
    auto encoded = run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "aevalsrc=0.5*sin(2*PI*441*t):s=48000:d=3", "-ac", "2", "-c:a", "flac",
                                       plain.string()});
    if (!encoded || encoded->exit_code != 0) throw JourneyError("ffmpeg could not make the FLAC");
    std::ifstream in(plain, std::ios::binary);
    const std::string flac((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(target, std::ios::binary);
    out << flac_with_comment_block(flac, comment_block_body(flood_comments(1'000'000), 1'000'000));
    fs::remove(plain);
  };
  // A plain tone beside it, for the import's sake (a journey imports the sounds it writes).
  Journey journey({.name = "playback-comments", .library_assets = 0, .sounds = {kLow}, .import_sounds = true,
                   .prepare = write_flooded, .audio_driver = "disk", .disk_audio_file = output});
  journey.start();
  const std::string name = tone.path.filename().string();
  journey.wait_until("its row", [&](const FrameDump& f) { return list_shows(f, name); });
  switch_on_play_on_select(journey);
  journey.click(list_row_target(journey.frame(), name));
  journey.wait_until(name + " playing", playing, 10s);
  journey.wait_until(name + "'s waveform", [](const FrameDump& f) { return waveform_bars(f) >= 200; }, 10s);
  journey.screenshot("playing");
  expect_tone(next_burst(output, 0), tone);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(PlaybackJourney, APausedSoundCostsNoFrames) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "paused", .library_assets = 0, .sounds = {kLow}, .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Low A 441.wav"); });
  switch_on_play_on_select(journey);
  journey.click(list_row_target(journey.frame(), "Low A 441.wav"));
  journey.wait_until("the sound playing", playing, 10s);
  journey.click(Target::icon("pause-alt").in_window("player"));
  const std::uint64_t paused = journey.wait_until("the sound paused", [](const FrameDump& f) { return !playing(f); }, 10s).frame;
  // The meter's bars fall for a moment after the pause, a frame every 50 ms.
  const std::uint64_t fallen = journey.wait_until("the meter's bars fallen", meter_at_rest, 10s).frame;
  journey.screenshot("paused");
  // Below its floor's 2 points a bar still falls for about eight of those frames (to a
  // thousandth of full scale); twelve leave room. After the last one nothing moves: the
  // window has no tick of its own, and 10 s without a frame is two hundred of the player's
  // repaint periods and ten of the slowest one the window has.
  constexpr std::uint64_t kFallTail = 12;
  std::uint64_t last = fallen;
  while (journey.try_wait_until([&](const FrameDump& f) { return f.frame > last; }, 10s) != nullptr) {
    last = journey.frame().frame;
    ASSERT_LE(last - fallen, kFallTail) << "the window draws on with the sound paused (paused at frame " << paused
                                        << ", the meter fallen at frame " << fallen << ")";
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A sound played to its end, then Space: the window plays it again from its start, whole,
// and once it has ended again the window draws nothing more (no playback left animating);
// at 1.00x and again at 1.90x.
TEST(PlaybackJourney, SpaceAfterASoundHasEndedPlaysItAgainFromItsStartAndTheWindowGoesIdle) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path output = Journey::beside_home("space-after-end", "output.raw");
  fs::remove(output);
  const ToneFile tone{.path = "Tones/Short A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 1, .frequency = 441};
  Journey journey({.name = "space-after-end", .library_assets = 0, .sounds = {tone}, .import_sounds = true,
                   .audio_driver = "disk", .disk_audio_file = output});
  journey.remember("app-settings", R"({"autoplay": true})");
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Short A 441.wav"); });
  journey.click(list_row_target(journey.frame(), "Short A 441.wav"));
  journey.wait_until("the sound playing", playing, 10s);
  expect_tone(next_burst(output, 0), tone);
  journey.wait_until("the sound ended", [](const FrameDump& f) { return !playing(f) && player_time(f) == "00:01 / 00:01"; },
                     10s);
  journey.screenshot("1-ended");

  struct Pace {
    const char* speed;
    float shift_points;  // the Shift drag on the speed slider that sets it
  };
  const Pace paces[] = {{"1.00x", 0}, {"1.90x", 90}};
  std::size_t heard = 1;
  for (const Pace& pace : paces) {
    SCOPED_TRACE(pace.speed);
    const std::string step = std::string(pace.speed).substr(0, 4);
    if (pace.shift_points != 0) {
      const DrawnItem* slider = speed_slider(journey.frame()).item_on(journey.frame());
      ASSERT_NE(slider, nullptr);
      const ImVec2 from = slider->rect.centre();
      journey.hold(kShift);
      journey.press(from);
      journey.move(ImVec2(from.x + pace.shift_points, from.y));
      journey.release(ImVec2(from.x + pace.shift_points, from.y));
      journey.hold(kShift, false);
      journey.wait_until(pace.speed, [&](const FrameDump& f) { return player_speed(f) == pace.speed; }, 5s);
    }
    journey.key("space");
    journey.wait_until("the sound playing again", playing, 10s);
    journey.screenshot("2-playing-again-" + step);
    const Burst burst = next_burst(output, heard);
    heard = heard_bursts(output);
    if (pace.shift_points == 0) {
      expect_tone(burst, tone);
    } else {
      const double frames = tone.seconds * 48000 / 1.9;
      EXPECT_NEAR(static_cast<double>(burst.frames), frames, frames * 0.1) << "the whole sound, faster";
    }
    const std::uint64_t ended =
        journey.wait_until("the sound ended again", [](const FrameDump& f) { return !playing(f); }, 10s).frame;
    const std::uint64_t fallen = journey.wait_until("the meter's bars fallen", meter_at_rest, 10s).frame;
    journey.screenshot("3-ended-again-" + step);
    // As with a paused sound: the meter's last falling frames, then nothing.
    constexpr std::uint64_t kFallTail = 12;
    std::uint64_t last = fallen;
    while (journey.try_wait_until([&](const FrameDump& f) { return f.frame > last; }, 5s) != nullptr) {
      last = journey.frame().frame;
      ASSERT_LE(last - fallen, kFallTail) << "the window draws on after the sound ended (ended at frame " << ended
                                          << ", the meter fallen at frame " << fallen << ")";
    }
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The speed slider reached with the pointer: a 30-point drag from 1.00x stays well short of
// its 4.00x end, a double click on it gives 1.00x back, and a drag with Shift held moves in
// hundredths (25 points: 1.25x).
TEST(PlaybackJourney, TheSpeedSliderMovesFinelyNearOneAndInHundredthsWithShift) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "speed-slider", .library_assets = 5});
  journey.start();
  journey.wait_until("the speed at 1.00x", [](const FrameDump& f) { return player_speed(f) == "1.00x"; });
  // The handle of 1.00x stands in the middle of the slider.
  const auto handle = [&] {
    const DrawnItem* slider = speed_slider(journey.frame()).item_on(journey.frame());
    if (slider == nullptr) throw JourneyError("no speed slider");
    return slider->rect.centre();
  };
  const auto reads = [](std::string text) { return [text](const FrameDump& f) { return player_speed(f) == text; }; };
  const ImVec2 middle = handle();
  journey.press(middle);
  journey.move(ImVec2(middle.x + 30, middle.y));
  journey.release(ImVec2(middle.x + 30, middle.y));
  journey.wait_until("a faster speed", [](const FrameDump& f) { return player_speed(f) > "1.00x"; }, 5s);
  const std::string dragged = player_speed(journey.frame());
  EXPECT_GE(dragged, "1.50x");
  EXPECT_LE(dragged, "2.50x") << "30 points from the middle";
  journey.screenshot("1-dragged");

  // Off the middle, so the first click of the two alone would not give 1.00x.
  const DrawnItem* slider = speed_slider(journey.frame()).item_on(journey.frame());
  ASSERT_NE(slider, nullptr);
  journey.double_click(ImVec2(slider->rect.min.x + slider->rect.width() * 0.8f, middle.y));
  journey.wait_until("1.00x again", reads("1.00x"), 5s);
  journey.screenshot("2-double-clicked");

  journey.hold(kShift);
  journey.press(middle);
  journey.move(ImVec2(middle.x + 25, middle.y));
  journey.release(ImVec2(middle.x + 25, middle.y));
  journey.hold(kShift, false);
  journey.wait_until("1.25x", reads("1.25x"), 5s);
  journey.screenshot("3-fine");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// How many ends the exit journey makes: QUILLMAR_EXIT_JOURNEY_ROUNDS, else 6 (a long run
// asks for 60).
int exit_rounds() {
  const char* asked = std::getenv("QUILLMAR_EXIT_JOURNEY_ROUNDS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n > 0 ? n : 6;
}

// Played, paused, and the window closed as the desktop closes it, again and again on the
// same home: every end is a clean one (status 0, no fatal signal), so the output stream and
// the sound server's client threads end before anything they use goes.
TEST(PlaybackJourney, AWindowClosedWithAPausedSoundEndsCleanlyEveryTime) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!PulseAudioServer::available()) GTEST_SKIP() << "no pulseaudio program (scripts/setup.sh installs it)";
  const int ends = exit_rounds();
  // Named by the count, so the long run and the default one can run side by side.
  const std::string name = "exit-paused-" + std::to_string(ends);
  PulseAudioServer server(name + "-pulse");
  const ToneFile tone{.path = "Long Tone.wav", .sample_rate = 48000, .seconds = 8, .frequency = 440};
  Journey journey({.name = name, .library_assets = 0, .sounds = {tone}, .import_sounds = true,
                   .audio_driver = "pulseaudio", .env = server.client_env()});
  journey.remember("app-settings", R"({"autoplay": true})");
  for (int end = 1; end <= ends; ++end) {
    journey.start();
    journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Long Tone.wav"); });
    journey.click(list_row_target(journey.frame(), "Long Tone.wav"));
    journey.wait_until("the sound playing", playing, 10s);
    journey.click(Target::icon("pause-alt").in_window("player"));
    journey.wait_until("the sound paused", [](const FrameDump& f) { return !playing(f); }, 10s);
    if (end == 1) journey.screenshot("paused-before-exit");
    const Exit exit = journey.quit();
    ASSERT_EQ(exit.exit_code, 0) << "end " << end << " of " << ends << ":\n" << exit.output;
    ASSERT_EQ(exit.output.find("fatal signal"), std::string::npos) << "end " << end << " of " << ends << ":\n"
                                                                   << exit.output;
  }
}

}  // namespace
}  // namespace quillmar::testing::journey
