// One update-watchdog pass that waits (a fresh update whose new version has not yet
// confirmed its health), as the whole `Quillmar` process the systemd unit starts every
// 30 s, beside the program's own start (--version) and the start of /bin/true: the pass
// should cost little more than a process.
//   build/bench/update_watchdog_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
using quillmar::process_utils::Command;
using quillmar::process_utils::run_command;

// Creates the parent folders first, so callers can lay files out in any order. Empty text still
// leaves a file behind, which is how the marker is made.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Serves for both the installed bundle and its backup; the identifier and executable here match
// the ones the state file names.
void make_bundle(const fs::path& bundle) {
  write(bundle / "bundle.json", R"({"identifier":"com.quillmar.app","executable":"Quillmar","version":"6.1.9"})");
  write(bundle / "bin" / "Quillmar", "#!/bin/sh\n");
}

// An update in its first seconds: new bundle, backup, marker, state; the pass waits.
fs::path lay_out_waiting_update(const fs::path& home) {
  const fs::path apps = home / ".local/lib/quillmar";
  const fs::path bundle = apps / "Quillmar.app";
  // Appended to the string rather than joined with `/`, so the backup is a sibling of the bundle:
  // `Quillmar.app` gives `Quillmar.app.quillmar-update-backup`, and its marker adds `.in-progress`
  // to that.
  const std::string backup = bundle.string() + ".quillmar-update-backup";
  const fs::path staging = home / ".local/state/quillmar/updates";
  const fs::path state = staging / ".watchdog-state.json";
  make_bundle(bundle);
  make_bundle(backup);
  write(backup + ".in-progress", "");
  // Of the paths named here, only the bundle, the backup, the marker and the state file are
  // created. The health file stays absent, which keeps the update unconfirmed.
  const nlohmann::json members = {
      {"schema_version", 1}, {"app_bundle_path", bundle.string()}, {"backup_path", backup},
      {"marker_path", backup + ".in-progress"}, {"health_path", backup + ".in-progress.healthy"},
      {"archive_path", (staging / "Quillmar-6.2.0.app.tar.gz").string()},
      {"helper_path", (staging / ".install-Quillmar-helper").string()},
      {"watchdog_path", (staging / ".watchdog-program").string()}, {"state_path", state.string()},
      {"launch_agent_template_path", (staging / ".com.quillmar.app.update-watchdog.service.in").string()},
      {"launch_agent_path", (home / ".config/systemd/user/com.quillmar.app.update-watchdog.service").string()},
      {"launch_agent_label", "com.quillmar.app.update-watchdog"}, {"staging_path", staging.string()},
      {"bundle_name", "Quillmar.app"}, {"identifier", "com.quillmar.app"}, {"executable_name", "Quillmar"},
      {"target_version", "6.2.0"}, {"target_arch", "x86_64"}, {"health_timeout_seconds", 600}};
  write(state, members.dump());
  return state;
}

// Works on its own copy of the command. The XDG folders are set as well as HOME, since inherited
// XDG values would otherwise take precedence and lead the pass out of the scratch folder.
Command in_home(Command command, const fs::path& home) {
  command.env("HOME", home.string())
      .env("XDG_DATA_HOME", (home / ".local/share").string())
      .env("XDG_CONFIG_HOME", (home / ".config").string())
      .env("XDG_STATE_HOME", (home / ".local/state").string())
      .env("XDG_CACHE_HOME", (home / ".cache").string())
      .env_remove("DISPLAY");
  return command;
}

void run_or_fail(benchmark::State& state, const Command& command) {
  auto ran = run_command(command);
  // Without a result the error text is reported; with a nonzero exit code, what the program wrote
  // to standard error.
  if (!ran || ran->exit_code != 0) state.SkipWithError(ran ? ran->stderr_text.c_str() : ran.error().c_str());
}

void BM_WaitingWatchdogPass(benchmark::State& state) {
  quillmar::bench::ScratchDir scratch("quillmar-watchdog-bench");
  const fs::path home = scratch.path() / "home";
  // Laid out once, outside the timing: all passes meet the same files, so the figures hold only
  // while a pass leaves them in place.
  const fs::path state_file = lay_out_waiting_update(home);
  Command command(QUILLMAR_PROGRAM);
  command.args({"--quillmar-update-watchdog", state_file.string()});
  const Command pass = in_home(command, home);
  for (auto _ : state) run_or_fail(state, pass);
  // Checked after the loop, so it costs no measured time. A missing state file means some pass did
  // more than wait.
  if (!fs::exists(state_file)) state.SkipWithError("the pass did not wait");
}
// Real time, because the work happens in a child process that the benchmark thread's own CPU time
// leaves out.
BENCHMARK(BM_WaitingWatchdogPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The program's own start and exit without any work: loading its libraries dominates.
void BM_QuillmarVersion(benchmark::State& state) {
  Command command(QUILLMAR_PROGRAM);
  command.arg("--version");
  for (auto _ : state) run_or_fail(state, command);
}
BENCHMARK(BM_QuillmarVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TrueProcess(benchmark::State& state) {
  // The floor for the other two: starting a process and collecting its result through the same
  // `run_command`.
  const Command command("/bin/true");
  for (auto _ : state) run_or_fail(state, command);
}
BENCHMARK(BM_TrueProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
