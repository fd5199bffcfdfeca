/*
 * Checks the jobs that find cover images for catalogued audio files, from the progress arithmetic
 * to whole runs on a temporary library. The fixture writes audio files with covers and inserts
 * their rows; a job resolves the stored paths to pairs, hands those to a batch and returns how
 * many covers were stored. Calls through the app handle also send an event, which the tests read
 * from the channel's receiving end, while the run_ functions take the database and resolver
 * directly and sometimes a lambda as the batch. Progress is shared by the whole process: it is
 * cleared before each fixture test, and a finished job must leave none behind.
 */
#include "core/import/artwork_jobs.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/annotations/artwork_rows.h"
#include "core/folder_watch/watched_folders.h"
#include "core/roots/portable_path_resolver.h"
#include "core/portable_paths/portable_paths.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using app_runtime::AppHandle;
using app_runtime::CoreEvent;
using metadata_commands::ResolvedArtworkPath;
using quillmar::testing::write_file;
using Progress = std::pair<std::uint64_t, std::uint64_t>;

// A well-formed UUID for which no test binds a folder, so rows stored under it cannot be resolved
// to a local path.
constexpr const char* kUnboundRoot = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// Write callback for stb. It appends instead of assigning, so the result is right in however many
// pieces the data comes.
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
// A tiny PNG of one colour; `shade` tells images apart.
std::string png(unsigned char shade) {
  // 4 x 4 pixels of three channels; the row stride passed below is therefore 4 * 3 = 12 bytes.
  const std::vector<unsigned char> pixels(4 * 4 * 3, shade);
  std::string out;
  EXPECT_NE(stbi_write_png_to_func(append, &out, 4, 4, 3, pixels.data(), 12), 0);
  return out;
}

