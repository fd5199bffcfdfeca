// AI translation's host side, measured.
//
// Dictionary load: a generated search dictionary of the shipped size (243,000 Chinese and
// 358,000 English keys, about 20 MB) read and parsed by the strict reader, against
// `python3 -c 'import json; json.load(open(f))'` on the same file: time (ratio of medians)
// and resident memory after the load as a multiple of the file size.
// Shipped dictionary: the word dictionary the program carries, inflated and parsed (the
// first search-term translation's load), and the resident memory it keeps.
// Search: one search text holding a Chinese token that is no key (the substring pass over
// every key), p50/p95 against the list road's 120 ms typing debounce.
// Batch: 2,000 items at batch size 1 through translate_asset_batch_local (the forwarder
// rewrites the history per event) against the translate worker alone on the same command
// (ratio: the host's overhead). The worker runs on the tests' stub engine modules.
//
//   translate_bench [--zh=243000] [--en=358000] [--loads=3] [--searches=200] [--items=2000]
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/base/utf8.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"
#include "core/translate/search_translation.h"
#include "core/translate/translate_batch.h"
#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"

namespace {

namespace fs = std::filesystem;
namespace tc = quillmar::translate_commands;
using quillmar::bench::percentiles;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string han_word(std::mt19937_64& rng, std::size_t chars) {
  std::uniform_int_distribution<char32_t> han(0x4E00, 0x9FA5);
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) quillmar::utf8::append(out, han(rng));
  return out;
}

std::string latin_word(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> length(3, 8);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string out;
  for (int i = length(rng); i > 0; --i) out += static_cast<char>(letter(rng));
  return out;
}

// A compact one-line dictionary like the shipped one: two or three translations a key.
std::string generated_dictionary(std::size_t zh_keys, std::size_t en_keys) {
  std::mt19937_64 rng(106);
  std::uniform_int_distribution<std::size_t> chars(2, 4);
  nlohmann::json zh = nlohmann::json::object();
  while (zh.size() < zh_keys) zh[han_word(rng, chars(rng))] = {latin_word(rng), latin_word(rng) + " " + latin_word(rng)};
  nlohmann::json en = nlohmann::json::object();
  while (en.size() < en_keys) {
    std::string key = latin_word(rng);
    if (en.size() % 3 == 0) key += " " + latin_word(rng);
    en[key] = {han_word(rng, chars(rng)), han_word(rng, 2)};
  }
  return nlohmann::json{{"en_to_zh", en}, {"zh_to_en", zh}}.dump() + "\n";
}

struct LoadFigures {
  double ms = 0;
  double resident_multiple = 0;
};

LoadFigures measure_our_load(const fs::path& file, std::size_t loads) {
  std::vector<double> times;
  double resident = 0;
  for (std::size_t i = 0; i < loads; ++i) {
    // Memory the generator freed goes back to the system first, so the load is not
    // counted in pages the allocator kept.
    malloc_trim(0);
    const std::size_t before = resident_bytes();
    const auto start = Clock::now();
    std::optional<quillmar::Result<tc::SearchTranslationDict>> dict;
    {
      std::string text = read_text(file);
      dict.emplace(tc::parse_search_translation_dict(text, "bench"));
    }
    times.push_back(ms_since(start));
    if (!*dict) {
      fmt::print(stderr, "load failed: {}\n", dict->error());
      std::exit(1);
    }
    // The first load only: later ones reuse what the allocator kept from the one before.
    if (i == 0) resident = static_cast<double>(resident_bytes() - before) / static_cast<double>(fs::file_size(file));
  }
  return {median(times), resident};
}

