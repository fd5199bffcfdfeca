// The Pro Tools scripting client against the tests' stand-in service (same gRPC service,
// loopback port), in three parts:
//
// 1. One command's round trip through PtslClient::send_command (header, JSON written and
//    read, error list, events queued for daw-import.log), p50 and p95, against a bare
//    unary call of the same request through the same gRPC library, and that work beside the
//    call timed alone; and the full connect (channel, registration, version probe).
// 2. A 50,000-clip answer of the clip list (command 125, asked with limit 0): the lookup by
//    name and by file id, and import_clip_ids over the same answer, each with the answer's
//    parse, time and peak memory, against the command's 20 s time-out; and the whole
//    find_imported_clip_ids through the service.
// 3. Channel matching of a long stereo file to 16 channels: time and peak memory, for the
//    length given (the peak must not grow with it).
//
// Run: build/bench/ptsl_client_bench [--round_trips=2000] [--connects=200] [--clips=50000]
//                                    [--match_seconds=3600] (0 skips part 3) [--busy=N]
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/audio/wav_writer.h"
#include "core/ptsl_client/ptsl.grpc.pb.h"
#include "core/ptsl_client/ptsl_client.h"
#include "core/ptsl_client/ptsl_import.h"
#include "core/ptsl_client/ptsl_import_support.h"
#include "tests/support/ptsl_fake_server.h"

// The heap the readers use, counted through operator new: the live bytes and their peak
// since the last reset (the resident size cannot tell, as freed pages stay with the process).
namespace heap {
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
void note(void* block) {
  const std::size_t now = live.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void reset_peak() { peak.store(live.load()); }
double peak_above_mib(std::size_t base) { return static_cast<double>(peak.load() - base) / 1048576.0; }
}  // namespace heap

void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  heap::note(block);
  return block;
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  heap::live.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's peak resident size is reset, so the next reading is the peak of what ran
// since (Linux: clear_refs 5 resets VmHWM).
void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

ptsl_client::PtslClient connect_or_exit(const testing::PtslFakeServer& server) {
  auto client = ptsl_client::PtslClient::connect_once(5s, 10s, server.endpoint());
  if (!client) {
    std::fprintf(stderr, "connect failed: %s\n", client.error().display().c_str());
    std::exit(1);
  }
  return std::move(*client);
}

// ---- 1. Round trips -------------------------------------------------------------------

// What a spot command sends and a typical answer: the same bytes for both roads.
const json kSpotBody = ptsl_client::spot_clips_body({"clip-1", "clip-2"}, "Dx 1", 1'234'567);
constexpr std::string_view kAnswerBody = R"({"status":"ok"})";
constexpr std::string_view kAnswerErrors = R"({"errors":[]})";

std::vector<double> client_round_trips(const testing::PtslFakeServer& server, std::size_t count) {
  auto client = connect_or_exit(server);
  std::vector<double> ms;
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto response = client.send_command(ptsl_client::kCommandSpotClipsById, kSpotBody, 30s);
    ms.push_back(ms_since(start));
    if (!response) {
      std::fprintf(stderr, "command failed: %s\n", response.error().display().c_str());
      std::exit(1);
    }
  }
  return ms;
}

std::vector<double> bare_round_trips(const testing::PtslFakeServer& server, std::size_t count) {
  auto channel = grpc::CreateChannel(server.endpoint(), grpc::InsecureChannelCredentials());
  auto stub = ptsl::PTSL::NewStub(channel);
  ptsl::Request request;
  request.mutable_header()->set_command(ptsl_client::kCommandSpotClipsById);
  request.mutable_header()->set_version(5);
  request.mutable_header()->set_session_id("fake-session-1");
  request.set_request_body_json(kSpotBody.dump());
  std::vector<double> ms;
  for (std::size_t i = 0; i < count + 1; ++i) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 30s);
    ptsl::Response response;
    const auto start = Clock::now();
    const grpc::Status status = stub->SendGrpcRequest(&context, request, &response);
    if (i > 0) ms.push_back(ms_since(start));  // the first call also connects
    if (!status.ok()) {
      std::fprintf(stderr, "bare call failed: %s\n", status.error_message().c_str());
      std::exit(1);
    }
  }
  return ms;
}

