/*
 * Checks how waveform peaks turn into 16-bit blobs and back, which paths a prewarm picks, and how
 * peaks are stored and found by path and resolution. The tests on a real library share a fixture
 * that opens a path resolver and writes a small file, so the stored path belongs to a file that
 * exists. They store through the commands under test, then either load the peaks again or read the
 * cache table directly to see which rows were written.
 */
#include "core/cached_peaks/waveform_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/annotations/waveform_cache_rows.h"
#include "core/db/app_db.h"
#include "core/query/asset_rows.h"
#include "core/roots/portable_path_resolver.h"
#include "tests/support/library_test.h"

namespace quillmar::waveform_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Joins byte pairs low byte first, the order the blob uses; a lone last byte has no partner and is
// left out.
std::vector<int> u16_values(const std::vector<unsigned char>& blob) {
  std::vector<int> values;
  for (std::size_t i = 0; i + 1 < blob.size(); i += 2) values.push_back(blob[i] | (blob[i + 1] << 8));
  return values;
}

TEST(WaveformBlob, EncodesClampedRoundedU16ChannelAfterChannel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto blob = peaks_to_blob_u16({{0.5f, -0.2f, 1.7f}, {nan, 1.0f, 0.0f}});
  ASSERT_EQ(blob.size(), 12u);
  // 0.5 * 65535 is 32767.5, which rounds up to 32768. Negative values and NaN become 0, and 1.7 is
  // cut to 65535.
  EXPECT_THAT(u16_values(blob), ElementsAre(32768, 0, 65535, 0, 65535, 0));
  EXPECT_TRUE(peaks_to_blob_u16({}).empty());

  struct Case {
    int64_t channels;
    std::vector<unsigned char> blob;
    std::vector<std::vector<float>> peaks;
  };
  // The width of a channel is the value count divided by the channel count, rounded down: one
  // value for two channels gives two empty channels, five values give width 2. A channel count of
  // 0 is read as 1.
  const std::vector<Case> cases = {
      {2, {0x00, 0x80}, {{}, {}}},                                               // fewer values than channels
      {2, {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0}, {{1.0f, 0.0f}, {0.0f, 1.0f}}},  // fifth value ignored
      {0, {0xFF, 0xFF, 0x00}, {{1.0f}}},                                         // odd byte ignored, one channel
      {1, {0x00, 0x80}, {{32768.0f / 65535.0f}}},
  };
  for (const auto& c : cases) {
    WaveformCacheDto row;
    row.channels = c.channels;
    row.peaks_blob = c.blob;
    row.duration = 2.5;
    row.sample_rate = (int64_t{1} << 32) + 44100;  // the low 32 bits
    row.peak_max = 0.5;
    const auto peaks = cache_dto_to_peaks(row);
    EXPECT_EQ(peaks.peaks, c.peaks) << c.channels;
    EXPECT_EQ(peaks.sample_rate, 44100u);
    EXPECT_EQ(peaks.duration, 2.5);
    EXPECT_EQ(peaks.peak_max, 0.5f);
    EXPECT_FALSE(peaks.ready_bins);
  }
  WaveformCacheDto unusable;
  unusable.channels = 1;
  // A usable row needs both a blob and a positive channel count; this one has the count alone, the
  // next the blob alone.
  EXPECT_FALSE(is_usable_row(unusable));
  unusable.peaks_blob = {1, 2};
  unusable.channels = 0;
  EXPECT_FALSE(is_usable_row(unusable));
}

TEST(WaveformPrewarm, CollectsTheFirst200NonEmptyPaths) {
  std::vector<db::AssetRowDto> rows(250);
  // Ten of the 250 paths are empty, so 240 remain and the limit of 200 ends the list. Index 208 is
  // the 209th row, and 209 - 9 = 200.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].path = i % 25 == 3 ? "" : "/lib/" + std::to_string(i);
  const auto paths = collect_waveform_prewarm_paths(rows);
  ASSERT_EQ(paths.size(), 200u);
  EXPECT_EQ(paths.front(), "/lib/0");
  EXPECT_EQ(paths.back(), "/lib/208");  // 9 empty rows before it
  EXPECT_TRUE(collect_waveform_prewarm_paths({}).empty());
}

// Fills bins with 0.0 to 1.0 in steps of 0.1, shifted by one step per channel, so swapped bins or
// channels show up and no value is clamped.
WaveformPeaks peaks_of_width(std::size_t width, std::size_t channels = 1) {
  WaveformPeaks peaks;
  peaks.duration = 3.0;
  peaks.sample_rate = 48000;
  peaks.peak_max = 0.8f;
  for (std::size_t c = 0; c < channels; ++c) {
    auto& channel = peaks.peaks.emplace_back();
    for (std::size_t i = 0; i < width; ++i) channel.push_back(static_cast<float>((i * 7 + c) % 11) / 10.0f);
  }
  return peaks;
}

class WaveformCommandsTest : public testing::LibraryTest {
 protected:
  WaveformCommandsTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // A fatal failure in the base set-up returns from that function alone; without this wrapper
    // the lines below would run on a half-built library.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = *resolver;
    file_ = home() / "a.wav";
    testing::write_file(file_, "RIFF a");
  }

  // Reads the table through the cache store's write connection; a row comes back as its columns
  // joined by '|'.
  std::vector<std::string> stored(const std::string& sql) const {
    return db().with_waveform_cache([&](WaveformCacheStore& store) {
      std::vector<std::string> rows;
      (void)store.with_write_connection([&](const db::Connection& conn) -> Result<void> {
        rows = testing::query_rows(conn, sql);
        return ok();
      });
      return rows;
    });
  }

  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  fs::path file_;
};