// The dictionary the program carries: inflated and parsed as the first search-term
// translation does, with the resident memory the dictionary keeps (the text freed).
struct ShippedFigures {
  double first_ms = 0;
  double warm_ms = 0;
  double resident_mb = 0;
  std::size_t zh_keys = 0;
  std::size_t en_keys = 0;
};
ShippedFigures measure_shipped_load(std::size_t loads) {
  ShippedFigures figures;
  std::vector<double> warm;
  for (std::size_t i = 0; i < loads; ++i) {
    malloc_trim(0);
    const std::size_t before = resident_bytes();
    const auto start = Clock::now();
    auto dict = tc::parse_search_translation_dict(tc::embedded_audio_dict_json(), "embedded audio_dict.json");
    const double ms = ms_since(start);
    if (!dict) {
      fmt::print(stderr, "shipped load failed: {}\n", dict.error());
      std::exit(1);
    }
    malloc_trim(0);
    if (i == 0) {
      figures.first_ms = ms;
      figures.resident_mb = static_cast<double>(resident_bytes() - before) / 1e6;
      figures.zh_keys = dict->zh_to_en.size();
      figures.en_keys = dict->en_to_zh.size();
    } else {
      warm.push_back(ms);
    }
  }
  figures.warm_ms = warm.empty() ? figures.first_ms : median(warm);
  return figures;
}

LoadFigures measure_python_load(const fs::path& file, std::size_t loads) {
  const char* script =
      "import json, os, sys, time\n"
      "def rss():\n"
      "    return int(open('/proc/self/statm').read().split()[1]) * os.sysconf('SC_PAGE_SIZE')\n"
      "before = rss(); start = time.perf_counter()\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print((time.perf_counter() - start) * 1000, rss() - before)\n";
  std::vector<double> times;
  double resident = 0;
  for (std::size_t i = 0; i < loads; ++i) {
    quillmar::process_utils::Command command("/usr/bin/python3");
    command.arg("-c").arg(script).arg(file.string());
    auto out = quillmar::process_utils::run_command(command);
    if (!out || out->exit_code != 0) {
      fmt::print(stderr, "python3 failed\n");
      std::exit(1);
    }
    double ms = 0;
    double bytes = 0;
    std::istringstream(out->stdout_text) >> ms >> bytes;
    times.push_back(ms);
    if (i == 0) resident = bytes / static_cast<double>(fs::file_size(file));
  }
  return {median(times), resident};
}

void bench_search(const fs::path& file, std::size_t searches) {
  auto dict = tc::parse_search_translation_dict(read_text(file), "bench");
  std::mt19937_64 rng(7);
  std::vector<double> samples;
  for (std::size_t i = 0; i < searches; ++i) {
    std::string token = han_word(rng, 8);
    while (dict->zh_to_en.contains(token)) token = han_word(rng, 8);
    const std::string text = "door " + token;
    const auto start = Clock::now();
    auto terms = tc::translate_search_terms_with_dict(text, *dict);
    samples.push_back(ms_since(start));
    if (terms.size() > 3) std::exit(1);
  }
  const auto figures = percentiles(samples);
  fmt::print("search (Chinese token that is no key, {} keys): p50 {:.1f} us, p95 {:.1f} us; debounce 120 ms\n",
             dict->zh_to_en.size(), figures.p50 * 1000, figures.p95 * 1000);
}

}  // namespace

namespace quillmar::translate_bench {
int run_batch_bench(std::size_t items);
}  // namespace quillmar::translate_bench