// Uses the store's own hash function, so the tests can name an expected cover without writing
// digests down.
std::string hash_of(const std::string& bytes) {
  return db::artwork_hash(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

class ArtworkJobsTest : public quillmar::testing::LibraryTest {
 protected:
  // Several tests assert exact numbers of missing covers, which works only when the catalogue
  // holds just the rows they insert.
  ArtworkJobsTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // Progress outlives a single test, so a value left by an earlier one must not be visible here.
    set_artwork_progress(std::nullopt);
    // Resolves symbolic links in the temporary folder's path, so that paths compared as text have
    // one spelling.
    base_ = fs::canonical(home());
    // A fatal failure inside the base SetUp leaves just that function; this check stops here as
    // well, before a database that was never opened is used.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(base_ / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = std::move(*resolver);
    auto channel = unbounded_channel<CoreEvent>();
    events_ = std::move(channel.second);
    // The app gets the sending end of the channel and the fixture keeps the receiving end. The
    // resolver is shared with the tests that call the run_ functions themselves.
    app_ = AppHandle::builder().event_sink(std::move(channel.first)).manage(shared_db()).manage(resolver_).build();
  }

  // A local asset at `path`; `relative_path` makes it portable under the unbound root.
  void insert_asset(const std::string& path, const std::string& relative_path = "") {
    auto done = db().with_connection([&](const db::Connection& conn) -> Result<void> {
      // Local ids count up from 1: COALESCE turns the NULL maximum of an empty table into 0.
      // Parameter ?4 fills both the relative path and its key, so tests should use relative paths
      // that are their own key.
      auto stmt = conn.prepare(
          "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, artwork_len, "
          "root_uuid, relative_path, relative_path_key, locator_hash, locator_version, file_size, file_mtime) "
          "VALUES (?1, (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), ?2, 'f.wav', datetime('now'), "
          "datetime('now'), 'ok', 0, ?3, ?4, ?4, ?5, ?6, 100, 1700000000)");
      if (!stmt) return err(stmt.error());
      // Either all four locator values are set or all stay empty and are bound as NULL, which is
      // what marks the row as a plain local asset.
      std::optional<std::string> root;
      std::optional<std::string> relative;
      std::optional<std::string> hash;
      std::optional<int64_t> version;
      if (!relative_path.empty()) {
        root = kUnboundRoot;
        relative = relative_path;
        hash = *portable_paths::locator_hash(kUnboundRoot, relative_path);
        version = 1;
      }
      // The id is made from the path, so different paths get different ids and a path should be
      // inserted once per test.
      if (auto bound = stmt->bind_all("id:" + path, path, root, relative, hash, version); !bound) return bound;
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }

  // The inner join yields no row for an asset without a linked cover, which comes out as nullopt.
  // The path is placed in the SQL text as it is, so it must not contain an apostrophe.
  std::optional<std::string> artwork_of(const std::string& path) {
    return text("SELECT c.hash FROM assets a JOIN artwork_cache c ON c.id = a.artwork_id WHERE a.path = '" + path + "'");
  }

  // Does not wait: it takes what is queued now. Draining also empties the channel, so a later call
  // sees only newer events.
  std::vector<CoreEvent> drain_events() {
    std::vector<CoreEvent> out;
    while (auto event = events_.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  // An audio file in `folder` with a cover image beside it (as a sidecar).
  std::string audio_with_sidecar(const fs::path& folder, const std::string& name, unsigned char shade) {
    // Four bytes hold no tags, so a cover found for this file must come from the image beside it.
    write_file(folder / (name + ".wav"), "RIFF");
    write_file(folder / (name + ".png"), png(shade));
    const std::string path = (folder / (name + ".wav")).string();
    insert_asset(path);
    return path;
  }

  fs::path base_;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  Receiver<CoreEvent> events_;
  AppHandle app_;
};

TEST(ArtworkJobProgress, ResolveHalfAndExtractionHalf) {
  // 1000 paths: resolve progress after every 64 pairs and at the end, up to half.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> resolve = {
      {0, 0}, {64, 32}, {128, 64}, {960, 480}, {1000, 500}, {5000, 500}};
  // Progress is half the pairs done, 960 giving 480, and never more than half the total: 5000
  // pairs out of 1000 still give 500.
  for (auto [pairs, expected] : resolve) EXPECT_EQ(artwork_resolve_progress(pairs, 1000), expected) << pairs;
  // Half of a single path rounds down to 0, and a total of 0 gives 0 as well.
  EXPECT_EQ(artwork_resolve_progress(1, 1), 0u);
  EXPECT_EQ(artwork_resolve_progress(3, 0), 0u);

  // The second half starts at total / 2 and shares the rest among the resolved pairs. With 800
  // pairs and a total of 1000, 400 done give 500 + 500 * 400 / 800 = 750.
  EXPECT_EQ(artwork_extraction_phase_progress(0, 800, 1000), 500u);
  EXPECT_EQ(artwork_extraction_phase_progress(400, 800, 1000), 750u);
  EXPECT_EQ(artwork_extraction_phase_progress(800, 800, 1000), 1000u);
  // More finished than expected is held at the total.
  EXPECT_EQ(artwork_extraction_phase_progress(900, 800, 1000), 1000u);
  // With a total of 1 the first half is 0 and the second carries the whole step.
  EXPECT_EQ(artwork_extraction_phase_progress(1, 1, 1), 1u);
  // No pairs at all must not divide by zero; the result is the start of the second half, 7 / 2 =
  // 3.
  EXPECT_EQ(artwork_extraction_phase_progress(0, 0, 7), 3u);
}

TEST_F(ArtworkJobsTest, LoadMissingStoresCoversAndAnnouncesThem) {
  const std::string a = audio_with_sidecar(base_ / "lib", "a", 10);
  const std::string b = audio_with_sidecar(base_ / "lib" / "sub", "b", 20);
  EXPECT_EQ(*count_missing_artwork(app_), 2u);

  auto stored = extract_missing_artwork(app_);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 2u);
  // Rendering the same shade again must give identical bytes, because the expected hash is
  // computed from a fresh encoding.
  EXPECT_EQ(artwork_of(a), hash_of(png(10)));
  EXPECT_EQ(artwork_of(b), hash_of(png(20)));
  EXPECT_EQ(*count_missing_artwork(app_), 0u);
  EXPECT_EQ(artwork_extraction_progress(), std::nullopt);
  auto events = drain_events();
  // One event for the whole job, with the number of covers in its payload, not one for each file.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, app_runtime::EVENT_ARTWORK_CHANGED);
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"source", "load-missing"}, {"updated_count", 2}}));

  // Nothing is missing any more: no job, no event.
  EXPECT_EQ(*extract_missing_artwork(app_), 0u);
  EXPECT_TRUE(drain_events().empty());

  // Reloading all picks up a changed cover.
  write_file(base_ / "lib" / "a.png", png(30));
  stored = extract_all_artwork(app_);
  ASSERT_TRUE(stored) << stored.error();
  // Both files count although only a.png changed: the number says how many covers were stored, not
  // how many differ.
  EXPECT_EQ(*stored, 2u);
  EXPECT_EQ(artwork_of(a), hash_of(png(30)));
  events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"source", "reload-all"}, {"updated_count", 2}}));
}

