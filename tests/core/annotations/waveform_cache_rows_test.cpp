/*
 * Checks saving, finding and clearing waveform peaks, which live in a cache store beside the
 * library's own tables. An entry for a catalogued file carries its asset id, and one for a loose
 * file goes by path alone. Single lookups compare an entry with the file on disk, while batch
 * lookups take their signature from the assets table unless verification is switched on. The tests
 * therefore rewrite files and edit asset rows separately, to make the two disagree. Each saved
 * entry has a tag as its first blob byte, which shows which entry answered.
 */
#include "core/annotations/waveform_cache_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"
#include "core/waveform_cache/waveform_cache.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr std::string_view kVerify = WAVEFORM_BATCH_VERIFY_SIGNATURE_ENV;

WaveformCacheDto peaks_row(std::string path, int64_t resolution = 600, unsigned char tag = 1) {
  WaveformCacheDto row;
  row.path = std::move(path);
  row.duration = 5.0;
  row.sample_rate = 48000;
  row.channels = 1;
  row.resolution = resolution;
  // Two bytes per entry, which the size check in the maintenance test counts on. The tag must not
  // be 0, since tags_of uses 0 for a miss.
  row.peaks_blob = {tag, 0};
  return row;
}

// The first blob byte of each slot, 0 for none.
std::vector<int> tags_of(const Result<std::vector<std::optional<WaveformCacheDto>>>& answers) {
  std::vector<int> tags;
  // A failed lookup gives a list with -1, which no blob byte can produce, so it cannot be mistaken
  // for hits or misses.
  if (!answers) return {-1};
  for (const auto& answer : *answers) tags.push_back(answer ? answer->peaks_blob.front() : 0);
  return tags;
}

class WaveformCacheRowsTest : public testing::LibraryTest {
 protected:
  WaveformCacheRowsTest() : LibraryTest({.empty_catalogue = true}) {}

  // An audio file on disk and, with an id, its asset row storing the file's signature.
  fs::path audio_file(const std::string& name, std::optional<std::string> asset_id = {}) {
    const fs::path path = home() / name;
    // The name is part of the content, so "a.wav" makes a file of 9 bytes and "loose.wav" one of
    // 13.
    testing::write_file(path, "RIFF" + name);
    if (asset_id) {
      const auto signature = file_signature(path);
      insert_asset_row(*asset_id, path.string(),
                       {{"file_size", std::to_string(signature->file_size)},
                        {"file_mtime", std::to_string(signature->file_mtime)}});
    }
    return path;
  }

  // A failed ASSERT returns from this helper alone, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void save_ok(const fs::path& file, int64_t resolution = 600, unsigned char tag = 1) {
    auto saved = save_waveform_cache_inner(db(), peaks_row(file.string(), resolution, tag), file);
    ASSERT_TRUE(saved) << saved.error();
  }
};

TEST_F(WaveformCacheRowsTest, SingleLookupsHoldTheEntryAgainstTheFileAsItIsNow) {
  const auto asset = audio_file("a.wav", "asset-a");
  const auto loose = audio_file("loose.wav");
  ASSERT_NO_FATAL_FAILURE(save_ok(asset, 600, 3));
  ASSERT_NO_FATAL_FAILURE(save_ok(loose, 600, 4));
  // The v3 line carries the asset id and the path; the loose file has no asset row and is listed
  // as v2 by path.
  EXPECT_THAT(testing::waveform_cache_rows(db()), ElementsAre("v2:" + loose.string(), "v3:asset-a:" + asset.string()));

  // A catalogued file is found under its asset id and under its path alike.
  for (const auto& key : {std::string("asset-a"), asset.string()}) {
    auto found = get_waveform_cache(db(), key, asset, 600);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found) << key;
    EXPECT_EQ((*found)->peaks_blob.front(), 3);
    // peaks_row leaves file_size unset, so this value was filled in by the code under test.
    EXPECT_EQ((*found)->file_size, static_cast<int64_t>(fs::file_size(asset)));
  }
  auto by_path = get_waveform_cache(db(), loose.string(), loose, 600);
  ASSERT_TRUE(by_path && *by_path);
  EXPECT_EQ((*by_path)->peaks_blob.front(), 4);
  // Same file, other resolution: a miss, not the nearest entry.
  EXPECT_FALSE(*get_waveform_cache(db(), loose.string(), loose, 300));

  // The file changes: neither entry matches any more.
  for (const auto& file : {asset, loose}) {
    // The new text is 23 bytes against 9 and 13 before, so the signature differs even if the
    // modification time does not advance.
    testing::write_file(file, "RIFF changed and longer");
    EXPECT_FALSE(*get_waveform_cache(db(), file.string(), file, 600)) << file;
  }
  // A file that is gone is no entry and no error; saving for it is refused.
  fs::remove(loose);
  auto gone = get_waveform_cache(db(), loose.string(), loose, 600);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto refused = save_waveform_cache_inner(db(), peaks_row(loose.string()), loose);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kWaveformAudioNotFoundText);
}

