// The rack render of a ten-minute stereo 48 kHz 24-bit WAV through a rack of two test
// gains, the whole call as the rack panel makes it (tail 0, so both sides do the same
// audio work), against the floor of the same work as processes: `ffmpeg -f f32le` decoding
// the source to raw floats, two `quillmar-plugin-host process-file` runs on raw files and
// `ffmpeg` writing the 24-bit WAV. The first pass of each, then the median of the warm
// passes; the helper's share of the call is taken as the floor's two process-file runs.
// The call does more than the floor: a dry render file (the player's settings, here
// unchanged), its decode, fsyncs of both WAVs it writes, and the mod row.
//
//   dsp_rack_render_bench [--seconds=600] [--passes=5] [--busy=0]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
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

void whole_call(Setup& s) {
  auto done = audio_mod_commands::create_dsp_rack_mod("/library/Long Ambience.wav", s.source, false, std::nullopt,
                                                      s.rack, 1.0, 0.0, *s.library, *s.catalogue, s.chain);
  if (!done) fail("rack render", done.error());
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
  std::vector<double> steps;
  steps.push_back(time_s([&] { run({"ffmpeg", "-v", "error", "-y", "-i", s.source.string(), "-f", "f32le", raw_in}); }));
  for (const auto& [from, to] : {std::pair{raw_in, raw_mid}, std::pair{raw_mid, raw_out}}) {
    steps.push_back(time_s([&] {
      run({QUILLMAR_PLUGIN_HOST, "process-file", gain, kGainId, rate, "2", "8192", from, to});
    }));
  }
  steps.push_back(time_s([&] {
    run({"ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", rate, "-ac", "2", "-i", raw_out, "-c:a", "pcm_s24le",
         (s.dir / "floor-out.wav").string()});
  }));
  return steps;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double v : values) total += v;
  return total;
}

void report(const char* load, const std::vector<double>& calls, const std::vector<std::vector<double>>& floors) {
  std::vector<double> floor_totals, helper_totals;
  for (const auto& steps : floors) {
    floor_totals.push_back(sum(steps));
    helper_totals.push_back(steps[1] + steps[2]);
  }
  const std::vector<double> warm_calls(calls.begin() + 1, calls.end());
  const std::vector<double> warm_floors(floor_totals.begin() + 1, floor_totals.end());
  const double call = median(warm_calls);
  const double floor = median(warm_floors);
  const double helper = median(std::vector<double>(helper_totals.begin() + 1, helper_totals.end()));
  std::vector<double> step_medians;
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<double> column;
    for (std::size_t p = 1; p < floors.size(); ++p) column.push_back(floors[p][i]);
    step_medians.push_back(median(column));
  }
  fmt::print("{}: first pass call {:.3f} s, floor {:.3f} s\n", load, calls.front(), floor_totals.front());
  fmt::print("{}: warm median call {:.3f} s, floor {:.3f} s (decode {:.3f}, process-file {:.3f} + {:.3f}, write {:.3f}); "
             "ratio {:.2f}; outside the helper {:.3f} s = {:.0f} % of the call\n",
             load, call, floor, step_medians[0], step_medians[1], step_medians[2], step_medians[3], call / floor,
             call - helper, 100.0 * (call - helper) / call);
}

void measure(Setup& s, std::size_t passes, const char* load) {
  std::vector<double> calls;
  std::vector<std::vector<double>> floors;
  for (std::size_t p = 0; p < passes; ++p) {
    calls.push_back(time_s([&] { whole_call(s); }));
    floors.push_back(floor_steps(s));
  }
  report(load, calls, floors);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t seconds = bench::numeric_option(argc, argv, "--seconds", 600);
  const std::size_t passes = std::max<std::size_t>(2, bench::numeric_option(argc, argv, "--passes", 5));
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  bench::ScratchDir scratch("quillmar-rack-render-bench");
  bench::point_home_into(scratch.path());
  Setup setup;
  setup.dir = scratch.path();
  prepare(setup, seconds);
  fmt::print("{} s stereo {} Hz 24-bit source, rack of two test gains, {} passes\n", seconds, kRate, passes);
  measure(setup, passes, "quiet");
  if (busy > 0) {
    bench::BusyThreads threads(busy);
    measure(setup, passes, fmt::format("{} busy", busy).c_str());
  }
  return 0;
}
