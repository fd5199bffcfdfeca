// The Pro Tools routes' own costs, in three parts:
//
// 1. One file through the scripting route against the tests' stand-in service (prepare,
//    connect, selected track, import, spot, clean-up, events), p50 and p95, against the sum
//    of the same commands' round trips sent straight through a client (connect, 3, 123,
//    124): the difference is the route's own overhead.
// 2. The session-format conversion cache: the first send of a long AIFF (WAV conversion and
//    resample) against the second send of the unchanged file (header reads only).
// 3. The session rate guessed from an audio folder of many WAV files.
//
// Run: build/bench/protools_routes_bench [--files=200] [--aiff_seconds=600] [--wavs=10000]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/audio/wav_writer.h"
#include "core/protools/protools_audio.h"
#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"
#include "core/ptsl_client/ptsl_client.h"
#include "core/ptsl_client/ptsl_import.h"
#include "core/ptsl_client/ptsl_session.h"
#include "tests/support/audio_tools.h"
#include "tests/support/ptsl_fake_server.h"

namespace {

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Scripted as the reply to command 3. The track name is repeated by hand in direct_commands_ms(),
// as is the clip id "c1" of the reply below, so that the direct requests name the same track and
// clip.
constexpr std::string_view kTrack = R"({"track_list":[{"name":"Door FX","type":"TT_Audio","format":"TF_Stereo"}]})";
constexpr std::string_view kImported =
    R"({"file_list":[{"file_id":"F1","clip_id_list":["c1"],"destination_file_list":[{"file_path":"/s/Audio Files/Door.wav"}]}]})";

// Fills both channels with a repeating ramp from 0 to 0.4975, 200 interleaved samples long. The
// whole signal is held in memory: 600 s at 48 kHz is 57.6 million floats, about 230 MB.
void write_stereo(const fs::path& path, std::size_t frames, std::uint32_t rate) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i % 200) / 400.0);
  if (!audio_convert::write_wav(path, samples, rate, 2)) std::exit(1);
}

// The same commands the route sends, straight through one client.
double direct_commands_ms(const std::string& endpoint, const fs::path& staged) {
  // The clock starts before connecting, so each run pays for a connection of its own.
  const auto start = Clock::now();
  auto client = ptsl_client::PtslClient::connect(5s, 10s, endpoint);
  if (!client) std::exit(1);
  (void)client->send_command(ptsl_client::kCommandTrackList, ptsl_client::selected_tracks_body(), 10s);
  (void)client->send_command(ptsl_client::kCommandImportAudioToClipList,
                             ptsl_client::import_to_clip_list_body(staged.native(), "AOperations_CopyAudio"), 10s);
  (void)client->send_command(ptsl_client::kCommandSpotClipsById, ptsl_client::spot_clips_body({"c1"}, "Door FX", 48000),
                             10s);
  // The figure is taken while the client still exists; its destruction is not counted.
  return ms_since(start);
}

void report_route1(const fs::path& scratch, std::size_t files) {
  testing::PtslFakeServer server;
  server.script(3, {.body = std::string(kTrack)});
  server.script(123, {.body = std::string(kImported)});
  ptsl_commands::set_ptsl_endpoint(server.endpoint());
  const fs::path source = scratch / "Door.wav";
  write_stereo(source, 48000, 48000);
  // The session is filled in by hand and passed to the route, so looking one up is not part of the
  // time.
  protools_commands::ProToolsSessionDto session;
  session.pid = 1;
  session.running = true;
  session.audio_dir = (scratch / "Film/Audio Files").native();
  std::vector<double> route, direct;
  // Route and direct commands take turns, so a slow spell of the machine tends to touch both
  // series rather than one.
  for (std::size_t i = 0; i < files; ++i) {
    const auto start = Clock::now();
    // Sample 48000 is also the position direct_commands_ms() spots the clip at.
    auto done = ptsl_commands::import_via_ptsl({.source_path = source.native(), .start_sample = 48000}, session);
    route.push_back(ms_since(start));
    if (!done) {
      std::fprintf(stderr, "route failed: %s\n", done.error().message.c_str());
      std::exit(1);
    }
    direct.push_back(direct_commands_ms(server.endpoint(), source));
  }
  const auto r = bench::percentiles(route);
  const auto d = bench::percentiles(direct);
  // The overhead is the difference of the two medians, not the median of the paired differences: 9
  // ms against 6 ms prints 3 ms.
  fmt::print("route 1, one file ({} runs): route p50 {:.3f} ms p95 {:.3f} ms; its commands alone p50 {:.3f} ms p95 "
             "{:.3f} ms; overhead p50 {:.3f} ms\n",
             files, r.p50, r.p95, d.p50, d.p95, r.p50 - d.p50);
}

