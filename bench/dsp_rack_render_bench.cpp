// The rack render of a ten-minute stereo 48 kHz 24-bit WAV through a rack of two test
// gains, the whole call as the rack panel makes it (tail 0, so both sides do the same
// audio work), against the floor of the same work as processes: `ffmpeg -f f32le` decoding
// the source to raw floats, two `quillmar-plugin-host process-file` runs on raw files and
// `ffmpeg` writing the 24-bit WAV. The first pass of each, then the median of the warm
// passes. The helper's share of the call comes from one more call per pass in which this
// program stands in for the helper, runs the real one and notes how long it took.
// The call does more than the floor: the catalogue lookups, the 24-bit rounding of the dry
// stage, the fsync of the WAV it writes and the mod row.
//
//   dsp_rack_render_bench [--seconds=600] [--passes=5] [--busy=0]
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/audio_mods/dsp_rack_render.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/runtime/process_utils.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr const char* kGainId = "514D0001000000000000000000000001";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_s(const auto& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process's threads and its waited-for children so far.
double cpu_s() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

struct Setup {
  fs::path dir;
  fs::path source;
  std::shared_ptr<db::AppDb> library;
  std::shared_ptr<GlobalDb> catalogue;
  nlohmann::json rack;
  audio_mod_commands::VstChainOptions chain{.locate_helper = [] { return std::optional<fs::path>(QUILLMAR_PLUGIN_HOST); },
                                                 .time_limit = audio_mod_commands::VST_CHAIN_TIME_LIMIT};
};

void fail(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

// A stereo sweep of two tones, the library, and a catalogue holding the tests' gain.
void prepare(Setup& s, std::size_t seconds) {
  s.source = s.dir / "Long Ambience.wav";
  std::vector<float> samples(static_cast<std::size_t>(kRate) * 2 * seconds);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * static_cast<float>((i * 7919) % 2001) / 1000.0f - 0.25f;
  if (auto wrote = audio_convert::write_wav(s.source, samples, kRate, 2); !wrote) fail("source", wrote.error());
  auto library = db::AppDb::open_at(s.dir / "library.db");
  if (!library) fail("library", library.error());
  s.library = *library;
  auto catalogue = GlobalDb::open_at(s.dir / "vst_plugins.db");
  if (!catalogue) fail("catalogue", catalogue.error());
  s.catalogue = *catalogue;
  VstPluginInput row;
  row.id = "vst3:gain";
  row.format = "vst3";
  row.path = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3";
  row.name = "QM Gain";
  row.class_id = kGainId;
  row.scan_status = "ok";
  if (auto stored = s.catalogue->upsert_vst_plugin(row); !stored) fail("catalogue row", stored.error());
  const nlohmann::json slot = {{"pluginId", "vst3:gain"}};
  s.rack = {{"enabled", true}, {"slots", nlohmann::json::array({slot, slot})}};
}

void whole_call(Setup& s, const audio_mod_commands::VstChainOptions& chain) {
  auto done = audio_mod_commands::create_dsp_rack_mod("/library/Long Ambience.wav", s.source, false, std::nullopt,
                                                      s.rack, 1.0, 0.0, *s.library, *s.catalogue, chain);
  if (!done) fail("rack render", done.error());
}

constexpr const char* kHelperTimesEnv = "QUILLMAR_BENCH_HELPER_TIMES";

// This program started by the call as its helper: the real helper run with the same
// arguments and standard streams, its wall time appended to the file the bench names.
int run_timed_helper(int argc, char** argv) {
  process_utils::Command command{fs::path(QUILLMAR_PLUGIN_HOST)};
  command.args(std::vector<std::string>(argv + 1, argv + argc));
  const auto start = Clock::now();
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Inherit,
                                    process_utils::Stdio::Inherit);
  if (!child) return 1;
  const int code = child->wait().value_or(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (const char* file = std::getenv(kHelperTimesEnv)) {
    if (std::FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "%.6f\n", seconds);
      std::fclose(out);
    }
  }
  return code;
}

// The call once more with this program standing in for the helper: its whole time and the
// time its two helper runs took within it.
std::pair<double, double> timed_helper_call(Setup& s) {
  const fs::path times = s.dir / "helper-times";
  std::error_code ignored;
  fs::remove(times, ignored);
  ::setenv(kHelperTimesEnv, times.c_str(), 1);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const audio_mod_commands::VstChainOptions wrapped{.locate_helper = [self] { return std::optional<fs::path>(self); },
                                                    .time_limit = audio_mod_commands::VST_CHAIN_TIME_LIMIT};
  const double call = time_s([&] { whole_call(s, wrapped); });
  double helper = 0;
  if (std::FILE* in = std::fopen(times.c_str(), "r")) {
    double value = 0;
    while (std::fscanf(in, "%lf", &value) == 1) helper += value;
    std::fclose(in);
  }
  return {call, helper};
}

// The call's own stages one by one: the source decoded (at unchanged speed the dry stage
// is made in memory from it), the chain (raw files and both helper runs), the output's
// write (24-bit, synced, moved into place).
std::vector<double> call_stages(Setup& s) {
  std::optional<audio_convert::DecodedAudio> decoded;
  std::optional<audio_mod_commands::VstChainOutput> processed;
  auto chain = audio_mod_commands::dsp_rack_render_chain(s.rack, *s.catalogue);
  if (!chain) fail("chain", chain.error());
  std::vector<double> stages;
  stages.push_back(time_s([&] {
    auto audio = audio_convert::decode_to_f32_interleaved(s.source);
    if (!audio) fail("decode", audio.error());
    decoded = std::move(*audio);
  }));
  stages.push_back(time_s([&] {
    auto out = audio_mod_commands::process_samples_with_vst_chain(decoded->samples, decoded->sample_rate,
                                                                  decoded->channels, *chain, s.chain);
    if (!out) fail("chain", out.error());
    processed = std::move(*out);
  }));
  stages.push_back(time_s([&] {
    if (auto wrote = audio_mod_commands::write_dsp_rack_output(s.dir / "stage-out.wav", processed->samples,
                                                               decoded->sample_rate, decoded->channels);
        !wrote) {
      fail("write", wrote.error());
    }
  }));
  return stages;
}

void run(std::vector<std::string> args) {
  process_utils::Command command(args.front());
  command.args(std::vector<std::string>(args.begin() + 1, args.end()));
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                    process_utils::Stdio::Inherit);
  if (!child || child->wait().value_or(1) != 0) fail(args.front(), "failed");
}

