// Catalogue writes: the import's batch upsert and its unchanged-file check.
//
// Opens a fresh library (AppDb::open_at in a temporary folder, full schema and
// triggers), writes synthetic parsed files through the batch upsert in batches of 300
// (the import's batch size), writes them all once more (every file an update, as a
// re-import of changed files does), then asks the unchanged-file check about all of them
// with their stored signatures. Prints files/s for each step; the parsed files are
// generated before the clock starts, so only the catalogue work is timed.
//
//   build/bench/catalogue_write_bench [--files=N] [--batch=N] 2>/dev/null
//
// HOME and the XDG folders point into the temporary folder, so the program's logs stay
// out of the real ones. Diagnostic lines go to standard error.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_batch.h"
#include "core/catalogue/file_signatures.h"
#include "core/db/maintenance.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::kLibraries;
using quillmar::bench::pick;
using quillmar::db::ParsedAssetOwned;
using quillmar::db::PortableLocator;

constexpr int64_t kDefaultFiles = 100'000;
constexpr int64_t kDefaultBatch = 300;

[[noreturn]] void fail(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::exit(1);
}

template <typename T>
T need(quillmar::Result<T> result, std::string_view what) {
  if (!result) fail(what, result.error());
  return std::move(*result);
}

struct Theme {
  std::string_view category;
  std::string_view subcategory;
  std::string_view noun;
  std::string_view noun_zh;
};

constexpr Theme kThemes[] = {
    {"WEATHER", "THUNDER", "Thunder", "雷声"},   {"WEATHER", "RAIN", "Rain", "雨声"},
    {"DOORS", "WOOD", "Door", "木门"},           {"FOOTSTEPS", "GRAVEL", "Footsteps", "脚步声"},
    {"VEHICLES", "CAR", "Car", "汽车"},          {"ANIMALS", "BIRD", "Bird", "鸟叫"},
    {"WATER", "STREAM", "Stream", "溪流"},       {"GLASS", "BREAK", "Glass", "玻璃"},
    {"AMBIENCE", "CITY", "City", "城市"},        {"FOLEY", "CLOTH", "Cloth", "布料"},
};
constexpr std::string_view kActions[] = {"Slam", "Creak", "Pass By", "Rumble", "Splash", "Rustle", "Crash", "Whistle"};

// One file as the metadata reader describes a BWF recording: technical fields, bext,
// UCS columns, a few import keys and iXML production fields.
ParsedAssetOwned make_parsed(std::mt19937_64& rng, int64_t n) {
  const Theme& theme = pick(rng, kThemes);
  const std::string_view action = pick(rng, kActions);
  const std::string_view library = pick(rng, kLibraries);
  const int64_t duration_ms = std::uniform_int_distribution<int64_t>(200, 180'000)(rng);
  const int64_t channels = std::uniform_int_distribution<int64_t>(1, 2)(rng);

  ParsedAssetOwned asset;
  // About 100 files per folder, as sound libraries are usually laid out.
  asset.path = fmt::format("/media/sfx/{}/{}/{}_{:03}/{}_{} {}_{:06}.wav", library, theme.category,
                           theme.subcategory, n / 100 % 1000, theme.category, theme.noun, action, n);
  const std::string description = fmt::format("{} {}, {} {}", theme.noun, action, theme.noun_zh, n % 97);
  asset.fields = {
      {"AudioFiletype", "WAV"},
      {"Duration", fmt::format("{:.3f}", static_cast<double>(duration_ms) / 1000.0)},
      {"SampleRate", "48000"},
      {"BitDepth", "24"},
      {"Channels", std::to_string(channels)},
      {"TotalFrames", std::to_string(duration_ms * 48)},
      {"Library", std::string(library)},
      {"Category", std::string(theme.category)},
      {"SubCategory", std::string(theme.subcategory)},
      {"CatID", fmt::format("{}{}", theme.category.substr(0, 3), theme.subcategory.substr(0, 3))},
      {"FXName", fmt::format("{} {}", theme.noun, action)},
      {"Description", description},
      {"Keywords", fmt::format("{},{},{}", theme.noun, action, theme.noun_zh)},
      {"Publisher", "Quillmar Bench"},
      {"Artist", "Field Recordist"},
      {"Notes", fmt::format("take {}", n % 7)},
      {"Source", "Sound Devices 788T"},
      {"BWDescription", description},
      {"BWOriginator", "Quillmar"},
      {"BWDate", "2024-06-01"},
      {"BWTime", "12:00:00"},
      {"_UMID", "060a2b340101010101010f00130000000000000000000000"},
      {"ixm|Project", "Bench Shoot"},
      {"ixm|Note", fmt::format("scene {}", n % 13)},
      {"ixm|TimeCodeRate", "25"},
  };
  if (n % 5 == 0) asset.fields.emplace_back("SuperTag", fmt::format("{}, {}", theme.noun, action));
  asset.file_size = duration_ms * 48 * channels * 3 + 44;
  asset.file_mtime = 1'600'000'000 + n;
  return asset;
}

struct Options {
  int64_t files = kDefaultFiles;
  int64_t batch = kDefaultBatch;
};

Options options_from_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    auto number = [&](std::string_view prefix) {
      const long long value = std::strtoll(argv[i] + prefix.size(), nullptr, 10);
      if (value <= 0) fail(prefix, "expects a positive number");
      return static_cast<int64_t>(value);
    };
    if (arg.starts_with("--files=")) {
      options.files = number("--files=");
    } else if (arg.starts_with("--batch=")) {
      options.batch = number("--batch=");
    } else {
      fail(arg, "unknown argument (use --files=N, --batch=N)");
    }
  }
  return options;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes every file in batches; returns the seconds taken. Every file must succeed with
