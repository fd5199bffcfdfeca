// Preview playback through the Linux output as a user's program has it (the SDL host: its
// low-latency period, its device opened by the first play and handed on, closed on its own
// thread), on SDL's pulseaudio driver into a null sink of the bench's own PulseAudio and on
// its disk driver (bench/sdl_output_rig.h), or on the fake device (--output=fake):
//   - first sound after a click: from the play request to the first non-silent block
//     handed to the device, p50/p95/p99 over N plays each of WAV, MP3 and FLAC files on
//     local disk, with nothing playing before ("idle"), replacing a playing sound
//     ("replacing") and, on SDL, with the device closed before the click as after 30 s
//     without a sound ("closed": the click opens it), once quiet and once with N busy
//     threads beside it (started by the bench), with the time every stage of the play
//     start was reached; the process's first (cold) play is reported apart. The last line
//     of each output's part is a summary for scripts:
//     "summary first_sound output=disk plays=N cold.wav.idle=MS quiet.wav.idle.p50=MS …";
//   - render callback CPU per 256-frame block at 48 kHz for 2 and 12 channels, as a
//     fraction of the block's period (mean, p99, max);
//   - the same per 512-frame block of a stereo source for each renderer: plain, varispeed
//     and pitch-preserving at a few speeds, for a 48 kHz and a 44.1 kHz source.
//
// The renderer figures come as wall-clock time (preemption included: on a loaded machine
// the slowest blocks are mostly time spent waiting for a core) and as the thread's own CPU
// time. --realtime times them on a SCHED_FIFO thread, as an audio callback thread runs.
//
// The counts of the device's openings and closings (and their times) and the periods its
// streams ran at are printed after each output's cases.
//
//   build/bench/playback_bench [--plays=N] [--busy=N] [--latency-only] [--quiet-only]
//                              [--loaded-only] [--blocks=N] [--renderers-only] [--realtime]
//                              [--output=pulseaudio,disk,fake] [--closed-plays=N (20)]
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/sdl_output_rig.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/output_stream.h"
#include "core/playback/playback_manager.h"
#include "core/playback/playback_trace.h"
#include "core/preview/play_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "platform/thread_latency.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/playback_test_support.h"

namespace {

using namespace quillmar;
using namespace quillmar::playback_engine;
using Clock = std::chrono::steady_clock;
namespace af = quillmar::testing::audio_files;

constexpr std::uint32_t kRate = 48000;
// The period the Linux output opens a device with first (where its server keeps up).
constexpr std::size_t kPeriod = platform::kFirstPeriodFrames;
constexpr auto kPeriodTime = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::size_t option(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::stoul(std::string(arg.substr(name.size() + 1)));
    }
  }
  return fallback;
}

// ---- First sound after a click -----------------------------------------------------

// The calling thread's own CPU time: unlike the wall clock it leaves out the time the
// thread sat preempted, which on a loaded machine dominates the slowest blocks.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}


// The stages of one play start, in the order a click passes them.
enum Stage : std::size_t {
  kEntry,
  kHeader,
  kProducer,
  kStreamThread,
  kStreamPlaying,
  kFirstBlock,
  kPreviousFaded,
  kActivated,
  kFirstSound,
  kStageCount
};
constexpr std::array<const char*, kStageCount> kStageNames = {
    "request taken",       "path resolved, header read", "ring made, producer started",
    "stream thread runs",  "stream plays, handshake",    "new stream's first block",
    "previous faded out",  "activated (swap)",           "first audible block"};

// One play: ms after the click per stage (NaN where it did not happen).
struct PlayTimes {
  std::uint64_t request_id = 0;
  std::array<double, kStageCount> ms;
  double request_cpu_ms = 0.0;  // the click's thread's own CPU time in the play request
  PlayTimes() { ms.fill(std::numeric_limits<double>::quiet_NaN()); }
};

// The number after "key=" in a trace line (a word of its own), if present.
std::optional<std::int64_t> trace_field(std::string_view line, std::string_view key) {
  const std::string needle = fmt::format("{}=", key);
  for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
    if (at != 0 && line[at - 1] != ' ') continue;
    const char* begin = line.data() + at + needle.size();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(begin, line.data() + line.size(), value);
    if (ec == std::errc() && end != begin) return value;
  }
  return std::nullopt;
}

