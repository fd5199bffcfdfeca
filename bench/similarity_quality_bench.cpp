// How well "Find Similar Sounds" finds a sound's copies, on a labelled library of generated
// sounds (tests/support/sound_kinds): 62 kinds, and for 13 of them (every kind with
// --all-copies) their −1/−3/−6/−12 dB, 44.1 kHz, EQ and MP3 copies. The library is indexed
// by the real embedding job (the real encoder, every vector stored) and every seed is asked
// for its similar sounds as the window asks (`ai_search_audio_query` by asset, 40 hits).
//
//   build/bench/similarity_quality_bench [--all-copies] [--scorer=now|before|both]
//                                        [--data=DIR] [--dump=FILE.csv] [--each]
//
// For each kind with copies: the rank of every copy in the seed's list ("—": not listed),
// precision at 5 (the share of the first five hits that are the seed's copies), the lowest
// listed copy's score, the best score of another kind (and which), and whether every copy
// is listed above every other kind. Then the copies as queries (each should list its seed and
// the other copies first), and the seeds that list nothing. `--scorer=before` scores with
// the comparison the search used before (a copy of it kept here only: each stored unit
// vector measured against the library's spread per component, exp of the mean squared
// step); `both` prints the two one after the other. `--dump` writes every stored vector
// with its labels; `--each` prints every seed's first hits.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/similarity/ai_search_commands.h"
#include "core/similarity/ai_search_embedding.h"
#include "core/sqlite/sqlite.h"
#include "tests/support/sound_kinds.h"

namespace {

namespace fs = std::filesystem;
namespace kinds = quillmar::testing::sound_kinds;
namespace store = quillmar::ai_search_embedding;
using quillmar::Result;

// Ends the process with status 1, so callers can use a Result's value right after the check
// without an else branch. The lengths are passed with %.*s because a string_view need not end in a
// null byte.
[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

// `now` and `before` are independent switches: main prints one report for each that is set, the
// earlier comparison first. Without arguments only the current search is reported.
struct Options {
  bool all_copies = false;
  bool now = true;
  bool before = false;
  bool each = false;
  std::optional<fs::path> data;
  std::optional<fs::path> dump;
};

// Arguments are read left to right and a later one wins: `--scorer=both --scorer=now` leaves only
// `now` set. An argument that matches nothing ends the run instead of being ignored.
Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--all-copies") {
      o.all_copies = true;
    } else if (arg == "--each") {
      o.each = true;
    } else if (arg == "--scorer=now") {
      o.now = true, o.before = false;
    } else if (arg == "--scorer=before") {
      o.now = false, o.before = true;
    } else if (arg == "--scorer=both") {
      o.now = o.before = true;
    } else if (arg.starts_with("--data=")) {
      // 7 is the length of both `--data=` and `--dump=`; a prefix of another length needs its own
      // offset.
      o.data = fs::path(std::string(arg.substr(7)));
    } else if (arg.starts_with("--dump=")) {
      o.dump = fs::path(std::string(arg.substr(7)));
    } else {
      fail(arg, "unknown option (--all-copies --scorer=now|before|both --data=DIR --dump=FILE --each)");
    }
  }
  return o;
}

// One row of the library and its label. `id` is the key of the row in `assets` and the id that
// hits carry, so it links a hit back to its kind and variant. `vector` stays empty until main has
// run the embedding job and loaded the stored vectors.
struct Sound {
  std::string id;
  kinds::LabelledFile file;
  std::vector<float> vector;
};