// What send_command adds to the call: its two events and the JSON written and read.
std::vector<double> client_side_work(std::size_t count) {
  std::vector<double> ms;
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    ptsl_client::record_ptsl_command_event("ptsl.command.begin", 124, "fake-session-1", std::nullopt, std::nullopt,
                                           std::nullopt);
    const std::string text = kSpotBody.dump();
    auto errors = ptsl_client::parse_errors(kAnswerErrors);
    auto body = ptsl_client::parse_json_body(kAnswerBody);
    ptsl_client::record_ptsl_command_event("ptsl.command.finish", 124, "fake-session-1", std::nullopt, std::nullopt,
                                           0);
    ms.push_back(ms_since(start));
    if (text.empty() || !errors.empty() || !body) std::exit(1);
  }
  return ms;
}

std::vector<double> full_connects(const testing::PtslFakeServer& server, std::size_t count) {
  std::vector<double> ms;
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto client = connect_or_exit(server);
    ms.push_back(ms_since(start));
  }
  return ms;
}

void report_round_trips(std::size_t round_trips, std::size_t connects) {
  testing::PtslFakeServer server;
  server.script(ptsl_client::kCommandSpotClipsById, {.body = std::string(kAnswerBody), .errors = std::string(kAnswerErrors)});
  (void)client_round_trips(server, 50);  // warm-up
  const auto ours = bench::percentiles(client_round_trips(server, round_trips));
  const auto bare = bench::percentiles(bare_round_trips(server, round_trips));
  const auto connect = bench::percentiles(full_connects(server, connects));
  const auto side = bench::percentiles(client_side_work(round_trips));
  fmt::print("round trip ({} commands): send_command p50 {:.3f} ms p95 {:.3f} ms | bare unary call p50 {:.3f} ms "
             "p95 {:.3f} ms | ratio p50 {:.2f} p95 {:.2f}\n",
             round_trips, ours.p50, ours.p95, bare.p50, bare.p95, ours.p50 / bare.p50, ours.p95 / bare.p95);
  fmt::print("of which the events and the JSON alone: p50 {:.3f} ms p95 {:.3f} ms\n", side.p50, side.p95);
  fmt::print("full connect ({}: channel, registration, probe): p50 {:.3f} ms p95 {:.3f} ms\n", connects, connect.p50,
             connect.p95);
}

// ---- 2. A 50,000-clip answer ----------------------------------------------------------

// Clips of a large session: names of several families, Pro Tools' numbering and channel
// suffixes, one file id per twenty clips; the file looked for is "Door".
std::string clip_list_answer(std::size_t clips) {
  constexpr std::string_view kFamilies[] = {"Door", "Doorbell", "BackDoor", "Footstep", "Wind", "Door_Slam"};
  constexpr std::string_view kSuffixes[] = {"", "-01", ".L", ".R", " 02", "_03.L"};
  json list = json::array();
  for (std::size_t i = 0; i < clips; ++i) {
    const std::string root = fmt::format("{}{}", kFamilies[i % 6], kSuffixes[(i / 6) % 6]);
    list.push_back({{"clip_id", fmt::format("clip-{:06}", i)},
                    {"clip_root_name", root},
                    {"clip_full_name", root + ".wav"},
                    {"source_file_id", fmt::format("file-{:05}", i / 20)},
                    {"clip_type", "CType_Audio"}});
  }
  return json{{"clips", std::move(list)}}.dump();
}

template <typename Work>
void time_reader(std::string_view what, const Work& work) {
  const std::size_t base = heap::live.load();
  heap::reset_peak();
  const auto start = Clock::now();
  const std::size_t found = work();
  const double ms = ms_since(start);
  fmt::print("  {}: {:.1f} ms ({:.2f}% of the 20 s time-out), {} ids, heap peak {:.1f} MiB above what was live\n",
             what, ms, ms / 200.0, found, heap::peak_above_mib(base));
}

