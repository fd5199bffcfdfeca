// The Resolve ping round trip through the real companion: the program's embedded
// Quillmar_ResolveSpot.py under Debian's /usr/bin/python3 over the tests' fake
// DaVinciResolveScript module, on a scratch home. The program looks for the answer every
// 40 ms, the companion for requests every 80 ms.
//
// Ping round trips (request written → verified answer read), p50 and p95, against the
// floor of one poll of each (40 ms + 80 ms = 120 ms, the longest a request can wait on the
// two polls alone), then the same beside busy threads.
//
// Run: build/bench/resolve_exchange_bench [--round_trips=100] [--busy=4]
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/runtime/process_utils.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

bool lock_held(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The companion as the program writes it out, serving `home`'s exchange folder.
std::optional<process_utils::ChildProcess> start_companion(const fs::path& home) {
  const fs::path state = home / "resolve.json";
  std::ofstream(state) << R"({"page":"edit","project":{"name":"Bench","timeline":{"name":"Cut","audio_tracks":2}}})";
  const fs::path script = home / std::string(nle_commands::RESOLVE_COMPANION_SCRIPT_NAME);
  std::ofstream(script, std::ios::binary) << nle_commands::resolve_companion_script_text();
  process_utils::Command command("/usr/bin/python3");
  command.arg("-B").arg(script.native());
  command.env("PYTHONPATH", QUILLMAR_RESOLVE_FAKE_DIR);
  command.env("QUILLMAR_FAKE_RESOLVE_STATE", state.native());
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
  if (!child) return std::nullopt;
  const fs::path lock = home / ".quillmar" / "resolve_spot" / ".companion.lock";
  for (int i = 0; i < 1000 && !lock_held(lock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::move(*child);
}

bool measure(const char* label, std::size_t round_trips) {
  std::vector<double> times;
  for (std::size_t i = 0; i < round_trips; ++i) {
    const auto start = Clock::now();
    auto pong = nle_commands::send_resolve_request({"ping"}, std::chrono::seconds(5));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!pong || !pong->ok) {
      std::fprintf(stderr, "round trip %zu failed: %s\n", i, pong ? "not ok" : pong.error().c_str());
      return false;
    }
  }
  std::printf("  %-22s p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms\n", label, percentile(times, 0.5),
              percentile(times, 0.95), percentile(times, 1.0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t round_trips = bench::numeric_option(argc, argv, "--round_trips", 100);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 4);
  bench::ScratchDir scratch("quillmar-resolve-bench");
  bench::point_home_into(scratch.path());
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home / ".quillmar" / "resolve_spot");
  fs::permissions(home / ".quillmar" / "resolve_spot", fs::perms::owner_all, fs::perm_options::replace);

  auto companion = start_companion(home);
  if (!companion) {
    std::fprintf(stderr, "the companion did not start\n");
    return 1;
  }
  // Warm: the first exchange makes the token.
  if (auto warm = nle_commands::send_resolve_request({"ping"}, std::chrono::seconds(10)); !warm) {
    std::fprintf(stderr, "the companion does not answer: %s\n", warm.error().c_str());
    return 1;
  }
  std::printf("ping round trips through the companion (%zu each; program polls every 40 ms, companion every 80 ms)\n",
              round_trips);
  bool ok = measure("quiet", round_trips);
  {
    bench::BusyThreads load(busy);
    ok = ok && measure(fmt::format("beside {} busy threads", busy).c_str(), round_trips);
  }
  std::printf("  floor (one poll of each) %.1f ms\n", 40.0 + 80.0);
  (void)companion->kill();
  (void)companion->wait();
  return ok ? 0 : 1;
}