TEST_F(WaveformCommandsTest, StoredPeaksReadBackAtTheirWidth) {
  const auto peaks = peaks_of_width(5, 2);
  store_peaks_cache(db(), *resolver_, file_.string(), 600, peaks);
  const auto loaded = load_cached_peaks(db(), *resolver_, file_.string(), 600);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->peaks.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    // Rounding to 16 bits moves a value by at most half a step of 1/65535, so one full step is
    // enough tolerance. peak_max is kept outside the blob and compares exactly.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(loaded->peaks[c][i], peaks.peaks[c][i], 1.0 / 65535);
  }
  EXPECT_EQ(loaded->duration, 3.0);
  EXPECT_EQ(loaded->peak_max, 0.8f);
  EXPECT_FALSE(load_cached_peaks(db(), *resolver_, file_.string(), 300));
  // 2 channels * 5 values * 2 bytes = 20.
  EXPECT_THAT(stored("SELECT path, resolution, channels, peaks_format, length(peaks_blob) FROM waveform_cache_v2"),
              ElementsAre(file_.string() + "|600|2|u16|20"));
  // Nothing to store, and an empty path is the resolver's error.
  store_peaks_cache(db(), *resolver_, "/lib/b.wav", 600, WaveformPeaks{});
  auto blank = get_waveform_cache(db(), *resolver_, "  ", 600);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "素材路径不能为空");
}

TEST_F(WaveformCommandsTest, UnverifiedLookupsTakeTheFirstResolutionThatHasPeaks) {
  store_peaks_cache(db(), *resolver_, file_.string(), 32768, peaks_of_width(7));
  store_peaks_cache(db(), *resolver_, file_.string(), 131072, peaks_of_width(9));
  // The order of the list decides: 900 has no row, so 32768 answers with width 7 and 131072 is not
  // used.
  const auto hit = load_cached_peaks_no_verify(db(), file_.string(), {900, 32768, 131072});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->peaks[0].size(), 7u);
  EXPECT_FALSE(load_cached_peaks_no_verify(db(), file_.string(), {}));
  EXPECT_FALSE(load_cached_peaks_no_verify(db(), "/lib/none.wav", {600}));

  store_peaks_cache(db(), *resolver_, file_.string(), 360, peaks_of_width(360));
  const auto listed = load_cached_peaks_batch_no_verify_any_resolution(db(), {file_.string(), "/lib/none.wav"});
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(listed[0]);
  EXPECT_EQ(listed[0]->peaks[0].size(), 360u);  // 3 s: target 360
  EXPECT_FALSE(listed[1]);
  // Hits are counted per listed path, so the repeated path counts twice and the unknown one adds
  // nothing.
  EXPECT_EQ(prewarm_list_waveform_cache(db(), {file_.string(), "/lib/none.wav", file_.string()}), 2u);
  EXPECT_EQ(prewarm_list_waveform_cache(db(), {}), 0u);

  // With verification switched on these lookups, which have no file paths, still answer.
  env().set("QUILLMAR_WAVEFORM_BATCH_VERIFY_SIGNATURE", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_cached_peaks_no_verify(db(), file_.string(), {32768}));
  EXPECT_EQ(prewarm_list_waveform_cache(db(), {file_.string()}), 1u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("verify=false"));
}

TEST_F(WaveformCommandsTest, TiersAreStoredNarrowestFirstOnlyForTheOpenDatabase) {
  const auto peaks = peaks_of_width(400);
  // The given database path is not that of the open library, so nothing may be written.
  store_peaks_cache_tiered_for_database(db(), *resolver_, home() / "other.db", file_.string(), {600, 300}, peaks);
  EXPECT_TRUE(stored("SELECT path FROM waveform_cache_v2").empty());

  // The repeated 600 is stored once, and the lower resolution goes first. 400 bins are cut to 300
  // for the first tier but are not stretched for 600, which keeps 400.
  store_peaks_cache_tiered_for_database(db(), *resolver_, db_path(), file_.string(), {600, 300, 600}, peaks);
  EXPECT_THAT(stored("SELECT resolution, length(peaks_blob) / 2 FROM waveform_cache_v2 ORDER BY rowid"),
              ElementsAre("300|300", "600|400"));
  const auto tier = load_cached_peaks(db(), *resolver_, file_.string(), 300);
  ASSERT_TRUE(tier);
  const auto expected = waveform::downsample_channel_peaks(peaks.peaks[0], 300);
  for (std::size_t i = 0; i < 300; ++i) EXPECT_NEAR(tier->peaks[0][i], expected[i], 1.0 / 65535);
  // peak_max is carried over from the full-width peaks and not measured again from the tier.
  EXPECT_EQ(tier->peak_max, 0.8f);

  store_peaks_cache_for_database(db(), *resolver_, home() / "other.db", file_.string(), 1200, peaks);
  store_peaks_cache_tiered_for_database(db(), *resolver_, db_path(), file_.string(), {}, peaks);
  // Still the two rows from before: the call for another database and the call with no resolutions
  // both wrote nothing.
  EXPECT_EQ(stored("SELECT count(*) FROM waveform_cache_v2"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace quillmar::waveform_commands