TEST_F(WaveformCacheRowsTest, SavingNeverRewritesTheCataloguesSignature) {
  const auto asset = audio_file("a.wav", "asset-a");
  const auto stored = rows("SELECT file_size || ':' || file_mtime FROM assets");
  // Rewritten after its asset row was stored, so from here on the catalogue describes an older
  // state of the file.
  testing::write_file(asset, "RIFF rewritten since the import");
  ASSERT_NO_FATAL_FAILURE(save_ok(asset));
  EXPECT_EQ(rows("SELECT file_size || ':' || file_mtime FROM assets"), stored);

  // The entry carries the file's own signature: found for the file as it is...
  auto single = get_waveform_cache(db(), "asset-a", asset, 600);
  ASSERT_TRUE(single && *single);
  // ...while list lookups, which go by the catalogue's signature, miss it and recompute.
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), {"asset-a"}, std::nullopt, 600)), std::vector<int>{0});

  // Once the catalogue catches up (a re-import), the list finds it, and a save of the
  // new revision drops the old one.
  exec("UPDATE assets SET file_size = " + std::to_string(fs::file_size(asset)) + ", file_mtime = " +
       std::to_string(file_signature(asset)->file_mtime));
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), {"asset-a"}, std::nullopt, 600)), std::vector<int>{1});
  testing::write_file(asset, "RIFF once more");
  // Saved at 300 where the older entry has 600. Were the old revision kept, the query below would
  // give both resolutions; a save at 600 could not tell dropping from overwriting.
  ASSERT_NO_FATAL_FAILURE(save_ok(asset, 300));
  auto count = db().with_waveform_cache([](WaveformCacheStore& store) {
    return store.with_write_connection(
        [](const Connection& conn) { return conn.query_text("SELECT group_concat(resolution) FROM waveform_cache_v3"); });
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, std::optional<std::string>("300"));
}