// The floor's four steps, each timed.
std::vector<double> floor_steps(const Setup& s) {
  const std::string raw_in = (s.dir / "floor-in.f32").string();
  const std::string raw_mid = (s.dir / "floor-mid.f32").string();
  const std::string raw_out = (s.dir / "floor-out.f32").string();
  const std::string gain = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3";
  const std::string rate = std::to_string(kRate);
  const std::string wav_out = (s.dir / "floor-out.wav").string();
  // Each step writes a new file, as the call's scratch names are new: truncating the last
  // pass's 230 MB instead costs the step more than the work itself on a busy disk.
  for (const std::string& file : {raw_in, raw_mid, raw_out, wav_out}) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  std::vector<double> steps;
  steps.push_back(time_s([&] { run({"ffmpeg", "-v", "error", "-y", "-i", s.source.string(), "-f", "f32le", raw_in}); }));
  for (const auto& [from, to] : {std::pair{raw_in, raw_mid}, std::pair{raw_mid, raw_out}}) {
    steps.push_back(time_s([&] {
      run({QUILLMAR_PLUGIN_HOST, "process-file", gain, kGainId, rate, "2", "8192", from, to});
    }));
  }
  steps.push_back(time_s([&] {
    run({"ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", rate, "-ac", "2", "-i", raw_out, "-c:a", "pcm_s24le",
         wav_out});
  }));
  return steps;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double v : values) total += v;
  return total;
}

