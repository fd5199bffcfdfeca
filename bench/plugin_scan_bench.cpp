// The plug-in scan as one job against its floor, one helper process per bundle: 50 copies
// of the tests' two-class bundle (qm_multi) in folders of their own, scanned into a fresh
// catalogue with probing off and on, against a shell loop that runs
// `quillmar-plugin-host scan` once per bundle (and, for probing, `probe` once per class).
// Medians of the rounds, in milliseconds per bundle. `--writes-only=N` times only the
// catalogue's writes, N rounds after one scan, in wall and thread CPU time: the figure that
// a loaded machine disturbs least.
//
//   plugin_scan_bench [--bundles=50] [--rounds=5] [--writes-only=N]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "core/runtime/process_utils.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassId = "514D0005000000000000000000000005";
constexpr const char* kMonoOutId = "514D0006000000000000000000000006";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_ms(const auto& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bundles, the catalogue they are scanned into and the helper that scans them.
struct Setup {
  int bundles = 0;
  fs::path root;
  std::vector<std::string> paths;
  std::shared_ptr<GlobalDb> catalogue;
  std::optional<decltype(app_runtime::AppHandle::builder().build())> app;
  fs::path helper = QUILLMAR_PLUGIN_HOST;
  dsp_rack_commands::HelperLocator locate;
};

// `bundles` copies of the two-class bundle, each in a vendor folder of its own.
bool make_bundles(Setup& s) {
  s.root = fs::temp_directory_path() / fmt::format("quillmar-scan-bench-{}", ::getpid());
  for (int i = 0; i < s.bundles; ++i) {
    const fs::path folder = s.root / fmt::format("vendor{:02}", i);
    fs::create_directories(folder);
    fs::copy(fs::path(QUILLMAR_TEST_PLUGIN_DIR) / "qm_multi.vst3", folder / "qm_multi.vst3", fs::copy_options::recursive);
    s.paths.push_back(fs::canonical(folder / "qm_multi.vst3").string());
  }
  auto catalogue = GlobalDb::open_at(s.root / "vst_plugins.db");
  if (!catalogue) {
    fmt::print(stderr, "catalogue: {}\n", catalogue.error());
    return false;
  }
  s.catalogue = *catalogue;
  s.app.emplace(app_runtime::AppHandle::builder().manage(s.catalogue).build());
  s.locate = [helper = s.helper] { return std::optional<fs::path>(helper); };
  return true;
}

// The floor: one helper process per bundle (and per class when probing), from a shell loop.
void loop(const Setup& s, bool probe) {
  const std::string script =
      probe ? fmt::format(R"(for b in "$@"; do "$0" scan "$b" >/dev/null; "$0" probe "$b" {} >/dev/null; )"
                          R"("$0" probe "$b" {} >/dev/null; done)",
                          kPassId, kMonoOutId)
            : std::string(R"(for b in "$@"; do "$0" scan "$b" >/dev/null; done)");
  process_utils::Command command("/bin/sh");
  command.arg("-c").arg(script).arg(s.helper.string()).args(s.paths);
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                    process_utils::Stdio::Inherit);
  if (!child || child->wait().value_or(1) != 0) std::exit(1);
}

// The scan as one job.
void job(Setup& s, bool probe) {
  if (probe) {
    ::setenv("QUILLMAR_PLUGIN_SCAN_PROBE", "1", 1);
  } else {
    ::unsetenv("QUILLMAR_PLUGIN_SCAN_PROBE");
  }
  auto done = dsp_rack_commands::scan_plugin_paths(*s.app, *s.catalogue, "bench", {s.root}, s.locate);
  if (!done || done->discovered != static_cast<std::uint64_t>(2 * s.bundles) || done->failed != 0) {
    fmt::print(stderr, "scan failed: {}\n", done ? "wrong counts" : done.error());
    std::exit(1);
  }
}

