// Embedding throughput: the acoustic vector of each of many generated 30-second files (a
// third each WAV, MP3 and FLAC, 44.1 kHz mono, pink noise of its own seed), against
// decoding the same first 12 seconds with the same decoders and nothing else, and against
// `ffmpeg -t 12 -f f32le` per file as a process (ours is then timed as a process too, one
// vector per process, through this program's --embed-file mode). Then the embedding job
// over a library of the same files (each vector stored), and its decode-ahead pipeline
// alone (the vectors, nothing stored).
//
//   build/bench/similarity_embed_bench [--files=N] [--data=DIR] [--process-files=N] 2>/dev/null
//   build/bench/similarity_embed_bench --embed-file FILE [--print]
//
// --files (default 1000) files, made with ffmpeg in DIR (--data, reused next time) or in a
// scratch folder removed at the end; --process-files (default 150) of them are timed as
// processes. The files are read once before timing, so every figure is from the page cache.
// Prints files per second for each road and per format, and the ratio to decoding alone:
// of the roads' sums, and file by file with each file decoded alone and embedded in turn.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/audio/decoder.h"
#include "core/db/app_db.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/similarity/ai_search_commands.h"
#include "core/similarity/ai_search_encoder.h"
#include "core/sqlite/sqlite.h"

namespace {
namespace fs = std::filesystem;
namespace encoder = quillmar::ai_search_encoder;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program with its output dropped; its exit status.
int run(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child < 0) fail("fork", "failed");
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<fs::path> make_files(const fs::path& folder, int count) {
  std::vector<fs::path> files(static_cast<std::size_t>(count));
  const char* kinds[] = {"wav", "mp3", "flac"};
  for (int i = 0; i < count; ++i) files[i] = folder / fmt::format("sound-{:04}.{}", i, kinds[i % 3]);
  const fs::path complete = folder / fmt::format("files-{}.complete", count);
  if (fs::exists(complete)) return files;
  fs::create_directories(folder);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      fmt::format("anoisesrc=d=30:c=pink:r=44100:a=0.4:seed={}", i + 1)};
        const std::string ext = files[i].extension().string();
        if (ext == ".mp3") {
          args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
        } else if (ext == ".flac") {
          args.insert(args.end(), {"-c:a", "flac"});
        } else {
          args.insert(args.end(), {"-c:a", "pcm_s16le"});
        }
        args.push_back(files[i].string());
        if (run(args) != 0) failed = true;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  if (failed) fail("ffmpeg", "could not make the files");
  std::ofstream(complete).put('\n');
  return files;
}

// The decoders alone: the same packet loop and float conversion over the first 12 s.
std::uint64_t decode_first_12_s(const fs::path& path) {
  auto input = quillmar::audio_convert::open_decoder_input(path);
  if (!input) fail("decode", input.error());
  auto container = quillmar::audio_convert::AudioContainer::open(std::move(*input), /*header_only=*/true);
  if (!container) fail("decode", container.error());
  auto track = quillmar::audio_convert::select_decodable_track(*container);
  if (!track) fail("decode", track.error());
  auto decoder = quillmar::audio_convert::PacketDecoder::open(*container, *track);
  if (!decoder) fail("decode", decoder.error());
  const std::uint64_t target = static_cast<std::uint64_t>(12) * track->sample_rate.value_or(44100);
  std::vector<float> slot;
  std::uint64_t frames = 0;
  while (frames < target) {
    auto next = decoder->next();
    if (!next) fail("decode", next.error());
    if (!next->has_value()) break;
    auto samples = quillmar::audio_convert::copy_interleaved_f32_samples(slot, **next);
    if (!samples) fail("decode", samples.error());
    frames += (*next)->frames;
  }
  return frames;
}

struct Road {
  std::map<std::string, double> seconds;  // by extension
  std::map<std::string, int> files;
  double total() const {
    double sum = 0.0;
    for (const auto& [ext, s] : seconds) sum += s;
    return sum;
  }
  int count() const {
    int sum = 0;
    for (const auto& [ext, n] : files) sum += n;
    return sum;
  }
};

template <typename Work>
Road time_road(const std::vector<fs::path>& files, std::size_t limit, Work work) {
  Road road;
  for (std::size_t i = 0; i < files.size() && i < limit; ++i) {
    const std::string ext = files[i].extension().string().substr(1);
    const auto start = Clock::now();
    work(files[i]);
    road.seconds[ext] += seconds_since(start);
    road.files[ext] += 1;
  }
  return road;
}