// The comparison the search used before, as it was: per component the library's variance
// plus a fifth of its mean square, exp(−mean squared step ÷ 0.1), hits below 0.3 left out.
std::vector<store::AiSearchResultDto> before_top_k(const std::vector<Sound>& library, const Sound& query,
                                                   std::size_t limit) {
  // The query sets the dimension, and the loops below index every library vector up to it
  // unchecked, so all vectors must be loaded and at least this long.
  const std::size_t dim = query.vector.size();
  std::vector<double> sum(dim, 0.0), squares(dim, 0.0);
  for (const Sound& s : library) {
    for (std::size_t i = 0; i < dim; ++i) {
      sum[i] += s.vector[i];
      squares[i] += static_cast<double>(s.vector[i]) * s.vector[i];
    }
  }
  const double n = static_cast<double>(library.size());
  std::vector<double> weight(dim, 0.0);
  std::size_t weighing = 0;
  for (std::size_t i = 0; i < dim; ++i) {
    const double mean = sum[i] / n;
    // Sample variance taken from the running sums. Rounding can push the difference slightly below
    // zero for a nearly constant component, hence the max; a library of one sound has no variance
    // and gets 0 instead of a division by zero.
    const double variance = n > 1 ? std::max(0.0, (squares[i] - n * mean * mean) / (n - 1.0)) : 0.0;
    // The added term is 0.04 times the mean square, the square of a fifth of the component's RMS.
    // It keeps a component that hardly varies from getting a huge weight: if every sound holds 0.1
    // there, the variance is 0 but the spread is still 0.04 × 0.01 = 0.0004.
    const double spread = variance + 0.2 * 0.2 * squares[i] / n;
    // A component that is zero in every sound keeps weight 0 and is not counted in `weighing`, so
    // it does not dilute the mean. Written as a negation, the test also skips NaN.
    if (!(spread > 1e-30)) continue;
    weight[i] = 1.0 / spread;
    ++weighing;
  }
  // Folds the mean over the weighing components and the division by 0.1 into one factor. With 64
  // weighing components it is 1 / 6.4, so a weighted distance of 6.4 scores exp(−1) ≈ 0.37 and is
  // listed, while 7.8 scores about 0.296 and is dropped.
  const double scale = weighing > 0 ? 1.0 / (0.1 * static_cast<double>(weighing)) : 0.0;
  std::vector<store::AiSearchResultDto> hits;
  for (const Sound& s : library) {
    // The query counts towards the spread above but is never its own hit.
    if (s.id == query.id) continue;
    double distance = 0.0;
    for (std::size_t i = 0; i < dim; ++i) {
      const double d = static_cast<double>(query.vector[i]) - s.vector[i];
      distance += d * d * weight[i];
    }
    const auto score = static_cast<float>(std::exp(-distance * scale));
    if (score >= 0.3f) hits.push_back({s.id, s.file.path.string(), "acoustic", score});
  }
  // Equal scores are ordered by id, which makes the ranks repeatable; std::sort alone leaves the
  // order of ties open.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.score != b.score ? a.score > b.score : a.asset_id < b.asset_id;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::string percent(float score) { return fmt::format("{:.1f} %", 100.0 * score); }

// Runs one scorer over the library and prints its table and totals. `top` must return hits best
// first, without the query itself, and only with ids from `library`: an unknown id makes
// `by_id.at` throw. Both scorers go through here, so their figures are counted in the same way.
void report(std::string_view title, const std::vector<Sound>& library,
            const std::function<std::vector<store::AiSearchResultDto>(const Sound&)>& top, bool each) {
  std::map<std::string, const Sound*> by_id;
  // The pointers refer to elements of `library`, which must not be resized while the map is in
  // use.
  for (const Sound& s : library) by_id[s.id] = &s;
  std::set<std::string> copied;
  for (const Sound& s : library) {
    if (s.file.variant != kinds::Variant::Seed) copied.insert(s.file.kind);
  }
  fmt::print("\n## {}\n\n", title);
  fmt::print("| kind |");
  for (kinds::Variant v : kinds::kCopies) fmt::print(" {} |", kinds::variant_name(v));
  fmt::print(" P@5 | lowest copy | best other kind | copies first |\n|---|");
  // One separator cell for each copy and four for the fixed columns after them; the kind's own
  // cell was printed with the heading. A new column has to be added to the heading, here and to
  // the row below.
  for (std::size_t i = 0; i < std::size(kinds::kCopies) + 4; ++i) fmt::print("---|");
  fmt::print("\n");
  std::size_t kinds_in_order = 0, copies_listed = 0, copies_total = 0;
  std::vector<std::string> silent, family_found;
  std::size_t seeds = 0;
  for (const Sound& seed : library) {
    if (seed.file.variant != kinds::Variant::Seed) continue;
    ++seeds;
    const auto hits = top(seed);
    if (hits.empty()) silent.push_back(seed.file.kind);
    std::size_t family_hits = 0;
    for (const auto& hit : hits) {
      const Sound& other = *by_id.at(hit.asset_id);
      // Counts relatives only: the seed's own copies share its family too and are left out by the
      // kind test.
      if (other.file.kind != seed.file.kind && other.file.family == seed.file.family) ++family_hits;
    }
    if (family_hits > 0) family_found.push_back(seed.file.kind);
    if (each) {
      std::string line;
      for (std::size_t i = 0; i < std::min<std::size_t>(hits.size(), 6); ++i) {
        const Sound& other = *by_id.at(hits[i].asset_id);
        line += fmt::format(" {} {} ({:.0f});", other.file.kind, kinds::variant_name(other.file.variant),
                            100.0 * hits[i].score);
      }
      // Goes to stderr so that the table on stdout is not broken up.
      fmt::print(stderr, "{} [{}]: {} hits:{}\n", seed.file.kind, seed.file.family, hits.size(), line);
    }
    // Seeds without copies have no row, but they have already been counted for the silent and
    // family totals above.
    if (!copied.contains(seed.file.kind)) continue;
    std::map<kinds::Variant, std::size_t> rank;
    float lowest = 1.0f, best_other = 0.0f;
    std::string best_other_name = "none listed";
    // `first_other` is a 0-based index, with hits.size() meaning that no other kind is listed;
    // `last_copy` is a 1-based rank, with 0 meaning no copy.
    std::size_t first_other = hits.size(), last_copy = 0, in_top5 = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const Sound& other = *by_id.at(hits[i].asset_id);
      if (other.file.kind == seed.file.kind) {
        rank[other.file.variant] = i + 1;
        lowest = std::min(lowest, hits[i].score);
        last_copy = i + 1;
        // The share is later divided by 5 even when fewer hits are listed, so a short list lowers
        // it.
        if (i < 5) ++in_top5;
      } else if (first_other == hits.size()) {
        // Hits come best first, so the first one of another kind is also its best score; later
        // ones are passed over.
        first_other = i;
        best_other = hits[i].score;
        best_other_name = fmt::format("{} ({})", other.file.kind, kinds::variant_name(other.file.variant));
      }
    }
    std::size_t copies = 0;
    for (const Sound& s : library) copies += s.file.kind == seed.file.kind && s.id != seed.id ? 1 : 0;
    copies_total += copies;
    copies_listed += rank.size();
    // Mixing a 1-based rank with a 0-based index makes `<=` the right test. Copies at indices 0 to
    // 2 and another kind at 3 give 3 <= 3, in order; a further copy at index 4 gives 5 <= 3, not
    // in order. A missing copy fails the first half.
    const bool in_order = rank.size() == copies && last_copy <= first_other;
    kinds_in_order += in_order ? 1 : 0;
    fmt::print("| {} |", seed.file.kind);
    for (kinds::Variant v : kinds::kCopies) {
      const auto found = rank.find(v);
      fmt::print(" {} |", found == rank.end() ? std::string("—") : std::to_string(found->second));
    }
    fmt::print(" {:.1f} | {} | {} {} | {} |\n", static_cast<double>(in_top5) / 5.0,
               rank.empty()             ? std::string("none listed")
               : rank.size() == copies ? percent(lowest)
                                        : fmt::format("{} ({} of {} listed)", percent(lowest), rank.size(), copies),
               first_other == hits.size() ? std::string("—") : percent(best_other), best_other_name,
               in_order ? "yes" : "no");
  }
  // Each copy as the query: its seed and the kind's other copies should come first.
  std::size_t copy_queries = 0, copy_queries_in_order = 0;
  for (const Sound& query : library) {
    if (query.file.variant == kinds::Variant::Seed) continue;
    ++copy_queries;
    const auto hits = top(query);
    std::size_t own = 0, first_other = hits.size();
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (by_id.at(hits[i].asset_id)->file.kind == query.file.kind) {
        // Only hits before the first other kind count, so a relative that appears further down
        // does not help.
        if (first_other == hits.size()) ++own;
      } else if (first_other == hits.size()) {
        first_other = i;
      }
    }
    // A copy should list its seed and every copy but itself: 1 + (N − 1) = N sounds, which is why
    // the count is compared with the number of variants.
    copy_queries_in_order += own == std::size(kinds::kCopies) ? 1 : 0;
  }
  fmt::print("\nKinds whose every copy is listed above every other kind: {} of {} ({} of {} copies listed).\n",
             kinds_in_order, copied.size(), copies_listed, copies_total);
  fmt::print("Copies as the query, listing their seed and the other copies before any other kind: {} of {}.\n",
             copy_queries_in_order, copy_queries);
  fmt::print("Seeds listing a sound of another kind in their family: {} of {}.\n", family_found.size(), seeds);
  std::string names;
  for (const std::string& name : silent) names += (names.empty() ? "" : ", ") + name;
  fmt::print("Seeds that list nothing: {} of {}{}{}\n", silent.size(), seeds, silent.empty() ? "." : ": ", names);
}

}  // namespace