std::string_view trace_event(std::string_view line) {
  const std::size_t at = line.find(" event=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at + 7);
  return rest.substr(0, rest.find(' '));
}

// The periods the plays' streams ran at and whether each found its device open, from the
// trace's "stream.config" lines of every case.
std::map<std::string, std::size_t> g_stream_periods;
std::size_t g_streams_handed_on = 0;
std::size_t g_streams_opened = 0;

std::string word_after(std::string_view line, std::string_view key) {
  const std::string needle = fmt::format(" {}=", key);
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at + needle.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

void print_periods() {
  std::string periods;
  for (const auto& [period, count] : g_stream_periods) periods += fmt::format(" {} frames × {}", period, count);
  fmt::print("the streams' device periods:{}; {} streams found their device open, {} opened it\n", periods,
             g_streams_handed_on, g_streams_opened);
}

// The trace stages of every play in the playback trace log, by request id: the log's
// times are the system clock's microseconds, turned into ms after each play's click.
void read_trace_stages(const std::filesystem::path& log, std::int64_t system_minus_steady_us,
                       const std::map<std::uint64_t, std::int64_t>& click_us, std::vector<PlayTimes>& plays) {
  std::ifstream in(log);
  std::map<std::int64_t, std::uint64_t> request_of_stream;
  std::map<std::int64_t, std::int64_t> faded_at;                 // stream id → its fade-out's end
  std::map<std::uint64_t, std::int64_t> previous_of_request;     // request id → replaced stream id
  std::map<std::uint64_t, std::map<Stage, std::int64_t>> stages;  // request id → stage → steady µs
  const std::map<std::string_view, Stage> by_event = {
      {"play.entry", kEntry},          {"play.header_ready", kHeader},         {"producer.started", kProducer},
      {"stream.thread_start", kStreamThread}, {"stream.play_called", kStreamPlaying}, {"candidate.activated", kActivated}};
  for (std::string line; std::getline(in, line);) {
    const auto ts = trace_field(line, "ts_us");
    const auto stream = trace_field(line, "stream_id");
    if (!ts || !stream) continue;
    const std::int64_t steady = *ts - system_minus_steady_us;
    const std::string_view event = trace_event(line);
    if (event == "play.entry") {
      if (auto id = trace_field(line, "request_id")) request_of_stream[*stream] = static_cast<std::uint64_t>(*id);
    }
    if (event == "shutdown.fade_out_complete") faded_at[*stream] = steady;
    if (event == "stream.config") {
      ++g_stream_periods[word_after(line, "buffer_size")];
      (word_after(line, "device_was_open") == "true" ? g_streams_handed_on : g_streams_opened) += 1;
    }
    const auto request = request_of_stream.find(*stream);
    if (request == request_of_stream.end()) continue;
    if (event == "manager.replacing_previous") {
      if (auto previous = trace_field(line, "previous_stream_id")) previous_of_request[request->second] = *previous;
    }
    if (auto stage = by_event.find(event); stage != by_event.end()) stages[request->second][stage->second] = steady;
  }
  for (PlayTimes& play : plays) {
    const auto click = click_us.find(play.request_id);
    if (click == click_us.end()) continue;
    const auto ms_after_click = [&](std::int64_t steady) { return static_cast<double>(steady - click->second) / 1000.0; };
    for (const auto& [stage, at] : stages[play.request_id]) play.ms[stage] = ms_after_click(at);
    if (auto previous = previous_of_request.find(play.request_id); previous != previous_of_request.end()) {
      if (auto faded = faded_at.find(previous->second); faded != faded_at.end()) {
        play.ms[kPreviousFaded] = ms_after_click(faded->second);
      }
    }
  }
}

std::int64_t steady_us(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

std::int64_t system_minus_steady_us() {
  const auto system = std::chrono::system_clock::now();
  const auto steady = Clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count() - steady_us(steady);
}

// What the latency plays share.
struct LatencyRig {
  std::shared_ptr<platform::AudioHost> host;
  bool closes = false;  // a host whose devices open and close (not the fake one)
  std::shared_ptr<PlaybackManager> manager;
  app_runtime::AppHandle app;
  // Plays of the "closed" case: each opens a device, which a PulseAudio null sink serves
  // its second period up to 2 s later (it sleeps in 2-second blocks while no stream plays).
  std::size_t closed_plays = 20;
  std::uint64_t request_id = 0;
};

// One click: the request through the whole engine, then the wait for the first block the
// callback saw as not silent (its own time, so a late look by this thread does not count).
std::optional<PlayTimes> play_once(LatencyRig& rig, const std::filesystem::path& file, std::map<std::uint64_t, std::int64_t>& clicks) {
  PlayRequest request{.app = rig.app, .manager = rig.manager, .dsp_rack = nullptr, .fast_fx = nullptr,
                      .path = file.string(), .start_seconds = std::nullopt, .start_paused = false,
                      .output_device = std::nullopt, .stretch_algorithm = std::nullopt, .reverse = false,
                      .plugins = {}, .request_id = ++rig.request_id, .generation = 0, .controls = std::nullopt,
                      .play_on_activation = {}};
  const auto click = Clock::now();
  clicks[rig.request_id] = steady_us(click);
  const double cpu_before = thread_cpu_seconds();
  auto played = audio_play_with_fast_fx(std::move(request));
  const double request_cpu_ms = (thread_cpu_seconds() - cpu_before) * 1000.0;
  std::shared_ptr<SharedTrack> track;
  {
    std::lock_guard lock(rig.manager->active_mutex);
    if (rig.manager->active) track = rig.manager->active->track();
  }
  if (!played || !track) return std::nullopt;
  const auto deadline = click + std::chrono::seconds(2);
  const auto& diagnostics = track->diagnostics;
  while (diagnostics.first_nonzero_us.load() == CallbackDiagnostics::kUnset && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::int64_t sound = diagnostics.first_nonzero_us.load();
  if (sound == CallbackDiagnostics::kUnset) return std::nullopt;
  PlayTimes times;
  times.request_id = rig.request_id;
  times.request_cpu_ms = request_cpu_ms;
  const double started = static_cast<double>(steady_us(track->started_at) - steady_us(click)) / 1000.0;
  times.ms[kFirstSound] = started + static_cast<double>(sound) / 1000.0;
  if (const std::int64_t first = diagnostics.first_callback_us.load(); first != CallbackDiagnostics::kUnset) {
    times.ms[kFirstBlock] = started + static_cast<double>(first) / 1000.0;
  }
  return times;
}

void stop_active(PlaybackManager& manager) {
  std::lock_guard lock(manager.active_mutex);
  if (manager.active) manager.active->shutdown(manager.timings().fade_out_wait);
  manager.active.reset();
}

struct CaseResult {
  std::string name;  // "wav.idle"
  std::vector<PlayTimes> plays;
  std::size_t errors = 0;
};

std::vector<double> stage_values(const CaseResult& result, Stage stage) {
  std::vector<double> values;
  for (const PlayTimes& play : result.plays) {
    if (!std::isnan(play.ms[stage])) values.push_back(play.ms[stage]);
  }
  return values;
}

// What a click meets: nothing playing, a playing sound, or nothing playing and the device
// closed (as 30 s after the last sound).
enum class Meets { Idle, Replacing, Closed };
constexpr std::string_view meets_name(Meets m) {
  return m == Meets::Idle ? "idle" : m == Meets::Replacing ? "replacing" : "closed";
}

CaseResult run_case(LatencyRig& rig, const std::vector<std::filesystem::path>& files, std::string name, Meets meets,
                    std::size_t plays) {
  CaseResult result{.name = std::move(name), .plays = {}, .errors = 0};
  std::map<std::uint64_t, std::int64_t> clicks;
  const std::int64_t clock_offset = system_minus_steady_us();
  for (std::size_t i = 0; i < plays; ++i) {
    if (meets != Meets::Replacing) stop_active(*rig.manager);
    if (meets == Meets::Closed) rig.host->close_idle_devices();
    auto times = play_once(rig, files[i % files.size()], clicks);
    if (times) {
      result.plays.push_back(*times);
    } else {
      ++result.errors;
    }
  }
  stop_active(*rig.manager);
  (void)diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
  if (auto logs = diagnostic_log_commands::diagnostic_logs_dir()) {
    const auto log = *logs / kAudioTraceFileName;
    read_trace_stages(log, clock_offset, clicks, result.plays);
    std::error_code ec;
    std::filesystem::remove(log, ec);  // each case reads its own lines, well below the log's size limit
  }
  return result;
}

void print_case_stages(const CaseResult& result) {
  fmt::print("  {} (ms after the click: p50 / p95 / p99)\n", result.name);
  for (std::size_t s = 0; s < kStageCount; ++s) {
    const auto values = stage_values(result, static_cast<Stage>(s));
    if (values.empty()) continue;
    fmt::print("    {:<30} {:>8.2f} {:>8.2f} {:>8.2f}\n", kStageNames[s], percentile(values, 0.5),
               percentile(values, 0.95), percentile(values, 0.99));
  }
  std::vector<double> cpu;
  for (const PlayTimes& play : result.plays) cpu.push_back(play.request_cpu_ms);
  fmt::print("    {:<30} {:>8.2f} {:>8.2f} {:>8.2f}\n", "request thread's CPU ms", percentile(cpu, 0.5),
             percentile(cpu, 0.95), percentile(cpu, 0.99));
}

// Ten 3-second files per format: 16-bit stereo WAV, and MP3 and FLAC made from them.
std::optional<std::vector<std::pair<std::string, std::vector<std::filesystem::path>>>> make_latency_files(
    const std::filesystem::path& dir) {
  constexpr std::size_t kFilesPerFormat = 10;
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> formats = {{"wav", {}}, {"mp3", {}}, {"flac", {}}};
  for (std::size_t i = 0; i < kFilesPerFormat; ++i) {
    const auto wav = dir / fmt::format("tone{}.wav", i);
    af::write_pcm16_wav(wav, 3 * kRate, 2);
    formats[0].second.push_back(wav);
    for (std::size_t f = 1; f < formats.size(); ++f) {
      const auto encoded = dir / fmt::format("tone{}.{}", i, formats[f].first);
      if (auto error = af::ffmpeg({"-i", wav.string(), encoded.string()}); !error.empty()) {
        fmt::print(stderr, "ffmpeg failed: {}\n", error);
        return std::nullopt;
      }
      formats[f].second.push_back(encoded);
    }
  }
  return formats;
}

// The six cases (three formats, idle and replacing) under one load; returns the summary's
// words for it ("quiet.wav.idle.p95=4.10", …).
std::vector<std::string> latency_pass(LatencyRig& rig,
                                      const std::vector<std::pair<std::string, std::vector<std::filesystem::path>>>& formats,
                                      std::size_t plays, std::size_t busy) {
  const std::string load = busy == 0 ? "quiet" : fmt::format("busy{}", busy);
  std::optional<quillmar::bench::BusyThreads> load_generator;
  if (busy != 0) load_generator.emplace(busy);
  fmt::print("\nfirst sound after a click, {} plays per format and case, {}\n", plays,
             busy == 0 ? std::string("quiet") : fmt::format("with {} busy threads beside it", busy));
  fmt::print("{:<6} {:<10} {:>8} {:>8} {:>8} {:>8} {:>7}\n", "format", "case", "p50 ms", "p95 ms", "p99 ms", "max ms",
             "errors");
  std::vector<CaseResult> results;
  std::vector<std::string> summary;
  std::vector<Meets> cases{Meets::Idle, Meets::Replacing};
  if (rig.closes) cases.push_back(Meets::Closed);
  for (const auto& [name, files] : formats) {
    for (const Meets meets : cases) {
      CaseResult result = run_case(rig, files, fmt::format("{}.{}", name, meets_name(meets)), meets,
                                   meets == Meets::Closed ? std::min(plays, rig.closed_plays) : plays);
      const auto sound = stage_values(result, kFirstSound);
      fmt::print("{:<6} {:<10} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f} {:>7}\n", name, meets_name(meets),
                 percentile(sound, 0.5), percentile(sound, 0.95), percentile(sound, 0.99), percentile(sound, 1.0),
                 result.errors);
      for (const auto& [word, p] : {std::pair{"p50", 0.5}, std::pair{"p95", 0.95}, std::pair{"p99", 0.99}}) {
        summary.push_back(fmt::format("{}.{}.{}={:.2f}", load, result.name, word, percentile(sound, p)));
      }
      if (result.errors != 0) summary.push_back(fmt::format("{}.{}.errors={}", load, result.name, result.errors));
      results.push_back(std::move(result));
    }
  }
  fmt::print("stages\n");
  for (const CaseResult& result : results) print_case_stages(result);
  return summary;
}

// Returns the summary line's words, or nothing when the set-up failed. The plays go through
// the output of `output` (the SDL host on one of its drivers, or the fake device).
std::optional<std::vector<std::string>> latency(const std::filesystem::path& dir, std::size_t plays,
                                                std::size_t closed_plays, const std::vector<std::size_t>& loads,
                                                const quillmar::bench::SdlOutputRig& output) {
  static auto formats = make_latency_files(dir);
  auto db = db::AppDb::open_at(dir / "bench.db");
  auto resolver = portable_paths::PortablePathResolver::open_at(dir / "root-bindings.json");
  if (!formats || !db || !resolver) {
    fmt::print(stderr, "cannot make the files or open the library\n");
    return std::nullopt;
  }
  platform::AudioDevice device;
  device.name = "Bench";
  device.default_output = platform::OutputConfig{.channels = 2, .sample_rate = kRate,
                                                 .format = platform::SampleFormat::F32, .buffer_frames = 0};
  std::shared_ptr<platform::FakeAudioHost> fake;
  std::shared_ptr<platform::AudioHost> host = output.host();
  if (output.is_fake()) {
    fake = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{device});
    fake->keep_recording(false);
    host = fake;
  }
  LatencyRig rig;
  rig.host = host;
  rig.closes = !output.is_fake();
  rig.closed_plays = closed_plays;
  rig.manager = std::make_shared<PlaybackManager>(PlaybackEnvironment{.host = host, .timings = {}, .is_network_path = nullptr});
  rig.app = app_runtime::AppHandle::builder().manage(*db).manage(*resolver).manage(rig.manager).build();

  std::atomic<bool> stop{false};
  std::thread pump([&] {
    if (!fake) return;
    // The pump stands in for the device's own thread, which audio servers run at realtime
    // priority; this one only asks for the short time slices the play start's threads ask
    // for, so beside busy threads it wakes on time about as often as they do.
    (void)platform::request_short_time_slices();
    auto next = Clock::now();
    while (!stop.load()) {
      fake->render(1);
      next += kPeriodTime;
      std::this_thread::sleep_until(next);
    }
  });
  fmt::print("\n==== {}\n"
             "first sound: from the click (play request) to the first non-silent block the device is handed;\n"
             "  idle: nothing plays before the click; replacing: the click replaces a playing sound, whose\n"
             "  512-frame fade-out (10.7 ms at 48 kHz) comes first; closed: nothing plays and the device was\n"
             "  closed before the click (as 30 s after the last sound), so the click opens it. The machine's\n"
             "  load: {}\n", output.describe(), quillmar::bench::load_average_text());
  std::map<std::uint64_t, std::int64_t> clicks;
  const auto cold = play_once(rig, formats->front().second.front(), clicks);
  stop_active(*rig.manager);
  fmt::print("first play on this output (cold: the device opens; the first output's is also the process's first): {:.2f} ms\n", cold ? cold->ms[kFirstSound] : -1.0);
  std::vector<std::string> summary{fmt::format("cold.wav.idle={:.2f}", cold ? cold->ms[kFirstSound] : -1.0)};
  for (std::size_t busy : loads) {
    auto words = latency_pass(rig, *formats, plays, busy);
    summary.insert(summary.end(), words.begin(), words.end());
  }
  stop = true;
  pump.join();
  print_periods();
  g_stream_periods.clear();
  g_streams_handed_on = g_streams_opened = 0;
  if (!output.is_fake()) {
    fmt::print("{}\n", quillmar::bench::device_counts_text(*host));
    if (output.name() == "pulseaudio") fmt::print("PulseAudio logged {} underruns\n", output.server_underruns());
  }
  fmt::print("the machine's load at the end: {}\n", quillmar::bench::load_average_text());
  // The streams' threads hold the manager no more; the host goes with the rig.
  rig.manager.reset();
  rig.app = {};
  return summary;
}

// A finished track looping a 10-second sine, each source channel routed to its own output.
std::shared_ptr<SharedTrack> looping_sine_track(std::uint16_t channels, std::uint32_t rate) {
  std::vector<float> samples(10 * std::size_t{rate} * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.001f * static_cast<float>(i));
  auto track = quillmar::playback_engine::testing::samples_track(samples, channels, rate);
  track->loop_enabled = true;
  track->activated = true;
  ChannelRoutes routes;
  for (std::uint16_t c = 0; c < channels; ++c) routes.push_back(c);
  track->channel_routes.store(pack_channel_routes(routes));
  return track;
}

std::unique_ptr<OutputRenderState> bench_render_state(std::shared_ptr<SharedTrack> track, std::uint16_t channels,
                                                      std::uint32_t period) {
  return std::make_unique<OutputRenderState>(
      std::move(track),
      platform::OutputConfig{.channels = channels, .sample_rate = kRate, .format = platform::SampleFormat::F32,
                             .buffer_frames = period},
      std::make_shared<FastFxRealtimeState>(), std::make_shared<DspRackRealtimeState>(), TransientRealtimeChain());
}

// The callback's time per device period, as % of the period: mean, p99 and max of the wall
// clock, and p99 of the thread's CPU time, over `blocks` timed callbacks after 200 untimed
// ones; `before` runs untimed ahead of each timed one.
struct CallbackCpu {
  double mean = 0.0, p99 = 0.0, max = 0.0, cpu_mean = 0.0, cpu_p99 = 0.0;
};
CallbackCpu time_callbacks(OutputRenderState& state, std::size_t frames, std::size_t blocks,
                           const std::function<void(std::size_t)>& before = {}) {
  std::vector<float> device(frames * state.device_channels);
  const platform::OutputBlock block{.data = device.data(), .frames = frames, .channels = state.device_channels,
                                    .format = platform::SampleFormat::F32};
  for (int i = 0; i < 200; ++i) render_device_block(block, state);  // warm caches and the stretcher
  const double period = static_cast<double>(frames) / kRate;
  std::vector<double> fractions;
  std::vector<double> cpu_fractions;
  fractions.reserve(blocks);
  cpu_fractions.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    if (before) before(i);
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    render_device_block(block, state);
    cpu_fractions.push_back((thread_cpu_seconds() - cpu_start) / period * 100.0);
    fractions.push_back(std::chrono::duration<double>(Clock::now() - start).count() / period * 100.0);
  }
  CallbackCpu cpu;
  for (double f : fractions) cpu.mean += f;
  cpu.mean /= static_cast<double>(std::max<std::size_t>(fractions.size(), 1));
  for (double f : cpu_fractions) cpu.cpu_mean += f;
  cpu.cpu_mean /= static_cast<double>(std::max<std::size_t>(cpu_fractions.size(), 1));
  cpu.cpu_p99 = percentile(cpu_fractions, 0.99);
  cpu.p99 = percentile(fractions, 0.99);
  cpu.max = percentile(fractions, 1.0);
  return cpu;
}

void callback_cpu(std::size_t blocks) {
  fmt::print("\nrender callback CPU per {}-frame block at {} Hz ({:.3f} ms period)\n", kPeriod, kRate,
             std::chrono::duration<double, std::milli>(kPeriodTime).count());
  fmt::print("{:<9} {:>10} {:>10} {:>10}\n", "channels", "mean %", "p99 %", "max %");
  for (std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{12}}) {
    auto state = bench_render_state(looping_sine_track(channels, kRate), channels, kPeriod);
    const CallbackCpu cpu = time_callbacks(*state, kPeriod, blocks);
    fmt::print("{:<9} {:>10.3f} {:>10.3f} {:>10.3f}\n", channels, cpu.mean, cpu.p99, cpu.max);
  }
}

// One renderer's CPU per 512-frame block of a 48 kHz stereo device, as a fraction of the
// block's period, over the whole callback (renderer choice, pass-through effect stages,
// fades, clamp), for a stereo source looping a 10-second sine.
struct RendererCase {
  const char* name;
  std::uint32_t speed_permille;
  std::uint32_t algorithm;
  bool dragged = false;  // the speed moves every block, as while the speed control is dragged
};

void renderer_cpu(std::size_t blocks, bool realtime) {
  constexpr std::size_t kBlock = 512;
  if (realtime) {
    // Fixed priority 10, as audio servers give their callback threads.
    const sched_param param{.sched_priority = 10};
    const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    fmt::print("\nrenderer timing thread: {}\n", failed == 0 ? "SCHED_FIFO priority 10"
                                                           : fmt::format("SCHED_FIFO refused ({}), normal priority",
                                                                         std::strerror(failed)));
  }
  fmt::print("\nrenderer CPU per {}-frame block, {} Hz stereo device ({:.3f} ms period); goals: plain <= 2 %, "
             "varispeed <= 5 %, pitch-preserving <= 25 %\n",
             kBlock, kRate, 1000.0 * kBlock / kRate);
  fmt::print("  (wall: elapsed time, preemption included; cpu: the thread's own CPU time; make ms: the\n"
             "  callback's state, on the stream thread before the stream starts; speed ms: the speed's\n"
             "  renderer, made by the stream thread once the speed first asks for it)\n");
  fmt::print("{:<17} {:>6} {:>7} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8}\n", "renderer", "speed", "source", "mean %",
             "p99 %", "max %", "cpu mean", "cpu p99", "make ms", "speed ms");
  const RendererCase cases[] = {{"plain", 1000, kStretchPitchPreserving},
                                {"varispeed", 500, kStretchVarispeed},
                                {"varispeed", 1500, kStretchVarispeed},
                                {"varispeed", 2000, kStretchVarispeed},
                                {"pitch-preserving", 500, kStretchPitchPreserving},
                                {"pitch-preserving", 1500, kStretchPitchPreserving},
                                {"pitch-preserving", 2000, kStretchPitchPreserving},
                                {"varispeed drag", 2000, kStretchVarispeed, true},
                                {"pitch-pres. drag", 2000, kStretchPitchPreserving, true}};
  for (const std::uint32_t source_rate : {kRate, 44100u}) {
    for (const RendererCase& c : cases) {
      auto track = looping_sine_track(2, source_rate);
      track->speed_permille = c.speed_permille;
      track->stretch_algorithm = c.algorithm;
      const auto made = Clock::now();
      auto state = bench_render_state(track, 2, kBlock);
      const double make_ms = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
      const auto prepared = Clock::now();
      (void)prepare_speed_renderer(*state);
      const double speed_ms = std::chrono::duration<double, std::milli>(Clock::now() - prepared).count();
      const CallbackCpu cpu = time_callbacks(*state, kBlock, blocks, [&](std::size_t i) {
        if (c.dragged) track->speed_permille = c.speed_permille + static_cast<std::uint32_t>(i % 20) * 10;
      });
      fmt::print("{:<17} {:>6.2f} {:>7} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.2f} {:>8.2f}\n", c.name,
                 c.speed_permille / 1000.0, source_rate, cpu.mean, cpu.p99, cpu.max, cpu.cpu_mean, cpu.cpu_p99,
                 make_ms, speed_ms);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  quillmar::bench::ScratchDir scratch("quillmar-playback-bench");
  quillmar::bench::point_home_into(scratch.path());
  const std::size_t plays = option(argc, argv, "--plays", 200);
  const std::size_t blocks = option(argc, argv, "--blocks", 20000);
  const std::size_t busy = option(argc, argv, "--busy", 4);
  // --renderers-only skips the latency plays (which make files with ffmpeg); --latency-only
  // runs nothing else; --quiet-only and --loaded-only pick one of the two latency passes.
  bool renderers_only = false, latency_only = false, realtime = false, quiet_only = false, loaded_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    renderers_only |= arg == "--renderers-only";
    latency_only |= arg == "--latency-only";
    realtime |= arg == "--realtime";
    quiet_only |= arg == "--quiet-only";
    loaded_only |= arg == "--loaded-only";
  }
  std::vector<std::size_t> loads;
  if (!loaded_only) loads.push_back(0);
  if (!quiet_only && busy != 0) loads.push_back(busy);
  if (!renderers_only) {
    for (const std::string& name : quillmar::bench::output_list(argc, argv)) {
      auto output = quillmar::bench::SdlOutputRig::make(name, "playback_bench");
      if (!output) continue;
      auto summary = latency(scratch.path(), plays, option(argc, argv, "--closed-plays", 20), loads, *output);
      if (!summary) return 1;
      fmt::print("\nsummary first_sound output={} plays={} {}\n", name, plays, fmt::join(*summary, " "));
    }
    if (latency_only) return 0;
    callback_cpu(blocks);
  }
  renderer_cpu(std::min<std::size_t>(blocks, 5000), realtime);
  return 0;
}
