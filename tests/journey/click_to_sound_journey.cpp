// A click on a row to its first sound through the real window, on SDL's `pulseaudio` driver
// into a PulseAudio server of the test's own (a null sink) and on its `disk` driver: every
// click, with nothing playing and replacing a playing sound, of a WAV, an MP3 and a FLAC
// row, is heard; the window's device opens once and is handed from playback to playback;
// and the window ends cleanly. The times are printed, for a look (the figures that count
// come from bench/click_to_sound_bench).
//
// Not in the default set (it takes a minute and a sound server): ctest -C Long -L long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 4;
const std::vector<std::string> kRows = {"Click A.wav", "Click B.mp3", "Click C.flac"};

// The first-audible lines the window's streams write (QUILLMAR_TEST_AUDIO_LOG), in order.
std::vector<long long> audible_times(const fs::path& log) {
  std::vector<long long> times;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    long long ns = 0;
    if (std::sscanf(line.c_str(), "first_audible steady_ns=%lld", &ns) == 1 && line.find(" frames=") != std::string::npos) {
      times.push_back(ns);
    }
  }
  return times;
}

// The "stream.config" lines of the window's playback trace: whether each stream found the
// device open, and at which period.
std::vector<std::pair<bool, std::string>> stream_configs(const fs::path& trace) {
  std::vector<std::pair<bool, std::string>> configs;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" event=stream.config ") == std::string::npos) continue;
    const auto period = line.find(" buffer_size=");
    configs.emplace_back(line.find(" device_was_open=true") != std::string::npos,
                         line.substr(period + 13, line.find(' ', period + 13) - period - 13));
  }
  return configs;
}

void hear_clicks(const std::string& driver, const std::vector<std::pair<std::string, std::string>>& env,
                 const PulseAudioServer* server = nullptr) {
  const fs::path log = Journey::home_of("click-to-sound-" + driver + "-audible").string() + ".log";
  fs::remove(log);
  std::vector<std::pair<std::string, std::string>> window_env = env;
  window_env.emplace_back("QUILLMAR_TEST_AUDIO_LOG", log.string());
  Journey journey({.name = "click-to-sound-" + driver,
                   .library_assets = 0,
                   .sounds = {ToneFile{.path = "Click A.wav", .sample_rate = 48000, .seconds = 1.0, .frequency = 440}},
                   .import_sounds = true,
                   .prepare =
                       [](const fs::path& home) {
                         const fs::path wav = home / "Sounds" / "Click A.wav";
                         for (const char* other : {"Click B.mp3", "Click C.flac"}) {
                           const auto error = audio_files::ffmpeg({"-i", wav.string(), (wav.parent_path() / other).string()});
                           if (!error.empty()) throw JourneyError("ffmpeg: " + error);
                         }
                       },
                   .audio_driver = driver,
                   .disk_audio_file = driver == "disk" ? std::optional<fs::path>("/dev/null") : std::nullopt,
                   .env = window_env,
                   .poll = std::chrono::milliseconds(1)});
  journey.remember("app-settings", R"({"autoplay": true})");
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) {
    return std::ranges::all_of(kRows, [&](const std::string& row) { return list_shows(f, row); });
  });
  std::vector<ImVec2> points;
  for (const std::string& row : kRows) points.push_back(*list_row_target(journey.frame(), row).point_on(journey.frame()));

  std::size_t heard = 0;
  for (const bool replacing : {false, true}) {
    std::vector<double> ms;
    for (int click = 0; click < kRounds * static_cast<int>(kRows.size()); ++click) {
      journey.quick_click(points[static_cast<std::size_t>(click) % points.size()]);
      const auto pressed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               journey.input_sent_at().time_since_epoch()).count();
      // The window draws nothing more once the sound plays: the log is read once more after the wait.
      journey.try_wait_until([&](const FrameDump&) { return audible_times(log).size() > heard; }, std::chrono::seconds(10));
      const std::vector<long long> times = audible_times(log);
      ASSERT_GT(times.size(), heard) << driver << ": click " << click << (replacing ? " replacing a sound" : "")
                                     << " never heard";
      heard = times.size();
      ms.push_back(static_cast<double>(times.back() - pressed) / 1e6);
      EXPECT_GT(ms.back(), 0.0) << "heard before its press";
      // Replacing: the next click comes while this sound plays; else once it has ended.
      journey.wait_until("the sound playing", playing, std::chrono::seconds(10));
      if (!replacing) {
        journey.wait_until("the sound ended", [](const FrameDump& f) { return !playing(f); }, std::chrono::seconds(10));
      }
    }
    std::string line;
    for (double m : ms) line += " " + std::to_string(static_cast<int>(m + 0.5));
    std::printf("[click-to-sound] %s, %s: press to first sound, ms:%s\n", driver.c_str(),
                replacing ? "replacing a playing sound" : "nothing playing", line.c_str());
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  const auto configs = stream_configs(journey.home() / ".local/share/quillmar/DiagnosticLogs/audio-playback-trace.log");
  ASSERT_EQ(configs.size(), 2u * kRounds * kRows.size());
  if (server != nullptr) {
    // A server given too little to hold runs dry every few periods of every sound; one that
    // holds enough may run dry as a device gives way to another, not while a sound plays.
    EXPECT_LE(server->underruns(), configs.size()) << "PulseAudio ran dry while the sounds played";
  }
  EXPECT_FALSE(configs.front().first) << "the first play opens the device";
  for (std::size_t i = 1; i < configs.size(); ++i) {
    // A device whose server ran dry opens again at twice the period; any other play finds it open.
    if (configs[i].second == configs[i - 1].second) {
      EXPECT_TRUE(configs[i].first) << driver << ": play " << i;
    }
  }
}

TEST(ClickToSoundJourney, EveryClickIsHeardOnPulseAudio) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!PulseAudioServer::available()) GTEST_SKIP() << "no pulseaudio program (scripts/setup.sh installs it)";
  PulseAudioServer server("click-to-sound-pulse");
  hear_clicks("pulseaudio", server.client_env(), &server);
}

TEST(ClickToSoundJourney, EveryClickIsHeardOnTheDiskDriver) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  hear_clicks("disk", {});
}

}  // namespace
}  // namespace quillmar::testing::journey