// The order matters: sounds are written, their rows inserted, the embedding job run, and only then
// are vectors loaded and scorers asked. Any failure on the way ends the run, so no report is made
// from a partial library.
int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  quillmar::bench::ScratchDir scratch("similarity-quality");
  const fs::path folder = options.data.value_or(scratch.path());
  quillmar::bench::point_home_into(scratch.path());

  kinds::LibraryPlan plan;
  plan.copied_kinds = options.all_copies ? kinds::kind_names() : kinds::default_copied_kinds();
  auto files = kinds::write_library(folder / "sounds", plan);
  if (!files) fail("library", files.error());

  // With `--data` the folder may hold a database from an earlier run, whose rows would clash with
  // the ids inserted below. Removing a file that does not exist is no error.
  fs::remove(folder / "library.db");
  auto db = quillmar::db::AppDb::open_at(folder / "library.db");
  if (!db) fail("library", db.error());
  std::vector<Sound> library;
  // Zero padding makes text order follow the order of generation (s0009 before s0010), which the
  // tie-break by id relies on.
  for (std::size_t i = 0; i < files->size(); ++i) library.push_back({fmt::format("s{:04}", i), (*files)[i], {}});
  auto filled = (*db)->with_connection([&](const quillmar::db::Connection& conn) -> Result<void> {
    // One transaction for all rows: an early return below leaves before the commit.
    auto tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return quillmar::err(tx.error());
    auto asset = conn.prepare(
        "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
        "VALUES (?1, ?2, ?3, ?4, '2026-01-01 00:00:00', '2026-01-01 00:00:00', 'ok')");
    if (!asset) return quillmar::err(asset.error());
    for (std::size_t i = 0; i < library.size(); ++i) {
      auto r = asset->run_with(library[i].id, static_cast<std::int64_t>(i + 1), library[i].file.path.string(),
                               library[i].file.path.filename().string());
      if (!r) return r;
    }
    return tx->commit();
  });
  if (!filled) fail("library", filled.error());
  auto resolver = quillmar::portable_paths::PortablePathResolver::open_at(scratch.path() / "root-bindings.json");
  if (!resolver) fail("resolver", resolver.error());
  const auto app = quillmar::app_runtime::AppHandle::builder()
                       .manage(*db)
                       .manage(*resolver)
                       .manage(std::make_shared<quillmar::AiSearchEngineManager>())
                       .build();
  auto summary = quillmar::ai_search_commands::embed_assets_blocking(
      {.limit = static_cast<std::uint64_t>(library.size()), .source = "bench"}, app);
  if (!summary) fail("index", summary.error());
  // The limit passed above equals the library's size, so one call can cover every sound. A single
  // sound without a vector would distort the ranks and totals, so fewer successes end the run.
  if (summary->succeeded != library.size()) {
    fail("index", fmt::format("{} of {} embedded", summary->succeeded, library.size()));
  }
  for (Sound& s : library) {
    auto v = store::load_stored_vector(**db, s.id);
    if (!v) fail(s.file.path.string(), v.error());
    s.vector = std::move(*v);
  }
  fmt::print("# Similarity quality: {} sounds ({} kinds, {} with their {} copies)\n", library.size(),
             kinds::kind_names().size(), plan.copied_kinds.size(), std::size(kinds::kCopies));

  if (options.dump) {
    std::ofstream out(*options.dump);
    out << "id,kind,family,variant";
    // The heading names 64 components while the rows write whatever length the vector has; the two
    // must stay equal for the columns to line up.
    for (int i = 0; i < 64; ++i) out << ",v" << i;
    out << "\n";
    for (const Sound& s : library) {
      out << s.id << "," << s.file.kind << "," << s.file.family << "," << kinds::variant_name(s.file.variant);
      // Nine significant digits are enough to read back exactly the same float.
      for (float c : s.vector) out << fmt::format(",{:.9g}", c);
      out << "\n";
    }
  }
  // Both scorers get the same limit, so a copy missing from one list can be compared with the
  // other.
  const std::size_t limit = quillmar::ai_search_commands::DEFAULT_QUERY_LIMIT;
  if (options.before) {
    report("Before: each unit vector against the library's spread", library,
           [&](const Sound& q) { return before_top_k(library, q, limit); }, options.each);
  }
  if (options.now) {
    report("Now: the search as the window asks it", library, [&](const Sound& q) {
      auto hits = quillmar::ai_search_commands::ai_search_audio_query(
          {.limit = limit, .asset_ref = q.id, .audio_path = std::nullopt, .start_sec = std::nullopt,
           .duration_sec = std::nullopt},
          app);
      // An error ends the run here rather than passing for an empty list, which the report would
      // count as a seed that lists nothing.
      if (!hits) fail(q.file.path.string(), hits.error());
      return *hits;
    }, options.each);
  }
  return 0;
}