TEST_F(WaveformCacheRowsTest, BatchCandidatesComeFromTheCatalogue) {
  const auto a = audio_file("a.wav", "asset-a");
  const auto loose = audio_file("loose.wav");
  // An asset whose path is the text of another asset's id: the id wins.
  insert_asset_row("asset-b", "asset-a");
  // An asset without a stored time gets no revision: its path's entry answers.
  const auto untimed = audio_file("untimed.wav");
  // A missing time means no content revision can be formed for this asset.
  insert_asset_row("asset-u", untimed.string(), {{"file_mtime", "NULL"}});
  ASSERT_NO_FATAL_FAILURE(save_ok(a, 600, 2));
  ASSERT_NO_FATAL_FAILURE(save_ok(loose, 600, 4));
  // Saved straight through the store with both optional arguments empty, which gives the entry by
  // path that asset-u has to fall back to.
  auto by_path = db().with_waveform_cache(
      [&](WaveformCacheStore& store) { return store.save(peaks_row(untimed.string(), 600, 5), std::nullopt, std::nullopt); });
  ASSERT_TRUE(by_path) << by_path.error();

  // An id, the same asset's path, a loose path, the untimed asset, an unknown key and a repeat.
  // Answers are positional, one slot per key, so the unknown key gives 0 in place and the repeated
  // one is answered again.
  const std::vector<std::string> keys = {"asset-a", a.string(), loose.string(), "asset-u", "none", "asset-a"};
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), keys, std::nullopt, 600)), (std::vector<int>{2, 2, 4, 5, 0, 2}));
  EXPECT_EQ(tags_of(get_waveform_cache_batch_any_resolution(db(), keys, std::nullopt)),
            (std::vector<int>{2, 2, 4, 5, 0, 2}));

  auto candidates = db().with_connection([&](const Connection& conn) {
    return load_waveform_cache_asset_candidates(conn, {"asset-a", "asset-u", "none"}, std::nullopt, false);
  });
  ASSERT_TRUE(candidates) << candidates.error();
  // The revision is derived from size and modification time, so here the catalogue's values and
  // the file's give the same one.
  EXPECT_EQ((*candidates)[0].content_revision,
            waveform_content_revision(fs::file_size(a), file_signature(a)->file_mtime));
  EXPECT_EQ((*candidates)[1].asset_id, "asset-u");
  EXPECT_FALSE((*candidates)[1].content_revision);
  // A key that matches no asset is taken as a path, without an asset id.
  EXPECT_EQ((*candidates)[2].path, "none");
  EXPECT_FALSE((*candidates)[2].asset_id);

  // More keys than one statement takes.
  std::vector<std::string> many(301, loose.string());
  // The one different key goes last, so tag 2 in the final slot shows that answers keep their
  // position when the keys are split over several statements.
  many.back() = "asset-a";
  const auto answers = get_waveform_cache_batch(db(), many, std::nullopt, 600);
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ(answers->size(), 301u);
  EXPECT_EQ(answers->back()->peaks_blob.front(), 2);
}

TEST_F(WaveformCacheRowsTest, TheVerificationSwitch) {
  const auto loose = audio_file("loose.wav");
  ASSERT_NO_FATAL_FAILURE(save_ok(loose, 600, 4));
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Surrounding spaces are ignored but case is not: "true" turns the switch on and "TRUE" does
  // not. The variable is read again on each call, or the later cases would repeat the first
  // answer.
  for (const auto& c : {Case{std::nullopt, false}, Case{"1", true}, Case{" 1 ", true}, Case{"on", true},
                        Case{"true", true}, Case{"TRUE", false}, Case{"yes", false}}) {
    if (c.value) {
      env().set(std::string(kVerify), *c.value);
    } else {
      env().unset(std::string(kVerify));
    }
    EXPECT_EQ(waveform_batch_verify_signature(), c.on) << c.value.value_or("<unset>");
  }

  env().set(std::string(kVerify), "1");
  // A missing list and an empty one are refused alike, since there is a key to verify and no file
  // to verify it against.
  for (const auto& paths : {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{})}) {
    auto refused = get_waveform_cache_batch(db(), {loose.string()}, paths, 600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kBatchVerifyNeedsPathsText);
  }
  // Without keys there is nothing to verify, so missing paths are no error.
  EXPECT_TRUE(get_waveform_cache_batch(db(), {}, std::nullopt, 600)->empty());
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), {loose.string()}, std::vector{loose.string()}, 600)),
            std::vector<int>{4});
  // Callers without paths may ask for no verification.
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), {loose.string()}, std::nullopt, 600, WaveformBatchVerify::Never)),
            std::vector<int>{4});
  testing::write_file(loose, "RIFF changed and longer");
  // The file grew from 13 to 23 bytes, so the saved entry no longer matches and counts as a miss.
  // The lookup for any resolution obeys the switch too.
  EXPECT_EQ(tags_of(get_waveform_cache_batch_any_resolution(db(), {loose.string()}, std::vector{loose.string()})),
            std::vector<int>{0});
}