TEST_F(ArtworkJobsTest, AJobThatStoresNothingAnnouncesNothing) {
  write_file(base_ / "bare" / "x.wav", "RIFF");
  // The file exists and resolves, so the job does run; it merely finds no image in the tags,
  // beside the file or in its folder.
  insert_asset((base_ / "bare" / "x.wav").string());
  auto stored = extract_missing_artwork(app_);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 0u);
  EXPECT_TRUE(drain_events().empty());
  EXPECT_EQ(artwork_extraction_progress(), std::nullopt);
}

// Whether files an import has just read carry artwork: a sidecar or a cover in their folders
// (up to the library's roots) says yes, plain files say no (the window then asks nothing).
TEST_F(ArtworkJobsTest, ImportedFilesCarryArtworkOnlyWithAnImageOfTheirOwnOrTheirFolders) {
  const std::string plain = (base_ / "bare" / "x.wav").string();
  write_file(plain, "RIFF");
  insert_asset(plain);
  const std::string covered = (base_ / "album" / "disc" / "y.wav").string();
  write_file(covered, "RIFF");
  insert_asset(covered);
  EXPECT_FALSE(*imported_files_carry_artwork(app_, {plain}));
  EXPECT_FALSE(*imported_files_carry_artwork(app_, {plain, covered})) << "no image anywhere yet";
  write_file(base_ / "album" / "disc" / "cover.png", png(40));
  EXPECT_TRUE(*imported_files_carry_artwork(app_, {plain, covered})) << "the folder's cover";
  // An empty import list answers no, even while the album folder holds a cover.
  EXPECT_FALSE(*imported_files_carry_artwork(app_, {}));
  const std::string sidecar = audio_with_sidecar(base_ / "solo", "z", 50);
  // No roots are given here, and the image beside the file is enough.
  EXPECT_TRUE(any_artwork_among({sidecar}, {}));
  EXPECT_FALSE(any_artwork_among({plain}, {(base_ / "bare").string()}));
}

TEST_F(ArtworkJobsTest, PathsThatDoNotResolveEndTheJobWithNothing) {
  // A portable asset whose root is bound nowhere on this computer.
  insert_asset("/Volumes/Gone/Lib/a.wav", "a.wav");
  bool batch_ran = false;
  // The lambda replaces the real batch, so the test can tell a batch that found nothing from one
  // that never started.
  auto stored = run_artwork_extraction_with(db(), *resolver_, {"/Volumes/Gone/Lib/a.wav"}, {}, "load-missing",
                                            [&](auto&&...) -> Result<std::uint64_t> {
                                              batch_ran = true;
                                              return 0;
                                            });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 0u);
  EXPECT_FALSE(batch_ran);
  EXPECT_EQ(artwork_extraction_progress(), std::nullopt);
}