void report(const char* load, const std::vector<double>& calls, const std::vector<std::vector<double>>& floors,
            const std::vector<std::pair<double, double>>& wrapped) {
  std::vector<double> floor_totals, outside;
  for (const auto& steps : floors) floor_totals.push_back(sum(steps));
  for (const auto& [call, helper] : wrapped) outside.push_back((call - helper) / call);
  const std::vector<double> warm_calls(calls.begin() + 1, calls.end());
  const std::vector<double> warm_floors(floor_totals.begin() + 1, floor_totals.end());
  const double call = median(warm_calls);
  const double floor = median(warm_floors);
  const double outside_share = median(std::vector<double>(outside.begin() + 1, outside.end()));
  std::vector<double> step_medians;
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<double> column;
    for (std::size_t p = 1; p < floors.size(); ++p) column.push_back(floors[p][i]);
    step_medians.push_back(median(column));
  }
  fmt::print("{}: first pass call {:.3f} s, floor {:.3f} s\n", load, calls.front(), floor_totals.front());
  fmt::print("{}: warm median call {:.3f} s, floor {:.3f} s (decode {:.3f}, process-file {:.3f} + {:.3f}, write {:.3f}); "
             "ratio {:.2f}; outside the helper runs {:.0f} % of the call\n",
             load, call, floor, step_medians[0], step_medians[1], step_medians[2], step_medians[3], call / floor,
             100.0 * outside_share);
}

void report_stages(const char* load, const std::vector<std::vector<double>>& runs) {
  std::vector<double> medians;
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<double> column;
    for (const auto& run : runs) column.push_back(run[i]);
    medians.push_back(median(column));
  }
  fmt::print("{}: the call's stages apart, medians: source decode {:.3f} s, chain {:.3f} s, output write {:.3f} s\n",
             load, medians[0], medians[1], medians[2]);
}

// With `cpu`, also the CPU seconds of both sides (meaningless beside busy threads, which
// this process's own figure would count).
void measure(Setup& s, std::size_t passes, const char* load, bool cpu) {
  std::vector<double> calls, call_cpu, floor_cpu;
  std::vector<std::vector<double>> floors, stages;
  std::vector<std::pair<double, double>> wrapped;
  for (std::size_t p = 0; p < passes; ++p) {
    double start = cpu_s();
    calls.push_back(time_s([&] { whole_call(s, s.chain); }));
    call_cpu.push_back(cpu_s() - start);
    start = cpu_s();
    floors.push_back(floor_steps(s));
    floor_cpu.push_back(cpu_s() - start);
    stages.push_back(call_stages(s));
    wrapped.push_back(timed_helper_call(s));
  }
  report(load, calls, floors, wrapped);
  report_stages(load, stages);
  if (cpu) {
    const double ours = median(std::vector<double>(call_cpu.begin() + 1, call_cpu.end()));
    const double theirs = median(std::vector<double>(floor_cpu.begin() + 1, floor_cpu.end()));
    fmt::print("{}: warm median CPU (user + system, helpers and tools included): call {:.3f} s, floor {:.3f} s, "
               "ratio {:.2f}\n",
               load, ours, theirs, ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "process-file") return run_timed_helper(argc, argv);
  const std::size_t seconds = bench::numeric_option(argc, argv, "--seconds", 600);
  const std::size_t passes = std::max<std::size_t>(2, bench::numeric_option(argc, argv, "--passes", 5));
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  bench::ScratchDir scratch("quillmar-rack-render-bench");
  bench::point_home_into(scratch.path());
  Setup setup;
  setup.dir = scratch.path();
  prepare(setup, seconds);
  fmt::print("{} s stereo {} Hz 24-bit source, rack of two test gains, {} passes\n", seconds, kRate, passes);
  measure(setup, passes, "quiet", true);
  if (busy > 0) {
    bench::BusyThreads threads(busy);
    measure(setup, passes, fmt::format("{} busy", busy).c_str(), false);
  }
  return 0;
}
