// Importing voice recordings into "AI REF": the import command over a set of WAV and MP3
// files (WAVs copied, MP3s decoded and written as 24-bit WAV in-process, every result's
// length checked) against converting the same files with one
// `ffmpeg -nostdin -loglevel error -y -i F -c:a pcm_s24le OUT.wav` process per file. Each
// round imports into an emptied "AI REF" and converts into an emptied folder; medians and
// their ratio (ours / ffmpeg, lower is better).
//
//   reference_import_bench [--files=50] [--seconds=10] [--rounds=5]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/ai_voice/reference_commands.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
namespace av = quillmar::ai_voice_commands;
namespace pu = quillmar::process_utils;
using Clock = std::chrono::steady_clock;

// Reads the clock when called, so a caller has to take this value before any checking it wants
// left out of the measurement. The steady clock doesn't jump when the system time is changed.
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A mono 16-bit 48 kHz recording of `seconds`: a tone that glides, with some noise.
void write_voice_wav(const fs::path& path, std::uint32_t seconds, unsigned seed) {
  constexpr std::uint32_t rate = 48000;
  // One channel, so a frame is a single 2-byte sample: 10 s gives 480,000 frames, a data chunk of
  // 960,000 bytes and a RIFF size of 960,036.
  const std::uint32_t frames = rate * seconds;
  std::ofstream out(path, std::ios::binary);
  // Both helpers write the value's bytes as they lie in memory. WAV fields are little-endian, so
  // the header is right only on a little-endian host.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  // The format chunk holds 16 bytes: PCM (1), one channel, the sample rate, 96,000 bytes per
  // second, 2 bytes per frame and 16 bits per sample. Changing the sample type or the channel
  // count means changing these fields together.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  std::vector<std::int16_t> block(frames);
  // The seed is the file's index, so each file gets its own noise and a later run makes the same
  // samples again. Adding 1 keeps seed 0 from starting at zero.
  std::uint32_t noise = seed * 2654435761u + 1;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    // The noise term takes the upper 24 bits as a fraction from 0 to just under 1, centres it and
    // scales it to ±0.025. With the tone's 0.4 the peak is 0.425, about 13,926 as a sample, so the
    // cast to 16 bits can't overflow.
    const double value = 0.4 * std::sin(2 * 3.14159265 * (180 + 40 * std::sin(t)) * t) +
                         0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
    block[i] = static_cast<std::int16_t>(std::lround(value * 32767));
  }
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

// False covers both a process that could not be run and one that exited with an error; callers
// treat the two alike.
bool run_ffmpeg(const std::vector<std::string>& args) {
  pu::Command command("ffmpeg");
  command.args(args);
  auto done = pu::run_command(command);
  return done && done->exit_code == 0;
}

// Half WAV, half MP3 (made from a WAV with ffmpeg's default MP3 encoder).
std::vector<std::string> make_sources(const fs::path& folder, std::size_t files, std::uint32_t seconds) {
  fs::create_directories(folder);
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path wav = folder / fmt::format("voice_{:03}.wav", i);
    write_voice_wav(wav, seconds, static_cast<unsigned>(i));
    // Even indices stay WAV and odd ones become MP3, so an odd count has one more WAV: 5 files
    // give 3 WAV and 2 MP3.
    if (i % 2 == 0) {
      sources.push_back(wav.string());
      continue;
    }
    const fs::path mp3 = folder / fmt::format("voice_{:03}.mp3", i);
    if (!run_ffmpeg({"-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), mp3.string()})) {
      fmt::print(stderr, "ffmpeg could not make {}\n", mp3.string());
      std::exit(1);
    }
    // The WAV was only the encoder's input. Only the MP3 goes into the list, so every index yields
    // one source with its own stem.
    fs::remove(wav);
    sources.push_back(mp3.string());
  }
  return sources;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With 5
// values it returns index 2, the middle one; with 4 it also returns index 2, the upper of the two
// middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_import(const std::vector<std::string>& sources, const fs::path& reference_folder) {
  // Clearing happens before the clock starts, so leftovers of an earlier round neither collide
  // with this one nor count in its time.
  fs::remove_all(reference_folder);
  const auto start = Clock::now();
  auto imported = av::ai_voice_import_reference_audio(sources);
  const double ms = ms_since(start);
  // The time is already taken here. A result with fewer files than sources ends the run, since a
  // partial import would pass for a fast one.
  if (!imported || imported->imported.size() != sources.size()) {
    fmt::print(stderr, "import failed: {}\n", imported ? "files missing" : imported.error());
    std::exit(1);
  }
  return ms;
}

double time_ffmpeg(const std::vector<std::string>& sources, const fs::path& out_folder) {
  fs::remove_all(out_folder);
  // The folder is made before the clock starts, so the timed part is the loop of ffmpeg processes,
  // run one after another.
  fs::create_directories(out_folder);
  const auto start = Clock::now();
  for (const std::string& source : sources) {
    // Outputs are named by stem alone and -y overwrites, so two sources sharing a stem would end
    // up as one file.
    const fs::path out = out_folder / (fs::path(source).stem().string() + ".wav");
    if (!run_ffmpeg({"-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "pcm_s24le", out.string()})) {
      fmt::print(stderr, "ffmpeg failed on {}\n", source);
      std::exit(1);
    }
  }
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = quillmar::bench::numeric_option(argc, argv, "--files", 50);
  const auto seconds = static_cast<std::uint32_t>(quillmar::bench::numeric_option(argc, argv, "--seconds", 10));
  // At least one round, because median() reads an element of its list.
  const std::size_t rounds = std::max<std::size_t>(1, quillmar::bench::numeric_option(argc, argv, "--rounds", 5));
  quillmar::bench::ScratchDir scratch("quillmar-reference-import");
  // Home is redirected before the "AI REF" path is looked up below. time_import() deletes that
  // whole folder each round, so with the order reversed it could be the user's own.
  quillmar::bench::point_home_into(scratch.path());
  const std::vector<std::string> sources = make_sources(scratch.path() / "sources", files, seconds);
  const fs::path reference_folder = *quillmar::path_utils::quillmar_documents_subdir("AI REF");
  std::vector<double> ours;
  std::vector<double> theirs;
  for (std::size_t round = 0; round < rounds; ++round) {
    // The two sides alternate within a round, so a slow drift of the machine's speed touches both
    // and not just one.
    ours.push_back(time_import(sources, reference_folder));
    theirs.push_back(time_ffmpeg(sources, scratch.path() / "ffmpeg-out"));
  }
  const double ours_ms = median(ours);
  const double ffmpeg_ms = median(theirs);
  fmt::print("{} files ({} WAV, {} MP3) of {} s, medians of {} rounds\n", files, (files + 1) / 2, files / 2, seconds,
             rounds);
  fmt::print("import command     {:9.1f} ms ({:.2f} ms per file)\n", ours_ms, ours_ms / files);
  fmt::print("ffmpeg per file    {:9.1f} ms ({:.2f} ms per file)\n", ffmpeg_ms, ffmpeg_ms / files);
  // Below 1 the import command is faster: 200 ms against 400 ms prints 0.500x.
  fmt::print("ours / ffmpeg      {:9.3f}x (goal <= 1.0)\n", ours_ms / ffmpeg_ms);
  return 0;
}