TEST_F(ArtworkJobsTest, ResolvedPairsAndProgressReachTheBatch) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(audio_with_sidecar(base_ / "r", std::to_string(i), 1));
  std::vector<ResolvedArtworkPath> seen;
  ArtworkProgress progress_at_batch;
  auto stored = run_artwork_extraction_with(
      db(), *resolver_, paths, {"/root"}, "folder-watch",
      [&](const db::AppDb&, const std::vector<ResolvedArtworkPath>& pairs, const std::vector<std::string>& roots,
          std::uint64_t total) -> Result<std::uint64_t> {
        // Copied out because the pairs are inspected after the job has returned; progress must be
        // read here, since the job clears it at its end.
        seen = pairs;
        progress_at_batch = artwork_extraction_progress();
        EXPECT_EQ(roots, std::vector<std::string>{"/root"});
        EXPECT_EQ(total, 3u);
        return 7;
      });
  ASSERT_TRUE(stored);
  // The batch's number is passed through untouched: 7, although there were three pairs.
  EXPECT_EQ(*stored, 7u);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& pair : seen) EXPECT_EQ(pair.stored_path, pair.resolved_path);  // local assets
  // Resolving is the first half of the job, and half of 3 rounds down, so the batch begins at 1 of
  // 3.
  EXPECT_EQ(progress_at_batch, (Progress{1, 3}));
  EXPECT_EQ(artwork_extraction_progress(), std::nullopt);
}

TEST_F(ArtworkJobsTest, JustReadFilesReachTheBatchAtTheirOwnPathsWithoutALookUp) {
  // Through its row this portable asset would not resolve (its root is bound nowhere);
  // named as just read, it is taken where the import read it.
  insert_asset("/Volumes/Gone/Lib/a.wav", "a.wav");
  const std::string local = audio_with_sidecar(base_ / "r", "b", 1);
  std::vector<ResolvedArtworkPath> seen;
  std::uint64_t seen_total = 0;
  auto stored = run_artwork_job_with(
      db(), *resolver_, ArtworkJobPaths{.just_read = {"/Volumes/Gone/Lib/a.wav"}, .resolved = {local}}, {},
      "folder-watch",
      [&](const db::AppDb&, const std::vector<ResolvedArtworkPath>& pairs, const std::vector<std::string>&,
          std::uint64_t total) -> Result<std::uint64_t> {
        seen = pairs;
        seen_total = total;
        return 2;
      });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 2u);
  // Both lists count towards the total: one file just read plus one resolved.
  EXPECT_EQ(seen_total, 2u);
  // Files just read come first. Their stored path serves as the resolved path too, so no folder
  // binding is consulted for them.
  EXPECT_EQ(seen, (std::vector<ResolvedArtworkPath>{{"/Volumes/Gone/Lib/a.wav", "/Volumes/Gone/Lib/a.wav"},
                                                    {local, local}}));

  // A just-read file is stored like a resolved one.
  const std::string read = audio_with_sidecar(base_ / "read", "c", 40);
  // This time the real batch runs, which proves that the pair built from a just-read path leads to
  // a stored cover.
  stored = run_artwork_job_blocking(db(), *resolver_, ArtworkJobPaths{.just_read = {read}, .resolved = {}}, {},
                                    "folder-watch");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1u);
  EXPECT_EQ(artwork_of(read), hash_of(png(40)));
}