// the expected counter.
double write_all(const quillmar::AppDb& db, const std::vector<ParsedAssetOwned>& files, int64_t batch,
                 bool expect_updates) {
  const std::span<const ParsedAssetOwned> all(files);
  const std::vector<std::optional<PortableLocator>> no_locators;
  const auto start = std::chrono::steady_clock::now();
  for (size_t first = 0; first < all.size(); first += static_cast<size_t>(batch)) {
    const auto chunk = all.subspan(first, std::min(static_cast<size_t>(batch), all.size() - first));
    const auto result = quillmar::db::upsert_parsed_assets_batch_with_optional_locators(db, chunk, no_locators);
    for (const auto& one : result.results) {
      if (!one) fail("upsert", one.error());
    }
    if ((expect_updates ? result.updated : result.inserted) != chunk.size()) {
      fail("upsert", fmt::format("inserted={} updated={} for {} files", result.inserted, result.updated, chunk.size()));
    }
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = options_from_args(argc, argv);
  quillmar::bench::ScratchDir dir("quillmar-catalogue-bench");
  quillmar::bench::point_home_into(dir.path());

  std::mt19937_64 rng(20240601);
  std::vector<ParsedAssetOwned> files;
  files.reserve(static_cast<size_t>(options.files));
  for (int64_t n = 1; n <= options.files; ++n) files.push_back(make_parsed(rng, n));
  size_t fields = 0;
  for (const auto& file : files) fields += file.fields.size();

  const fs::path db_path = dir.path() / "library.db";
  const auto db = need(quillmar::AppDb::open_at(db_path), "open");

  const double insert_seconds = write_all(*db, files, options.batch, false);
  const double update_seconds = write_all(*db, files, options.batch, true);

  std::vector<quillmar::db::PathFileSignature> signatures;
  signatures.reserve(files.size());
  for (const auto& file : files) signatures.push_back({file.path, *file.file_size, *file.file_mtime, std::nullopt});
  const auto check_start = std::chrono::steady_clock::now();
  const auto unchanged = need(quillmar::db::unchanged_asset_paths_for_file_signatures(*db, signatures), "check");
  const double check_seconds = seconds_since(check_start);
  if (unchanged.size() != files.size()) {
    fail("check", fmt::format("{} of {} files found unchanged", unchanged.size(), files.size()));
  }

  const int64_t mismatches = need(
      db->with_connection([](const quillmar::db::Connection& conn) { return quillmar::db::count_directory_mismatches(conn); }),
      "folder counts");
  if (mismatches != 0) fail("folder counts", fmt::format("{} folders miscounted", mismatches));
  std::error_code ec;
  const auto db_bytes = fs::file_size(db_path, ec) + fs::file_size(fs::path(db_path.string() + "-wal"), ec);

  const double n = static_cast<double>(files.size());
  std::printf("catalogue writes: %zu synthetic files (%.1f fields each), batches of %lld, database %.1f MiB\n",
              files.size(), static_cast<double>(fields) / n, static_cast<long long>(options.batch),
              static_cast<double>(db_bytes) / (1024.0 * 1024.0));
  std::printf("  upsert, new library (all inserts): %8.2f s %10.0f files/s\n", insert_seconds, n / insert_seconds);
  std::printf("  upsert, same files again (updates): %7.2f s %10.0f files/s\n", update_seconds, n / update_seconds);
  std::printf("  unchanged-file check, all files:    %7.2f s %10.0f files/s\n", check_seconds, n / check_seconds);
  return 0;
}