TEST_F(WaveformCacheRowsTest, SavesForAnotherDatabaseDeletesAndMaintenance) {
  const auto a = audio_file("a.wav", "asset-a");
  const auto loose = audio_file("loose.wav");
  auto other = save_waveform_cache_for_database(db(), home() / "other.db", peaks_row(a.string()), a);
  ASSERT_TRUE(other) << other.error();
  // A save meant for a database that is not the open one succeeds with false and stores nothing;
  // true means it was stored.
  EXPECT_FALSE(*other);
  EXPECT_TRUE(testing::waveform_cache_rows(db()).empty());
  // The same file named another way is the same database.
  const fs::path doubled = db_path().parent_path().string() + "//" + db_path().filename().string();
  auto current = save_waveform_cache_for_database(db(), doubled, peaks_row(a.string()), a);
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(*current);
  ASSERT_NO_FATAL_FAILURE(save_ok(loose));

  auto size = waveform_cache_size_bytes(db());
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->rows, 2u);
  // Two entries with blobs of two bytes each.
  EXPECT_EQ(size->total_bytes, 4u);
  // Deleting by path also removes an entry saved under an asset id; the loose file's entry stays.
  ASSERT_TRUE(delete_waveform_cache(db(), a.string()));
  EXPECT_THAT(testing::waveform_cache_rows(db()), ElementsAre("v2:" + loose.string()));
  // An error would turn into 99, which matches neither expected count. The remaining entry was
  // just saved, so nothing is old enough to prune, and clearing then removes that one.
  EXPECT_EQ(prune_waveform_cache_older_than(db(), 30).value_or(99), 0u);
  EXPECT_EQ(clear_all_waveform_cache(db()).value_or(99), 1u);
  EXPECT_TRUE(testing::waveform_cache_rows(db()).empty());
}

// A library whose cache is a folder opens without it: every lookup misses (the peaks are
// computed), deletes have nothing to drop, and saves and the maintenance actions say why.
TEST_F(WaveformCacheRowsTest, ALibraryWithoutItsCacheMissesAndSaysWhyItCannotStore) {
  const fs::path blocked = home() / "blocked.db";
  const fs::path cache = waveform_cache::waveform_cache_path_for_database(blocked);
  // The folder has to be there before the library opens, because it occupies the path where the
  // cache file would go.
  fs::create_directories(cache);
  ASSERT_NO_FATAL_FAILURE(open_library(blocked));
  const auto a = audio_file("a.wav", "asset-a");
  const auto loose = audio_file("loose.wav");
  const std::string reason =
      db().with_waveform_cache([](WaveformCacheStore& store) { return store.unavailable_reason(); });
  ASSERT_FALSE(reason.empty());

  // One catalogued and one loose file, so both kinds of lookup are seen to miss without an error.
  for (const auto& [key, file] : {std::pair{std::string("asset-a"), a}, std::pair{loose.string(), loose}}) {
    auto found = get_waveform_cache(db(), key, file, 600);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, std::nullopt);
  }
  EXPECT_EQ(tags_of(get_waveform_cache_batch(db(), {"asset-a", loose.string()}, std::nullopt, 600)),
            (std::vector<int>{0, 0}));
  EXPECT_EQ(tags_of(get_waveform_cache_batch_any_resolution(db(), {"asset-a", loose.string()}, std::nullopt)),
            (std::vector<int>{0, 0}));
  EXPECT_TRUE(delete_waveform_cache(db(), a.string()));

  // A generic lambda, since the results below hold different value types. An unexpected success
  // gives a text of its own and so fails the comparison with the reason.
  const auto error_of = [](const auto& result) { return result ? std::string("<succeeded>") : result.error(); };
  EXPECT_EQ(error_of(save_waveform_cache_inner(db(), peaks_row(a.string()), a)), reason);
  // The blocked library is the open one, so this save is not passed over as meant for another
  // database and has to report the reason.
  EXPECT_EQ(error_of(save_waveform_cache_for_database(db(), blocked, peaks_row(loose.string()), loose)), reason);
  EXPECT_EQ(error_of(waveform_cache_size_bytes(db())), reason);
  EXPECT_EQ(error_of(prune_waveform_cache_older_than(db(), 30)), reason);
  EXPECT_EQ(error_of(clear_all_waveform_cache(db())), reason);
  // The folder is still in place: nothing above replaced it with a cache file.
  EXPECT_TRUE(fs::is_directory(cache));
}

}  // namespace
}  // namespace quillmar::db