void report_clip_list(std::size_t clips) {
  const std::string answer = clip_list_answer(clips);
  fmt::print("clip list answer: {} clips, {:.1f} MB of JSON\n", clips, static_cast<double>(answer.size()) / 1e6);
  auto parse = [&] { return *ptsl_client::parse_json_body(answer); };
  time_reader("parse + find_clip_ids_by_name (by name)",
              [&] { return ptsl_client::find_clip_ids_by_name(parse(), "Door", {}).size(); });
  time_reader("parse + find_clip_ids_by_name (by file id)",
              [&] { return ptsl_client::find_clip_ids_by_name(parse(), "Door", {"file-00007"}).size(); });
  time_reader("parse + import_clip_ids", [&] { return ptsl_client::import_clip_ids(parse()).size(); });
  const json parsed = parse();
  time_reader("find_clip_ids_by_name alone (by name)",
              [&] { return ptsl_client::find_clip_ids_by_name(parsed, "Door", {}).size(); });
  time_reader("import_clip_ids alone", [&] { return ptsl_client::import_clip_ids(parsed).size(); });

  testing::PtslFakeServer server;
  server.script(ptsl_client::kCommandClipList, {.body = answer});
  auto client = connect_or_exit(server);
  time_reader("find_imported_clip_ids through the service", [&] {
    auto ids = client.find_imported_clip_ids("/sessions/sfx/Door.wav", {});
    if (!ids) {
      std::fprintf(stderr, "clip lookup failed: %s\n", ids.error().display().c_str());
      std::exit(1);
    }
    return ids->size();
  });
}

// ---- 3. Channel matching --------------------------------------------------------------

// A stereo 24-bit WAV of `seconds` at 48 kHz, written in blocks.
bool write_long_stereo(const fs::path& path, std::size_t seconds) {
  auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 2);
  if (!writer) return false;
  std::vector<float> block(48000 * 2);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * static_cast<float>((i % 480) / 480.0);
  for (std::size_t s = 0; s < seconds; ++s) {
    if (!writer->write_samples(block)) return false;
  }
  return audio_convert::finalize_wav_writer(std::move(*writer)).has_value();
}

void report_channel_matching(const fs::path& scratch, std::size_t seconds) {
  // The source (6 bytes a frame) and the 16-channel copy (48 bytes a frame), with room to spare.
  const double needed = static_cast<double>(seconds) * 48000.0 * 54.0 * 1.25;
  std::error_code ec;
  const auto space = fs::space(scratch, ec);
  if (ec || static_cast<double>(space.available) < needed) {
    fmt::print("channel matching {} s skipped: it needs {:.1f} GB of free disk, {:.1f} GB is free\n", seconds,
               needed / 1e9, ec ? 0.0 : static_cast<double>(space.available) / 1e9);
    return;
  }
  const fs::path source = scratch / "Long Ambience.wav";
  if (!write_long_stereo(source, seconds)) {
    fmt::print("channel matching {} s: the source could not be written\n", seconds);
    fs::remove(source, ec);
    return;
  }
  // The source is read back from the page cache as a user's recent file would be.
  std::vector<fs::path> temporaries;
  reset_peak_resident();
  const double before = resident_mib();
  const std::size_t base = heap::live.load();
  heap::reset_peak();
  const auto start = Clock::now();
  auto matched = ptsl_client::match_import_channels_to_track(source, 16, temporaries);
  const double ms = ms_since(start);
  if (!matched) {
    fmt::print("channel matching {} s failed: {}\n", seconds, matched.error());
    fs::remove(source);
    return;
  }
  fmt::print("channel matching {} s stereo 48 kHz 24-bit ({:.0f} MB) -> 16 ch ({:.0f} MB): {:.2f} s, heap peak {:.2f} "
             "MiB, resident peak {:.1f} MiB above {:.1f} MiB\n",
             seconds, static_cast<double>(fs::file_size(source)) / 1e6,
             static_cast<double>(fs::file_size(*matched)) / 1e6, ms / 1000.0, heap::peak_above_mib(base),
             peak_resident_mib() - before, before);
  ptsl_client::cleanup_temp_paths(temporaries);
  fs::remove(source);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t round_trips = bench::numeric_option(argc, argv, "--round_trips", 2000);
  const std::size_t connects = bench::numeric_option(argc, argv, "--connects", 200);
  const std::size_t clips = bench::numeric_option(argc, argv, "--clips", 50'000);
  const std::size_t match_seconds = bench::numeric_option(argc, argv, "--match_seconds", 3600);
  // Spinning threads beside the measured work (--busy=N), for the figures under load.
  std::optional<bench::BusyThreads> busy;
  if (const std::size_t threads = bench::numeric_option(argc, argv, "--busy", 0); threads > 0) busy.emplace(threads);
  bench::ScratchDir scratch("quillmar-ptsl-bench");
  bench::point_home_into(scratch.path());
  fs::create_directories(scratch.path() / "home");

  report_round_trips(round_trips, connects);
  report_clip_list(clips);
  if (match_seconds > 0) report_channel_matching(scratch.path(), match_seconds);
  return 0;
}
