// A subtitle batch of many short files, host included, against the same recognition
// script run directly on the same request file: what the host adds (file checks, request
// file, process start, the reader thread and the event loop with its 100 ms receive slice,
// progress messages, results). Both use the tests' stub recogniser beside Debian's NumPy
// and soundfile, through the same wrapper interpreter in a VoxCPM test pack. Also the stop:
// from setting the cancel flag, while the recogniser is busy with the first file, to the
// batch's return (against the 100 ms receive slice).
//
//   subtitle_batch_bench [--files=200] [--rounds=5] [--stops=10]
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/ai_voice/subtitle_batch.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
namespace av = quillmar::ai_voice_commands;
namespace pu = quillmar::process_utils;
using quillmar::bench::percentiles;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A second at 16 kHz: a quarter of silence, then a tone.
void write_short_wav(const fs::path& path) {
  constexpr std::uint32_t rate = 16000;
  constexpr std::uint32_t frames = rate;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = i < rate / 4 ? 0.0 : 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate);
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
    out.write(reinterpret_cast<const char*>(&sample), 2);
  }
}

// AIEngine/voxcpm with a manifest, the wrapper interpreter and the two models; the pack.
fs::path make_pack(const fs::path& dir) {
  const fs::path pack = dir / "home/quillmar/AIEngine/voxcpm";
  write_text(pack / "manifest.json", "{}");
  const fs::path python = pack / "runtime/python/bin/python3";
  write_text(python, std::string("#!/bin/sh\nunset PYTHONHOME\nexport PYTHONPATH=\"") +
                         QUILLMAR_AI_VOICE_SUBTITLE_STUBS + "\"\nexport PYTHONDONTWRITEBYTECODE=1\n" +
                         "exec /usr/bin/python3 \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    write_text(pack / "models/checkpoints" / name, "x");
  }
  for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                           "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
    write_text(pack / "models/sensevoice-small" / name, "x");
  }
  return pack;
}

double host_run_ms(const std::vector<std::string>& files, std::size_t& succeeded) {
  std::atomic<bool> cancel{false};
  auto [sender, receiver] = quillmar::unbounded_channel<av::AiSubtitleBatchProgress>();
  const auto start = Clock::now();
  auto outcome = av::run_sensevoice_subtitle_batch(files, "voxcpm", {}, cancel, sender);
  const double ms = ms_since(start);
  succeeded = 0;
  if (!outcome) {
    fmt::print(stderr, "batch failed: {}\n", outcome.error());
    return -1;
  }
  for (const auto& result : outcome->results) succeeded += result.error ? 0 : 1;
  return ms;
}

double direct_run_ms(const fs::path& pack, const fs::path& request, const fs::path& temp) {
  pu::Command command(pack / "runtime/python/bin/python3");
  command.current_dir(pack);
  command.args({"-c", std::string(av::subtitle_batch_script()), request.string(),
                (pack / "models/sensevoice-small").string(), "cpu", temp.string()});
  const auto start = Clock::now();
  auto child = pu::spawn(command, pu::Stdio::Null, pu::Stdio::Null, pu::Stdio::Null);
  if (!child) return -1;
  (void)child->wait();
  return ms_since(start);
}

// The recogniser sleeps on its first piece; the stop is set once that file has started.
double stop_latency_ms(const std::vector<std::string>& files) {
  setenv("STUB_ASR_TABLE", R"({"1": {"sleep": 600}})", 1);
  std::atomic<bool> cancel{false};
  auto [sender, receiver] = quillmar::unbounded_channel<av::AiSubtitleBatchProgress>();
  auto pending = std::async(std::launch::async, [&, progress = std::move(sender)] {
    (void)av::run_sensevoice_subtitle_batch(files, "voxcpm", {}, cancel, progress);
    return Clock::now();
  });
  for (;;) {
    auto message = receiver.recv_timeout(std::chrono::seconds(60));
    if (!message) return -1;
    if (message->current_file) break;
  }
  const auto stop = Clock::now();
  cancel = true;
  const auto returned = pending.get();
  unsetenv("STUB_ASR_TABLE");
  return std::chrono::duration<double, std::milli>(returned - stop).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = quillmar::bench::numeric_option(argc, argv, "--files", 200);
  const std::size_t rounds = quillmar::bench::numeric_option(argc, argv, "--rounds", 5);
  const std::size_t stops = quillmar::bench::numeric_option(argc, argv, "--stops", 10);
  quillmar::bench::ScratchDir dir("quillmar-srt-batch-bench");
  quillmar::bench::point_home_into(dir.path());
  const fs::path pack = make_pack(dir.path());
  std::vector<std::string> files;
  nlohmann::json request = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path file = dir.path() / "audio" / fmt::format("line_{:04}.wav", i);
    fs::create_directories(file.parent_path());
    write_short_wav(file);
    files.push_back(file.string());
    request.push_back({{"path", file.string()}, {"audio_path", file.string()}});
  }
  const fs::path request_file = dir.path() / "request.json";
  write_text(request_file, request.dump());
  std::vector<double> host;
  std::vector<double> direct;
  std::size_t succeeded = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    host.push_back(host_run_ms(files, succeeded));
    direct.push_back(direct_run_ms(pack, request_file, dir.path() / "direct-tmp"));
  }
  std::vector<double> stop;
  for (std::size_t i = 0; i < stops; ++i) stop.push_back(stop_latency_ms(files));
  const auto h = percentiles(host);
  const auto d = percentiles(direct);
  fmt::print("{} files of 1 s, {} recognised per host run, {} rounds\n", count, succeeded, rounds);
  fmt::print("host batch      p50 {:8.1f} ms  p95 {:8.1f} ms\n", h.p50, h.p95);
  fmt::print("script direct   p50 {:8.1f} ms  p95 {:8.1f} ms\n", d.p50, d.p95);
  fmt::print("ratio p50 {:.3f}x, host overhead {:.1f} ms ({:.2f} ms per file)\n", h.p50 / d.p50, h.p50 - d.p50,
             (h.p50 - d.p50) / static_cast<double>(count));
  const auto st = percentiles(stop);
  fmt::print("stop to return  p50 {:8.1f} ms  p95 {:8.1f} ms  ({} stops, against the 100 ms slice)\n", st.p50, st.p95,
             stops);
  return 0;
}