int main(int argc, char** argv) {
  using quillmar::bench::numeric_option;
  quillmar::bench::ScratchDir scratch("translate-bench");
  quillmar::bench::point_home_into(scratch.path());
  const fs::path file = scratch.path() / "audio_dict.json";
  write_text(file, generated_dictionary(numeric_option(argc, argv, "--zh", 243'000),
                                        numeric_option(argc, argv, "--en", 358'000)));
  const std::size_t loads = numeric_option(argc, argv, "--loads", 3);
  const LoadFigures ours = measure_our_load(file, loads);
  const LoadFigures python = measure_python_load(file, loads);
  fmt::print("dictionary load ({:.1f} MB): ours {:.0f} ms, resident {:.1f}x the file; python3 json.load {:.0f} ms, "
             "resident {:.1f}x; time ratio {:.2f}\n",
             static_cast<double>(fs::file_size(file)) / 1e6, ours.ms, ours.resident_multiple, python.ms,
             python.resident_multiple, ours.ms / python.ms);
  const ShippedFigures shipped = measure_shipped_load(std::max<std::size_t>(loads, 2));
  fmt::print("shipped dictionary ({} Chinese, {} English keys): inflate and parse {:.1f} ms first, {:.1f} ms warm; "
             "{:.1f} MB resident kept\n",
             shipped.zh_keys, shipped.en_keys, shipped.first_ms, shipped.warm_ms, shipped.resident_mb);
  bench_search(file, numeric_option(argc, argv, "--searches", 200));
  return quillmar::translate_bench::run_batch_bench(numeric_option(argc, argv, "--items", 2000));
}

namespace quillmar::translate_bench {
namespace {

fs::path make_pack(const fs::path& translate) {
  write_text(translate / "manifest.json", "{}");
  const fs::path python = translate / "runtime/python/bin/python3";
  write_text(python, fmt::format("#!/bin/sh\nunset PYTHONHOME\nexport PYTHONPATH=\"{}\"\nexport "
                                 "PYTHONDONTWRITEBYTECODE=1\nexec /usr/bin/python3 \"$@\"\n",
                                 QUILLMAR_TRANSLATE_STUBS));
  fs::permissions(python, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* name : {"quillmar_translate_worker.py", "terminology.py"}) {
    fs::create_directories(translate / "app");
    fs::copy_file(fs::path(QUILLMAR_TRANSLATE_WORKER_DIR) / name, translate / "app" / name,
                  fs::copy_options::overwrite_existing);
  }
  for (const char* name : {"model.bin", "source.spm", "target.spm"}) {
    write_text(translate / "models/opus-mt-en-zh-ct2" / name, "x");
  }
  return python;
}

std::vector<tc::TranslateItem> bench_items(std::size_t count) {
  std::vector<tc::TranslateItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back({fmt::format("item-{}", i), fmt::format("door slam {}", i), "description_tr", std::nullopt});
  }
  return items;
}

// The worker alone: the same command line and shutdown, its output read to the end.
double worker_alone_ms(const fs::path& translate, const fs::path& python, std::size_t count) {
  tc::TranslationWorkerRequest request;
  request.id = "bench";
  for (const auto& item : bench_items(count)) request.items.push_back({item.id, item.text, item.field});
  request.src = "en";
  request.tgt = "zh";
  request.nmt_model_path = (translate / "models/opus-mt-en-zh-ct2").string();
  request.batch_size = 1;
  request.output_path = (translate / "alone.json").string();
  request.events_path = (translate / "alone.events.jsonl").string();
  request.control_path = (translate / "alone.control.json").string();
  const std::string input = tc::encode_worker_request(request).dump() + "\n{\"command\":\"shutdown\"}\n";
  write_text(translate / "alone.input.jsonl", input);
  process_utils::Command command("/bin/sh");
  command.arg("-c").arg(fmt::format("'{}' '{}' < '{}' > /dev/null", python.string(),
                                    (translate / "app/quillmar_translate_worker.py").string(),
                                    (translate / "alone.input.jsonl").string()));
  command.current_dir(translate);
  const auto start = Clock::now();
  auto out = process_utils::run_command(command);
  const double ms = ms_since(start);
  if (!out || out->exit_code != 0) {
    fmt::print(stderr, "worker alone failed\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int run_batch_bench(std::size_t count) {
  auto engine = tc::ai_engine_dir();
  if (!engine) return 1;
  const fs::path translate = *engine / "translate";
  const fs::path python = make_pack(translate);
  tc::AiTranslationSettings settings;
  settings.batch_size = 1;
  if (!tc::write_settings(settings)) return 1;
  auto manager = std::make_shared<TranslationWorkerManager>();
  const app_runtime::AppHandle app = app_runtime::AppHandle::builder().manage(manager).build();
  tc::TranslateAssetBatchRequest request;
  request.items = bench_items(count);
  request.src = "en";
  request.tgt = "zh";
  const double alone = worker_alone_ms(translate, python, count);
  const auto start = Clock::now();
  auto results = tc::translate_asset_batch_local(app, request);
  const double hosted = ms_since(start);
  if (!results) {
    fmt::print(stderr, "batch failed: {}\n", results.error());
    return 1;
  }
  fmt::print("batch of {} items at batch size 1: through translate_asset_batch_local {:.0f} ms, worker alone "
             "{:.0f} ms, ratio {:.2f}\n",
             count, hosted, alone, hosted / alone);
  return 0;
}

}  // namespace quillmar::translate_bench