// The catalogue's share: the same rows written again, bundle by bundle.
void writes(Setup& s) {
  for (const auto& path : s.paths) {
    std::vector<VstPluginInput> records;
    for (const char* id : {kPassId, kMonoOutId}) {
      VstPluginInput row;
      row.id = dsp_rack_commands::plugin_id_for_path_class(path, std::string(id));
      row.format = "vst3";
      row.path = path;
      row.name = id;
      row.class_id = id;
      row.scan_status = "ok";
      records.push_back(row);
    }
    if (!dsp_rack_commands::save_plugin_scan_results(*s.catalogue, records)) std::exit(1);
  }
}

// The runner's share: the helper runs alone, as the job makes them.
void runs(const Setup& s) {
  for (const auto& path : s.paths) {
    if (!dsp_rack_commands::run_plugin_host(s.helper, {"scan", path})) std::exit(1);
  }
}

// One bundle's rows as the job builds them, without storing them.
void bundle_scans(const Setup& s) {
  for (const auto& path : s.paths) {
    if (!dsp_rack_commands::scan_single_plugin_path_with_probe(path, false, s.locate)) std::exit(1);
  }
}

void time_writes_only(Setup& s, int write_rounds) {
  job(s, false);  // the rows the writes replace, as a scan leaves them
  std::vector<double> wall, cpu;
  for (int r = 0; r < write_rounds; ++r) {
    const double cpu_start = bench::thread_cpu_ms();
    wall.push_back(time_ms([&] { writes(s); }));
    cpu.push_back(bench::thread_cpu_ms() - cpu_start);
  }
  const double n = s.bundles;
  fmt::print("{} bundles of 2 classes, catalogue writes only, {} rounds, ms per bundle: wall median {:.3f} min {:.3f}, "
             "CPU median {:.3f} min {:.3f}\n",
             s.bundles, write_rounds, median(wall) / n, *std::min_element(wall.begin(), wall.end()) / n,
             median(cpu) / n, *std::min_element(cpu.begin(), cpu.end()) / n);
}

void time_rounds(Setup& s, int rounds) {
  std::vector<double> loop_off, job_off, loop_on, job_on, write_only, runs_only, scans_only;
  loop(s, false);  // warm the caches once
  for (int r = 0; r < rounds; ++r) {
    loop_off.push_back(time_ms([&] { loop(s, false); }));
    job_off.push_back(time_ms([&] { job(s, false); }));
    loop_on.push_back(time_ms([&] { loop(s, true); }));
    job_on.push_back(time_ms([&] { job(s, true); }));
    write_only.push_back(time_ms([&] { writes(s); }));
    runs_only.push_back(time_ms([&] { runs(s); }));
    scans_only.push_back(time_ms([&] { bundle_scans(s); }));
  }
  const double n = s.bundles;
  fmt::print("{} bundles of 2 classes, {} rounds, median ms per bundle\n", s.bundles, rounds);
  fmt::print("probing off: job {:.2f}  loop {:.2f}  ratio {:.2f}\n", median(job_off) / n, median(loop_off) / n,
             median(job_off) / median(loop_off));
  fmt::print("probing on:  job {:.2f}  loop {:.2f}  ratio {:.2f}\n", median(job_on) / n, median(loop_on) / n,
             median(job_on) / median(loop_on));
  fmt::print("probing off, apart: helper runs {:.2f}, bundle scans (run and rows, nothing stored) {:.2f}, "
             "catalogue writes {:.2f}\n",
             median(runs_only) / n, median(scans_only) / n, median(write_only) / n);
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  setup.bundles = static_cast<int>(bench::numeric_option(argc, argv, "--bundles", 50));
  const int rounds = static_cast<int>(bench::numeric_option(argc, argv, "--rounds", 5));
  const int write_rounds = static_cast<int>(bench::numeric_option(argc, argv, "--writes-only", 0));
  if (!make_bundles(setup)) return 1;
  if (write_rounds > 0) {
    time_writes_only(setup, write_rounds);
  } else {
    time_rounds(setup, rounds);
  }
  setup.app.reset();
  setup.catalogue.reset();
  fs::remove_all(setup.root);
  return 0;
}