// The decode-ahead pipeline the job uses, over all files in order: the next file queued
// before the vector of the current one is taken.
double pipeline_seconds(const std::vector<fs::path>& files) {
  const auto start = Clock::now();
  encoder::RegionPipeline pipeline;
  pipeline.submit(files[0], 0.0f, std::nullopt);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i + 1 < files.size()) pipeline.submit(files[i + 1], 0.0f, std::nullopt);
    if (auto v = pipeline.take(); !v) fail(files[i].string(), v.error());
  }
  return seconds_since(start);
}

// The embedding job over a fresh library holding the files as assets, every vector stored.
double job_seconds(const std::vector<fs::path>& files, const fs::path& folder) {
  fs::create_directories(folder);
  auto db = quillmar::db::AppDb::open_at(folder / "embed-job.db");
  if (!db) fail("library", db.error());
  auto filled = (*db)->with_connection([&](const quillmar::db::Connection& conn) -> quillmar::Result<void> {
    auto tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return quillmar::err(tx.error());
    auto asset = conn.prepare(
        "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
        "VALUES (?1, ?2, ?3, ?4, '2026-01-01 00:00:00', '2026-01-01 00:00:00', 'ok')");
    if (!asset) return quillmar::err(asset.error());
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto r = asset->run_with(fmt::format("bench-{:06}", i), static_cast<std::int64_t>(i + 1), files[i].string(),
                               files[i].filename().string());
      if (!r) return r;
    }
    return tx->commit();
  });
  if (!filled) fail("library", filled.error());
  auto resolver = quillmar::portable_paths::PortablePathResolver::open_at(folder / "root-bindings.json");
  if (!resolver) fail("resolver", resolver.error());
  const auto app = quillmar::app_runtime::AppHandle::builder()
                       .manage(*db)
                       .manage(*resolver)
                       .manage(std::make_shared<quillmar::AiSearchEngineManager>())
                       .build();
  const auto start = Clock::now();
  auto summary = quillmar::ai_search_commands::embed_assets_blocking(
      {.limit = static_cast<std::uint64_t>(files.size()), .source = "bench"}, app);
  const double seconds = seconds_since(start);
  if (!summary) fail("job", summary.error());
  if (summary->succeeded != files.size()) {
    fail("job", fmt::format("{} of {} embedded", summary->succeeded, files.size()));
  }
  return seconds;
}

// What the command line asks for.
struct Options {
  int count = 1000;
  std::size_t process_files = 150;
  std::optional<fs::path> data;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--files=")) {
      o.count = std::max(3, std::atoi(argv[i] + 8));
    } else if (arg.starts_with("--process-files=")) {
      o.process_files = static_cast<std::size_t>(std::max(3, std::atoi(argv[i] + 16)));
    } else if (arg.starts_with("--data=")) {
      o.data = fs::path(std::string(arg.substr(7)));
    } else {
      fail(arg, "unknown option (--files=N --process-files=N --data=DIR)");
    }
  }
  return o;
}

// Every file read once, so each road reads from the page cache.
void read_through(const std::vector<fs::path>& files) {
  std::vector<char> sink(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
  }
}

// Each file decoded alone and then embedded, in turn: the two timed a moment apart, so the
// machine's load drifting between whole roads does not enter their ratio.
std::map<std::string, std::vector<double>> time_in_turn(const std::vector<fs::path>& files) {
  std::map<std::string, std::vector<double>> ratios;
  for (const auto& f : files) {
    const auto start = Clock::now();
    (void)decode_first_12_s(f);
    const double decoding = seconds_since(start);
    const auto embed_start = Clock::now();
    if (auto v = encoder::embed_audio_region(f, 0.0f, std::nullopt); !v) fail(f.string(), v.error());
    ratios[f.extension().string().substr(1)].push_back(seconds_since(embed_start) / decoding);
  }
  for (auto& [ext, r] : ratios) std::sort(r.begin(), r.end());
  return ratios;
}

struct Roads {
  Road ours, region, analysis, decode, ours_process, ffmpeg_process;
  std::map<std::string, std::vector<double>> in_turn;
  double pipeline = 0.0;
  double job = 0.0;
};

Road time_analysis(const std::vector<fs::path>& files) {
  Road analysis;
  for (const auto& f : files) {
    auto r = encoder::decode_region_mono(f, 0.0f, std::nullopt);
    if (!r) fail(f.string(), r.error());
    const std::string ext = f.extension().string().substr(1);
    const auto start = Clock::now();
    if (auto v = encoder::embed_mono_pcm(r->samples, r->sample_rate); !v) fail(f.string(), v.error());
    analysis.seconds[ext] += seconds_since(start);
    analysis.files[ext] += 1;
  }
  return analysis;
}