void report_conversion_cache(const fs::path& scratch, std::size_t seconds) {
  const fs::path wav = scratch / "long.wav";
  // The source is 48 kHz and the session rate asked for below is 44.1 kHz, so the rate has to
  // change as well as the format.
  write_stereo(wav, seconds * 48000, 48000);
  const fs::path aiff = scratch / "Long Ambience.aif";
  auto encoded = testing::run_tool("ffmpeg", {"-v", "error", "-y", "-i", wav.native(), "-c:a", "pcm_s24be",
                                              aiff.native()});
  if (!encoded || encoded->exit_code != 0) std::exit(1);
  auto start = Clock::now();
  // Timed once, as only the first call for this file can be the uncached one.
  auto first = protools_audio::convert_for_protools_session_if_needed(aiff, 44100);
  const double first_ms = ms_since(start);
  // Success with nothing inside is refused too: the repeats need a first result to be compared
  // with.
  if (!first || !*first) std::exit(1);
  std::vector<double> again;
  for (int i = 0; i < 50; ++i) {
    start = Clock::now();
    auto second = protools_audio::convert_for_protools_session_if_needed(aiff, 44100);
    again.push_back(ms_since(start));
    // A repeat has to give the same result as the first send, or its time would not be that of a
    // cache hit.
    if (!second || *second != *first) std::exit(1);
  }
  const auto a = bench::percentiles(again);
  fmt::print("conversion cache, {} s stereo 24-bit AIFF 48 kHz -> 44.1 kHz session: first send {:.1f} ms; "
             "unchanged second send p50 {:.3f} ms p95 {:.3f} ms\n",
             seconds, first_ms, a.p50, a.p95);
}

void report_rate_guess(const fs::path& scratch, std::size_t count) {
  // A different folder from the session's "Film/Audio Files" in the first part, so only the clips
  // written here are looked at.
  const fs::path folder = scratch / "Audio Files";
  fs::create_directories(folder);
  // Files 0, 3, 6 and so on are 44.1 kHz, the others 48 kHz: of 10,000 files, 3,334 against 6,666.
  // With 16 frames each, they are little more than headers.
  for (std::size_t i = 0; i < count; ++i) write_stereo(folder / fmt::format("clip {}.wav", i), 16, i % 3 ? 48000 : 44100);
  std::vector<double> runs;
  // Holds the answer of the last run for the printed line, where 0 stands for no rate found.
  std::optional<std::uint32_t> rate;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    rate = protools_audio::infer_audio_dir_sample_rate(folder);
    runs.push_back(ms_since(start));
  }
  const auto r = bench::percentiles(runs);
  fmt::print("infer_audio_dir_sample_rate over {} WAVs: p50 {:.3f} ms p95 {:.3f} ms (rate {})\n", count, r.p50, r.p95,
             rate.value_or(0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = bench::numeric_option(argc, argv, "--files", 200);
  const std::size_t seconds = bench::numeric_option(argc, argv, "--aiff_seconds", 600);
  const std::size_t wavs = bench::numeric_option(argc, argv, "--wavs", 10'000);
  // Has to outlive the three reports, whose files all lie below it.
  bench::ScratchDir scratch("quillmar-protools-bench");
  // Comes before the reports so that what they keep under the home directory lands in the scratch
  // folder, not in the user's home.
  bench::point_home_into(scratch.path());
  fs::create_directories(scratch.path() / "home");
  report_route1(scratch.path(), files);
  report_conversion_cache(scratch.path(), seconds);
  report_rate_guess(scratch.path(), wavs);
  return 0;
}
