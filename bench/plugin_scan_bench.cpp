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
#include <string>
#include <vector>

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

int flag(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--" + name + "=")) return std::atoi(arg.c_str() + name.size() + 3);
  }
  return fallback;
}

double time_ms(const auto& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int bundles = flag(argc, argv, "bundles", 50);
  const int rounds = flag(argc, argv, "rounds", 5);
  const fs::path root = fs::temp_directory_path() / fmt::format("quillmar-scan-bench-{}", ::getpid());
  std::vector<std::string> paths;
  for (int i = 0; i < bundles; ++i) {
    const fs::path folder = root / fmt::format("vendor{:02}", i);
    fs::create_directories(folder);
    fs::copy(fs::path(QUILLMAR_TEST_PLUGIN_DIR) / "qm_multi.vst3", folder / "qm_multi.vst3", fs::copy_options::recursive);
    paths.push_back(fs::canonical(folder / "qm_multi.vst3").string());
  }
  auto catalogue = GlobalDb::open_at(root / "vst_plugins.db");
  if (!catalogue) {
    fmt::print(stderr, "catalogue: {}\n", catalogue.error());
    return 1;
  }
  const auto app = app_runtime::AppHandle::builder().manage(*catalogue).build();
  const fs::path helper = QUILLMAR_PLUGIN_HOST;
  const dsp_rack_commands::HelperLocator locate = [&] { return std::optional<fs::path>(helper); };

  const auto loop = [&](bool probe) {
    const std::string script =
        probe ? fmt::format(R"(for b in "$@"; do "$0" scan "$b" >/dev/null; "$0" probe "$b" {} >/dev/null; )"
                            R"("$0" probe "$b" {} >/dev/null; done)",
                            kPassId, kMonoOutId)
              : std::string(R"(for b in "$@"; do "$0" scan "$b" >/dev/null; done)");
    process_utils::Command command("/bin/sh");
    command.arg("-c").arg(script).arg(helper.string()).args(paths);
    auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                      process_utils::Stdio::Inherit);
    if (!child || child->wait().value_or(1) != 0) std::exit(1);
  };
  const auto job = [&](bool probe) {
    if (probe) {
      ::setenv("QUILLMAR_PLUGIN_SCAN_PROBE", "1", 1);
    } else {
      ::unsetenv("QUILLMAR_PLUGIN_SCAN_PROBE");
    }
    auto done = dsp_rack_commands::scan_plugin_paths(app, **catalogue, "bench", {root}, locate);
    if (!done || done->discovered != static_cast<std::uint64_t>(2 * bundles) || done->failed != 0) {
      fmt::print(stderr, "scan failed: {}\n", done ? "wrong counts" : done.error());
      std::exit(1);
    }
  };

  // The catalogue's share: the same rows written again, bundle by bundle.
  const auto writes = [&] {
    for (const auto& path : paths) {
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
      if (!dsp_rack_commands::save_plugin_scan_results(**catalogue, records)) std::exit(1);
    }
  };
  // The runner's share: the helper runs alone, as the job makes them.
  const auto runs = [&] {
    for (const auto& path : paths) {
      if (!dsp_rack_commands::run_plugin_host(helper, {"scan", path})) std::exit(1);
    }
  };
  // One bundle's rows as the job builds them, without storing them.
  const auto bundle_scans = [&] {
    for (const auto& path : paths) {
      if (!dsp_rack_commands::scan_single_plugin_path_with_probe(path, false, locate)) std::exit(1);
    }
  };
  if (const int write_rounds = flag(argc, argv, "writes-only", 0); write_rounds > 0) {
    job(false);  // the rows the writes replace, as a scan leaves them
    std::vector<double> wall, cpu;
    for (int r = 0; r < write_rounds; ++r) {
      const double cpu_start = thread_cpu_ms();
      wall.push_back(time_ms(writes));
      cpu.push_back(thread_cpu_ms() - cpu_start);
    }
    fs::remove_all(root);
    const double n = bundles;
    fmt::print("{} bundles of 2 classes, catalogue writes only, {} rounds, ms per bundle: wall median {:.3f} min {:.3f}, "
               "CPU median {:.3f} min {:.3f}\n",
               bundles, write_rounds, median(wall) / n, *std::min_element(wall.begin(), wall.end()) / n,
               median(cpu) / n, *std::min_element(cpu.begin(), cpu.end()) / n);
    return 0;
  }
  std::vector<double> loop_off, job_off, loop_on, job_on, write_only, runs_only, scans_only;
  loop(false);  // warm the caches once
  for (int r = 0; r < rounds; ++r) {
    loop_off.push_back(time_ms([&] { loop(false); }));
    job_off.push_back(time_ms([&] { job(false); }));
    loop_on.push_back(time_ms([&] { loop(true); }));
    job_on.push_back(time_ms([&] { job(true); }));
    write_only.push_back(time_ms(writes));
    runs_only.push_back(time_ms(runs));
    scans_only.push_back(time_ms(bundle_scans));
  }
  fs::remove_all(root);
  const double n = bundles;
  fmt::print("{} bundles of 2 classes, {} rounds, median ms per bundle\n", bundles, rounds);
  fmt::print("probing off: job {:.2f}  loop {:.2f}  ratio {:.2f}\n", median(job_off) / n, median(loop_off) / n,
             median(job_off) / median(loop_off));
  fmt::print("probing on:  job {:.2f}  loop {:.2f}  ratio {:.2f}\n", median(job_on) / n, median(loop_on) / n,
             median(job_on) / median(loop_on));
  fmt::print("probing off, apart: helper runs {:.2f}, bundle scans (run and rows, nothing stored) {:.2f}, "
             "catalogue writes {:.2f}\n",
             median(runs_only) / n, median(scans_only) / n, median(write_only) / n);
  return 0;
}