Roads time_roads(const std::vector<fs::path>& files, std::size_t process_files, const fs::path& scratch) {
  Roads r;
  r.ours = time_road(files, files.size(), [](const fs::path& f) {
    if (auto v = encoder::embed_audio_region(f, 0.0f, std::nullopt); !v) fail(f.string(), v.error());
  });
  r.region = time_road(files, files.size(), [](const fs::path& f) {
    if (auto m = encoder::decode_region_mono(f, 0.0f, std::nullopt); !m) fail(f.string(), m.error());
  });
  r.analysis = time_analysis(files);
  r.in_turn = time_in_turn(files);
  r.decode = time_road(files, files.size(), [](const fs::path& f) { (void)decode_first_12_s(f); });
  r.pipeline = pipeline_seconds(files);
  r.job = job_seconds(files, scratch / "job");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  r.ours_process = time_road(files, process_files, [&](const fs::path& f) {
    if (run({self, "--embed-file", f.string()}) != 0) fail("our process", f.string());
  });
  r.ffmpeg_process = time_road(files, process_files, [](const fs::path& f) {
    if (run({"ffmpeg", "-v", "error", "-i", f.string(), "-t", "12", "-f", "f32le", "-y", "/dev/null"}) != 0) {
      fail("ffmpeg", f.string());
    }
  });
  return r;
}

void report(int count, const Roads& r) {
  std::printf("%d files of 30 s (WAV, MP3, FLAC in turn), the first 12 s of each\n", count);
  std::printf("%-28s %10s %10s %10s %10s\n", "road", "files/s", "wav ms", "mp3 ms", "flac ms");
  auto row = [](const char* name, const Road& road) {
    auto per = [&](const char* ext) {
      auto s = road.seconds.find(ext);
      auto n = road.files.find(ext);
      return s == road.seconds.end() ? 0.0 : s->second * 1000.0 / n->second;
    };
    std::printf("%-28s %10.1f %10.2f %10.2f %10.2f\n", name, road.count() / road.total(), per("wav"), per("mp3"),
                per("flac"));
  };
  row("embed (in process)", r.ours);
  row("  of which region to mono", r.region);
  row("  of which the vector", r.analysis);
  row("decode alone (in process)", r.decode);
  row("embed, one process a file", r.ours_process);
  row("ffmpeg -t 12 -f f32le", r.ffmpeg_process);
  std::printf("%-28s %10.1f %10.2f (ms per file, all formats)\n", "decode-ahead pipeline", count / r.pipeline,
              r.pipeline * 1000.0 / count);
  std::printf("%-28s %10.1f %10.2f (ms per file, all formats)\n", "embedding job (stored)", count / r.job,
              r.job * 1000.0 / count);
  std::printf("embed / decode alone per file: %.2f (goal <= 1.2)", r.ours.total() / r.decode.total());
  for (const char* ext : {"wav", "mp3", "flac"}) {
    std::printf("  %s %.2f", ext, r.ours.seconds.at(ext) / r.decode.seconds.at(ext));
  }
  std::printf("\nembed / decode alone, each file in turn (10th percentile / median / 90th):");
  for (const char* ext : {"wav", "mp3", "flac"}) {
    const auto& sorted = r.in_turn.at(ext);
    auto at = [&](double share) {
      return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
    };
    std::printf("  %s %.2f / %.2f / %.2f", ext, at(0.1), at(0.5), at(0.9));
  }
  std::printf("\njob / decode alone: %.2f, pipeline / decode alone: %.2f\n", r.job / r.decode.total(),
              r.pipeline / r.decode.total());
  std::printf("embed process / ffmpeg process per file: %.2f\n", r.ours_process.total() / r.ffmpeg_process.total());
}

}  // namespace

int main(int argc, char** argv) {
  // One vector as a process; --print writes it, a component a line as exactly as a float
  // reads back, to compare the vectors of two builds.
  if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--embed-file") {
    const bool print = argc == 4 && std::string_view(argv[3]) == "--print";
    auto vector = encoder::embed_audio_region(argv[2], 0.0f, std::nullopt);
    if (vector && print) {
      for (float c : *vector) std::printf("%.9g\n", static_cast<double>(c));
    }
    return vector ? 0 : 1;
  }
  const Options options = read_options(argc, argv);
  quillmar::bench::ScratchDir scratch("quillmar-similarity-embed-bench");
  quillmar::bench::point_home_into(scratch.path());
  const auto made = Clock::now();
  const std::vector<fs::path> files =
      make_files(options.data ? *options.data : scratch.path() / "files", options.count);
  std::fprintf(stderr, "%d files ready in %.1f s\n", options.count, seconds_since(made));
  read_through(files);
  report(options.count, time_roads(files, options.process_files, scratch.path()));
  return 0;
}