TEST_F(ArtworkJobsTest, AFailedJobReleasesTheLockAndTheNextJobRuns) {
  const std::string a = audio_with_sidecar(base_ / "lib", "a", 10);
  // Two ways to fail, an exception and an error result. Both must reach the caller as an error
  // result, with the progress cleared.
  const std::vector<ArtworkBatchRunner> failing = {
      [](auto&&...) -> Result<std::uint64_t> { throw std::runtime_error("boom"); },
      [](auto&&...) -> Result<std::uint64_t> { return err("artwork extraction thread ended abnormally: boom"); },
  };
  for (const auto& runner : failing) {
    auto failed = run_artwork_extraction_with(db(), *resolver_, {a}, {}, "load-missing", runner);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("boom"), std::string::npos) << failed.error();
    EXPECT_EQ(artwork_extraction_progress(), std::nullopt);
  }
  // A lock still held would make this job return 0 as skipped; storing one cover proves it was
  // released.
  auto stored = run_artwork_extraction_blocking(db(), *resolver_, {a}, {}, "load-missing");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1u);
  EXPECT_TRUE(artwork_of(a).has_value());
}

TEST_F(ArtworkJobsTest, ASecondJobWhileOneRunsIsSkipped) {
  const std::string a = audio_with_sidecar(base_ / "lib", "a", 10);
  // `entered` tells the test that the first job is inside its batch, and `release` keeps it there.
  // The second call is thus sure to overlap the first, without sleeping.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    // The same path twice gives a total of 2, so this job's progress, {1, 2}, cannot be mistaken
    // for that of the second job with its one path.
    return run_artwork_extraction_with(db(), *resolver_, {a, a}, {}, "load-missing",
                                       [&](auto&&...) -> Result<std::uint64_t> {
                                         entered.set_value();
                                         released.wait();
                                         return 5;
                                       });
  });
  entered.get_future().wait();
  auto second = run_artwork_extraction_blocking(db(), *resolver_, {a}, {}, "load-missing");
  ASSERT_TRUE(second);
  // Being skipped is a success with 0 stored, not an error.
  EXPECT_EQ(*second, 0u);
  EXPECT_EQ(artwork_extraction_progress(), (Progress{1, 2}));  // the running job's, untouched
  // Must come before first.get(): the first job waits for this signal and would otherwise never
  // finish.
  release.set_value();
  auto first_result = first.get();
  ASSERT_TRUE(first_result);
  EXPECT_EQ(*first_result, 5u);
  EXPECT_FALSE(artwork_of(a).has_value());  // the skipped job did nothing
}

TEST_F(ArtworkJobsTest, EmptyPathListIsNoJob) {
  bool ran = false;
  auto stored = run_artwork_extraction_with(db(), *resolver_, {}, {}, "reload-all", [&](auto&&...) -> Result<std::uint64_t> {
    ran = true;
    return 1;
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 0u);
  EXPECT_FALSE(ran);
  // The catalogue is empty in this test, so a reload of everything has no paths either.
  EXPECT_EQ(*extract_all_artwork(app_), 0u);
  EXPECT_TRUE(drain_events().empty());
}

TEST_F(ArtworkJobsTest, SearchRootsAreWatchedFoldersThenAssetRoots) {
  ASSERT_TRUE(db::add_watched_folder_with_locator(db(), "/watched/one", std::nullopt));
  ASSERT_TRUE(db::add_watched_folder_with_locator(db(), "/watched/two", std::nullopt));
  ASSERT_TRUE(db::add_watched_folder_with_locator(db(), "/watched/off", std::nullopt));
  // A disabled watched folder is left out of the roots.
  ASSERT_TRUE(db::set_watched_folder_enabled(db(), "/watched/off", false));
  // This file lies under a watched folder and adds no root of its own; the next one lies outside
  // them all, so its folder is appended.
  insert_asset("/watched/one/a.wav");
  insert_asset("/elsewhere/b.wav");
  EXPECT_EQ(artwork_folder_search_roots(db()),
            (std::vector<std::string>{"/watched/one", "/watched/two", "/elsewhere"}));
}

}  // namespace
}  // namespace quillmar::import_commands
